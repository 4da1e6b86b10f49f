// Text VRAM, the memory-switch copy, the CG ports and window, the fonts.
#include <cstring>

#include "tests/whw/vidora_fixture.h"

namespace vidora_test::vidora_text_test {
namespace {

class VidoraText : public VidoraCore {};

TEST_F(VidoraText, MemorySwitchAreaWritesOnlyWhenEnabled) {
  wr(0xA3FE5, 0x41);
  EXPECT_EQ(rd(0xA3FE5), 0);
  EXPECT_EQ(recorded.memory_switches[5], 0);
  vid_mode_ff1_write(0x0D);
  wr(0xA3FE5, 0x41);
  EXPECT_EQ(rd(0xA3FE5), 0x41);
  EXPECT_EQ(recorded.memory_switches[5], 0x41);
  vid_mode_ff1_write(0x0C);
  wr(0xA3FE5, 0x42);
  EXPECT_EQ(recorded.memory_switches[5], 0x41);
}

TEST_F(VidoraText, CodesMarkTheDirtyMapOnce) {
  std::memset(dm.text_dirty, 0, sizeof dm.text_dirty);
  dm.text_written = 0;
  wr(0xA0000, 0x41);
  EXPECT_EQ(dm.text_dirty[0], 1);
  EXPECT_EQ(dm.text_written, 1u);
  dm.text_dirty[0] = 0;
  dm.text_written = 0;
  wr(0xA0000, 0x41);
  EXPECT_EQ(dm.text_dirty[0], 0);
  EXPECT_EQ(dm.text_written, 0u);
  wr(0xA2002, 0xE1);  // attributes share the map by address & 1FFFh
  EXPECT_EQ(dm.text_dirty[2], 1);
}

TEST_F(VidoraText, PortsAndWindowReachTheSelectedGlyph) {
  cg_write_code2(0x22);
  cg_write_code1(0x04);
  cg_write_line(0x03);  // left-half register clear: the port reads the second 16
  EXPECT_EQ(cg_read_data(), kanji_byte(0x2422, 16 + 3));
  cg_write_line(0x23);
  EXPECT_EQ(cg_read_data(), kanji_byte(0x2422, 3));
  EXPECT_EQ(rd(0xA4006), kanji_byte(0x2422, 16 + 3));  // even address XOR right half
  EXPECT_EQ(rd(0xA4007), kanji_byte(0x2422, 3));
  cg_write_line(0x03);
  EXPECT_EQ(rd(0xA4006), kanji_byte(0x2422, 3));
  EXPECT_EQ(cg_window_read16(0xA4006), kanji_byte(0x2422, 3) | kanji_byte(0x2422, 19) << 8);
  cg_write_data(0x5A);
  EXPECT_EQ(cg_glyph_of(0x2422)[19], 0x5A);
  wr(0xA4020, 0xC3);  // row 0, left half (wraps at 16 rows)
  EXPECT_EQ(cg_glyph_of(0x2422)[0], 0xC3);
  EXPECT_EQ(cg.is_user, 0);
  cg_write_code1(0x0D);  // row 2Dh
  EXPECT_EQ(cg.is_user, 1);

  cg_write_code2(0);
  cg_write_code1(0x41);
  cg_write_line(0x22);  // one-byte codes have no right half
  EXPECT_EQ(cg_read_data(), ank16_byte(0x41, 2));
  EXPECT_EQ(rd(0xA4005), ank16_byte(0x41, 2));
}

// Each source on its own: the files a case names, with their bytes telling
// which one was read.
TEST_F(VidoraText, FontSourcesInTheirOrder) {
  struct Case {
    std::vector<std::string> roms;
    bool bmp;
    std::string message;
    int ank_first;  // ank8x16[0], or -1 when the bitmap decides
  };
  auto rom_from = [](uint8_t first) {
    std::vector<uint8_t> rom = test_font_rom();
    rom[2048] = first;
    return rom;
  };
  const Case cases[] = {
      {{"font.rom", "Device/font.rom", "Rom/font.rom"}, true, "  Used \"font.rom\"", 1},
      {{"Device/font.rom", "Rom/font.rom"}, true, "  Used \"font.rom\"", 2},
      {{"Rom/font.rom"}, true, "  Used \"font.rom\"", 3},
      {{}, true, "  Used \"font.bmp\"", -1},
  };
  for (const Case& c : cases) {
    TempFolder base;
    std::filesystem::create_directories(base / "Device");
    std::filesystem::create_directories(base / "Rom");
    for (const std::string& name : c.roms) {
      uint8_t first = name == "font.rom" ? 1 : name == "Device/font.rom" ? 2 : 3;
      write_file(base / name, rom_from(first));
    }
    // font.bmp: white, with JIS 2422h's first rows at (64, 544) and (72, 544)
    // and 'A' at (520, 0), black.
    std::vector<uint8_t> bmp(62 + 2048 * 256, 0xFF);
    auto black = [&](int x, int y, uint8_t bits) { bmp[62 + (2047 - y) * 256 + x / 8] = static_cast<uint8_t>(~bits); };
    black(64, 544, 0xA5);
    black(72, 544, 0x3C);
    black(520, 0, 0x81);
    if (c.bmp) write_file(base / "font.bmp", bmp);
    vid_host.base_directory = base.with_slash();
    recorded.messages.clear();
    vid_reset();
    EXPECT_EQ(recorded.messages.front(), c.message);
    if (c.ank_first >= 0) {
      EXPECT_EQ(cg.ank8x16[0], c.ank_first);
      EXPECT_EQ(cg.ank8x8[1], ank8_byte(0, 1));
      EXPECT_EQ(cg_glyph_of(0x7C7E)[31], kanji_byte(0x7C7E, 31));
    } else {
      EXPECT_EQ(cg_glyph_of(0x2422)[0], 0xA5);
      EXPECT_EQ(cg_glyph_of(0x2422)[16], 0x3C);
      EXPECT_EQ(cg.ank8x16[0x41 * 16], 0x81);
      EXPECT_EQ(cg.ank8x8[0x41 * 8], 0);
    }
  }
}

TEST_F(VidoraText, WindowsFontWhenNoFileIsThere) {
  TempFolder empty;
  vid_host.base_directory = empty.with_slash();
  recorded.messages.clear();
  vid_reset();
  EXPECT_EQ(recorded.messages.front(), "  Used \"Windows font\"");
  auto inked = [](const uint8_t* rows, int count) {
    int bits = 0;
    for (int i = 0; i < count; ++i) bits += __builtin_popcount(rows[i]);
    return bits;
  };
  EXPECT_GT(inked(&cg.ank8x16[0x41 * 16], 16), 8);  // 'A'
  EXPECT_EQ(inked(&cg.ank8x16[0x20 * 16], 16), 0);  // the space
  EXPECT_GT(inked(cg_glyph_of(0x2422), 32), 16);    // あ
}

}  // namespace
}  // namespace vidora_test::vidora_text_test
