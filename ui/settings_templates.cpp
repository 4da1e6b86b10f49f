/*
 * Turns the two-language dialog descriptions into one-language templates and registers them with
 * the main module, where the sheet finds them by id. Each description goes through the same
 * conversion once per language, except the machine welcome page, which is registered once.
 */
#include "ui/settings_templates.h"

#include <string>
#include <vector>

#include "platform/gui_dialog.h"

namespace {

void register_language(int id, const BilingualDialog& dialog, bool english) {
  std::vector<DialogControlTemplate> rows;
  rows.reserve(dialog.controls.size());
  for (const BilingualControl& c : dialog.controls) {
    rows.push_back(DialogControlTemplate{c.id, c.class_name, english ? c.english : c.japanese, c.x, c.y, c.width,
                                         c.height, c.style});
  }
  // The layer keeps its own copies of the rows and texts.
  DialogTemplate view{english ? dialog.english_caption : dialog.japanese_caption, 0, 0, dialog.width, dialog.height,
                      rows};
  gui_register_dialog(gui_module_main(), id, view);
}

// Takes two ids, so the id after each description's own must stay free: page 113 also occupies
// 114.
void register_both(const BilingualDialog& dialog) {
  register_language(dialog.id, dialog, false);
  register_language(dialog.id + 1, dialog, true);
}

}  // namespace

void ui_settings_register_templates() {
  for (const BilingualDialog& dialog : ui_settings_page_templates()) register_both(dialog);
  for (const BilingualDialog& dialog : ui_settings_dialog_templates()) register_both(dialog);
  for (const BilingualDialog& dialog : ui_welcome_templates()) register_both(dialog);
  // Only the Japanese form is registered, so no id + 1 exists for this page.
  const BilingualDialog& machine = ui_welcome_machine_template();
  register_language(machine.id, machine, false);
}
