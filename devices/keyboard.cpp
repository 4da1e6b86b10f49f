#include "devices/keyboard.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/mouse.h"
#include "devices/pad.h"
#include "machine/board.h"
#include "machine/menu_port.h"
#include "machine/pic.h"
#include "machine/program_port.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/file.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "platform/input.h"
#include "video/capture.h"

const PortMapReadEntry KBD_PORT_READS[] = {
    {0x0600, kbd_read_data},
    {0x0602, kbd_read_status},
    {0x0604, kbd_read_irq_status},
    {PORT_MAP_END, nullptr},
};
const PortMapWriteEntry KBD_PORT_WRITES[] = {
    {0x0600, kbd_write_data},
    {0x0602, kbd_write_command},
    {0x0604, kbd_write_irq_enable},
    {PORT_MAP_END, nullptr},
};

std::atomic<int32_t> kbd_poll_interval{50};
uint8_t kbd_keymap[KBD_KEYMAP_SIZE];
uint8_t kbd_keymap_thumb[KBD_KEYMAP_SIZE];
std::atomic<bool> kbd_key_capture_open;

namespace {

constexpr char KBD_CHUNK[] = "KEYBOARD";
constexpr uint8_t KBD_CHUNK_VERSION = 0;

constexpr uint32_t KBD_IRQ = 1;
constexpr int QUEUE_SIZE = 256;
constexpr int32_t QUEUE_MAX_WAITING = QUEUE_SIZE - 1;
// So many waiting bytes make the controller push on without the guest.
constexpr int32_t QUEUE_OVERRUN = 200;

constexpr int32_t STATUS_DATA_READY = 0x01;
constexpr uint32_t IRQ_ENABLE = 0x01;

// First byte of a key pair.
constexpr uint8_t PREFIX_NORMAL = 0xA0;
constexpr uint8_t PREFIX_OTHER = 0x80;
constexpr uint8_t PAIR_RELEASE = 0x10;
constexpr uint8_t PAIR_REPEAT = 0xF0;
constexpr uint8_t PAIR_THUMB_RIGHT = 0x01;
constexpr uint8_t PAIR_THUMB_LEFT = 0x02;
constexpr uint8_t CONTROL_DOWN = 0x08;
constexpr uint8_t SHIFT_DOWN = 0x04;
constexpr uint8_t RESET_REPLY = 0x7F;

// Guest key codes with a meaning of their own.
constexpr uint8_t GUEST_CTRL = 0x52;
constexpr uint8_t GUEST_SHIFT = 0x53;
constexpr uint8_t GUEST_THUMB_LEFT = 0x67;
constexpr uint8_t GUEST_THUMB_RIGHT = 0x68;
constexpr uint8_t GUEST_THUMB_LEFT_ALONE = 0x57;
constexpr uint8_t GUEST_THUMB_RIGHT_ALONE = 0x58;

// DirectInput codes.
constexpr uint8_t DIK_RSHIFT = 0x36;
constexpr uint8_t DIK_F1 = 0x3B;
constexpr uint8_t DIK_F2 = 0x3C;
constexpr uint8_t DIK_F3 = 0x3D;
constexpr uint8_t DIK_F4 = 0x3E;
// Caps, kana and kanji lock on the guest side: one press is a whole stroke.
constexpr uint8_t TOGGLE_KEYS[] = {0x3A, 0x70, 0x94};

// Controller commands.
constexpr uint8_t CMD_RESET = 0xA1;
constexpr uint8_t CMD_THUMB_ON = 0xA4;
constexpr uint8_t CMD_THUMB_OFF = 0xA5;
constexpr uint8_t CMD_DELAY_400 = 0xA9;
constexpr uint8_t CMD_DELAY_500 = 0xAA;
constexpr uint8_t CMD_DELAY_300 = 0xAB;
constexpr uint8_t CMD_INTERVAL_50 = 0xAC;
constexpr uint8_t CMD_INTERVAL_30 = 0xAD;
constexpr uint8_t CMD_INTERVAL_20 = 0xAE;
constexpr uint8_t CMD_REPEAT_ON = 0xB0;
constexpr uint8_t CMD_REPEAT_OFF = 0xB1;

constexpr int32_t REPEAT_DELAY_DEFAULT = 400;
constexpr int32_t REPEAT_INTERVAL_DEFAULT = 30;
constexpr int32_t POLL_INTERVAL_DEFAULT = 50;
constexpr uint32_t RESET_STRING_LIFETIME_MS = 1500;

// Menu commands the system keys post.
constexpr int MENU_CMD_SPEED_NORMAL = 40014;
constexpr int MENU_CMD_SPEED_FULL = 40015;
constexpr int MENU_CMD_SPEED_TURBO = 40016;
constexpr int32_t SPEED_TURBO = 2;
constexpr int32_t SPEED_HELD = -1;

// The system keys by their index in SystemKey0-28.
enum SystemKeyIndex {
  SYS_CAPTURE = 0,
  SYS_FULL_SCREEN = KBD_SYSTEM_KEY_FULL_SCREEN,
  SYS_PAD1_FIRST = 2,   // pad 1: up, down, right, left, SELECT, RUN, A, B, C, D, E, F
  SYS_PAD2_FIRST = 14,  // pad 2: the same
  SYS_ALTERNATE = 26,
  SYS_SNAPSHOT = 27,
  SYS_SPEED = 28,
};
constexpr int SYS_PAD_KEYS = 12;
constexpr int SYS_PAD_SIX_FIRST = 8;  // C in the pad's twelve

// What each of a pad's twelve keys does while held: bits of the direction
// byte, or of the six-button byte; the opposite direction's index.
struct PadKeyRow {
  uint8_t direction_bits;
  uint8_t six_bits;
  int opposite;  // -1: none
};
constexpr PadKeyRow PAD_KEY_ROWS[SYS_PAD_KEYS] = {
    {0x01, 0x00, 1},   // up
    {0x02, 0x00, 0},   // down
    {0x08, 0x00, 3},   // right
    {0x04, 0x00, 2},   // left
    {0x03, 0x00, -1},  // SELECT: up and down
    {0x0C, 0x00, -1},  // RUN: left and right
    {0x10, 0x00, -1},  // A
    {0x20, 0x00, -1},  // B
    {0x00, 0x08, -1},  // C
    {0x00, 0x04, -1},  // D
    {0x00, 0x02, -1},  // E
    {0x00, 0x01, -1},  // F
};
constexpr uint8_t RUN_SELECT_SELECT = 0x03;
constexpr uint8_t RUN_SELECT_RUN = 0x0C;

// Device type of a pad port whose pad is the keyboard.
constexpr int32_t PAD_DEVICE_KEYBOARD = 2;

struct ResetString {
  uint8_t length;
  uint8_t codes[5];
};
constexpr ResetString RESET_STRINGS[KBD_RESET_KIND_COUNT] = {
    {1, {0x2F}},                          // N
    {1, {0x15}},                          // T
    {2, {0x2C, 0x20}},                    // CD
    {2, {0x21, 0x0B}},                    // F0
    {2, {0x21, 0x02}},                    // F1
    {3, {0x2C, 0x20, 0x2F}},              // CD+N
    {3, {0x21, 0x0B, 0x2F}},              // F0+N
    {2, {0x23, 0x0B}},                    // H0
    {2, {0x23, 0x02}},                    // H1
    {2, {0x23, 0x03}},                    // H2
    {2, {0x23, 0x04}},                    // H3
    {2, {0x23, 0x05}},                    // H4
    {3, {0x18, 0x2C, 0x30}},              // ICM
    {5, {0x20, 0x13, 0x2E, 0x17, 0x22}},  // DEBUG
};

// Guest codes that are not characters to the thumb-shift rule.
constexpr uint8_t THUMB_NON_CHARACTERS[] = {0x0F, 0x10, 0x1B, 0x1D, 0x29};
constexpr uint8_t THUMB_CHARACTER_FIRST = 0x01;
constexpr uint8_t THUMB_CHARACTER_LAST = 0x34;

struct KbdState {
  int32_t repeat_counter;
  int32_t last_command;
  int32_t repeat_key;
  uint8_t prefix;
  uint8_t control;
  uint8_t shift;
  uint8_t repeat_enable;
  uint8_t irq_pending;
  uint8_t irq_enable;
  int32_t reserved;
  int32_t data_latch;
  int32_t status;
  int32_t repeat_delay;
  int32_t repeat_interval;
  int32_t queue_length;
  uint8_t queue[QUEUE_SIZE];
  uint8_t alternate_flag;
  int32_t alternate_key;
};

// A character or thumb key waiting for its partner.
struct ThumbWait {
  uint8_t code;       // guest code; 0: nothing waits
  int32_t polls;      // polls waited
  int32_t limit;      // polls it may wait
  bool released;      // the key went up meanwhile
};

struct ThumbState {
  bool active;
  ThumbWait character;
  ThumbWait thumb;
  uint8_t expired_thumb;  // a thumb held past its wait: sent alone at release
  uint8_t used_thumb;     // a thumb that shifted a character: its release is silent
};

KbdState kbd;
ThumbState thumb;
bool held[256];
uint8_t* keymap = kbd_keymap;
std::atomic<int8_t> right_shift_change;  // +1 pressed, -1 released, 0 none
std::atomic<int32_t> queued_key_pair;    // guest code + 1; 0 none
std::atomic<uint8_t> captured_key;
std::atomic<int32_t> reset_kind{-1};
std::atomic<uint32_t> reset_armed_ms;
bool keyboard_present;

void raise_if_enabled() {
  if (kbd.irq_enable & IRQ_ENABLE) {
    kbd.irq_pending = 1;
    pic_raise_irq(KBD_IRQ);
  }
}

// The queue moves on by one: the data register takes the first waiting byte.
void advance_queue() {
  std::copy(kbd.queue + 1, kbd.queue + 1 + kbd.queue_length, kbd.queue);
  --kbd.queue_length;
  kbd.status |= STATUS_DATA_READY;
}

// A pair that does not fit is dropped whole, so the guest never sees half.
void append_pair(uint8_t first, uint8_t code) {
  if (kbd.queue_length + 2 > QUEUE_MAX_WAITING) return;
  kbd.queue[++kbd.queue_length] = first;
  kbd.queue[++kbd.queue_length] = code;
}

uint8_t modifiers() { return kbd.control | kbd.shift; }

void send_press(uint8_t code, uint8_t thumb_bits = 0) {
  append_pair(static_cast<uint8_t>(kbd.prefix | modifiers() | thumb_bits), code);
}
void send_release(uint8_t code) { append_pair(static_cast<uint8_t>(kbd.prefix | modifiers() | PAIR_RELEASE), code); }

bool is_thumb_key(uint8_t code) { return code == GUEST_THUMB_LEFT || code == GUEST_THUMB_RIGHT; }
bool is_character_key(uint8_t code) {
  if (code < THUMB_CHARACTER_FIRST || code > THUMB_CHARACTER_LAST) return false;
  return std::find(std::begin(THUMB_NON_CHARACTERS), std::end(THUMB_NON_CHARACTERS), code) ==
         std::end(THUMB_NON_CHARACTERS);
}
uint8_t thumb_bits(uint8_t thumb_code) { return thumb_code == GUEST_THUMB_RIGHT ? PAIR_THUMB_RIGHT : PAIR_THUMB_LEFT; }
uint8_t thumb_alone(uint8_t thumb_code) {
  return thumb_code == GUEST_THUMB_RIGHT ? GUEST_THUMB_RIGHT_ALONE : GUEST_THUMB_LEFT_ALONE;
}
int32_t nicola_latency() { return std::max<int32_t>(settings.NicolaLatency, 1); }

// The pending character goes out, shifted or plain; its release too when
// the key already went up.
void flush_character(uint8_t bits) {
  ThumbWait& c = thumb.character;
  if (!c.code) return;
  send_press(c.code, bits);
  if (c.released) send_release(c.code);
  c = ThumbWait{};
}

void send_thumb_alone(uint8_t thumb_code) {
  send_press(thumb_alone(thumb_code));
  send_release(thumb_alone(thumb_code));
}

// A waiting thumb that will not shift anything: alone now when it is up,
// else alone at its release.
void end_thumb_wait() {
  ThumbWait& t = thumb.thumb;
  if (!t.code) return;
  if (t.released) {
    send_thumb_alone(t.code);
  } else {
    thumb.expired_thumb = t.code;
  }
  t = ThumbWait{};
}

void thumb_press(uint8_t code) {
  if (is_character_key(code)) {
    if (thumb.thumb.code) {
      send_press(code, thumb_bits(thumb.thumb.code));
      if (!thumb.thumb.released) thumb.used_thumb = thumb.thumb.code;
      thumb.thumb = ThumbWait{};
      return;
    }
    flush_character(0);
    thumb.character = ThumbWait{code, 0, nicola_latency(), false};
    return;
  }
  if (is_thumb_key(code)) {
    if (thumb.character.code) {
      flush_character(thumb_bits(code));
      thumb.used_thumb = code;
      return;
    }
    // Both thumbs within one wait: the first one is done with, the second
    // waits on its own.
    end_thumb_wait();
    thumb.thumb = ThumbWait{code, 0, nicola_latency(), false};
    return;
  }
  flush_character(0);
  send_press(code);
}

void thumb_release(uint8_t code) {
  if (thumb.character.code == code) {
    thumb.character.released = true;
    return;
  }
  if (is_thumb_key(code)) {
    if (thumb.thumb.code == code) {
      thumb.thumb.released = true;
      thumb.thumb.polls = 0;
      thumb.thumb.limit = nicola_latency() - 1;
    } else if (thumb.expired_thumb == code) {
      thumb.expired_thumb = 0;
      send_thumb_alone(code);
    } else if (thumb.used_thumb == code) {
      thumb.used_thumb = 0;
    }
    return;
  }
  send_release(code);
}

// One keyboard poll of waiting: what waits long enough goes out alone.
void thumb_advance() {
  if (thumb.character.code && ++thumb.character.polls >= thumb.character.limit) flush_character(0);
  if (thumb.thumb.code && ++thumb.thumb.polls >= thumb.thumb.limit) end_thumb_wait();
}

void set_poll_interval_for_thumb() {
  kbd_poll_interval = thumb.active ? std::max<int32_t>(settings.NicolaInterval, 1) * 10 : POLL_INTERVAL_DEFAULT;
}

// --- System keys ---------------------------------------------------------

// The port a pad key drives, when that port's pad is the keyboard.
bool pad_key_applies(int index, int* port, int* key) {
  int first = index < SYS_PAD2_FIRST ? SYS_PAD1_FIRST : SYS_PAD2_FIRST;
  *port = index < SYS_PAD2_FIRST ? 0 : 1;
  *key = index - first;
  if (settings.pad_port[*port].Device != PAD_DEVICE_KEYBOARD) return false;
  // Buttons C-F exist only on a six-button pad; otherwise the key types.
  return *key < SYS_PAD_SIX_FIRST || settings.pad_port[*port].Enable6Button;
}

// The index of the system key c is, or -1; pad keys that do not apply are
// ordinary keys.
int system_key_index(uint8_t c) {
  if (c == 0) return -1;
  for (int i = 0; i < SYSTEM_KEY_COUNT; ++i) {
    if (settings.SystemKey[i] != c) continue;
    if (i >= SYS_PAD1_FIRST && i < SYS_ALTERNATE) {
      int port, key;
      if (!pad_key_applies(i, &port, &key)) continue;
    }
    return i;
  }
  return -1;
}

int pad_key_dik(int port, int key) {
  return settings.SystemKey[(port == 0 ? SYS_PAD1_FIRST : SYS_PAD2_FIRST) + key];
}

void pad_key_press(int index) {
  int port, key;
  pad_key_applies(index, &port, &key);
  const PadKeyRow& row = PAD_KEY_ROWS[key];
  pad_kbd_direction[port] &= static_cast<uint8_t>(~row.direction_bits);
  pad_kbd_six[port] &= static_cast<uint8_t>(~row.six_bits);
  // Pushing one way lets go of the other.
  if (row.opposite >= 0) pad_kbd_direction[port] |= PAD_KEY_ROWS[row.opposite].direction_bits;
}

void pad_key_release(int index) {
  int port, key;
  pad_key_applies(index, &port, &key);
  const PadKeyRow& row = PAD_KEY_ROWS[key];
  pad_kbd_direction[port] |= row.direction_bits;
  pad_kbd_six[port] |= row.six_bits;
  if (row.opposite >= 0 && held[pad_key_dik(port, row.opposite)]) {
    pad_kbd_direction[port] &= static_cast<uint8_t>(~PAD_KEY_ROWS[row.opposite].direction_bits);
  }
}

void post_menu_command(int command) { gui_post_message(app_main_window, WM_COMMAND, static_cast<WParam>(command), 0); }

void toggle_speed() {
  if (settings.FullSpeed != SPEED_TURBO) {
    // Marked as the key's own change, so the user's speed choice stays.
    settings.FullSpeed = SPEED_HELD;
    post_menu_command(MENU_CMD_SPEED_TURBO);
  } else if (emu_speed_mode == 0) {
    post_menu_command(MENU_CMD_SPEED_NORMAL);
  } else if (emu_speed_mode == 1) {
    post_menu_command(MENU_CMD_SPEED_FULL);
  }
}

void system_key_release(int index) {
  if (index >= SYS_PAD1_FIRST && index < SYS_ALTERNATE) {
    pad_key_release(index);
    return;
  }
  switch (index) {
    case SYS_CAPTURE: mouse_request_capture_toggle(); break;
    case SYS_FULL_SCREEN: post_menu_command(MENU_CMD_FULLSCREEN); break;
    case SYS_ALTERNATE: kbd.alternate_flag = 0; break;
    case SYS_SNAPSHOT: video_capture_bmp(true, false); break;
    case SYS_SPEED: toggle_speed(); break;
    default: break;
  }
}

// F1-F4 as SELECT and RUN of the pads whose substitution is on.
bool substitution_key(uint8_t c, int* port, uint8_t* bits) {
  if ((c == DIK_F1 || c == DIK_F2) && settings.pad_port[0].KeySubstitution) {
    *port = 0;
  } else if ((c == DIK_F3 || c == DIK_F4) && settings.pad_port[1].KeySubstitution) {
    *port = 1;
  } else {
    return false;
  }
  *bits = (c == DIK_F1 || c == DIK_F3) ? RUN_SELECT_SELECT : RUN_SELECT_RUN;
  return true;
}

// --- Keys ----------------------------------------------------------------

void note_modifier(uint8_t code, bool down) {
  if (code == GUEST_CTRL) kbd.control = down ? CONTROL_DOWN : 0;
  if (code == GUEST_SHIFT) kbd.shift = down ? SHIFT_DOWN : 0;
}

void send_key_press(uint8_t c, uint8_t code) {
  note_modifier(code, true);
  if (thumb.active) {
    if (code) thumb_press(code);
    return;
  }
  if (!code) return;
  send_press(code);
  kbd.repeat_key = c;
  kbd.repeat_counter = kbd.repeat_delay;
}

void key_press(uint8_t c) {
  held[c] = true;
  int index = system_key_index(c);
  if (index >= 0) {
    if (index >= SYS_PAD1_FIRST && index < SYS_ALTERNATE) pad_key_press(index);
    if (index == SYS_ALTERNATE) kbd.alternate_flag = 1;
    return;
  }
  int port;
  uint8_t bits;
  if (substitution_key(c, &port, &bits)) {
    pad_kbd_run_select[port] &= static_cast<uint8_t>(~bits);
    return;
  }
  uint8_t code;
  if (kbd.alternate_flag && kbd.alternate_key == 0) {
    kbd.alternate_key = c;
    code = keymap[256 + c];
  } else {
    code = keymap[c];
  }
  send_key_press(c, code);
}

void key_release(uint8_t c) {
  held[c] = false;
  int index = system_key_index(c);
  if (index >= 0) {
    system_key_release(index);
    return;
  }
  int port;
  uint8_t bits;
  if (substitution_key(c, &port, &bits)) {
    pad_kbd_run_select[port] |= bits;
    return;
  }
  uint8_t code;
  if (kbd.alternate_key == c) {
    code = keymap[256 + c];
    kbd.alternate_key = 0;
  } else {
    code = keymap[c];
  }
  note_modifier(code, false);
  if (code) {
    if (thumb.active) {
      thumb_release(code);
    } else {
      send_release(code);
    }
  }
  if (kbd.repeat_key == c) kbd.repeat_key = 0;
}

bool is_toggle_key(uint8_t c) { return std::find(std::begin(TOGGLE_KEYS), std::end(TOGGLE_KEYS), c) != std::end(TOGGLE_KEYS); }

void key_event(const InputKeyEvent& event) {
  if (is_toggle_key(event.code)) {
    if (event.down) {
      key_press(event.code);
      key_release(event.code);
    }
    return;
  }
  if (event.down) {
    key_press(event.code);
  } else {
    key_release(event.code);
  }
}

// The buffered host events; false when the keyboard cannot be had.
bool read_events(InputKeyEvent* events, int* count) {
  bool overflow;
  int n = input_keyboard_read(events, INPUT_KEY_BUFFER_SIZE, &overflow);
  if (n < 0) {
    if (!input_keyboard_acquire()) return false;
    n = input_keyboard_read(events, INPUT_KEY_BUFFER_SIZE, &overflow);
    if (n < 0) return false;
  }
  *count = n;
  return true;
}

void choose_keymap() {
  keymap = settings.KeyboardType == 0 ? kbd_keymap : kbd_keymap_thumb;
  kbd.prefix = settings.KeyboardType == 0 ? PREFIX_NORMAL : PREFIX_OTHER;
}

void release_pad_bytes() {
  for (int port = 0; port < 2; ++port) {
    pad_kbd_direction[port] = PAD_RELEASED;
    pad_kbd_six[port] = PAD_SIX_RELEASED;
    pad_kbd_run_select[port] = PAD_RUN_SELECT_RELEASED;
  }
  pad_keyboard_combine();
}

void reset_command() {
  thumb = ThumbState{};
  kbd.control = 0;
  kbd.shift = 0;
  kbd.repeat_enable = 1;
  kbd.irq_pending = 0;
  kbd.status = 0;
  kbd.data_latch = 0;
  kbd.queue_length = 0;
  std::fill(std::begin(kbd.queue), std::end(kbd.queue), 0);
  kbd.repeat_delay = REPEAT_DELAY_DEFAULT;
  kbd.repeat_interval = REPEAT_INTERVAL_DEFAULT;
  kbd_poll_interval = POLL_INTERVAL_DEFAULT;
  if (!(kbd.irq_enable & IRQ_ENABLE)) {
    kbd.queue[0] = static_cast<uint8_t>(kbd.prefix | PAIR_RELEASE);
    kbd.queue[++kbd.queue_length] = RESET_REPLY;
    kbd.status |= STATUS_DATA_READY;
  }
  // The keyboard tells the controller again what is held down.
  for (int c = 1; c < 256; ++c) {
    int port;
    uint8_t bits;
    if (!held[c] || system_key_index(static_cast<uint8_t>(c)) >= 0 ||
        substitution_key(static_cast<uint8_t>(c), &port, &bits)) {
      continue;
    }
    uint8_t code = keymap[c];
    note_modifier(code, true);
    if (code) send_press(code);
  }
  int32_t kind = reset_kind.exchange(-1);
  if (kind >= 0 && kind < KBD_RESET_KIND_COUNT) {
    if (host_time_ms() - reset_armed_ms.load() < RESET_STRING_LIFETIME_MS) {
      const ResetString& s = RESET_STRINGS[kind];
      for (int i = 0; i < s.length; ++i) {
        append_pair(kbd.prefix, s.codes[i]);
        append_pair(static_cast<uint8_t>(kbd.prefix | PAIR_RELEASE), s.codes[i]);
      }
      kbd.status |= STATUS_DATA_READY;
    }
  }
}

void command(uint8_t value) {
  kbd.last_command = value;
  switch (value) {
    case CMD_RESET: reset_command(); break;
    case CMD_THUMB_ON:
      if (settings.KeyboardType != 1) break;
      thumb = ThumbState{};
      thumb.active = true;
      set_poll_interval_for_thumb();
      break;
    case CMD_THUMB_OFF:
      thumb.active = false;
      set_poll_interval_for_thumb();
      break;
    case CMD_DELAY_400: kbd.repeat_delay = 400; break;
    case CMD_DELAY_500: kbd.repeat_delay = 500; break;
    case CMD_DELAY_300: kbd.repeat_delay = 300; break;
    case CMD_INTERVAL_50: kbd.repeat_interval = 50; break;
    case CMD_INTERVAL_30: kbd.repeat_interval = 30; break;
    case CMD_INTERVAL_20: kbd.repeat_interval = 20; break;
    case CMD_REPEAT_ON: kbd.repeat_enable = 1; break;
    case CMD_REPEAT_OFF: kbd.repeat_enable = 0; break;
    default: break;
  }
}

// A key.def shorter than its 512 bytes gives what it holds.
void load_keymap(const char* name, uint8_t* map) {
  std::fill(map, map + KBD_KEYMAP_SIZE, 0);
  std::ifstream file(app_folder + name, std::ios::binary);
  if (file) file.read(reinterpret_cast<char*>(map), KBD_KEYMAP_SIZE);
}

// Written to a new file of a unique name beside the old one and renamed
// over it: a failed write never loses the user's map, and no file of the
// user's (a key.def.tmp, or a link of that name) is ever touched. A file
// that holds the map already is left as it is.
void save_keymap(const char* name, const uint8_t* map) {
  std::string path = app_folder + name;
  if (host_file_holds(path, map, KBD_KEYMAP_SIZE)) return;
  std::error_code error;
  if (host_file_write_replacing(
          path, [&](int fd) { return host_file_write(fd, map, KBD_KEYMAP_SIZE) == static_cast<int64_t>(KBD_KEYMAP_SIZE); },
          &error))
    return;
  app_debug_log(std::string("Notice: Cannot write ") + name + ".\n");
  app_save_failed(app_ui_english ? "The key map could not be saved." : "キー割り当てを保存できませんでした。", path, error);
}

}  // namespace

