/*
 * Runs dialogs and property sheets without a user and checks what their procedures hear, what the
 * controls then hold and what is logged. A driver set with gui_set_dialog_driver is called while
 * gui_dialog_box or gui_property_sheet has its dialog open, and acts on it through text actions
 * given to gui_dialog_act. The procedures note the messages they hear in global lists, which have
 * to be cleared before the step under test. The script tests send the same kind of actions from a
 * file named in the environment. Control windows and tab controls are tested by direct calls, with
 * no driver.
 */
#include "platform/gui_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace gui_dialog_test {
namespace {

constexpr int DIALOG_ID = 200;
// This is compared with the size of the step, not with the position reached: a step of 101 is
// refused, one of 100 is not.
constexpr int UPDOWN_REFUSES_ABOVE = 100;

// The order of the rows counts. WS_GROUP opens a radio group that runs up to the next WS_GROUP, so
// 11 to 13 exclude one another and 14 stands apart, and the dump in the log lists the controls in
// this same order.
constexpr DialogControlTemplate CONTROLS[] = {
    {IDOK, WC_BUTTON, "OK", 10, 100, 60, 20, BS_DEFPUSHBUTTON},
    {IDCANCEL, WC_BUTTON, "Cancel", 80, 100, 60, 20, BS_PUSHBUTTON},
    {10, WC_BUTTON, "Check", 10, 10, 80, 14, BS_AUTOCHECKBOX},
    {11, WC_BUTTON, "A", 10, 30, 40, 14, BS_AUTORADIOBUTTON | WS_GROUP},
    {12, WC_BUTTON, "B", 50, 30, 40, 14, BS_AUTORADIOBUTTON},
    {13, WC_BUTTON, "C", 90, 30, 40, 14, BS_AUTORADIOBUTTON},
    {14, WC_BUTTON, "D", 130, 30, 40, 14, BS_AUTORADIOBUTTON | WS_GROUP},
    {20, WC_EDIT, "", 10, 50, 60, 14, 0},
    {21, WC_UPDOWN, "", 70, 50, 12, 14, 0},
    {22, WC_TRACKBAR, "", 90, 50, 80, 14, 0},
    {23, WC_COMBOBOX, "", 10, 70, 80, 60, 0},
    {24, WC_LISTVIEW, "", 100, 70, 80, 20, 0},
    {25, WC_BUTTON, "Off", 180, 70, 40, 14, BS_PUSHBUTTON | WS_DISABLED},
};
// The title and the size come back in other tests: the log lines repeat the title, and the
// centring test subtracts 120 and 65, half of 240 and 130.
constexpr DialogTemplate TEMPLATE = {"Test dialog", 0, 0, 240, 130, CONTROLS};

// One message as test_proc heard it. For WM_INITDIALOG, the scroll messages and WM_KEYDOWN, value
// holds lparam instead; code stays 0 outside WM_NOTIFY.
struct Seen {
  uint32_t message;
  WParam wparam;
  int code;   // WM_NOTIFY
  int value;  // WM_NOTIFY: pos (up-down) or row
};
// The procedure only appends, starting with WM_INITDIALOG, so a driver clears the list right
// before the action it wants to look at.
std::vector<Seen> g_seen;

// The controls are filled on WM_INITDIALOG, so every dialog opened with this procedure starts
// alike: up-down at 3 within -5 to 40, trackbar from 0 to 10, two rows in each list. Returning
// FALSE leaves a message to the dialog's own handling, which is how WM_CLOSE comes to cancel.
intptr_t test_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG:
      gui_dlg_set_range(dialog, 21, -5, 40);
      gui_dlg_set_pos(dialog, 21, 3);
      gui_dlg_set_range(dialog, 22, 0, 10);
      gui_dlg_add_row(dialog, 23, {"first"}, 100);
      gui_dlg_add_row(dialog, 23, {"second"}, 200);
      gui_dlg_add_row(dialog, 24, {"row0", "x"}, 0);
      gui_dlg_add_row(dialog, 24, {"row1", "y"}, 0);
      g_seen.push_back({message, wparam, 0, static_cast<int>(lparam)});
      return FALSE;
    case WM_COMMAND:
      g_seen.push_back({message, wparam, 0, 0});
      // The low word of wparam is the control's id. Ending the dialog with it makes gui_dialog_box
      // return IDOK or IDCANCEL; other controls leave the dialog open.
      if ((wparam & 0xFFFF) == IDOK || (wparam & 0xFFFF) == IDCANCEL) gui_end_dialog(dialog, wparam & 0xFFFF);
      return TRUE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NotifyHeader*>(lparam);
      int value = 0;
      if (header->code == UDN_DELTAPOS) {
        // The larger notice begins with the NotifyHeader, so the same lparam can be read as
        // either, but only once the code has told which notice it is.
        auto* spin = reinterpret_cast<NotifyUpDown*>(lparam);
        value = spin->pos;
        g_seen.push_back({message, wparam, header->code, value});
        // The notice comes before the change, so pos is still the old position, and a nonzero
        // answer keeps it: at -5, a step of 101 is noted with -5 and leaves -5.
        return spin->delta > UPDOWN_REFUSES_ABOVE;
      }
      if (header->code == NM_DBLCLK) value = reinterpret_cast<NotifyItemActivate*>(lparam)->item;
      g_seen.push_back({message, wparam, header->code, value});
      return TRUE;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_KEYDOWN:
      g_seen.push_back({message, wparam, 0, static_cast<int>(lparam)});
      return TRUE;
    default:
      return FALSE;
  }
}

