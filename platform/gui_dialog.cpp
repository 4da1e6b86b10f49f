// Dialogs and property sheets as an in-memory model: each open dialog is a
// window of the dialog class whose procedure hands every message to the
// dialog procedure; its controls are records of the dialog. The modal loop
// dispatches the GUI thread's messages until the dialog ends.
#include "platform/gui_dialog.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/dialog_layout.h"
#include "platform/gui_internal.h"
#include "platform/input.h"

namespace {

// The name Windows gives its own dialog class. Dialogs, sheet pages and the sheet's outer frame
// are all created with it, but the frame has no entry in `dialogs`, so dialog_window_proc answers
// its messages with 0.
constexpr const char* DIALOG_CLASS = "#32770";
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_ESCAPE = 0x1B;
constexpr int LVN_ITEMCHANGED = -101;
// A sheet's frame around its pages: tabs above, buttons below.
constexpr int SHEET_MARGIN = 8;
// A page sits SHEET_MARGIN in and this far down from the sheet's corner. With a largest page of
// 200 by 100 the sheet is 200 + 2 * 8 = 216 wide and 100 + 24 + 40 = 164 high.
constexpr int SHEET_TABS_HEIGHT = 24;
constexpr int SHEET_BUTTONS_HEIGHT = 40;

// One record serves every class of control, and the class name decides which fields count:
// `checked` for buttons, `sel` and `rows` for lists and combo boxes, `pos` with its range for
// up-downs and trackbars. The rest keep their defaults.
struct Control {
  int id = 0;
  std::string class_name;
  std::string text;
  int rect[4] = {0, 0, 0, 0};
  uint32_t style = 0;
  bool enabled = true;
  bool checked = false;
  int sel = -1;
  // The range may run backwards (low 100, high 0), so code that clamps `pos` takes the smaller and
  // the larger of the two first.
  int low = 0, high = 100, pos = 0;
  // `rows` and `data` run in parallel: gui_dlg_add_row appends to both and gui_dlg_clear_rows
  // empties both, so one index serves the two. Code that adds or removes a row must touch both.
  std::vector<std::vector<std::string>> rows;
  std::vector<LParam> data;
  std::vector<std::pair<std::string, int>> columns;
  WindowHandle item = 0;  // the control's own window, once asked for
  // Set and read through the control's own window with STM_SETIMAGE and STM_GETIMAGE. While it is
  // not 0, the layout in gui_dialog_views treats the control as having no text.
  uintptr_t image = 0;
};

// An open dialog's own copy of what its template said. Dropping a module's templates therefore
// leaves the texts and controls of its open dialogs in place.
struct DialogModel {
  ModuleHandle module;
  int id;
  std::string caption;
  DialogProc proc;
  std::vector<Control> controls;
  bool visible = true;
  int focus = 0;  // the edit that has the keyboard focus; 0: none
  // A mark the dialog sets for itself; gui_raw_keys_dialog reports it only while this dialog is
  // the top one.
  bool raw_keys = false;
};

// One open modal dialog or property sheet.
struct Frame {
  bool sheet = false;
  bool modeless = false;  // no loop of its own: it lasts as long as its window
  WindowHandle window = 0;  // the dialog, or the sheet's own frame
  std::string caption;
  std::vector<PropertySheetPage> pages;
  std::vector<WindowHandle> made;  // per page; 0 until first shown
  int current = 0;
  bool ended = false;
  intptr_t result = 0;
  bool multiline = false;
  uint64_t opened = 0;  // its place in the order the modal windows opened in
};

// A registered template with the texts it points to. `controls` and `view` hold raw pointers into
// `texts` and `caption`, so the object must stay at one address; the map keeps it behind a
// unique_ptr for that.
struct StoredTemplate {
  std::string caption;
  int rect[4];
  std::vector<DialogControlTemplate> controls;
  std::vector<std::string> texts;  // owned copies of the texts and classes
  DialogTemplate view;
};

// `selection` stays -1 until gui_tab_select sets it; inserting the first item selects nothing.
struct TabControl {
  std::vector<std::string> items;
  int selection = -1;
};

// The state every dialog call shares. A Control pointer or map iterator taken from here holds only
// while the mutex does. The helpers that send a dialog messages (make_dialog, kill_focus,
// act_on_control) release the lock first, because the procedure may change controls or open
// another dialog, and they look things up again afterwards.
struct DialogState {
  std::recursive_mutex mutex;  // guards everything below
  std::map<WindowHandle, TabControl> tabs;
  bool item_classes_registered = false;
  std::map<ModuleKey, std::unique_ptr<StoredTemplate>> templates;
  std::map<WindowHandle, DialogModel> dialogs;
  // In the order they were opened, newest last. Each frame is a separate allocation, so the Frame
  // reference a running modal loop holds survives the vector growing when a nested dialog opens.
  std::vector<std::unique_ptr<Frame>> frames;
  DialogDriver driver;
  bool class_registered = false;
};

// Allocated once and never deleted, so the state outlasts static destruction at the program's end.
DialogState& dialog_state() {
  static DialogState* s = new DialogState;
  return *s;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// The caller holds the mutex for the call and for as long as it uses the pointer. Where several
// controls share an id, the first in template order is the one found.
Control* find_control(WindowHandle dialog, int id) {
  DialogState& s = dialog_state();
  auto it = s.dialogs.find(dialog);
  if (it == s.dialogs.end()) return nullptr;
  for (Control& control : it->second.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

// Copies the procedure under the lock and calls it without. A window with no entry gets 0: a
// sheet's frame, or a dialog whose creation make_dialog has not yet recorded.
LResult dialog_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  DialogProc proc = nullptr;
  {
    DialogState& s = dialog_state();
    Lock lock(s.mutex);
    auto it = s.dialogs.find(window);
    if (it != s.dialogs.end()) proc = it->second.proc;
  }
  if (!proc) return 0;
  // Cleared before the call, so that a nonzero value found afterwards is the answer to this
  // notification and not one left by an earlier one.
  if (message == WM_NOTIFY) gui_set_window_long(window, DWL_MSGRESULT, 0);
  intptr_t handled = proc(window, message, wparam, lparam);
  // What the procedure leaves alone: closing is cancelling.
  if (!handled && message == WM_CLOSE) proc(window, WM_COMMAND, IDCANCEL, 0);
  // A notification's answer may be left in the message result instead.
  if (handled && message == WM_NOTIFY) {
    if (intptr_t result = gui_get_window_long(window, DWL_MSGRESULT)) return result;
  }
  return handled;
}

// The flag takes the result of the registration, so one that failed is tried again with the next
// dialog.
void register_class_once() {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  if (s.class_registered) return;
  s.class_registered = gui_register_class(
      WindowClass{DIALOG_CLASS, dialog_window_proc, 0, 0, 0, gui_module_main(), DIALOG_EXTRA_BYTES});
}

// Makes the dialog window and its controls; sends WM_INITDIALOG. 0 when the
// template is missing. A sheet's page is its sheet's before WM_INITDIALOG,
// so that the page can reach the sheet from there.
WindowHandle make_dialog(ModuleHandle module, int id, DialogProc proc, LParam init, int x, int y,
                         WindowHandle* page_slot = nullptr) {
  register_class_once();
  DialogState& s = dialog_state();
  DialogModel model;
  int rect[4];
  {
    // Everything needed is copied out in this block. Once the lock is gone the module may be
    // dropped, and `stored` with it.
    Lock lock(s.mutex);
    auto it = s.templates.find(ModuleKey{module, id});
    if (it == s.templates.end()) return 0;
    const StoredTemplate& stored = *it->second;
    model.module = module;
    model.id = id;
    model.caption = stored.caption;
    model.proc = proc;
    for (const DialogControlTemplate& row : stored.controls) {
      Control control;
      control.id = row.id;
      control.class_name = row.class_name;
      control.text = row.text;
      control.rect[0] = row.x;
      control.rect[1] = row.y;
      control.rect[2] = row.width;
      control.rect[3] = row.height;
      control.style = row.style;
      // The style bit gives only the starting state. Later gui_dlg_enable changes `enabled` and
      // leaves `style` alone, so code must ask `enabled`.
      control.enabled = !(row.style & WS_DISABLED);
      model.controls.push_back(control);
    }
    std::copy(std::begin(stored.rect), std::end(stored.rect), rect);
  }
  // A negative x or y stands for the template's own position, which is what dialog boxes pass. A
  // sheet passes a place inside itself: with its corner at (100, 50) the page goes to (108, 74).
  WindowHandle window =
      gui_create_window(DIALOG_CLASS, model.caption, WS_POPUP, x < 0 ? rect[0] : x, y < 0 ? rect[1] : y, rect[2],
                        rect[3], 0);
  if (!window) return 0;
  {
    Lock lock(s.mutex);
    // The model must be in the map before WM_INITDIALOG goes out. Without it dialog_window_proc
    // would find no procedure, and the gui_dlg_ calls made during initialisation would find no
    // controls.
    s.dialogs[window] = std::move(model);
    if (page_slot) *page_slot = window;
  }
  gui_send_message(window, WM_INITDIALOG, 0, init);
  return window;
}

// The window goes first and the model second, so messages sent while the window is being destroyed
// still reach the procedure and its controls can still be read.
void destroy_dialog(WindowHandle window) {
  gui_destroy_window(window);
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  s.dialogs.erase(window);
}

// Finds the frame from the dialog itself, the sheet's window or one of its pages, so callers that
// mean just one of these compare `window` again. Call it with the mutex held and not with 0, which
// would match a page not made yet.
Frame* frame_of(WindowHandle window) {
  DialogState& s = dialog_state();
  for (auto& frame : s.frames) {
    if (frame->window == window) return frame.get();
    for (WindowHandle page : frame->made) {
      if (page == window) return frame.get();
    }
  }
  return nullptr;
}

// The empty message carries nothing. It gives a modal loop that is waiting for input a reason to
// run and test `ended` again.
void wake_loop() { gui_post_message(0, WM_NULL, 0, 0); }

// Only marks the frame and stores its result. The window stays until the modal loop has returned
// and the function that opened the dialog destroys it, so a procedure may go on using its dialog
// after ending it.
void end_frame(Frame& frame, intptr_t result) {
  frame.ended = true;
  frame.result = result;
  wake_loop();
}

// The message is sent, not posted, so a header on the caller's stack lives until the answer is
// back, and the caller can read what the procedure changed in it.
LResult send_notify(WindowHandle dialog, NotifyHeader* header) {
  return gui_send_message(dialog, WM_NOTIFY, header->id, reinterpret_cast<LParam>(header));
}

// Packs the notification code above the control id: code 1 from control 5 gives 0x10005. The mask
// keeps a negative id from spilling into the code. The last parameter, where Windows passes the
// control's window, is 0 here.
void command(WindowHandle dialog, int id, uint32_t code) {
  gui_send_message(dialog, WM_COMMAND, static_cast<WParam>((code << 16) | (static_cast<uint32_t>(id) & 0xFFFF)),
                   0);
}

// The edit that has the focus loses it: a page that reads its edits only
// then takes what was typed.
void kill_focus(WindowHandle dialog) {
  int id;
  {
    DialogState& s = dialog_state();
    Lock lock(s.mutex);
    auto it = s.dialogs.find(dialog);
    if (it == s.dialogs.end() || !it->second.focus) return;
    // The focus is cleared before the message goes out. A procedure that moves the focus or opens
    // something from its EN_KILLFOCUS handler then finds none and does not hear the same loss
    // twice.
    id = std::exchange(it->second.focus, 0);
  }
  command(dialog, id, EN_KILLFOCUS);
}

// The focus goes to control id (0: none); only an edit keeps it.
void move_focus(WindowHandle dialog, int id) {
  DialogState& s = dialog_state();
  {
    Lock lock(s.mutex);
    auto it = s.dialogs.find(dialog);
    // An edit that already has the focus keeps it and no message is sent. Id 0 goes on, to take
    // the focus away from whichever edit has it.
    if (it == s.dialogs.end() || (id && it->second.focus == id)) return;
  }
  kill_focus(dialog);
  Lock lock(s.mutex);
  // Looked up afresh, because the procedure has just run and may have closed the dialog. Going
  // from an edit to a button leaves the focus at 0, as the button does not keep it.
  auto it = s.dialogs.find(dialog);
  Control* c = id ? find_control(dialog, id) : nullptr;
  if (it != s.dialogs.end() && c && c->class_name == WC_EDIT) it->second.focus = id;
}

// Tab: the focus goes to the following enabled control that takes it.
void tab_focus(WindowHandle dialog) {
  DialogState& s = dialog_state();
  // Stays 0 when no control can take the focus; move_focus then just takes it from the edit that
  // had it.
  int next = 0;
  {
    Lock lock(s.mutex);
    auto it = s.dialogs.find(dialog);
    if (it == s.dialogs.end()) return;
    const std::vector<Control>& all = it->second.controls;
    size_t at = all.size();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].id == it->second.focus) at = i;
    for (size_t k = 1; k <= all.size(); ++k) {
      // The search wraps round and tries the focused control last. With five controls and the
      // focus at index 3 the order is 4, 0, 1, 2, 3.
      const Control& c = all[(at + k) % all.size()];
      bool takes_focus =
          c.class_name != WC_STATIC && !(c.class_name == WC_BUTTON && (c.style & BS_TYPEMASK) == BS_GROUPBOX);
      if (c.enabled && takes_focus) {
        next = c.id;
        break;
      }
    }
  }
  move_focus(dialog, next);
}

// Pages are made the first time they are shown and kept until the sheet closes, so what was
// entered on one survives a change of tab. Returns 0, with the current page unchanged, for an
// index out of range or a page that cannot be made.
WindowHandle show_page(Frame& frame, int index) {
  DialogState& s = dialog_state();
  if (index < 0 || index >= static_cast<int>(frame.pages.size())) return 0;
  WindowHandle page, shown;
  {
    Lock lock(s.mutex);
    // Both handles are copied because the lock is not held across kill_focus and make_dialog,
    // which run the pages' procedures.
    page = frame.made[index];
    shown = frame.made[frame.current];
  }
  // The page that goes out of sight takes its focus with it.
  if (shown && shown != page) kill_focus(shown);
  if (!page) {
    const PropertySheetPage& info = frame.pages[index];
    int rect[4] = {0, 0, 0, 0};
    gui_get_window_rect(frame.window, rect);
    page = make_dialog(info.module, info.template_id, info.proc, info.lparam, rect[0] + SHEET_MARGIN,
                       rect[1] + SHEET_TABS_HEIGHT, &frame.made[index]);
    if (!page) return 0;
  }
  Lock lock(s.mutex);
  // Changed only after the page exists. While a new page handles WM_INITDIALOG, `current` still
  // names the page shown before it.
  frame.current = index;
  for (WindowHandle made : frame.made) {
    auto it = s.dialogs.find(made);
    if (it != s.dialogs.end()) it->second.visible = made == page;
  }
  return page;
}

// Every page made so far gives up its focus before the first PSN_APPLY, so typed text has reached
// all the pages before one of them applies.
void sheet_ok(Frame& frame) {
  for (WindowHandle page : frame.made)
    if (page) kill_focus(page);
  for (size_t i = 0; i < frame.made.size(); ++i) {
    WindowHandle page = frame.made[i];
    if (!page) continue;
    NotifyHeader header{page, 0, PSN_APPLY};
    // A refusal stops the round and brings the refusing page to the front. If the second of three
    // pages refuses, the first has already applied, the third is not asked, and the sheet stays
    // open.
    if (send_notify(page, &header) == PSNRET_INVALID_NOCHANGEPAGE) {
      show_page(frame, static_cast<int>(i));
      return;
    }
  }
  end_frame(frame, 1);
}

// The current page may keep the sheet open, unless the program quits.
void sheet_cancel(Frame& frame, bool may_refuse = true) {
  // Only the page in view is asked whether the sheet may close, and a nonzero answer keeps it
  // open. After that each page made hears PSN_RESET, whose answer is ignored, and the sheet ends
  // with 0.
  WindowHandle current = frame.made[frame.current];
  if (current) {
    NotifyHeader query{current, 0, PSN_QUERYCANCEL};
    if (send_notify(current, &query) && may_refuse) return;
  }
  for (WindowHandle page : frame.made) {
    if (!page) continue;
    NotifyHeader reset{page, 0, PSN_RESET};
    send_notify(page, &reset);
  }
  end_frame(frame, 0);
}

// The program quits: a sheet cancels whatever its pages answer, a dialog
// hears its close box (which cancels) and ends as cancelled if it stayed.
void cancel_for_quit(Frame& frame) {
  if (frame.sheet) {
    sheet_cancel(frame, false);
    return;
  }
  gui_send_message(frame.window, WM_CLOSE, 0, 0);
  if (!frame.ended) end_frame(frame, IDCANCEL);
}

// The first enabled button of the default type, in template order. If there is none the answer is
// IDOK, even when the dialog has no control of that id: the procedure gets the command all the
// same.
int default_button_id(WindowHandle dialog) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.dialogs.find(dialog);
  if (it != s.dialogs.end()) {
    for (const Control& control : it->second.controls) {
      if (control.class_name == WC_BUTTON && (control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && control.enabled) {
        return control.id;
      }
    }
  }
  return IDOK;
}

// The default button of a dialog, OK of a sheet.
void press_default(Frame& frame) {
  if (frame.sheet) {
    sheet_ok(frame);
  } else {
    // The edit reports its loss of focus before the button's command, so a procedure that reads
    // its edits on EN_KILLFOCUS has the values when it handles the button.
    kill_focus(frame.window);
    command(frame.window, default_button_id(frame.window), BN_CLICKED);
  }
}

// Runs an opened dialog or sheet to its end and returns the result; destroying the windows and
// popping the frame is left to the caller. The answer may come from the driver, the default button
// or messages handled in the loop. `log_id` is the template's id for a dialog and 0 for a sheet.
intptr_t run_frame(Frame& frame, int log_id) {
  DialogState& s = dialog_state();
  // Paired with input_modal_dialog_end below. A return added between the two would leave the input
  // layer in its modal state.
  input_modal_dialog_begin();
  gui_log_fields("dialog", {"open", std::to_string(log_id), frame.caption});
  // Copied out and called without the lock, so a driver may act on the dialog, open another, or
  // replace itself through gui_set_dialog_driver.
  DialogDriver driver;
  {
    Lock lock(s.mutex);
    driver = s.driver;
  }
  WindowHandle top = frame.sheet ? frame.made[frame.current] : frame.window;
  if (driver) driver(top);
  // In a real window the user answers; headless only a script line does.
  bool wait = !driver && (!gui_is_headless() || gui_script_dialog_lines_pending());
  // Reached with the frame still open when a driver left it so, or in a headless run with no
  // script line for dialogs pending. Nobody else would answer, and the loop below would have
  // nothing to end it.
  if (!frame.ended && !wait) {
    press_default(frame);
    // A procedure that ignores its default button still lets the run go on.
    if (!frame.ended) end_frame(frame, frame.sheet ? 1 : default_button_id(frame.window));
  }
  // The quit message goes on to the outer loop first, so that whatever the
  // cancel opens ends at once too; then the dialog ends cancelled.
  if (!gui_run_modal_loop([&] { return frame.ended; })) cancel_for_quit(frame);
  input_modal_dialog_end();
  gui_log_fields("dialog", {"end", std::to_string(log_id), std::to_string(frame.result)});
  return frame.result;
}

// The frame goes on the list before its dialog is made, so a dialog opened during WM_INITDIALOG
// lands above it. The reference is good until pop_frame.
Frame& push_frame() {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  s.frames.push_back(std::make_unique<Frame>());
  s.frames.back()->opened = gui_modal_opening();
  return *s.frames.back();
}

// Removed by address and not from the end, since a modeless dialog created in the meantime may lie
// above this frame. The reference is dead afterwards, so callers copy the result first.
void pop_frame(Frame& frame) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  std::erase_if(s.frames, [&](const std::unique_ptr<Frame>& f) { return f.get() == &frame; });
}

