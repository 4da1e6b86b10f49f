#include "machine/memory_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/host_blocks.h"
#include "machine/memory_bus.h"
#include "machine/memory_regions.h"
#include "support/guest_memory.h"
#include "video/video.h"

namespace memory_map_test {
namespace {

enum class Store { RAM, SYS, VRAM };

// One guest address of a region and the host byte behind it. read_bytes: 4,
// or 1 for a region that reads one byte zero-extended; write_bytes: how many
// bytes of a dword write land (0: the write is dropped).
struct RegionCase {
  uint32_t address;
  Store store;
  uint32_t offset;
  int read_bytes;
  int write_bytes;
};

// Regions of both models that lie over RAM in the first megabyte.
const RegionCase kFirstMegabyte[] = {
    {0x000D0000, Store::RAM, 0x0D0000, 4, 4},  // window closed: RAM
    {0x000DFFFC, Store::RAM, 0x0DFFFC, 4, 4},
    {0x000F0000, Store::RAM, 0x0F0000, 4, 4},  // boot page below 0xF8000
    {0x000F7FFC, Store::RAM, 0x0F7FFC, 4, 4},
    {0x000F8000, Store::SYS, 0x0F8000, 4, 0},  // system ROM, its last 32 KB
    {0x000FFFF0, Store::SYS, 0x0FFFF0, 4, 0},
};

const RegionCase kTownsRegions[] = {
    {0x80000000, Store::VRAM, 0x000000, 4, 4},  // layer view
    {0x8003FFFC, Store::VRAM, 0x03FFFC, 4, 4},
    {0x80040000, Store::VRAM, 0x040000, 4, 4},
    {0x8007FFFC, Store::VRAM, 0x07FFFC, 4, 4},
    {0x80100000, Store::VRAM, 0x100000, 4, 4},  // single-page view
    {0x8017FFFC, Store::VRAM, 0x17FFFC, 4, 4},
    {0x81000000, Store::SYS, 0x190000, 4, 4},  // sprite RAM
    {0x8101FFFC, Store::SYS, 0x1AFFFC, 4, 4},
    {0x82000000, Store::VRAM, 0x000000, 4, 4},  // high resolution, page 0
    {0x8207FFFC, Store::VRAM, 0x07FFFC, 4, 4},
    {0x82800000, Store::VRAM, 0x080000, 4, 4},  // high resolution, page 1
    {0x8287FFFC, Store::VRAM, 0x0FFFFC, 4, 4},
    {0x83000000, Store::VRAM, 0x000000, 4, 4},  // high resolution, whole
    {0x830FFFFC, Store::VRAM, 0x0FFFFC, 4, 4},
    {0xC2000000, Store::SYS, 0x000000, 4, 0},  // DOS ROM
    {0xC207FFFC, Store::SYS, 0x07FFFC, 4, 0},
    {0xC2080000, Store::SYS, 0x100000, 4, 0},  // dictionary ROM
    {0xC20FFFFC, Store::SYS, 0x17FFFC, 4, 0},
    {0xC2100000, Store::SYS, 0x080000, 4, 0},  // font ROM
    {0xC213FFFC, Store::SYS, 0x0BFFFC, 4, 0},
    {0xC2140000, Store::SYS, 0x1C0000, 1, 1},  // backup RAM
    {0xC2141FFF, Store::SYS, 0x1C1FFF, 1, 1},
    {0xC2180000, Store::SYS, 0x200000, 4, 0},  // fmt_f20.rom
    {0xC21FFFFC, Store::SYS, 0x27FFFC, 4, 0},
    {0xC2200000, Store::SYS, 0x1B0000, 4, 1},  // wave RAM, bank 0
    {0xC2200FFC, Store::SYS, 0x1B0FFC, 4, 1},
    {0xC220F004, Store::SYS, 0x1B0004, 4, 1},  // the bank repeats over its page
    {0xFFFC0000, Store::SYS, 0x0C0000, 4, 0},  // system ROM
    {0xFFFFFFF0, Store::SYS, 0x0FFFF0, 4, 0},
};

const RegionCase kMartyRegions[] = {
    {0x600000, Store::VRAM, 0x200000, 4, 0},  // MARTY ROM area
    {0x8FFFFC, Store::VRAM, 0x4FFFFC, 4, 0},
    {0xA00000, Store::VRAM, 0x000000, 4, 4},  // layer view
    {0xA7FFFC, Store::VRAM, 0x07FFFC, 4, 4},
    {0xB00000, Store::VRAM, 0x100000, 4, 4},  // single-page view
    {0xB7FFFC, Store::VRAM, 0x17FFFC, 4, 4},
    {0xC00000, Store::SYS, 0x190000, 4, 4},  // sprite RAM
    {0xC1FFFC, Store::SYS, 0x1AFFFC, 4, 4},
    {0xE00000, Store::SYS, 0x000000, 4, 0},  // DOS ROM
    {0xE7FFFC, Store::SYS, 0x07FFFC, 4, 0},
    {0xE80000, Store::SYS, 0x100000, 4, 0},  // dictionary ROM
    {0xEFFFFC, Store::SYS, 0x17FFFC, 4, 0},
    {0xF00000, Store::SYS, 0x080000, 4, 0},  // font ROM
    {0xF3FFFC, Store::SYS, 0x0BFFFC, 4, 0},
    {0xF40000, Store::SYS, 0x1C0000, 1, 1},  // backup RAM, 32 KB
    {0xF47FFF, Store::SYS, 0x1C7FFF, 1, 1},
    {0xF48005, Store::SYS, 0x1C0005, 1, 1},
    {0xF80000, Store::SYS, 0x1B0000, 4, 1},  // wave RAM, bank 0
    {0xF80FFC, Store::SYS, 0x1B0FFC, 4, 1},
    {0xFC0000, Store::SYS, 0x0C0000, 4, 0},  // system ROM
    {0xFFFFF0, Store::SYS, 0x0FFFF0, 4, 0},
};

// Host pointers the MARTY keeps at the FM TOWNS addresses; guest reads there
// give all ones.
const RegionCase kMartyHostAliases[] = {
    {0x80000000, Store::VRAM, 0x000000, 0, 0}, {0x8007FFFC, Store::VRAM, 0x07FFFC, 0, 0},
    {0x80100000, Store::VRAM, 0x100000, 0, 0}, {0x81000000, Store::SYS, 0x190000, 0, 0},
    {0xC2140000, Store::SYS, 0x1C0000, 0, 0},  {0xC2148005, Store::SYS, 0x1C0005, 0, 0},
    {0xC2200000, Store::SYS, 0x1B0000, 0, 0},
};

const uint32_t kTownsUnmapped[] = {
    0x7FFFFFFC, 0x80080000, 0x800FFFFC, 0x80180000, 0x81020000, 0x82080000, 0x827FFFFC,
    0x82880000, 0x83100000, 0xBFFFFFFC, 0xC1000000, 0xC2150000, 0xC217FFFC, 0xC2210000,
    0xFFFBFFFC,
};

const uint32_t kMartyUnmapped[] = {
    0x900000, 0x9FFFFC, 0xA80000, 0xB80000, 0xC20000,   0xD00000,   0xDFFFFC,
    0xF50000, 0xF90000, 0xFB0000, 0x1000000, 0x82000000, 0xC2000000, 0xFFFC0000,
};

struct MapConfig {
  bool marty;
  int32_t mb;
};

void PrintTo(const MapConfig& config, std::ostream* out) {
  *out << (config.marty ? "MARTY, " : "FM TOWNS, ") << config.mb << " MB";
}

std::string config_name(const testing::TestParamInfo<MapConfig>& info) {
  return std::string(info.param.marty ? "Marty" : "Towns") + std::to_string(info.param.mb) + "MB";
}

class MemoryMapTest : public GuestMemoryTest, public testing::WithParamInterface<MapConfig> {
 protected:
  void SetUp() override { build(GetParam().marty, GetParam().mb); }

