// Dialogs from templates, their controls, the modal loop, property sheets,
// and the actions a script or a test takes on the top open dialog.
//
// A dialog is a window (its procedure gets the Win32 dialog messages and
// answers TRUE when it handled one); its controls live in the dialog's
// model and are reached by their ids. Everything here is the GUI thread's.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/gui_module.h"

// A dialog procedure answers TRUE when it handled the message.
constexpr intptr_t TRUE = 1;
constexpr intptr_t FALSE = 0;

using DialogProc = intptr_t (*)(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam);

constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr uint32_t WM_ENTERSIZEMOVE = 0x0231;
constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;

// Notification codes: in the high word of WM_COMMAND's wparam, or in the
// code of a WM_NOTIFY record.
constexpr uint32_t BN_CLICKED = 0;
constexpr uint32_t CBN_SELCHANGE = 1;
constexpr uint32_t LBN_SELCHANGE = 1;
constexpr uint32_t EN_KILLFOCUS = 0x0200;
constexpr uint32_t EN_CHANGE = 0x0300;
constexpr int NM_DBLCLK = -3;
constexpr int UDN_DELTAPOS = -722;
constexpr int PSN_APPLY = -202;
constexpr int PSN_RESET = -203;
constexpr int PSN_QUERYCANCEL = -209;
constexpr intptr_t PSNRET_NOERROR = 0;
constexpr intptr_t PSNRET_INVALID_NOCHANGEPAGE = 2;
constexpr uint32_t SB_THUMBPOSITION = 4;

// Control styles the model acts on.
constexpr uint32_t BS_PUSHBUTTON = 0x0000;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001;
constexpr uint32_t BS_CHECKBOX = 0x0002;
constexpr uint32_t BS_AUTOCHECKBOX = 0x0003;
constexpr uint32_t BS_RADIOBUTTON = 0x0004;
constexpr uint32_t BS_GROUPBOX = 0x0007;
constexpr uint32_t BS_AUTORADIOBUTTON = 0x0009;
constexpr uint32_t BS_TYPEMASK = 0x000F;
constexpr uint32_t ES_READONLY = 0x0800;  // an edit that shows its text but takes no typing
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_DISABLED = 0x08000000;

// Control classes, by their Win32 names.
constexpr const char* WC_BUTTON = "Button";
constexpr const char* WC_STATIC = "Static";
constexpr const char* WC_EDIT = "Edit";
constexpr const char* WC_UPDOWN = "msctls_updown32";
constexpr const char* WC_TRACKBAR = "msctls_trackbar32";
constexpr const char* WC_COMBOBOX = "ComboBox";
constexpr const char* WC_LISTBOX = "ListBox";
constexpr const char* WC_LISTVIEW = "SysListView32";
constexpr const char* WC_PROGRESS = "msctls_progress32";
constexpr const char* WC_SCROLLBAR = "ScrollBar";

// The head of every WM_NOTIFY record; lparam points at it.
struct NotifyHeader {
  WindowHandle from;  // the dialog
  uintptr_t id;       // the control (0 from a property sheet)
  int code;
};
struct NotifyUpDown {
  NotifyHeader header;
  int pos;    // before the change
  int delta;  // the change asked for; the procedure may rewrite it
};
struct NotifyItemActivate {
  NotifyHeader header;
  int item;  // the row
};

struct DialogControlTemplate {
  int id;
  const char* class_name;
  const char* text;
  int x, y, width, height;  // pixels, in the dialog's client area
  uint32_t style;
};

struct DialogTemplate {
  const char* caption;
  int x, y, width, height;  // pixels
  std::span<const DialogControlTemplate> controls;
};

// False when the module already has a template of that id.
bool gui_register_dialog(ModuleHandle module, int id, const DialogTemplate& dialog);
const DialogTemplate* gui_find_dialog(ModuleHandle module, int id);

// Runs a modal dialog: WM_INITDIALOG with init, then the loop until
// gui_end_dialog; returns the result (-1 when there is no such template).
// Logged as "dialog<TAB>open<TAB>ID<TAB>CAPTION" and
// "dialog<TAB>end<TAB>ID<TAB>RESULT". Headless, without a driver (below)
// and without a waiting `dialog` line of the script, the dialog ends at once
// as if its default button (IDOK when none) were pressed. The quit message
// ends it as cancelled: it hears WM_CLOSE (IDCANCEL when it stays open), and
// the quit message is posted again for the loop outside.
intptr_t gui_dialog_box(ModuleHandle module, int id, WindowHandle owner, DialogProc proc, LParam init);
void gui_end_dialog(WindowHandle dialog, intptr_t result);