// WM_COMMAND carries the notice code in the high word of wparam and the control's id in the low
// one. BN_CLICKED is 0, so a click's wparam is just the id.
constexpr WParam command(int id, uint32_t code) { return static_cast<WParam>(code << 16 | id); }

TEST(GuiDialog, ActionsChangeControlsAndNotifyTheProcedure) {
  struct Case {
    const char* action;
    Seen seen;
    int id;
    int checked, sel, pos;  // -2: not looked at
    const char* text;
  };
  // The rows run in order in one dialog, and each builds on the state left by those before. The
  // second click on 10 unchecks it; the up-down goes from 3 to 1, then 1 - 50 is held at the lower
  // limit -5. The slider's 99 is held at 10, and its message already carries 10. The typed text
  // loses its trailing space.
  const Case cases[] = {
      {"click 10", {WM_COMMAND, command(10, BN_CLICKED), 0, 0}, 10, 1, -2, -2, nullptr},
      {"click 10", {WM_COMMAND, command(10, BN_CLICKED), 0, 0}, 10, 0, -2, -2, nullptr},
      {"click 12", {WM_COMMAND, command(12, BN_CLICKED), 0, 0}, 12, 1, -2, -2, nullptr},
      {"click 13", {WM_COMMAND, command(13, BN_CLICKED), 0, 0}, 12, 0, -2, -2, nullptr},
      {"select 23 1", {WM_COMMAND, command(23, CBN_SELCHANGE), 0, 0}, 23, -2, 1, -2, nullptr},
      {"spin 21 -2", {WM_NOTIFY, 21, UDN_DELTAPOS, 3}, 21, -2, -2, 1, nullptr},
      {"spin 21 -50", {WM_NOTIFY, 21, UDN_DELTAPOS, 1}, 21, -2, -2, -5, nullptr},
      {"spin 21 101", {WM_NOTIFY, 21, UDN_DELTAPOS, -5}, 21, -2, -2, -5, nullptr},  // refused
      {"slider 22 7", {WM_HSCROLL, 7 << 16 | SB_THUMBPOSITION, 0, 22}, 22, -2, -2, 7, nullptr},
      {"slider 22 99", {WM_HSCROLL, 10 << 16 | SB_THUMBPOSITION, 0, 22}, 22, -2, -2, 10, nullptr},
      {"dblclick 24 1", {WM_NOTIFY, 24, NM_DBLCLK, 1}, 24, -2, 1, -2, nullptr},
      {"text 20 two words ", {WM_COMMAND, command(20, EN_CHANGE), 0, 0}, 20, -2, -2, -2, "two words"},
      {"key 65", {WM_KEYDOWN, 65, 0, 0}, 0, -2, -2, -2, nullptr},
  };
  // The checks inside the driver cannot fail if it is never called, so this flag proves that it
  // was.
  bool ran = false;
  gui_register_dialog(gui_module_main(), DIALOG_ID, TEMPLATE);
  gui_set_dialog_driver([&](WindowHandle dialog) {
    ran = true;
    EXPECT_EQ(gui_top_dialog(), dialog);
    for (const Case& c : cases) {
      g_seen.clear();
      std::string error;
      // An ASSERT that fails returns from the lambda only; the dialog then still ends and the
      // checks after gui_dialog_box still run.
      ASSERT_TRUE(gui_dialog_act(c.action, &error)) << c.action << ": " << error;
      ASSERT_FALSE(g_seen.empty()) << c.action;
      // Only the first message is compared, because an action may send more: an accepted spin also
      // sends WM_VSCROLL.
      EXPECT_EQ(g_seen[0].message, c.seen.message) << c.action;
      EXPECT_EQ(g_seen[0].wparam, c.seen.wparam) << c.action;
      EXPECT_EQ(g_seen[0].code, c.seen.code) << c.action;
      EXPECT_EQ(g_seen[0].value, c.seen.value) << c.action;
      if (c.checked != -2) { EXPECT_EQ(gui_dlg_checked(dialog, c.id), c.checked == 1) << c.action; }
      if (c.sel != -2) { EXPECT_EQ(gui_dlg_sel(dialog, c.id), c.sel) << c.action; }
      if (c.pos != -2) { EXPECT_EQ(gui_dlg_pos(dialog, c.id), c.pos) << c.action; }
      if (c.text) { EXPECT_EQ(gui_dlg_text(dialog, c.id), c.text) << c.action; }
    }
    // The up-down tells the new position in the high word after the
    // notice, and the edit typed into hears first that it lost the focus.
    g_seen.clear();
    std::string error;
    ASSERT_TRUE(gui_dialog_act("spin 21 4", &error));
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].wparam, command(20, EN_KILLFOCUS));
    EXPECT_EQ(g_seen[1].message, WM_NOTIFY);
    EXPECT_EQ(g_seen[2].message, WM_VSCROLL);
    // The position is now -5 + 4 = -1, which goes into the high word as its low 16 bits, 0xFFFF.
    EXPECT_EQ(g_seen[2].wparam, static_cast<WParam>((-1 & 0xFFFF) << 16 | SB_THUMBPOSITION));
    EXPECT_TRUE(gui_dlg_checked(dialog, 13));
    EXPECT_FALSE(gui_dlg_checked(dialog, 14));  // another group
    EXPECT_EQ(gui_dlg_row_data(dialog, 23, 1), 200);
  });
  intptr_t result = gui_dialog_box(gui_module_main(), DIALOG_ID, 0, test_proc, 77);
  EXPECT_TRUE(ran);
  EXPECT_EQ(result, IDOK);  // the driver left it open: the default button ends it
  EXPECT_EQ(gui_top_dialog(), 0u);
}