  uint32_t ram_end() const { return static_cast<uint32_t>(GetParam().mb) * MB; }

  uint8_t* host(Store store, uint32_t offset) const {
    switch (store) {
      case Store::RAM: return ram(offset);
      case Store::SYS: return sys(offset);
      case Store::VRAM: return vram(offset);
    }
    return nullptr;
  }

  std::vector<RegionCase> region_cases() const {
    std::vector<RegionCase> cases(std::begin(kFirstMegabyte), std::end(kFirstMegabyte));
    uint32_t last = ram_end() - 4;
    cases.push_back({0, Store::RAM, 0, 4, 4});
    cases.push_back({0x0BFFFC, Store::RAM, 0x0BFFFC, 4, 4});
    if (last >= 0x100000) cases.push_back({last, Store::RAM, last, 4, 4});
    if (GetParam().marty)
      cases.insert(cases.end(), std::begin(kMartyRegions), std::end(kMartyRegions));
    else
      cases.insert(cases.end(), std::begin(kTownsRegions), std::end(kTownsRegions));
    return cases;
  }

  std::vector<uint32_t> unmapped_addresses() const {
    std::vector<uint32_t> addresses;
    if (GetParam().marty) return {std::begin(kMartyUnmapped), std::end(kMartyUnmapped)};
    addresses.assign(std::begin(kTownsUnmapped), std::end(kTownsUnmapped));
    addresses.push_back(ram_end());
    return addresses;
  }

