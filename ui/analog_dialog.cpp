// The analog stick dialog: the host stick's buttons for the ten TOWNS
// buttons, the axis options, and the live axis positions.
#include <cstdio>

#include "devices/pad.h"
#include "machine/settings.h"
#include "platform/input.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"

namespace {

// Edits the stick settings in place while a timer shows the live axes. ui_analog_dialog_show
// copies the whole of settings, runs analog_proc and puts the copy back unless the dialog ends
// with 1. Combo boxes and check boxes write straight to settings, which therefore holds the
// changes before OK is pressed. The Analog struct on the caller's stack carries the stick number
// and the last axis figures drawn.
constexpr uintptr_t AXIS_TIMER = 1;
constexpr uint32_t AXIS_PERIOD_MS = 100;
constexpr int BUTTONS = 10;  // A, B, C, D, E1, E2, F, G, A', B'
// Stored for a TOWNS button without a host button. It is not below the button count of a stick
// with up to 32 buttons, so the list opens on row 0.
constexpr uint8_t BUTTON_NONE = 32;
constexpr int AXIS_CENTRE = 128;

struct Toggle {
  int id;
  uint8_t Settings::*field;
};
constexpr Toggle TOGGLES[] = {
    {ID_ANALOG_SWAP1, &Settings::ChangeXY1},
    {ID_ANALOG_SWAP2, &Settings::ChangeXY2},
    {ID_ANALOG_NO_AXIS2, &Settings::DisableAxis2},
};

struct Analog {
  int stick;
  int shown[2][2];  // the axis positions on the screen
};

// The stick's axes on the pad's 0-255 scale.
int axis_value(int32_t v) { return (v + INPUT_AXIS_MAX) * 255 / (2 * INPUT_AXIS_MAX); }

void show_axes(WindowHandle dialog, Analog& analog) {
  pad_poll_joysticks();
  InputJoystickState state{};
  if (!input_joystick_read(analog.stick, &state)) return;
  // Full negative travel gives 0 - 128 = -128, the rest position 127 - 128 = -1 because the
  // division truncates, and full positive 255 - 128 = 127. The second pair has one real axis, z,
  // and a fixed 0.
  int axes[2][2] = {{axis_value(state.x) - AXIS_CENTRE, axis_value(state.y) - AXIS_CENTRE},
                    {axis_value(state.z) - AXIS_CENTRE, 0}};
  for (int a = 0; a < 2; ++a) {
    if (axes[a][0] == analog.shown[a][0] && axes[a][1] == analog.shown[a][1]) continue;
    analog.shown[a][0] = axes[a][0];
    analog.shown[a][1] = axes[a][1];
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d)", axes[a][0], axes[a][1]);
    gui_dlg_set_text(dialog, a == 0 ? ID_ANALOG_AXIS1 : ID_ANALOG_AXIS2, text);
  }
}

intptr_t analog_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  // lparam brings the pointer with WM_INITDIALOG, so it is kept here for the timer messages.
  static Analog* analog = nullptr;
  switch (message) {
    case WM_INITDIALOG: {
      analog = reinterpret_cast<Analog*>(lparam);
      int stick = analog->stick;
      bool present = stick < input_joystick_count();
      gui_dlg_set_text(dialog, ID_ANALOG_NAME, present ? input_joystick_name(stick) : "");
      int count = present ? input_joystick_button_count(stick) : 0;
      for (int k = 0; k < BUTTONS; ++k) {
        gui_dlg_add_row(dialog, ID_ANALOG_BUTTON + k, {"None"}, BUTTON_NONE);
        for (int b = 0; b < count; ++b) gui_dlg_add_row(dialog, ID_ANALOG_BUTTON + k, {input_joystick_button_name(stick, b)}, b);
        // Row 0 is None, so host button b sits in row b + 1: a stored 3 on an 8-button stick
        // selects row 4, and a stored 9 shows None.
        gui_dlg_set_sel(dialog, ID_ANALOG_BUTTON + k, settings.Button[k] < count ? settings.Button[k] + 1 : 0);
      }
      for (const Toggle& toggle : TOGGLES) gui_dlg_check(dialog, toggle.id, settings.*toggle.field != 0);
      pad_acquire(true);
      gui_set_timer(dialog, AXIS_TIMER, AXIS_PERIOD_MS, nullptr);
      ui_dialog_center(dialog);
      return FALSE;
    }
    case WM_TIMER:
      show_axes(dialog, *analog);
      return TRUE;
    case WM_DESTROY:
      gui_kill_timer(dialog, AXIS_TIMER);
      return TRUE;
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      int code = static_cast<int>(wparam >> 16);
      if (id == IDOK || id == IDCANCEL) {
        gui_end_dialog(dialog, id == IDOK);
        return TRUE;
      }
      for (const Toggle& toggle : TOGGLES) {
        if (toggle.id != id || code != BN_CLICKED) continue;
        settings.*toggle.field = !(settings.*toggle.field);
        gui_dlg_check(dialog, id, settings.*toggle.field != 0);
      }
      int k = id - ID_ANALOG_BUTTON;
      if (k >= 0 && k < BUTTONS && code == CBN_SELCHANGE) {
        int sel = gui_dlg_sel(dialog, id);
        // The reverse of the opening selection: row 0 stores 32, row 4 stores 3. A negative index
        // means no row is chosen and leaves the setting alone.
        if (sel >= 0) settings.Button[k] = static_cast<uint8_t>(sel == 0 ? BUTTON_NONE : sel - 1);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int ui_analog_dialog_show(WindowHandle owner, int stick) {
  Settings saved = settings;
  Analog analog{stick == 1 ? 1 : 0, {{-1, -1}, {-1, -1}}};
  if (ui_dialog_run(DLG_ANALOG, owner, analog_proc, &analog) != 1) settings = saved;
  return 0;
}