// ---------------------------------------------------------------------------
// Actions

struct Words {
  std::vector<std::string> words;
  std::vector<size_t> starts;  // where each word begins in the line
};

// For "text 12  a b" the words are text, 12, a and b, with starts 0, 5, 9 and 11. The starts let
// the `text` action take the rest of the line with its inner spaces intact.
Words split(const std::string& line) {
  Words out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.words.push_back(line.substr(start, i - start));
    out.starts.push_back(start);
  }
  return out;
}

// Base 0 accepts hexadecimal and octal as well: "0x1B" is 27 and "010" is 8. An empty word,
// trailing characters as in "12x" or a value outside 32 bits gives nothing.
std::optional<int> number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  long value = std::strtol(word.c_str(), &end, 0);
  if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Returns false so that a caller can set the reason and leave in one statement. `error` must not
// be null.
bool fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

// The fields are collected under the lock and logged after it is released. Each line holds the
// dialog's id, the control's id, class, enabled and checked flags, the selection or position, and
// the text.
void dump_dialog(WindowHandle dialog) {
  DialogState& s = dialog_state();
  std::vector<std::vector<std::string>> lines;
  {
    Lock lock(s.mutex);
    auto it = s.dialogs.find(dialog);
    if (it == s.dialogs.end()) return;
    for (const Control& c : it->second.controls) {
      bool ranged = c.class_name == WC_UPDOWN || c.class_name == WC_TRACKBAR || c.class_name == WC_PROGRESS ||
                    c.class_name == WC_SCROLLBAR;
      int sel = ranged ? c.pos : c.sel;
      std::string text = c.text;
      // A combo box with a selection reports the first cell of that row, and its own text only
      // when nothing is selected.
      if (c.class_name == WC_COMBOBOX && c.sel >= 0 && c.sel < static_cast<int>(c.rows.size())) {
        text = c.rows[c.sel].empty() ? std::string() : c.rows[c.sel][0];
      }
      lines.push_back({std::to_string(it->second.id), std::to_string(c.id), c.class_name, c.enabled ? "1" : "0",
                       c.checked ? "1" : "0", std::to_string(sel), text});
    }
  }
  for (const auto& fields : lines) gui_log_fields("control", fields);
}

