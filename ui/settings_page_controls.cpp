// The pages' plain controls, as tables: check boxes that toggle a byte,
// radio buttons that store a value, spins that store their position or the
// number typed into their edit. Each
// row names its page, what the change needs before it takes effect, and
// what else on the page follows it.
#include <iterator>

#include "platform/gui_dialog.h"
#include "ui/number_box.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"
#include "video/video.h"

namespace {

using PageHook = void (*)(WindowHandle page);

// One check box bound to one byte of settings. The member pointer lets a single loop serve every
// row; after may be null, and otherwise runs once the new value is stored and shown.
struct Toggle {
  int page;
  int id;
  uint8_t Settings::*field;
  SheetCaption caption;
  PageHook after;
};

// One button of a group. Rows that share the same field form the group, and value is what the
// field receives when this button is clicked, so the values within a group must differ.
struct Radio {
  int page;
  int id;
  int32_t Settings::*field;
  int32_t value;
  SheetCaption caption;
  PageHook after;
};

// A spin with its companion edit, both showing one integer field. The limits low and high are
// inclusive and serve twice: as the range given to the spin and as the bounds passed on for a
// typed number.
struct Spin {
  int page;
  int spin;
  int edit;
  int32_t Settings::*field;
  int low, high;
  SheetCaption caption;
};

// Drops the page argument to fit PageHook. The redraw makes the picture follow the new scanline
// setting without a reset.
void redraw_scanlines(WindowHandle) { video_invalidate(); }
// Reruns the enabling of the whole CD page, because AlwaysCheck and IgnoreAutorun decide which of
// the autorun controls can be used.
void cd_autorun_enables(WindowHandle page) { ui_cdrom_page_enable(page); }

// Adding a plain check box takes only a row here: filling and clicking both walk this table. A row
// needs a hook only when other controls or the picture depend on the byte.
constexpr Toggle TOGGLES[] = {
    {PAGE_GENERAL, ID_FD_SPEED, &Settings::FDspeedCompatible, CAPTION_NONE, nullptr},
    {PAGE_VIDEO, ID_CRTC2, &Settings::EnableCRTC2, CAPTION_RESET, nullptr},
    {PAGE_VIDEO, ID_SPRITE_BOOST, &Settings::SpriteBoost, CAPTION_NONE, nullptr},
    {PAGE_VIDEO, ID_CHASE_HQ, &Settings::ChaseHQmode, CAPTION_NONE, nullptr},
    {PAGE_VIDEO, ID_WAIT_VSYNC, &Settings::WaitVSYNC, CAPTION_NONE, nullptr},
    {PAGE_VIDEO, ID_SYSTEM_MEMORY, &Settings::UseSystemMemory, CAPTION_REBOOT, nullptr},
    {PAGE_VIDEO, ID_HARDWARE_STRETCH, &Settings::UseHardwareStretch, CAPTION_NONE, nullptr},
    {PAGE_VIDEO, ID_SCANLINES, &Settings::Scanlines, CAPTION_NONE, redraw_scanlines},
    {PAGE_VIDEO, ID_AUTO_16BPP, &Settings::AutoSwitchTo16bpp, CAPTION_REBOOT, nullptr},
    {PAGE_SOUND, ID_MIDI_ENABLE, &Settings::MIDIenable, CAPTION_RESET, ui_sound_page_enable_midi},
    {PAGE_SOUND, ID_MIDI_IN_ENABLE, &Settings::MIDIebaleIn, CAPTION_RESET, ui_sound_page_enable_midi},
    {PAGE_SOUND, ID_PCM16, &Settings::PCM16enable, CAPTION_RESET, nullptr},
    {PAGE_CDROM1, ID_CD_SPEED_COMPATIBLE, &Settings::SpeedCompatible, CAPTION_NONE, nullptr},
    {PAGE_CDROM2, ID_CD_ALWAYS_CHECK, &Settings::AlwaysCheck, CAPTION_NONE, cd_autorun_enables},
    {PAGE_CDROM2, ID_CD_IGNORE_AUTORUN, &Settings::IgnoreAutorun, CAPTION_NONE, cd_autorun_enables},
    {PAGE_CDROM2, ID_CD_SUBSTITUTE_IPL, &Settings::SubstituteIPLwhenFailed, CAPTION_NONE, nullptr},
    {PAGE_CDROM2, ID_CD_REVERSE, &Settings::ReverseVolumeControl, CAPTION_NONE, nullptr},
    {PAGE_CDROM2, ID_CD_MONAURAL, &Settings::MonoralVolumeControl, CAPTION_RESET, nullptr},
    {PAGE_CDROM2, ID_CD_IGNORE_VOLUME, &Settings::IgnoreVolumeControl, CAPTION_NONE, nullptr},
    {PAGE_MISC, ID_WHEEL_BY_MESSAGE, &Settings::WheelByMessage, CAPTION_NONE, nullptr},
    {PAGE_MISC, ID_SLEEP_ON_BACKGROUND, &Settings::SleepOnBackground, CAPTION_NONE, nullptr},
    {PAGE_MISC, ID_PAUSE_ON_MENU, &Settings::PauseOnMenu, CAPTION_NONE, nullptr},
    {PAGE_MISC, ID_IGNORE_ALT_MENU, &Settings::IgnoreALTMenu, CAPTION_NONE, nullptr},
    {PAGE_MISC, ID_WHEEL_KEY, &Settings::WheelKey, CAPTION_NONE, nullptr},
};

// The numbers are the stored setting values, so they must agree with the code that reads them; for
// EnableCDROMemulation, 0, 1 and 2 match CD_NONE, CD_ASPI and CD_DRIVE of the CD-ROM page. The
// rates after 44100 use ID_RATE_44 plus 1 to 4, which needs those ids to be consecutive. A stored
// value without a row leaves its whole group unchecked.
constexpr Radio RADIOS[] = {
    {PAGE_CPU, ID_CPU_386, &Settings::I386Type, 0, CAPTION_RESET, nullptr},
    {PAGE_CPU, ID_CPU_486, &Settings::I386Type, 1, CAPTION_RESET, nullptr},
    {PAGE_CPU, ID_CORE_INTERPRETER, &Settings::CoreType, 0, CAPTION_RESET, nullptr},
    {PAGE_CPU, ID_CORE_RECOMPILER, &Settings::CoreType, 1, CAPTION_RESET, nullptr},
    {PAGE_SOUND, ID_RATE_SILENT, &Settings::SamplingRate, 0, CAPTION_REBOOT, nullptr},
    {PAGE_SOUND, ID_RATE_44, &Settings::SamplingRate, 44100, CAPTION_REBOOT, nullptr},
    {PAGE_SOUND, ID_RATE_44 + 1, &Settings::SamplingRate, 48000, CAPTION_REBOOT, nullptr},
    {PAGE_SOUND, ID_RATE_44 + 2, &Settings::SamplingRate, 55000, CAPTION_REBOOT, nullptr},
    {PAGE_SOUND, ID_RATE_44 + 3, &Settings::SamplingRate, 88200, CAPTION_REBOOT, nullptr},
    {PAGE_SOUND, ID_RATE_44 + 4, &Settings::SamplingRate, 96000, CAPTION_REBOOT, nullptr},
    {PAGE_SOUND, ID_MIDI_FMT401, &Settings::MIDIcardType, 0, CAPTION_RESET, nullptr},
    {PAGE_SOUND, ID_MIDI_FMT402, &Settings::MIDIcardType, 1, CAPTION_RESET, nullptr},
    {PAGE_CDROM1, ID_CD_NONE, &Settings::EnableCDROMemulation, 0, CAPTION_REBOOT, ui_cdrom_page_enable},
    {PAGE_CDROM1, ID_CD_ASPI, &Settings::EnableCDROMemulation, 1, CAPTION_REBOOT, ui_cdrom_page_enable},
    {PAGE_CDROM1, ID_CD_DRIVE, &Settings::EnableCDROMemulation, 2, CAPTION_REBOOT, ui_cdrom_page_enable},
};

// The limits are in the units of the setting itself, since the edits here show whole numbers with
// no decimals. FrameRate, for example, runs from 0 to 20 and AccessSpeed from 50 to 300.
constexpr Spin SPINS[] = {
    {PAGE_VIDEO, ID_FRAME_RATE_SPIN, ID_FRAME_RATE_EDIT, &Settings::FrameRate, 0, 20, CAPTION_NONE},
    {PAGE_SOUND, ID_BUFFER_SPIN, ID_BUFFER_EDIT, &Settings::SoundbufferSize, 10, 100, CAPTION_REBOOT},
    {PAGE_KEYBOARD, ID_NICOLA_INTERVAL_SPIN, ID_NICOLA_INTERVAL_EDIT, &Settings::NicolaInterval, 1, 10, CAPTION_NONE},
    {PAGE_KEYBOARD, ID_NICOLA_LATENCY_SPIN, ID_NICOLA_LATENCY_EDIT, &Settings::NicolaLatency, 1, 10, CAPTION_NONE},
    {PAGE_CDROM1, ID_CD_SPEED_SPIN, ID_CD_SPEED_EDIT, &Settings::AccessSpeed, 50, 300, CAPTION_NONE},
    {PAGE_CDROM1, ID_CD_OFFSET_SPIN, ID_CD_OFFSET_EDIT, &Settings::HeaderSkip, 0, 64, CAPTION_NONE},
    {PAGE_CDROM2, ID_CD_CACHE_SPIN, ID_CD_CACHE_EDIT, &Settings::CacheSize, 0, 10, CAPTION_NONE},
    {PAGE_CDROM2, ID_CD_AUTORUN_BEFORE_SPIN, ID_CD_AUTORUN_BEFORE_EDIT, &Settings::IgnoreAutorunBefore, 1, 99,
     CAPTION_NONE},
    {PAGE_CDROM2, ID_CD_AUTORUN_AFTER_SPIN, ID_CD_AUTORUN_AFTER_EDIT, &Settings::IgnoreAutorunAfter, 1, 99,
     CAPTION_NONE},
};

// Sets every button of the field's group from the stored value, so the one chosen before is
// cleared along with the new one being checked. The setting must therefore be written before the
// call.
void show_radios(WindowHandle page, int32_t Settings::*field) {
  for (const Radio& radio : RADIOS) {
    if (radio.field == field) gui_dlg_check(page, radio.id, settings.*field == radio.value);
  }
}

// A spin's value, from its arrows or typed into its edit.
void store_spin(WindowHandle page, const Spin& spin, int value, int* page_index) {
  // The spin and the edit are both rewritten whichever of them the value came from, which keeps
  // the two in step.
  settings.*spin.field = value;
  gui_dlg_set_pos(page, spin.spin, value);
  gui_dlg_set_int(page, spin.edit, value);
  ui_sheet_caption(page, spin.caption);
  *page_index = spin.page;
}

}  // namespace

