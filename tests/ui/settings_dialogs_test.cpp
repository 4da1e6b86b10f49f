// The settings pages Input, CD-ROM, HDD and the sheet's dialogs on the
// headless layer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/settings.h"
#include "devices/keyboard.h"
#include "platform/display.h"
#include "platform/host.h"
#include "platform/input.h"
#include "support/headless_log.h"
#include "support/temp_folder.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_sheet.h"
#include "ui_fixture.h"
#include "settings_driver.h"
#include "video/presentation.h"

namespace settings_dialogs_test {
namespace {

// Runs the settings sheet and its dialogs without a screen and checks both the controls and the
// settings they leave behind. A test first hands drive() a list of steps, act() texts that work a
// control and lambdas that look at the top dialog, and then calls the function that opens the
// sheet or dialog, which plays them. The list ends by closing the dialog, after which the test
// reads its result and the global settings. Fixtures derived from this one add a key map or switch
// the language.
class SettingsPagesTest : public UiTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, so that the two values below are the ones a test starts with.
    UiTest::SetUp();
    app_first_boot = false;
    // The sheet shows class 6 as Windows 7; the CD-ROM test switches to class 0 while the sheet is
    // open.
    app_os_class = 6;
  }
};

// On the Input page: which controls each device type enables.
TEST_F(SettingsPagesTest, InputEnablesPerDevice) {
  struct Case {
    int device;
    // The expected enabled state of the controls for this device on port 1, with no device on port
    // 2.
    bool sensitivity, joystick, buttons, substitution, six, advanced;
  };
  const Case cases[] = {
      {0, false, false, false, false, false, false}, {1, true, false, false, false, false, false},
      {2, false, true, false, false, true, false},   {3, false, true, true, true, true, false},
      {4, false, true, true, true, true, false},     {5, false, false, false, false, false, true},
      {6, false, false, false, false, false, true},  {7, false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    // Fresh defaults in each pass keep the six-button option off and let nothing from the previous
    // device carry over.
    cfg_set_defaults();
    settings.pad_port[0].Device = c.device;
    settings.pad_port[1].Device = 0;
    drive({act("tab 7"), act("click 1019"),
           [&] {
             WindowHandle page = gui_top_dialog();
             EXPECT_EQ(gui_dlg_enabled(page, ID_SENSITIVITY_H), c.sensitivity) << c.device;
             EXPECT_EQ(gui_dlg_enabled(page, ID_SENSITIVITY_GROUP), c.sensitivity) << c.device;
             EXPECT_EQ(gui_dlg_enabled(page, ID_JOYSTICK_GROUP), c.joystick) << c.device;
             EXPECT_EQ(gui_dlg_enabled(page, ID_BUTTON_LIST), c.buttons) << c.device;
             // This is the fifth button list, which stays disabled even for devices 3 and 4, whose
             // first list is enabled.
             EXPECT_EQ(gui_dlg_enabled(page, ID_BUTTON_LIST + 4), false) << c.device;  // six buttons off
             EXPECT_EQ(gui_dlg_enabled(page, ID_KEY_SUBSTITUTION), c.substitution) << c.device;
             EXPECT_EQ(gui_dlg_enabled(page, ID_SIX_BUTTONS), c.six) << c.device;
             EXPECT_EQ(gui_dlg_enabled(page, ID_INPUT_ADVANCED), c.advanced) << c.device;
           },
           act("cancel")});
    // The steps hold c by reference, so the sheet has to run within the same pass of the loop.
    ui_settings_sheet_run();
  }
}

// Switches between the ports with 1019 (port 1) and 1021 (port 2) to show which values belong to
// one port and which are shared. The button rows follow the joystick, so a change made under one
// port shows under the other; device and sensitivity are kept per port.
TEST_F(SettingsPagesTest, InputSensitivityJoystickRowsAndAnalogOnBothPorts) {
  // The joystick is added before the open, and its name is then expected on the page.
  input_headless_add_joystick(0);
  input_joysticks_open();
  settings.pad_port[0].Device = 3;
  settings.pad_port[1].Device = 3;
  settings.pad_port[0].MouseSensitivity = 6;
  settings.pad_port[1].MouseSensitivity = 6;
  drive({
      act("tab 7"), act("click 1019"),
      [] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_JOYSTICK_NAME), "Headless joystick 1"); },
      act("select 1024 3"),  // button index 2
      act("click 1021"),
      [] {
        EXPECT_EQ(control_view(ID_BUTTON_LIST).sel, 3);  // the same row for port 2
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_KEY_SUBSTITUTION), "Use F3,F4 keys for RUN,&SELECT");
      },
      act("select 1025 0"),  // None
      act("click 1019"),
      [] { EXPECT_EQ(control_view(ID_BUTTON_LIST + 1).sel, 0); },  // shown as None again
      act("click 1021"),
      act("select 1079 1"), act("select 1315 9"),
      [] {
        // List rows count from 0 and sensitivities from 1, so row 9 stores 10. The change was made
        // under port 2, and port 1 keeps its 6.
        EXPECT_EQ(settings.pad_port[1].MouseSensitivity, 10);
        EXPECT_EQ(settings.pad_port[0].MouseSensitivity, 6);
      },
      act("select 1079 5"), act("click 1019"), act("select 1079 6"),
      [] { EXPECT_FALSE(gui_dlg_enabled(gui_top_dialog(), ID_INPUT_ADVANCED)); },
      act("click 1021"),
      [] { EXPECT_FALSE(gui_dlg_enabled(gui_top_dialog(), ID_INPUT_ADVANCED)); },
      act("ok"),
  });
  EXPECT_TRUE(ui_settings_sheet_run());
  // Row 0 of a button list is None, so row 3 stores button index 2. None itself is stored as 32,
  // as the next line shows for the second list.
  EXPECT_EQ(settings.joystick_buttons[0][0], 2);
  EXPECT_EQ(settings.joystick_buttons[0][1], 32);
  // With device 6 here and 5 on port 2, the advanced button was disabled under both ports, though
  // either device enables it when the other port has none.
  EXPECT_EQ(settings.pad_port[0].Device, 6);
  EXPECT_EQ(settings.pad_port[1].Device, 5);
}