// The acts on one control; the control was checked to exist and be enabled.
bool act_on_control(WindowHandle dialog, const std::string& verb, int id, const Words& w, const std::string& line,
                    std::string* error) {
  DialogState& s = dialog_state();
  // Held until a message has to go out. The mutex is recursive, so unlocking here really frees it
  // only if the caller does not hold it too; gui_dialog_act closes its own locked block before the
  // call.
  std::unique_lock<std::recursive_mutex> lock(s.mutex);
  Control* c = find_control(dialog, id);
  // A copy, because `c` is not to be used once the lock has been released and the class is still
  // needed then.
  std::string cls = c->class_name;
  auto arg = [&]() -> std::optional<int> { return w.words.size() > 2 ? number(w.words[2]) : std::nullopt; };
  // The user reaches for the control: the edit that had the focus hears
  // first, before the control changes. Null when the control went meanwhile.
  auto reach = [&]() -> Control* {
    lock.unlock();
    move_focus(dialog, id);
    lock.lock();
    return find_control(dialog, id);
  };
  // Captures `c` by reference, so after `c = reach()` the same test looks at the control as it is
  // now.
  auto has_row = [&](std::optional<int> row) { return row && *row >= 0 && *row < static_cast<int>(c->rows.size()); };
  if (verb == "click") {
    if (cls != WC_BUTTON) return fail(error, "control " + std::to_string(id) + " is no button");
    // The control vanished while the old edit handled its loss of focus. The action counts as
    // done, since the dialog did respond to it.
    if (!(c = reach())) return true;
    uint32_t type = c->style & BS_TYPEMASK;
    // The state changes before BN_CLICKED goes out, so the procedure reads the new value when it
    // handles the click.
    if (type == BS_AUTOCHECKBOX) c->checked = !c->checked;
    if (type == BS_AUTORADIOBUTTON) {
      // The group runs from the control with WS_GROUP at or before this one
      // to the next one with it.
      std::vector<Control>& all = s.dialogs[dialog].controls;
      size_t at = static_cast<size_t>(c - all.data());
      size_t first = at;
      while (first > 0 && !(all[first].style & WS_GROUP)) --first;
      // The first control passes despite its own WS_GROUP, and the next one that has it ends the
      // loop. With the style on indexes 0 and 3, a click on 1 covers 0 to 2, and only auto radio
      // buttons among them change.
      for (size_t i = first; i < all.size() && (i == first || !(all[i].style & WS_GROUP)); ++i) {
        if (all[i].class_name == WC_BUTTON && (all[i].style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
          all[i].checked = i == at;
        }
      }
    }
    lock.unlock();
    command(dialog, id, BN_CLICKED);
    return true;
  }
  if (verb == "select") {
    std::optional<int> row = arg();
    if (!has_row(row)) return fail(error, "no such row");
    // The row is tested again: the procedure may have cleared or refilled the list when it heard
    // EN_KILLFOCUS.
    if (!(c = reach()) || !has_row(row)) return true;
    c->sel = *row;
    lock.unlock();
    // A list view reports through WM_NOTIFY with the row in the notice; other classes send a plain
    // WM_COMMAND, and the procedure asks gui_dlg_sel for the row.
    if (cls == WC_LISTVIEW) {
      NotifyItemActivate notice{{dialog, static_cast<uintptr_t>(id), LVN_ITEMCHANGED}, *row};
      send_notify(dialog, &notice.header);
    } else {
      command(dialog, id, cls == WC_COMBOBOX ? CBN_SELCHANGE : LBN_SELCHANGE);
    }
    return true;
  }
  if (verb == "spin") {
    std::optional<int> delta = arg();
    if (cls != WC_UPDOWN || !delta) return fail(error, "'spin' needs an up-down control and a step");
    if (!(c = reach())) return true;
    // The procedure sees the position before the change and the proposed step. It may refuse with
    // a nonzero answer or alter `delta`, which is read back from this same structure below.
    NotifyUpDown notice{{dialog, static_cast<uintptr_t>(id), UDN_DELTAPOS}, c->pos, *delta};
    lock.unlock();
    if (send_notify(dialog, &notice.header)) return true;  // the procedure refused the change
    lock.lock();
    c = find_control(dialog, id);
    if (!c) return true;
    // Added in 64 bits, because a large step could overflow an int before the clamp. On a range
    // from 100 down to 0, position 95 with step 10 gives 105 and is held at 100.
    int64_t wanted = static_cast<int64_t>(c->pos) + notice.delta;
    c->pos = static_cast<int>(std::clamp<int64_t>(wanted, std::min(c->low, c->high), std::max(c->low, c->high)));
    uint32_t pos = static_cast<uint32_t>(c->pos);
    lock.unlock();
    // The position travels in the upper half of a 32-bit value, so only its low 16 bits arrive;
    // gui_dlg_pos gives the whole number. The last parameter is the control's id, not a window.
    gui_send_message(dialog, WM_VSCROLL, (pos << 16) | SB_THUMBPOSITION, id);
    return true;
  }
  if (verb == "slider") {
    std::optional<int> wanted = arg();
    if (cls != WC_TRACKBAR || !wanted) return fail(error, "'slider' needs a trackbar and a position");
    if (!(c = reach())) return true;
    // A position outside the range is no error: it is moved to the nearer end, and the procedure
    // is told the clamped value.
    c->pos = std::clamp(*wanted, std::min(c->low, c->high), std::max(c->low, c->high));
    uint32_t pos = static_cast<uint32_t>(c->pos);
    lock.unlock();
    gui_send_message(dialog, WM_HSCROLL, (pos << 16) | SB_THUMBPOSITION, id);
    return true;
  }
  if (verb == "text") {
    if (cls != WC_EDIT) return fail(error, "control " + std::to_string(id) + " is no edit box");
    if (c->style & ES_READONLY) return fail(error, "edit box " + std::to_string(id) + " is read-only");
    if (!(c = reach())) return true;
    // The text runs from the third word to the last character that is not blank, so "text 12  a b
    // " sets "a b". Without a third word, `start` is the end of the line and the edit is emptied.
    size_t start = w.words.size() > 2 ? w.starts[2] : line.size();
    size_t end = line.find_last_not_of(" \t\r");
    c->text = start < line.size() && end != std::string::npos ? line.substr(start, end + 1 - start) : "";
    lock.unlock();
    command(dialog, id, EN_CHANGE);
    return true;
  }
  if (verb == "dblclick") {
    std::optional<int> row = arg();
    if (cls != WC_LISTVIEW || !has_row(row)) return fail(error, "'dblclick' needs a list view and a row");
    if (!(c = reach()) || !has_row(row)) return true;
    // Sets the selection as `select` does, but the procedure hears only NM_DBLCLK, with no
    // LVN_ITEMCHANGED before it.
    c->sel = *row;
    lock.unlock();
    NotifyItemActivate notice{{dialog, static_cast<uintptr_t>(id), NM_DBLCLK}, *row};
    send_notify(dialog, &notice.header);
    return true;
  }
  return fail(error, "unknown dialog action '" + verb + "'");
}

}  // namespace