void kbd_init() {
  kbd_load_keymaps();
  keyboard_present = input_keyboard_open();
  if (!keyboard_present) app_debug_log("Notice: Cannot use keyboard via DirectInput.\n");
  kbd_reset();
  std::fill(std::begin(held), std::end(held), false);
}

void kbd_reset() {
  kbd = KbdState{};
  kbd.repeat_counter = REPEAT_INTERVAL_DEFAULT;
  kbd.repeat_interval = REPEAT_INTERVAL_DEFAULT;
  kbd.repeat_delay = REPEAT_DELAY_DEFAULT;
  kbd.repeat_enable = 1;
  release_pad_bytes();
  choose_keymap();
  thumb = ThumbState{};
  kbd_poll_interval = POLL_INTERVAL_DEFAULT;
}

void kbd_shutdown() {
  input_keyboard_close();
  keyboard_present = false;
}

int kbd_save_state() {
  StateWriter w;
  w.i32(kbd.repeat_counter);
  w.i32(kbd.last_command);
  w.i32(kbd.repeat_key);
  w.u8(kbd.prefix);
  w.u8(kbd.control);
  w.u8(kbd.shift);
  w.u8(kbd.repeat_enable);
  w.u8(kbd.irq_pending);
  w.u8(kbd.irq_enable);
  w.zeros(2);
  w.i32(kbd.reserved);
  w.i32(kbd.data_latch);
  w.i32(kbd.status);
  w.i32(kbd.repeat_delay);
  w.i32(kbd.repeat_interval);
  w.i32(kbd.queue_length);
  w.bytes(kbd.queue, QUEUE_SIZE);
  w.u8(kbd.alternate_flag);
  w.zeros(3);
  w.i32(kbd.alternate_key);
  return w.write_chunk(KBD_CHUNK, KBD_CHUNK_VERSION);
}