// Walks the CD-ROM page twice in one run of the sheet, first as a class 6 system, where the ASPI
// choice is disabled, and then as class 0, where choosing it fills the device list.
TEST_F(SettingsPagesTest, CdromOnThisPlatformAndTheAspiScan) {
  TempFolder folder;
  host_set_program_folder(folder.with_slash());
  app_folder = folder.with_slash();
  // The drive list comes from the program folder, so host.ini has to be in place there before the
  // sheet opens.
  write_file(folder / "host.ini", "[CD-ROM drives]\nR = disc.iso\n");
  settings.EnableCDROMemulation = 1;
  // A value other than 0, so that the scan's reset of the adapter to 0 can be seen.
  settings.AdapterID = 7;
  drive({
      act("tab 8"),
      [] {
        WindowHandle page = gui_top_dialog();
        EXPECT_FALSE(gui_dlg_enabled(page, ID_CD_ASPI));
        EXPECT_TRUE(gui_dlg_enabled(page, ID_CD_DRIVE));
        EXPECT_FALSE(gui_dlg_enabled(page, ID_CD_DEVICES));
      },
      act("tab 9"),
      [] { EXPECT_FALSE(gui_dlg_enabled(gui_top_dialog(), ID_CD_ALWAYS_CHECK)); },
      act("tab 11"),
      [] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_OS), "Windows 7"); },
      [] { app_os_class = 0; },  // a Windows 95 host
      act("tab 8"), act("click 1035"),
      [] {
        EXPECT_EQ(settings.AdapterID, 0);  // stored without a selection
        EXPECT_EQ(settings.ScsiID, 0);
        EXPECT_TRUE(gui_dlg_enabled(gui_top_dialog(), ID_CD_DEVICES));
        EXPECT_EQ(control_view(ID_CD_DEVICES).sel, 0);
      },
      act("select 1068 0"),
      [] {
        EXPECT_EQ(settings.SectorSize, 2048);
        // A new choice in the 1068 list makes the caption ask for a reboot, while removing a disk
        // image asks for a reset.
        EXPECT_EQ(sheet_caption(), "Property(Need reboot to changes take effect)");
      },
      act("ok"),
  });
  EXPECT_TRUE(ui_settings_sheet_run());
  // The temporary folder ends with this test, so the host layer must not go on pointing at it.
  host_set_program_folder(std::string());
}