// Returns false for module 0 and for an id the module has already registered; in the second case
// the earlier template stays.
bool gui_register_dialog(ModuleHandle module, int id, const DialogTemplate& dialog) {
  if (module == 0) return false;
  auto stored = std::make_unique<StoredTemplate>();
  stored->caption = dialog.caption ? dialog.caption : "";
  stored->rect[0] = dialog.x;
  stored->rect[1] = dialog.y;
  stored->rect[2] = dialog.width;
  stored->rect[3] = dialog.height;
  // The texts are copied: a module's data goes away when it is unloaded.
  stored->texts.reserve(dialog.controls.size() * 2);
  for (const DialogControlTemplate& row : dialog.controls) {
    DialogControlTemplate copy = row;
    // The pointers taken from `texts` need the reserve above, two strings for each control. If the
    // vector grew, short strings kept inside their string objects would move and the earlier
    // pointers would dangle.
    stored->texts.push_back(row.text ? row.text : "");
    copy.text = stored->texts.back().c_str();
    stored->texts.push_back(row.class_name ? row.class_name : "");
    copy.class_name = stored->texts.back().c_str();
    stored->controls.push_back(copy);
  }
  stored->view = DialogTemplate{stored->caption.c_str(), dialog.x, dialog.y, dialog.width, dialog.height,
                                stored->controls};
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  return s.templates.emplace(ModuleKey{module, id}, std::move(stored)).second;
}

