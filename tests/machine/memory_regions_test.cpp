/*
 * Drives guest reads and writes through the memory bus and compares the results with the host
 * bytes of the VRAM, system and RAM blocks. The table-driven tests follow one path: build a
 * machine, set the latches, mask or pitches a case needs, seed the host bytes, make the access,
 * then check where it landed and which side effects it had. Those side effects are the dirty
 * marks, latches, port handlers and switch reports, which live in globals shared by the tests.
 * That state must therefore be put in a known condition before the access under test, not after
 * it.
 */
#include "machine/memory_regions.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/recompiler/recompiler.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/memory_map.h"
#include "machine/system_block.h"
#include "machine/system_ports.h"
#include "support/guest_memory.h"
#include "video/video.h"
#include "video/video_ports.h"

namespace memory_regions_test {
namespace {

// The first three constants are offsets into the VRAM block, the ROM and RAM ones after them
// offsets into the system block. DIC_ROM and SINGLE_STORE are the same number but belong to
// different blocks, so pair each with the right one of sys() and vram().
constexpr uint32_t LAYER_STORE = 0x000000;
constexpr uint32_t SINGLE_STORE = 0x100000;
// Covers the layer store through the end of the 512 KB single-page store: 0x100000 + 0x80000 =
// 0x180000.
constexpr uint32_t VRAM_VIEWS_SIZE = 0x180000;
constexpr uint32_t SPRITE_RAM = 0x190000;
constexpr uint32_t WAVE_RAM = 0x1B0000;
constexpr uint32_t BACKUP_RAM = 0x1C0000;
constexpr uint32_t DIC_ROM = 0x100000;
constexpr uint32_t FONT_ROM = 0x080000;
// A marker, not an offset: it has to be tested for before an offset goes to sys() or ram().
constexpr uint32_t NOWHERE = 0xFFFFFFFF;

// The value is passed on unnarrowed, so the handler has to pick its low bytes itself: 0xA1B2C3D4
// at width 1 must store 0xD4. A width other than 1, 2 or 4 writes nothing, and the test would then
// see unchanged bytes.
void write_width(uint32_t address, int width, uint32_t value) {
  if (width == 1) mem_write_byte(address, value);
  if (width == 2) mem_write_word(address, value);
  if (width == 4) mem_write_dword(address, value);
}

// Call it right before the write under test, so that a mark found afterwards can be put down to
// that write.
void clear_dirty_marks() {
  vram_layer_dirty[0] = vram_layer_dirty[1] = 0;
  std::memset(vram_dirty_lines, 0, sizeof vram_dirty_lines);
}

std::bitset<VRAM_DIRTY_LINE_COUNT> dirty_lines() {
  std::bitset<VRAM_DIRTY_LINE_COUNT> lines;
  for (uint32_t line = 0; line < VRAM_DIRTY_LINE_COUNT; ++line)
    lines[line] = (vram_dirty_lines[line >> 5] >> (line & 31)) & 1;
  return lines;
}

class MemoryRegionsTest : public GuestMemoryTest {
 protected:
  // The planar window's registers as a video reset leaves them.
  void SetUp() override {
    // These registers are globals and outlast a test; a page or plane left by one test would
    // redirect the planar window in the next.
    video_planar_write_mask = 0xF;
    video_planar_read_plane = 0;
    video_access_page = 0;
  }
  // A copy of both stores, so comparing it with an expected copy also catches a stray byte far
  // from the target.
  std::vector<uint8_t> vram_views() const { return {vram(0), vram(VRAM_VIEWS_SIZE)}; }
};

// A write through one VRAM view and where it lands in each store.
struct MirrorCase {
  // Given as an FM TOWNS address; the test translates it for the MARTY.
  uint32_t address;
  int width;
  // The single-page store interleaves the two layers in 4-byte groups, layer 0 first. Layer offset
  // 0x00005 is byte 1 of group 1, so its single offset is 1 * 8 + 1 = 0x9; the same byte of layer
  // 1, at 0x40005, sits 4 higher at 0xD. A wide write is placed by its first byte and then runs on
  // contiguously in both stores.
  uint32_t layer_offset;
  uint32_t single_offset;
  bool dirty0;
  bool dirty1;
};

TEST_F(MemoryRegionsTest, VramWritesLandInBothViewsAndMarkTheirLayer) {
  const MirrorCase cases[] = {
      {0x80000005, 1, 0x00005, 0x00009, true, false},
      {0x80040005, 1, 0x40005, 0x0000D, false, true},
      {0x8010000D, 1, 0x40005, 0x0000D, true, false},  // the single view marks layer 0
      {0x80000002, 4, 0x00002, 0x00002, true, false},  // not split along the groups
      {0x80040003, 2, 0x40003, 0x00007, false, true},
      {0x80100006, 4, 0x40002, 0x00006, true, false},
      {0x8007FFFC, 4, 0x7FFFC, 0x7FFFC, false, true},
      {0x8017FFF8, 4, 0x3FFFC, 0x7FFF8, true, false},
  };
  for (bool marty : {false, true}) {
    build(marty, 2);
    for (const MirrorCase& c : cases) {
      uint32_t address = c.address;
      // The low 19 bits are the offset within either 512 KB view, so 0x80040005 becomes 0xA40005
      // and 0x8010000D becomes 0xB0000D.
      if (marty) address = (c.address >= 0x80100000 ? 0xB00000 : 0xA00000) + (c.address & 0x7FFFF);
      SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << address);
      std::vector<uint8_t> expected = vram_views();
      uint32_t value = 0xA1B2C3D4;
      // Takes the first bytes of the value in host order, which on a little-endian host are the
      // low bytes that the guest write stores.
      std::memcpy(&expected[LAYER_STORE + c.layer_offset], &value, c.width);
      std::memcpy(&expected[SINGLE_STORE + c.single_offset], &value, c.width);
      clear_dirty_marks();
      write_width(address, c.width, value);
      EXPECT_TRUE(vram_views() == expected);
      EXPECT_EQ(vram_layer_dirty[0] != 0, c.dirty0);
      EXPECT_EQ(vram_layer_dirty[1] != 0, c.dirty1);
      // Writes through the layer and single-page views set a layer flag and leave the line bitmap
      // alone.
      EXPECT_TRUE(dirty_lines().none());
      // The cases share one value, so leftovers could hide a missing store: the second and third
      // cases hit the same two offsets, and without this the third would pass even if it wrote
      // nothing.
      std::memset(vram(0), 0, VRAM_VIEWS_SIZE);
    }
    // Releases this model before the next build. The framework calls TearDown once more after the
    // test body, so the fixture's version has to bear a repeated call.
    TearDown();
  }
}

TEST_F(MemoryRegionsTest, AlignedAccessesAgreeAcrossTheViews) {
  build(false, 2);
  // The multiplier is odd, so within 32 bits different offsets give different values and a
  // misplaced dword shows. The salt tells the second pass from the first at the same offset.
  auto pattern = [](uint32_t offset, uint32_t salt) { return offset * 0x01000193u ^ salt; };
  // Through the layer views: both layers, start and end of each.
  for (uint32_t layer_offset : {0x00000u, 0x3F000u, 0x40000u, 0x7F000u})
    for (uint32_t o = layer_offset; o < layer_offset + 0x1000; o += 4) mem_write_dword(0x80000000 + o, pattern(o, 1));
  // Layer 0 offsets are enough here, because adding 0x40000 to these two gives the layer 1 ranges
  // 0x40000 and 0x7F000 filled above.
  for (uint32_t layer_offset : {0x00000u, 0x3F000u}) {
    for (uint32_t o = layer_offset; o < layer_offset + 0x1000; o += 4) {
      // Doubling the layer offset skips the other layer's groups: o = 4 is read at 0x80100008 for
      // layer 0 and at 0x8010000C for layer 1.
      ASSERT_EQ(mem_read(0x80100000 + o * 2, 4), pattern(o, 1)) << std::hex << o;
      ASSERT_EQ(mem_read(0x80100000 + o * 2 + 4, 4), pattern(o + 0x40000, 1)) << std::hex << o;
      // The high-resolution views show the layer store in its own order, so no offset is doubled
      // here.
      ASSERT_EQ(mem_read(0x82000000 + o, 4), pattern(o, 1));
      ASSERT_EQ(mem_read(0x83000000 + o + 0x40000, 4), pattern(o + 0x40000, 1));
    }
  }
  // And back through the single-page view.
  for (uint32_t p = 0x7E000; p < 0x80000; p += 4) mem_write_dword(0x80100000 + p, pattern(p, 2));
  for (uint32_t p = 0x7E000; p < 0x80000; p += 4) {
    // Bit 2 of the single offset picks the layer, and the bits above it the group. For p = 0x7E004
    // that is layer 1, group 0xFC00, so the dword is read at 0x80000000 + 0x40000 + 0x3F000.
    uint32_t layer = (p & 4) ? 0x40000 : 0;
    ASSERT_EQ(mem_read(0x80000000 + layer + (p >> 3) * 4, 4), pattern(p, 2)) << std::hex << p;
  }
}

// A write under a partial mask: the dword at the target before and after.
struct MaskedCase {
  // Set bits take the new value and clear bits keep the old one.
  uint32_t mask;
  uint32_t address;
  int width;
  // May be odd: the dword is loaded from this very offset, so the byte written is the lowest one
  // of before and after.
  uint32_t target;  // VRAM block offset
  uint32_t mirror;  // the other view's bytes, which stay
  uint32_t before;
  uint32_t value;
  // Equals (before & ~mask) | (value & mask) over the written width. In the first case the byte
  // 0x12 under mask 0x0F and value 0xAB gives 0x10 | 0x0B = 0x1B, and the upper three bytes stay.
  uint32_t after;
  bool dirty0;
  bool dirty1;
};

TEST_F(MemoryRegionsTest, MaskedWritesMergeWithTheOldBytesInTheirOwnViewOnly) {
  const MaskedCase cases[] = {
      {0x0F0F0F0F, 0x80000000, 1, 0x000000, 0x100000, 0x99887712, 0xAB, 0x9988771B, true, false},
      // A byte meets mask bits 0-7 whatever its lane.
      {0x000000F0, 0x80040001, 1, 0x040001, 0x100005, 0x00000012, 0xAB, 0x000000A2, false, true},
      {0x0F0F0F0F, 0x80100002, 2, 0x100002, 0x000002, 0xCCCCFFFF, 0x1234, 0xCCCCF2F4, true, false},
      {0xFFFF0000, 0x80040010, 4, 0x040010, 0x100024, 0x11112222, 0xAAAABBBB, 0xAAAA2222, false, true},
      {0x0F0F0F0F, 0x00A00000, 1, 0x000000, 0x100000, 0x99887712, 0xAB, 0x9988771B, true, false},
      {0x0F0F0F0F, 0x00B00002, 2, 0x100002, 0x000002, 0xCCCCFFFF, 0x1234, 0xCCCCF2F4, true, false},
  };
  for (const MaskedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
    // Addresses below 16 MB are the MARTY's VRAM views, so the address itself chooses the model.
    build(c.address < 0x1000000, 2);
    mem_vram_mask_set(c.mask);
    store32(vram(c.target), c.before);
    // The mirror offset is where an unmasked write would also land, as 0x40001 would at 0x100005.
    // A masked write must leave this filler intact.
    store32(vram(c.mirror), 0x5A5A5A5A);
    clear_dirty_marks();
    write_width(c.address, c.width, c.value);
    EXPECT_EQ(load32(vram(c.target)), c.after);
    EXPECT_EQ(load32(vram(c.mirror)), 0x5A5A5A5Au);
    EXPECT_EQ(vram_layer_dirty[0] != 0, c.dirty0);
    EXPECT_EQ(vram_layer_dirty[1] != 0, c.dirty1);
    TearDown();
  }
}

// Merged under this mask, the byte would keep its old high nibble and take just 0xB; the
// high-resolution view has to store 0xAB whole.
TEST_F(MemoryRegionsTest, HighResolutionAndMaskDoNotMeet) {
  build(false, 2);
  mem_vram_mask_set(0x0F0F0F0F);
  mem_write_byte(0x83000000, 0xAB);
  EXPECT_EQ(*vram(0), 0xAB);
}

// A high-resolution write and the line it marks (-1: every line).
struct HiresCase {
  uint32_t address;
  int width;
  uint32_t pitch0;
  uint32_t pitch1;
  uint32_t vram_offset;
  // The flag follows the view, not the VRAM half: the whole view at 0x83000000 marks layer 0 even
  // for bytes above 0x80000, while the page 1 view marks layer 1 for the same bytes.
  bool dirty0;
  bool dirty1;
  // The offset within the view divided by its layer's pitch. Page 1 counts from its own start, so
  // 0x8287FFFF at pitch 16 is 0x7FFFF / 16 = 32767.
  int line;
};

TEST_F(MemoryRegionsTest, HighResolutionWritesMarkTheirLine) {
  const HiresCase cases[] = {
      {0x83000000 + 3 * 640, 1, 640, 1024, 3 * 640, true, false, 3},
      {0x82800000 + 3 * 1024, 4, 640, 1024, 0x80000 + 3 * 1024, false, true, 3},  // both pages share bits
      {0x82000000 + 5 * 512 + 7, 2, 512, 512, 5 * 512 + 7, true, false, 5},
      {0x830FFFFC, 4, 1024, 512, 0xFFFFC, true, false, 1023},
      {0x83080000, 1, 512, 1024, 0x80000, true, false, 1024},  // the whole view counts on past 512 KB
      {0x8287FFFF, 1, 512, 16, 0xFFFFF, false, true, 32767},
      {0x82000010, 1, 0, 512, 0x10, true, false, -1},            // no pitch: no division
      {0x82870000, 1, 512, 8, 0xF0000, false, true, -1},         // a line past the bitmap
  };
  build(false, 2);
  for (const HiresCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
    vram_layer_pitch[0] = c.pitch0;
    vram_layer_pitch[1] = c.pitch1;
    clear_dirty_marks();
    std::vector<uint8_t> expected = vram_views();
    uint32_t value = 0x6B7C8D9E;
    // One store is patched, not two: high-resolution writes are not mirrored into the single-page
    // store.
    std::memcpy(&expected[c.vram_offset], &value, c.width);
    write_width(c.address, c.width, value);
    EXPECT_TRUE(vram_views() == expected);
    EXPECT_EQ(vram_layer_dirty[0] != 0, c.dirty0);
    EXPECT_EQ(vram_layer_dirty[1] != 0, c.dirty1);
    std::bitset<VRAM_DIRTY_LINE_COUNT> lines = dirty_lines();
    // When no valid line can be worked out, the whole bitmap is marked. A pitch of 0 cannot be
    // divided by, and 0x70000 / 8 = 57344 has no bit in the bitmap.
    if (c.line < 0) {
      EXPECT_TRUE(lines.all());
    } else {
      EXPECT_EQ(lines.count(), 1u);
      EXPECT_TRUE(lines[c.line]);
    }
    std::memset(vram(0), 0, VRAM_VIEWS_SIZE);
  }
}

TEST_F(MemoryRegionsTest, OtherWritesMarkNothing) {
  build(false, 2);
  clear_dirty_marks();
  // The marks are cleared once before the loop and checked once after it, since a mark made by any
  // of these regions would still be there.
  for (uint32_t address : {0x00001000u, 0x81000000u, 0xC2200000u, 0xC2140000u, 0x000C8000u, 0x000D0000u})
    mem_write_dword(address, 0x12345678);
  EXPECT_EQ(vram_layer_dirty[0], 0u);
  EXPECT_EQ(vram_layer_dirty[1], 0u);
  EXPECT_TRUE(dirty_lines().none());
}

// A read of the window at 0xC0000 and the store it shows (NOWHERE: all ones).
struct WindowCase {
  // Bit 7 set turns the whole 64 KB, the port bytes at its end included, into RAM.
  uint8_t memory_control;  // latch 0x404
  // Only bit 0 counts, which is why 0xFE still shows sprite RAM at 0xCAFFC.
  uint8_t font_window;     // latch 0xFF99
  uint32_t address;
  bool in_system_block;
  uint32_t offset;
};

// With RAM switched off, sprite RAM shows at 0xC8000 and 0xCA000 for 4 KB each. The font bit
// replaces the second of these with 2 KB of font ROM and adds the next 2 KB at 0xCB000, so 0xCA800
// falls in a gap and reads all ones.
TEST_F(MemoryRegionsTest, CompatibleWindowReadsFollowTheLatches) {
  const WindowCase cases[] = {
      {0x80, 0x00, 0xC0000, false, 0xC0000},
      {0x80, 0x01, 0xCA000, false, 0xCA000},
      {0x80, 0x00, 0xCFF80, false, 0xCFF80},
      {0x00, 0x00, 0xC8000, true, SPRITE_RAM},
      {0x00, 0x00, 0xC8FFC, true, SPRITE_RAM + 0xFFC},
      {0x00, 0x00, 0xC9000, false, NOWHERE},
      {0x00, 0x00, 0xC9FFC, false, NOWHERE},
      {0x00, 0x00, 0xCA000, true, SPRITE_RAM + 0x2000},
      {0x00, 0xFE, 0xCAFFC, true, SPRITE_RAM + 0x2FFC},
      {0x00, 0x00, 0xCB000, false, NOWHERE},
      {0x00, 0x00, 0xCFF7C, false, NOWHERE},
      {0x00, 0x01, 0xC8004, true, SPRITE_RAM + 4},
      {0x00, 0x01, 0xCA000, true, FONT_ROM + 0x3D000},
      {0x00, 0x01, 0xCA7FC, true, FONT_ROM + 0x3D7FC},
      {0x00, 0x01, 0xCA800, false, NOWHERE},
      {0x00, 0x01, 0xCB000, true, FONT_ROM + 0x3D800},
      {0x00, 0x01, 0xCBFFC, true, FONT_ROM + 0x3E7FC},
      {0x00, 0x01, 0xCC000, false, NOWHERE},
  };
  build(false, 1);
  uint32_t marker = 0x31415926;
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
    set_latch(0x404, c.memory_control);
    set_latch(0xFF99, c.font_window);
    marker += 0x01010101;
    // Seeds RAM with the complement so that a read falling through to it cannot match. This has to
    // come before the marker is stored, because in the RAM cases both go to the same address.
    store32(ram(c.address), ~marker);
    if (c.offset != NOWHERE) store32(c.in_system_block ? sys(c.offset) : ram(c.offset), marker);
    EXPECT_EQ(mem_read(c.address, 4), c.offset == NOWHERE ? 0xFFFFFFFF : marker);
  }
}