// The remove buttons follow the units, 1134 for unit 2 and 1135 for unit 3. Removing from an empty
// unit leaves its text at None but still puts the reset notice in the caption.
TEST_F(SettingsPagesTest, HddRemoveOnAnEmptyUnit) {
  settings.ImagePath[2] = "";
  settings.ImagePath[3] = "/images/three.h3";
  drive({
      act("tab 10"),
      [] {
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_HD_PATH + 2), "None");
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_HD_PATH + 3), "/images/three.h3");
      },
      act("click 1134"),
      [] {
        EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_HD_PATH + 2), "None");
        EXPECT_EQ(sheet_caption(), "Property(Need reset to changes take effect)");
      },
      act("click 1135"),
      [] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_HD_PATH + 3), "None"); },
      act("ok"),
  });
  ui_settings_sheet_run();
  EXPECT_TRUE(settings.ImagePath[3].empty());
}

// The units' fields only show their images: they take no typing.
TEST_F(SettingsPagesTest, TheHddUnitFieldsAreReadOnly) {
  drive({act("tab 10"),
         [] {
           for (int unit = 0; unit < 5; ++unit) {
             std::string error;
             // The attempt to type has to fail with a reason, and the lines below check that the
             // field's text has not changed either.
             EXPECT_FALSE(gui_dialog_act("text " + std::to_string(ID_HD_PATH + unit) + " /x/disk.h0", &error));
             EXPECT_NE(error.find("read-only"), std::string::npos) << error;
             EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_HD_PATH + unit), "None");
             EXPECT_TRUE(control_view(ID_HD_PATH + unit).style & ES_READONLY);
           }
         },
         act("ok")});
  ui_settings_sheet_run();
  for (const std::string& path : settings.ImagePath) EXPECT_TRUE(path.empty());
}

// After "Restore default settings..." every page already shown shows the
// defaults, as the pages shown later do.
TEST_F(SettingsPagesTest, PagesShownBeforeTheDefaultsShowThemAfter) {
  // The confirmation box opens while the steps run, so its answer has to be queued beforehand.
  // Without it the rest of the test would mean nothing, hence the ASSERT.
  ASSERT_TRUE(gui_queue_answers("answer IDYES\n"));
  // These three values differ from the defaults and belong to pages 10, 2 and 5. The steps visit
  // those pages before the reset, so that controls already filled have to be filled again.
  settings.ImagePath[0] = "/images/zero.h0";
  settings.FrameRate = 5;
  settings.KeyboardType = 1;
  drive({act("tab 10"), act("tab 2"), act("tab 5"), act("tab 0"), act("click 1272"), act("tab 10"),
         [] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_HD_PATH), "None"); }, act("tab 2"),
         [] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_FRAME_RATE_EDIT), "0"); }, act("tab 5"),
         [] { EXPECT_TRUE(gui_dlg_checked(gui_top_dialog(), ID_KEYBOARD_JIS)); }, act("ok")});
  ui_settings_sheet_run();
  EXPECT_TRUE(settings.ImagePath[0].empty());
}

// The key-allocation dialog over a map, with the capture answering by steps.
class KeyMapTest : public SettingsPagesTest {
 protected:
  void SetUp() override {
    SettingsPagesTest::SetUp();
    // The allocate steps press host keys through the input layer, so the keyboard is opened before
    // a dialog runs.
    input_keyboard_open();
    std::memset(map_, 0, sizeof map_);
  }
  // Double-clicks the row, presses the host key in the capture and ends it
  // with the button.
  static std::vector<DriverStep> allocate(int row, int key, const std::string& end = "click 1076") {
    return {act("dblclick 1191 " + std::to_string(row)),
            [key] {
              // A key of 0 skips the press. The timer message is sent by hand, so that the capture
              // takes up the key at once instead of waiting for its own timer.
              if (key) input_host_key(static_cast<uint8_t>(key), true, false);
              gui_send_message(gui_top_dialog(), WM_TIMER, 1, 0);
            },
            act(end)};
  }
  // Takes the steps by value because it adds the closing OK to them. The dialog edits map_ in
  // place, so a second run in the same test goes on from the first one's result.
  bool run(int layout, std::vector<DriverStep> steps) {
    steps.push_back(act("ok"));
    drive(steps);
    return ui_keymap_dialog_show(app_main_window, layout, map_);
  }
  // Indexed by host key code, with the extended keys from 0x100 on, and holding the row of the
  // allocated key. A 0 means that the host key is free.
  uint8_t map_[KBD_KEYMAP_SIZE];
};

