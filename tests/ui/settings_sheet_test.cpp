// The settings sheet on the headless layer: every control edits the live
// settings at once, Cancel puts back the settings and both key maps, the
// captions tell what a change needs, and the pages follow their rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/settings.h"
#include "devices/keyboard.h"
#include "platform/dialog_layout.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "support/headless_log.h"
#include "support/temp_folder.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"
#include "ui/settings_sheet.h"
#include "ui_fixture.h"
#include "settings_driver.h"

namespace settings_sheet_test {
namespace {

// Plays a scripted user against the settings sheet and checks what it shows and what it leaves
// behind. A test fills the global settings, hands its steps to drive and then calls
// ui_settings_sheet_run, which carries the steps out until an ok or cancel ends the sheet. Checks
// inside a step see the open dialog; checks after the call see the settings as they were left.
// Captions, texts and views needed later are copied out by a step, because the dialogs are gone
// after the run.
constexpr const char* NORMAL = "Property";
constexpr const char* RESET = "Property(Need reset to changes take effect)";
// Outranks the reset caption: in the memory test a new model shows this text although the memory
// amount, which asks just for a reset, changes with it.
constexpr const char* REBOOT = "Property(Need reboot to changes take effect)";

class SettingsSheetTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    app_first_boot = false;
    app_os_class = 6;
    app_ini_path = folder_.file("ryt.ini");
  }
  // The next message boxes and file dialogs answer with the script's answers.
  void answer_boxes(const std::string& answers) { ASSERT_TRUE(gui_queue_answers(answers)); }

  // Saves the live settings and returns the file's text, so that two calls compare all saved
  // settings at once without a list of fields. It depends on the path SetUp puts in app_ini_path.
  std::string saved_ini() {
    cfg_save_ini();
    return read_file(folder_ / "ryt.ini");
  }
};

TEST_F(SettingsSheetTest, CancelPutsBackTheSettingsAndBothKeyMaps) {
  answer_boxes("answer 6\n");  // yes to the defaults
  settings.ImagePath[0] = folder_.file("unit0.h0");
  settings.Clock = 2500;
  // The two patterns part at index 90, where one holds 90 and the other 0, so maps put back in
  // each other's place would be noticed. Index 0x10 holds 16 in both, so the 30 stored there later
  // is a real change.
  for (int i = 0; i < KBD_KEYMAP_SIZE; ++i) {
    kbd_keymap[i] = static_cast<uint8_t>(i % 100);
    kbd_keymap_thumb[i] = static_cast<uint8_t>(i % 90);
  }
  uint8_t keymap[KBD_KEYMAP_SIZE], thumb[KBD_KEYMAP_SIZE];
  std::memcpy(keymap, kbd_keymap, sizeof keymap);
  std::memcpy(thumb, kbd_keymap_thumb, sizeof thumb);
  std::string before = saved_ini();
  input_keyboard_open();
  // The steps go two dialogs deep: 1208 opens the key map and the double click on row 30 opens the
  // key capture above it. Clicking 1076 ends the capture and the first ok ends the key map, so the
  // check after it runs on the sheet again.
  drive({
      act("tab 0"), act("select 1159 19"), act("click 1272"),  // the defaults, confirmed
      [] { EXPECT_EQ(settings.Clock, 1600); },
      act("tab 1"), act("slider 1117 15000"),
      act("tab 2"), act("click 1192"),
      act("tab 5"), act("click 1208"),  // the thumb-shift map
      act("dblclick 1191 30"),
      [] {
        // The key goes down before the timer message, so that it is there to be found when the
        // capture dialog handles the tick. The test sends the tick itself instead of waiting.
        input_host_key(0x10, true, false);
        gui_send_message(gui_top_dialog(), WM_TIMER, 1, 0);
      },
      act("click 1076"), act("ok"),
      [] { EXPECT_EQ(kbd_keymap_thumb[0x10], 30); },
      act("tab 7"), act("click 1331"), act("slider 1319 7"), act("ok"),
      act("tab 10"), act("click 1132"),
      [] {
        // Without these checks the comparisons after Cancel would also pass if no step had changed
        // a setting.
        EXPECT_EQ(settings.pad_port[0].AutoFire[0], 7);
        EXPECT_TRUE(settings.ImagePath[0].empty());
        EXPECT_EQ(settings.Clock, 15000);
      },
      act("cancel"),
  });
  EXPECT_FALSE(ui_settings_sheet_run());
  EXPECT_EQ(saved_ini(), before);
  EXPECT_EQ(std::memcmp(kbd_keymap, keymap, sizeof keymap), 0);
  EXPECT_EQ(std::memcmp(kbd_keymap_thumb, thumb, sizeof thumb), 0);
}

