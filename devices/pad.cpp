/*
 * Answers the guest's reads of the two pad ports as the device set for each: a digital pad fed by
 * keyboard or joystick, an analog stick or a tablet. Polls turn host joysticks into active-low
 * bytes and axis values, and reads turn these into port bytes. Writes to the output port set the
 * TRIG and COM lines, and for analog sticks and tablets they also start or advance a serial
 * sequence, which reads step through and a scheduler timeout ends. Autofire works between reads
 * and ticks: a read masks the held buttons and a later tick unmasks them.
 */
#include "devices/pad.h"

#include <atomic>
#include <vector>

#include "devices/mouse.h"
#include "devices/tablet.h"
#include "machine/board.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/input.h"

// Chunk "PAD": the COM line levels of both ports.
// Slots 17 and 18: pad_timeout_event, argument = port (mouse: 16 + port).

uint8_t pad_com[2];
uint8_t pad_kbd_direction[2] = {PAD_RELEASED, PAD_RELEASED};
uint8_t pad_kbd_six[2] = {PAD_SIX_RELEASED, PAD_SIX_RELEASED};
uint8_t pad_kbd_run_select[2] = {PAD_RUN_SELECT_RELEASED, PAD_RUN_SELECT_RELEASED};

namespace {

constexpr char PAD_CHUNK[] = "PAD";
constexpr uint8_t PAD_CHUNK_VERSION = 0;

// Port 0x4D6.
constexpr uint32_t OUT_TRIG_SHIFT_PORT2 = 2;
constexpr uint32_t OUT_TRIG_MASK = 0x03;
constexpr uint32_t OUT_COM1 = 0x10;
constexpr uint32_t OUT_COM2 = 0x20;
constexpr uint32_t OUT_ANALOG_MODE = 0x40;
constexpr uint8_t TRIG_A = 0x01;
constexpr uint8_t TRIG_B = 0x02;

// Pad byte bits (active low).
constexpr uint8_t PAD_UP = 0x01;
constexpr uint8_t PAD_DOWN = 0x02;
constexpr uint8_t PAD_LEFT = 0x04;
constexpr uint8_t PAD_RIGHT = 0x08;
constexpr uint8_t PAD_A = 0x10;
constexpr uint8_t PAD_B = 0x20;
constexpr uint8_t PAD_COM = 0x40;
// SELECT and RUN have no bits of their own: each reads as two opposite directions pressed at once.
constexpr uint8_t PAD_SELECT = PAD_UP | PAD_DOWN;
constexpr uint8_t PAD_RUN = PAD_LEFT | PAD_RIGHT;
constexpr uint8_t PAD_SIX_KEEP = 0xB0;  // what the six-button byte takes from the pad byte
constexpr uint8_t SIX_C = 0x08;
constexpr uint8_t SIX_X = 0x04;
constexpr uint8_t SIX_Y = 0x02;
constexpr uint8_t SIX_Z = 0x01;
constexpr uint8_t JOYSTICK_SIX_RELEASED = 0xCF;
constexpr uint8_t NIBBLE_IDLE = 0x0F;

constexpr int32_t DIRECTION_THRESHOLD = 500;
constexpr int32_t ANALOG_CENTRE = 128;
constexpr double ANALOG_SCALE = 0.127;
// A button number above 31 stands for no button.
constexpr uint32_t JOYSTICK_BUTTON_NONE_ABOVE = 31;
// Buttons use bits 0 to 9 of the twelve; bits 10 and 11 have no button and stay set, as released.
constexpr uint16_t ANALOG_BUTTONS_RELEASED = 0x0FFF;
constexpr int ANALOG_BUTTON_COUNT = 10;

// Device types.
enum PadDevice {
  DEVICE_NONE = 0,
  DEVICE_MOUSE = 1,
  DEVICE_KEYBOARD = 2,
  DEVICE_JOYSTICK1 = 3,
  DEVICE_JOYSTICK2 = 4,
  DEVICE_ANALOG1 = 5,
  DEVICE_ANALOG2 = 6,
  DEVICE_TABLET = 7,
};

// Auto fire: three groups per port, stepped every tick.
constexpr uint8_t AUTOFIRE_GROUPS[3] = {PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT, PAD_A, PAD_B};
constexpr int32_t AUTOFIRE_STEP_SCALE = 10;
constexpr int32_t AUTOFIRE_PERIOD = 200;

// Serial protocols.
constexpr double ANALOG_TIMEOUT_S = 1.0 / 600;
// Twelve items of eight reads each make up the 96 reads of a sequence.
constexpr int32_t ANALOG_READS = 96;
constexpr int32_t ANALOG_READS_PER_ITEM = 8;
constexpr int32_t ANALOG_SKIP = 8;
constexpr double TABLET_TIMEOUT_S = 0.0002;
constexpr uint8_t TABLET_IDLE = 0x7F;
constexpr uint8_t TABLET_EARLY = 0x10;
constexpr uint8_t TABLET_LATE = 0x30;
constexpr int32_t TABLET_LATE_FROM_READ = 10;
constexpr uint8_t TABLET_TRIG_HIGH = 0x4F;

struct Autofire {
  int32_t step[3];
  int32_t counter[3];
  uint8_t forced;  // bits read as released whatever is held
};

// The progress of a serial transfer on one port. Analog sticks count reads and keep the mode;
// tablets step index on COM edges, and count reads only for their timing bits.
struct Sequence {
  bool active;
  int32_t reads;
  int32_t index;
  int32_t mode;
  uint8_t com;  // COM level at the last write
};

// Each value is atomic by itself, but the set is not: a reader may meet the new pad byte with the
// old axes.
struct Joystick {
  std::atomic<uint8_t> pad{PAD_RELEASED};
  std::atomic<uint8_t> six{JOYSTICK_SIX_RELEASED};
  std::atomic<int32_t> analog[4];  // X, Y, second-axis slots
  std::atomic<uint16_t> analog_buttons{ANALOG_BUTTONS_RELEASED};
};

// Stored inverted: a bit is set here when the guest wrote 0 to it. After a reset both are 0, as if
// the guest had written 1s.
uint8_t trig[2];  // TRIG outputs of each port
Autofire autofire[2];
Sequence sequence[2];
Joystick joysticks[INPUT_JOYSTICK_MAX];
// The keyboard pad as pad_keyboard_combine last built it. A change to pad_kbd_direction reaches a
// port only after that call, while pad_kbd_six is read directly.
uint8_t kbd_pad[2] = {PAD_RELEASED, PAD_RELEASED};

int32_t device_of(int port) { return settings.pad_port[port].Device; }

// The joystick whose bytes a port reads, or -1 for the keyboard pad.
int joystick_of(int port) {
  switch (device_of(port)) {
    case DEVICE_JOYSTICK1:
    case DEVICE_ANALOG1: return 0;
    case DEVICE_JOYSTICK2:
    case DEVICE_ANALOG2: return 1;
    default: return -1;
  }
}

uint8_t source_byte(int port) {
  int j = joystick_of(port);
  return j < 0 ? kbd_pad[port] : joysticks[j].pad.load();
}

uint8_t source_six(int port) {
  int j = joystick_of(port);
  return j < 0 ? pad_kbd_six[port] : joysticks[j].six.load();
}

uint8_t trig_bits(int port) {
  uint8_t bits = 0;
  // A TRIG output written as 1 sets the button's bit, so the button reads as released even while
  // it is held.
  if (!(trig[port] & TRIG_A)) bits |= PAD_A;
  if (!(trig[port] & TRIG_B)) bits |= PAD_B;
  return bits;
}

uint8_t active_autofire_bits(int port) {
  uint8_t bits = 0;
  for (int g = 0; g < 3; ++g) {
    // A step of 0 means that the group has no autofire.
    if (autofire[port].step[g] > 0) bits |= AUTOFIRE_GROUPS[g];
  }
  return bits;
}

uint8_t read_digital(int port) {
  const PadPortSettings& p = settings.pad_port[port];
  // The bits are active low, so each OR can only release: a button reads as pressed only when its
  // TRIG output, its source and the autofire mask all leave its bit clear.
  uint8_t base = static_cast<uint8_t>(trig_bits(port) | source_byte(port) | autofire[port].forced);
  uint8_t result;
  if (!p.Enable6Button) {
    result = static_cast<uint8_t>(base | (pad_com[port] ? PAD_COM : 0));
  } else if (pad_com[port]) {
    // With COM high a six-button pad gives the extra buttons in bits 0-3, while A, B and bit 7
    // still come from the normal byte. This return skips the autofire latch below, so reading this
    // half does not use up a shot of the other.
    return static_cast<uint8_t>(source_six(port) | (base & PAD_SIX_KEEP) | PAD_COM);
  } else {
    result = base;
  }
  // The AND comes after the autofire and TRIG masks, so keyboard RUN and SELECT get through both,
  // also on a port that a joystick feeds.
  if (p.KeySubstitution) result &= pad_kbd_run_select[port];
  // The mask is set after the result is built: this read still sees the held button, and later
  // ones see it released until pad_autofire_tick clears the mask. A press is thus seen at least
  // once, however rarely the guest reads.
  autofire[port].forced |= active_autofire_bits(port);
  return result;
}

// --- Analog sticks -------------------------------------------------------

uint8_t analog_button_nibble(int j, int nibble) {
  // Button nibble 0 holds buttons 0-3, nibble 1 buttons 4-7, and nibble 2 buttons 8 and 9 under
  // two bits that stay set.
  return static_cast<uint8_t>((joysticks[j].analog_buttons.load() >> (4 * nibble)) & 0x0F);
}

uint8_t analog_item(int j, int32_t item, bool mode1) {
  auto high = [&](int slot) { return static_cast<uint8_t>((joysticks[j].analog[slot].load() >> 4) & 0x0F); };
  auto low = [&](int slot) { return static_cast<uint8_t>(joysticks[j].analog[slot].load() & 0x0F); };
  switch (item) {
    case 0:
    case 1: return static_cast<uint8_t>(analog_button_nibble(j, 0) | (mode1 ? 0x10 : 0));
    case 2: return analog_button_nibble(j, 1);
    // The high nibbles of all four axes go out before the low ones: an axis at 0xBF sends 0xB in
    // this half and 0xF four items later.
    case 3: return high(0);
    case 4: return high(1);
    case 5: return high(2);
    case 6: return high(3);
    case 7: return low(0);
    case 8: return low(1);
    case 9: return low(2);
    case 10: return low(3);
    case 11: return analog_button_nibble(j, 2);
    default: return NIBBLE_IDLE;
  }
}

uint8_t read_analog(int port) {
  // This is reached only for the analog devices, for which joystick_of gives 0 or 1 and never -1.
  int j = joystick_of(port);
  Sequence& s = sequence[port];
  // Outside a sequence the port shows the first four buttons, with bits 4 to 6 clear.
  if (!s.active) return analog_button_nibble(j, 0);
  int32_t r = s.reads++;
  // These two bits tell the guest where it is within the items. Over reads 0-3, 4-7, 8-11 and
  // 12-15 they are 0x20, 0x00, 0x30 and 0x10, and then repeat.
  uint8_t trig_reply = static_cast<uint8_t>(((r & 4) ? 0 : PAD_B) | ((r & 8) ? PAD_A : 0));
  // Mode 0 leaves out the first item.
  int32_t item = r / ANALOG_READS_PER_ITEM + (s.mode ? 0 : 1);
  uint8_t result = static_cast<uint8_t>(trig_reply | PAD_COM | analog_item(j, item, s.mode != 0));
  // The test is for at least the last read, not for equality, because the skip in analog_write can
  // carry the count past it: from 90 to 98, say.
  if (r >= ANALOG_READS - 1) s.active = false;
  return result;
}

void analog_write(int port, uint32_t value, bool com) {
  Sequence& s = sequence[port];
  if (!com) return;
  bool mode1 = (value & OUT_ANALOG_MODE) != 0;
  // COM high starts a sequence when none runs, and the mode bit restarts one that does. Without
  // the mode bit, a running mode 0 sequence skips ahead by one item of eight reads, and a running
  // mode 1 sequence goes on unchanged.
  if (!s.active || mode1) {
    s = Sequence{true, 0, 0, mode1 ? 1 : 0, 1};
    // Armed only at the start: a skip does not extend the time.
    sched_arm(SCHED_SLOT_PAD1 + port, ANALOG_TIMEOUT_S, port);
  } else if (s.mode == 0) {
    s.reads += ANALOG_SKIP;
  }
}

// --- Tablet --------------------------------------------------------------

uint8_t read_tablet(int port) {
  Sequence& s = sequence[port];
  if (!s.active) return TABLET_IDLE;
  // Reads are counted over the whole sequence, not per nibble, so the tenth read switches the
  // timing bits from 0x10 to 0x30 whatever the index is.
  ++s.reads;
  uint8_t late = s.reads >= TABLET_LATE_FROM_READ ? TABLET_LATE : TABLET_EARLY;
  // A 0 written to this TRIG output ends the sequence at the next read.
  if (trig[port] & TRIG_B) {
    s.active = false;
    return static_cast<uint8_t>(TABLET_TRIG_HIGH | late);
  }
  int32_t x, y, button;
  tablet_get_position(&x, &y, &button);
  uint8_t nibble;
  // The index moves only on COM edges, so repeated reads at one level return the same nibble. The
  // position is fetched anew on each read. An x of 0x123 goes out as 1, 2, 3 at indexes 3 to 5.
  switch (s.index) {
    case 0: nibble = NIBBLE_IDLE; break;
    case 1: nibble = static_cast<uint8_t>(button >> 4); break;
    case 2: nibble = static_cast<uint8_t>(button); break;
    case 3: nibble = static_cast<uint8_t>(x >> 8); break;
    case 4: nibble = static_cast<uint8_t>(x >> 4); break;
    case 5: nibble = static_cast<uint8_t>(x); break;
    case 6: nibble = static_cast<uint8_t>(y >> 8); break;
    case 7: nibble = static_cast<uint8_t>(y >> 4); break;
    case 8: nibble = static_cast<uint8_t>(y); break;
    default:
      // An edge past the last nibble of y ends the sequence at the next read.
      s.active = false;
      nibble = NIBBLE_IDLE;
      break;
  }
  return static_cast<uint8_t>(PAD_COM | late | (nibble & 0x0F));
}

void tablet_write(int port, bool com) {
  Sequence& s = sequence[port];
  if (!s.active) {
    // A sequence begins only while this TRIG output is written as 1, and either COM level will do:
    // the level at the start is what later edges are measured against.
    if (trig[port] & TRIG_B) return;
    s = Sequence{true, 0, 0, 0, static_cast<uint8_t>(com)};
  } else if (com != (s.com != 0)) {
    ++s.index;
    s.com = com;
  }
  // Each write here, with or without an edge, arms the timeout again, so the sequence ends only
  // after a pause in the writes.
  sched_arm(SCHED_SLOT_PAD1 + port, TABLET_TIMEOUT_S, port);
}

uint8_t read_port(int port) {
  switch (device_of(port)) {
    case DEVICE_KEYBOARD:
    case DEVICE_JOYSTICK1:
    case DEVICE_JOYSTICK2: return read_digital(port);
    case DEVICE_ANALOG1:
    case DEVICE_ANALOG2: return read_analog(port);
    case DEVICE_TABLET: return read_tablet(port);
    // An empty port reads as all ones. So does a mouse port here, for the mouse's own answer comes
    // from mouse_port_read.
    default: return 0xFF;
  }
}

void poll_joystick(int j) {
  InputJoystickState st;
  // A failed read leaves the last values standing; they are not released.
  if (!input_joystick_read(j, &st)) return;
  if (!input_joystick_acquired(j)) input_joystick_acquire(j, true);
  const uint8_t* map = settings.joystick_buttons[j];
  // The range test comes before the shift and keeps it below 32.
  auto down = [&](uint32_t button) { return button <= JOYSTICK_BUTTON_NONE_ABOVE && ((st.buttons >> button) & 1); };
  uint8_t pad = PAD_RELEASED;
  // Directions need more than half of 1000 units, so an axis at exactly 500 still counts as
  // centred.
  if (st.x < -DIRECTION_THRESHOLD) pad &= static_cast<uint8_t>(~PAD_LEFT);
  if (st.x > DIRECTION_THRESHOLD) pad &= static_cast<uint8_t>(~PAD_RIGHT);
  if (st.y < -DIRECTION_THRESHOLD) pad &= static_cast<uint8_t>(~PAD_UP);
  if (st.y > DIRECTION_THRESHOLD) pad &= static_cast<uint8_t>(~PAD_DOWN);
  if (down(map[PAD_BUTTON_A])) pad &= static_cast<uint8_t>(~PAD_A);
  if (down(map[PAD_BUTTON_B])) pad &= static_cast<uint8_t>(~PAD_B);
  if (down(map[PAD_BUTTON_RUN])) pad &= static_cast<uint8_t>(~PAD_RUN);
  if (down(map[PAD_BUTTON_SELECT])) pad &= static_cast<uint8_t>(~PAD_SELECT);
  uint8_t six = JOYSTICK_SIX_RELEASED;
  if (down(map[PAD_BUTTON_C])) six &= static_cast<uint8_t>(~SIX_C);
  if (down(map[PAD_BUTTON_X])) six &= static_cast<uint8_t>(~SIX_X);
  if (down(map[PAD_BUTTON_Y])) six &= static_cast<uint8_t>(~SIX_Y);
  if (down(map[PAD_BUTTON_Z])) six &= static_cast<uint8_t>(~SIX_Z);
  // The bytes are built in locals and stored once, so a port read never sees one with only some of
  // its buttons set.
  joysticks[j].pad = pad;
  joysticks[j].six = six;

  // The product is cut toward zero before it is added to the centre: 500 gives 63 and so 191,
  // while -500 gives 65.
  auto scale = [](int32_t axis) { return ANALOG_CENTRE + static_cast<int32_t>(axis * ANALOG_SCALE); };
  int32_t x = scale(st.x), y = scale(st.y), z = scale(st.z);
  if (settings.ChangeXY1) std::swap(x, y);
  // The joystick's third axis drives the second half of the second pair, and the first half rests
  // at the centre unless ChangeXY2 swaps them. DisableAxis2 comes last and so overrides both.
  int32_t second[2] = {ANALOG_CENTRE, z};
  if (settings.ChangeXY2) std::swap(second[0], second[1]);
  if (settings.DisableAxis2) second[0] = second[1] = ANALOG_CENTRE;
  joysticks[j].analog[0] = x;
  joysticks[j].analog[1] = y;
  joysticks[j].analog[2] = second[0];
  joysticks[j].analog[3] = second[1];
  uint16_t buttons = ANALOG_BUTTONS_RELEASED;
  for (int k = 0; k < ANALOG_BUTTON_COUNT; ++k) {
    if (down(settings.Button[k])) buttons &= static_cast<uint16_t>(~(1u << k));
  }
  joysticks[j].analog_buttons = buttons;
}

void release_joysticks() {
  for (Joystick& j : joysticks) {
    j.pad = PAD_RELEASED;
    j.six = JOYSTICK_SIX_RELEASED;
    for (auto& a : j.analog) a = ANALOG_CENTRE;
    j.analog_buttons = ANALOG_BUTTONS_RELEASED;
  }
}

}  // namespace

