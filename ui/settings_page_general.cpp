// The General page: memory size bounded by the model (spun or typed), the
// model list, and the return to the built-in defaults.
#include <cstdio>

#include "app/app.h"
#include "app/settings.h"
#include "machine/machine_models.h"
#include "platform/gui_dialog.h"
#include "ui/number_box.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

namespace {

// Models with less room for memory than the 96 MB of the others.
struct MemoryLimit {
  int model;
  int max_mb;
};
constexpr MemoryLimit MEMORY_LIMITS[] = {
    {3, 10},  // FM TOWNS II UX
    {5, 10},  // FM TOWNS II UG
    {MACHINE_MODEL_MARTY, 6},
};
constexpr int MEMORY_MAX_MB = 96;

int memory_max(int model) {
  for (const MemoryLimit& limit : MEMORY_LIMITS) {
    if (limit.model == model) return limit.max_mb;
  }
  return MEMORY_MAX_MB;
}

// The memory size, from the spin's arrows or typed into its box.
void store_memory(WindowHandle page, int megabytes) {
  settings.AvailableMemory = megabytes;
  gui_dlg_set_pos(page, ID_MEMORY_SPIN, megabytes);
  gui_dlg_set_int(page, ID_MEMORY_EDIT, megabytes);
  ui_sheet_caption_reset(page);
}

}  // namespace

void ui_general_page_memory_range(WindowHandle page) {
  int max = memory_max(settings.TownsMachineID);
  if (max == ui_memory_max) return;
  ui_memory_max = max;
  char text[32];
  std::snprintf(text, sizeof text, "(MAX %dMB)", max);
  gui_dlg_set_text(page, ID_MEMORY_MAX, text);
  if (settings.AvailableMemory > max) settings.AvailableMemory = max;
  ui_page_spin_show(page, ID_MEMORY_SPIN, ID_MEMORY_EDIT, 1, max, settings.AvailableMemory);
}

void ui_general_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_MODEL_LIST)) return;
  gui_dlg_clear_rows(page, ID_MODEL_LIST);
  for (const MachineModel& model : machine_models()) gui_dlg_add_row(page, ID_MODEL_LIST, {model.name}, model.code);
  // An index outside the table selects nothing.
  gui_dlg_set_sel(page, ID_MODEL_LIST, settings.TownsMachineID);
  ui_memory_max = 0;
  ui_general_page_memory_range(page);
  gui_dlg_enable(page, ID_RESTORE_DEFAULTS, !app_first_boot);
}

bool ui_general_page_event(WindowHandle page, const PageEvent& event) {
  if (event.message == WM_VSCROLL && event.id == ID_MEMORY_SPIN) {
    store_memory(page, event.value);
    return true;
  }
  if (event.message != WM_COMMAND) return false;
  // A size typed into the memory box counts once the box is left.
  if (event.id == ID_MEMORY_EDIT && event.code == EN_KILLFOCUS) {
    int megabytes = settings.AvailableMemory;
    if (!ui_number_box_take(page, ID_MEMORY_EDIT, 0, 1, ui_memory_max, &megabytes) ||
        megabytes == settings.AvailableMemory)
      return false;
    store_memory(page, megabytes);
    return true;
  }
  if (event.id == ID_MODEL_LIST && event.code == CBN_SELCHANGE) {
    int sel = gui_dlg_sel(page, ID_MODEL_LIST);
    if (sel < 0) return true;
    settings.TownsMachineID = sel;
    ui_general_page_memory_range(page);
    ui_sheet_caption_reboot(page);
    return true;
  }
  if (event.id == ID_RESTORE_DEFAULTS && event.code == BN_CLICKED) {
    const char* question = app_ui_english ? "All settings will be set to default. Are you sure?"
                                          : "すべての設定を初期値に戻します。よろしいですか？";
    if (!app_confirm_box(question, page)) return true;
    cfg_set_defaults();
    // Every page shown so far shows the defaults, as those made later will.
    for (WindowHandle made : gui_sheet_pages(gui_sheet_of(page))) ui_settings_fill_all(made);
    ui_sheet_caption_reboot(page);
    return true;
  }
  return false;
}
