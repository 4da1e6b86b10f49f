// The interfaces of the add-ons' configuration pages and dialogs, as the
// host sees them.
#pragma once

#include <cstdint>

#include "platform/gui.h"
#include "plugins/pdx/framework/pilvox_host.h"

// One message for a handler; result starts at 0 (1 for WM_INITDIALOG).
struct MessageFrame {
  uint32_t message;
  uint32_t wparam;
  uint32_t lparam;
  int32_t result;
};
static_assert(sizeof(MessageFrame) == 16);

// on_message answers
enum MessageAnswer : uint32_t {
  MESSAGE_NOT_HANDLED = 0,
  MESSAGE_HANDLED = 1,
  MESSAGE_RETURN_RESULT = 2,
  MESSAGE_SET_RESULT = 3,
};

struct MessageHandler {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual bool PDX_CALL pre_translate(GuiMessage* message) = 0;
  virtual uint32_t PDX_CALL on_message(MessageFrame* frame) = 0;
};

// A configuration page: made by a device's add_pages, shown in the host's
// settings window.
struct PageIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual WindowHandle PDX_CALL create(WindowHandle parent) = 0;
  virtual WindowHandle PDX_CALL hwnd() = 0;
  virtual const char* PDX_CALL title() = 0;
  virtual void PDX_CALL refresh() = 0;
};