// A dword written to the window and where it lands.
struct WindowWriteCase {
  uint8_t memory_control;
  uint8_t font_window;
  uint32_t address;
  bool text;  // text VRAM (sprite RAM + address - 0xC8000), else RAM
};

// The font latch steers reads alone: with it set, 0xCA000 reads font ROM but a write there still
// reaches text VRAM. Addresses that read as all ones pass their writes to the RAM beneath.
TEST_F(MemoryRegionsTest, CompatibleWindowWritesFollowTheLatches) {
  const WindowWriteCase cases[] = {
      {0x80, 0x00, 0xC8004, false}, {0x80, 0x00, 0xC8000, false}, {0x80, 0x00, 0xCFF80, false},
      {0x00, 0x00, 0xC8000, true},  {0x00, 0x00, 0xC8FFC, true},  {0x00, 0x00, 0xC9000, false},
      {0x00, 0x00, 0xC9FFC, false}, {0x00, 0x00, 0xCA000, true},  {0x00, 0x01, 0xCA000, true},
      {0x00, 0x01, 0xCAFFC, true},  {0x00, 0x00, 0xCB000, false}, {0x00, 0x01, 0xCB000, false},
      {0x00, 0x00, 0xCFF7C, false},
  };
  build(false, 1);
  for (const WindowWriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
    set_latch(0x404, c.memory_control);
    set_latch(0xFF99, c.font_window);
    set_latch(0x5C8, 0);
    uint8_t* text = sys(SPRITE_RAM + (c.address - 0xC8000));
    store32(ram(c.address), 0);
    store32(text, 0);
    clear_dirty_marks();
    mem_write_dword(c.address, 0xFEEDC0DE);
    // Together with the next check this shows that the value reached one store and not the other,
    // which was zeroed beforehand.
    EXPECT_EQ(load32(c.text ? text : ram(c.address)), 0xFEEDC0DEu);
    EXPECT_EQ(load32(c.text ? ram(c.address) : text), 0u);
    // A text write also raises 0x80 in latch 0x5C8; a write that goes to RAM must not.
    EXPECT_EQ(io_latches[0x5C8], c.text ? 0x80 : 0x00);
    EXPECT_EQ(vram_layer_dirty[0], 0u);
  }
  // What a closed hole takes shows once the page is RAM.
  set_latch(0x404, 0);
  mem_write_byte(0xC9000, 0x42);
  EXPECT_EQ(mem_read(0xC9000, 4), 0xFFFFFFFFu);
  set_latch(0x404, 0x80);
  EXPECT_EQ(mem_read(0xC9000, 1) & 0xFF, 0x42u);
}

