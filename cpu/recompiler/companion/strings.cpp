// The companion's string instructions, single and repeated, and the
// single port accesses IN and OUT.
//
// INS, OUTS, MOVS, CMPS, STOS, LODS and SCAS in byte and word/dword forms.
// The source is at segment_index:SI (DS unless overridden), the destination
// at ES:DI; SI, DI and CX are 16-bit registers (wrapping at 64 KB, the upper
// halves untouched) under 16-bit addressing, ESI, EDI and ECX under 32-bit.
// CMPS sets the flags of source - destination, SCAS those of the
// accumulator - destination.
//
// A repeated instruction (behind F3 or F2, found by the prefix loop) runs
// one specialised loop per prefix, address size, operand size and opcode.
// Each element leaves the guest registers current, so an element that
// faults is run again, with nothing before it repeated, once the handler
// returns. Every loop keeps to the slice budget: at the budget it stops
// with EIP on the instruction and the batch ends, and the following slice
// goes on from the registers. Each element but one that ends a CMPS or SCAS
// loop on its compare costs 4 cycles of the slice.
#include "cpu/recompiler/companion/companion.h"
#include "cpu/recompiler/companion/host_ops.h"
#include "cpu/recompiler/companion/interp.h"
#include "machine/io_bus.h"
#include "machine/scheduler.h"

namespace {

enum StringKind : uint32_t { INS, OUTS, MOVS, CMPS, STOS, LODS, SCAS };

constexpr uint32_t CYCLES_PER_ELEMENT = 4;

// The string opcodes in column order: the byte form of each kind, then its
// word/dword form.
constexpr uint8_t STRING_OPCODES[REC_STRING_OPCODE_COUNT + 1] = {
    0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, REC_STRING_OPCODE_END};
constexpr StringKind COLUMN_KIND[REC_STRING_OPCODE_COUNT] = {INS,  INS,  OUTS, OUTS, MOVS, MOVS, CMPS,
                                                             CMPS, STOS, STOS, LODS, LODS, SCAS, SCAS};

// SI, DI and CX by the address size.
template <bool Addr32>
inline uint32_t index_reg(uint32_t slot) {
  return Addr32 ? rec_state.regs[slot] : rec_state.regs[slot] & 0xFFFF;
}
template <bool Addr32>
inline void set_index_reg(uint32_t slot, uint32_t value) {
  if (Addr32) rec_state.regs[slot] = value;
  else rec_interp_set_reg<16>(slot, value);
}

template <unsigned Bits>
inline uint32_t accumulator() {
  return rec_state.regs[REC_REG_EAX] & REC_OPERAND_MASK<Bits>;
}
template <unsigned Bits>
inline void set_accumulator(uint32_t value) {
  if constexpr (Bits == 8) rec_interp_byte_regs()[0] = static_cast<uint8_t>(value);
  else rec_interp_set_reg<Bits>(REC_REG_EAX, value);
}

// The port in DX, tested in virtual-8086 mode.
inline uint32_t string_port() {
  uint32_t port = rec_state.regs[REC_REG_EDX] & 0xFFFF;
  if (rec_state.v86) rec_interp_check_port(port);
  return port;
}

// Compares a - b as CMP does; true when equal.
template <unsigned Bits>
inline bool compare(uint32_t a, uint32_t b) {
  uint32_t flags;
  rec_host_sub<Bits>(a, b, flags);
  rec_interp_store_flags(flags);
  return (a & REC_OPERAND_MASK<Bits>) == (b & REC_OPERAND_MASK<Bits>);
}

// One element: the access, then the index registers it used stepped.
// Returns whether the compared elements were equal (CMPS, SCAS).
template <uint32_t Kind, unsigned Bits, bool Addr32>
bool element() {
  RecompilerState& s = rec_state;
  constexpr uint32_t SIZE = Bits / 8;
  uint32_t step = static_cast<uint32_t>(s.string_step[SIZE == 1 ? 0 : SIZE == 2 ? 1 : 2]);
  uint32_t si = index_reg<Addr32>(REC_REG_ESI);
  uint32_t di = index_reg<Addr32>(REC_REG_EDI);
  uint32_t segment = s.segment_index;
  bool equal = false;
  if constexpr (Kind == INS) {
    uint32_t value = io_in(string_port(), SIZE);
    rec_interp_write<Bits>(REC_SEG_ES, di, value);
  } else if constexpr (Kind == OUTS) {
    uint32_t value = rec_interp_read<Bits>(segment, si);
    io_out(string_port(), SIZE, value & REC_OPERAND_MASK<Bits>);
  } else if constexpr (Kind == MOVS) {
    rec_interp_write<Bits>(REC_SEG_ES, di, rec_interp_read<Bits>(segment, si));
  } else if constexpr (Kind == CMPS) {
    uint32_t source = rec_interp_read<Bits>(segment, si);
    equal = compare<Bits>(source, rec_interp_read<Bits>(REC_SEG_ES, di));
  } else if constexpr (Kind == STOS) {
    rec_interp_write<Bits>(REC_SEG_ES, di, accumulator<Bits>());
  } else if constexpr (Kind == LODS) {
    set_accumulator<Bits>(rec_interp_read<Bits>(segment, si));
  } else {
    equal = compare<Bits>(accumulator<Bits>(), rec_interp_read<Bits>(REC_SEG_ES, di));
  }
  if constexpr (Kind == OUTS || Kind == MOVS || Kind == CMPS || Kind == LODS) set_index_reg<Addr32>(REC_REG_ESI, si + step);
  if constexpr (Kind != OUTS && Kind != LODS) set_index_reg<Addr32>(REC_REG_EDI, di + step);
  return equal;
}

// 6C-6F, A4-A7, AA-AF without a REP prefix.
template <uint32_t Kind, unsigned Bits>
void single(const uint8_t*) {
  if (rec_interp_addr32()) element<Kind, Bits, true>();
  else element<Kind, Bits, false>();
  rec_state.instr_length = 1;
}

// The repeated form: while CX is not 0 and the budget allows, an element
// and CX - 1; CMPS and SCAS also end on a difference (F3) or an equality
// (F2).
template <uint32_t Kind, unsigned Bits, bool Addr32, bool Repne>
void repeated(const uint8_t*) {
  rec_state.instr_length = 1;
  for (;;) {
    uint32_t count = index_reg<Addr32>(REC_REG_ECX);
    if (count == 0) return;
    if (cpu_slice_cycles >= cpu_slice_budget) {
      rec_interp_run_again();
      rec_interp_end_batch();
      return;
    }
    bool equal = element<Kind, Bits, Addr32>();
    set_index_reg<Addr32>(REC_REG_ECX, count - 1);
    if constexpr (Kind == CMPS || Kind == SCAS) {
      if (equal == Repne) return;
    }
    cpu_slice_cycles += CYCLES_PER_ELEMENT;
  }
}

// The byte form of each kind is one column, its word/dword form the next.
template <size_t Column>
constexpr unsigned column_bits(bool op32) {
  return Column % 2 == 0 ? 8 : op32 ? 32 : 16;
}

template <size_t Column, bool Addr32, bool Op32, bool Repne>
constexpr RecInterpHandler rep_routine() {
  return repeated<COLUMN_KIND[Column], column_bits<Column>(Op32), Addr32, Repne>;
}

template <bool Addr32, bool Op32, bool Repne, size_t... Column>
void fill_rep_table(RecInterpHandler (&table)[REC_STRING_OPCODE_COUNT], std::index_sequence<Column...>) {
  ((table[Column] = rep_routine<Column, Addr32, Op32, Repne>()), ...);
}

template <size_t... Column>
void fill_singles(RecInterpTables& t, std::index_sequence<Column...>) {
  ((t.one_byte[STRING_OPCODES[Column]] =
        Column % 2 == 0 ? single<COLUMN_KIND[Column], 8>
                        : rec_interp_sized<single<COLUMN_KIND[Column], 16>, single<COLUMN_KIND[Column], 32>>),
   ...);
}

// --- IN, OUT ------------------------------------------------------------------

// E4, E5 (imm8), EC, ED (DX): Bits 8, or the operand size.
template <unsigned Bits, bool FromDx>
void in(const uint8_t* code) {
  uint32_t port = FromDx ? rec_state.regs[REC_REG_EDX] & 0xFFFF : code[1];
  if (rec_state.v86) rec_interp_check_port(port);
  set_accumulator<Bits>(io_in(port, Bits / 8));
  rec_state.instr_length = FromDx ? 1 : 2;
}

// E6, E7 (imm8), EE, EF (DX)
template <unsigned Bits, bool FromDx>
void out(const uint8_t* code) {
  uint32_t port = FromDx ? rec_state.regs[REC_REG_EDX] & 0xFFFF : code[1];
  if (rec_state.v86) rec_interp_check_port(port);
  io_out(port, Bits / 8, accumulator<Bits>());
  rec_state.instr_length = FromDx ? 1 : 2;
}

}  // namespace

