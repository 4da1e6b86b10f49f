// Graphics VRAM: plain planes, the GRCG, the 256-colour banks, the pages.
#include <cstring>

#include "tests/whw/vidora_fixture.h"

namespace vidora_test::vidora_gvram_test {
namespace {

class VidoraGvram : public VidoraCore {
 protected:
  static void clear_marks() {
    std::memset(dm.dirty, 0, sizeof dm.dirty);
    dm.page_changed[0] = dm.page_changed[1] = 0;
  }
  static uint8_t plane(uint32_t page, uint32_t n, uint32_t offset) {
    return dm.planes[page * GRAPHICS_PAGE_SIZE + n * PLANE_SIZE + offset];
  }
  static void unlock_256() {
    vid_mode_ff2_write(0x07);
    vid_mode_ff2_write(0x21);
  }
};

TEST_F(VidoraGvram, PlainWritesMarkOnlyChanges) {
  clear_marks();
  wr(0xAC005, 0x12);  // AC000h shares plane 0 with A8000h
  EXPECT_EQ(plane(0, 0, 0x4005), 0x12);
  EXPECT_EQ(dm.dirty[0x4005], 1);
  EXPECT_EQ(dm.page_changed[0], 1u);
  clear_marks();
  wr(0xAC005, 0x12);
  EXPECT_EQ(dm.dirty[0x4005], 0);
  EXPECT_EQ(dm.page_changed[0], 0u);

  wr16(0xB0010, 0x3412);
  wr32(0xE0020, 0x78563412);
  EXPECT_EQ(plane(0, 1, 0x10), 0x12);
  EXPECT_EQ(plane(0, 1, 0x11), 0x34);
  EXPECT_EQ(plane(0, 3, 0x23), 0x78);
  EXPECT_EQ(rd32(0xE0020), 0x78563412u);
  EXPECT_EQ(rd16(0xB0010), 0x3412);
  EXPECT_EQ(dm.dirty[0x23], 1);

  vid_write_access_page(3);  // bit 0 only
  wr(0xB8000, 0x99);
  EXPECT_EQ(vid_read_access_page(), 1);
  EXPECT_EQ(plane(1, 2, 0), 0x99);
  EXPECT_EQ(dm.dirty[PLANE_SIZE], 1);
  EXPECT_EQ(dm.page_changed[1], 1u);
}

TEST_F(VidoraGvram, GrcgTileWriteReadModifyWriteAndCompare) {
  grcg_write_mode(0x80);  // TDW/TCR, all planes
  for (uint8_t tile : {0x11, 0x22, 0x33, 0x44}) grcg_write_tile(tile);
  clear_marks();
  wr(0xA8000, 0x00);
  EXPECT_EQ((std::vector<int>{plane(0, 0, 0), plane(0, 1, 0), plane(0, 2, 0), plane(0, 3, 0)}),
            (std::vector<int>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(dm.dirty[0], 1);
  clear_marks();
  wr(0xB8000, 0x00);  // the same bytes again: still marked
  EXPECT_EQ(dm.dirty[0], 1);
  EXPECT_EQ(dm.page_changed[0], 1u);

  EXPECT_EQ(rd(0xA8000), 0xFF);  // every plane equals its tile
  wr(0xE0001, 0);                // the tiles at the following byte too
  grcg_write_tile(0x77);
  grcg_write_mode(0x80);         // a mode write starts the tiles again
  grcg_write_tile(0x10);         // plane 0 now differs in bit 0
  EXPECT_EQ(rd(0xA8000), 0xFE);
  EXPECT_EQ(rd16(0xA8000), 0xFEFE);
  grcg_write_mode(0x8F);  // no plane takes part
  EXPECT_EQ(rd(0xA8000), 0xFF);
  EXPECT_EQ(rd(0xA8123), 0xFF);

  grcg_write_mode(0xC1);  // RMW, plane 0 left out
  for (uint8_t tile : {0xFF, 0x0F, 0x00, 0xF0}) grcg_write_tile(tile);
  wr(0xA8000, 0x3C);
  EXPECT_EQ(plane(0, 0, 0), 0x11);
  EXPECT_EQ(plane(0, 1, 0), (0x22 & ~0x3C) | (0x0F & 0x3C));
  EXPECT_EQ(plane(0, 2, 0), 0x33 & ~0x3C);
  EXPECT_EQ(plane(0, 3, 0), (0x44 & ~0x3C) | (0xF0 & 0x3C));
  EXPECT_EQ(rd(0xB0000), plane(0, 1, 0));  // RMW reads plainly

  grcg_write_mode(0x00);
  clear_marks();
  wr(0xB0000, plane(0, 1, 0));
  EXPECT_EQ(dm.dirty[0], 0);  // plain again
}

TEST_F(VidoraGvram, BanksOf256Colours) {
  grcg_write_mode(0x80);
  unlock_256();
  wr(0xE0004, 0x1F);
  EXPECT_EQ(dm.bank_a, 15u);
  EXPECT_EQ(rd(0xE0004), 15);
  EXPECT_EQ(rd16(0xE0004), 15);
  EXPECT_EQ(rd32(0xE0004), 15u);
  wr16(0xE0006, 0x0103);
  EXPECT_EQ(rd(0xE0006), 3);
  EXPECT_EQ(rd(0xE0008), 0);
  clear_marks();
  wr(0xAA001, 0x5A);
  EXPECT_EQ(dm.vram256[15 * BANK_SIZE + 0x2001], 0x5A);
  EXPECT_EQ(dm.dirty[15 * 4 + 1], 1);
  EXPECT_EQ(rd(0xAA001), 0x5A);
  wr(0xB4000, 0x66);
  EXPECT_EQ(dm.vram256[3 * BANK_SIZE + 0x4000], 0x66);
  EXPECT_EQ(dm.dirty[3 * 4 + 2], 1);
  wr(0xB8007, 0x77);  // plane 2 stays
  EXPECT_EQ(plane(0, 2, 7), 0x77);

  grcg_write_mode(0x80);  // ignored under 256 colours
  grcg_write_mode(0x00);
  EXPECT_EQ(grcg.on, 1u);
  vid_mode_ff2_write(0x05);  // only the EGC flag changes
  EXPECT_EQ(egc.on, 1u);
  EXPECT_EQ(rd(0xAA001), 0x5A);

  vid_mode_ff2_write(0x04);  // EGC off again
  vid_mode_ff2_write(0x20);  // back to planes: the GRCG is on, so its set
  EXPECT_EQ(vid_regs.mode_flags[MODE_256_COLOURS], 0u);
  grcg_write_tile(0x42);
  wr(0xA8000, 0);
  EXPECT_EQ(plane(0, 0, 0), 0x42);
}

TEST_F(VidoraGvram, DisplayPageChangesOnlyOnAChange) {
  dm.page_changed[1] = 0;
  std::memset(layers.line_changed, 0, sizeof layers.line_changed);
  vid_write_display_page(0x03);
  EXPECT_EQ(vid_read_display_page(), 1);
  EXPECT_EQ(dm.page_changed[1], 1u);
  EXPECT_EQ(layers.line_changed[479], 1);
  dm.page_changed[1] = 0;
  std::memset(layers.line_changed, 0, sizeof layers.line_changed);
  vid_write_display_page(1);
  EXPECT_EQ(dm.page_changed[1], 0u);
  EXPECT_EQ(layers.line_changed[0], 0);
}

}  // namespace
}  // namespace vidora_test::vidora_gvram_test

namespace vidora_test::vidora_gvram_test {
namespace {

TEST_F(VidoraGvram, EgcRegistersAreStored) {
  egc_write8<0x4AE>(0x34);  // the other half reads as FFh
  EXPECT_EQ(egc.length, 0xF34u);
  egc_write16<0x4A2>(0x2B00);  // read plane 11, source select 1: background
  EXPECT_EQ(egc.read_plane, 11u);
  EXPECT_EQ(egc.pattern_source, 1u);
  egc_write16<0x4A8>(0x1234);  // the mask waits for source select 0
  EXPECT_EQ(egc.mask, 0xFFFF);
  egc_write16<0x4AA>(0x0005);
  EXPECT_EQ(std::vector<int>(egc.background, egc.background + 4), (std::vector<int>{0xFFFF, 0, 0xFFFF, 0}));
  egc_write16<0x4A2>(0x6000);  // source select 3 keeps the pattern source
  EXPECT_EQ(egc.pattern_source, 1u);
  egc_write16<0x4A2>(0x0000);
  egc_write16<0x4A8>(0x1234);
  EXPECT_EQ(egc.mask, 0x1234);
  egc_write16<0x4A4>(0x2DF0);
  EXPECT_EQ((std::vector<uint32_t>{egc.pattern_load, egc.cpu_source, egc.write_source, egc.compare_read}),
            (std::vector<uint32_t>{1, 1, 1, 1}));
  egc_write16<0x4AE>(15);
  egc_write16<0x4AC>(0x0000);  // 16 bits from bit 0: one unit, full masks
  EXPECT_EQ(egc.units, 1);
  EXPECT_EQ(egc.first_mask, 0xFFFF);
  egc_write16<0x4AC>(0x1004);  // source bit 4, destination 0, descending
  EXPECT_EQ(egc.shift, 12);
  EXPECT_EQ(egc.descending, 1u);
  egc_write8<0x4A0>(0x05);  // planes 0 and 2 left out
  EXPECT_EQ(std::vector<uint32_t>(egc.plane_enabled, egc.plane_enabled + 4), (std::vector<uint32_t>{0, 1, 0, 1}));
}

}  // namespace
}  // namespace vidora_test::vidora_gvram_test