TEST_F(MemoryRegionsTest, PlanarWindowAddressesPackedLayerZero) {
  build(false, 1);
  // The planes as a reset leaves them: all written, plane 0 read.
  video_planar_write_mask = 0xF;
  video_planar_read_plane = 0;
  store32(vram(0x0000), 0x33333333);
  clear_dirty_marks();
  // One window byte covers eight 4-bit pixels, its top bit being the lowest nibble of the VRAM
  // dword. Thus 0x80 sets nibble 0 to 0xF and clears the other seven, replacing the old 3s.
  mem_write_byte(0xC0000, 0x80);
  EXPECT_EQ(load32(vram(0x0000)), 0x0000000Fu);
  EXPECT_NE(vram_layer_dirty[0], 0u);
  EXPECT_EQ(vram_layer_dirty[1], 0u);
  // The access page moves the window by 128 KB; stray bits are ignored.
  for (uint32_t page : {0x20000u, 0xFFFFFFFFu}) {
    video_access_page = page;
    store32(vram(0x20000 + 4 * 0x7FFF), 0);
    // Window offset n addresses VRAM at 4 * n, so the last byte, 0x7FFF, is the dword at 0x1FFFC
    // of the page, and bit 0 is its top nibble.
    mem_write_byte(0xC7FFF, 0x01);
    EXPECT_EQ(load32(vram(0x20000 + 4 * 0x7FFF)), 0xF0000000u);
  }
  // The offsets below assume page 0 again.
  video_access_page = 0;
  // The access width picks 8, 16 or 32 pixels; plane 0 is read.
  const uint32_t groups[] = {0x00000001, 0x10000000, 0x11111111, 0x01010101};
  for (int i = 0; i < 4; ++i) store32(vram(0x100 + 4 * i), groups[i]);
  EXPECT_EQ(mem_read(0xC0040, 1), 0x80u);
  EXPECT_EQ(mem_read(0xC0040, 2), 0x0180u);
  // Each byte gathers bit 0 of eight nibbles, nibble 0 going to bit 7. The four groups give 0x80,
  // 0x01, 0xFF and 0xAA, the last from nibbles 0, 2, 4 and 6, and the first group fills the lowest
  // byte.
  EXPECT_EQ(mem_read(0xC0040, 4), 0xAAFF0180u);
  // The low byte fills the first group and the zero high byte clears the second; the third lies
  // outside the word and keeps its value.
  mem_write_word(0xC0040, 0x00FF);
  EXPECT_EQ(load32(vram(0x100)), 0xFFFFFFFFu);
  EXPECT_EQ(load32(vram(0x104)), 0u);
  EXPECT_EQ(load32(vram(0x108)), 0x11111111u);
  mem_write_dword(0xC0040, 0x80000000);
  EXPECT_EQ(load32(vram(0x10C)), 0x0000000Fu);
  EXPECT_EQ(load32(vram(0x100)), 0u);
}