void pad_init() {
  // One handler serves both slots, since the mouse arms the same slots; the argument tells the
  // events apart.
  sched_register(SCHED_SLOT_PAD1, pad_timeout_event);
  sched_register(SCHED_SLOT_PAD2, pad_timeout_event);
  // Without joysticks the ports still answer.
  if (input_joysticks_open() < 0) app_debug_log("Notice: Cannot use joystick via DirectInput.\n");
  pad_apply_autofire();
  pad_reset();
}

void pad_reset() {
  for (int port = 0; port < 2; ++port) {
    // A reset drops running sequences and autofire masks but keeps the autofire steps and the
    // keyboard's bytes.
    sequence[port] = Sequence{};
    pad_com[port] = 0;
    trig[port] = 0;
    autofire[port].forced = 0;
  }
  release_joysticks();
}

void pad_shutdown() { input_joysticks_close(); }

int pad_save_state() {
  StateWriter w;
  w.u8(pad_com[0]);
  w.u8(pad_com[1]);
  return w.write_chunk(PAD_CHUNK, PAD_CHUNK_VERSION);
}

int pad_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(PAD_CHUNK, PAD_STATE_SIZE, PAD_CHUNK_VERSION, &record);
  if (result != STATE_OK || state_checking()) return result;
  // Any nonzero byte becomes 1. Sequences, TRIG levels and autofire are not in the record and stay
  // as they are.
  pad_com[0] = record[0] ? 1 : 0;
  pad_com[1] = record[1] ? 1 : 0;
  return STATE_OK;
}

