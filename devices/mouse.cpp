/*
 * Emulates a mouse on a pad port: polls gather host motion, and the guest fetches it as nibbles in
 * a sequence clocked by the port's COM line. A write with COM high starts a sequence by polling
 * the host and latching the summed motion; later COM edges move the phase on, and port reads
 * return the nibble of the current phase until the last is read or the timeout ends it. Motion and
 * buttons reach the guest only while the host mouse is captured. Polls, sequences, reset and load
 * change the state under mouse_lock, which poll_locked expects its caller to hold.
 */
#include "devices/mouse.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "devices/keyboard.h"
#include "devices/pad.h"
#include "machine/board.h"
#include "machine/program_port.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "machine/status_port.h"
#include "platform/host.h"
#include "platform/input.h"
#include "video/display_geometry.h"

// Chunk "MOUSE": MouseState, seven 32-bit fields.

std::atomic<int32_t> mouse_capture_request;

namespace {

constexpr char MOUSE_CHUNK[] = "MOUSE";
constexpr uint8_t MOUSE_CHUNK_VERSION = 0;

constexpr int32_t DEVICE_MOUSE = 1;
constexpr uint32_t OUT_COM1 = 0x10;
constexpr uint32_t OUT_COM2 = 0x20;
constexpr double SEQUENCE_TIMEOUT_S = 0.005;
constexpr uint32_t POLL_GUARD_MS = 10;
// The limit keeps latched motion within a signed byte, which is sent as two nibbles.
constexpr int32_t MOTION_LIMIT = 127;
constexpr int32_t LAST_PHASE = 4;

constexpr uint8_t REPLY_BASE = 0x70;
constexpr uint8_t REPLY_BUTTON_STEP = 0x10;
constexpr uint8_t NIBBLE_IDLE = 0x0F;
constexpr uint8_t BUTTONS_MASK = 0x03;

// The wheel as cursor keys: guest codes for a step up and a step down.
constexpr int32_t WHEEL_DEAD_ZONE = 5;
constexpr uint8_t GUEST_KEY_WHEEL_DOWN = 0x50;
constexpr uint8_t GUEST_KEY_WHEEL_UP = 0x4D;
constexpr int32_t CAPTURE_MODE_WHEEL = 0x01;

// Sensitivity factors by the setting 0-10.
constexpr double SENSITIVITY[] = {0.0, 2.0, 1.8, 1.6, 1.4, 1.2, 1.0, 0.8, 0.6, 0.4, 0.2};
// A setting outside 0-10 falls back to entry 6, the factor 1.0. Entry 0 is the factor 0.0, which
// stops motion on that axis.
constexpr int32_t SENSITIVITY_FALLBACK = 6;

struct MouseState {
  int32_t buttons;
  int32_t phase;
  int32_t latched_x;
  int32_t latched_y;
  int32_t motion_x;
  int32_t motion_y;
  int32_t last_output;
};

MouseState mouse;
// The poll runs on the GUI timer and at the start of each sequence; its
// guard, the summed motion and the latch that clears it go together.
std::mutex mouse_lock;
uint32_t last_poll_ms;
bool polled_once;
bool present;
std::atomic<bool> captured;  // GUI thread writes, the poll on either thread reads
// Where the pointer was when the capture began; mouse_capture_off puts it back there.
int saved_cursor[2];

double factor(int32_t setting) {
  if (setting < 0 || setting > 10) setting = SENSITIVITY_FALLBACK;
  return SENSITIVITY[setting];
}

// The port whose device is the mouse (port 2 when both are), or -1.
int mouse_port() {
  if (settings.pad_port[1].Device == DEVICE_MOUSE) return 1;
  if (settings.pad_port[0].Device == DEVICE_MOUSE) return 0;
  return -1;
}

void wheel(int32_t steps) {
  // A capture request not yet taken is left alone, so the wheel cannot overwrite one made by the
  // toggle.
  if (steps == 0 || settings.WheelByMessage || mouse_capture_request != 0) return;
  if (settings.WheelKey) {
    if (steps < -WHEEL_DEAD_ZONE) kbd_queue_key_pair(GUEST_KEY_WHEEL_DOWN);
    if (steps > WHEEL_DEAD_ZONE) kbd_queue_key_pair(GUEST_KEY_WHEEL_UP);
  } else if (settings.MouseCaptureMode & CAPTURE_MODE_WHEEL) {
    // The values 2 and -2 leave bit 0 clear, so a wheel request acts only inside the guest screen,
    // unlike the 1 and -1 of the toggle.
    mouse_capture_request = steps > 0 ? 2 : -2;
  }
}

void poll_locked() {
  uint32_t now = host_time_ms();
  // The unsigned difference stays right when the millisecond clock wraps: from 0xFFFFFFFB to 3 it
  // gives 8, still within the guard. polled_once lets the first poll through whatever the clock
  // says.
  if (polled_once && now - last_poll_ms < POLL_GUARD_MS) return;
  polled_once = true;
  last_poll_ms = now;
  if (!present) return;
  InputMouseState state;
  if (!input_mouse_read(&state)) {
    // A failed read is tried once more after acquiring the device again. If that fails too, the
    // motion and buttons stay as they were.
    if (!input_mouse_acquire() || !input_mouse_read(&state)) return;
  }
  // The wheel is handled before the capture test, since it must work on a free pointer to be able
  // to start a capture.
  wheel(state.wheel);
  if (!captured) {
    // Without the capture the buttons read as released, and the motion just read is dropped rather
    // than saved up for later.
    mouse.buttons = 0;
    return;
  }
  // Host motion is negated for the guest, and the product is cut to a whole number: at setting 1,
  // factor 2.0, a dx of 3 adds -6. X takes the sensitivity of the first port's settings and Y that
  // of the second's, whichever port the mouse is on.
  mouse.motion_x += static_cast<int32_t>(-state.dx * factor(settings.pad_port[0].MouseSensitivity));
  mouse.motion_y += static_cast<int32_t>(-state.dy * factor(settings.pad_port[1].MouseSensitivity));
  mouse.buttons = state.buttons & BUTTONS_MASK;
}

}  // namespace