// The model's place in the list sets the memory limit: 96 MB at place 0, 6 MB at 19, 10 MB at 3. A
// lower limit cuts the amount at once and a higher one does not give it back, so 8 becomes 6 and
// stays 6.
TEST_F(SettingsSheetTest, MemoryRangeFollowsTheModel) {
  settings.TownsMachineID = 0;
  settings.AvailableMemory = 8;
  drive({
      [] {
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_MEMORY_MAX), "(MAX 96MB)");
        EXPECT_EQ(sheet_caption(), NORMAL);
      },
      act("select 1159 19"),
      [] {
        EXPECT_EQ(settings.TownsMachineID, 19);
        EXPECT_EQ(settings.AvailableMemory, 6);
        DialogControlView spin = control_view(ID_MEMORY_SPIN);
        EXPECT_EQ(spin.low, 1);
        EXPECT_EQ(spin.high, 6);
        EXPECT_EQ(spin.pos, 6);
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_MEMORY_MAX), "(MAX 6MB)");
        EXPECT_EQ(sheet_caption(), REBOOT);
      },
      act("select 1159 3"),
      [] {
        EXPECT_EQ(control_view(ID_MEMORY_SPIN).high, 10);
        EXPECT_EQ(settings.AvailableMemory, 6);
      },
      act("select 1159 0"),
      [] {
        // The model is back at its first value, so no reboot is due any more. The amount still
        // differs from the 8 at the opening, which leaves the reset caption.
        EXPECT_EQ(control_view(ID_MEMORY_SPIN).high, 96);
        EXPECT_EQ(settings.AvailableMemory, 6);
      },
      act("text 1058 123"),
      act("spin 1059 +1"),
      [] { EXPECT_EQ(sheet_caption(), RESET); },
      act("spin 1059 -1"),
      act("text 1058 123"),
      act("ok"),
  });
  EXPECT_TRUE(ui_settings_sheet_run());
  // The typed 123 is beyond 96 and counts neither for the spins nor for OK. From 6 the amount goes
  // up one and down one, which ends at 6.
  EXPECT_EQ(settings.AvailableMemory, 6);
}

// No answer is queued, so the question box gives its default. Had the defaults been set, Clock
// would be 1600.
TEST_F(SettingsSheetTest, RestoreDefaultsAsksAndNoKeepsEverything) {
  settings.Clock = 999;
  drive({act("click 1272"), act("ok")});  // the box's default: No
  EXPECT_TRUE(ui_settings_sheet_run());
  EXPECT_EQ(settings.Clock, 999);
}

// The welcome page comes first and moves the others up by one, so General is tab 1 here instead of
// tab 0. On an ordinary start the new model would bring the reboot caption; here the welcome
// caption has to stay.
TEST_F(SettingsSheetTest, FirstStartWelcomesKeepsItsCaptionAndGreysTheDefaults) {
  app_first_boot = true;
  drive({
      [] { EXPECT_EQ(gui_dialog_id(gui_top_dialog()), DLG_WELCOME_ENGLISH); },
      act("tab 1"),
      [] {
        EXPECT_FALSE(gui_dlg_enabled(gui_top_dialog(), ID_RESTORE_DEFAULTS));
        std::string error;
        EXPECT_FALSE(gui_dialog_act("click 1272", &error));
      },
      act("select 1159 19"),
      [] { EXPECT_EQ(sheet_caption(), "Welcome! Please confirm the settings and reboot"); },
      act("ok"),
  });
  EXPECT_TRUE(ui_settings_sheet_run());
  EXPECT_EQ(settings.TownsMachineID, 19);
}

