// Pages, dialogs and the add-ons' window classes, through the test
// program's own copy of the framework, loaded into a stand-in host.
#include <gtest/gtest.h>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "plugins/pdx/framework/addon_page.h"
#include "plugins/pdx/framework/addon_window.h"
#include "tests/hosts/pilvox/pilvox_host.h"

namespace addon_page_test {
namespace {

// Both templates are filled from the same CONTROLS, so a test tells them apart by gui_dialog_id
// and not by what is in the dialog.
constexpr int PAGE_TEMPLATE = 160;
constexpr int ALT_TEMPLATE = 158;
constexpr int COMBO = 1040;
constexpr int EDIT = 1006;
// WM_USER and up is the range left to a window's own messages, so no system message shares this
// number and Recorder can answer it apart from the rest.
constexpr uint32_t WM_PROBE = WM_USER + 5;

constexpr DialogControlTemplate CONTROLS[] = {
    {COMBO, WC_COMBOBOX, "", 10, 10, 80, 100, 0},
    {EDIT, WC_EDIT, "", 10, 40, 80, 20, 0},
    {IDCANCEL, WC_BUTTON, "Cancel", 10, 70, 60, 20, BS_PUSHBUTTON},
};

// A handler that answers as told and records what it got.
class Recorder : public MessageHandlerBase {
 public:
  void PDX_CALL destroy(uint32_t) override {}
  // Each message is recorded before it is judged, so declined ones show up in messages too. The
  // result the frame arrives with at WM_INITDIALOG is copied before anything is written to it.
  // Only WM_PROBE gets the configured answer and result; creation and destruction messages are
  // declined whatever answer says, so a test can change answer without disturbing them.
  uint32_t PDX_CALL on_message(MessageFrame* frame) override {
    messages.push_back(frame->message);
    if (frame->message == WM_INITDIALOG) init_result = frame->result;
    if (frame->message != WM_PROBE) return MESSAGE_NOT_HANDLED;
    frame->result = result;
    return answer;
  }
  uint32_t answer = MESSAGE_NOT_HANDLED;
  int32_t result = 0;
  // Starts at a value the test does not expect, so the 1 checked later must have come from the
  // frame; -1 means that WM_INITDIALOG never arrived.
  int32_t init_result = -1;
  std::vector<uint32_t> messages;
};

class TestPage : public AddonPage<TestPage> {
 public:
  // The alternate template comes first and the usual one second; swapping them would turn round
  // the choice the site makes.
  TestPage(PageSite* site) : AddonPage(site, ALT_TEMPLATE, PAGE_TEMPLATE) {}
  const char* PDX_CALL title() override { return "Test"; }
  void PDX_CALL refresh() override {}
};

class Dialog : public ModalDialog {};

class AddonPageTest : public testing::Test {
 protected:
  // The templates are registered once for the whole suite, under addon_module(), and the tests
  // must name that same module when they create a dialog from them.
  static void SetUpTestSuite() {
    gui_init();
    gui_register_dialog(addon_module(), PAGE_TEMPLATE, DialogTemplate{"Page", 0, 0, 200, 120, CONTROLS});
    gui_register_dialog(addon_module(), ALT_TEMPLATE, DialogTemplate{"Alt", 0, 0, 200, 120, CONTROLS});
  }
  void SetUp() override { ASSERT_TRUE(INIT772(INIT772_MAGIC, host.addon_host())); }
  // The driver goes first because it can hold references to locals of the test that has just
  // ended. The null host is passed while the host member still exists, as a fixture's members are
  // destroyed after TearDown.
  void TearDown() override {
    gui_set_dialog_driver(nullptr);
    INIT772(INIT772_MAGIC, nullptr);
  }
  PilvoxHost host;
};

TEST_F(AddonPageTest, TheDialogProcedureAndItsAnswers) {
  // This window has a procedure of its own that answers FALSE to everything, so no handler is ever
  // attached to it. Calling addon_page_dlgproc on it by hand gives the state of a dialog that gets
  // messages ahead of WM_INITDIALOG.
  WindowHandle plain = gui_create_dialog(addon_module(), PAGE_TEMPLATE, 0,
                                         [](WindowHandle, uint32_t, WParam, LParam) -> intptr_t { return FALSE; }, 0);
  ASSERT_NE(plain, 0u);
  EXPECT_EQ(addon_page_dlgproc(plain, WM_PROBE, 0, 0), FALSE);  // before WM_INITDIALOG: no handler
  gui_destroy_window(plain);

  Recorder handler;
  // The handler travels as the creation parameter and ends up in DWL_USER as a bare number. It
  // must be cast to MessageHandler* before it becomes an integer, since that is the type the
  // number is compared as below.
  WindowHandle window = gui_create_dialog(addon_module(), PAGE_TEMPLATE, 0, addon_page_dlgproc,
                                          reinterpret_cast<LParam>(static_cast<MessageHandler*>(&handler)));
  ASSERT_NE(window, 0u);
  EXPECT_EQ(handler.window(), window);
  EXPECT_EQ(handler.init_result, 1);
  EXPECT_EQ(gui_get_window_long(window, DWL_USER), reinterpret_cast<intptr_t>(static_cast<MessageHandler*>(&handler)));
  struct Case {
    uint32_t answer;
    intptr_t returned;
    intptr_t message_result;
  };
  // With a result of 77, answer 2 returns the 77 itself and leaves DWL_MSGRESULT alone, while
  // answer 3 returns TRUE and puts the 77 in DWL_MSGRESULT. Answer 1 and the unknown 9 return TRUE
  // and drop the result; 0 returns FALSE.
  const Case cases[] = {{0, FALSE, 0}, {1, TRUE, 0}, {2, 77, 0}, {3, TRUE, 77}, {9, TRUE, 0}};
  for (const Case& c : cases) {
    // Without this reset the 77 stored by answer 3 would still be there when answer 9 is checked
    // for 0.
    gui_set_window_long(window, DWL_MSGRESULT, 0);
    handler.answer = c.answer;
    handler.result = 77;
    EXPECT_EQ(addon_page_dlgproc(window, WM_PROBE, 0, 0), c.returned) << c.answer;
    EXPECT_EQ(gui_get_window_long(window, DWL_MSGRESULT), c.message_result) << c.answer;
  }
  gui_destroy_window(window);
}

TEST_F(AddonPageTest, PagesTakeTheirTemplateFromTheSite) {
  for (bool alt : {false, true}) {
    PilvoxHostOptions options;
    options.alt_template = alt;
    PilvoxHost site_host(options);
    TestPage* page = TestPage::add_to(site_host.page_site());
    ASSERT_NE(page, nullptr);
    // The host keeps pages as void*, so the comparison is of raw addresses and needs the PageIface
    // pointer, which may differ from the TestPage one.
    EXPECT_EQ(site_host.pages(), std::vector<void*>{static_cast<PageIface*>(page)});
    EXPECT_EQ(page->hwnd(), 0u);
    WindowHandle window = page->create(0);
    EXPECT_EQ(page->hwnd(), window);
    EXPECT_EQ(gui_dialog_id(window), alt ? ALT_TEMPLATE : PAGE_TEMPLATE);
    // The messages differ only in their window, so the two answers of pre_translate depend on
    // whether the message is for the page's own window.
    GuiMessage mine{window, WM_NULL, 0, 0, 0};
    GuiMessage other{window + 1000, WM_NULL, 0, 0, 0};
    EXPECT_TRUE(page->pre_translate(&mine));
    EXPECT_FALSE(page->pre_translate(&other));
    gui_destroy_window(window);
    static_cast<PageIface*>(page)->destroy(DESTROY_FREE);
  }
  // The handler's end tells the host it is no longer the active page.
  std::vector<std::string> ended = host.log_of("page");
  // Two lines, one for each turn of the loop. They are in the fixture's host and not in site_host,
  // because the fixture's host is the one given to INIT772.
  ASSERT_EQ(ended.size(), 2u);
  // The first seven characters and the last two are joined, "active " and " 0", which gives the
  // two spaces; whatever stands between them is left out of the comparison.
  for (const std::string& line : ended) EXPECT_EQ(line.substr(0, 7) + line.substr(line.size() - 2), "active  0");
}

TEST_F(AddonPageTest, WindowClassesWithAndWithoutAHandler) {
  addon_register_classes();
  Recorder handler;
  handler.answer = MESSAGE_HANDLED;
  handler.result = 5;
  // The window class takes its handler from the creation parameter early enough for WM_CREATE to
  // be the first message the handler sees.
  WindowHandle window = gui_create_window(ZWX_WINDOW_CLASS, "", 0, 0, 0, 10, 10, 0, addon_module(),
                                          static_cast<MessageHandler*>(&handler));
  ASSERT_NE(window, 0u);
  EXPECT_EQ(handler.window(), window);
  EXPECT_EQ(handler.messages.front(), WM_CREATE);
  EXPECT_EQ(gui_send_message(window, WM_PROBE, 0, 0), 5);
  // The result is still 5, but a declined message must not pass it on: the sender gets 0.
  handler.answer = MESSAGE_NOT_HANDLED;
  EXPECT_EQ(gui_send_message(window, WM_PROBE, 0, 0), 0);
  WindowHandle bare = gui_create_window(ZWX_WINDOW_CLASS, "", 0, 0, 0, 10, 10, 0, addon_module());
  ASSERT_NE(bare, 0u);
  EXPECT_EQ(gui_send_message(bare, WM_PROBE, 0, 0), 0);

  // A control: no handler from the creation, the creator puts it in place.
  Recorder control_handler;
  WindowHandle control = gui_create_window(ZWX_CONTROL_CLASS, "", 0, 0, 0, 10, 10, window, addon_module(),
                                           static_cast<MessageHandler*>(&control_handler));
  ASSERT_NE(control, 0u);
  EXPECT_TRUE(control_handler.messages.empty());
  // For a control the handler lives in GWL_USERDATA, and messages reach it only once that is set.
  gui_set_window_long(control, GWL_USERDATA,
                      reinterpret_cast<intptr_t>(static_cast<MessageHandler*>(&control_handler)));
  control_handler.answer = MESSAGE_HANDLED;
  control_handler.result = 9;
  EXPECT_EQ(gui_send_message(control, WM_PROBE, 0, 0), 9);
  // The last offset where a whole four-byte value fits. One byte further on, the value would end
  // one byte past the extra bytes, so the call below is refused with 0.
  gui_set_window_long(control, ZWX_CONTROL_EXTRA_BYTES - 4, 0x1234);
  EXPECT_EQ(gui_get_window_long(control, ZWX_CONTROL_EXTRA_BYTES - 4), 0x1234);
  EXPECT_EQ(gui_set_window_long(control, ZWX_CONTROL_EXTRA_BYTES - 3, 1), 0);
  EXPECT_EQ(gui_set_window_long(window, 0, 1), 0);
  // A set call gives back the old value, so its 0 alone would prove little; reading 0 again shows
  // that the 1 was not stored.
  EXPECT_EQ(gui_get_window_long(window, 0), 0);
  gui_destroy_window(bare);
  gui_destroy_window(window);
  // Comes after both top-level windows are destroyed, so that the classes are no longer in use.
  addon_unregister_classes();
}

TEST_F(AddonPageTest, ComboAndEditRoutines) {
  Recorder handler;
  WindowHandle window = gui_create_dialog(addon_module(), PAGE_TEMPLATE, 0, addon_page_dlgproc,
                                          reinterpret_cast<LParam>(static_cast<MessageHandler*>(&handler)));
  EXPECT_EQ(addon_combo_get_data(window, COMBO), 0);
  EXPECT_EQ(addon_combo_add(window, COMBO, 5, "five"), 0);
  // CB_ERR as row data looks the same as a failed read, and the routines treat it as 0. That is
  // why searching for 0 finds this row 1, and why reading the data with row 1 selected gives 0.
  EXPECT_EQ(addon_combo_add(window, COMBO, CB_ERR, "error"), 1);
  EXPECT_EQ(addon_combo_add(window, COMBO, 9, "nine"), 2);
  EXPECT_EQ(addon_combo_find_data(window, COMBO, 9), 2);
  EXPECT_EQ(addon_combo_find_data(window, COMBO, 0), 1);
  EXPECT_EQ(addon_combo_find_data(window, COMBO, 4), -1);
  addon_combo_select_data(window, COMBO, 9);
  EXPECT_EQ(gui_dlg_sel(window, COMBO), 2);
  EXPECT_EQ(addon_combo_get_data(window, COMBO), 9);
  // No row holds 4, and the selection stays on row 2 instead of being cleared.
  addon_combo_select_data(window, COMBO, 4);
  EXPECT_EQ(gui_dlg_sel(window, COMBO), 2);
  addon_combo_select_data(window, COMBO, 0);
  EXPECT_EQ(gui_dlg_sel(window, COMBO), 1);
  EXPECT_EQ(addon_combo_get_data(window, COMBO), 0);

  addon_edit_set_number(window, EDIT, -1234567);
  EXPECT_EQ(gui_dlg_text(window, EDIT), "-1,234,567");
  struct Case {
    const char* text;
    uint32_t value;
  };
  // 4294967297 is 2^32 + 1 and keeps its low 32 bits, which is 1. Reading skips commas and ends at
  // the first other character that is no digit, so "12 34" gives 12, and an empty text gives 0.
  for (const Case& c : {Case{"1,024k", 1024}, Case{"4294967297", 1}, Case{"", 0}, Case{"12 34", 12}}) {
    gui_dlg_set_text(window, EDIT, c.text);
    EXPECT_EQ(addon_edit_get_number(window, EDIT), c.value) << c.text;
  }
  gui_destroy_window(window);
}

TEST_F(AddonPageTest, AModalDialogReportsActivationKeepsItsRectangleAndCancels) {
  Dialog dialog;
  int kept[4] = {-1, -1, -1, -1};
  // The driver runs while run() is still waiting, so it has to end the dialog itself; the IDCANCEL
  // at its end is what lets run() return, with 0.
  gui_set_dialog_driver([&](WindowHandle window) {
    gui_send_message(window, WM_ACTIVATE, 1, 0);
    gui_show_window(window, SW_SHOWNORMAL);
    gui_set_window_pos(window, 30, 40);
    gui_send_message(window, WM_WINDOWPOSCHANGED, 0, 0);
    // Copied here, before the minimised move, so that the normal rectangle can be checked by
    // itself.
    std::copy(dialog.rect(), dialog.rect() + 4, kept);
    gui_show_window(window, 2);  // minimised: the rectangle stays
    gui_set_window_pos(window, 300, 400);
    gui_send_message(window, WM_WINDOWPOSCHANGED, 0, 0);
    gui_send_message(window, WM_ACTIVATE, 0, 0);
    gui_send_message(window, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(dialog.run(PAGE_TEMPLATE, 0), 0);
  EXPECT_EQ(kept[0], 30);
  EXPECT_EQ(kept[1], 40);
  // The last two numbers are width and height, taken from the template. As right and bottom edges
  // they would be 230 and 160.
  EXPECT_EQ(kept[2], 200);
  EXPECT_EQ(kept[3], 120);
  EXPECT_EQ(dialog.rect()[0], 30);
  std::vector<std::string> active = host.log_of("page");
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].substr(active[0].size() - 1), "1");
  EXPECT_EQ(active[1].substr(active[1].size() - 1), "0");
}

}  // namespace
}  // namespace addon_page_test
