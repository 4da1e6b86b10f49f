/*
 * Shows and edits the MidiSettings block that the device itself holds; the page keeps no copy.
 * refresh carries the block to the controls, and on_message carries each change straight back.
 * Nothing is written to the settings store here: MidiOut does that in destroy, and its open reads
 * the chosen device.
 */
#include "plugins/pdx/midi/midi_out_page.h"

#include <string>

#include "platform/gui_dialog.h"
#include "platform/winmm.h"
#include "plugins/pdx/midi/midi_out.h"

namespace {

constexpr int TEMPLATE_PAGE_ALT = 215;
constexpr int TEMPLATE_PAGE = 175;
constexpr int ID_USE_MPU = 1060;
constexpr int ID_USE_RS_MIDI = 1061;
constexpr int ID_DEVICE = 1100;
constexpr int ID_RESET_TYPE = 1096;
constexpr int ID_RESET = 1059;
constexpr int ID_LABEL = -1;
constexpr uint32_t LOW_WORD = 0xFFFF;
// The controls that refresh greys while the emulation runs. The labels share the id -1 and are
// left out.
constexpr int IDS[] = {ID_USE_MPU, ID_USE_RS_MIDI, ID_DEVICE, ID_RESET_TYPE, ID_RESET};

constexpr DialogControlTemplate CONTROLS[] = {
    {ID_USE_MPU, WC_BUTTON, "Use MPU", 10, 10, 150, 20, BS_AUTOCHECKBOX},
    {ID_USE_RS_MIDI, WC_BUTTON, "Use RS-MIDI", 10, 35, 150, 20, BS_AUTOCHECKBOX},
    {ID_LABEL, WC_STATIC, "Output device", 10, 65, 100, 20, 0},
    {ID_DEVICE, WC_COMBOBOX, "", 110, 65, 220, 200, 0},
    {ID_LABEL, WC_STATIC, "Reset type", 10, 95, 100, 20, 0},
    {ID_RESET_TYPE, WC_COMBOBOX, "", 110, 95, 80, 200, 0},
    {ID_RESET, WC_BUTTON, "&Reset", 10, 130, 80, 24, BS_PUSHBUTTON},
};

void register_templates() {
  ModuleHandle module = addon_module();
  // Both templates are registered together, so finding one stands for both.
  if (gui_find_dialog(module, TEMPLATE_PAGE)) return;
  gui_register_dialog(module, TEMPLATE_PAGE, DialogTemplate{"MIDI", 0, 0, 340, 165, CONTROLS});
  gui_register_dialog(module, TEMPLATE_PAGE_ALT, DialogTemplate{"MIDI", 0, 0, 340, 165, CONTROLS});
}

}  // namespace

MidiOutPage::MidiOutPage(PageSite* site, MidiOut* device)
    : AddonPage(site, TEMPLATE_PAGE_ALT, TEMPLATE_PAGE), device_(device) {
  register_templates();
}

void MidiOutPage::refresh() {
  if (!hwnd_) return;
  const MidiSettings& s = *device_->settings_block();
  gui_dlg_check(hwnd_, ID_USE_MPU, s.flags & MIDI_USE_MPU);
  gui_dlg_check(hwnd_, ID_USE_RS_MIDI, s.flags & MIDI_USE_RS_MIDI);
  // By the rows' own data: the mapper's -1 is no "none" here.
  intptr_t device = s.device == 0 ? MIDI_HOST_MAPPER : s.device - 1;
  // When no row carries the stored device, the selection stays as it was and the setting is not
  // touched.
  for (int row = 0; row < gui_dlg_row_count(hwnd_, ID_DEVICE); ++row)
    if (gui_dlg_row_data(hwnd_, ID_DEVICE, row) == device) gui_dlg_set_sel(hwnd_, ID_DEVICE, row);
  addon_combo_select_data(hwnd_, ID_RESET_TYPE, s.reset_type);
  bool running = site_->is_running();
  for (int id : IDS) gui_dlg_enable(hwnd_, id, !running);
}

uint32_t MidiOutPage::on_message(MessageFrame* frame) {
  MidiSettings& s = *device_->settings_block();
  if (frame->message == WM_INITDIALOG) {
    addon_combo_add(hwnd_, ID_DEVICE, MIDI_HOST_MAPPER, "MIDI mapper");
    // A device whose name cannot be read gets no row, so row numbers and device ids can differ;
    // the id travels as the row's data.
    for (int device = 0; device < midi_host_out_count(); ++device) {
      std::string name;
      if (midi_host_out_name(device, &name)) addon_combo_add(hwnd_, ID_DEVICE, device, name.c_str());
    }
    for (int type = 0; type <= 4; ++type) addon_combo_add(hwnd_, ID_RESET_TYPE, type, std::to_string(type).c_str());
    // Only after the rows are added, because refresh selects by searching them.
    refresh();
    return MESSAGE_RETURN_RESULT;
  }
  if (frame->message != WM_COMMAND) return MESSAGE_NOT_HANDLED;
  int id = static_cast<int>(frame->wparam & LOW_WORD);
  uint32_t code = frame->wparam >> 16;
  if (code == CBN_SELCHANGE && (id == ID_DEVICE || id == ID_RESET_TYPE)) {
    if (id == ID_DEVICE) {
      // The mapper's item data is -1, which the combo routine would read as
      // 0 (the first device): the row's own data is taken.
      int row = gui_dlg_sel(hwnd_, ID_DEVICE);
      // Stored one higher than the id: the mapper's -1 becomes 0, device 2 becomes 3. With no row
      // selected the setting stays.
      if (row >= 0) s.device = static_cast<uint8_t>(gui_dlg_row_data(hwnd_, ID_DEVICE, row) + 1);
    } else {
      s.reset_type = static_cast<uint8_t>(addon_combo_get_data(hwnd_, id));
    }
    return MESSAGE_HANDLED;
  }
  if (code != BN_CLICKED) return MESSAGE_NOT_HANDLED;
  if (id == ID_USE_MPU || id == ID_USE_RS_MIDI) {
    uint32_t bit = id == ID_USE_MPU ? MIDI_USE_MPU : MIDI_USE_RS_MIDI;
    // An automatic check box has already changed its mark when the click arrives, so this reads
    // the new state.
    s.flags = gui_dlg_checked(hwnd_, id) ? s.flags | bit : s.flags & ~bit;
    return MESSAGE_HANDLED;
  }
  if (id == ID_RESET) {
    // Reads the stored settings over the block, which drops the changes made on the page since
    // they were last written.
    device_->load_settings();
    refresh();
    return MESSAGE_HANDLED;
  }
  return MESSAGE_NOT_HANDLED;
}