int kbd_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(KBD_CHUNK, KBD_STATE_SIZE, KBD_CHUNK_VERSION, &record);
  if (result != STATE_OK || state_checking()) return result;
  StateReader r(record);
  KbdState k{};
  k.repeat_counter = r.i32();
  k.last_command = r.i32();
  k.repeat_key = r.i32();
  k.prefix = r.u8();
  k.control = r.u8();
  k.shift = r.u8();
  k.repeat_enable = r.u8();
  k.irq_pending = r.u8();
  k.irq_enable = r.u8();
  r.skip(2);
  k.reserved = r.i32();
  k.data_latch = r.i32();
  k.status = r.i32();
  k.repeat_delay = r.i32();
  k.repeat_interval = r.i32();
  k.queue_length = r.i32();
  r.bytes(k.queue, QUEUE_SIZE);
  k.alternate_flag = r.u8();
  r.skip(3);
  k.alternate_key = r.i32();
  // The key codes index the held table and the maps; the length the queue.
  k.queue_length = std::clamp<int32_t>(k.queue_length, 0, QUEUE_MAX_WAITING);
  if (k.repeat_key < 0 || k.repeat_key > 255) k.repeat_key = 0;
  if (k.alternate_key < 0 || k.alternate_key > 255) k.alternate_key = 0;
  kbd = k;
  return STATE_OK;
}