bool rec_interp_repeat(uint32_t table, uint32_t column, uint32_t segment) {
  rec_state.segment_index = static_cast<uint8_t>(segment & REC_SEG_INDEX_MASK);
  rec_state.prefix_length = 0;
  rec_interp_tables.rep_handlers[table][column](nullptr);
  return rec_state.instr_length <= 0;
}

void rec_interp_fill_strings(RecInterpTables& t) {
  std::copy(std::begin(STRING_OPCODES), std::end(STRING_OPCODES), t.string_opcodes);
  auto columns = std::make_index_sequence<REC_STRING_OPCODE_COUNT>();
  fill_rep_table<false, false, false>(t.rep_handlers[0], columns);
  fill_rep_table<false, true, false>(t.rep_handlers[REC_REP_TABLE_OP32], columns);
  fill_rep_table<true, false, false>(t.rep_handlers[REC_REP_TABLE_ADDR32], columns);
  fill_rep_table<true, true, false>(t.rep_handlers[REC_REP_TABLE_ADDR32 + REC_REP_TABLE_OP32], columns);
  fill_rep_table<false, false, true>(t.rep_handlers[REC_REP_TABLE_REPNE], columns);
  fill_rep_table<false, true, true>(t.rep_handlers[REC_REP_TABLE_REPNE + REC_REP_TABLE_OP32], columns);
  fill_rep_table<true, false, true>(t.rep_handlers[REC_REP_TABLE_REPNE + REC_REP_TABLE_ADDR32], columns);
  fill_rep_table<true, true, true>(
      t.rep_handlers[REC_REP_TABLE_REPNE + REC_REP_TABLE_ADDR32 + REC_REP_TABLE_OP32], columns);
  fill_singles(t, columns);

  t.one_byte[0xE4] = in<8, false>;
  t.one_byte[0xE5] = rec_interp_sized<in<16, false>, in<32, false>>;
  t.one_byte[0xEC] = in<8, true>;
  t.one_byte[0xED] = rec_interp_sized<in<16, true>, in<32, true>>;
  t.one_byte[0xE6] = out<8, false>;
  t.one_byte[0xE7] = rec_interp_sized<out<16, false>, out<32, false>>;
  t.one_byte[0xEE] = out<8, true>;
  t.one_byte[0xEF] = rec_interp_sized<out<16, true>, out<32, true>>;
}
