// The CPU state record's one codec, for both CPU cores: each core hands
// its state in as these fields and takes them back from a loaded record,
// so that the two write the same bytes for the same guest state and a
// record saved under one loads under the other and saves again unchanged.
// The record's offsets are in cpu.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "cpu/interp/cpu.h"

// The arithmetic flags a record's flag image carries (CF, bit 1, PF, bit 3,
// AF, bit 5, ZF, SF, OF); a reader takes only these.
constexpr uint32_t CPU_RECORD_FLAG_BITS = 0x8FF;
// The mode word's bits a record carries: the operand and address sizes,
// CR0.PE and CR0.PG, the 32-bit stack, and bit 9 (each core's own meaning,
// carried as it is).
constexpr uint32_t CPU_RECORD_MODE_BITS = 0x30F;

// The guest CPU as the record holds it, one value a field.
struct CpuRecordFields {
  uint32_t gpr[8];
  uint32_t selectors[8];  // ES CS SS DS FS GS and two spare slots
  uint32_t bases[8];
  uint32_t limits[8];
  uint32_t cr[5];
  uint32_t vm;
  uint32_t test_regs[8];
  uint32_t debug_regs[8];
  uint32_t ldtr, tr;
  uint32_t gdtr_limit, gdtr_base;
  uint32_t idtr_limit, idtr_base;
  uint32_t tf;
  uint32_t eip;
  uint32_t flags;  // the flag image; the composed EFLAGS for a read-out
  uint8_t iopl, cpl;
  uint8_t prev_cpl;  // the CPL before the last far transfer
  uint32_t nt, df, if_flag;
  uint32_t eip_mask;
  uint32_t code_state;
  uint32_t mode;
  uint32_t default_size;
  uint32_t halt;  // while HLT holds the CPU: its length, prefixes included
  uint32_t code_phys;
};

// One field between a core and the record's fields, either way: a value,
// taken to the receiving width, or an array.
template <typename To, typename From>
void cpu_record_copy(To& to, const From& from) {
  if constexpr (std::is_array_v<To>) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
  } else {
    to = static_cast<To>(from);
  }
}

// The 312 bytes of a save: the selectors as segment loads keep them (the
// low 16 bits), the flag image's guest bits, the string steps that follow
// DF, the record's mode bits; the task segment's host references, which
// mean nothing in a file, as 0.
void cpu_record_write(const CpuRecordFields& fields, uint8_t record[CPU_STATE_RECORD_SIZE]);
// The monitor's read-out: the words up to 0x0F8 as a save writes them,
// then EIP, the composed EFLAGS (fields.flags), the privilege word, NT, VM
// at 0x10C (where a save has DF), the halt length and the physical address
// of the current instruction; 0x110-0x12C are left as the buffer had them.
void cpu_record_write_readout(const CpuRecordFields& fields, uint8_t record[CPU_STATE_RECORD_SIZE]);
// A loaded record with every field in its legal range: a crafted record
// gives nothing a core could not have reached itself. The host references
// are ignored; code_phys is left 0 (a core finds it again from CS:EIP).
CpuRecordFields cpu_record_read(const uint8_t record[CPU_STATE_RECORD_SIZE]);