// Sets up a spin and its edit together; other pages use it as well, for instance when the memory
// limit changes with the model.
void ui_page_spin_show(WindowHandle page, int spin, int edit, int low, int high, int value) {
  // The range goes first, so that the position is set against the new limits and not the old ones.
  gui_dlg_set_range(page, spin, low, high);
  gui_dlg_set_pos(page, spin, value);
  // The edit takes the position read back from the spin, not the value passed in, so both show the
  // same number.
  gui_dlg_set_int(page, edit, gui_dlg_pos(page, spin));
}

// Brings the table-driven controls into line with settings without changing settings. It can be
// called again at any time after settings change, as when the defaults are restored.
void ui_simple_controls_fill(WindowHandle page) {
  for (const Toggle& toggle : TOGGLES) gui_dlg_check(page, toggle.id, settings.*toggle.field != 0);
  for (const Radio& radio : RADIOS) gui_dlg_check(page, radio.id, settings.*radio.field == radio.value);
  for (const Spin& spin : SPINS) {
    if (gui_dlg_exists(page, spin.spin)) ui_page_spin_show(page, spin.spin, spin.edit, spin.low, spin.high, settings.*spin.field);
  }
}

// Offers an event to the three tables in turn. True means a row took it, and page_index then holds
// that row's page; on false page_index is left untouched, so the caller must not read it.
bool ui_simple_controls_event(WindowHandle page, const PageEvent& event, int* page_index) {
  if (event.message == WM_COMMAND && event.code == BN_CLICKED) {
    for (const Toggle& toggle : TOGGLES) {
      if (toggle.id != event.id || !gui_dlg_exists(page, toggle.id)) continue;
      // 1163 is also the Sound page's device list, which sends no clicks.
      settings.*toggle.field = !(settings.*toggle.field);
      // The box is checked from the stored byte, so what is shown follows the setting and not the
      // click.
      gui_dlg_check(page, toggle.id, settings.*toggle.field != 0);
      ui_sheet_caption(page, toggle.caption);
      // Hooks come after the store because they read settings again: with AlwaysCheck just set to
      // 0, cd_autorun_enables greys the autorun controls.
      if (toggle.after) toggle.after(page);
      *page_index = toggle.page;
      return true;
    }
    for (const Radio& radio : RADIOS) {
      if (radio.id != event.id) continue;
      settings.*radio.field = radio.value;
      // Needed before the hook so the group is already right when dependent controls are enabled
      // or greyed.
      show_radios(page, radio.field);
      ui_sheet_caption(page, radio.caption);
      if (radio.after) radio.after(page);
      *page_index = radio.page;
      return true;
    }
  }
  if (event.message == WM_VSCROLL) {
    for (const Spin& spin : SPINS) {
      if (spin.spin != event.id) continue;
      // The position is taken as it arrives, as the spin was given its limits when the page was
      // filled.
      store_spin(page, spin, event.value, page_index);
      return true;
    }
  }
  // What was typed into a spin's edit counts once the edit is left.
  if (event.message == WM_COMMAND && event.code == EN_KILLFOCUS) {
    for (const Spin& spin : SPINS) {
      if (spin.edit != event.id || !gui_dlg_exists(page, spin.spin)) continue;
      // Starts from the stored value, so that an unchanged number can be told from a new one
      // below.
      int value = settings.*spin.field;
      // Leaving an edit without a new number must not count as a change: no caption is set and the
      // event stays unhandled. With FrameRate at 3, leaving the box still showing 3 ends here.
      if (!ui_number_box_take(page, spin.edit, 0, spin.low, spin.high, &value) || value == settings.*spin.field)
        return false;
      store_spin(page, spin, value, page_index);
      return true;
    }
  }
  return false;
}