// Globals, because the port handlers below capture nothing and need somewhere to leave what they
// were given.
uint32_t port_seen;
uint32_t size_seen;
uint32_t value_seen;

TEST_F(MemoryRegionsTest, LastBytesOfTheWindowArePorts) {
  build(false, 1);
  io_set_read_handler(0xFF81, [](uint32_t port, uint32_t size) {
    port_seen = port;
    size_seen = size;
    return 0x5Au;
  });
  io_set_write_handler(0xFF94, [](uint32_t port, uint32_t value, uint32_t size) {
    port_seen = port;
    value_seen = value;
    size_seen = size;
  });
  // The port number is the low 16 bits of the address: 0xCFF81 reaches port 0xFF81.
  EXPECT_EQ(mem_read(0xCFF81, 1), 0x5Au);
  EXPECT_EQ(port_seen, 0xFF81u);
  EXPECT_EQ(size_seen, 1u);
  mem_write_word(0xCFF94, 0x1234);
  EXPECT_EQ(port_seen, 0xFF94u);
  EXPECT_EQ(value_seen, 0x1234u);
  EXPECT_EQ(size_seen, 2u);
  // With the page switched to RAM the ports are out of reach.
  set_latch(0x404, 0x80);
  // Drops the number left by the earlier write, so a handler call would show as a nonzero port.
  port_seen = 0;
  mem_write_word(0xCFF94, 0x5678);
  EXPECT_EQ(mem_read(0xCFF94, 2) & 0xFFFF, 0x5678u);
  EXPECT_EQ(port_seen, 0u);
}