// The edit typed into hears EN_KILLFOCUS before whatever takes its focus
// is handled; what leaves it in place, or drops the dialog, sends none.
TEST(GuiDialog, TheTypedEditHearsItLostTheFocusFirst) {
  struct Case {
    const char* action;
    std::vector<WParam> commands;  // WM_COMMAND wparams after the typing, in order
  };
  // This must be the first command where it is expected at all, since the edit has to hear of the
  // loss before the other control's notice arrives.
  const WParam lost = command(20, EN_KILLFOCUS);
  const Case cases[] = {
      {"click 10", {lost, command(10, BN_CLICKED)}},
      {"select 23 1", {lost, command(23, CBN_SELCHANGE)}},
      {"key 9", {lost}},  // Tab
      {"leave 20", {lost}},
      {"ok", {lost, command(IDOK, BN_CLICKED)}},
      {"key 13", {lost, command(IDOK, BN_CLICKED)}},  // the default button
      {"text 20 more", {command(20, EN_CHANGE)}},
      {"key 65", {}},
      {"cancel", {command(IDCANCEL, BN_CLICKED)}},
      {"key 27", {command(IDCANCEL, BN_CLICKED)}},
      {"click 25", {}},  // refused: disabled
  };
  gui_register_dialog(gui_module_main(), DIALOG_ID, TEMPLATE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    std::vector<WParam> commands;
    gui_set_dialog_driver([&](WindowHandle) {
      std::string error;
      ASSERT_TRUE(gui_dialog_act("text 20 typed", &error)) << error;
      // Typing has itself sent EN_CHANGE, and opening sent WM_INITDIALOG; both are dropped so that
      // only what the action sends is counted.
      g_seen.clear();
      // The result is not checked, because the click on the disabled 25 is meant to fail and must
      // still send no command.
      gui_dialog_act(c.action, &error);
      for (const Seen& seen : g_seen)
        if (seen.message == WM_COMMAND) commands.push_back(seen.wparam);
      // Once lost, the focus is not lost again.
      g_seen.clear();
      gui_dialog_act("leave 20", &error);
      if (!c.commands.empty() && c.commands[0] == lost) { EXPECT_TRUE(g_seen.empty()); }
      // Actions such as a click on 10 leave the dialog open; ending it here keeps the default
      // button out of it.
      gui_end_dialog(gui_top_dialog(), IDCANCEL);
    });
    gui_dialog_box(gui_module_main(), DIALOG_ID, 0, test_proc, 0);
    EXPECT_EQ(commands, c.commands);
  }
  // The last driver refers to the loop's commands, which no longer exists, so it must not stay set
  // for a later dialog.
  gui_set_dialog_driver(nullptr);
}