// Clocks are kept in hundredths, so 10000 shows as 100.00. The spin ends at 10000 and the slider
// at 20000: a spin of 100000 steps stops at the first, a slider position of 30000 at the second.
// The two clocks are separate, so setting ClockFAST must leave Clock at 15000.
TEST_F(SettingsSheetTest, CpuClocksSpinSliderAndDisplays) {
  drive({
      act("tab 1"),
      act("spin 1006 +100000"),
      [] {
        EXPECT_EQ(settings.Clock, 10000);
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_CLOCK_EDIT), "100.00");
        EXPECT_EQ(control_view(ID_CLOCK_SLIDER).pos, 10000);
      },
      act("slider 1117 30000"),
      [] { EXPECT_EQ(settings.Clock, 20000); },
      act("slider 1117 15000"),
      [] {
        EXPECT_EQ(settings.Clock, 15000);
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_CLOCK_EDIT), "150.00");
        EXPECT_EQ(control_view(ID_CLOCK_SPIN).pos, 10000);  // its range ends there
      },
      act("slider 1119 2345"),
      [] {
        EXPECT_EQ(settings.ClockFAST, 2345);
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_CLOCK_FAST_EDIT), "23.45");
        EXPECT_EQ(control_view(ID_CLOCK_FAST_SPIN).pos, 2345);
        EXPECT_EQ(settings.Clock, 15000);
      },
      act("ok"),
  });
  EXPECT_TRUE(ui_settings_sheet_run());
  // A second opening starts on the page last edited.
  int page = 0;
  // The page id has to be read while the sheet is open. The English template of a page has the id
  // after the Japanese one, hence the 1 added below.
  drive({[&] { page = gui_dialog_id(gui_top_dialog()); }, act("cancel")});
  ui_settings_sheet_run();
  EXPECT_EQ(page, DLG_PAGE_CPU + 1);
}

// A number typed into a page's box counts once the box is left, within the
// range its spin or slider has; one out of it, or no number, is refused
// with a box that names the range, and the box shows the kept value again.
TEST_F(SettingsSheetTest, TypedNumbersCountInRangeAndAreRefusedOutOfIt) {
  struct Case {
    int page;
    int edit;
    const char* typed;
    int32_t Settings::*field;
    int32_t stored;     // the field after OK
    const char* shown;  // the box's text after it was left
    const char* refusal;  // "": taken
  };
  // A refused number leaves the default in the field, such as 8 or 1600. Clock boxes store
  // hundredths: 25.5 becomes 2550 and shows as 25.50, while 201 would be 20100, past the slider's
  // 20000. Each case starts from the defaults because OK kept the number of the one before.
  const Case cases[] = {
      {0, 1058, "16", &Settings::AvailableMemory, 16, "16", ""},
      {0, 1058, "123", &Settings::AvailableMemory, 8, "8", "Type a number from 1 to 96."},
      {0, 1058, "many", &Settings::AvailableMemory, 8, "8", "Type a number from 1 to 96."},
      {1, 1005, "25.5", &Settings::Clock, 2550, "25.50", ""},
      {1, 1007, "150", &Settings::ClockFAST, 15000, "150.00", ""},
      {1, 1005, "201", &Settings::Clock, 1600, "16.00", "Type a number from 4.00 to 200.00."},
      {2, 1060, "3", &Settings::FrameRate, 3, "3", ""},
      {4, 1016, "50", &Settings::SoundbufferSize, 50, "50", ""},
      {5, 1210, "11", &Settings::NicolaInterval, 2, "2", "Type a number from 1 to 10."},
      {5, 1212, "9", &Settings::NicolaLatency, 9, "9", ""},
      {8, 1055, "200", &Settings::AccessSpeed, 200, "200", ""},
      {9, 1106, "0", &Settings::CacheSize, 0, "0", ""},
      {9, 1263, "99", &Settings::IgnoreAutorunBefore, 99, "99", ""},
      {9, 1265, "100", &Settings::IgnoreAutorunAfter, 10, "10", "Type a number from 1 to 99."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.edit) + " " + c.typed);
    cfg_set_defaults();
    settings.EnableCDROMemulation = 2;  // the access speed box takes typing
    settings.AlwaysCheck = settings.IgnoreAutorun = 1;  // the autorun boxes too
    HeadlessLog log;
    std::string shown;
    drive({act("tab " + std::to_string(c.page)), act("text " + std::to_string(c.edit) + " " + c.typed),
           act("leave " + std::to_string(c.edit)), [&] { shown = gui_dlg_text(gui_top_dialog(), c.edit); },
           act("ok")});
    EXPECT_TRUE(ui_settings_sheet_run());
    log.stop();
    EXPECT_EQ(settings.*c.field, c.stored);
    EXPECT_EQ(shown, c.shown);
    // A refusal raises exactly one box, its title and text parted by a tab, and the OK that
    // follows must not raise a second. A number that is taken raises none.
    std::vector<std::string> boxes = log.lines("box");
    EXPECT_EQ(boxes, *c.refusal ? std::vector<std::string>{std::string("RYT window\t") + c.refusal}
                                : std::vector<std::string>{});
  }
}