// The window at 0xD0000: what a read shows and where a write lands.
struct DictionaryCase {
  // Bit 0 opens the window. Bit 1 alone leaves RAM here, as it switches the boot page instead.
  uint8_t window_control;  // latch 0x480
  // The low four bits pick a 32 KB bank, so 0x1F is bank 15. The bank moves only 0xD0000-0xD7FFF;
  // backup RAM at 0xD8000 stays put, as the case with bank 5 shows.
  uint8_t bank;            // latch 0x484
  uint32_t address;
  bool in_system_block;
  uint32_t offset;
};

TEST_F(MemoryRegionsTest, DictionaryWindowReadsFollowTheLatches) {
  const DictionaryCase cases[] = {
      {0x00, 0x00, 0xD0000, false, 0xD0000},
      {0x00, 0x00, 0xD8000, false, 0xD8000},
      {0x02, 0x00, 0xD8000, false, 0xD8000},
      {0x01, 0x00, 0xD0000, true, DIC_ROM},
      {0x01, 0x03, 0xD7FFC, true, DIC_ROM + 3 * 0x8000 + 0x7FFC},
      {0x01, 0x1F, 0xD1234, true, DIC_ROM + 15 * 0x8000 + 0x1234},
      {0x01, 0x00, 0xD8000, true, BACKUP_RAM},
      {0x01, 0x05, 0xD9FFC, true, BACKUP_RAM + 0x1FFC},
      {0x01, 0x00, 0xDA000, false, 0xDA000},
      {0x01, 0x00, 0xDFFFC, false, 0xDFFFC},
  };
  build(false, 1);
  uint32_t marker = 0x27182818;
  for (const DictionaryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
    set_latch(0x480, c.window_control);
    set_latch(0x484, c.bank);
    marker += 0x01010101;
    store32(ram(c.address), ~marker);
    store32(c.in_system_block ? sys(c.offset) : ram(c.offset), marker);
    EXPECT_EQ(mem_read(c.address, 4), marker);
  }
}