TEST(GuiDialog, RefusedActions) {
  const char* const refused[] = {
      "click 25",     // disabled
      "click 99",     // no such control
      "click 20",     // no button
      "select 23 2",  // no such row
      "spin 22 1",    // no up-down
      "dblclick 23 0",
      "tab 1",  // no sheet
      "wave 10",
  };
  gui_register_dialog(gui_module_main(), DIALOG_ID, TEMPLATE);
  gui_set_dialog_driver([&](WindowHandle) {
    for (const char* action : refused) {
      // With the list emptied before each action, an empty list afterwards proves that a refused
      // action told the procedure nothing, not even in part.
      g_seen.clear();
      std::string error;
      EXPECT_FALSE(gui_dialog_act(action, &error)) << action;
      EXPECT_FALSE(error.empty()) << action;
      EXPECT_TRUE(g_seen.empty()) << action;
    }
  });
  gui_dialog_box(gui_module_main(), DIALOG_ID, 0, test_proc, 0);
  std::string error;
  EXPECT_FALSE(gui_dialog_act("ok", &error));  // nothing open
}

TEST(GuiDialog, EndingsAndTheLog) {
  struct Case {
    const char* action;
    intptr_t result;
  };
  const Case cases[] = {
      {"ok", IDOK},
      {"cancel", IDCANCEL},
      {"close", IDCANCEL},  // the procedure leaves WM_CLOSE to the dialog: cancel
      {"key 27", IDCANCEL},
      {"key 13", IDOK},
      {nullptr, IDOK},  // nothing done: the default button
  };
  TempFolder folder;
  // The order is fixed: name the log, call gui_init, run the dialogs, call gui_shutdown, and only
  // then read the file.
  setenv("RYT_HEADLESS_LOG", (folder / "log.txt").c_str(), 1);
  gui_init();
  gui_register_dialog(gui_module_main(), DIALOG_ID, TEMPLATE);
  std::string expected;
  for (const Case& c : cases) {
    gui_set_dialog_driver([&](WindowHandle) {
      std::string error;
      if (c.action) { EXPECT_TRUE(gui_dialog_act(c.action, &error)) << c.action; }
    });
    EXPECT_EQ(gui_dialog_box(gui_module_main(), DIALOG_ID, 0, test_proc, 0), c.result) << (c.action ? c.action : "");
    // The log is compared once, at the end, so every dialog opened must add its two lines here:
    // one for opening with id and title, one for the end with id and result.
    expected += "dialog\topen\t200\tTest dialog\ndialog\tend\t200\t" + std::to_string(c.result) + "\n";
  }
  // Three controls are changed before the dump so that it shows more than starting values: 10
  // checked, row 0 selected in 23, and 21 moved from 3 to 5.
  gui_set_dialog_driver([&](WindowHandle) {
    std::string error;
    gui_dialog_act("click 10", &error);
    gui_dialog_act("select 23 0", &error);
    gui_dialog_act("spin 21 2", &error);
    gui_dialog_act("dump", &error);
  });
  gui_dialog_box(gui_module_main(), DIALOG_ID, 0, test_proc, 0);
  gui_shutdown();
  expected += "dialog\topen\t200\tTest dialog\n";
  // After id and class come enabled, checked, then the position or selected row, with -1 where
  // there is none, and last the text. So 25 shows 0 for enabled, and the combo box shows its
  // selected row as its text.
  const char* const controls[] = {
      "1\tButton\t1\t0\t-1\tOK",
      "2\tButton\t1\t0\t-1\tCancel",
      "10\tButton\t1\t1\t-1\tCheck",
      "11\tButton\t1\t0\t-1\tA",
      "12\tButton\t1\t0\t-1\tB",
      "13\tButton\t1\t0\t-1\tC",
      "14\tButton\t1\t0\t-1\tD",
      "20\tEdit\t1\t0\t-1\t",
      "21\tmsctls_updown32\t1\t0\t5\t",
      "22\tmsctls_trackbar32\t1\t0\t0\t",
      "23\tComboBox\t1\t0\t0\tfirst",
      "24\tSysListView32\t1\t0\t-1\t",
      "25\tButton\t0\t0\t-1\tOff",
  };
  for (const char* line : controls) expected += std::string("control\t200\t") + line + "\n";
  expected += "dialog\tend\t200\t1\n";
  EXPECT_EQ(read_file(folder / "log.txt"), expected);
  unsetenv("RYT_HEADLESS_LOG");
}