void pad_timeout_event(int32_t argument) {
  // Arguments from 16 up belong to the mouse; 0 and 1 are the port whose sequence ran out of time,
  // and others are ignored.
  if (argument >= MOUSE_TIMEOUT_ARGUMENT) {
    mouse_timeout_event(argument);
  } else if (argument >= 0 && argument < 2) {
    sequence[argument].active = false;
  }
}

uint8_t pad_read_port1() { return read_port(0); }
uint8_t pad_read_port2() { return read_port(1); }

void pad_write_output(uint32_t value) {
  for (int port = 0; port < 2; ++port) {
    // Port 1 has bits 0-1 and port 2 bits 2-3: a value of 0x06 gives port 1 the bits 2 and port 2
    // the bits 1, stored inverted as 1 and 2.
    uint32_t bits = (value >> (port * OUT_TRIG_SHIFT_PORT2)) & OUT_TRIG_MASK;
    trig[port] = static_cast<uint8_t>(~bits & OUT_TRIG_MASK);
    pad_com[port] = (value & (port == 0 ? OUT_COM1 : OUT_COM2)) ? 1 : 0;
    // The lines are stored before the device code runs, because tablet_write tests the new TRIG
    // level.
    switch (device_of(port)) {
      case DEVICE_ANALOG1:
      case DEVICE_ANALOG2: analog_write(port, value, pad_com[port] != 0); break;
      case DEVICE_TABLET: tablet_write(port, pad_com[port] != 0); break;
      default: break;
    }
  }
}