TEST_F(MemoryRegionsTest, DictionaryWindowWritesReachOnlyBackupRam) {
  const DictionaryCase cases[] = {
      {0x00, 0x00, 0xD8000, false, 0xD8000},
      {0x01, 0x00, 0xD0000, false, 0xD0000},  // the dictionary range writes RAM
      {0x01, 0x00, 0xD8000, true, BACKUP_RAM},
      {0x01, 0x00, 0xD9FFC, true, BACKUP_RAM + 0x1FFC},
      {0x01, 0x00, 0xDA000, false, 0xDA000},
  };
  build(false, 1);
  for (const DictionaryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
    set_latch(0x480, c.window_control);
    // A copy of the whole 512 KB, so a write that slipped into any bank would be noticed.
    std::vector<uint8_t> dictionary(sys(DIC_ROM), sys(DIC_ROM + 0x80000));
    store32(ram(c.address), 0);
    mem_write_word(c.address, 0xBEEF);
    // Loading a dword also checks that the two bytes after the word are still zero. The system
    // block is not cleared here, so those bytes must be zero from build().
    EXPECT_EQ(load32(c.in_system_block ? sys(c.offset) : ram(c.offset)), 0xBEEFu);
    if (c.in_system_block) {
      EXPECT_EQ(load32(ram(c.address)), 0u);
    }
    EXPECT_TRUE(dictionary == std::vector<uint8_t>(sys(DIC_ROM), sys(DIC_ROM + 0x80000)));
  }
}