void kbd_load_keymaps() {
  load_keymap(KBD_KEYMAP_FILE, kbd_keymap);
  load_keymap(KBD_KEYMAP_THUMB_FILE, kbd_keymap_thumb);
}

void kbd_save_keymaps() {
  save_keymap(KBD_KEYMAP_FILE, kbd_keymap);
  save_keymap(KBD_KEYMAP_THUMB_FILE, kbd_keymap_thumb);
}

void kbd_install_default_keymaps() {
  const struct {
    const char* name;
    uint8_t* map;
  } files[] = {{KBD_KEYMAP_FILE, kbd_keymap}, {KBD_KEYMAP_THUMB_FILE, kbd_keymap_thumb}};
  for (int layout = 0; layout < 2; ++layout) {
    std::error_code error;
    if (std::filesystem::exists(app_folder + files[layout].name, error) || error) continue;
    kbd_default_keymap(layout, files[layout].map);
    save_keymap(files[layout].name, files[layout].map);
  }
}

uint32_t kbd_read_data(uint32_t, uint32_t) {
  kbd.status &= ~STATUS_DATA_READY;
  kbd.irq_pending = 0;
  return kbd.queue[0];
}

void kbd_write_data(uint32_t, uint32_t value, uint32_t) {
  kbd.data_latch = static_cast<int32_t>(value & 0xFF);
  command(static_cast<uint8_t>(value));
}