// The pointer leads into the stored template and outlives the lock. It is good until
// gui_dialog_drop_module removes the module or the state is reset.
const DialogTemplate* gui_find_dialog(ModuleHandle module, int id) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.templates.find(ModuleKey{module, id});
  return it == s.templates.end() ? nullptr : &it->second->view;
}

// Returns -1 when the template is missing or the window cannot be made, otherwise the result the
// dialog ended with. A procedure that ends its dialog with -1 cannot be told from a failure.
intptr_t gui_dialog_box(ModuleHandle module, int id, WindowHandle, DialogProc proc, LParam init) {
  if (!gui_find_dialog(module, id)) return -1;
  Frame& frame = push_frame();
  // Dialogs are top-level windows of their own; the procedure places them
  // over the owner (gui_center_window).
  WindowHandle window = make_dialog(module, id, proc, init, -1, -1);
  if (!window) {
    pop_frame(frame);
    return -1;
  }
  {
    DialogState& s = dialog_state();
    Lock lock(s.mutex);
    frame.window = window;
    frame.caption = s.dialogs[window].caption;
  }
  // A procedure may end its dialog while it is being made.
  intptr_t result = run_frame(frame, id);
  destroy_dialog(window);
  pop_frame(frame);
  return result;
}

// Makes the dialog and returns at once, without a modal loop. Its frame stays on the list so that
// gui_top_dialog and gui_dialog_views see it, and is swept out by a later call here once the
// window is gone.
WindowHandle gui_create_dialog(ModuleHandle module, int id, WindowHandle, DialogProc proc, LParam init) {
  if (!gui_find_dialog(module, id)) return 0;
  DialogState& s = dialog_state();
  {
    // Frames of modeless dialogs whose windows are gone.
    Lock lock(s.mutex);
    std::erase_if(s.frames, [](const std::unique_ptr<Frame>& f) { return f->modeless && !gui_is_window(f->window); });
  }
  Frame& frame = push_frame();
  frame.modeless = true;
  WindowHandle window = make_dialog(module, id, proc, init, -1, -1);
  if (!window) {
    pop_frame(frame);
    return 0;
  }
  Lock lock(s.mutex);
  frame.window = window;
  frame.caption = s.dialogs[window].caption;
  gui_log_fields("dialog", {"create", std::to_string(id), frame.caption});
  return window;
}

// True means the message has been dispatched, so the caller must not dispatch it again. Only
// messages addressed to the dialog window itself are taken; one for a child window is left to the
// caller.
bool gui_is_dialog_message(WindowHandle dialog, const GuiMessage& message) {
  if (!dialog || message.window != dialog) return false;
  gui_dispatch_message(message);
  return true;
}

// Works on a dialog box and on a modeless dialog, but does nothing for a sheet or its pages. A
// modeless dialog is only marked as ended: gui_top_dialog passes over it, and its window stays.
void gui_end_dialog(WindowHandle dialog, intptr_t result) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  Frame* frame = frame_of(dialog);
  if (frame && !frame->sheet && frame->window == dialog) end_frame(*frame, result);
}

// Returns 1 when the pages applied, 0 when the sheet was cancelled or its first page could not be
// made, and -1 when there are no pages or a template is missing. All templates are checked before
// anything is created.
intptr_t gui_property_sheet(WindowHandle owner, const std::string& caption, const std::vector<PropertySheetPage>& pages,
                            int start_page) {
  if (pages.empty()) return -1;
  register_class_once();
  int width = 0, height = 0;
  for (const PropertySheetPage& page : pages) {
    const DialogTemplate* view = gui_find_dialog(page.module, page.template_id);
    if (!view) return -1;
    width = std::max(width, view->width);
    height = std::max(height, view->height);
  }
  width += 2 * SHEET_MARGIN;
  height += SHEET_TABS_HEIGHT + SHEET_BUTTONS_HEIGHT;
  int owner_rect[4] = {0, 0, width, height};
  gui_get_window_rect(owner, owner_rect);
  Frame& frame = push_frame();
  WindowHandle window = gui_create_window(DIALOG_CLASS, caption, WS_POPUP, owner_rect[0], owner_rect[1], width,
                                          height, 0);
  {
    DialogState& s = dialog_state();
    Lock lock(s.mutex);
    frame.sheet = true;
    frame.window = window;
    frame.caption = caption;
    frame.pages = pages;
    // Sized once, before a page is made. show_page hands make_dialog the address of one of these
    // slots, which a later resize would make invalid.
    frame.made.assign(pages.size(), 0);
  }
  gui_center_window(window, owner);
  // A start page out of range falls back to the first.
  int start = start_page >= 0 && start_page < static_cast<int>(pages.size()) ? start_page : 0;
  intptr_t result = 0;
  if (show_page(frame, start)) result = run_frame(frame, 0);
  // The pages go while the frame is still on the list, so a page can find its sheet with
  // gui_sheet_of during its last messages.
  for (WindowHandle page : frame.made) {
    if (page) destroy_dialog(page);
  }
  gui_destroy_window(window);
  pop_frame(frame);
  return result;
}

