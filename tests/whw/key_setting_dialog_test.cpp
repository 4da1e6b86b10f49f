// The keyboard's settings dialog 101 in a whole host run: whw-host opens it
// through DeviceConfig and the headless script's `dialog` lines act on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/library.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "support/temp_folder.h"
#include "tests/hosts/kvr_wren/kvr_wren_host.h"
#include "tests/whw/whw_host_run.h"

namespace key_setting_dialog_test {
namespace {

const std::string KEY = std::string(RYT_WHW_DIR) + "key.whw";

// The dialog is opened, edited and left; Scroll Lock (DIK 46h) is typed
// with the live map; the dialog is opened again to see what was saved.
constexpr const char* HOST_SCRIPT =
    "config key.whw\n"
    "key down 0x46\n"
    "tick 1\n"
    "in 0x41\n"
    "config key.whw\n";

struct DialogCase {
  const char* name;
  int answer;                       // the warning box's answer; 0: not asked
  const char* edit;                 // dialog lines once STOP is selected in the first opening
  const char* result;               // how the first opening ended
  const char* scroll_lock;          // what Scroll Lock sent meanwhile
  int shown;                        // the host key shown for STOP when opened again
  std::vector<uint32_t> stop_keys;  // the keys giving STOP in the ini at the end
};

const DialogCase CASES[] = {
    {"host key for STOP", 0, "dialog select 1001 0\ndialog ok\n", "1", "60", 0, {0x91}},
    {"none for STOP", 0, "dialog select 1001 28\ndialog ok\n", "1", "61", 28, {}},
    {"defaults, OK", IDOK, "dialog select 1001 0\ndialog click 3\ndialog ok\n", "1", "61", 1, {0x13}},
    {"defaults, Cancel", IDCANCEL, "dialog select 1001 0\ndialog click 3\ndialog ok\n", "1", "60", 0, {0x91}},
    // Edits act at once; only saving keeps them past the next opening.
    {"cancel", 0, "dialog select 1001 0\ndialog cancel\n", "2", "60", 1, {0x13}},
    {"close", 0, "dialog select 1001 0\ndialog close\n", "2", "60", 1, {0x13}},
};

// The virtual keys whose TBL entries give the code.
std::vector<uint32_t> keys_in_ini(const std::string& ini_path, uint32_t code) {
  ProfileFile ini(ini_path);
  std::vector<uint32_t> keys;
  for (uint32_t row = 0; row < 16; ++row) {
    std::string value = ini.get_string("KEY", "TBL" + std::string(1, "0123456789ABCDEF"[row]) + "0", "");
    for (uint32_t i = 0; i + 1 < value.size(); i += 2)
      if (std::stoul(value.substr(i, 2), nullptr, 16) == code) keys.push_back(row * 16 + i / 2);
  }
  return keys;
}

TEST(KeySettingDialog, EditsThroughTheDialog) {
  for (const DialogCase& c : CASES) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string ini = folder.file("host.ini");
    std::string answer = c.answer ? "answer " + std::to_string(c.answer) + "\n" : "";
    write_file(folder.file("gui.txt"), answer + "dialog select 1000 0\n" + c.edit +
                                           "dialog select 1000 0\ndialog dump\ndialog cancel\n");
    WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " " + shell_quote(KEY), folder.file("script.txt"),
                                  HOST_SCRIPT,
                                  "RYT_HEADLESS_SCRIPT=" + shell_quote(folder.file("gui.txt")) +
                                      " RYT_HEADLESS_LOG=" + shell_quote(folder.file("gui.log")));
    std::string log = read_file(folder.file("gui.log"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(log.find("dialog\topen\t101\tKEY SETTING\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("dialog\tend\t101\t") + c.result + "\n"), std::string::npos) << log;
    EXPECT_NE(run.output.find(std::string("port\temu\tin 0041 ") + c.scroll_lock), std::string::npos) << run.output;
    EXPECT_NE(log.find("control\t101\t1001\tListBox\t1\t0\t" + std::to_string(c.shown) + "\t"), std::string::npos)
        << log;
    EXPECT_EQ(keys_in_ini(ini, 0x60), c.stop_keys);
    EXPECT_EQ(log.find("box\tKEY SETTING\tキー配置を初期化します") != std::string::npos, c.answer != 0) << log;
  }
}

// The template is key.whw's own: found under its module while it is
// loaded, not under the program's, and gone once it is unloaded.
TEST(KeySettingDialog, TemplateBelongsToThePluginsModule) {
  TempFolder folder;
  gui_init();
  KvrHostOptions options;
  options.base_directory = folder.with_slash();
  options.ini_path = folder.file("host.ini");
  kvr_host_start(options);
  ASSERT_TRUE(kvr_host_load(KEY));
  LibraryHandle library = library_open(KEY, nullptr);
  ModuleHandle key_module = module_attach(library_symbol(library, "DeviceConfig"));
  library_close(library);
  ASSERT_NE(key_module, nullptr);
  int opened = 0;
  gui_set_dialog_driver([&](WindowHandle dialog) {
    opened = gui_dialog_id(dialog);
    std::string error;
    gui_dialog_act("cancel", &error);
  });
  EXPECT_EQ(kvr_host_config("key.whw"), IDCANCEL);
  gui_set_dialog_driver(nullptr);
  EXPECT_EQ(opened, 101);
  EXPECT_NE(gui_find_dialog(key_module, 101), nullptr);
  EXPECT_EQ(gui_find_dialog(gui_module_main(), 101), nullptr);
  ASSERT_TRUE(kvr_host_unload("key.whw"));
  EXPECT_EQ(gui_find_dialog(key_module, 101), nullptr);
  kvr_host_stop();
  gui_shutdown();
}

}  // namespace
}  // namespace key_setting_dialog_test