  // A copy of every host block, to show that nothing changed.
  std::vector<uint8_t> snapshot() const {
    std::vector<uint8_t> copy(sys(0), sys(SYSTEM_BLOCK_SIZE));
    copy.insert(copy.end(), vram(0), vram(GetParam().marty ? VRAM_BLOCK_SIZE_MARTY : VRAM_BLOCK_SIZE));
    copy.insert(copy.end(), ram(0), ram(ram_end() + 0x2000));
    return copy;
  }
};

uint32_t low_bytes(uint32_t value, int bytes) { return bytes >= 4 ? value : value & ((1u << (8 * bytes)) - 1); }

TEST_P(MemoryMapTest, EveryRegionShowsItsStoreAndTakesWritesAsItsKindDoes) {
  uint32_t index = 0;
  for (const RegionCase& c : region_cases()) {
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
    uint8_t* at = host(c.store, c.offset);
    uint32_t marker = 0x5A3C0F00u ^ (++index * 0x9E3779B1u);
    store32(at, marker);
    EXPECT_EQ(mem_host_ptr(c.address), at);
    EXPECT_EQ(mem_read(c.address, 4), low_bytes(marker, c.read_bytes));
    EXPECT_EQ(mem_read(c.address, 1) & 0xFF, marker & 0xFF);

    uint32_t value = ~marker;
    mem_write_dword(c.address, value);
    uint32_t kept = c.write_bytes ? (c.write_bytes == 4 ? 0 : 0xFFFFFF00u) : 0xFFFFFFFFu;
    EXPECT_EQ(load32(at), (marker & kept) | (value & ~kept));
  }
}

TEST_P(MemoryMapTest, UnmappedAddressesReadAllOnesAndDropWrites) {
  std::vector<uint8_t> before = snapshot();
  for (uint32_t address : unmapped_addresses()) {
    SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << address);
    for (uint32_t size : {1u, 2u, 4u}) EXPECT_EQ(mem_read(address, size), 0xFFFFFFFFu);
    EXPECT_EQ(mem_host_ptr(address), mem_unmapped_host_ptr(0));
    EXPECT_EQ(mem_host_span(address), 0u);
    mem_write_byte(address, 0x12);
    mem_write_word(address, 0x1234);
    mem_write_dword(address, 0x12345678);
    EXPECT_EQ(mem_read(address, 4), 0xFFFFFFFFu);
  }
  EXPECT_TRUE(before == snapshot());
}

TEST_P(MemoryMapTest, RamSpansRunToTheEndOfRamAcrossTheWindowPages) {
  uint32_t end = ram_end();
  EXPECT_EQ(mem_host_span(0), end);
  EXPECT_EQ(mem_host_span(0x0BFFFF), end - 0x0BFFFF);
  EXPECT_EQ(mem_host_span(0x0C0000), end - 0x0C0000);
  EXPECT_EQ(mem_host_span(0x0D8000), end - 0x0D8000);
  EXPECT_EQ(mem_host_ptr(0x0C1234), ram(0x0C1234));
  EXPECT_EQ(mem_host_ptr(0x0D1234), ram(0x0D1234));
  // The boot page is a region of its own.
  EXPECT_EQ(mem_host_span(0x0F0000), 0x10000u);
  EXPECT_EQ(mem_host_span(0x0F8000), 0x8000u);
  EXPECT_EQ(mem_host_span(0x0FFFFF), 1u);
  if (end > 0x100000 && end <= 0x600000) {
    EXPECT_EQ(mem_host_span(0x100000), end - 0x100000);
    EXPECT_EQ(mem_host_span(end - 1), 1u);
  }
}

// Whatever the latches show, every host pointer and its span lie inside one
// of the host blocks, and only the unmapped page has a span of 0.
TEST_P(MemoryMapTest, EveryHostPointerStaysInsideItsBlock) {
  struct Block {
    const uint8_t* start;
    size_t size;
  };
  const Block blocks[] = {
      {sys(0), SYSTEM_BLOCK_SIZE},
      {vram(0), GetParam().marty ? VRAM_BLOCK_SIZE_MARTY : VRAM_BLOCK_SIZE},
      {ram(0), ram_end() + size_t{0x2000}},
  };
  const uint8_t* unmapped = mem_unmapped_host_ptr(0);
  for (uint8_t latches : {0x00, 0xFF}) {
    for (uint32_t port : {0x404u, 0x480u, 0x484u, 0x4F7u, 0xFF99u}) set_latch(port, latches);
    for (uint32_t page = 0; page < MEM_PAGE_COUNT; ++page) {
      for (uint32_t offset : {0x0000u, 0x1FFFu, 0x2000u, 0x8000u, 0xFFFFu}) {
        uint32_t address = page << 16 | offset;
        const uint8_t* at = mem_host_ptr(address);
        uint32_t span = mem_host_span(address);
        if (at == unmapped) {
          ASSERT_EQ(span, 0u) << std::hex << address;
          continue;
        }
        ASSERT_NE(span, 0u) << std::hex << address;
        bool inside = false;
        for (const Block& block : blocks)
          inside |= at >= block.start && at + span <= block.start + block.size;
        ASSERT_TRUE(inside) << std::hex << address << " span " << span;
      }
    }
  }
}

// The host byte the frame's bias gives an address, null where it has none.
uint8_t* biased(uint32_t address) {
  uintptr_t bias = mem_ram_bias[address >> MEM_FRAME_SHIFT];
  return bias ? reinterpret_cast<uint8_t*>(bias + address) : nullptr;
}

// The CPU's fast path stores and loads at the host bytes of a plain RAM
// page: exactly the pages whose handlers are all RAM's, at RAM's own bytes,
// in every 4 KB frame of the page (the first, one inside, the last), by
// the frame's host bytes and by its bias alike.
TEST_P(MemoryMapTest, PlainRamPagesAreTheRamThatNoRegionClaims) {
  for (uint32_t page = 0; page < MEM_PAGE_COUNT; ++page) {
    bool plain = mem_tables.read[page] == mem_ram_read && mem_tables.write_byte[page] == mem_ram_write8 &&
                 mem_tables.write_word[page] == mem_ram_write16 && mem_tables.write_dword[page] == mem_ram_write32 &&
                 mem_tables.host_ptr[page] == mem_ram_host_ptr;
    for (uint32_t offset : {0x0000u, 0x1234u, 0xEFFFu, 0xFFFFu}) {
      uint32_t address = page << MEM_PAGE_SHIFT | offset;
      ASSERT_EQ(mem_ram_page_ptr(address), plain ? ram(address) : nullptr) << std::hex << address;
      // A bias lets an access run on into the following frame: only where
      // that frame continues this one's host bytes.
      uint32_t following = (address | MEM_FRAME_OFFSET_MASK) + 1;
      bool runs_on = plain && following && mem_ram_page_ptr(following) == ram(following);
      ASSERT_EQ(biased(address), runs_on ? mem_ram_page_ptr(address) : nullptr) << std::hex << address;
    }
  }
  EXPECT_NE(mem_ram_page_ptr(0), nullptr);
  EXPECT_EQ(mem_ram_page_ptr(0xC0000), nullptr);  // the display window
  EXPECT_EQ(mem_ram_page_ptr(ram_end()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, MemoryMapTest,
                         testing::Values(MapConfig{false, 1}, MapConfig{false, 2}, MapConfig{false, 8},
                                         MapConfig{false, 96}, MapConfig{true, 6}),
                         config_name);

class MemoryMapModelTest : public GuestMemoryTest {};

struct SpanCase {
  uint32_t address;
  uint32_t span;
};

TEST_F(MemoryMapModelTest, TownsSpansEndWithTheirRegions) {
  build(false, 2);
  const SpanCase cases[] = {
      {0x80000000, 0x80000}, {0x80040000, 0x40000}, {0x8007FFFF, 1},      {0x80100000, 0x80000},
      {0x8017FFFF, 1},       {0x81000000, 0x20000}, {0x82000000, 0x80000}, {0x82800000, 0x80000},
      {0x83000000, 0x100000}, {0x830FFFFF, 1},      {0xC0000000, 0},       {0xC0FFFFFF, 0},
      {0xC2000000, 0x80000}, {0xC2080000, 0x80000}, {0xC2100000, 0x40000}, {0xC2140000, 0x2000},
      {0xC2141FFF, 1},       {0xC2142000, 0},       {0xC2180000, 0x80000}, {0xC2200000, 0x1000},
      {0xC2201800, 0x800},   {0xC220FFFF, 1},       {0xFFFC0000, 0x40000}, {0xFFFFFFFF, 1},
  };
  for (const SpanCase& c : cases) EXPECT_EQ(mem_host_span(c.address), c.span) << std::hex << c.address;
  // Past the 8 KB of backup RAM the page holds nothing.
  EXPECT_EQ(mem_host_ptr(0xC2142000), mem_unmapped_host_ptr(0));
  EXPECT_EQ(mem_read(0xC2142000, 1), 0xFFFFFFFFu);
}

TEST_F(MemoryMapModelTest, MartySpansEndWithTheirRegions) {
  build(true, 6);
  const SpanCase cases[] = {
      {0x600000, 0x300000},  {0x8FFFFF, 1},         {0xA00000, 0x80000}, {0xA40000, 0x40000},
      {0xB00000, 0x80000},   {0xC00000, 0x20000},   {0xE00000, 0x80000}, {0xE80000, 0x80000},
      {0xF00000, 0x40000},   {0xF40000, 0x8000},    {0xF48005, 0x7FFB},  {0xF80000, 0x1000},
      {0xF81800, 0x800},     {0xFC0000, 0x40000},   {0xFFFFFF, 1},       {0x80000000, 0x80000},
      {0x80100000, 0x80000}, {0x81000000, 0x20000}, {0xC2140000, 0x8000}, {0xC2200000, 0x1000},
      {0x82000000, 0},       {0x1000000, 0},
  };
  for (const SpanCase& c : cases) EXPECT_EQ(mem_host_span(c.address), c.span) << std::hex << c.address;
}

TEST_F(MemoryMapModelTest, MartyKeepsHostPointersAtTheTownsAddresses) {
  build(true, 6);
  for (const RegionCase& c : kMartyHostAliases) {
    uint8_t* at = c.store == Store::VRAM ? vram(c.offset) : sys(c.offset);
    EXPECT_EQ(mem_host_ptr(c.address), at) << std::hex << c.address;
    store32(at, 0x01020304);
    EXPECT_EQ(mem_read(c.address, 4), 0xFFFFFFFFu) << std::hex << c.address;
  }
}

TEST_F(MemoryMapModelTest, MartyRegionsWinOverRamLargerThanSixMegabytes) {
  build(true, 8);
  store32(ram(0x600000), 0x11111111);
  store32(vram(0x200000), 0x22222222);
  EXPECT_EQ(mem_read(0x600000, 4), 0x22222222u);
  EXPECT_EQ(mem_host_ptr(0x600000), vram(0x200000));
  // The ROM area claims no writes: they still reach RAM.
  mem_write_dword(0x600000, 0x33333333);
  EXPECT_EQ(load32(ram(0x600000)), 0x33333333u);
  EXPECT_EQ(load32(vram(0x200000)), 0x22222222u);
  // RAM below keeps its span to the end of the RAM block.
  EXPECT_EQ(mem_host_span(0x5F0000), 0x210000u);
}

TEST_F(MemoryMapModelTest, RebuildForSmallerRamUnmapsTheRest) {
  build(false, 8);
  ASSERT_EQ(mem_read(0x400000, 4), 0u);
  ASSERT_EQ(emu_resize_main_ram(4), 0);
  for (uint32_t address : {0x400000u, 0x5A5A5Au, 0x7FFFFCu}) {
    EXPECT_EQ(mem_read(address, 4), 0xFFFFFFFFu) << std::hex << address;
    EXPECT_EQ(mem_host_ptr(address), mem_unmapped_host_ptr(0));
    EXPECT_EQ(mem_host_span(address), 0u);
  }
  // The new block answers below the new end.
  EXPECT_EQ(mem_host_ptr(0x3FFFFC), ram(0x3FFFFC));
  EXPECT_EQ(mem_host_span(0), 4 * MB);
  mem_write_dword(0x3FFFFC, 0xCAFEF00D);
  EXPECT_EQ(load32(ram(0x3FFFFC)), 0xCAFEF00Du);
}

TEST_F(MemoryMapModelTest, PlainRamPagesFollowTheRamSize) {
  build(false, 8);
  ASSERT_EQ(mem_ram_page_ptr(0x500000), ram(0x500000));
  ASSERT_EQ(emu_resize_main_ram(4), 0);
  for (uint32_t address : {0x400000u, 0x500000u, 0x7FFFFCu}) {
    EXPECT_EQ(mem_ram_page_ptr(address), nullptr);
    EXPECT_EQ(biased(address), nullptr);
  }
  EXPECT_EQ(mem_ram_page_ptr(0x3FFFFC), ram(0x3FFFFC));
  EXPECT_EQ(biased(0x3FEFFC), ram(0x3FEFFC));
  EXPECT_EQ(biased(0x3FFFFC), nullptr) << "the last frame runs on into no RAM";
  // Growing again points at the new block, never at the freed one.
  ASSERT_EQ(emu_resize_main_ram(16), 0);
  for (uint32_t address : {0x500000u, 0xFFEFFCu}) {
    EXPECT_EQ(mem_ram_page_ptr(address), ram(address));
    EXPECT_EQ(biased(address), ram(address));
  }
}

// A watched frame's writes leave the in-line path through every change of
// the map, until the watch ends.
TEST_F(MemoryMapModelTest, AWatchedFrameHasNoWriteBiasUntilItsWatchEnds) {
  build(false, 8);
  constexpr uint32_t FRAME = 0x500000 >> MEM_FRAME_SHIFT;
  mem_watch_ram_writes(FRAME, false);
  EXPECT_EQ(mem_ram_write_bias[FRAME], mem_ram_bias[FRAME]);
  mem_watch_ram_writes(FRAME, true);
  EXPECT_EQ(mem_ram_write_bias[FRAME], 0u);
  // A write of the frame before may run on into the watched one.
  EXPECT_EQ(mem_ram_write_bias[FRAME - 1], 0u);
  EXPECT_NE(mem_ram_bias[FRAME - 1], 0u);
  EXPECT_EQ(mem_ram_write_bias[FRAME + 1], mem_ram_bias[FRAME + 1]);
  EXPECT_EQ(biased(0x500000), ram(0x500000));
  bool resized = emu_resize_main_ram(16) == 0;
  uintptr_t write_bias = mem_ram_write_bias[FRAME];
  mem_watch_ram_writes(FRAME, false);
  ASSERT_TRUE(resized);
  EXPECT_EQ(write_bias, 0u) << "the map made again keeps the watch";
  EXPECT_EQ(biased(0x500000), ram(0x500000));
  EXPECT_EQ(mem_ram_write_bias[FRAME], mem_ram_bias[FRAME]);
  EXPECT_EQ(mem_ram_write_bias[FRAME - 1], mem_ram_bias[FRAME - 1]);
}

// A window of translated code is a run of frames of one bias around the
// address it is drawn at, within its length and limit; any change of a
// bias inside it, or of the frame behind it, empties it.
TEST_F(MemoryMapModelTest, AWindowHoldsOnlyFramesOfItsBias) {
  build(false, 8);
  MemBiasWindow& read = mem_windows[MEM_WINDOW_READ];
  MemBiasWindow& write = mem_windows[MEM_WINDOW_WRITE];
  auto bias = reinterpret_cast<uintptr_t>(ram(0));
  constexpr uint32_t ALL = 0xFFFFFFFF;
  auto holds = [](const MemBiasWindow& w, uint32_t start, uint32_t size) {
    return w.start == start && w.end - w.start == size;
  };
  // From the end of the VRAM window to the last frame but one (the last
  // runs on into no RAM).
  mem_draw_window(read, 0x500000, bias, ALL, ALL);
  EXPECT_TRUE(holds(read, 0x100000, 0x6FF000)) << std::hex << read.start << " " << read.end;
  mem_draw_window(write, 0x500000, bias, 0x10000, ALL);
  EXPECT_EQ(write.end - write.start, 0x10000u);
  EXPECT_TRUE(mem_window_holds(write, 0x500000));
  mem_draw_window(write, 0x500000, bias, ALL, 0x580000);
  EXPECT_EQ(write.end, 0x580000u);
  mem_draw_window(write, 0xC8000, bias, ALL, ALL);
  EXPECT_EQ(write.end, 0u) << "VRAM has no RAM bias";
  mem_draw_window(write, 0x500000, bias + 0x1000, ALL, ALL);
  EXPECT_EQ(write.end, 0u) << "another bias";

  // A watch inside empties the write window but not the read one; one on
  // the frame behind the window empties it too (its last frame runs on).
  mem_draw_window(write, 0x200000, bias, ALL, ALL);
  mem_draw_window(read, 0x200000, bias, ALL, ALL);
  mem_watch_ram_writes(0x300, true);
  EXPECT_EQ(write.end, 0u);
  EXPECT_TRUE(holds(read, 0x100000, 0x6FF000));
  mem_draw_window(write, 0x200000, bias, ALL, ALL);
  EXPECT_TRUE(holds(write, 0x100000, 0x1FF000)) << "up to the frame before the watched one, which runs on into it";
  mem_watch_ram_writes(0x2FF, true);
  EXPECT_EQ(write.end, 0u);
  mem_draw_window(write, 0x200000, bias, ALL, ALL);
  mem_watch_ram_writes(0x600, true);
  mem_watch_ram_writes(0x600, false);
  EXPECT_TRUE(holds(write, 0x100000, 0x1FE000)) << "a watch outside leaves it";
  mem_watch_ram_writes(0x2FF, false);
  mem_watch_ram_writes(0x300, false);

  // A page claimed by handlers inside empties the read window; the end of
  // the whole map empties every window.
  mem_draw_window(read, 0x200000, bias, ALL, ALL);
  mem_fill_read_table(mem_unmapped_read, 0x10000, 0x400000);
  EXPECT_EQ(read.end, 0u);
  mem_draw_window(read, 0x200000, bias, ALL, ALL);
  EXPECT_TRUE(holds(read, 0x100000, 0x2FF000));
  mem_draw_window(write, 0x200000, bias, ALL, ALL);
  mem_unmap_all();
  EXPECT_EQ(read.end, 0u);
  EXPECT_EQ(write.end, 0u);
}

// The MARTY's VRAM lies over RAM of more than ten megabytes: its pages keep
// their handlers through every switch of the write mask.
TEST_F(MemoryMapModelTest, VramOverRamKeepsItsHandlersThroughTheWriteMask) {
  build(true, 16);
  for (uint32_t mask : {0x0F0F0F0Fu, 0xFFFFFFFFu, 0x00FF00FFu}) {
    mem_vram_mask_set(mask);
    for (uint32_t address : {0xA00000u, 0xA40000u, 0xB00000u}) EXPECT_EQ(mem_ram_page_ptr(address), nullptr);
  }
  mem_vram_mask_reset();
  EXPECT_EQ(mem_ram_page_ptr(0xA00000), nullptr);
  EXPECT_EQ(mem_ram_page_ptr(0x900000), ram(0x900000));
}

TEST_F(MemoryMapModelTest, BootPageShowsRamWhenTheLatchAsks) {
  build(false, 1);
  store32(ram(0xFFFF0), 0xAAAAAAAA);
  store32(sys(0xFFFF0), 0xBBBBBBBB);
  EXPECT_EQ(mem_read(0xFFFF0, 4), 0xBBBBBBBBu);
  mem_write_dword(0xFFFF0, 0xCCCCCCCC);  // writes always reach RAM
  EXPECT_EQ(load32(ram(0xFFFF0)), 0xCCCCCCCCu);
  EXPECT_EQ(load32(sys(0xFFFF0)), 0xBBBBBBBBu);
  set_latch(0x480, 0x02);
  EXPECT_EQ(mem_read(0xFFFF0, 4), 0xCCCCCCCCu);
  EXPECT_EQ(mem_host_ptr(0xFFFF0), ram(0xFFFF0));
}

TEST_F(MemoryMapModelTest, WriteMaskSwitchesOnlyTheVramViews) {
  build(false, 2);
  struct View {
    uint32_t address;
    MemWriteHandler plain;
    MemWriteHandler masked;
  };
  const View views[] = {
      {0x80000000, mem_vram_layer0_write16, mem_vram_layer0_masked_write16},
      {0x8003FFFF, mem_vram_layer0_write16, mem_vram_layer0_masked_write16},
      {0x80040000, mem_vram_layer1_write16, mem_vram_layer1_masked_write16},
      {0x80100000, mem_vram_single_write16, mem_vram_single_masked_write16},
      {0x8017FFFF, mem_vram_single_write16, mem_vram_single_masked_write16},
  };
  auto expect_views = [&](bool masked) {
    for (const View& view : views)
      EXPECT_EQ(mem_tables.write_word[view.address >> 16], masked ? view.masked : view.plain)
          << std::hex << view.address;
    EXPECT_EQ(mem_tables.write_word[0x8300], mem_hires_write16);
    EXPECT_EQ(mem_tables.write_word[0x000C], mem_window_c0000_write16);
  };
  mem_vram_mask_set(0x0F0F0F0F);
  expect_views(true);
  EXPECT_EQ(mem_tables.write_byte[0x8000], mem_vram_layer0_masked_write8);
  EXPECT_EQ(mem_tables.write_dword[0x8010], mem_vram_single_masked_write32);
  mem_vram_mask_set(0xFFFFFFFF);
  expect_views(false);
  EXPECT_EQ(mem_map.vram_mask_inverse, 0u);

  // A second partial mask re-points nothing.
  mem_vram_mask_set(0x0F0F0F0F);
  mem_tables.write_word[0x8000] = mem_unmapped_write;
  mem_vram_mask_set(0x00FF00FF);
  EXPECT_EQ(mem_tables.write_word[0x8000], mem_unmapped_write);
  EXPECT_EQ(mem_map.vram_mask, 0x00FF00FFu);
  EXPECT_EQ(mem_map.vram_mask_inverse, 0xFF00FF00u);
}

TEST_F(MemoryMapModelTest, MachineResetPutsThePlainVramWritesBack) {
  build(true, 6);
  mem_vram_mask_set(0xF0F0F0F0);
  EXPECT_EQ(mem_tables.write_byte[0xA4], mem_vram_layer1_masked_write8);
  EXPECT_EQ(mem_tables.write_byte[0xB0], mem_vram_single_masked_write8);
  mem_vram_mask_reset();
  EXPECT_EQ(mem_tables.write_byte[0xA0], mem_vram_layer0_write8);
  EXPECT_EQ(mem_tables.write_byte[0xA4], mem_vram_layer1_write8);
  EXPECT_EQ(mem_tables.write_byte[0xB0], mem_vram_single_write8);
  EXPECT_EQ(mem_map.vram_mask, 0xFFFFFFFFu);
  EXPECT_EQ(mem_map.vram_masked, 0);
  // And writes land in both views again.
  mem_write_byte(0xA00005, 0x77);
  EXPECT_EQ(*vram(0x100009), 0x77);
}

// Each test starts from the tables as the program starts them, whatever a
// test before it mapped.
class MemoryBusTest : public testing::Test {
 protected:
  void SetUp() override { mem_unmap_all(); }
};

TEST_F(MemoryBusTest, TablesStartUnmapped) {
  for (uint32_t address : {0x00000000u, 0x000C0000u, 0x80000000u, 0xFFFFFFFCu}) {
    EXPECT_EQ(mem_read(address, 4), 0xFFFFFFFFu);
    mem_write_dword(address, 0);
    EXPECT_EQ(mem_host_ptr(address), mem_unmapped_host_ptr(0));
    EXPECT_EQ(mem_host_span(address), 0u);
  }
}

// A reader that runs past the page ends at its guard page.
TEST_F(MemoryBusTest, UnmappedHostPageIsAlignedAllOnesReadOnlyAndGuarded) {
  const uint8_t* page = mem_unmapped_host_ptr(0x12345678);
  EXPECT_EQ(page, mem_unmapped_host_ptr(0));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(page[i], 0xFF) << i;
  EXPECT_DEATH(*mem_unmapped_host_ptr(0) = 0, "");
  EXPECT_DEATH(
      {
        volatile const uint8_t* past = mem_unmapped_host_ptr(0) + 4096;
        (void)*past;
      },
      "");
}

// A page that gets a handler of its own, by any of the five fills, is no
// longer plain RAM; its neighbours stay.
TEST_F(MemoryBusTest, EveryFillDropsThePlainRamPagesItClaims) {
  static uint8_t store[0x30000];
  const std::function<void()> fills[] = {
      [] { mem_fill_host_ptr_table(mem_unmapped_host_ptr, 0x10000, 0x10000); },
      [] { mem_fill_read_table(mem_unmapped_read, 0x10000, 0x10000); },
      [] { mem_fill_write_byte_table(mem_unmapped_write, 0x10000, 0x10000); },
      [] { mem_fill_write_word_table(mem_unmapped_write, 0x10000, 0x10000); },
      [] { mem_fill_write_dword_table(mem_unmapped_write, 0x10000, 0x10000); },
  };
  for (const auto& fill : fills) {
    mem_fill_ram_pages(store, sizeof store, 0);
    ASSERT_EQ(mem_ram_page_ptr(0x1FFFF), store + 0x1FFFF);
    fill();
    EXPECT_EQ(mem_ram_page_ptr(0x0FFFF), store + 0x0FFFF);
    EXPECT_EQ(mem_ram_page_ptr(0x10000), nullptr);
    EXPECT_EQ(mem_ram_page_ptr(0x1FFFF), nullptr);
    EXPECT_EQ(mem_ram_page_ptr(0x20000), store + 0x20000);
  }
  mem_unmap_all();
  EXPECT_EQ(mem_ram_page_ptr(0), nullptr);
}

TEST_F(MemoryBusTest, FillsClaimWholePagesAndBoundTheirSpans) {
  static uint8_t store[0x3000];
  MemHostPtrHandler at_store = [](uint32_t address) { return store + (address & 0xFFF); };
  // A 4 KB region claims its whole page; its host bytes repeat every 4 KB.
  mem_fill_host_ptr_table(at_store, 0x1000, 0x12340000, 0x1000);
  EXPECT_EQ(mem_host_ptr(0x1234F010), store + 0x10);
  EXPECT_EQ(mem_host_span(0x1234F010), 0xFF0u);
  EXPECT_EQ(mem_host_span(0x12350000), 0u);
  // Without a mirror the span ends with the region even inside its page.
  mem_fill_host_ptr_table(at_store, 0x3000, 0x20000000);
  EXPECT_EQ(mem_host_span(0x20002FFF), 1u);
  EXPECT_EQ(mem_host_span(0x20003000), 0u);
  // A fill that would run past the top of the space stops there.
  mem_fill_read_table([](uint32_t, uint32_t) { return 7u; }, 0x200000, 0xFFFF0000);
  EXPECT_EQ(mem_read(0xFFFFFFFF, 1), 7u);
  EXPECT_EQ(mem_read(0x0000000F, 1), 0xFFFFFFFFu);
  // A later fill wins.
  mem_fill_read_table([](uint32_t, uint32_t) { return 9u; }, 0x10000, 0xFFFF0000);
  EXPECT_EQ(mem_read(0xFFFF1234, 4), 9u);
  mem_unmap_all();
  EXPECT_EQ(mem_read(0xFFFF1234, 4), 0xFFFFFFFFu);
  EXPECT_EQ(mem_host_span(0x20000000), 0u);
}

}  // namespace
}  // namespace memory_map_test