uint32_t kbd_read_status(uint32_t, uint32_t) {
  if (!(kbd.status & STATUS_DATA_READY) && kbd.queue_length > 0) advance_queue();
  return static_cast<uint32_t>(kbd.status);
}

void kbd_write_command(uint32_t, uint32_t value, uint32_t) { command(static_cast<uint8_t>(value)); }

uint32_t kbd_read_irq_status(uint32_t, uint32_t) {
  uint32_t pending = kbd.irq_pending ? 1 : 0;
  kbd.irq_pending = 0;
  return pending;
}

void kbd_write_irq_enable(uint32_t, uint32_t value, uint32_t) { kbd.irq_enable = static_cast<uint8_t>(value & IRQ_ENABLE); }

void kbd_poll() {
  InputKeyEvent events[INPUT_KEY_BUFFER_SIZE];
  int count = 0;
  // While the key capture is open its keys stay in the buffer for it.
  if (keyboard_present && !kbd_key_capture_open && read_events(events, &count)) {
    for (int i = 0; i < count; ++i) key_event(events[i]);
  }
  int8_t shift_change = right_shift_change.exchange(0);
  if (shift_change != 0) key_event(InputKeyEvent{DIK_RSHIFT, shift_change > 0});
  if (thumb.active) thumb_advance();
  pad_keyboard_combine();
}