// Searches from the newest frame down, past ended ones and modeless ones whose window is gone. For
// a sheet the answer is the page in view, since that is where the controls are. A modal dialog
// still being made answers 0 and does not yield to the one below.
WindowHandle gui_top_dialog() {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  for (auto it = s.frames.rbegin(); it != s.frames.rend(); ++it) {
    const Frame& frame = **it;
    if (frame.ended) continue;
    if (frame.modeless && !gui_is_window(frame.window)) continue;
    return frame.sheet ? frame.made[frame.current] : frame.window;
  }
  return 0;
}

void gui_dialog_want_raw_keys(WindowHandle dialog, bool wanted) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.dialogs.find(dialog);
  if (it != s.dialogs.end()) it->second.raw_keys = wanted;
}

WindowHandle gui_raw_keys_dialog() {
  WindowHandle top = gui_top_dialog();
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.dialogs.find(top);
  return it != s.dialogs.end() && it->second.raw_keys ? top : 0;
}

// Answers for pages alone: the sheet's own window and a plain dialog both give 0.
WindowHandle gui_sheet_of(WindowHandle page) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  Frame* frame = frame_of(page);
  return frame && frame->sheet && frame->window != page ? frame->window : 0;
}

void gui_sheet_set_multiline(WindowHandle sheet, bool multiline) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  Frame* frame = frame_of(sheet);
  if (frame && frame->sheet && frame->window == sheet) frame->multiline = multiline;
}

// Lists just the pages already made, in tab order; a page never shown has no window yet.
std::vector<WindowHandle> gui_sheet_pages(WindowHandle sheet) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  std::vector<WindowHandle> pages;
  Frame* frame = frame_of(sheet);
  if (!frame || !frame->sheet || frame->window != sheet) return pages;
  for (WindowHandle page : frame->made)
    if (page) pages.push_back(page);
  return pages;
}

// run_frame copies the driver when a dialog opens, so a change applies from the next one. An empty
// driver restores the usual choice between waiting and pressing the default button.
void gui_set_dialog_driver(DialogDriver driver) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  s.driver = std::move(driver);
}

// Carries out one line of text on the top dialog. Whole-dialog actions come first (dump, ok,
// cancel, close, tab, key); the others need a control id as their second word and go to
// act_on_control. False means the line could not be carried out and `error` says why, not that the
// procedure refused it.
bool gui_dialog_act(const std::string& action, std::string* error) {
  Words w = split(action);
  if (w.words.empty()) return fail(error, "empty dialog action");
  DialogState& s = dialog_state();
  WindowHandle dialog = gui_top_dialog();
  Frame* frame;
  {
    Lock lock(s.mutex);
    frame = dialog ? frame_of(dialog) : nullptr;
  }
  if (!frame) return fail(error, "no dialog is open");
  const std::string& verb = w.words[0];
  if (verb == "dump") {
    dump_dialog(dialog);
    return true;
  }
  if (verb == "ok" || verb == "cancel" || verb == "close") {
    if (frame->sheet) {
      if (verb == "ok") {
        sheet_ok(*frame);
      } else {
        sheet_cancel(*frame);
      }
    } else if (verb == "close") {
      // `close` sends WM_CLOSE, which the procedure may handle itself before it turns into a
      // cancel. `ok` and `cancel` send the button's command directly, whether or not the dialog
      // has such a button or has it enabled.
      gui_send_message(dialog, WM_CLOSE, 0, 0);
    } else {
      if (verb == "ok") kill_focus(dialog);
      command(dialog, verb == "ok" ? IDOK : IDCANCEL, BN_CLICKED);
    }
    return true;
  }
  if (verb == "tab") {
    std::optional<int> page = w.words.size() > 1 ? number(w.words[1]) : std::nullopt;
    if (!frame->sheet || !page || !show_page(*frame, *page)) return fail(error, "no such page");
    return true;
  }
  if (verb == "key") {
    std::optional<int> key = w.words.size() > 1 ? number(w.words[1]) : std::nullopt;
    if (!key) return fail(error, "'key' needs a key code");
    if (*key == VK_RETURN) {
      press_default(*frame);
    } else if (*key == VK_TAB) {
      tab_focus(dialog);
    } else if (*key == VK_ESCAPE) {
      if (frame->sheet) {
        sheet_cancel(*frame);
      } else {
        command(dialog, IDCANCEL, BN_CLICKED);
      }
    } else {
      // Keys other than Return, Tab and Escape arrive as a bare WM_KEYDOWN at the dialog; no edit
      // receives them as text.
      gui_send_message(dialog, WM_KEYDOWN, static_cast<WParam>(*key), 0);
    }
    return true;
  }
  std::optional<int> id = w.words.size() > 1 ? number(w.words[1]) : std::nullopt;
  if (!id) return fail(error, "'" + verb + "' needs a control id");
  {
    Lock lock(s.mutex);
    Control* c = find_control(dialog, *id);
    if (!c) return fail(error, "no control " + std::to_string(*id));
    // An edit disabled while it has the focus can still lose it.
    if (verb == "leave") {
      // Leaving an edit that does not have the focus succeeds and sends nothing.
      if (s.dialogs[dialog].focus != *id) return true;
    } else if (!c->enabled) {
      return fail(error, "control " + std::to_string(*id) + " is disabled");
    }
  }
  if (verb == "leave") {
    kill_focus(dialog);
    return true;
  }
  return act_on_control(dialog, verb, *id, w, action, error);
}

// ---------------------------------------------------------------------------
// Items

namespace {

// Runs `fn` on the control under the lock, or returns `absent` when the dialog or control does not
// exist, so the calls below are harmless on a wrong id. `fn` must not send messages. The setters
// end in `, 0` merely to have a value to return.
template <typename Fn>
auto with_control(WindowHandle dialog, int id, Fn fn, decltype(fn(std::declval<Control&>())) absent) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  Control* c = find_control(dialog, id);
  return c ? fn(*c) : absent;
}

}  // namespace

// Sends no EN_CHANGE, unlike the `text` action, so a procedure can fill its edits without hearing
// itself. The other setters here are silent too.
void gui_dlg_set_text(WindowHandle dialog, int id, const std::string& text) {
  with_control(dialog, id, [&](Control& c) { return c.text = text, 0; }, 0);
}

std::string gui_dlg_text(WindowHandle dialog, int id) {
  return with_control(dialog, id, [](Control& c) { return c.text; }, std::string());
}

void gui_dlg_set_int(WindowHandle dialog, int id, int value) { gui_dlg_set_text(dialog, id, std::to_string(value)); }

// Always decimal, so "010" is 10 here. Empty text, trailing characters or a value outside 32 bits
// gives 0 with `ok` false; a caller that passes no `ok` cannot tell that from a real 0.
int gui_dlg_int(WindowHandle dialog, int id, bool* ok) {
  std::string text = gui_dlg_text(dialog, id);
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  bool good = !text.empty() && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
  if (ok) *ok = good;
  return good ? static_cast<int>(value) : 0;
}