// A host key has one entry in the map, so allocating it to row 31 overwrites the 30 that the first
// allocation wrote.
TEST_F(KeyMapTest, OneHostKeyForTwoTownsKeysStaysOnTheSecond) {
  std::vector<DriverStep> steps = allocate(30, 0x1E);
  for (DriverStep& s : allocate(31, 0x1E)) steps.push_back(s);
  EXPECT_TRUE(run(0, steps));
  EXPECT_EQ(map_[0x1E], 31);
}

// Several host keys can lead to the same row. Row 30 starts with 0x1E and gains 0x1F; the list
// then shows the new key while the map keeps both.
TEST_F(KeyMapTest, ReassigningAddsWithoutFreeingAndUnallocateClears) {
  map_[0x1E] = 30;
  std::vector<DriverStep> steps = allocate(30, 0x1F);
  steps.push_back([] { EXPECT_EQ(gui_dlg_row_text(gui_top_dialog(), ID_KEY_ALLOCATION_LIST, 30, 2), " 0x1f (S)"); });
  EXPECT_TRUE(run(0, steps));
  EXPECT_EQ(map_[0x1E], 30);
  EXPECT_EQ(map_[0x1F], 30);
  // Unallocate frees the first host key found for the row.
  EXPECT_TRUE(run(0, {act("dblclick 1191 30"), act("click 1078"), act("click 1076")}));
  EXPECT_EQ(map_[0x1E], 0);
  EXPECT_EQ(map_[0x1F], 30);
}

// No entry holds row 40, so there is nothing to free. The entry for row 17 is there to show that
// other rows are left alone.
TEST_F(KeyMapTest, UnallocateWithoutAHostKeyChangesNothing) {
  map_[0x10] = 17;
  uint8_t before[KBD_KEYMAP_SIZE];
  std::memcpy(before, map_, sizeof before);
  std::vector<DriverStep> steps = {act("dblclick 1191 40"), act("click 1078"), act("click 1076")};
  EXPECT_TRUE(run(0, steps));
  EXPECT_EQ(std::memcmp(before, map_, sizeof before), 0);
}

// Only 0x2A is pressed, yet 0x36 gets the same row, so that both shift keys act alike.
TEST_F(KeyMapTest, LeftShiftCopiesToRightShift) {
  EXPECT_TRUE(run(0, allocate(83, 0x2A)));
  EXPECT_EQ(map_[0x2A], 83);
  EXPECT_EQ(map_[0x36], 83);
}

TEST_F(KeyMapTest, ThumbRowsFollowTheThumbKeys) {
  map_[0x100 + 0x20] = 90;
  // Holds the id of the dialog on top after both double-clicks, not a count. Had a row opened a
  // capture, that capture would be on top instead of the key list.
  int captures = 0;
  std::vector<DriverStep> steps = {
      [] {
        EXPECT_EQ(gui_dlg_row_text(gui_top_dialog(), ID_KEY_ALLOCATION_LIST, 87, 2), "(親指左と連動)");
        EXPECT_EQ(gui_dlg_row_text(gui_top_dialog(), ID_KEY_ALLOCATION_LIST, 88, 2), "(親指右と連動)");
        EXPECT_EQ(gui_dlg_row_text(gui_top_dialog(), ID_KEY_ALLOCATION_LIST, 90, 2), " EXT+ 0x20 (D)");
        EXPECT_EQ(gui_dlg_row_text(gui_top_dialog(), ID_KEY_ALLOCATION_LIST, 17, 1), "q ぁ 。");
      },
      act("dblclick 1191 87"), act("dblclick 1191 88"),
      [&] { captures = gui_dialog_id(gui_top_dialog()); },
  };
  uint8_t before[KBD_KEYMAP_SIZE];
  std::memcpy(before, map_, sizeof before);
  EXPECT_TRUE(run(1, steps));
  EXPECT_EQ(captures, DLG_KEY_ALLOCATION + 1);  // no capture opened
  EXPECT_EQ(std::memcmp(before, map_, sizeof before), 0);
}

