// What the companion interpreter and the translator read of guest code
// alike: the size bits a prefix selects, the bytes an instruction spans
// with its prefixes, and the gathering of an instruction that runs past the
// end of its host window into page_cross_buffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/state.h"

// The longest instruction, prefixes included; a longer one raises #GP(0).
constexpr uint32_t REC_MAX_INSTRUCTION_LENGTH = 15;

static_assert(REC_MODE_OP32 == CPU_MODE_OPSIZE32 && REC_MODE_ADDR32 == CPU_MODE_ADDR32,
              "the length decoder reads either core's size bits");

// The size bits after a 66 or 67 prefix: the opposite of the code segment's
// default (a repeated prefix sets the same again).
inline uint32_t rec_prefixed_size(uint32_t size_bits, uint32_t bit) {
  return (size_bits & ~bit) | (~rec_state.default_size & bit);
}

// What a prefix byte does for the instruction it stands before: a segment
// (segment_index and REC_MODE_SEGOVR in mode), a size bit in mode, or the
// REP byte. The last of each kind counts.
inline void rec_take_prefix(uint8_t byte, uint32_t& mode, uint8_t& segment_index, uint8_t& rep) {
  const CpuPrefixInfo& prefix = CpuPrefixTable[byte];
  switch (prefix.kind) {
    case CPU_SEGMENT_PREFIX:
      segment_index = prefix.segment;
      mode |= REC_MODE_SEGOVR;
      break;
    case CPU_OPSIZE_PREFIX: mode = rec_prefixed_size(mode, REC_MODE_OP32); break;
    case CPU_ADDRSIZE_PREFIX: mode = rec_prefixed_size(mode, REC_MODE_ADDR32); break;
    default: rep = byte; break;
  }
}

// The bytes of the instruction at `at`, its prefixes there included, for
// the size bits in force before those prefixes, found from the `have` bytes
// known; more than `have` when it runs on past them.
inline uint32_t rec_instruction_bytes(const uint8_t* at, uint32_t have, uint32_t size_bits) {
  uint32_t i = 0;
  for (; i < have && CpuPrefixTable[at[i]].kind != CPU_NOT_PREFIX; ++i) {
    if (CpuPrefixTable[at[i]].kind == CPU_OPSIZE_PREFIX) size_bits = rec_prefixed_size(size_bits, REC_MODE_OP32);
    if (CpuPrefixTable[at[i]].kind == CPU_ADDRSIZE_PREFIX) size_bits = rec_prefixed_size(size_bits, REC_MODE_ADDR32);
  }
  if (i >= have) return have + 1;
  return i + cpu_instruction_length(at + i, size_bits);
}

// Gathers the instruction whose first `have` bytes lie at `at` (the rest of
// a host window) into page_cross_buffer, followed by the bytes it needs
// from the physical address that next_page(phys) names, read through the
// bounded accessor as far as its prefixes and its opcode show them to be
// its own. next_page is asked only when such bytes are needed; false from
// it (the following page cannot be read) is returned.
template <typename NextPage>
bool rec_gather_instruction(const uint8_t* at, uint32_t have, uint32_t size_bits, NextPage next_page) {
  uint8_t* buffer = rec_state.page_cross_buffer;
  std::memcpy(buffer, at, have);
  std::memset(buffer + have, 0, REC_PAGE_CROSS_BUFFER_SIZE - have);
  uint32_t avail = have;
  uint32_t need = rec_instruction_bytes(buffer, avail, size_bits);
  if (need <= avail) return true;
  uint32_t phys;
  if (!next_page(phys)) return false;
  // Past 16 bytes the instruction is too long whatever follows.
  while (need > avail && avail <= REC_MAX_INSTRUCTION_LENGTH) {
    for (; avail < need && avail < REC_PAGE_CROSS_BUFFER_SIZE; ++avail) {
      buffer[avail] = static_cast<uint8_t>(rec_phys_read(phys + avail - have, 1));
    }
    need = rec_instruction_bytes(buffer, avail, size_bits);
  }
  return true;
}
