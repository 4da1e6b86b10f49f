// The Input page: the device on each pad port, the host mouse's speed, the
// host joysticks' buttons for the pad buttons, and the dialogs for analog
// sticks, the tablet and auto fire.
#include <string>

#include "app/app.h"
#include "platform/gui_dialog.h"
#include "platform/input.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

namespace {

// Edits the settings of one pad port at a time, the one ui_input_port selects, and shows which
// controls its device can use. Switching ports refills the page, while a new device or six-button
// choice refreshes only the button part and the enabling. Button assignments belong to the host
// joystick, not the port, so two ports set to the same joystick share them. The enum values are
// both the stored device numbers and the rows of the device list, so their order must not change.
enum Device { DEVICE_NONE, DEVICE_MOUSE, DEVICE_KEYS, DEVICE_JOY1, DEVICE_JOY2, DEVICE_ANALOG1, DEVICE_ANALOG2,
              DEVICE_TABLET, DEVICE_COUNT };

struct Names {
  const char* english;
  const char* japanese;
};
// Indexed by Device, so each entry must stay at the position of its enum value.
constexpr Names DEVICE_NAMES[DEVICE_COUNT] = {
    {"None", "未接続"},
    {"Mouse", "マウス"},
    {"Key emulation", "ｷｰﾎﾞｰﾄﾞでﾊﾟｯﾄﾞ"},
    {"Joystick ID1", "ｼﾞｮｲｽﾃｨｯｸID1"},
    {"Joystick ID2", "ｼﾞｮｲｽﾃｨｯｸID2"},
    {"Analog ID1", "ｱﾅﾛｸﾞｽﾃｨｯｸID1"},
    {"Analog ID2", "ｱﾅﾛｸﾞｽﾃｨｯｸID2"},
    {"Tablet", "タブレット"},
};
// Row n stands for a stored sensitivity of n + 1: 1 is x2.0, 6 is x1.0 and 10 is x0.2, so a larger
// number means a slower mouse.
constexpr const char* SENSITIVITIES[] = {"x2.0", "x1.8", "x1.6", "x1.4", "x1.2", "x1.0", "x0.8", "x0.6", "x0.4", "x0.2"};
// Entry 0 is for port 1 and entry 1 for port 2, as the two ports are given different function
// keys.
constexpr Names KEY_SUBSTITUTION[2] = {
    {"Use F1,F2 keys for RUN,&SELECT", "SELECTとRUNをｷｰﾎﾞｰﾄﾞのF1,F2で代用(&F)"},
    {"Use F3,F4 keys for RUN,&SELECT", "SELECTとRUNをｷｰﾎﾞｰﾄﾞのF3,F4で代用(&F)"},
};
constexpr Names KEY_EMULATION[2] = {
    {"Systemkeys for Joystick1 used", "ｼｽﾃﾑｷｰのPAD1を使います"},
    {"Systemkeys for Joystick2 used", "ｼｽﾃﾑｷｰのPAD2を使います"},
};
// Stored for a pad button with no joystick button assigned; real buttons are stored by their index
// from 0.
constexpr uint8_t BUTTON_NONE = 32;
constexpr int SIX_BUTTON_FIRST = 4;  // C, X, Y, Z follow A, B, RUN, SELECT

const char* text_of(const Names& names) { return app_ui_english ? names.english : names.japanese; }

// Any port number other than 2 counts as port 1, here and in other_port, so the two never return
// the same entry.
PadPortSettings& port() { return settings.pad_port[ui_input_port == 2 ? 1 : 0]; }
const PadPortSettings& other_port() { return settings.pad_port[ui_input_port == 2 ? 0 : 1]; }

bool is_joystick(int32_t device) { return device == DEVICE_JOY1 || device == DEVICE_JOY2; }
bool is_analog(int32_t device) { return device == DEVICE_ANALOG1 || device == DEVICE_ANALOG2; }

// A sensitivity of 1-10 as its list row; nothing for others.
int sensitivity_row(int32_t value) { return value >= 1 && value <= 10 ? value - 1 : -1; }

}  // namespace