void gui_dlg_check(WindowHandle dialog, int id, bool checked) {
  with_control(dialog, id, [&](Control& c) { return c.checked = checked, 0; }, 0);
}

bool gui_dlg_checked(WindowHandle dialog, int id) {
  return with_control(dialog, id, [](Control& c) { return c.checked; }, false);
}

void gui_dlg_check_radio(WindowHandle dialog, int first, int last, int id) {
  // Both ends are included and ids without a control are skipped. An `id` outside the range clears
  // the whole group.
  for (int i = first; i <= last; ++i) gui_dlg_check(dialog, i, i == id);
}

// Disabling the edit that has the focus does not take the focus from it.
void gui_dlg_enable(WindowHandle dialog, int id, bool enabled) {
  with_control(dialog, id, [&](Control& c) { return c.enabled = enabled, 0; }, 0);
}

bool gui_dlg_enabled(WindowHandle dialog, int id) {
  return with_control(dialog, id, [](Control& c) { return c.enabled; }, false);
}

bool gui_dlg_exists(WindowHandle dialog, int id) {
  return with_control(dialog, id, [](Control&) { return true; }, false);
}

int gui_dlg_add_row(WindowHandle dialog, int id, const std::vector<std::string>& cells, LParam data) {
  return with_control(
      dialog, id,
      [&](Control& c) {
        c.rows.push_back(cells);
        c.data.push_back(data);
        return static_cast<int>(c.rows.size()) - 1;
      },
      -1);
}

void gui_dlg_clear_rows(WindowHandle dialog, int id) {
  with_control(
      dialog, id,
      [](Control& c) {
        c.rows.clear();
        c.data.clear();
        // The selection must go with the rows, or it would point at whatever is added next.
        c.sel = -1;
        return 0;
      },
      0);
}

int gui_dlg_row_count(WindowHandle dialog, int id) {
  return with_control(dialog, id, [](Control& c) { return static_cast<int>(c.rows.size()); }, 0);
}

std::string gui_dlg_row_text(WindowHandle dialog, int id, int row, int column) {
  return with_control(
      dialog, id,
      [&](Control& c) {
        if (row < 0 || row >= static_cast<int>(c.rows.size())) return std::string();
        const std::vector<std::string>& cells = c.rows[row];
        return column >= 0 && column < static_cast<int>(cells.size()) ? cells[column] : std::string();
      },
      std::string());
}

LParam gui_dlg_row_data(WindowHandle dialog, int id, int row) {
  return with_control(
      dialog, id,
      [&](Control& c) { return row >= 0 && row < static_cast<int>(c.data.size()) ? c.data[row] : LParam{0}; },
      LParam{0});
}

void gui_dlg_set_sel(WindowHandle dialog, int id, int row) {
  with_control(
      dialog, id,
      [&](Control& c) { return c.sel = row >= 0 && row < static_cast<int>(c.rows.size()) ? row : -1, 0; }, 0);
}

int gui_dlg_sel(WindowHandle dialog, int id) {
  return with_control(dialog, id, [](Control& c) { return c.sel; }, -1);
}

void gui_dlg_set_columns(WindowHandle dialog, int id, const std::vector<std::pair<std::string, int>>& columns) {
  with_control(dialog, id, [&](Control& c) { return c.columns = columns, 0; }, 0);
}

void gui_dlg_set_cell(WindowHandle dialog, int id, int row, int column, const std::string& text) {
  with_control(
      dialog, id,
      [&](Control& c) {
        if (row < 0 || row >= static_cast<int>(c.rows.size()) || column < 0) return 0;
        std::vector<std::string>& cells = c.rows[row];
        // A short row grows to reach the column: writing column 3 of a row with one cell makes
        // four, the two between them empty. Missing rows are not added.
        if (static_cast<int>(cells.size()) <= column) cells.resize(column + 1);
        cells[column] = text;
        return 0;
      },
      0);
}

void gui_dlg_set_range(WindowHandle dialog, int id, int low, int high) {
  with_control(
      dialog, id,
      [&](Control& c) {
        c.low = low;
        c.high = high;
        // The position is pulled into the new range at once: 50 becomes 10 when the range is set
        // to 10 down to 0.
        c.pos = std::clamp(c.pos, std::min(low, high), std::max(low, high));
        return 0;
      },
      0);
}

void gui_dlg_set_pos(WindowHandle dialog, int id, int pos) {
  with_control(
      dialog, id, [&](Control& c) { return c.pos = std::clamp(pos, std::min(c.low, c.high), std::max(c.low, c.high)), 0; },
      0);
}

int gui_dlg_pos(WindowHandle dialog, int id) {
  return with_control(dialog, id, [](Control& c) { return c.pos; }, 0);
}

// The first number is 1, so a frame's 0 means it has not been numbered. The count is kept outside
// DialogState, and gui_dialog_reset_for_test does not restart it.
uint64_t gui_modal_opening() {
  static std::atomic<uint64_t> count{0};
  return ++count;
}

void gui_center_window(WindowHandle window, WindowHandle owner) {
  int rect[4], parent[4];
  if (!gui_get_window_rect(window, rect) || !gui_get_window_rect(owner, parent)) return;
  // Rectangles are x, y, width, height. An owner at x 100 and 400 wide puts a window 200 wide at
  // 100 + 200 - 100 = 200. Nothing keeps the result on the screen, so a window larger than its
  // owner may get a negative position.
  gui_set_window_pos(window, parent[0] + parent[2] / 2 - rect[2] / 2, parent[1] + parent[3] / 2 - rect[3] / 2);
}

int gui_dialog_id(WindowHandle dialog) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.dialogs.find(dialog);
  return it == s.dialogs.end() ? 0 : it->second.id;
}