void kbd_tick() {
  int32_t pair = queued_key_pair.exchange(0);
  if (pair != 0 && kbd.repeat_key == 0 && kbd.queue_length == 0) {
    uint8_t code = static_cast<uint8_t>(pair - 1);
    send_press(code);
    send_release(code);
  }
  if (kbd.repeat_key != 0 && --kbd.repeat_counter <= 0) {
    uint8_t code = keymap[kbd.repeat_key];
    if (code) append_pair(static_cast<uint8_t>(PAIR_REPEAT | modifiers()), code);
    kbd.repeat_counter = kbd.repeat_interval;
  }
  if (kbd.queue_length > 0 && (!(kbd.status & STATUS_DATA_READY) || kbd.queue_length >= QUEUE_OVERRUN)) {
    advance_queue();
    raise_if_enabled();
  }
}

void kbd_poll_system_keys() {
  InputKeyEvent events[INPUT_KEY_BUFFER_SIZE];
  int count = 0;
  if (!keyboard_present || kbd_key_capture_open || !read_events(events, &count)) return;
  for (int i = 0; i < count; ++i) {
    const InputKeyEvent& e = events[i];
    // A press reaches nobody while paused; held stays what the guest was told.
    if (e.down || e.code == 0) continue;
    if (e.code == settings.SystemKey[SYS_FULL_SCREEN]) {
      post_menu_command(MENU_CMD_FULLSCREEN);
    } else if (e.code == settings.SystemKey[SYS_CAPTURE]) {
      mouse_request_capture_toggle();
    } else if (held[e.code] && system_key_index(e.code) < 0) {
      // The guest had its press: it hears the release too, or the key would
      // stay down (and repeat) once the machine runs again.
      key_release(e.code);
    }
    held[e.code] = false;
  }
}

void kbd_acquire(bool active) {
  if (active) {
    input_keyboard_acquire();
  } else {
    input_keyboard_unacquire();
  }
}

void kbd_sync_acquire() {
  if (app_window_active) input_keyboard_acquire();
}

void kbd_type_reset_keys(int kind) {
  if (kind < 0 || kind >= KBD_RESET_KIND_COUNT) return;
  reset_armed_ms = host_time_ms();
  reset_kind = kind;
}

uint8_t kbd_read_captured_key() {
  InputKeyEvent events[INPUT_KEY_BUFFER_SIZE];
  int count = 0;
  if (read_events(events, &count)) {
    for (int i = 0; i < count; ++i) {
      if (events[i].down) captured_key = events[i].code;
    }
  }
  return captured_key.exchange(0);
}

void kbd_set_right_shift(bool down) { right_shift_change = down ? 1 : -1; }

void kbd_queue_key_pair(uint8_t code) { queued_key_pair = code + 1; }