TEST(GuiDialog, MissingTemplateAndCentring) {
  // No template has this id, so nothing opens; -1 can be mistaken for neither IDOK nor IDCANCEL.
  EXPECT_EQ(gui_dialog_box(gui_module_main(), 999, 0, test_proc, 0), -1);
  gui_register_dialog(gui_module_main(), DIALOG_ID, TEMPLATE);
  gui_register_class(WindowClass{"Owner", [](WindowHandle, uint32_t, WParam, LParam) -> LResult { return 0; }, 0, 0, 0});
  WindowHandle owner = gui_create_window("Owner", "", 0, 101, 50, 647, 501, 0);
  WindowHandle main = gui_main_window();  // the owner, unless a window came first
  int rect[4] = {};
  WindowHandle shown = 0;
  gui_set_dialog_driver([&](WindowHandle dialog) {
    shown = dialog;
    gui_center_window(dialog, owner);
    gui_get_window_rect(dialog, rect);
  });
  gui_dialog_box(gui_module_main(), DIALOG_ID, owner, test_proc, 0);
  // The owner starts at 101 and is 647 wide: half of that, rounded down, is 323, and less half the
  // dialog's 240 the left edge is 304. In the same way the top is 50 + 250 - 65 = 235.
  EXPECT_EQ(rect[0], 101 + 323 - 120);
  EXPECT_EQ(rect[1], 50 + 250 - 65);
  // The third number is the width; a right edge would be 304 + 240 = 544.
  EXPECT_EQ(rect[2], 240);
  EXPECT_NE(shown, main);  // dialogs never become the main window
  EXPECT_EQ(gui_main_window(), main);
}

// Pages of a sheet.
constexpr DialogControlTemplate PAGE_CONTROLS[] = {{30, WC_EDIT, "", 0, 0, 50, 14, 0}};
constexpr DialogTemplate PAGE = {"Page", 0, 0, 200, 100, PAGE_CONTROLS};
std::vector<std::pair<int, int>> g_page_events;  // page number, message or notice code
// Filled on WM_INITDIALOG, the one message that brings the page's number, so that later messages
// can be traced from window to page.
std::vector<std::pair<WindowHandle, int>> g_page_numbers;
intptr_t g_answer_apply = PSNRET_NOERROR;
intptr_t g_answer_query_cancel = FALSE;

