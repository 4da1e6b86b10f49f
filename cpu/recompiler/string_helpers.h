// The REP string helpers: one routine per row of the string helper table
// (REPNE x 4 + 32-bit addresses x 2 + 32-bit operands) and column of the
// string opcode list, which runs a repeated string instruction from the
// registers, 4 cycles an element added to the slice, and stops early at the
// slice budget (the instruction then runs again in a later block or batch,
// from the registers). Rows 4-7 differ from rows 0-3 only for CMPS and
// SCAS, which REPNE ends on an equality.
//
// Translated code calls an entry with the source segment in DL; it returns
// with the host carry set when the helper stopped at the budget, and CMPS
// and SCAS leave the flags of their last comparison in EDI. The companion's
// REP engine runs the same loops.
#pragma once

#include <cstdint>

#include "cpu/recompiler/memory_helpers.h"

// The string opcodes in column order: the byte form of each kind, then its
// word/dword form; the end mark after them.
constexpr uint32_t REC_STRING_OPCODE_COUNT = 14;
constexpr uint8_t REC_STRING_OPCODE_END = 0xFF;
constexpr uint8_t REC_STRING_OPCODE_LIST[REC_STRING_OPCODE_COUNT + 1] = {
    0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, REC_STRING_OPCODE_END};
// The column of an opcode: REC_STRING_OPCODE_COUNT for any but those.
constexpr uint32_t rec_string_column(uint8_t opcode) {
  uint32_t column = 0;
  while (column < REC_STRING_OPCODE_COUNT && REC_STRING_OPCODE_LIST[column] != opcode) ++column;
  return column;
}

constexpr uint32_t REC_STRING_ROWS = 8;
constexpr uint32_t REC_STRING_COLUMNS = 16;  // 14 string opcodes, 2 unused
constexpr uint32_t REC_STRING_ENTRY_BYTES = 16;

extern "C" {
// The entries (entry.S), REC_STRING_ENTRY_BYTES apart in row order.
extern const uint8_t rec_string_entries[];
// Their body: index = row x 16 + column, the segment in the low byte;
// nonzero when stopped at the budget.
uint32_t REC_REGPARM rec_string_repeat(uint32_t index, uint32_t segment, uint32_t);
}

inline const void* rec_string_helper(uint32_t row, uint32_t column) {
  return rec_string_entries + (row * REC_STRING_COLUMNS + column) * REC_STRING_ENTRY_BYTES;
}

// The loop of a row and column (of the 14 string opcodes), with the source
// segment: true when it stopped at the budget with elements left.
using RecStringLoop = bool (*)(uint32_t segment);
RecStringLoop rec_string_loop(uint32_t row, uint32_t column);