// Refreshes the texts, checks and button lists for the selected port. It stores nothing, so a
// missing joystick or one with fewer buttons does not lose the saved assignments.
void ui_input_page_fill_buttons(WindowHandle page) {
  int index = ui_input_port == 2 ? 1 : 0;
  int32_t device = port().Device;
  gui_dlg_set_text(page, ID_KEY_SUBSTITUTION, text_of(KEY_SUBSTITUTION[index]));
  gui_dlg_check(page, ID_KEY_SUBSTITUTION, port().KeySubstitution != 0);
  gui_dlg_check(page, ID_SIX_BUTTONS, port().Enable6Button != 0);
  if (device == DEVICE_KEYS) gui_dlg_set_text(page, ID_JOYSTICK_NAME, text_of(KEY_EMULATION[index]));
  // For other devices the button lists keep their old rows; ui_input_page_enable greys them.
  if (!is_joystick(device)) return;
  // Emptied before the joystick is looked up, so that one not connected leaves blank lists and no
  // name from the previous choice.
  for (int k = 0; k < PAD_BUTTON_COUNT; ++k) gui_dlg_clear_rows(page, ID_BUTTON_LIST + k);
  gui_dlg_set_text(page, ID_JOYSTICK_NAME, "");
  int stick = device - DEVICE_JOY1;
  if (stick >= input_joystick_count()) return;
  gui_dlg_set_text(page, ID_JOYSTICK_NAME, input_joystick_name(stick));
  int count = input_joystick_button_count(stick);
  const uint8_t* row = settings.joystick_buttons[stick];
  for (int k = 0; k < PAD_BUTTON_COUNT; ++k) {
    gui_dlg_add_row(page, ID_BUTTON_LIST + k, {"None"}, BUTTON_NONE);
    for (int b = 0; b < count; ++b) gui_dlg_add_row(page, ID_BUTTON_LIST + k, {input_joystick_button_name(stick, b)}, b);
    // Row 0 is None, so button b sits in row b + 1. With four buttons, a saved 2 selects row 3,
    // while a saved 6 or BUTTON_NONE selects row 0.
    gui_dlg_set_sel(page, ID_BUTTON_LIST + k, row[k] < count ? row[k] + 1 : 0);
  }
}

// Works only from settings, so it must follow any change to a port's device or its six-button
// mode.
void ui_input_page_enable(WindowHandle page) {
  int32_t d = port().Device;
  bool mouse = d == DEVICE_MOUSE;
  for (int id : {ID_SENSITIVITY_GROUP, ID_SENSITIVITY_H_LABEL, ID_SENSITIVITY_V_LABEL, ID_SENSITIVITY_H,
                 ID_SENSITIVITY_V}) {
    gui_dlg_enable(page, id, mouse);
  }
  bool pad = d == DEVICE_KEYS || is_joystick(d);
  gui_dlg_enable(page, ID_JOYSTICK_GROUP, pad);
  gui_dlg_enable(page, ID_JOYSTICK_NAME, pad);
  gui_dlg_enable(page, ID_SIX_BUTTONS, pad);
  gui_dlg_enable(page, ID_KEY_SUBSTITUTION, is_joystick(d));
  for (int k = 0; k < PAD_BUTTON_COUNT; ++k) {
    // The first four buttons need only a joystick; the last ones need six-button mode too.
    bool on = is_joystick(d) && (k < SIX_BUTTON_FIRST || port().Enable6Button);
    gui_dlg_enable(page, ID_BUTTON_LIST + k, on);
    gui_dlg_enable(page, ID_BUTTON_LABEL + k, on);
  }
  int32_t other = other_port().Device;
  // The advanced dialogs open only while the other port has no device of the same kind. Analog ID1
  // here with Analog ID2 there disables the button, but Analog ID1 with a tablet there leaves it
  // enabled.
  bool advanced = (is_analog(d) && !is_analog(other)) || (d == DEVICE_TABLET && other != DEVICE_TABLET);
  gui_dlg_enable(page, ID_INPUT_ADVANCED, advanced);
}