// Serves every page of the sheet. It notes when a page is made, when its edit loses the focus and
// each notice it gets, and its return value is the answer to the notice. EN_CHANGE is left out, so
// typing adds no event.
intptr_t page_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_INITDIALOG) {
    g_page_numbers.push_back({dialog, static_cast<int>(lparam)});
    g_page_events.push_back({static_cast<int>(lparam), WM_INITDIALOG});
    return FALSE;
  }
  if (message != WM_NOTIFY && message != WM_COMMAND) return FALSE;
  int number = -1;
  // The search does not stop at the first match: the list spans several sheets in one test, and if
  // a handle came back, the page made last would count.
  for (const auto& [window, n] : g_page_numbers) {
    if (window == dialog) number = n;
  }
  if (message == WM_COMMAND) {
    if (wparam >> 16 == EN_KILLFOCUS) g_page_events.push_back({number, EN_KILLFOCUS});
    return TRUE;
  }
  // WM_COMMAND has to be dealt with before this, because lparam points to a NotifyHeader only with
  // WM_NOTIFY.
  int code = reinterpret_cast<NotifyHeader*>(lparam)->code;
  g_page_events.push_back({number, code});
  // Only page 1 can refuse, which lets a test have page 0 agree first and the sheet still stay
  // open.
  if (code == PSN_APPLY) return number == 1 ? g_answer_apply : PSNRET_NOERROR;
  if (code == PSN_QUERYCANCEL) return g_answer_query_cancel;
  return FALSE;
}

// The lists and answers are globals that outlast a test run in the same process, so each test
// starts with empty lists and pages that agree to everything.
class GuiPropertySheet : public testing::Test {
 protected:
  void SetUp() override {
    g_page_events.clear();
    g_page_numbers.clear();
    g_answer_apply = PSNRET_NOERROR;
    g_answer_query_cancel = FALSE;
  }
};

TEST_F(GuiPropertySheet, PagesAreMadeWhenShownAndHearApplyOrCancel) {
  gui_register_dialog(gui_module_main(), 301, PAGE);
  // The pages share one template and one procedure; the last field reaches page_proc as lparam and
  // is all that tells them apart.
  std::vector<PropertySheetPage> pages = {{gui_module_main(), 301, page_proc, 0},
                                          {gui_module_main(), 301, page_proc, 1},
                                          {gui_module_main(), 301, page_proc, 2}};
  auto act = [](const char* action) {
    std::string error;
    EXPECT_TRUE(gui_dialog_act(action, &error)) << action << ": " << error;
  };
  using Events = std::vector<std::pair<int, int>>;
  g_page_events.clear();
  g_answer_apply = PSNRET_NOERROR;
  g_answer_query_cancel = FALSE;

  // Only the pages shown hear of OK; page 2 is never made.
  gui_set_dialog_driver([&](WindowHandle) { act("tab 1"); act("ok"); });
  EXPECT_EQ(gui_property_sheet(0, "Settings", pages, 0), 1);
  EXPECT_EQ(g_page_events, (Events{{0, WM_INITDIALOG}, {1, WM_INITDIALOG}, {0, PSN_APPLY}, {1, PSN_APPLY}}));

  // An edit typed into loses the focus when its page goes out of sight, and
  // before OK is handled.
  g_page_events.clear();
  gui_set_dialog_driver([&](WindowHandle) {
    act("text 30 a");
    act("tab 1");
    act("text 30 b");
    act("ok");
  });
  EXPECT_EQ(gui_property_sheet(0, "Settings", pages, 0), 1);
  // Page 0 hears of the lost focus before page 1 is made, and page 1 hears of it before either
  // page is asked to apply.
  EXPECT_EQ(g_page_events, (Events{{0, WM_INITDIALOG}, {0, EN_KILLFOCUS}, {1, WM_INITDIALOG}, {1, EN_KILLFOCUS},
                                   {0, PSN_APPLY}, {1, PSN_APPLY}}));

  // A page that refuses keeps the sheet open on it.
  g_page_events.clear();
  g_answer_apply = PSNRET_INVALID_NOCHANGEPAGE;
  WindowHandle current = 0, page1 = 0;
  gui_set_dialog_driver([&](WindowHandle) {
    act("tab 1");
    page1 = gui_top_dialog();
    act("tab 0");
    act("ok");
    current = gui_top_dialog();
    g_answer_apply = PSNRET_NOERROR;
    act("ok");
  });
  EXPECT_EQ(gui_property_sheet(0, "Settings", pages, 0), 1);
  // OK was given with page 0 in front. Page 0 agreed and page 1 refused, so the sheet must have
  // turned to page 1 by itself.
  EXPECT_EQ(current, page1);

  // Cancel asks the current page; a TRUE answer keeps it open.
  g_page_events.clear();
  g_answer_query_cancel = TRUE;
  gui_set_dialog_driver([&](WindowHandle) {
    // The action itself counts as done even though the page's answer keeps the sheet open.
    act("cancel");
    EXPECT_NE(gui_top_dialog(), 0u);
    g_answer_query_cancel = FALSE;
    act("cancel");
  });
  // The sheet starts on page 2, so pages 0 and 1 are never made and hear nothing. Page 2 is asked
  // twice, but gets PSN_RESET only once it has let the cancel through.
  EXPECT_EQ(gui_property_sheet(0, "Settings", pages, 2), 0);
  EXPECT_EQ(g_page_events,
            (Events{{2, WM_INITDIALOG}, {2, PSN_QUERYCANCEL}, {2, PSN_QUERYCANCEL}, {2, PSN_RESET}}));
}

