// zwxwnd and zwxctl: windows of the add-on's module whose messages go to a
// MessageHandler.
#include "plugins/pdx/framework/addon_window.h"

#include "platform/gui.h"
#include "plugins/pdx/framework/addon_module.h"

namespace {

LResult zwx_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

}  // namespace

void addon_register_classes() {
  for (const char* name : {ZWX_WINDOW_CLASS, ZWX_CONTROL_CLASS}) {
    gui_unregister_class(name, addon_module());
    gui_register_class(WindowClass{name, zwx_window_proc, 0, 0, 0, addon_module()});
  }
}

void addon_unregister_classes() {
  gui_unregister_class(ZWX_WINDOW_CLASS, addon_module());
  gui_unregister_class(ZWX_CONTROL_CLASS, addon_module());
}
