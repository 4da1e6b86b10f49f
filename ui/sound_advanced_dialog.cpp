// The advanced sound dialog: the ROMEO card, the output low-pass filter and
// the custom volumes.
#include <cstdio>

#include "app/app.h"
#include "machine/settings.h"
#include "sound/realchip.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"

namespace {

// Lets the user change the sound settings live: advanced_proc writes a choice into the global
// settings at once, and ui_sound_advanced_dialog_show puts a saved copy back unless the dialog
// ends with OK. Tables tie control ids to members of Settings through member pointers, so the same
// loops fill the controls and store from them, and a new list or volume needs just a table row.
struct ListField {
  int id;
  int32_t Settings::*field;
  const char* const* names;
  int count;
};
constexpr const char* WINDOWS[] = {"Rectangular", "Triangular", "Hanning", "Hamming", "Blackman"};
constexpr const char* CUTOFFS[] = {"3kHz", "4kHz", "6kHz", "8kHz", "10kHz"};
constexpr const char* ORDERS[] = {"11", "21", "51", "101"};
// The index of a name is the value stored, so choosing "Hanning" stores 2 in FilterWindowFunc. The
// count must match the length of the name array, since the fill loop reads that many entries.
constexpr ListField LISTS[] = {
    {ID_FILTER_WINDOW, &Settings::FilterWindowFunc, WINDOWS, 5},
    {ID_FILTER_CUTOFF, &Settings::FilterCutOffFreq, CUTOFFS, 5},
    {ID_FILTER_ORDER, &Settings::FilterOrder, ORDERS, 4},
};

struct Volume {
  int check, slider, text;
  uint8_t Settings::*enabled;
  int32_t Settings::*value;
};
constexpr Volume VOLUMES[] = {
    {ID_VOLUME_CHECK, ID_VOLUME_SLIDER, ID_VOLUME_TEXT_FM, &Settings::WaveVolCtrl, &Settings::WaveVolValue},
    {ID_VOLUME_CHECK + 1, ID_VOLUME_SLIDER + 1, ID_VOLUME_TEXT_CD, &Settings::CDDAVolCtrl, &Settings::CDDAVolValue},
    {ID_VOLUME_CHECK + 2, ID_VOLUME_SLIDER + 2, ID_VOLUME_TEXT_MIDI, &Settings::MIDIVolCtrl, &Settings::MIDIVolValue},
};

void show_volume(WindowHandle dialog, const Volume& v) {
  // Sixteen bytes hold the longest result: 11 characters for an int32_t, the percent sign and the
  // closing zero.
  char text[16];
  std::snprintf(text, sizeof text, "%d%%", settings.*v.value);
  gui_dlg_set_text(dialog, v.text, text);
  gui_dlg_enable(dialog, v.text, settings.*v.enabled != 0);
  gui_dlg_check(dialog, v.check, settings.*v.enabled != 0);
}

intptr_t advanced_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG:
      gui_dlg_check(dialog, ID_ROMEO, settings.ROMEOenable != 0);
      gui_dlg_enable(dialog, ID_ROMEO, realchip_available());
      gui_dlg_check(dialog, ID_FILTER_ENABLE, settings.FilterEnable != 0);
      for (const ListField& list : LISTS) {
        for (int i = 0; i < list.count; ++i) gui_dlg_add_row(dialog, list.id, {list.names[i]}, i);
        gui_dlg_set_sel(dialog, list.id, settings.*list.field);
      }
      for (const Volume& v : VOLUMES) {
        gui_dlg_set_range(dialog, v.slider, 0, SETTINGS_VOLUME_MAX);
        gui_dlg_set_pos(dialog, v.slider, settings.*v.value);
        show_volume(dialog, v);
      }
      ui_dialog_center(dialog);
      return FALSE;
    case WM_HSCROLL:
      for (const Volume& v : VOLUMES) {
        // Here lparam is compared with the slider's control id, not with a window handle.
        if (v.slider != static_cast<int>(lparam)) continue;
        settings.*v.value = gui_dlg_pos(dialog, v.slider);
        show_volume(dialog, v);
      }
      return TRUE;
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      uint32_t code = static_cast<uint32_t>(wparam >> 16);
      if (id == IDOK || id == IDCANCEL) {
        // OK ends the dialog with 1 and Cancel with 0; the caller tests for 1.
        gui_end_dialog(dialog, id == IDOK);
        return TRUE;
      }
      if (code == BN_CLICKED && id == ID_ROMEO) settings.ROMEOenable = !settings.ROMEOenable;
      if (code == BN_CLICKED && id == ID_FILTER_ENABLE) settings.FilterEnable = !settings.FilterEnable;
      for (const Volume& v : VOLUMES) {
        if (code != BN_CLICKED || v.check != id) continue;
        settings.*v.enabled = !(settings.*v.enabled);
        show_volume(dialog, v);
      }
      for (const ListField& list : LISTS) {
        // A negative selection means no row is chosen, and the field then keeps its value.
        int sel = gui_dlg_sel(dialog, id);
        if (code == CBN_SELCHANGE && list.id == id && sel >= 0) settings.*list.field = sel;
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool ui_sound_advanced_dialog_show(WindowHandle owner) {
  // The copy covers the whole of Settings, so Cancel also undoes what the sliders stored while
  // moving. A result other than 1 is treated as Cancel.
  Settings saved = settings;
  if (ui_dialog_run(DLG_SOUND_ADVANCED, owner, advanced_proc, nullptr) == 1) return true;
  settings = saved;
  return false;
}
