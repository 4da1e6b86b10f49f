// The EGC's registers (4A0h-4AEh) and its state.
#pragma once

#include <cstdint>

#include "plugins/whw/include/memory_page_record.h"
#include "plugins/whw/include/whw_call.h"

class StateWriter;
class StateReader;

struct EgcState {
  uint32_t on;
  uint32_t plane_enabled[4];
  uint32_t read_plane;     // 0..15
  uint32_t source_select;  // 0..3
  uint32_t mode;           // register 4A4h; its low byte is the ROP code
  uint32_t pattern_load;   // 1 on reads, 2 on writes
  uint32_t cpu_source;
  uint32_t write_source;
  uint32_t compare_read;
  uint16_t mask;
  uint8_t src_bit;
  uint8_t dst_bit;
  uint32_t descending;
  uint32_t length;  // bits - 1
  uint16_t pattern[4];
  uint16_t foreground[4];
  uint16_t background[4];
  uint16_t last_read[4];
  uint32_t pattern_source;  // 0 pattern, 1 background, 2 foreground
  uint16_t source[4];
  uint16_t shifted_pattern[4];
  uint16_t dest[4];
  uint16_t out[4];
  uint16_t units;
  uint16_t counter;
  uint16_t shift;
  uint16_t first_mask;  // memory byte order
  uint16_t last_mask;
  uint32_t source_acc[4];
  uint32_t pattern_acc[4];
};

extern EgcState egc;

void egc_reset();
// Shift, masks and counter for the bit addresses and length in force.
void egc_run_setup();
// Register writes: OUT16 to 4A0h-4AEh even, OUT to 4A0h-4AFh.
void egc_write_register(uint32_t port, uint16_t value);
template <uint32_t PORT>
void WHW_CALL egc_write16(uint16_t value) {
  egc_write_register(PORT, value);
}
// A byte lands in its half of the register, 0xFF in the other.
template <uint32_t PORT>
void WHW_CALL egc_write8(uint8_t value) {
  egc_write_register(PORT & ~1u, (PORT & 1) ? static_cast<uint16_t>(value << 8 | 0xFF)
                                            : static_cast<uint16_t>(0xFF00 | value));
}

// Puts the EGC's byte and word handlers into a page's cells.
void egc_fill_handlers(MemoryPageRecord& page);

void egc_save(StateWriter& out);
void egc_load(StateReader& in);
