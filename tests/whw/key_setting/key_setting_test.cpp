// The keyboard's settings dialog: which host key a PC-98 key shows, choosing
// one, "使用しない", "初期値に戻す" (OK and Cancel) and "設定保存".
#include "plugins/whw/key/key_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gui.h"
#include "platform/profile.h"
#include "plugins/whw/include/whw_exports.h"
#include "plugins/whw/key/key.h"
#include "support/temp_folder.h"
#include "tests/hosts/kvr_wren/kvr_wren_host.h"
#include "tests/whw/key_setting/key_direct_fixture.h"


namespace key_setting_test {
namespace {

class KeySetting : public KeyDirectTest {
 protected:
  void SetUp() override {
    KeyDirectTest::SetUp();
    key_setting_open();
  }
  // The host keys that give the code.
  static std::vector<uint32_t> keys_for(uint32_t code) {
    std::vector<uint32_t> keys;
    for (uint32_t vk = 0; vk < 256; ++vk)
      if (key.key_map[vk] == code) keys.push_back(vk);
    return keys;
  }
};

struct ShownCase {
  uint32_t pc98_code;
  const char* host_key;
};

const ShownCase SHOWN_CASES[] = {
    {0x60, "Pause"}, {0x61, "Scroll Lock"}, {0x72, "カタカナ"}, {0x3E, "Home"},   {0x3F, "End"},
    {0x35, "前候補"}, {0x51, "無変換"},     {0x4E, "0(TENKEY)"}, {0x3A, "↑"},    {0x33, "＿ろ"},
    {0x52, "使用しない"}, {0x4D, "使用しない"},
};

TEST_F(KeySetting, HostKeyShownForAPc98Key) {
  for (const ShownCase& c : SHOWN_CASES) {
    SCOPED_TRACE(c.pc98_code);
    EXPECT_STREQ(KEY_SETTING_HOST_KEYS[key_setting_host_index(c.pc98_code)].name, c.host_key);
  }
}

TEST_F(KeySetting, ChoosingAHostKeyForStop) {
  key_setting_choose(0x60, 0);  // Scroll Lock
  EXPECT_EQ(keys_for(0x60), (std::vector<uint32_t>{0x91}));
  EXPECT_EQ(key.key_map[0x13], 0xF5u);  // Pause gives nothing now
  EXPECT_STREQ(KEY_SETTING_HOST_KEYS[key_setting_host_index(0x61)].name, "使用しない");  // COPY lost its key
  // The edit acts on the live map: Scroll Lock now sends STOP.
  kvr_host_key(true, 0x91, 0x00460001);
  kvr_host_tick(1);
  EXPECT_EQ(kvr_host_in(0x41), 0x60);
}

TEST_F(KeySetting, NoneLeavesNoHostKeyForStop) {
  key_setting_choose(0x60, KEY_SETTING_NONE);
  EXPECT_TRUE(keys_for(0x60).empty());
  EXPECT_EQ(key_setting_host_index(0x60), KEY_SETTING_NONE);
}

TEST_F(KeySetting, SaveWritesTheRowsAndOpeningReadsThemBack) {
  key_setting_choose(0x60, 0);
  key_setting_save();
  std::string row9 = profile_get_string("KEY", "TBL90", "", folder.file("host.ini"));
  EXPECT_EQ(row9.substr(2, 2), "60");  // 91h
  key_setting_choose(0x60, 1);         // Pause again, not saved
  key_setting_open();                  // Cancel, then open again
  EXPECT_EQ(keys_for(0x60), (std::vector<uint32_t>{0x91}));
}

TEST_F(KeySetting, CancelWritesNothing) {
  key_setting_choose(0x60, 0);
  key_setting_open();  // opened again without saving
  EXPECT_EQ(keys_for(0x60), (std::vector<uint32_t>{0x13}));
  EXPECT_EQ(profile_get_string("KEY", "TBL10", "none", folder.file("host.ini")), "none");
}

TEST_F(KeySetting, RestoreDefaultsAsksFirst) {
  // The headless layer answers the two warning boxes: Cancel, then OK.
  write_file(folder.file("answers.txt"), "answer 2\nanswer 1\n");
  write_file(folder.file("gui.log"), "");
  setenv("RYT_HEADLESS_SCRIPT", folder.file("answers.txt").c_str(), 1);
  setenv("RYT_HEADLESS_LOG", folder.file("gui.log").c_str(), 1);
  gui_init();
  key_setting_choose(0x60, KEY_SETTING_NONE);
  EXPECT_FALSE(key_setting_restore_defaults(0));
  EXPECT_TRUE(keys_for(0x60).empty());
  EXPECT_TRUE(key_setting_restore_defaults(0));
  EXPECT_EQ(keys_for(0x60), (std::vector<uint32_t>{0x13}));
  gui_shutdown();
  EXPECT_NE(read_file(folder.file("gui.log")).find("box\tKEY SETTING\tキー配置を初期化します"), std::string::npos);
}

}  // namespace
}  // namespace key_setting_test
