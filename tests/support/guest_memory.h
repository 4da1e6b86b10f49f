// Real host blocks with the memory map built over them, for the tests of the
// memory bus, the maps and the region handlers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "app/host_blocks.h"
#include "machine/memory_map.h"
#include "machine/system_ports.h"

constexpr uint32_t MB = 1024 * 1024;

class GuestMemoryTest : public testing::Test {
 protected:
  void TearDown() override {
    emu_free_memory();
    emu_is_marty = 0;
  }

  // The blocks of the model, main RAM of mb megabytes and the map.
  void build(bool marty, int32_t mb) {
    emu_is_marty = marty;
    ASSERT_FALSE(emu_alloc_system_memory());
    ASSERT_FALSE(emu_alloc_main_ram(mb));
    io_latches = emu_system_block + SYS_PORT_LATCHES;
    mem_map_init(emu_system_block, emu_main_ram, emu_vram_block, 0, emu_ram_mb, emu_is_marty);
  }

  static uint32_t load32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  static void store32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

  uint8_t* sys(uint32_t offset) const { return emu_system_block + offset; }
  uint8_t* vram(uint32_t offset) const { return emu_vram_block + offset; }
  uint8_t* ram(uint32_t offset) const { return emu_main_ram + offset; }
  static void set_latch(uint32_t port, uint8_t value) { io_latches[port] = value; }
};