void ui_input_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_DEVICE_LIST)) return;
  gui_dlg_check(page, ID_PORT1, ui_input_port != 2);
  gui_dlg_check(page, ID_PORT2, ui_input_port == 2);
  gui_dlg_clear_rows(page, ID_DEVICE_LIST);
  for (int d = 0; d < DEVICE_COUNT; ++d) gui_dlg_add_row(page, ID_DEVICE_LIST, {text_of(DEVICE_NAMES[d])}, d);
  // A device type outside the list selects nothing.
  gui_dlg_set_sel(page, ID_DEVICE_LIST, port().Device);
  for (int id : {ID_SENSITIVITY_H, ID_SENSITIVITY_V}) {
    gui_dlg_clear_rows(page, id);
    for (const char* text : SENSITIVITIES) gui_dlg_add_row(page, id, {text}, 0);
  }
  // Horizontal speed is kept in the first port's entry and vertical in the second's, whichever
  // port is being shown.
  gui_dlg_set_sel(page, ID_SENSITIVITY_H, sensitivity_row(settings.pad_port[0].MouseSensitivity));
  gui_dlg_set_sel(page, ID_SENSITIVITY_V, sensitivity_row(settings.pad_port[1].MouseSensitivity));
  ui_input_page_fill_buttons(page);
  ui_input_page_enable(page);
}

bool ui_input_page_event(WindowHandle page, const PageEvent& event) {
  if (event.message != WM_COMMAND || !gui_dlg_exists(page, ID_DEVICE_LIST)) return false;
  int id = event.id;
  if (event.code == BN_CLICKED) {
    switch (id) {
      case ID_PORT1:
      case ID_PORT2:
        ui_input_port = id == ID_PORT1 ? 1 : 2;
        // Everything that depends on the port has to be read again, since port() now returns the
        // other entry.
        ui_input_page_fill(page);
        return true;
      case ID_KEY_SUBSTITUTION:
        port().KeySubstitution = !port().KeySubstitution;
        gui_dlg_check(page, id, port().KeySubstitution != 0);
        return true;
      case ID_SIX_BUTTONS:
        port().Enable6Button = !port().Enable6Button;
        // Both calls are needed: the first shows the new check, the second enables or greys the
        // extra button lists.
        ui_input_page_fill_buttons(page);
        ui_input_page_enable(page);
        return true;
      case ID_INPUT_ADVANCED:
        if (port().Device == DEVICE_TABLET) {
          ui_tablet_dialog_show(page);
        } else {
          // The flag is false for the first analog stick and true for the second.
          ui_analog_dialog_show(page, port().Device != DEVICE_ANALOG1);
        }
        return true;
      case ID_AUTO_FIRE:
        ui_autofire_dialog_show(page);
        return true;
      default:
        return false;
    }
  }
  if (event.code != CBN_SELCHANGE) return false;
  int sel = gui_dlg_sel(page, id);
  // An empty selection changes nothing. It counts as handled for the three lists named here and is
  // passed on for any other id.
  if (sel < 0) return id == ID_DEVICE_LIST || id == ID_SENSITIVITY_H || id == ID_SENSITIVITY_V;
  if (id == ID_DEVICE_LIST) {
    port().Device = sel;
    ui_input_page_fill_buttons(page);
    ui_input_page_enable(page);
    return true;
  }
  if (id == ID_SENSITIVITY_H || id == ID_SENSITIVITY_V) {
    // Rows count from 0 and sensitivities from 1, the reverse of sensitivity_row.
    settings.pad_port[id == ID_SENSITIVITY_H ? 0 : 1].MouseSensitivity = sel + 1;
    return true;
  }
  // The button lists have consecutive ids, so the distance from the first is the pad button
  // number; ids outside the run belong to others.
  int k = id - ID_BUTTON_LIST;
  if (k < 0 || k >= PAD_BUTTON_COUNT) return false;
  if (is_joystick(port().Device)) {
    // Undoes the shift made when the lists were filled: row 0 stores BUTTON_NONE and row 3 stores
    // button 2. The check above keeps the joystick index at 0 or 1.
    settings.joystick_buttons[port().Device - DEVICE_JOY1][k] =
        static_cast<uint8_t>(sel == 0 ? BUTTON_NONE : sel - 1);
  }
  return true;
}