// Covers the ways to end a capture. The code goes in as 0x11, so a case that captures nothing has
// to bring 0x11 back, and one that captures 0x2C brings that back even when the result is false.
TEST_F(SettingsPagesTest, KeyCaptureResults) {
  input_keyboard_open();
  struct Case {
    const char* end;
    bool pressed;
    bool result;
    int code;
  };
  const Case cases[] = {
      {"click 1076", true, true, 0x2C},   // OK: the captured key
      {"click 1077", true, false, 0x2C},  // Cancel: the values still come back
      {"key 27", false, false, 0x11},     // Escape
      {"close", false, false, 0x11},
  };
  for (const Case& c : cases) {
    int code = 0x11;
    bool ext = true;
    std::string shown;
    drive({[&] {
             if (c.pressed) input_host_key(0x2C, true, false);
             // Sent in all cases: without a press, the code shown has to stay the one passed in.
             gui_send_message(gui_top_dialog(), WM_TIMER, 1, 0);
             shown = gui_dlg_text(gui_top_dialog(), ID_CAPTURE_CODE);
           },
           act(c.end)});
    EXPECT_EQ(ui_keycapture_dialog_show(app_main_window, 1, "title", &code, &ext), c.result) << c.end;
    EXPECT_EQ(code, c.code) << c.end;
    EXPECT_EQ(shown, c.pressed ? "0x2c : Z" : "0x11 : W") << c.end;
    EXPECT_TRUE(ext);
  }
  // The second part clears the key with 1078. The cleared state is a valid answer: OK returns true
  // with code 0. The extension flag is passed as nullptr here, and its control is expected to be
  // disabled.
  int code = 0x11;
  drive({act("click 1078"),
         [] {
           WindowHandle capture = gui_top_dialog();
           EXPECT_EQ(gui_dlg_text(capture, ID_CAPTURE_CODE), "0x00 : (無効)");
           EXPECT_FALSE(gui_dlg_enabled(capture, ID_CAPTURE_EXTENSION));
           EXPECT_EQ(gui_dlg_text(capture, ID_CAPTURE_TITLE), "title");
           EXPECT_EQ(gui_send_message(capture, WM_KEYDOWN, 0x41, 0), TRUE);  // swallowed
         },
         act("click 1076")});
  EXPECT_TRUE(ui_keycapture_dialog_show(app_main_window, 1, "title", &code, nullptr));
  EXPECT_EQ(code, 0);
}

// The key capture wants the raw keys: a key pressed while it is open stays
// in the keyboard's buffer for it though the paused emulation polls the
// keyboard meanwhile, and its key message goes to the capture.
TEST_F(SettingsPagesTest, TheKeyCaptureGetsTheKeyPressedWhileItIsOpen) {
  kbd_init();
  // The handles start at 0, so the checks after the dialog can tell whether the step ran at all.
  WindowHandle capture = 0, heard_by = 0, raw = 0;
  std::string shown;
  drive({[&] {
           capture = gui_top_dialog();
           raw = gui_raw_keys_dialog();
           input_host_key(0x2C, true, false);
           // The polls come between the press and the capture's timer. If either took the key out
           // of the buffer, the capture would find nothing and keep 0x11.
           kbd_poll_system_keys();  // the paused emulation's poll
           kbd_poll();
           // Empties the message queue by hand, noting which window the key message is addressed
           // to before passing it on.
           for (GuiMessage message; gui_peek_message(&message, true);) {
             if (message.message == WM_KEYDOWN) heard_by = message.window;
             gui_dispatch_message(message);
           }
           gui_send_message(capture, WM_TIMER, 1, 0);
           shown = gui_dlg_text(capture, ID_CAPTURE_CODE);
         },
         act("click 1076")});
  int code = 0x11;
  EXPECT_TRUE(ui_keycapture_dialog_show(app_main_window, 1, "title", &code, nullptr));
  // The keyboard is shut down before the checks, so a failed one cannot skip it.
  kbd_shutdown();
  EXPECT_NE(capture, 0u);
  EXPECT_EQ(raw, capture);
  EXPECT_EQ(heard_by, capture);
  EXPECT_EQ(shown, "0x2c : Z");
  EXPECT_EQ(code, 0x2C);
  // Once the dialog has closed, no window may go on claiming the raw keys.
  EXPECT_EQ(gui_raw_keys_dialog(), 0u);
}

