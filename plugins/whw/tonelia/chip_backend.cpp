// The sound sources behind the board.
#include "plugins/whw/tonelia/chip_backend.h"

#include "plugins/whw/tonelia/dsout.h"

OpnaChip softchip;

namespace {

constexpr uint32_t BANK1 = 0x100;
constexpr uint32_t MODE_START = 0;

std::string sample_folder;

// The chip starts afresh at each output restart; its sound reaches the
// output through the chip-rate source, not through this stream.
void WHW_CALL softchip_stream(uint32_t mode, int32_t*, uint32_t) {
  if (mode == MODE_START) opna_init(softchip, SOFTCHIP_CLOCK, SOFTCHIP_RATE, true, sample_folder);
}

void softchip_start() { dsout_add_stream(softchip_stream); }
void softchip_reset() {}
void softchip_shutdown() { opna_reset(softchip); }
void softchip_write0(uint32_t reg, uint8_t value) { opna_write(softchip, reg, value); }
void softchip_write1(uint32_t reg, uint8_t value) { opna_write(softchip, BANK1 + reg, value); }
void softchip_replay(const RegisterImage*) {}

}  // namespace

// Interim until the outside FM library and the emulated-time tick: the chip alone, rendered when the output asks.
const ChipBackend emulation_backend = {softchip_start,  softchip_reset,  softchip_shutdown,
                                       softchip_write0, softchip_write1, softchip_replay};

void softchip_set_sample_folder(const std::string& folder) { sample_folder = folder; }

// Interim until the real chip: no writes are ever queued.
void romeo_flush_queue() {}
