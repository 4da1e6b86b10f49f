/*
 * Shows the About box through ui_about_show() with a dialog driver that looks at it or acts on it
 * while it is open. The language and serial record globals are set before each showing, as they
 * decide which of the three templates appears. One test checks template, texts and place, the
 * other how the box closes and what the headless log says of it.
 */
#include "ui/about.h"

#include <gtest/gtest.h>

#include "platform/gui_dialog.h"
#include "support/temp_folder.h"
#include "ui_fixture.h"

namespace about_test {
namespace {

using AboutTest = UiTest;

// Filled by the driver while the dialog is open, for the checks made after it has closed.
struct Seen {
  int id = 0;
  std::string caption;
  std::string model, serial;
  int rect[4] = {};
};

TEST_F(AboutTest, TheDialogFollowsTheLanguageAndTheRecord) {
  struct Case {
    int english;
    bool record;
    int32_t model;
    int id;
    const char* caption;
    const char* model_text;
  };
  // English takes the plain box even with a record; Japanese shows the machine lines only with
  // one. Model 10 has no name and gets the fallback text.
  const Case cases[] = {
      {1, true, 74, ABOUT_ENGLISH, "About RYT", ""},
      {1, false, 74, ABOUT_ENGLISH, "About RYT", ""},
      {0, false, 74, ABOUT_JAPANESE, "Rytについて...", ""},
      {0, true, 74, ABOUT_WITH_MACHINE, "Rytについて...", "機種区分: FM TOWNS MARTY"},
      {0, true, 10, ABOUT_WITH_MACHINE, "Rytについて...", "機種区分: 未知の番号の機種"},
  };
  // The bytes are A1 B2 C3 D4 E5; the box shows nine digits, a1b2c3d4e, without the last half
  // byte.
  for (int i = 0; i < 5; ++i) sys_serial_rom[0x19 + i] = static_cast<uint8_t>(0xA1 + 0x11 * i);
  gui_set_window_pos(app_main_window, 100, 50);
  for (const Case& c : cases) {
    app_ui_english = c.english;
    sys_serial_rom_from_file = c.record;
    sys_serial_rom_model = c.model;
    Seen seen;
    gui_set_dialog_driver([&](WindowHandle dialog) {
      seen.id = gui_dialog_id(dialog);
      seen.model = gui_dlg_text(dialog, 1183);
      seen.serial = gui_dlg_text(dialog, 1184);
      gui_get_window_rect(dialog, seen.rect);
    });
    ui_about_show();
    EXPECT_EQ(seen.id, c.id);
    EXPECT_EQ(seen.model, c.model_text);
    if (c.id == ABOUT_WITH_MACHINE) { EXPECT_EQ(seen.serial, "シリアル番号: a1b2c3d4e"); }
    // Centred on the main window (646 x 529 at 100, 50).
    EXPECT_EQ(seen.rect[0], 100 + 323 - seen.rect[2] / 2);
    // Half of 529 is cut to 264, so the centre is at y 314.
    EXPECT_EQ(seen.rect[1], 50 + 264 - seen.rect[3] / 2);
  }
}

TEST_F(AboutTest, TheButtonAndTheCloseBoxBothClose) {
  struct Case {
    int english;
    const char* action;
    bool open_after;
    const char* log;
  };
  const Case cases[] = {
      {1, "click 1000", false, "dialog\topen\t107\tAbout RYT\ndialog\tend\t107\t1\n"},
      {1, "close", false, "dialog\topen\t107\tAbout RYT\ndialog\tend\t107\t0\n"},
      {0, "click 1000", false, "dialog\topen\t106\tRytについて...\ndialog\tend\t106\t1\n"},
      // Not a button of this dialog: it stays open until its default button ends it.
      {1, "ok", true, "dialog\topen\t107\tAbout RYT\ndialog\tend\t107\t1\n"},
  };
  TempFolder folder;
  setenv("RYT_HEADLESS_LOG", (folder / "log.txt").c_str(), 1);
  gui_init();
  std::string expected;
  for (const Case& c : cases) {
    app_ui_english = c.english;
    sys_serial_rom_from_file = false;
    bool open_after = false;
    gui_set_dialog_driver([&](WindowHandle) {
      std::string error;
      EXPECT_TRUE(gui_dialog_act(c.action, &error)) << error;
      // Looked at here because the dialog has ended in every case once ui_about_show() returns.
      open_after = gui_top_dialog() != 0;
    });
    ui_about_show();
    EXPECT_EQ(open_after, c.open_after) << c.action;
    // One log runs through all the cases, so their lines add up in order.
    expected += c.log;
  }
  gui_shutdown();
  EXPECT_EQ(read_file(folder / "log.txt"), expected);
  unsetenv("RYT_HEADLESS_LOG");
}

}  // namespace
}  // namespace about_test
