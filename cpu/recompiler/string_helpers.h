// The REP string helpers of translated code: one entry per row of the REP
// tables (REPNE x 4 + 32-bit addresses x 2 + 32-bit operands) and column
// of the string opcode list, called with the source segment in DL. A
// helper runs the whole instruction, 4 cycles an element added to the
// slice, and returns with the host carry set when it stopped at the slice
// budget (the instruction then runs again in a later block). CMPS and SCAS
// leave the flags of their last comparison in EDI.
#pragma once

#include <cstdint>

#include "cpu/recompiler/memory_helpers.h"

constexpr uint32_t REC_STRING_ROWS = 8;
constexpr uint32_t REC_STRING_COLUMNS = 16;  // 14 string opcodes, 2 unused
constexpr uint32_t REC_STRING_ENTRY_BYTES = 16;

extern "C" {
// The entries (entry.S), REC_STRING_ENTRY_BYTES apart in row order.
extern const uint8_t rec_string_entries[];
// Their body: index = row x 16 + column, the segment in the low byte.
uint32_t REC_REGPARM rec_string_repeat(uint32_t index, uint32_t segment, uint32_t);
}

inline const void* rec_string_helper(uint32_t row, uint32_t column) {
  return rec_string_entries + (row * REC_STRING_COLUMNS + column) * REC_STRING_ENTRY_BYTES;
}