void pad_poll_joysticks() {
  for (int j = 0; j < INPUT_JOYSTICK_MAX; ++j) poll_joystick(j);
}

void pad_acquire(bool active) {
  for (int j = 0; j < INPUT_JOYSTICK_MAX; ++j) input_joystick_acquire(j, active);
}

void pad_apply_autofire() {
  for (int port = 0; port < 2; ++port) {
    for (int g = 0; g < 3; ++g) {
      // The setting is scaled by 10 against a period of 200, so a setting of 5 gives a step of 50
      // and a shot every four ticks. Zero or less turns the group off.
      int32_t step = settings.pad_port[port].AutoFire[g] * AUTOFIRE_STEP_SCALE;
      autofire[port].step[g] = step > 0 ? step : 0;
      autofire[port].counter[g] = autofire[port].step[g];
    }
    autofire[port].forced = 0;
  }
}

void pad_autofire_tick() {
  for (int port = 0; port < 2; ++port) {
    Autofire& a = autofire[port];
    uint8_t source = source_byte(port);
    for (int g = 0; g < 3; ++g) {
      if (a.step[g] <= 0) continue;
      uint8_t mask = AUTOFIRE_GROUPS[g];
      // All bits set means that nothing in the group is held. The counter is then put back to one
      // step, so the first tick after a press already clears the mask.
      if ((source & mask) == mask) {
        a.forced &= static_cast<uint8_t>(~mask);
        a.counter[g] = a.step[g];
        continue;
      }
      a.counter[g] -= a.step[g];
      if (a.counter[g] <= 0) {
        a.forced &= static_cast<uint8_t>(~mask);
        // The period is added, not assigned, so a remainder carries over and the mean rate holds:
        // with a step of 30, seven ticks take 200 to -10, and the next round starts at 190.
        a.counter[g] += AUTOFIRE_PERIOD;
      }
    }
  }
}

void pad_keyboard_combine() {
  // Active-low bytes combine with AND: a bit reads as pressed when either source presses it.
  for (int port = 0; port < 2; ++port) kbd_pad[port] = pad_kbd_direction[port] & pad_kbd_run_select[port];
}

int pad_joystick_count() { return input_joystick_count(); }
