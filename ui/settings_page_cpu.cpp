// The CPU page: the two clocks, each with an edit showing MHz (a typed one
// taken as well), a spin and a slider of a wider range, and the CPU type and
// core.
#include "platform/gui_dialog.h"
#include "ui/number_box.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

namespace {

constexpr int CLOCK_MIN = 400;
constexpr int CLOCK_SPIN_MAX = 10000;
constexpr int CLOCK_SLIDER_MAX = 20000;
constexpr int CLOCK_DECIMALS = 2;  // the edit shows MHz; the clock counts 10 kHz

struct ClockControls {
  int edit, spin, slider;
  int32_t Settings::*field;
};
// Bit 0 of ui_cpu_page_refresh's which: Clock; bit 1: ClockFAST.
constexpr ClockControls CLOCKS[] = {
    {ID_CLOCK_EDIT, ID_CLOCK_SPIN, ID_CLOCK_SLIDER, &Settings::Clock},
    {ID_CLOCK_FAST_EDIT, ID_CLOCK_FAST_SPIN, ID_CLOCK_FAST_SLIDER, &Settings::ClockFAST},
};

}  // namespace

void ui_cpu_page_refresh(WindowHandle page, int which, int moved) {
  for (int n = 0; n < 2; ++n) {
    if (!(which & (1 << n))) continue;
    const ClockControls& c = CLOCKS[n];
    int32_t clock = settings.*c.field;
    if (moved != c.edit) gui_dlg_set_text(page, c.edit, ui_number_text(clock, CLOCK_DECIMALS));
    if (moved != c.spin) gui_dlg_set_pos(page, c.spin, clock);
    if (moved != c.slider) gui_dlg_set_pos(page, c.slider, clock);
  }
  if (which & 3) {
    gui_dlg_check_radio(page, ID_CPU_386, ID_CPU_486, settings.I386Type == 0 ? ID_CPU_386 : ID_CPU_486);
    gui_dlg_check_radio(page, ID_CORE_INTERPRETER, ID_CORE_RECOMPILER,
                        settings.CoreType == 0 ? ID_CORE_INTERPRETER : ID_CORE_RECOMPILER);
  }
}

void ui_cpu_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_CLOCK_SPIN)) return;
  for (const ClockControls& c : CLOCKS) {
    gui_dlg_set_range(page, c.spin, CLOCK_MIN, CLOCK_SPIN_MAX);
    gui_dlg_set_range(page, c.slider, CLOCK_MIN, CLOCK_SLIDER_MAX);
  }
  ui_cpu_page_refresh(page, 3, 0);
}

bool ui_cpu_page_event(WindowHandle page, const PageEvent& event) {
  // A clock typed into its edit, in MHz, counts once the edit is left; the
  // slider's range bounds it.
  if (event.message == WM_COMMAND && event.code == EN_KILLFOCUS) {
    for (int n = 0; n < 2; ++n) {
      const ClockControls& c = CLOCKS[n];
      if (event.id != c.edit) continue;
      int clock = settings.*c.field;
      if (!ui_number_box_take(page, c.edit, CLOCK_DECIMALS, CLOCK_MIN, CLOCK_SLIDER_MAX, &clock) ||
          clock == settings.*c.field)
        return false;
      settings.*c.field = clock;
      ui_cpu_page_refresh(page, 1 << n, c.edit);
      return true;
    }
    return false;
  }
  if (event.message != WM_VSCROLL && event.message != WM_HSCROLL) return false;
  for (int n = 0; n < 2; ++n) {
    const ClockControls& c = CLOCKS[n];
    if (event.id != (event.message == WM_VSCROLL ? c.spin : c.slider)) continue;
    settings.*c.field = event.value;
    ui_cpu_page_refresh(page, 1 << n, event.id);
    return true;
  }
  return false;
}
