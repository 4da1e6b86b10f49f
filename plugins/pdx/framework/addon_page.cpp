/*
 * Connects dialog windows to C++ handler objects and gives them helpers for combo boxes and number
 * fields. Pages and modal dialogs pass their own address as the dialog's creation parameter;
 * addon_page_dlgproc stores it in the window on WM_INITDIALOG and from then on sends messages to
 * on_message, whose return code decides what the dialog procedure answers.
 */
#include "plugins/pdx/framework/addon_page.h"

#include <string>

#include "plugins/pdx/framework/decimal_text.h"
#include "plugins/pdx/framework/string_buffer.h"

namespace {

constexpr size_t EDIT_TEXT_LIMIT = 260;
constexpr uint32_t LOW_WORD = 0xFFFF;

// The way back must go through MessageHandler, the type the address was cast from when the dialog
// was made.
MessageHandlerBase* handler_of(intptr_t value) {
  return static_cast<MessageHandlerBase*>(reinterpret_cast<MessageHandler*>(value));
}

}  // namespace

// Tells the host that this page is no longer active before the object is gone.
MessageHandlerBase::~MessageHandlerBase() {
  if (HostServices* services = addon_host_services()) services->set_active_page(this, false);
}

intptr_t addon_page_dlgproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  MessageFrame frame{message, static_cast<uint32_t>(wparam), static_cast<uint32_t>(lparam), 0};
  MessageHandlerBase* handler;
  if (message == WM_INITDIALOG) {
    handler = handler_of(lparam);
    if (!handler) return FALSE;
    gui_set_window_long(window, DWL_USER, lparam);
    // Set before on_message runs, so the handler can already use its window during WM_INITDIALOG.
    handler->set_window(window);
    frame.result = 1;
  } else {
    handler = handler_of(gui_get_window_long(window, DWL_USER));
    // Messages that arrive before WM_INITDIALOG find no stored handler and get default handling.
    if (!handler) return FALSE;
  }
  switch (handler->on_message(&frame)) {
    case MESSAGE_NOT_HANDLED:
      return FALSE;
    case MESSAGE_RETURN_RESULT:
      return frame.result;
    case MESSAGE_SET_RESULT:
      // By Win32 convention a dialog procedure returns TRUE here and leaves the message's real
      // result in DWL_MSGRESULT.
      gui_set_window_long(window, DWL_MSGRESULT, frame.result);
      return TRUE;
    default:
      return TRUE;
  }
}

// ---- pages ----

WindowHandle ConfigPage::create(WindowHandle parent) {
  int id = site_->alt_template() ? alt_template_ : template_id_;
  return gui_create_dialog(addon_module(), id, parent, addon_page_dlgproc,
                           reinterpret_cast<LParam>(static_cast<MessageHandler*>(this)));
}

bool ConfigPage::pre_translate(GuiMessage* message) { return hwnd_ && gui_is_dialog_message(hwnd_, *message); }

// ---- modal dialogs ----

intptr_t ModalDialog::run(int template_id, WindowHandle parent) {
  return gui_dialog_box(addon_module(), template_id, parent, addon_page_dlgproc,
                        reinterpret_cast<LParam>(static_cast<MessageHandler*>(this)));
}

uint32_t ModalDialog::on_message(MessageFrame* frame) {
  switch (frame->message) {
    case WM_ACTIVATE:
      if (HostServices* services = addon_host_services())
        services->set_active_page(this, (frame->wparam & LOW_WORD) != 0);
      break;
    case WM_CLOSE:
      gui_end_dialog(hwnd_, 0);
      return MESSAGE_HANDLED;
    case WM_COMMAND:
      if ((frame->wparam & LOW_WORD) == IDCANCEL) {
        // Cancel goes through WM_CLOSE, so both ways of closing share one path.
        gui_send_message(hwnd_, WM_CLOSE, 0, 0);
        return MESSAGE_HANDLED;
      }
      break;
    default:
      break;
  }
  return track(frame);
}

uint32_t ModalDialog::track(MessageFrame* frame) {
  // Only the normal window's rectangle is kept; a minimised or maximised one does not overwrite
  // it.
  if (frame->message == WM_WINDOWPOSCHANGED && gui_window_show_command(hwnd_) == SW_SHOWNORMAL)
    gui_get_window_rect(hwnd_, rect_);
  return MESSAGE_NOT_HANDLED;
}

// ---- combo boxes and edit controls ----

int addon_combo_add(WindowHandle dialog, int id, intptr_t data, const char* text) {
  return gui_dlg_add_row(dialog, id, {text ? text : ""}, data);
}

int addon_combo_find_data(WindowHandle dialog, int id, intptr_t value) {
  int rows = gui_dlg_row_count(dialog, id);
  for (int row = 0; row < rows; ++row) {
    intptr_t data = gui_dlg_row_data(dialog, id, row);
    // CB_ERR counts as 0, as in addon_combo_get_data. The first matching row wins.
    if ((data == CB_ERR ? 0 : data) == value) return row;
  }
  return -1;
}

void addon_combo_select_data(WindowHandle dialog, int id, intptr_t value) {
  int row = addon_combo_find_data(dialog, id, value);
  if (row >= 0) gui_dlg_set_sel(dialog, id, row);
}

// No selection also gives 0, so callers cannot tell it from a row whose data is 0.
intptr_t addon_combo_get_data(WindowHandle dialog, int id) {
  int row = gui_dlg_sel(dialog, id);
  if (row < 0) return 0;
  intptr_t data = gui_dlg_row_data(dialog, id, row);
  return data == CB_ERR ? 0 : data;
}

void addon_edit_set_number(WindowHandle dialog, int id, int32_t value) {
  // The longest int32_t text, -2147483648, takes 11 characters.
  char text[16];
  gui_dlg_set_text(dialog, id, std::string(text, addon_format_decimal(text, value)));
}

uint32_t addon_edit_get_number(WindowHandle dialog, int id) {
  StringBuffer text;
  text.assign(gui_dlg_text(dialog, id).substr(0, EDIT_TEXT_LIMIT).c_str());
  uint64_t value = 0;
  addon_parse_decimal(text.c_str(), &value);
  // Only the low 32 bits are kept: a parsed 4294967297 comes back as 1.
  return static_cast<uint32_t>(value);
}