TEST_F(MemoryRegionsTest, WaveWindowShowsTheLatchedBankAndStoresBytes) {
  for (bool marty : {false, true}) {
    build(marty, 1);
    uint32_t window = marty ? 0xF80000 : 0xC2200000;
    for (uint8_t latch : {0x03, 0x13, 0xFF}) {
      SCOPED_TRACE(testing::Message() << "latch 0x" << std::hex << int(latch));
      set_latch(0x4F7, latch);
      // The upper latch bits do not take part in the choice: 0x13 shows bank 3, like 0x03, and
      // 0xFF shows bank 15 at offset 0x1BF010.
      uint8_t* at = sys(WAVE_RAM + (latch & 15) * 0x1000 + 0x10);
      store32(at, 0xA5A5A5A5);
      EXPECT_EQ(mem_host_ptr(window + 0x10), at);
      EXPECT_EQ(mem_read(window + 0x10, 4), 0xA5A5A5A5u);
      // Reads deliver the full width but a write stores its low byte alone, so 0x1234 changes just
      // 0xA5 to 0x34.
      mem_write_word(window + 0x10, 0x1234);
      EXPECT_EQ(load32(at), 0xA5A5A534u);
    }
    TearDown();
  }
}

TEST_F(MemoryRegionsTest, TownsBackupPageHoldsOnlyEightKilobytes) {
  build(false, 1);
  std::vector<uint8_t> before(sys(0), sys(SYSTEM_BLOCK_SIZE));
  // Backup RAM must not repeat over the rest of its page here, whereas the MARTY's 32 KB does at
  // 0xF48005.
  for (uint32_t address : {0xC2142000u, 0xC2148005u, 0xC214FFFFu}) {
    EXPECT_EQ(mem_read(address, 1), 0xFFFFFFFFu);
    mem_write_byte(address, 0x12);
    mem_write_dword(address, 0x12345678);
  }
  EXPECT_TRUE(before == std::vector<uint8_t>(sys(0), sys(SYSTEM_BLOCK_SIZE)));
  // One byte per access, whatever the width.
  store32(sys(BACKUP_RAM + 0x10), 0xA5A5A5A5);
  mem_write_dword(0xC2140010, 0x12345678);
  EXPECT_EQ(load32(sys(BACKUP_RAM + 0x10)), 0xA5A5A578u);
  // The upper bytes come back as zeros, unlike an unmapped address, which fills them with ones.
  EXPECT_EQ(mem_read(0xC2140010, 4), 0x78u);
}

TEST_F(MemoryRegionsTest, EmptyMemoryCardSlotReadsAllOnes) {
  build(false, 1);
  std::vector<uint8_t> before(sys(0), sys(SYSTEM_BLOCK_SIZE));
  for (uint32_t address : {0xC0000000u, 0xC0FFFFFCu}) {
    for (uint32_t size : {1u, 2u, 4u}) EXPECT_EQ(mem_read(address, size), 0xFFFFFFFFu);
    mem_write_byte(address, 1);
    mem_write_word(address, 2);
    mem_write_dword(address, 3);
  }
  EXPECT_TRUE(before == std::vector<uint8_t>(sys(0), sys(SYSTEM_BLOCK_SIZE)));
}