void mouse_init() {
  present = input_mouse_open();
  if (!present) app_debug_log("Notice: Cannot use mouse via DirectInput.\n");
  mouse_reset();
}

// The first poll after a reset reads the host mouse whatever the time of
// the last one.
void mouse_reset() {
  std::lock_guard<std::mutex> lock(mouse_lock);
  mouse = MouseState{};
  polled_once = false;
  last_poll_ms = 0;
}

void mouse_shutdown() {
  // The capture is released first, while the pointer can still be put back, and only then is the
  // device closed.
  if (captured) mouse_capture_off();
  input_mouse_close();
  present = false;
}

int mouse_save_state() {
  StateWriter w;
  w.i32(mouse.buttons);
  w.i32(mouse.phase);
  w.i32(mouse.latched_x);
  w.i32(mouse.latched_y);
  w.i32(mouse.motion_x);
  w.i32(mouse.motion_y);
  w.i32(mouse.last_output);
  return w.write_chunk(MOUSE_CHUNK, MOUSE_CHUNK_VERSION);
}

int mouse_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(MOUSE_CHUNK, MOUSE_STATE_SIZE, MOUSE_CHUNK_VERSION, &record);
  // While a state is only being checked, the record is read but the mouse is left unchanged.
  if (result != STATE_OK || state_checking()) return result;
  StateReader r(record);
  MouseState m;
  m.buttons = r.i32() & BUTTONS_MASK;
  // Loaded values are brought into the ranges the port code keeps. The summed motion needs no
  // clamp here, as it is clamped when it is latched.
  m.phase = std::clamp(r.i32(), 0, LAST_PHASE);
  m.latched_x = std::clamp(r.i32(), -MOTION_LIMIT, MOTION_LIMIT);
  m.latched_y = std::clamp(r.i32(), -MOTION_LIMIT, MOTION_LIMIT);
  m.motion_x = r.i32();
  m.motion_y = r.i32();
  m.last_output = r.i32();
  std::lock_guard<std::mutex> lock(mouse_lock);
  mouse = m;
  return STATE_OK;
}

void mouse_acquire(bool active) {
  if (active) {
    input_mouse_acquire();
  } else {
    input_mouse_unacquire();
  }
}

void mouse_sync_acquire() { mouse_acquire(app_window_active); }

void mouse_poll() {
  std::lock_guard<std::mutex> lock(mouse_lock);
  poll_locked();
}

void mouse_request_capture_toggle() { mouse_capture_request = captured ? -1 : 1; }

bool mouse_is_captured() { return captured; }

void mouse_capture_on() {
  // The position must be read before mouse_clip_to_client moves the pointer, or the release would
  // put it back at the centre.
  input_cursor_position(&saved_cursor[0], &saved_cursor[1]);
  input_cursor_capture(true);
  captured = true;
  mouse_clip_to_client();
  ui_indicator_mouse(true);
}

