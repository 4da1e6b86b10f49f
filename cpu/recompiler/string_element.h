// One element of a string instruction: its access at the source (segment:SI
// or segment:ESI) and the destination (ES:DI or ES:EDI, never overridden),
// then the index registers it used stepped by string_step. SI, DI and CX are
// 16-bit registers (wrapping at 64 KB, their upper halves kept) under
// 16-bit addresses, ESI, EDI and ECX under 32-bit ones. CMPS compares
// source - destination, SCAS the accumulator - destination, and both store
// the flags. The single forms of the companion and the REP string helpers
// run the same element, so the guest registers are current after each
// element and a fault part-way repeats nothing done before it.
#pragma once

#include <cstdint>

#include "cpu/recompiler/companion/host_ops.h"
#include "cpu/recompiler/companion/interp.h"
#include "machine/io_bus.h"

enum RecStringKind : uint32_t { REC_STRING_INS, REC_STRING_OUTS, REC_STRING_MOVS, REC_STRING_CMPS, REC_STRING_STOS,
                                REC_STRING_LODS, REC_STRING_SCAS };

// The kinds in the order of the string opcode list: the byte form of each,
// then its word/dword form.
constexpr RecStringKind REC_STRING_COLUMN_KIND[REC_STRING_OPCODE_COUNT] = {
    REC_STRING_INS,  REC_STRING_INS,  REC_STRING_OUTS, REC_STRING_OUTS, REC_STRING_MOVS,
    REC_STRING_MOVS, REC_STRING_CMPS, REC_STRING_CMPS, REC_STRING_STOS, REC_STRING_STOS,
    REC_STRING_LODS, REC_STRING_LODS, REC_STRING_SCAS, REC_STRING_SCAS};

// The element size of a column under an operand size.
constexpr unsigned rec_string_bits(uint32_t column, bool op32) { return column % 2 == 0 ? 8 : op32 ? 32 : 16; }

// SI, DI and CX by the address size.
template <bool Addr32>
inline uint32_t rec_string_index(uint32_t slot) {
  return Addr32 ? rec_state.regs[slot] : rec_state.regs[slot] & 0xFFFF;
}
template <bool Addr32>
inline void rec_string_set_index(uint32_t slot, uint32_t value) {
  if (Addr32) rec_state.regs[slot] = value;
  else rec_interp_set_reg<16>(slot, value);
}

// The port in DX, tested in virtual-8086 mode.
inline uint32_t rec_string_port() {
  uint32_t port = rec_state.regs[REC_REG_EDX] & 0xFFFF;
  if (rec_state.v86) rec_interp_check_port(port);
  return port;
}

// Compares a - b as CMP does; true when equal.
template <unsigned Bits>
inline bool rec_string_compare(uint32_t a, uint32_t b) {
  uint32_t flags;
  rec_host_sub<Bits>(a, b, flags);
  rec_interp_store_flags(flags);
  return (a & REC_OPERAND_MASK<Bits>) == (b & REC_OPERAND_MASK<Bits>);
}

// One element with the source in `segment`; true when the compared
// elements were equal (CMPS, SCAS).
template <RecStringKind Kind, unsigned Bits, bool Addr32>
bool rec_string_element(uint32_t segment) {
  RecompilerState& s = rec_state;
  constexpr uint32_t SIZE = Bits / 8;
  uint32_t step = static_cast<uint32_t>(s.string_step[SIZE == 1 ? 0 : SIZE == 2 ? 1 : 2]);
  uint32_t si = rec_string_index<Addr32>(REC_REG_ESI);
  uint32_t di = rec_string_index<Addr32>(REC_REG_EDI);
  bool equal = false;
  if constexpr (Kind == REC_STRING_INS) {
    uint32_t value = io_in(rec_string_port(), SIZE);
    rec_interp_write<Bits>(REC_SEG_ES, di, value);
  } else if constexpr (Kind == REC_STRING_OUTS) {
    uint32_t value = rec_interp_read<Bits>(segment, si);
    io_out(rec_string_port(), SIZE, value & REC_OPERAND_MASK<Bits>);
  } else if constexpr (Kind == REC_STRING_MOVS) {
    rec_interp_write<Bits>(REC_SEG_ES, di, rec_interp_read<Bits>(segment, si));
  } else if constexpr (Kind == REC_STRING_CMPS) {
    uint32_t source = rec_interp_read<Bits>(segment, si);
    equal = rec_string_compare<Bits>(source, rec_interp_read<Bits>(REC_SEG_ES, di));
  } else if constexpr (Kind == REC_STRING_STOS) {
    rec_interp_write<Bits>(REC_SEG_ES, di, rec_interp_accumulator<Bits>());
  } else if constexpr (Kind == REC_STRING_LODS) {
    rec_interp_set_accumulator<Bits>(rec_interp_read<Bits>(segment, si));
  } else {
    equal = rec_string_compare<Bits>(rec_interp_accumulator<Bits>(), rec_interp_read<Bits>(REC_SEG_ES, di));
  }
  if constexpr (Kind == REC_STRING_OUTS || Kind == REC_STRING_MOVS || Kind == REC_STRING_CMPS ||
                Kind == REC_STRING_LODS) {
    rec_string_set_index<Addr32>(REC_REG_ESI, si + step);
  }
  if constexpr (Kind != REC_STRING_OUTS && Kind != REC_STRING_LODS) rec_string_set_index<Addr32>(REC_REG_EDI, di + step);
  return equal;
}