// A snapshot of what is on view, oldest frame first: one entry for a dialog, and for a sheet its
// current page with the sheet's tabs attached. Controls and rows are copied, so the caller can
// draw from it without the lock.
std::vector<DialogView> gui_dialog_views() {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  std::vector<DialogView> views;
  for (const auto& frame : s.frames) {
    std::vector<WindowHandle> shown;
    if (frame->sheet) {
      if (frame->current < static_cast<int>(frame->made.size())) shown.push_back(frame->made[frame->current]);
    } else {
      shown.push_back(frame->window);
    }
    for (WindowHandle window : shown) {
      auto it = s.dialogs.find(window);
      // A frame whose dialog is still being made has no model yet and is left out.
      if (it == s.dialogs.end()) continue;
      DialogView view{window, it->second.id, it->second.caption, {0, 0, 0, 0}, {}, it->second.module, {},
                      it->second.raw_keys};
      view.opened = frame->opened;
      gui_get_window_rect(window, view.rect);
      // Filled in the same order as `view.controls`, so that `layout.drawn[i]` below belongs to
      // control i.
      std::vector<DialogLayoutControl> laid;
      for (const Control& c : it->second.controls) {
        view.controls.push_back(DialogControlView{c.id, c.class_name, c.text, {c.rect[0], c.rect[1], c.rect[2], c.rect[3]},
                                                  c.style, c.enabled, c.checked, c.sel, c.pos, c.low, c.high, c.rows,
                                                  c.columns, c.image});
        // A static that shows a bitmap has no text to fit.
        laid.push_back(DialogLayoutControl{c.class_name, c.image ? std::string() : c.text, c.style,
                                           {c.rect[0], c.rect[1], c.rect[2], c.rect[3]}});
      }
      DialogLayout layout = dialog_layout(laid, view.rect[2], view.rect[3]);
      for (size_t i = 0; i < view.controls.size(); ++i) {
        DialogControlView& c = view.controls[i];
        std::copy_n(layout.drawn[i].begin(), 4, c.drawn);
        std::vector<int> widths = dialog_list_column_widths(c.columns, c.rows);
        // The computed widths replace those in the view alone; the control keeps the widths it was
        // given.
        for (size_t k = 0; k < widths.size(); ++k) c.columns[k].second = widths[k];
      }
      view.drawn_size[0] = layout.width;
      view.drawn_size[1] = layout.height;
      if (frame->sheet) {
        SheetView& sheet = view.sheet;
        sheet.window = frame->window;
        sheet.caption = gui_get_window_text(frame->window);
        gui_get_window_rect(frame->window, sheet.rect);
        for (const PropertySheetPage& page : frame->pages) {
          // Tab captions come from the templates because a page not yet shown has no dialog to
          // ask. If its module has been dropped the tab is blank.
          auto stored = s.templates.find(ModuleKey{page.module, page.template_id});
          sheet.tabs.push_back(stored == s.templates.end() ? std::string() : stored->second->caption);
        }
        sheet.current = frame->current;
        sheet.multiline = frame->multiline;
      }
      views.push_back(std::move(view));
    }
  }
  return views;
}

// Not to be called while a dialog runs: run_frame and its callers hold references to frames that
// this frees. The class flags are cleared so that the classes are registered again.
void gui_dialog_reset_for_test() {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  s.tabs.clear();
  s.item_classes_registered = false;
  s.templates.clear();
  s.dialogs.clear();
  s.frames.clear();
  s.driver = nullptr;
  s.class_registered = false;
}

// Takes away templates only. Open dialogs of the module keep their copied models, but pointers
// from gui_find_dialog to its templates die here.
void gui_dialog_drop_module(ModuleHandle module) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  std::erase_if(s.templates, [&](const auto& entry) { return entry.first.module == module; });
}

// ---------------------------------------------------------------------------
// Control windows and tab controls

namespace {

constexpr const char* ITEM_CLASS = "ryt control";

// The control a control window stands for, with its dialog.
Control* control_of_item(WindowHandle item) {
  // Call with the mutex held and never with 0: controls without a window have `item` 0, and the
  // first of them would match.
  DialogState& s = dialog_state();
  for (auto& [dialog, model] : s.dialogs)
    for (Control& c : model.controls)
      if (c.item == item) return &c;
  return nullptr;
}

LResult item_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if ((message == STM_SETIMAGE || message == STM_GETIMAGE) && wparam == IMAGE_BITMAP) {
    DialogState& s = dialog_state();
    Lock lock(s.mutex);
    Control* c = control_of_item(window);
    if (!c) return 0;
    // Both messages answer with the image held before the call, so whoever sets a new one gets the
    // old handle back. Nothing is freed here.
    uintptr_t previous = c->image;
    if (message == STM_SETIMAGE) c->image = static_cast<uintptr_t>(lparam);
    return static_cast<LResult>(previous);
  }
  if (message == WM_DESTROY) {
    DialogState& s = dialog_state();
    Lock lock(s.mutex);
    // Control windows and tab controls share this procedure, and each has just one of these two
    // records; the other line finds nothing. Clearing `item` lets gui_dlg_item make a new window
    // later.
    s.tabs.erase(window);
    if (Control* c = control_of_item(window)) c->item = 0;
  }
  return gui_def_window_proc(window, message, wparam, lparam);
}

void register_item_classes() {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  if (s.item_classes_registered) return;
  gui_register_class(WindowClass{ITEM_CLASS, item_window_proc, 0, 0, 0});
  gui_register_class(WindowClass{WC_TABCONTROL, item_window_proc, 0, 0, 0});
  s.item_classes_registered = true;
}

}  // namespace

// The window is made on the first request and the same one is returned afterwards. Its owner is
// the dialog, and item_window_proc clears the link when it is destroyed.
WindowHandle gui_dlg_item(WindowHandle dialog, int id) {
  register_item_classes();
  DialogState& s = dialog_state();
  int rect[4];
  {
    Lock lock(s.mutex);
    Control* c = find_control(dialog, id);
    if (!c) return 0;
    if (c->item) return c->item;
    std::copy(std::begin(c->rect), std::end(c->rect), rect);
  }
  WindowHandle item = gui_create_window(ITEM_CLASS, "", 0, rect[0], rect[1], rect[2], rect[3], dialog);
  Lock lock(s.mutex);
  // Looked up again because the lock was released while the window was created, and the earlier
  // pointer may no longer hold.
  Control* c = find_control(dialog, id);
  if (!c || !item) return 0;
  c->item = item;
  return item;
}

int gui_dlg_ctrl_id(WindowHandle item) {
  // Without this test, 0 would match the first control that has no window of its own.
  if (!item) return 0;
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  Control* c = control_of_item(item);
  return c ? c->id : 0;
}

uintptr_t gui_dlg_image(WindowHandle dialog, int id) {
  return with_control(dialog, id, [](Control& c) { return c.image; }, uintptr_t{0});
}

WindowHandle gui_create_tab_control(WindowHandle parent, int x, int y, int width, int height) {
  register_item_classes();
  WindowHandle tab = gui_create_window(WC_TABCONTROL, "", 0, x, y, width, height, parent);
  if (!tab) return 0;
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  s.tabs[tab] = TabControl{};
  return tab;
}

int gui_tab_insert_item(WindowHandle tab, int index, const std::string& text) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.tabs.find(tab);
  if (it == s.tabs.end() || index < 0) return -1;
  std::vector<std::string>& items = it->second.items;
  // An index past the end appends, and the return value is the place the item really got.
  size_t at = std::min(static_cast<size_t>(index), items.size());
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), text);
  // Keeps the same item selected when it moves: with B selected at 1, inserting at 0 or 1 puts it
  // at 2. A selection of -1 stays as it is.
  if (it->second.selection >= static_cast<int>(at)) ++it->second.selection;
  return static_cast<int>(at);
}

std::vector<std::string> gui_tab_items(WindowHandle tab) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.tabs.find(tab);
  return it == s.tabs.end() ? std::vector<std::string>() : it->second.items;
}

int gui_tab_select(WindowHandle tab, int index) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.tabs.find(tab);
  if (it == s.tabs.end() || index < 0 || index >= static_cast<int>(it->second.items.size())) return -1;
  // Returns the selection before the change, so -1 may mean either that nothing was selected or
  // that the call failed. The parent gets no notification.
  return std::exchange(it->second.selection, index);
}

int gui_tab_selection(WindowHandle tab) {
  DialogState& s = dialog_state();
  Lock lock(s.mutex);
  auto it = s.tabs.find(tab);
  return it == s.tabs.end() ? -1 : it->second.selection;
}