TEST_F(SettingsPagesTest, FullScreenModeListAndFallback) {
  DisplayHeadlessConfig config;
  // Three of the five modes reach the list: the 8-bit one and the one 650 wide are left out. The
  // others keep their order, so 800 x 600 is row 1, which the settings below select in advance.
  config.modes = {{640, 480, 8, 60}, {640, 480, 16, 60}, {800, 600, 32, 75}, {1024, 768, 24, 60}, {650, 480, 32, 60}};
  display_headless_configure(config);
  settings.FullScreenWidthH = 800;
  settings.FullScreenHeightH = 600;
  settings.FullScreenDepthH = 32;
  settings.FullScreenHerzH = 75;
  drive({[] {
           EXPECT_EQ(gui_dlg_row_count(gui_top_dialog(), ID_MODE_LIST), 3);
           EXPECT_EQ(gui_dlg_row_text(gui_top_dialog(), ID_MODE_LIST, 1, 0), "800 x 600   (32bpp, 75Hz)");
           EXPECT_EQ(control_view(ID_MODE_LIST).sel, 1);
         },
         act("select 1190 2"), act("ok")});
  // The second argument picks the set of fields: 1 uses the ones ending in H, and the 0 further
  // down the ones without it.
  ui_fullscreen_mode_dialog_show(app_main_window, 1);
  EXPECT_EQ(settings.FullScreenWidthH, 1024);
  EXPECT_EQ(settings.FullScreenHeightH, 768);
  EXPECT_EQ(settings.FullScreenDepthH, 24);
  EXPECT_EQ(settings.FullScreenHerzH, 60);
  // Cancel writes nothing.
  drive({act("select 1190 0"), act("cancel")});
  ui_fullscreen_mode_dialog_show(app_main_window, 1);
  EXPECT_EQ(settings.FullScreenWidthH, 1024);
  // Without a usable mode: 640 x 480 at the desktop's depth and 60 Hz.
  config.modes = {{320, 200, 8, 60}};
  display_headless_configure(config);
  dd_current_bpp = 16;
  drive({[] {
           // An ASSERT inside a step leaves just that step, so an empty list is not read, and the
           // OK that follows still closes the dialog.
           ASSERT_EQ(gui_dlg_row_count(gui_top_dialog(), ID_MODE_LIST), 1);
           EXPECT_EQ(gui_dlg_row_text(gui_top_dialog(), ID_MODE_LIST, 0, 0), "640 x 480   (16bpp, 60Hz)");
         },
         act("ok")});
  ui_fullscreen_mode_dialog_show(app_main_window, 0);
  EXPECT_EQ(settings.FullScreenWidth, 640);
  EXPECT_EQ(settings.FullScreenDepth, 16);
}