// What was typed counts when OK is pressed with the box still in hand, and
// a spin counts on from it.
TEST_F(SettingsSheetTest, TypingThenOkOrTheSpinTakesTheTypedValue) {
  drive({act("text 1058 16"), act("ok")});
  EXPECT_TRUE(ui_settings_sheet_run());
  EXPECT_EQ(settings.AvailableMemory, 16);
  // The sheet opens with the 16 kept by the first run. The spin must go from the typed 20 to 21,
  // not from 16 to 17.
  drive({act("text 1058 20"), act("spin 1059 +1"), act("ok")});
  EXPECT_TRUE(ui_settings_sheet_run());
  EXPECT_EQ(settings.AvailableMemory, 21);
}

TEST_F(SettingsSheetTest, CaptionPerControl) {
  struct Case {
    int tab;
    const char* action;
    const char* caption;
  };
  // The tab has to be picked before the control, for ids recur between pages: 1163 is a button on
  // the Misc. page and a combo box on the sound page.
  const Case cases[] = {
      {0, "click 1291", NORMAL},      {1, "click 1169", RESET},     {1, "click 1216", RESET},
      {2, "click 1192", RESET},       {2, "click 1193", NORMAL},    {2, "click 1084", REBOOT},
      {2, "click 1158", REBOOT},      {2, "spin 1061 +1", NORMAL},  {4, "click 1013", REBOOT},
      {4, "spin 1081 +1", REBOOT},    {4, "click 1113", RESET},     {4, "click 1275", RESET},
      {4, "click 1017", RESET},       {5, "click 1116", RESET},     {8, "click 1086", REBOOT},
      {8, "select 1085 3", REBOOT},   {9, "click 1165", RESET},
      {9, "click 1157", NORMAL},      {10, "click 1134", RESET},    {11, "click 1163", NORMAL},
  };
  for (const Case& c : cases) {
    cfg_set_defaults();
    settings.EnableCDROMemulation = 2;  // the drive list usable
    std::string caption;
    drive({act("tab " + std::to_string(c.tab)), act(c.action), [&] { caption = sheet_caption(); }, act("cancel")});
    ui_settings_sheet_run();
    EXPECT_EQ(caption, c.caption) << c.action;
  }
}

TEST_F(SettingsSheetTest, TwelveTabsInRowsAndTheSheetCentredOnTheMainWindow) {
  gui_set_window_pos(app_main_window, 100, 50);
  SheetView sheet;
  drive({[&] { sheet = gui_dialog_views().back().sheet; }, act("cancel")});
  ui_settings_sheet_run();
  const std::vector<std::string> tabs = {"General", "CPU",    "Video",   "Resolution", "Sound", "Keyboard",
                                         "Systemkeys", "Input", "CD-ROM1", "CD-ROM2", "HDD",   "Misc."};
  EXPECT_EQ(sheet.tabs, tabs);
  EXPECT_TRUE(sheet.multiline);
  EXPECT_EQ(sheet.caption, NORMAL);
  int main[4];
  gui_get_window_rect(app_main_window, main);
  // The rectangles hold left, top, width and height, not right and bottom. A window at 100 that is
  // 640 wide has its centre at 100 + 320 = 420.
  EXPECT_EQ(sheet.rect[0] + sheet.rect[2] / 2, main[0] + main[2] / 2);
  EXPECT_EQ(sheet.rect[1] + sheet.rect[3] / 2, main[1] + main[3] / 2);
}

// The system keys' list, in English and in Japanese: each column as drawn
// holds its heading and its widest name or key, measured with the font,
// and a gap after it.
TEST_F(SettingsSheetTest, TheSystemKeysColumnsCutNoName) {
  for (bool english : {true, false}) {
    app_ui_english = english;
    DialogControlView list;
    drive({act("tab 6"), [&] { list = control_view(ID_SYSTEM_KEY_LIST); }, act("cancel")});
    ui_settings_sheet_run();
    ASSERT_EQ(list.columns.size(), 2u) << english;
    ASSERT_FALSE(list.rows.empty()) << english;
    for (size_t k = 0; k < list.columns.size(); ++k) {
      auto needs = [](const std::string& text) { return gdi_text_width(text, DIALOG_FONT_PIXELS) + DIALOG_LIST_CELL_GAP; };
      EXPECT_GE(list.columns[k].second, needs(list.columns[k].first)) << english;
      for (const std::vector<std::string>& row : list.rows) {
        EXPECT_GE(list.columns[k].second, needs(row.at(k))) << english << " " << row.at(k);
      }
    }
  }
}

