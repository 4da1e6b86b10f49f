// plvxx21's graphic memory seen by the guest: the planar windows, the
// GRCG, the EGC, the 256-colour mode with its registers, banks and linear
// window, and the two copies of its pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "plugins/pdx/display/graphic_controller.h"
#include "tests/pdx/display_fixture.h"

namespace graphic_charger_test {
namespace {

struct ChargerHost : DisplayHost {
  GdcDriver gdc{host};
  GraphicController* gr() {
    return static_cast<GraphicController*>(static_cast<GraphicsIface*>(host.instance(MT_GRAPHICS)));
  }
  void fill_planes(uint32_t offset, const uint8_t (&bytes)[4]) {
    host.out(0x7C, 0x00);
    for (uint32_t plane = 0; plane < 4; ++plane) host.poke(PLANE_BASE[plane] + offset, bytes[plane]);
  }
  void egc_register(uint32_t port, uint16_t value) {
    host.out(port, static_cast<uint8_t>(value));
    host.out(port + 1, static_cast<uint8_t>(value >> 8));
  }
  // The EGC on: mode bits 10 then 9, the GRCG enabled.
  void egc_on() {
    host.out(0x6A, 0x07);
    host.out(0x6A, 0x05);
    host.out(0x7C, 0x80);
  }
  static constexpr uint32_t PLANE_BASE[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};
};

TEST(GraphicCharger, PlanarWindowsPerAccessPage) {
  ChargerHost display;
  ASSERT_TRUE(display.loaded);
  for (uint32_t plane = 0; plane < 4; ++plane) display.host.poke(ChargerHost::PLANE_BASE[plane] + 5, 0x10 + plane);
  display.host.out(0xA6, 0x01);
  display.host.poke(0xB0000 + 5, 0x99);
  display.host.poke16(0xE0000 + 0x7FFE, 0x1234);
  for (uint32_t plane = 0; plane < 4; ++plane) EXPECT_EQ(display.gdc.plane_byte(plane, 5), 0x10 + plane);
  EXPECT_EQ(display.gdc.plane_byte(1, 0x8005), 0x99);
  EXPECT_EQ(display.gdc.plane_byte(3, 0xFFFE), 0x34);
  EXPECT_EQ(display.gdc.plane_byte(3, 0xFFFF), 0x12);
  EXPECT_EQ(display.host.peek16(0xE7FFE), 0x1234);
  EXPECT_EQ(display.host.peek(0xB0005), 0x99);
  display.host.out(0xA6, 0x00);
  EXPECT_EQ(display.host.peek(0xB0005), 0x11);
  EXPECT_NE(display.gr()->memory().changed_mask(1) & 1u, 0u);
}

TEST(GraphicCharger, GrcgReadModifyWriteTilesAndCompare) {
  ChargerHost display;
  ASSERT_TRUE(display.loaded);
  display.fill_planes(0, {0x50, 0x50, 0x50, 0x50});
  display.host.out(0x7C, 0xC0);  // read-modify-write, all planes
  for (int i = 0; i < 4; ++i) display.host.out(0x7E, 0xFF);
  display.host.poke(0xA8000, 0x0F);
  for (uint32_t plane = 0; plane < 4; ++plane) EXPECT_EQ(display.gdc.plane_byte(plane, 0), 0x5F) << plane;
  EXPECT_EQ(display.host.peek(0xA8000), 0x00);  // reads give 0 in this mode

  display.host.out(0x7C, 0x81);  // tile write, plane 0 disabled
  for (uint8_t tile : {0x11, 0xAA, 0x55, 0xF0}) display.host.out(0x7E, tile);
  display.host.poke(0xB0001, 0x00);  // the data does not count
  const uint8_t tiled[4] = {0x00, 0xAA, 0x55, 0xF0};
  for (uint32_t plane = 0; plane < 4; ++plane) EXPECT_EQ(display.gdc.plane_byte(plane, 1), tiled[plane]) << plane;

  // Compare: a bit where every enabled plane equals its tile's bit.
  display.fill_planes(2, {0xFF, 0x0F, 0x33, 0x00});
  display.host.out(0x7C, 0x81);
  for (uint8_t tile : {0x00, 0x0F, 0x3F, 0x01}) display.host.out(0x7E, tile);
  EXPECT_EQ(display.host.peek(0xA8002), static_cast<uint8_t>(~(0x00 ^ 0x00) & ~(0x33 ^ 0x3F) & ~(0x00 ^ 0x01)));
}

TEST(GraphicCharger, EgcEdgeMaskFromBitAddressAndLength) {
  ChargerHost display;
  ASSERT_TRUE(display.loaded);
  display.egc_on();
  display.egc_register(0x4A0, 0xFFF0);
  display.egc_register(0x4A4, 0x0400);  // CPU data through the shifter, written as it is
  display.egc_register(0x4A8, 0xFFFF);
  display.egc_register(0x4AC, 0x0040);
  display.egc_register(0x4AE, 0x0003);
  display.host.poke16(0xA8000, 0xFFFF);
  for (uint32_t plane = 0; plane < 4; ++plane) {
    EXPECT_EQ(display.gdc.plane_byte(plane, 0), 0x0F) << plane;
    EXPECT_EQ(display.gdc.plane_byte(plane, 1), 0x00) << plane;
  }
  // An odd byte changes the low half of its word only.
  display.egc_register(0x4AE, 0x00FF);
  display.host.poke(0xA8003, 0xFF);
  EXPECT_EQ(display.gdc.plane_byte(0, 2), 0x00);
  EXPECT_EQ(display.gdc.plane_byte(0, 3), 0xFF);
  // 4A8h is not taken while 4A2h bits 13-14 are set.
  display.egc_register(0x4A2, 0x2000);
  display.egc_register(0x4A8, 0x0000);
  display.egc_register(0x4A2, 0x0000);
  display.egc_register(0x4AC, 0x0000);
  display.host.poke16(0xA8010, 0xFFFF);
  EXPECT_EQ(display.gdc.plane_byte(0, 0x10), 0xFF);
  display.egc_register(0x4A8, 0x00FF);  // bytes swapped: the left byte's dots
  display.host.poke16(0xA8012, 0xFFFF);
  EXPECT_EQ(display.gdc.plane_byte(0, 0x12), 0xFF);
  EXPECT_EQ(display.gdc.plane_byte(0, 0x13), 0x00);
}

TEST(GraphicCharger, EgcShiftsBothWaysWithPriming) {
  struct Case {
    uint16_t shift;
    uint16_t length;
    uint16_t words[4];  // as the EGC sees them: the left byte high
    uint16_t expected[4];
  };
  const Case cases[] = {
      {0x0040, 47, {0x1234, 0x5678, 0x9ABC, 0xDEF0}, {0x0123, 0x4567, 0x89AB, 0xC000}},
      {0x1040, 47, {0x1234, 0x5678, 0x9ABC, 0xDEF0}, {0x2340, 0x6781, 0xABC5, 0x0009}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    ChargerHost display;
    ASSERT_TRUE(display.loaded);
    display.egc_on();
    display.egc_register(0x4A0, 0xFFFE);
    display.egc_register(0x4A4, 0x0CF0);  // shifted CPU data, raster operation S
    display.egc_register(0x4A8, 0xFFFF);
    display.egc_register(0x4AC, c.shift);
    display.egc_register(0x4AE, c.length);
    for (uint32_t i = 0; i < 4; ++i) {
      uint16_t guest = static_cast<uint16_t>(c.words[i] >> 8 | c.words[i] << 8);
      display.host.poke16(0xA8000 + 2 * i, guest);
      uint16_t plane = static_cast<uint16_t>(display.gdc.plane_byte(0, 2 * i) << 8 | display.gdc.plane_byte(0, 2 * i + 1));
      EXPECT_EQ(plane, c.expected[i]) << i;
    }
  }
}

TEST(GraphicCharger, EgcRasterOperationsAndCompareRead) {
  const std::pair<uint8_t, uint16_t> rops[] = {{0xF0, 0x0FF0}, {0xCC, 0xFFFF}, {0xAA, 0x3C3C}, {0x96, 0xCC33}};
  for (auto [rop, expected] : rops) {
    SCOPED_TRACE(int(rop));
    ChargerHost display;
    ASSERT_TRUE(display.loaded);
    display.fill_planes(0, {0x3C, 0x3C, 0x3C, 0x3C});
    display.fill_planes(1, {0x3C, 0x3C, 0x3C, 0x3C});
    display.egc_on();
    display.egc_register(0x4A0, 0xFFFE);
    display.egc_register(0x4A8, 0xFFFF);
    display.egc_register(0x4A2, 0x2000);  // pattern: the background colour
    display.egc_register(0x4AA, 0x0001);
    display.egc_register(0x4A4, static_cast<uint16_t>(0x0C00 | rop));
    display.egc_register(0x4AC, 0x0000);
    display.egc_register(0x4AE, 0x000F);
    display.host.poke16(0xA8000, 0xF00F);  // 0FF0h as the EGC sees it
    EXPECT_EQ(display.gdc.plane_byte(0, 0), expected >> 8);
    EXPECT_EQ(display.gdc.plane_byte(0, 1), expected & 0xFF);
  }
  ChargerHost display;
  ASSERT_TRUE(display.loaded);
  display.fill_planes(0, {0xF0, 0xCC, 0x00, 0xFF});
  display.egc_on();
  display.egc_register(0x4A0, 0xFFF8);  // planes B, R, G compared
  display.egc_register(0x4A6, 0x0003);  // foreground: B and R set
  display.egc_register(0x4A4, 0x2000);
  EXPECT_EQ(display.host.peek(0xA8000), 0xC0);
  // Without compare: the plane of 4A2h bits 8-9.
  display.egc_register(0x4A4, 0x0000);
  display.egc_register(0x4A2, 0x0300);
  EXPECT_EQ(display.host.peek(0xA8000), 0xFF);
}

TEST(GraphicCharger, Colours256RegistersBanksAndLinearWindow) {
  ChargerHost display;
  ASSERT_TRUE(display.loaded);
  display.host.out(0x6A, 0x21);
  display.host.poke(0xB8000, 0x77);  // not served: plain memory
  EXPECT_EQ(display.host.peek(0xB8000), 0x77);
  EXPECT_EQ(display.gdc.plane_byte(2, 0), 0x00);
  display.host.poke16(0xE0100, 0);
  EXPECT_EQ(display.host.peek16(0xE0100), 0);
  display.host.poke16(0xE0100, 1);
  EXPECT_EQ(display.host.peek16(0xE0100), 1);
  display.host.poke16(0xE0100, 0);

  display.host.poke16(0xE0004, 0x13);  // bank 3
  display.host.poke(0xA8010, 0xA5);
  EXPECT_EQ(display.host.peek(0xF00000 + 3 * 0x8000 + 0x10), 0xA5);
  display.host.poke(0xF80000, 0x5A);  // not served
  EXPECT_EQ(display.host.peek(0xF80000), 0x5A);
  display.host.poke(0xF00000, 0x81);
  EXPECT_EQ(display.host.peek(0xF00000), 0x81);

  // The packed pixels split into the planes, and back.
  display.host.poke16(0xE0100, 1);
  display.host.poke16(0xE0004, 0);  // plane 0
  EXPECT_EQ(display.host.peek(0xA8000), 0x80);
  display.host.poke16(0xE0006, 7);  // plane 7 at B0000h
  EXPECT_EQ(display.host.peek(0xB0000), 0x80);
  display.host.poke(0xB0000, 0xC0);  // dot 1 gets bit 7 too
  display.host.poke16(0xE0100, 0);
  EXPECT_EQ(display.host.peek(0xF00001), 0x80);
  EXPECT_EQ(display.host.peek(0xF00000), 0x81);
  EXPECT_EQ(display.gr()->memory().changed_mask(0) & 1u, 1u);
  // 16-colour mode again: the planes are what the packed pixels left.
  display.host.out(0x6A, 0x20);
  EXPECT_EQ(display.host.peek(0xA8000), 0x80);
}

TEST(GraphicCharger, ChargerModeRegisterTable) {
  struct Case {
    uint16_t c;
    uint16_t fgbg;
    uint32_t ope;
    bool descending;
    uint8_t grcg;
  };
  const Case cases[] = {
      {0x0000, 0x42FF, 0x0800, false, 0x00}, {0x0150, 0x42FF, 0x0400, false, 0x80},
      {0x1955, 0x42FF, 0x0C55, false, 0x80}, {0x9155, 0x42FF, 0x0C55, false, 0x80},
      {0x9066, 0x00FF, 0x22966, false, 0x80}, {0x9266, 0x00FF, 0x22966, true, 0x80},
      {0x9D11, 0x00FF, 0x12C11, false, 0x80}, {0x2233, 0x42FF, 0x0833, false, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    ChargerHost display;
    ASSERT_TRUE(display.loaded);
    display.host.out(0x6A, 0x21);
    display.egc_register(0x4AC, 0x1000);
    display.host.poke16(0xE0108, c.c);
    const ChargerState& state = display.gr()->charger().state();
    EXPECT_EQ(state.fgbg, c.fgbg);
    EXPECT_EQ(state.ope, c.ope);
    EXPECT_EQ((state.shift & 0x1000) != 0, c.descending);
    EXPECT_EQ(state.grcg_mode, c.grcg);
    EXPECT_EQ(display.last_mode().substr(5, 1) == "2" || display.last_mode().substr(5, 1) == "A",
              c.c >= 0x100);  // mode bit 9
  }
  ChargerHost display;
  ASSERT_TRUE(display.loaded);
  display.host.out(0x6A, 0x21);
  display.host.poke16(0xE0108, 0x2277);
  display.host.poke16(0xE0108, 0x9900);
  EXPECT_EQ(display.gr()->charger().state().ope, 0x0C77u);  // the old raster operation kept
  // 9A0h reads the mode bit its index names.
  display.host.out(0x9A0, 10);
  EXPECT_EQ(display.host.in(0x9A0), 1);
  display.host.out(0x9A0, 4);
  EXPECT_EQ(display.host.in(0x9A0), 0);
}

TEST(GraphicCharger, CraftedChargerRegistersLoadMasked) {
  ChargerHost display;
  ASSERT_TRUE(display.loaded);
  std::vector<uint8_t> saved = display.host.serialize_to(MT_GRAPHICS);
  GraphicsSavedState state;
  std::memcpy(&state, saved.data(), sizeof state);
  state.charger.tile_counter = 0xFF;
  state.charger.banks[0] = 0xFF;
  state.charger.remaining = -0x7FFFFFFF;
  state.charger.length = 0xFFFF;
  std::memcpy(saved.data(), &state, sizeof state);
  ASSERT_TRUE(display.host.serialize_from(MT_GRAPHICS, saved));
  const ChargerState& loaded = display.gr()->charger().state();
  EXPECT_LT(loaded.tile_counter, 4);
  EXPECT_LT(loaded.banks[0], 16);
  EXPECT_GE(loaded.remaining, -16);
  EXPECT_EQ(display.gr()->memory().changed_mask(0), 0xFFFFFFFFu);
  display.host.out(0x6A, 0x21);
  display.host.poke(0xA8000, 1);  // bank 15 of the packed pixels
  EXPECT_EQ(display.host.peek(0xF00000 + 15 * 0x8000), 1);
}

}  // namespace
}  // namespace graphic_charger_test
