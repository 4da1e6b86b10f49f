#include "devices/subq.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"
#include "platform/gui_menu.h"
#include "support/cdrom_bench.h"
#include "support/interface_language.h"
#include "ui/menu.h"

namespace subq_test {
namespace {

class SubqTest : public CdromBench {
 protected:
  void SetUp() override {
    CdromBench::SetUp();
    subq_init();
    io_map_apply_lists(SUBQ_PORT_READS, SUBQ_PORT_WRITES);
    // Sector s, plane p, byte b holds s * 16 + p * 2 + b.
    std::vector<uint8_t> file(96 * 200);
    for (size_t i = 0; i < file.size(); ++i)
      file[i] = static_cast<uint8_t>(i / 96 * 16 + (i % 96) / 12 * 2 + i % 12);
    write_file(dir_.file("song.sub"), file);
  }
  // The symbol of bit bit of byte b of sector s in the file above.
  static uint32_t symbol(int s, int b, int bit) {
    uint32_t value = 0;
    for (int p = 0; p < 8; ++p) value = (value << 1) | ((static_cast<uint8_t>(s * 16 + p * 2 + b) >> bit) & 1);
    return value;
  }
};

// The dialog that opens a subcode file speaks the interface's language; the
// file chosen in it becomes the subcode file.
TEST_F(SubqTest, TheFileDialogSpeaksTheInterfacesLanguage) {
  struct Case {
    int32_t english;
    const char* title;
    const char* filter;
  };
  const Case cases[] = {
      {1, "Open a karaoke file", "SUB channel data (*.sub)"},
      {0, "カラオケファイルを開く", "SUBﾁｬﾈﾙﾃﾞｰﾀ (*.sub)"},
  };
  for (const Case& c : cases) {
    InterfaceLanguage language(c.english);
    subq_init();
    gui_answer_file(dir_.file("song.sub"));
    subq_open_file_dialog();
    GuiFileDialog shown = gui_last_file_dialog();
    EXPECT_EQ(shown.title, c.title);
    ASSERT_EQ(shown.filters.size(), 1u);
    EXPECT_EQ(shown.filters[0].first, c.filter);
    EXPECT_EQ(shown.filters[0].second, "*.sub");
    subq_enable_menu(1);
    subq_set_position(0, 2, 0);
    EXPECT_EQ(in(0x4CD), symbol(0, 0, 7)) << c.english;
    subq_enable_menu(0);
  }
}

TEST_F(SubqTest, KaraokeOffReadsZero) {
  ASSERT_TRUE(subq_open_file(dir_.file("song.sub")));
  EXPECT_EQ(in(0x4CC), 0u);
  EXPECT_EQ(in(0x4CD), 0u);
  subq_enable_menu(1);
  subq_set_position(0, 2, 0);
  EXPECT_EQ(in(0x4CD), symbol(0, 0, 7));
  subq_enable_menu(0);
  EXPECT_EQ(in(0x4CC), 0u);
  EXPECT_EQ(in(0x4CD), 0u);
}

// The karaoke item is greyed while the guest's karaoke mode runs, and a
// reset gives it back.
TEST_F(SubqTest, KaraokeModeGreysItsMenuItem) {
  menu_register_templates();
  app_main_menu = gui_load_menu(gui_module_main(), MENU_ENGLISH);
  auto greyed = [] {
    MenuItemInfo info;
    EXPECT_TRUE(gui_get_menu_item(app_main_menu, MENU_CMD_KARAOKE, &info));
    return (info.flags & MF_GRAYED) != 0;
  };
  ASSERT_TRUE(subq_open_file(dir_.file("song.sub")));
  EXPECT_FALSE(greyed());
  subq_enable_menu(1);
  EXPECT_TRUE(greyed());
  subq_enable_menu(0);
  EXPECT_FALSE(greyed());
  subq_enable_menu(1);
  subq_reset();
  EXPECT_FALSE(greyed());
  gui_destroy_menu(app_main_menu);
  app_main_menu = 0;
}

TEST_F(SubqTest, SymbolsFromThePlayStartWithAMarkerAfterEvery96) {
  ASSERT_TRUE(subq_open_file(dir_.file("song.sub")));
  subq_enable_menu(1);
  struct Case {
    int second, frame, sector;  // the play start and its record in the file
  } cases[] = {{2, 0, 0}, {2, 5, 5}, {1, 0, 0}};
  for (const Case& c : cases) {
    subq_set_position(0, c.second, c.frame);
    for (int s = c.sector; s < c.sector + 2; ++s) {
      for (int b = 0; b < 12; ++b)
        for (int bit = 7; bit >= 0; --bit) ASSERT_EQ(in(0x4CD), symbol(s, b, bit)) << s << " " << b << " " << bit;
      EXPECT_EQ(in(0x4CD), 0x9Fu);
    }
  }
}

TEST_F(SubqTest, PacingThresholdRisesWhileAheadOfTheAudio) {
  start("disc.cue");
  play(cd_images::DATA_SECTORS, cd_images::DATA_SECTORS + 150);  // audio at 00:02:24
  ASSERT_TRUE(subq_open_file(dir_.file("song.sub")));
  subq_enable_menu(1);
  subq_set_position(0, 2, 24);
  auto one_second = [] {
    for (int i = 0; i < 75 * 97; ++i) in(0x4CD);
  };
  one_second();
  EXPECT_EQ(subq_pacing_threshold(), 1);
  one_second();
  EXPECT_EQ(subq_pacing_threshold(), 2);
  // Ready is reported every threshold-th poll.
  EXPECT_EQ(in(0x4CC), 0u);
  EXPECT_EQ(in(0x4CC), 1u);
  subq_set_position(0, 0, 0);
  one_second();
  EXPECT_EQ(subq_pacing_threshold(), 0);
}

}  // namespace
}  // namespace subq_test
