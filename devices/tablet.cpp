/*
 * Turns tablet packets or the host cursor into the guest's pen. Polling keeps the pressure of the
 * last packets, and a position request combines it with the cursor, moved from screen to guest
 * coordinates. Without an open tablet of the chosen type, the left mouse button stands for the pen
 * tip.
 */
#include "devices/tablet.h"

#include <algorithm>
#include <atomic>

#include "devices/mouse.h"
#include "machine/settings.h"
#include "platform/input.h"
#include "video/display_geometry.h"
#include "video/video.h"

namespace {

constexpr int32_t PRESSURE_NONE = 62;
constexpr int32_t PRESSURE_STEPS = 62;
constexpr double PRESSURE_GAIN = 1.5;
constexpr int32_t BUTTON_OUT_OF_PROXIMITY = 64;
constexpr int32_t BUTTON_PEN_DOWN = 0;
constexpr int32_t TYPE_TABLET = 0;
constexpr int32_t LAYOUT_OTHERS = 5;
constexpr int32_t LAYOUT_CENTRED_LAST = 2;  // layouts 0-2 show a 640 x 480 picture centred
constexpr int32_t CENTRED_WIDTH = 640;
constexpr int32_t CENTRED_HEIGHT = 480;

bool context_open;
std::atomic<bool> suspended;
std::atomic<int32_t> pressure_value{PRESSURE_NONE};

}  // namespace

void tablet_init() { context_open = input_tablet_present(); }

void tablet_shutdown() { context_open = false; }

bool tablet_present() { return input_tablet_present(); }

int32_t tablet_pressure_value(int32_t pressure, int32_t min, int32_t max) {
  // The scale runs backwards, with 0 the hardest press, and the gain reaches it at two thirds of
  // the range. For 0 to 1023 the step is 16: 682 * 1.5 = 1023 gives 0, and 341 gives 511.5 / 16,
  // cut to 31.
  int32_t step = (max - min) / PRESSURE_STEPS;
  // A range too narrow for the scale reads as no pressure.
  if (step <= 0) return PRESSURE_NONE;
  double pressed = std::min<double>(max, (pressure - min) * PRESSURE_GAIN);
  return static_cast<int32_t>((max - pressed) / step);
}

void tablet_poll() {
  if (!context_open || settings.TabletType != TYPE_TABLET) return;
  int32_t pressure;
  // Without new packets the last pressure stays valid.
  if (!input_tablet_take_packets(&pressure)) return;
  int32_t min, max;
  input_tablet_pressure_range(&min, &max);
  pressure_value = tablet_pressure_value(pressure, min, max);
}

void tablet_set_suspended(bool on) { suspended = on; }

void tablet_get_position(int32_t* x, int32_t* y, int32_t* button) {
  *x = 0;
  *y = 0;
  *button = BUTTON_OUT_OF_PROXIMITY;
  if (suspended || mouse_is_captured() || !mouse_cursor_in_client()) return;
  // With the tablet in use, a pen away from it gives no input.
  bool wintab = context_open && settings.TabletType == TYPE_TABLET;
  if (wintab && !input_tablet_pen_near()) return;
  int32_t layout = settings.AlwaysETC ? LAYOUT_OTHERS : video_layout_index();
  layout = std::clamp<int32_t>(layout, 0, LAYOUT_OTHERS);
  int cx, cy;
  input_cursor_position(&cx, &cy);
  // A client area 800 wide has a margin of (800 - 640) / 2 = 80 on the left, which must come off
  // before guest x 0 meets the picture's edge.
  if (layout <= LAYOUT_CENTRED_LAST) {
    cx -= (ui_client_width - CENTRED_WIDTH) / 2;
    cy -= (ui_client_height - CENTRED_HEIGHT) / 2;
  }
  *x = settings.XAdjust[layout] + cx - ui_client_rect_screen.left;
  *y = settings.YAdjust[layout] + cy - ui_client_rect_screen.top;
  if (wintab) {
    *button = pressure_value;
  } else {
    *button = input_cursor_left_button() ? BUTTON_PEN_DOWN : PRESSURE_NONE;
  }
}
