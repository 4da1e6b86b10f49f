// The machinery of the add-ons' configuration pages and small dialogs: the
// handler base, the page and modal dialog bases, the one dialog procedure
// they share, and the combo-box and edit-control routines.
#pragma once

#include <cstdint>
#include <new>

#include "platform/gui_dialog.h"
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_ui_interfaces.h"

// A handler and the window it serves (null until the window exists).
class MessageHandlerBase : public MessageHandler {
 public:
  bool PDX_CALL pre_translate(GuiMessage*) override { return false; }
  uint32_t PDX_CALL on_message(MessageFrame*) override { return MESSAGE_NOT_HANDLED; }
  WindowHandle window() const { return hwnd_; }
  void set_window(WindowHandle window) { hwnd_ = window; }

 protected:
  MessageHandlerBase() = default;
  // The host forgets it as its active page.
  ~MessageHandlerBase();

  WindowHandle hwnd_ = 0;
};
static_assert(sizeof(MessageHandlerBase) == 8);

// Shared by pages and modal dialogs: the handler comes with
// WM_INITDIALOG and is kept in the window's DWL_USER.
intptr_t addon_page_dlgproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);

// A configuration page: {page interface, handler, HWND, site, own fields}.
// Its template is the first of its two ids when the site asks for the
// alternative templates, else the second.
class ConfigPage : public PageIface, public MessageHandlerBase {
 public:
  WindowHandle PDX_CALL create(WindowHandle parent) override;
  WindowHandle PDX_CALL hwnd() override { return hwnd_; }
  bool PDX_CALL pre_translate(GuiMessage* message) override;
  PageSite* site() const { return site_; }

 protected:
  ConfigPage(PageSite* site, int alt_template, int template_id)
      : site_(site), alt_template_(alt_template), template_id_(template_id) {}
  ~ConfigPage() = default;

  PageSite* site_;
  int alt_template_;
  int template_id_;
};

// The destroy slot of a concrete page (both of its interfaces).
template <typename Self>
class AddonPage : public ConfigPage {
 public:
  using ConfigPage::ConfigPage;
  void PDX_CALL destroy(uint32_t flags) override {
    Self* self = static_cast<Self*>(this);
    self->~Self();
    if (flags & DESTROY_FREE) ::operator delete(self);
  }
  // What add_pages does: the page made and handed to the site.
  template <typename... Args>
  static Self* add_to(PageSite* site, Args... args) {
    void* memory = ::operator new(sizeof(Self), std::nothrow);
    if (!memory) return nullptr;
    Self* page = new (memory) Self(site, args...);
    site->add_page(static_cast<PageIface*>(page));
    return page;
  }
};

// A modal dialog: {handler, HWND, remembered window rectangle}.
class ModalDialog : public MessageHandlerBase {
 public:
  void PDX_CALL destroy(uint32_t) override {}
  // Activation goes to the host, WM_CLOSE ends the dialog with 0, IDCANCEL
  // closes it; the rest keeps the rectangle.
  uint32_t PDX_CALL on_message(MessageFrame* frame) override;
  intptr_t run(int template_id, WindowHandle parent);
  const int* rect() const { return rect_; }

 protected:
  ~ModalDialog() = default;
  // Keeps the window rectangle when the window is shown normally.
  uint32_t track(MessageFrame* frame);

  int rect_[4] = {0, 0, 0, 0};
};

// Combo boxes, by dialog and control id; an item data of CB_ERR counts as 0.
constexpr intptr_t CB_ERR = -1;
int addon_combo_add(WindowHandle dialog, int id, intptr_t data, const char* text);
int addon_combo_find_data(WindowHandle dialog, int id, intptr_t value);
void addon_combo_select_data(WindowHandle dialog, int id, intptr_t value);
intptr_t addon_combo_get_data(WindowHandle dialog, int id);

// Edit controls holding numbers in the add-on's decimal style.
void addon_edit_set_number(WindowHandle dialog, int id, int32_t value);
uint32_t addon_edit_get_number(WindowHandle dialog, int id);