// A stored number without an entry must leave its list unselected, which is -1, instead of picking
// a neighbour: 40 is past the 21 models, and the sensitivities try both sides with 11 and 0. The
// sector size differs and falls to entry 3.
TEST_F(SettingsSheetTest, IndexesOutsideTheListsSelectNothing) {
  settings.TownsMachineID = 40;
  settings.pad_port[0].Device = 9;
  settings.pad_port[0].MouseSensitivity = 11;
  settings.pad_port[1].MouseSensitivity = 0;
  settings.IOCTRLdrive = 26;
  settings.SectorSize = 4096;
  drive({
      [] { EXPECT_EQ(control_view(ID_MODEL_LIST).sel, -1); },
      act("tab 7"),
      [] {
        EXPECT_EQ(control_view(ID_DEVICE_LIST).sel, -1);
        EXPECT_EQ(control_view(ID_SENSITIVITY_H).sel, -1);
        EXPECT_EQ(control_view(ID_SENSITIVITY_V).sel, -1);
      },
      act("tab 8"),
      [] {
        EXPECT_EQ(control_view(ID_CD_DRIVE_LETTER).sel, -1);
        EXPECT_EQ(control_view(ID_CD_SECTOR_SIZE).sel, 3);  // 2352 for any other size
      },
      act("cancel"),
  });
  ui_settings_sheet_run();
}

TEST_F(SettingsSheetTest, HddMountAndCreateAskForFiles) {
  write_file(folder_ / "unit0.h0", std::string(512, '\0'));
  // The answers are used up in order: mounting unit 0 takes the first name, creating an image the
  // second, and mounting unit 1 finds none. If the creation left its name in the queue, unit 1
  // would get it, so the empty path checks that too.
  answer_boxes("answer-file " + folder_.file("unit0.h0") + "\nanswer-file " + folder_.file("new.h0") + "\n");
  drive({
      act("tab 10"), act("click 1127"),
      [this] {
        EXPECT_EQ(settings.ImagePath[0], folder_.file("unit0.h0"));
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_HD_PATH), folder_.file("unit0.h0"));
        EXPECT_EQ(sheet_caption(), RESET);
      },
      act("click 1121"),  // takes the second file name, then asks for the size
      act("cancel"),      // no image made
      act("click 1128"),  // no name left: cancelled
      [this] {
        EXPECT_FALSE(std::filesystem::exists(folder_ / "new.h0"));
        EXPECT_TRUE(settings.ImagePath[1].empty());
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_HD_PATH + 1), "None");
      },
      act("ok"),
  });
  EXPECT_TRUE(ui_settings_sheet_run());
}

class WelcomeTest : public SettingsSheetTest {
 public:
  // Set in the constructor because googletest calls SetUp after it, so the language is chosen by
  // then.
  WelcomeTest() { english = false; }
};

// The record's model code is turned into a place in the model list: 74 is at place 19 and 9 at
// place 8. Code 99 has no place, so the setting keeps the 5 that is put back before each case.
TEST_F(WelcomeTest, TheMachineRecordNamesTheModelAndSerial) {
  struct Case {
    int32_t code;
    const char* model;
    int32_t machine_id;
  };
  const Case cases[] = {
      {74, "機種区分: FM TOWNS MARTY", 19},
      {9, "機種区分: FM TOWNS II UR", 8},
      {99, "機種区分: 未知の番号の機種", 5},  // the setting stays
  };
  app_first_boot = true;
  sys_serial_rom_from_file = true;
  // Each byte gives two hex digits, high half first. Five bytes make ten digits but the page shows
  // nine, so 12 34 56 78 9A reads 123456789 and the last A is left out.
  const uint8_t serial[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  std::memcpy(sys_serial_rom + 0x19, serial, sizeof serial);
  for (const Case& c : cases) {
    settings.TownsMachineID = 5;
    sys_serial_rom_model = c.code;
    std::string model, number;
    int id = 0;
    drive({[&] {
             id = gui_dialog_id(gui_top_dialog());
             model = gui_dlg_text(gui_top_dialog(), ID_WELCOME_MODEL);
             number = gui_dlg_text(gui_top_dialog(), ID_WELCOME_SERIAL);
           },
           act("ok")});
    EXPECT_TRUE(ui_settings_sheet_run());
    EXPECT_EQ(id, DLG_WELCOME_MACHINE);
    EXPECT_EQ(model, c.model);
    EXPECT_EQ(number, "シリアル番号: 123456789");
    EXPECT_EQ(settings.TownsMachineID, c.machine_id) << c.code;
  }
  // Without a record: the plain Japanese welcome.
  sys_serial_rom_from_file = false;
  int id = 0;
  drive({[&] { id = gui_dialog_id(gui_top_dialog()); }, act("ok")});
  ui_settings_sheet_run();
  EXPECT_EQ(id, DLG_WELCOME_JAPANESE);
}

}  // namespace
}  // namespace settings_sheet_test
