// Code that changes behind the running core, not by its own stores: a
// floppy transfer into code run during it. Either core runs the program to
// the same end, the recompiler translating as it does by default and on
// first arrival.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/dma.h"
#include "machine/io_bus.h"
#include "tests/recompiler/support/differential.h"

namespace overwritten_code_test {

using OverwrittenCode = Differential;

constexpr uint32_t PROGRAM_AT = 0x1000;
const RecTestKnobs TRANSLATED[] = {{}, {.translate_first = true}};

// tests/guest/dma_into_code.asm: the sector its drive port starts, the
// image's last 512 bytes, moved by channel 0 a block per millisecond (a
// slice of either core here).
constexpr uint32_t DRIVE_PORT = 0x3F2;
constexpr uint32_t SECTOR_BYTES = 512;
std::vector<uint8_t> sector;

void drive_starts(uint32_t, uint32_t, uint32_t) { dma_channel_start(0, SECTOR_BYTES, sector.data()); }

TEST_F(OverwrittenCode, AFloppyTransferReachesCodeRunDuringIt) {
  std::vector<uint8_t> image = guest_program("dma_into_code");
  ASSERT_GT(image.size(), SECTOR_BYTES);
  sector.assign(image.end() - SECTOR_BYTES, image.end());
  poke(PROGRAM_AT, image);
  io_map_apply_lists(DMA_PORT_READS, DMA_PORT_WRITES);
  io_set_write_handler(DRIVE_PORT, drive_starts);
  before_run = [](bool) { dma_init(); };
  after_slice = dma_service_channel0;
  slice_budget = 2000;
  slices = 200;
  start_flat32(PROGRAM_AT);
  for (const RecTestKnobs& translated : TRANSLATED) {
    knobs = translated;
    run_both(translated.translate_first ? "translated on first arrival" : "translated");
    EXPECT_EQ(reg(recompiler_end, REC_REG_EBX), 2u) << "the routine as the sector brought it";
  }
}

}  // namespace overwritten_code_test