// A modeless dialog (CreateDialogParam): made, sent WM_INITDIALOG with init
// and returned at once; it lasts until its window is destroyed, and while
// it is the newest open dialog the script's `dialog` actions reach it.
// Logged as "dialog<TAB>create<TAB>ID<TAB>CAPTION". 0 without the template.
WindowHandle gui_create_dialog(ModuleHandle module, int id, WindowHandle parent, DialogProc proc, LParam init);
// A message for the dialog is handled by it (true); others are left alone.
bool gui_is_dialog_message(WindowHandle dialog, const GuiMessage& message);

// A property sheet: no Apply button; a page is made (WM_INITDIALOG with its
// lparam) when it is first shown. OK sends PSN_APPLY to every page made so
// far (a page answering PSNRET_INVALID_NOCHANGEPAGE keeps the sheet open on
// that page); Cancel asks the current page with PSN_QUERYCANCEL (TRUE keeps
// it open), then sends PSN_RESET. Returns 1 after OK, 0 after Cancel. The
// quit message cancels it whatever the page answers.
struct PropertySheetPage {
  ModuleHandle module;
  int template_id;
  DialogProc proc;
  LParam lparam;
};
intptr_t gui_property_sheet(WindowHandle owner, const std::string& caption, const std::vector<PropertySheetPage>& pages,
                            int start_page);

// The sheet a page belongs to (its frame window, whose text is the sheet's
// caption); 0 for a window that is no sheet page.
WindowHandle gui_sheet_of(WindowHandle page);
// The sheet's tabs wrap into rows instead of scrolling in one row.
void gui_sheet_set_multiline(WindowHandle sheet, bool multiline);
// The pages of the sheet made so far (shown once at least), in tab order.
std::vector<WindowHandle> gui_sheet_pages(WindowHandle sheet);

// The top open dialog, or the current page of the top open sheet; 0: none.
WindowHandle gui_top_dialog();
// A dialog that wants the raw keys (a key capture): while it is on top the
// renderer keeps the keys for the host keyboard, and their key messages go
// to the dialog instead of the main window.
void gui_dialog_want_raw_keys(WindowHandle dialog, bool wanted);
// The top open dialog when it wants the raw keys; 0 otherwise.
WindowHandle gui_raw_keys_dialog();
// Tests: called on the GUI thread when a dialog or sheet opens, to act on it.
using DialogDriver = std::function<void(WindowHandle dialog)>;
void gui_set_dialog_driver(DialogDriver driver);

// An action on the top dialog, as the script writes it after `dialog`:
// click ID, select ID N, spin ID +-N, slider ID POS, text ID TEXT,
// dblclick ID ROW, leave ID, tab N, key VK, ok, cancel, close, dump. False
// with the reason when it cannot be done.
//
// The edit typed into (text) has the keyboard focus. It loses it, and its
// dialog hears EN_KILLFOCUS, before any other control is acted on, on the
// Tab key (key 9), when the user leaves it (leave: clicked elsewhere or
// Return in a drawn window), when its sheet shows another page, and before
// OK or the default button is handled; Cancel, Escape and close drop it
// unheard.
bool gui_dialog_act(const std::string& action, std::string* error);