LResult opener_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_COMMAND && wparam == 1) {
    // The call returns only when the dialog has ended, so the result line always follows the
    // dialog's own lines in the log.
    gui_log_effect("result", std::to_string(gui_dialog_box(gui_module_main(), DIALOG_ID, window, test_proc, 0)));
    return 0;
  }
  // Without this the message loop of the script test would never end after the script's close.
  if (message == WM_DESTROY) gui_post_quit_message(0);
  return gui_def_window_proc(window, message, wparam, lparam);
}

// The whole road: the script opens a dialog with a command, acts on it, and
// the next one (with no dialog line left) ends by its default button.
TEST(GuiDialogScript, DialogLinesWaitForTheDialogAndKeepItOpen) {
  TempFolder folder;
  write_file(folder / "script.txt",
             "command 1\n"
             "dialog text 20 hello there\n"
             "dialog cancel\n"
             "after 50 command 1\n"
             "after 100 close\n");
  setenv("RYT_HEADLESS_SCRIPT", (folder / "script.txt").c_str(), 1);
  setenv("RYT_HEADLESS_LOG", (folder / "log.txt").c_str(), 1);
  gui_init();
  gui_register_dialog(gui_module_main(), DIALOG_ID, TEMPLATE);
  gui_register_class(WindowClass{"Opener", opener_proc, 0, 0, 0});
  gui_create_window("Opener", "", 0, 0, 0, 640, 480, 0);
  GuiMessage message;
  while (gui_get_message(&message)) gui_dispatch_message(message);
  gui_shutdown();
  // The typed text leaves no line of its own. The first result, 2, is IDCANCEL from the script's
  // cancel; the second, 1, is IDOK from the default button.
  EXPECT_EQ(read_file(folder / "log.txt"),
            "dialog\topen\t200\tTest dialog\n"
            "dialog\tend\t200\t2\n"
            "result\t2\n"
            "dialog\topen\t200\tTest dialog\n"
            "dialog\tend\t200\t1\n"
            "result\t1\n");
  unsetenv("RYT_HEADLESS_SCRIPT");
  unsetenv("RYT_HEADLESS_LOG");
}

TEST(GuiDialogScript, ADialogLineThatWaitsTooLongEndsTheRun) {
  TempFolder folder;
  write_file(folder / "script.txt", "dialog ok\n");
  setenv("RYT_HEADLESS_SCRIPT", (folder / "script.txt").c_str(), 1);
  // The block runs in a child process, so its exit does not end the tests. It sleeps for 60 s,
  // past the 30 s limit, without handling messages; reaching exit(0) would mean that the limit did
  // not work, and the code 2 expected here would be missed.
  EXPECT_EXIT(
      {
        gui_init();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::exit(0);
      },
      testing::ExitedWithCode(2), "no dialog opened within 30 s");
  unsetenv("RYT_HEADLESS_SCRIPT");
}

// A replacement procedure of a control window: it takes one message and
// hands the rest to the procedure it replaced.
WindowProc g_previous = nullptr;
std::vector<uint32_t> g_taken;
// For the chain to hold, g_previous must be the procedure that gui_set_window_proc returned for
// this same window.
LResult replacement_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_DROPFILES) {
    g_taken.push_back(message);
    // The drop's handle comes in wparam, and whoever takes the message has to release it.
    gui_drag_finish(wparam);
    return 7;
  }
  return gui_call_window_proc(g_previous, window, message, wparam, lparam);
}

