// zwxwnd and zwxctl: windows of the add-on's module whose messages go to a
// MessageHandler kept in GWL_USERDATA.
#include "plugins/pdx/framework/addon_window.h"

#include "platform/gui.h"
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_page.h"

namespace {

// Both classes take double clicks.
constexpr uint32_t CS_DBLCLKS = 0x0008;

LResult to_handler(MessageHandlerBase* handler, WindowHandle window, uint32_t message, WParam wparam,
                   LParam lparam) {
  MessageFrame frame{message, static_cast<uint32_t>(wparam), static_cast<uint32_t>(lparam), 0};
  // Any answer but MESSAGE_NOT_HANDLED returns frame.result, which stays 0 unless the handler
  // changes it.
  if (handler->on_message(&frame) != MESSAGE_NOT_HANDLED) return frame.result;
  return gui_def_window_proc(window, message, wparam, lparam);
}

MessageHandlerBase* user_handler(WindowHandle window) {
  // The stored value points to the MessageHandler base, so it is read back as that type before the
  // cast down; a window without a handler gives null.
  return static_cast<MessageHandlerBase*>(reinterpret_cast<MessageHandler*>(gui_get_window_long(window, GWL_USERDATA)));
}

// A window takes its handler from its creator's parameters.
LResult zwx_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  MessageHandlerBase* handler = user_handler(window);
  // Messages that come before WM_CREATE, such as WM_NCCREATE, find no handler and get the default
  // processing.
  if (!handler && message == WM_CREATE && lparam) {
    // create_params is untyped, so the creator must pass a MessageHandler pointer, and its object
    // must derive from MessageHandlerBase.
    auto* params = static_cast<MessageHandler*>(reinterpret_cast<CreateStruct*>(lparam)->create_params);
    handler = static_cast<MessageHandlerBase*>(params);
    if (handler) {
      gui_set_window_long(window, GWL_USERDATA, reinterpret_cast<intptr_t>(params));
      // Set before the message is passed on, so that the handler already has its window during
      // WM_CREATE.
      handler->set_window(window);
    }
  }
  if (!handler) return gui_def_window_proc(window, message, wparam, lparam);
  return to_handler(handler, window, message, wparam, lparam);
}

// A control's creator puts its handler in place.
LResult zwx_control_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  MessageHandlerBase* handler = user_handler(window);
  // Until the creator has stored a handler, messages get the default processing; set_window is not
  // called here.
  if (!handler) return gui_def_window_proc(window, message, wparam, lparam);
  return to_handler(handler, window, message, wparam, lparam);
}

}  // namespace

void addon_register_classes() {
  gui_unregister_class(ZWX_WINDOW_CLASS, addon_module());
  gui_register_class(WindowClass{ZWX_WINDOW_CLASS, zwx_window_proc, CS_DBLCLKS, 0, 0, addon_module()});
  gui_unregister_class(ZWX_CONTROL_CLASS, addon_module());
  gui_register_class(
      WindowClass{ZWX_CONTROL_CLASS, zwx_control_proc, CS_DBLCLKS, 0, 0, addon_module(), ZWX_CONTROL_EXTRA_BYTES});
}

void addon_unregister_classes() {
  // Windows does not unregister a class that still has windows, so they must be destroyed first.
  gui_unregister_class(ZWX_WINDOW_CLASS, addon_module());
  gui_unregister_class(ZWX_CONTROL_CLASS, addon_module());
}