// Dialog items.
void gui_dlg_set_text(WindowHandle dialog, int id, const std::string& text);
std::string gui_dlg_text(WindowHandle dialog, int id);
void gui_dlg_set_int(WindowHandle dialog, int id, int value);
int gui_dlg_int(WindowHandle dialog, int id, bool* ok);
void gui_dlg_check(WindowHandle dialog, int id, bool checked);
bool gui_dlg_checked(WindowHandle dialog, int id);
// Checks id and unchecks the others of first..last.
void gui_dlg_check_radio(WindowHandle dialog, int first, int last, int id);
void gui_dlg_enable(WindowHandle dialog, int id, bool enabled);
bool gui_dlg_enabled(WindowHandle dialog, int id);
bool gui_dlg_exists(WindowHandle dialog, int id);
// Lists (drop-list combo, list box, report list view): rows of cells with
// an item value; the selection is a row index or -1.
int gui_dlg_add_row(WindowHandle dialog, int id, const std::vector<std::string>& cells, LParam data);
void gui_dlg_clear_rows(WindowHandle dialog, int id);
int gui_dlg_row_count(WindowHandle dialog, int id);
std::string gui_dlg_row_text(WindowHandle dialog, int id, int row, int column);
LParam gui_dlg_row_data(WindowHandle dialog, int id, int row);
void gui_dlg_set_sel(WindowHandle dialog, int id, int row);
int gui_dlg_sel(WindowHandle dialog, int id);
// The columns of a report list view (heading, width in pixels), replacing
// any before; and the rewrite of one cell of a row.
void gui_dlg_set_columns(WindowHandle dialog, int id, const std::vector<std::pair<std::string, int>>& columns);
void gui_dlg_set_cell(WindowHandle dialog, int id, int row, int column, const std::string& text);
// Up-down, trackbar, progress bar and scroll bar: a 32-bit range and position.
void gui_dlg_set_range(WindowHandle dialog, int id, int low, int high);
void gui_dlg_set_pos(WindowHandle dialog, int id, int pos);
int gui_dlg_pos(WindowHandle dialog, int id);

// A control as a window of its own (GetDlgItem): a child of the dialog,
// made on first ask, whose procedure may be replaced (gui_set_window_proc).
// Its own procedure answers STM_SETIMAGE and STM_GETIMAGE and leaves the
// rest to gui_def_window_proc. 0 for a control that is not there.
constexpr uint32_t STM_SETIMAGE = 0x0172;
constexpr uint32_t STM_GETIMAGE = 0x0173;
constexpr WParam IMAGE_BITMAP = 0;
WindowHandle gui_dlg_item(WindowHandle dialog, int id);
// The control id of such a window; 0 for any other window.
int gui_dlg_ctrl_id(WindowHandle item);
// A static control's bitmap (what STM_SETIMAGE set; 0: none).
uintptr_t gui_dlg_image(WindowHandle dialog, int id);

// A tab control (SysTabControl32): a child window holding a row of item
// texts and the selected item. Inserting at an index past the end appends.
constexpr const char* WC_TABCONTROL = "SysTabControl32";
WindowHandle gui_create_tab_control(WindowHandle parent, int x, int y, int width, int height);
// The new item's index; -1 for a window that is no tab control.
int gui_tab_insert_item(WindowHandle tab, int index, const std::string& text);
std::vector<std::string> gui_tab_items(WindowHandle tab);
// The previous selection; -1 when none.
int gui_tab_select(WindowHandle tab, int index);
int gui_tab_selection(WindowHandle tab);

// Moves the window so that its centre is the owner's (integer halves).
void gui_center_window(WindowHandle window, WindowHandle owner);
// The dialog's template id, and its template's caption.
int gui_dialog_id(WindowHandle dialog);

// What a renderer draws of an open dialog.
struct DialogControlView {
  int id;
  std::string class_name;
  std::string text;
  int rect[4];
  uint32_t style;
  bool enabled;
  bool checked;
  int sel;
  int pos, low, high;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::pair<std::string, int>> columns;  // report list view: heading, drawn width (platform/dialog_layout.h)
  uintptr_t image = 0;  // a static control's bitmap
  int drawn[4] = {0, 0, 0, 0};  // where it is drawn so that its text fits (platform/dialog_layout.h)
};
// A sheet around a page: its caption, frame, the tabs (the pages' captions)
// and the current one.
struct SheetView {
  WindowHandle window = 0;
  std::string caption;
  int rect[4] = {0, 0, 0, 0};
  std::vector<std::string> tabs;
  int current = 0;
  bool multiline = false;
};
struct DialogView {
  WindowHandle window;
  int id;
  std::string caption;
  int rect[4];  // screen position and size
  std::vector<DialogControlView> controls;
  ModuleHandle module = 0;  // whose template, bitmaps and icons
  SheetView sheet;  // window 0 for a dialog of its own
  bool raw_keys = false;
  int drawn_size[2] = {0, 0};  // the client area its drawn controls take
  uint64_t opened = 0;  // where it stands in the order of gui_modal_opening
};
// The next number in the order the modal windows (dialogs, sheets, file
// dialogs, message boxes) open in: the one with the highest number of those
// open lies on top of the others.
uint64_t gui_modal_opening();
// Every open dialog and visible sheet page, bottom first.
std::vector<DialogView> gui_dialog_views();