TEST_F(MemoryRegionsTest, MissingLatchAreaReadsAsZero) {
  build(false, 1);
  // With no latch area each latch counts as 0: sprite RAM shows at 0xC8000, wave bank 0 in its
  // window and RAM at 0xD0000. The text write also has to do without storing its mark in latch
  // 0x5C8.
  io_latches = nullptr;
  store32(sys(SPRITE_RAM), 0x11223344);
  EXPECT_EQ(mem_read(0xC8000, 4), 0x11223344u);
  mem_write_byte(0xC8000, 0x55);
  EXPECT_EQ(*sys(SPRITE_RAM), 0x55);
  store32(sys(WAVE_RAM + 0x20), 0x66778899);
  EXPECT_EQ(mem_read(0xC2200020, 4), 0x66778899u);
  store32(ram(0xD0000), 0x0BADCAFE);
  EXPECT_EQ(mem_read(0xD0000, 4), 0x0BADCAFEu);
}

// A port write that switches what a window or a bank shows reports the
// range it switches, at each place the map puts its region; one that
// switches nothing reports nothing.
struct Switched {
  uint32_t address;
  uint32_t length;
  // Lets whole lists be compared, which makes the order of the reports part of the check: 0xD0000
  // is expected before 0xF8000.
  bool operator==(const Switched&) const = default;
};
std::vector<Switched> switched;

struct SwitchCase {
  const char* name;
  bool marty;
  uint32_t port;
  // The latch value of the port before the write. It is unused for port 0x22, whose case starts
  // from latch 0x480 instead.
  uint8_t before;
  uint32_t value;
  std::vector<Switched> ranges;
};

// Three ports are driven by calling their handlers directly, the rest through the bus. Mind the
// argument order: the handlers take value then size, io_out takes size then value.
void write_port(uint32_t port, uint32_t value) {
  if (port == 0xFF83) video_write_ff83(port, value, 1);
  else if (port == 0x4F7) io_write_port_04f7(port, value, 1);
  else if (port == 0x22) sys_write_power_control(port, value, 1);
  else io_out(port, 1, value);
}

// A report depends on the bits that change, so 0x02 to 0x03 on port 0x480 names the dictionary
// window but not the boot page. That window is 0xA000 long, 32 KB of dictionary plus 8 KB of
// backup RAM, while a bank change reports just the 0x8000 that move.
TEST_F(MemoryRegionsTest, ASwitchOfAWindowReportsTheBytesItSwitches) {
  const SwitchCase cases[] = {
      {"the boot page to RAM", false, 0x480, 0x00, 0x02, {{0xF8000, 0x8000}}},
      {"the boot page back to ROM", false, 0x480, 0x03, 0x01, {{0xF8000, 0x8000}}},
      {"the dictionary window", false, 0x480, 0x02, 0x03, {{0xD0000, 0xA000}}},
      {"both windows of 0x480", false, 0x480, 0x00, 0x03, {{0xD0000, 0xA000}, {0xF8000, 0x8000}}},
      {"0x480 as it was", false, 0x480, 0x02, 0x02, {}},
      {"RAM at 0xC0000", false, 0x404, 0x00, 0x80, {{0xC0000, 0x10000}}},
      {"the font window", false, 0xFF99, 0x00, 0x01, {{0xCA000, 0x2000}}},
      {"the dictionary bank", false, 0x484, 0x00, 0x05, {{0xD0000, 0x8000}}},
      {"the wave RAM bank", false, 0x4F7, 0x00, 0x03, {{0xC2200000, 0x1000}}},
      {"the wave RAM bank of the MARTY", true, 0x4F7, 0x00, 0x03, {{0xF80000, 0x1000}}},
      {"a PCM channel chosen through 0x4F7", false, 0x4F7, 0x00, 0x43, {}},
      {"the planar window's VRAM page", false, 0xFF83, 0x00, 0x10, {{0xC0000, 0x8000}}},
      {"port 0x22 clearing the boot switch", false, 0x22, 0x00, 0x00, {{0xF8000, 0x8000}}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.marty, 2);
    io_map_init(sys(SYS_PORT_LATCHES), sys(SYS_BACKUP_RAM));
    io_map_apply_lists(SYS_PORT_READS, SYS_PORT_WRITES);
    // Starts from page 0 so that 0x10 written to 0xFF83 is a real change.
    video_access_page = 0;
    // Port 0x22 has something to switch only if the boot page shows RAM first, hence bit 1 of
    // latch 0x480.
    if (c.port == 0x22) set_latch(0x480, 0x02);
    else set_latch(c.port, c.before);
    switched.clear();
    // Installed after the setup, so that what is recorded comes from the port write alone.
    mem_switch_entry = [](uint32_t address, uint32_t length) { switched.push_back({address, length}); };
    write_port(c.port, c.value);
    // The hook is a global that outlasts the test, so the recompiler's own function goes back in
    // before the check.
    mem_switch_entry = rec_map_switched;
    EXPECT_EQ(switched, c.ranges);
  }
}

}  // namespace
}  // namespace memory_regions_test