TEST(GuiDialog, ControlWindowsTheirProceduresAndImages) {
  gui_register_dialog(gui_module_main(), DIALOG_ID, TEMPLATE);
  // Unlike gui_dialog_box this returns with the dialog still open, so no driver is needed and the
  // test destroys the dialog itself.
  WindowHandle dialog = gui_create_dialog(gui_module_main(), DIALOG_ID, 0, test_proc, 0);
  ASSERT_NE(dialog, 0u);
  WindowHandle ok = gui_dlg_item(dialog, IDOK);
  ASSERT_NE(ok, 0u);
  EXPECT_EQ(gui_dlg_item(dialog, IDOK), ok);  // made once
  EXPECT_EQ(gui_dlg_item(dialog, 4242), 0u);
  EXPECT_EQ(gui_dlg_ctrl_id(ok), IDOK);
  EXPECT_EQ(gui_dlg_ctrl_id(dialog), 0);
  // Its own procedure keeps the bitmap a static control shows.
  EXPECT_EQ(gui_send_message(ok, STM_SETIMAGE, IMAGE_BITMAP, 0x1234), 0);
  EXPECT_EQ(gui_send_message(ok, STM_SETIMAGE, IMAGE_BITMAP, 0x5678), 0x1234);
  EXPECT_EQ(gui_send_message(ok, STM_GETIMAGE, IMAGE_BITMAP, 0), 0x5678);
  EXPECT_EQ(gui_dlg_image(dialog, IDOK), 0x5678u);
  // A replacement hands on what it leaves.
  g_taken.clear();
  g_previous = gui_set_window_proc(ok, replacement_proc);
  ASSERT_NE(g_previous, nullptr);
  EXPECT_EQ(gui_set_window_proc(4242, replacement_proc), nullptr);
  // This passes through replacement_proc to the old procedure, which still knows 0x5678: replacing
  // the procedure loses none of the control's state.
  EXPECT_EQ(gui_send_message(ok, STM_SETIMAGE, IMAGE_BITMAP, 0x9), 0x5678);
  EXPECT_EQ(gui_dlg_image(dialog, IDOK), 0x9u);
  ASSERT_NE(gui_drop_files(ok, {"/a"}, 0, 0), 0u);
  GuiMessage message;
  while (gui_peek_message(&message, true)) gui_dispatch_message(message);
  // The loop may hand over other messages too; just the drop is kept by the replacement, and it
  // arrives once.
  EXPECT_EQ(g_taken, std::vector<uint32_t>{WM_DROPFILES});
  EXPECT_EQ(gui_call_window_proc(nullptr, ok, WM_NULL, 0, 0), 0);
  gui_destroy_window(dialog);
  // The control's window belongs to the dialog and goes with it.
  EXPECT_FALSE(gui_is_window(ok));
}

TEST(GuiDialog, TabControls) {
  WindowHandle tab = gui_create_tab_control(0, 0, 0, 100, 50);
  ASSERT_NE(tab, 0u);
  EXPECT_EQ(gui_tab_selection(tab), -1);
  EXPECT_EQ(gui_tab_insert_item(tab, 0, "B"), 0);
  // Selecting returns the former selection: still -1, since inserting the first tab does not
  // select it.
  EXPECT_EQ(gui_tab_select(tab, 0), -1);
  EXPECT_EQ(gui_tab_insert_item(tab, 0, "A"), 0);  // before the selected one
  // The selection follows the tab, not the index: B was selected at 0 and is now at 1.
  EXPECT_EQ(gui_tab_selection(tab), 1);
  // An index past the end is taken as the end, so 9 becomes 2, whereas a negative one is refused.
  EXPECT_EQ(gui_tab_insert_item(tab, 9, "C"), 2);
  EXPECT_EQ(gui_tab_insert_item(tab, -1, "X"), -1);
  EXPECT_EQ(gui_tab_items(tab), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(gui_tab_select(tab, 3), -1);
  // The refused select of 3 changed nothing, so the former selection is still 1.
  EXPECT_EQ(gui_tab_select(tab, 2), 1);
  EXPECT_EQ(gui_tab_insert_item(4242, 0, "Y"), -1);
  EXPECT_TRUE(gui_tab_items(4242).empty());
  gui_destroy_window(tab);
  EXPECT_TRUE(gui_tab_items(tab).empty());
}

}  // namespace
}  // namespace gui_dialog_test
