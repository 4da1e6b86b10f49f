#include <vector>

#include "app/app.h"
#include "ui/settings_dialogs.h"

namespace {

// The owners of the open dialogs, the innermost last.
std::vector<WindowHandle>& owners() {
  static std::vector<WindowHandle> stack;
  return stack;
}

}  // namespace

intptr_t ui_dialog_run(int japanese_id, WindowHandle owner, DialogProc proc, void* data) {
  owners().push_back(owner);
  intptr_t result = gui_dialog_box(gui_module_main(), japanese_id + (app_ui_english ? 1 : 0), owner, proc,
                                   reinterpret_cast<LParam>(data));
  owners().pop_back();
  return result;
}

void ui_dialog_center(WindowHandle dialog) {
  if (owners().empty()) return;
  WindowHandle owner = owners().back();
  // A page sits inside its sheet: the sheet is what the user sees as the owner.
  if (WindowHandle sheet = gui_sheet_of(owner)) owner = sheet;
  gui_center_window(dialog, owner);
}
