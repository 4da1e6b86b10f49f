// Code that changes behind the running core's translations: a floppy
// transfer into code run during it, a page-table change under an
// instruction that runs into the following page, a switch of the memory
// map under translated code. Either core runs each program to the same end, the
// recompiler translating as it does by default and on first arrival.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/system_block.h"
#include "tests/recompiler/support/differential.h"

namespace overwritten_code_test {

using OverwrittenCode = Differential;

constexpr uint32_t PROGRAM_AT = 0x1000;

// The program from the start set up, interpret-only, on the interpreter and
// translated by default and on first arrival: all to one end.
void run_all_ways() {
  Differential::run_interpreted();
  Differential::run_on_interpreter();
  Differential::run_translated({}, "translated");
  Differential::run_translated({.translate_first = true}, "translated on first arrival");
}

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
  run_all_ways();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EBX), 2u) << "the routine as the sector brought it";
}

// tests/guest/remapped_tail.asm: an instruction whose last bytes lie in a
// page mapped to a frame far from its first bytes', rewritten there, then
// mapped to another frame.
TEST_F(OverwrittenCode, AnInstructionWithItsTailInAFarFrameRunsAsRewrittenAndRemapped) {
  poke(PROGRAM_AT, guest_program("remapped_tail"));
  start_flat32(PROGRAM_AT);
  paging_on();
  run_all_ways();
  const CoreEnd& end = interpreted_run.end;
  EXPECT_EQ(reg(end, REC_REG_EBX), 4 * 0x22113344u);
  EXPECT_EQ(reg(end, REC_REG_ESI), 4 * 0x22333344u) << "the tail as rewritten";
  EXPECT_EQ(reg(end, REC_REG_EDI), 4 * 0x66553344u) << "the tail of the frame mapped since";
}

// The FM TOWNS map over the mini machine's RAM, with the system ROM's last
// 32 KB at 0xF8000 until port 0x480 asks for RAM there.
class OverwrittenCodeInTheMachineMap : public OverwrittenCode {
 public:
  void SetUp() override {
    OverwrittenCode::SetUp();
    map_towns();
    boot_rom = system_block() + SYS_SYSTEM_ROM + SYSTEM_ROM_BYTES - BOOT_ROM_BYTES;
    before_run = [](bool) { reset_windows(); };
  }

  static constexpr uint32_t SYSTEM_ROM_BYTES = 0x40000;
  static constexpr uint32_t BOOT_ROM_BYTES = 0x8000;
  static inline uint8_t* boot_rom;
};

TEST_F(OverwrittenCodeInTheMachineMap, CodeTranslatedFromTheBootRomGivesWayToTheRamSwitchedIn) {
  std::vector<uint8_t> image = guest_program("boot_page_switch");
  ASSERT_LE(image.size(), BOOT_ROM_BYTES);
  std::copy(image.begin(), image.end(), boot_rom);
  start_real(0xF000, 0x8000);
  run_all_ways();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EBX) & 0xFFFF, 1u) << "the routine of the ROM";
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_ESI) & 0xFFFF, 2u) << "the routine of the RAM";
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EDI) & 0xFFFF, 2u) << "the instruction behind the switch, of the RAM";
}

}  // namespace overwritten_code_test