void mouse_capture_off() {
  input_cursor_capture(false);
  // Only a pointer the capture took is put back: one never taken is where
  // the user left it (the window lost the keyboard to a popup or another
  // program, say), and a move would pull it from under a click.
  if (captured) input_set_cursor_position(saved_cursor[0], saved_cursor[1]);
  captured = false;
  ui_indicator_mouse(false);
}

void mouse_clip_to_client() {
  const UiRect& r = ui_client_rect_screen;
  // This moves the pointer to the centre of the client area; it sets no clipping bounds itself.
  input_set_cursor_position((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

bool mouse_cursor_in_client() {
  if (kbd_key_capture_open) return false;
  int x, y;
  input_cursor_position(&x, &y);
  const UiRect& r = ui_client_rect_screen;
  // The right and bottom edges lie outside the area, so adjoining rectangles never both claim a
  // pixel.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

uint8_t mouse_port_read() {
  std::lock_guard<std::mutex> lock(mouse_lock);
  // Subtracting 0x10 per button value clears bit 4 for button 1 and bit 5 for button 2, without a
  // borrow: none gives 0x70, the first 0x60, the second 0x50, both 0x40.
  uint8_t reply = static_cast<uint8_t>(REPLY_BASE - REPLY_BUTTON_STEP * (mouse.buttons & BUTTONS_MASK));
  uint8_t nibble;
  switch (mouse.phase) {
    // Phases 1 to 4 send X high, X low, Y high and Y low. A latched X of -5 is 0xFB and goes out
    // as 0xF, then 0xB; the mask at the return drops the upper bits.
    case 1: nibble = static_cast<uint8_t>(mouse.latched_x >> 4); break;
    case 2: nibble = static_cast<uint8_t>(mouse.latched_x); break;
    case 3: nibble = static_cast<uint8_t>(mouse.latched_y >> 4); break;
    case 4:
      nibble = static_cast<uint8_t>(mouse.latched_y);
      // Reading the last nibble ends the sequence, so another read before a new start gets the
      // idle nibble.
      mouse.phase = 0;
      break;
    default: nibble = NIBBLE_IDLE; break;
  }
  return static_cast<uint8_t>(reply | (nibble & 0x0F));
}

void mouse_port_strobe(uint32_t value) {
  int port = mouse_port();
  if (port < 0) return;
  std::lock_guard<std::mutex> lock(mouse_lock);
  uint32_t com_bit = port == 0 ? OUT_COM1 : OUT_COM2;
  bool com = (value & com_bit) != 0;
  // The old COM level must be taken before last_output is replaced, or no edge would ever be seen
  // below.
  bool was = (static_cast<uint32_t>(mouse.last_output) & com_bit) != 0;
  mouse.last_output = static_cast<int32_t>(value & 0xFF);
  if (mouse.phase == 0) {
    // A start needs only COM high, not an edge: after a finished sequence, the next write that
    // still holds COM high begins another.
    if (!com) return;
    poll_locked();
    // Motion beyond the limit is not carried over: a sum of 300 is latched as 127, and the sum is
    // then cleared.
    mouse.latched_x = std::clamp(mouse.motion_x, -MOTION_LIMIT, MOTION_LIMIT);
    mouse.latched_y = std::clamp(mouse.motion_y, -MOTION_LIMIT, MOTION_LIMIT);
    mouse.motion_x = 0;
    mouse.motion_y = 0;
    mouse.phase = 1;
    // The timeout is armed once, at the start, and not again on later edges, so the whole sequence
    // has 5 ms. The argument 16 + port lets pad_timeout_event tell it from a pad sequence in the
    // same slot.
    sched_arm(SCHED_SLOT_PAD1 + port, SEQUENCE_TIMEOUT_S, MOUSE_TIMEOUT_ARGUMENT + port);
    return;
  }
  // Only a change of COM steps the phase; a write that leaves it alone does not. An edge in phase
  // 4, with its nibble unread, ends the sequence.
  if (com != was && ++mouse.phase > LAST_PHASE) mouse.phase = 0;
}

void mouse_timeout_event(int32_t) {
  std::lock_guard<std::mutex> lock(mouse_lock);
  // The sequence is given up, so the next write with COM high latches fresh motion. What was
  // latched has already left the sum and is not sent later.
  mouse.phase = 0;
}
