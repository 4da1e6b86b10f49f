// The EGC: its run masks, shifter, raster operations and reads through the
// graphics pages.
#include "tests/whw/vidora_fixture.h"

namespace vidora_test::vidora_egc_test {
namespace {

class VidoraEgc : public VidoraMachine {
 protected:
  void SetUp() override {
    VidoraMachine::SetUp();
    vid_mode_ff2_write(0x07);  // unlock
    vid_mode_ff2_write(0x05);  // EGC on
    grcg_write_mode(0x80);     // with the GRCG
  }
  static void set_planes(uint32_t offset, std::initializer_list<uint8_t> bytes) {
    uint32_t n = 0;
    for (uint8_t b : bytes) dm.planes[n++ * PLANE_SIZE + offset] = b;
  }
};

TEST_F(VidoraEgc, RunMasks) {
  struct Case {
    uint16_t bits;  // register 4ACh
    uint16_t length;
    uint16_t units, first, last;  // masks in memory order
  };
  const Case cases[] = {
      {0x0000, 15, 1, 0xFFFF, 0xFFFF},
      {0x0040, 15, 2, 0xFF0F, 0x00F0},
      {0x0000, 7, 1, 0x00FF, 0x00FF},
      {0x1030, 31, 3, 0xF8FF, 0x0700},
      {0x0000, 31, 2, 0xFFFF, 0xFFFF},
      {0x00F0, 0xFFF, 257, 0x0100, 0xFEFF},
      {0x10F0, 0xFFF, 257, 0x0080, 0xFF7F},
  };
  for (const Case& c : cases) {
    egc_write16<0x4AE>(c.length);
    egc_write16<0x4AC>(c.bits);
    EXPECT_EQ(egc.units, c.units) << c.bits << " " << c.length;
    EXPECT_EQ(egc.first_mask, c.first) << c.bits << " " << c.length;
    EXPECT_EQ(egc.last_mask, c.last) << c.bits << " " << c.length;
  }
}

TEST_F(VidoraEgc, RasterOperationsOnCpuData) {
  struct Case {
    uint8_t rop;
    uint16_t planes[4];  // words read back, memory order
  };
  // Source CCh 33h from the CPU, destination 0Fh 0Fh, pattern: background 5.
  const Case cases[] = {
      {0xF0, {0x33CC, 0x33CC, 0x33CC, 0x33CC}},
      {0xCC, {0x0F0F, 0x0F0F, 0x0F0F, 0x0F0F}},
      {0xAA, {0xFFFF, 0x0000, 0xFFFF, 0x0000}},
      {0x96, {0xC33C, 0x3CC3, 0xC33C, 0x3CC3}},
  };
  egc_write16<0x4A2>(0x2000);  // source select 1: the pattern path is the background
  egc_write16<0x4AA>(0x0005);
  for (const Case& c : cases) {
    for (uint32_t n = 0; n < 4; ++n) dm.planes[n * PLANE_SIZE + 0x100] = dm.planes[n * PLANE_SIZE + 0x101] = 0x0F;
    egc_write16<0x4A4>(static_cast<uint16_t>(0x0C00 | c.rop));  // ROP of CPU data
    wr16(0xA8100, 0x33CC);
    for (uint32_t n = 0; n < 4; ++n)
      EXPECT_EQ(plane(n, 0x100) | plane(n, 0x101) << 8, c.planes[n]) << int(c.rop) << " plane " << n;
  }
  // The mask register and the planes left out keep bits as they were.
  egc_write16<0x4A2>(0x0000);
  egc_write16<0x4A8>(0x0FF0);  // memory order: left byte F0h, right 0Fh
  egc_write16<0x4A0>(0x0002);  // plane 1 out
  egc_write16<0x4A4>(0x0CF0);
  for (uint32_t n = 0; n < 4; ++n) dm.planes[n * PLANE_SIZE + 0x200] = dm.planes[n * PLANE_SIZE + 0x201] = 0;
  wr16(0xA8200, 0xFFFF);
  EXPECT_EQ(plane(0, 0x200), 0xF0);
  EXPECT_EQ(plane(0, 0x201), 0x0F);
  EXPECT_EQ(plane(1, 0x200), 0x00);
  EXPECT_EQ(dm.dirty[0x201], 1);
}

TEST_F(VidoraEgc, ShifterPrimesWhenTheSourceStartsFurtherRight) {
  egc_write16<0x4A4>(0x0000);  // shifted CPU data
  egc_write16<0x4AC>(0x0004);  // source bit 4, destination bit 0
  wr16(0xA8000, 0x3412);       // unit 1234h: primes only
  EXPECT_EQ(plane(0, 0) | plane(0, 1), 0);
  wr16(0xA8002, 0x7856);  // unit 5678h: its dots moved 4 left behind the first's
  EXPECT_EQ(plane(0, 2), 0x23);
  EXPECT_EQ(plane(0, 3), 0x45);
  EXPECT_EQ(plane(3, 3), 0x45);

  // Source bit 0, destination 4: every write stores, moved 4 right.
  egc_write16<0x4AE>(31);
  egc_write16<0x4AC>(0x0040);
  wr16(0xA8010, 0x3412);
  wr16(0xA8012, 0x7856);
  EXPECT_EQ(plane(0, 0x10), 0x01);
  EXPECT_EQ(plane(0, 0x11), 0x23);
  EXPECT_EQ(plane(0, 0x12), 0x45);
  EXPECT_EQ(plane(0, 0x13), 0x67);

  // Descending, destination bit 4: dots move left and the unit written
  // next, to the left, takes the carried-over ones.
  egc_write16<0x4AE>(15);
  egc_write16<0x4AC>(0x1040);
  wr16(0xA8020, 0x3412);
  wr16(0xA801E, 0x7856);
  EXPECT_EQ(plane(0, 0x20), 0x23);
  EXPECT_EQ(plane(0, 0x21), 0x40);
  EXPECT_EQ(plane(0, 0x1E), 0x00);
  EXPECT_EQ(plane(0, 0x1F), 0x01);
}

TEST_F(VidoraEgc, ByteWritesTakeTheirHalfOfTheMasks) {
  egc_write16<0x4A8>(0x3CFF);  // the mask: FFh for even addresses, 3Ch for odd ones
  egc_write16<0x4A2>(0x4000);  // source select 2: foreground
  egc_write16<0x4A6>(0x000F);
  egc_write16<0x4A4>(0x1000);  // pattern write
  egc_write16<0x4AC>(0x0040);  // destination bit 4: first mask 0FFFh
  wr(0xA8020, 0xAA);
  wr(0xA8021, 0xAA);
  EXPECT_EQ(plane(0, 0x20), 0x0F);
  EXPECT_EQ(plane(0, 0x21), 0x3C);
  EXPECT_EQ(plane(2, 0x21), 0x3C);
}

TEST_F(VidoraEgc, CompareShiftAndPlaneReads) {
  set_planes(0, {0xFF, 0x0F, 0xF0, 0x00});
  egc_write16<0x4A2>(0x2000);
  egc_write16<0x4A6>(0x0005);  // foreground 5: planes 0 and 2 set
  egc_write16<0x4A4>(0x2000);  // compare read
  EXPECT_EQ(rd(0xA8000), 0xF0);
  egc_write16<0x4A0>(0x0002);  // plane 1 out: plane 2 still differs
  EXPECT_EQ(rd(0xA8000), 0xF0);
  egc_write16<0x4A0>(0x0006);
  EXPECT_EQ(rd(0xA8000), 0xFF);
  EXPECT_EQ(rd16(0xA8000), 0x00FF);  // plane 0's right byte (00h) differs from the foreground
  EXPECT_EQ(egc.last_read[1], 0x0F00);

  // Shift read: the pattern as it was, then loaded from the planes.
  set_planes(2, {0x12, 0x34, 0x56, 0x78});
  set_planes(3, {0x9A, 0xBC, 0xDE, 0xF0});
  egc_write16<0x4A4>(0x0500);  // CPU source, pattern load on reads
  EXPECT_EQ(rd16(0xA8002), 0);
  EXPECT_EQ(rd16(0xA8010), 0x9A12);
  EXPECT_EQ(egc.pattern[3], 0);

  // Normal reads: plane read_plane & 3; a shifted word takes its dots
  // from the unit before.
  egc_write16<0x4A4>(0x0000);
  egc_write16<0x4A2>(0x0D00);  // plane 13: plane 1
  EXPECT_EQ(rd(0xA8000), 0x0F);
  EXPECT_EQ(egc.last_read[3], 0x0F00);
  egc_write16<0x4A2>(0x0000);
  set_planes(0, {0x12, 0x34, 0x56, 0x78});
  set_planes(1, {0x34});
  set_planes(2, {0x56});
  set_planes(3, {0x78});
  egc_write16<0x4AC>(0x0040);
  EXPECT_EQ(rd16(0xA8002), 0x6745);  // 12345678h moved 4 right: 4567h
  EXPECT_EQ(egc.last_read[2], 0x4567);
}

TEST_F(VidoraEgc, PatternLoadedOnReadCopiesABlock) {
  set_planes(0x40, {0x11, 0x22, 0x33, 0x44});
  set_planes(0x41, {0x55, 0x66, 0x77, 0x88});
  egc_write16<0x4A4>(0x1100);  // pattern write, pattern loaded on reads
  rd16(0xA8040);
  wr16(0xA8080, 0);
  for (uint32_t n = 0; n < 4; ++n) {
    EXPECT_EQ(plane(n, 0x80), plane(n, 0x40)) << n;
    EXPECT_EQ(plane(n, 0x81), plane(n, 0x41)) << n;
  }
  // Pattern loaded on writes: a write stores the planes' own dots.
  egc_write16<0x4A4>(0x1200);
  egc_write16<0x4AE>(15);  // a new run: the shifter starts empty
  set_planes(0x90, {0x5A, 0xA5, 0x3C, 0xC3});
  wr(0xA8090, 0);
  EXPECT_EQ(plane(1, 0x90), 0xA5);
  EXPECT_EQ(plane(3, 0x90), 0xC3);
}

TEST_F(VidoraEgc, DwordsKeepTheGrcgAndLimitsStayInTheWindow) {
  grcg_write_tile(0x81);
  wr32(0xA8100, 0);  // the GRCG's TDW write: tiles
  EXPECT_EQ(plane(0, 0x103), 0x81);

  egc_write16<0x4A4>(0x0CF0);
  egc_write16<0x4AE>(0xFFFF);
  egc_write16<0x4AC>(0xFFFF);  // source 15, destination 15, descending
  EXPECT_EQ(egc.length, 0xFFFu);
  for (int i = 0; i < 600; ++i) wr16(0xAFFFF, 0xFFFF);  // its second byte wraps to offset 0
  for (int i = 0; i < 600; ++i) wr(0xE7FFF, 0xFF);
  egc_write16<0x4A4>(0x0000);
  egc_write16<0x4AC>(0x0004);
  rd16(0xA8000);  // a shifted read reaches back to offset 7FFEh
  EXPECT_NE(plane(0, 0x7FFF), 0);
  EXPECT_NE(plane(0, 0), 0);
  EXPECT_EQ(stray_bytes(), 0u);
}

}  // namespace
}  // namespace vidora_test::vidora_egc_test