// A spin moves to the next multiple of its step, 16 for widths and 2 for heights: 656 goes up to
// 672, 650 down to 640, and both 500 and 501 up to 502.
TEST_F(SettingsPagesTest, ClientSizeSpinsTypedValuesAndDefaults) {
  settings.CustomSizeW[0] = 656;
  settings.CustomSizeW[1] = 650;
  settings.CustomSizeH[0] = 500;
  settings.CustomSizeH[1] = 501;
  drive({act("spin 1299 +1"), act("spin 1303 -1"), act("spin 1301 +1"), act("spin 1305 +1"),
         [] {
           EXPECT_EQ(control_view(1299).pos, 672);
           EXPECT_EQ(control_view(1303).pos, 640);
           EXPECT_EQ(control_view(1301).pos, 502);
           EXPECT_EQ(control_view(1305).pos, 502);
           EXPECT_EQ(gui_dlg_text(gui_top_dialog(), 1298), "672");
         },
         act("spin 1303 -1"),  // below 640: held at the range
         [] { EXPECT_EQ(control_view(1303).pos, 640); },
         act("text 1306 650"), act("ok")});
  EXPECT_TRUE(ui_client_size_dialog_show(app_main_window));
  EXPECT_EQ(settings.CustomSizeW[0], 672);
  EXPECT_EQ(settings.CustomSizeW[1], 640);
  EXPECT_EQ(settings.CustomSizeH[1], 502);
  // A typed width is kept as it is, without being brought to a multiple of 16.
  EXPECT_EQ(settings.CustomSizeW[2], 650);
  // Button 1297 puts the defaults into the dialog, and OK then stores them.
  drive({act("click 1297"), act("ok")});
  EXPECT_TRUE(ui_client_size_dialog_show(app_main_window));
  const int32_t defaults[4][2] = {{768, 512}, {1024, 512}, {640, 508}, {1024, 768}};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(settings.CustomSizeW[n], defaults[n][0]);
    EXPECT_EQ(settings.CustomSizeH[n], defaults[n][1]);
  }
  // The spin moves the width on from 768, but Cancel returns false and the stored width stays.
  drive({act("spin 1299 +1"), act("cancel")});
  EXPECT_FALSE(ui_client_size_dialog_show(app_main_window));
  EXPECT_EQ(settings.CustomSizeW[0], 768);
}

// A size typed into the client-size dialog outside its spin's range is
// refused with a box naming the range; OK keeps the size it held.
TEST_F(SettingsPagesTest, ClientSizeRefusesATypedSizeOutOfRange) {
  HeadlessLog log;
  settings.CustomSizeW[0] = 768;
  settings.CustomSizeH[3] = 768;
  // The two refusals come at different moments: 100 when the field is left, which puts 768 back at
  // once, and 5000 when OK is clicked, which still closes the dialog with true.
  drive({act("text 1298 100"), act("leave 1298"),
         [] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), 1298), "768"); },
         act("text 1312 5000"), act("ok")});
  EXPECT_TRUE(ui_client_size_dialog_show(app_main_window));
  // The log is stopped before it is read; it holds one box line per refused size, in the order of
  // typing.
  log.stop();
  EXPECT_EQ(settings.CustomSizeW[0], 768);
  EXPECT_EQ(settings.CustomSizeH[3], 768);
  EXPECT_EQ(log.lines("box"), (std::vector<std::string>{"RYT window\tType a number from 640 to 1280.",
                                                         "RYT window\tType a number from 480 to 1024."}));
}

// The tablet's adjustments take a typed value in 0 to 768.
TEST_F(SettingsPagesTest, TabletAdjustmentsTakeTypedValues) {
  HeadlessLog log;
  settings.XAdjust[0] = 128;
  settings.YAdjust[5] = 224;
  // 300 is within the range and is stored, while 769 is one past its end, so that field keeps 224
  // and a single box appears.
  drive({act("text 1237 300"), act("text 1259 769"), act("ok")});
  ui_tablet_dialog_show(app_main_window);
  log.stop();
  EXPECT_EQ(settings.XAdjust[0], 300);
  EXPECT_EQ(settings.YAdjust[5], 224);
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"RYT window\tType a number from 0 to 768."});
}

class SettingsPagesJapaneseTest : public SettingsPagesTest {
 public:
  // gtest constructs the fixture before it calls SetUp, so the language is already chosen when the
  // set-up runs.
  SettingsPagesJapaneseTest() { english = false; }
};

// Texts and sliders run through both ports, three to a port: text 1325 + 3 + 2 = 1330 shows port
// 2's third value, and slider 1320 sets port 1's second. A 0 reads N/A, and Cancel drops both
// slider moves.
TEST_F(SettingsPagesTest, AutoFireTextsAndCancel) {
  settings.pad_port[1].AutoFire[2] = 4;
  drive({[] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), 1325), "N/A"); },
         [] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), 1330), "4"); }, act("slider 1319 12"),
         [] { EXPECT_EQ(gui_dlg_text(gui_top_dialog(), 1325), "12"); }, act("slider 1324 0"), act("cancel")});
  ui_autofire_dialog_show(app_main_window);
  EXPECT_EQ(settings.pad_port[0].AutoFire[0], 0);
  EXPECT_EQ(settings.pad_port[1].AutoFire[2], 4);
  drive({act("slider 1320 3"), act("ok")});
  ui_autofire_dialog_show(app_main_window);
  EXPECT_EQ(settings.pad_port[0].AutoFire[1], 3);
}

