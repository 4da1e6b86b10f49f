// The Sound page: the output device, the MIDI devices and the advanced
// dialog; its check boxes, rates and buffer spin are plain controls.
#include <string>

#include "app/app.h"
#include "platform/gui_dialog.h"
#include "sound/midi.h"
#include "sound/sound_stream.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

namespace {

// Appends to whatever the list already holds, so the caller clears it first and may put a row of
// its own ahead. With a count of zero nothing is added.
void fill_list(WindowHandle page, int id, int count, void (*name_of)(int, std::string*)) {
  for (int i = 0; i < count; ++i) {
    std::string name;
    name_of(i, &name);
    gui_dlg_add_row(page, id, {name}, i);
  }
}

}  // namespace

void ui_sound_page_enable_midi(WindowHandle page) {
  // Output needs a device as well as the MIDI switch, while input depends on its two settings
  // alone and not on the device count.
  gui_dlg_enable(page, ID_MIDI_OUT, midi_out_device_count() > 0 && settings.MIDIenable);
  gui_dlg_enable(page, ID_MIDI_IN, settings.MIDIenable && settings.MIDIebaleIn);
}

void ui_sound_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_MIDI_OUT)) return;
  gui_dlg_clear_rows(page, ID_SOUND_DEVICE);
  fill_list(page, ID_SOUND_DEVICE, snd_device_count(), snd_device_name);
  gui_dlg_set_sel(page, ID_SOUND_DEVICE, snd_device_selected());
  gui_dlg_clear_rows(page, ID_MIDI_OUT);
  // This row takes position 0 and moves the real devices down by one: MIDIdeviceA 0 is the default
  // and 1 is output device 0. The input list has no such row, so there MIDIdeviceIn equals the
  // device number.
  gui_dlg_add_row(page, ID_MIDI_OUT, {"Default device"}, 0);
  fill_list(page, ID_MIDI_OUT, midi_out_device_count(), midi_out_device_name);
  gui_dlg_set_sel(page, ID_MIDI_OUT, settings.MIDIdeviceA);
  gui_dlg_clear_rows(page, ID_MIDI_IN);
  fill_list(page, ID_MIDI_IN, midi_in_device_count(), midi_in_device_name);
  gui_dlg_set_sel(page, ID_MIDI_IN, settings.MIDIdeviceIn);
  ui_sound_page_enable_midi(page);
}

bool ui_sound_page_event(WindowHandle page, const PageEvent& event) {
  if (event.message != WM_COMMAND) return false;
  struct ListField {
    int id;
    // A pointer to member lets one loop store the selection of any of the three lists in its own
    // setting.
    int32_t Settings::*field;
    SheetCaption caption;
  };
  static constexpr ListField LISTS[] = {
      {ID_SOUND_DEVICE, &Settings::DeviceNo, CAPTION_REBOOT},
      {ID_MIDI_OUT, &Settings::MIDIdeviceA, CAPTION_RESET},
      {ID_MIDI_IN, &Settings::MIDIdeviceIn, CAPTION_RESET},
  };
  if (event.code == CBN_SELCHANGE) {
    for (const ListField& list : LISTS) {
      if (list.id != event.id || !gui_dlg_exists(page, ID_MIDI_OUT)) continue;
      int sel = gui_dlg_sel(page, list.id);
      // With no row selected the stored device is kept.
      if (sel >= 0) settings.*list.field = sel;
      ui_sheet_caption(page, list.caption);
      return true;
    }
  }
  if (event.id == ID_SOUND_ADVANCED && event.code == BN_CLICKED) {
    // A reset is asked for only when the dialog reports true; the click counts as handled either
    // way.
    if (ui_sound_advanced_dialog_show(page)) ui_sheet_caption_reset(page);
    return true;
  }
  return false;
}