TEST_F(SettingsPagesJapaneseTest, AutoFireOffReadsInJapanese) {
  std::string text;
  drive({[&] { text = gui_dlg_text(gui_top_dialog(), 1326); }, act("ok")});
  ui_autofire_dialog_show(app_main_window);
  EXPECT_EQ(text, "無効");
}

// With the volume control off, the stored 120% is still shown but disabled. Checking 1282 enables
// the text, which then follows the slider.
TEST_F(SettingsPagesTest, AdvancedSoundTextsFollowTheirChecks) {
  settings.WaveVolCtrl = 0;
  settings.WaveVolValue = 120;
  drive({[] {
           EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_VOLUME_TEXT_FM), "120%");
           EXPECT_FALSE(gui_dlg_enabled(gui_top_dialog(), ID_VOLUME_TEXT_FM));
         },
         act("click 1282"), act("slider 1286 150"),
         [] {
           EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_VOLUME_TEXT_FM), "150%");
           EXPECT_TRUE(gui_dlg_enabled(gui_top_dialog(), ID_VOLUME_TEXT_FM));
         },
         act("select 1279 4"), act("ok")});
  EXPECT_TRUE(ui_sound_advanced_dialog_show(app_main_window));
  EXPECT_EQ(settings.WaveVolValue, 150);
  EXPECT_EQ(settings.FilterCutOffFreq, 4);
}

// Analog, sound and tablet dialogs put the whole record back on Cancel, as it
// was when they opened.
TEST_F(SettingsPagesTest, CancelOfAnalogSoundAndTabletRestoresTheRecord) {
  struct Case {
    const char* action;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"click 1228", [] { ui_analog_dialog_show(app_main_window, 0); }},
      {"click 1277", [] { ui_sound_advanced_dialog_show(app_main_window); }},
      {"spin 1238 +5", [] { ui_tablet_dialog_show(app_main_window); }},
  };
  for (const Case& c : cases) {
    settings.Clock = 1234;  // a change made before the dialog stays
    TempFolder folder;
    // Saving goes to a new temporary folder in each pass, so the file holds nothing but this
    // case's settings.
    app_ini_path = folder.file("ryt.ini");
    cfg_save_ini();
    std::string before = read_file(folder / "ryt.ini");
    // The step changes a setting that has no control in these dialogs. Comparing the saved files
    // before and after shows that Cancel restores the whole record and not just the dialog's own
    // fields.
    drive({act(c.action), [] { settings.SystemKey[3] = 0x55; }, act("cancel")});
    c.open();
    cfg_save_ini();
    EXPECT_EQ(read_file(folder / "ryt.ini"), before) << c.action;
  }
}

// With no tablet the pen choice is disabled and the mouse one is checked, so OK turns the stored
// type 0 into 1. The adjustments still work: 10 and three spin steps give 13.
TEST_F(SettingsPagesTest, TabletWithoutATablet) {
  settings.TabletType = 0;
  settings.XAdjust[1] = 10;
  drive({[] {
           EXPECT_EQ(gui_dlg_text(gui_top_dialog(), ID_TABLET_STATUS), "WACOM tablet not installed");
           EXPECT_FALSE(gui_dlg_enabled(gui_top_dialog(), ID_TABLET_PEN));
           EXPECT_TRUE(gui_dlg_checked(gui_top_dialog(), ID_TABLET_MOUSE));
         },
         act("spin 1242 +3"), act("ok")});
  ui_tablet_dialog_show(app_main_window);
  EXPECT_EQ(settings.TabletType, 1);
  EXPECT_EQ(settings.XAdjust[1], 13);
}

}  // namespace
}  // namespace settings_dialogs_test
