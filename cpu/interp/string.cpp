// String instructions and the REP engines.
//
// Handlers: 6C-6F (INS, OUTS), A4-A7 (MOVS, CMPS), AA-AF (STOS, LODS, SCAS),
// and the REP/REPNE entry that the prefix handler calls for them.
//
// The source is seg_index:SI (overridable), the destination always ES:DI.
// With 16-bit addressing SI, DI and CX wrap within 64 KB and the upper
// halves of ESI, EDI and ECX never change.
//
// A repeated string instruction runs in one of 112 engines, each fixed to
// one operation, element size, address size and prefix, so the loops decide
// nothing. Two kinds:
//   - move (INS, OUTS, MOVS, STOS, LODS): stop at the budget before an
//     element;
//   - compare (CMPS, SCAS): stop at the budget before an element, and end
//     on ZF (REPE ends on a difference, REPNE on a match).
// A stopped engine leaves EIP on the first prefix (cpu_run_again), so the
// following slice decodes the whole instruction again and carries on from
// the registers. Each element charges 4 cycles on top of the instruction's
// own 4; the element that ends a compare loop on ZF is free.
//
// The move engines store the count and the indices after every element, so
// a fault leaves them at the faulting element and the restarted instruction
// continues there: device FIFOs see each port access once, also across
// slices. The compare engines keep them in locals and store them when they
// end or stop; a fault restarts the compare from where this execution
// began, which repeats only reads.
#include <array>
#include <cstdint>

#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t ELEMENT_CYCLES = 4;
constexpr uint32_t STRING_OPCODE_LENGTH = 1;

enum StringOp { INS, OUTS, MOVS, CMPS, STOS, LODS, SCAS };

constexpr bool uses_source(StringOp op) { return op == OUTS || op == MOVS || op == CMPS || op == LODS; }
constexpr bool uses_destination(StringOp op) { return op != OUTS && op != LODS; }

// string_step slot of an element size: byte 0, word 1, dword 2.
template <unsigned Size>
constexpr uint32_t STEP_SLOT = Size >> 1;

// Index and count registers as the address size sees them.
template <bool Addr32>
inline uint32_t address_reg(uint32_t slot) {
  if constexpr (Addr32) return cpu.gpr[slot];
  else return cpu.gpr[slot] & 0xFFFF;
}

template <bool Addr32>
inline void set_address_reg(uint32_t slot, uint32_t value) {
  if constexpr (Addr32) cpu.gpr[slot] = value;
  else cpu_set_reg16(slot, value);
}

template <bool Addr32>
inline uint32_t advance(uint32_t index, int32_t step) {
  uint32_t next = index + static_cast<uint32_t>(step);
  if constexpr (Addr32) return next;
  else return next & 0xFFFF;
}

template <unsigned Size>
inline uint32_t read_element(uint32_t offset, uint32_t segment) {
  return cpu_read_sized<Size * 8>(offset, segment);
}

template <unsigned Size>
inline void write_element(uint32_t offset, uint32_t segment, uint32_t value) {
  cpu_write_sized<Size * 8>(offset, segment, value);
}

// Under paging, a destination that would fault is found before the port is
// read, so the restarted INS does not lose the value it had taken from the
// device.
template <unsigned Size>
inline void probe_destination(uint32_t offset) {
  if (!(cpu_mode & CPU_MODE_PAGING)) return;
  cpu_page_walk(offset, CPU_SEG_ES, true);
  if constexpr (Size > 1) cpu_page_walk(offset + Size - 1, CPU_SEG_ES, true);
}

// One element at the given indices, without moving them. The compare
// operations set the flags of CMP and return whether the operands matched.
template <StringOp Op, unsigned Size>
inline bool element(uint32_t source, uint32_t destination, uint32_t segment, uint32_t port) {
  if constexpr (Op == INS) {
    cpu_io_check_port(port);
    probe_destination<Size>(destination);
    write_element<Size>(destination, CPU_SEG_ES, cpu_port_in(port, Size));
  } else if constexpr (Op == OUTS) {
    cpu_io_check_port(port);
    cpu_port_out(port, Size, read_element<Size>(source, segment));
  } else if constexpr (Op == MOVS) {
    write_element<Size>(destination, CPU_SEG_ES, read_element<Size>(source, segment));
  } else if constexpr (Op == STOS) {
    write_element<Size>(destination, CPU_SEG_ES, cpu_accumulator<8 * Size>());
  } else if constexpr (Op == LODS) {
    cpu_set_accumulator<8 * Size>(read_element<Size>(source, segment));
  } else {
    uint32_t first;
    uint32_t second;
    if constexpr (Op == CMPS) {
      first = read_element<Size>(source, segment);
      second = read_element<Size>(destination, CPU_SEG_ES);
    } else {
      second = read_element<Size>(destination, CPU_SEG_ES);
      first = cpu_accumulator<8 * Size>();
    }
    cpu_flags_sub<8 * Size>(first, second, (first - second) & CPU_OPERAND_MASK<8 * Size>);
    return first == second;
  }
  return false;
}

inline uint32_t port_dx() { return cpu.gpr[CPU_REG_EDX] & 0xFFFF; }

// The single forms: one element; the indices move only after every access
// of the element has succeeded.
template <StringOp Op, unsigned Size, bool Addr32>
void single() {
  const int32_t step = cpu.string_step[STEP_SLOT<Size>];
  uint32_t source = address_reg<Addr32>(CPU_REG_ESI);
  uint32_t destination = address_reg<Addr32>(CPU_REG_EDI);
  element<Op, Size>(source, destination, cpu.seg_index, port_dx());
  if constexpr (uses_source(Op)) set_address_reg<Addr32>(CPU_REG_ESI, advance<Addr32>(source, step));
  if constexpr (uses_destination(Op)) set_address_reg<Addr32>(CPU_REG_EDI, advance<Addr32>(destination, step));
  cpu.instr_length = STRING_OPCODE_LENGTH;
}

template <StringOp Op, unsigned Size>
void single_by_address() {
  if (cpu_mode & CPU_MODE_ADDR32) single<Op, Size, true>();
  else single<Op, Size, false>();
}

template <StringOp Op>
void cpu_op_string_byte(const uint8_t*) {
  single_by_address<Op, 1>();
}

template <StringOp Op>
void cpu_op_string_wide(const uint8_t*) {
  if (cpu_mode & CPU_MODE_OPSIZE32) single_by_address<Op, 4>();
  else single_by_address<Op, 2>();
}

// Engines get the count, the source and the destination index as the
// address size reads them (zero-extended from 16 bits).
using CpuRepEngine = void (*)(uint32_t count, uint32_t source, uint32_t destination);

// The instruction is to run again in the following slice.
inline void rep_stop() { cpu_run_again(); }

template <StringOp Op, bool Addr32>
inline void store_progress(uint32_t count, uint32_t source, uint32_t destination) {
  if constexpr (uses_source(Op)) set_address_reg<Addr32>(CPU_REG_ESI, source);
  if constexpr (uses_destination(Op)) set_address_reg<Addr32>(CPU_REG_EDI, destination);
  set_address_reg<Addr32>(CPU_REG_ECX, count);
}

// INS, OUTS, MOVS, STOS, LODS. The budget is tested before the count, so an
// engine whose last element used up the budget completes in the following
// slice. A port handler sees the cycles of the elements before its own in
// cpu_slice_cycles.
template <StringOp Op, unsigned Size, bool Addr32>
void move_engine(uint32_t count, uint32_t source, uint32_t destination) {
  const int32_t step = cpu.string_step[STEP_SLOT<Size>];
  const uint32_t segment = cpu.seg_index;
  const uint32_t port = port_dx();
  for (;;) {
    if (cpu_slice_cycles >= cpu_slice_budget) return rep_stop();
    if (count == 0) return;
    element<Op, Size>(source, destination, segment, port);
    if constexpr (uses_source(Op)) source = advance<Addr32>(source, step);
    if constexpr (uses_destination(Op)) destination = advance<Addr32>(destination, step);
    --count;
    store_progress<Op, Addr32>(count, source, destination);
    cpu_slice_cycles += ELEMENT_CYCLES;
  }
}

// CMPS, SCAS: REPE (Repne false) ends on a difference, REPNE on a match.
template <StringOp Op, unsigned Size, bool Addr32, bool Repne>
void compare_engine(uint32_t count, uint32_t source, uint32_t destination) {
  const int32_t step = cpu.string_step[STEP_SLOT<Size>];
  const uint32_t segment = cpu.seg_index;
  for (;;) {
    if (count == 0) break;
    if (cpu_slice_cycles >= cpu_slice_budget) {
      rep_stop();
      break;
    }
    --count;
    bool match = element<Op, Size>(source, destination, segment, 0);
    if constexpr (uses_source(Op)) source = advance<Addr32>(source, step);
    destination = advance<Addr32>(destination, step);
    if (match == Repne) break;
    cpu_slice_cycles += ELEMENT_CYCLES;
  }
  store_progress<Op, Addr32>(count, source, destination);
}

// Positions of the string opcodes in the engine tables.
constexpr uint8_t CpuRepOpcodeList[] = {0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7,
                                        0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xFF};
constexpr int REP_OPCODES = 14;
constexpr uint8_t NO_ENGINE = 0xFF;

constexpr std::array<uint8_t, 256> build_rep_positions() {
  std::array<uint8_t, 256> positions{};
  for (uint8_t& p : positions) p = NO_ENGINE;
  for (int i = 0; CpuRepOpcodeList[i] != 0xFF; ++i) positions[CpuRepOpcodeList[i]] = static_cast<uint8_t>(i);
  return positions;
}

constexpr std::array<uint8_t, 256> REP_POSITIONS = build_rep_positions();

using CpuRepRow = std::array<CpuRepEngine, REP_OPCODES>;

// One table per REPNE, address size and operand size; the byte entries of
// the two operand sizes are the same engines.
template <bool Repne, bool Addr32, bool Op32>
constexpr CpuRepRow rep_row() {
  constexpr unsigned W = Op32 ? 4 : 2;
  return {
      move_engine<INS, 1, Addr32>,
      move_engine<INS, W, Addr32>,
      move_engine<OUTS, 1, Addr32>,
      move_engine<OUTS, W, Addr32>,
      move_engine<MOVS, 1, Addr32>,
      move_engine<MOVS, W, Addr32>,
      compare_engine<CMPS, 1, Addr32, Repne>,
      compare_engine<CMPS, W, Addr32, Repne>,
      move_engine<STOS, 1, Addr32>,
      move_engine<STOS, W, Addr32>,
      move_engine<LODS, 1, Addr32>,
      move_engine<LODS, W, Addr32>,
      compare_engine<SCAS, 1, Addr32, Repne>,
      compare_engine<SCAS, W, Addr32, Repne>,
  };
}

// Indexed by REPNE x 4 + address32 x 2 + operand32.
constexpr std::array<CpuRepRow, 8> CpuRepStringTables = {
    rep_row<false, false, false>(), rep_row<false, false, true>(), rep_row<false, true, false>(),
    rep_row<false, true, true>(),   rep_row<true, false, false>(), rep_row<true, false, true>(),
    rep_row<true, true, false>(),   rep_row<true, true, true>(),
};

static_assert(CPU_MODE_OPSIZE32 == 1 && CPU_MODE_ADDR32 == 2, "table index takes the size bits as they stand");

// Entered by the prefix handler at the string opcode, with the prefixes
// (segment, sizes) already applied. Reports the opcode's length on
// completion, 0 when the engine stopped at the budget.
void cpu_rep_dispatch(const uint8_t* code, bool repne) {
  uint32_t position = REP_POSITIONS[*code];
  if (position == NO_ENGINE) {
    // Only string opcodes are handed over; anything else runs once.
    cpu_opcode_table()[*code](code);
    return;
  }
  uint32_t table = (repne ? 4 : 0) + (cpu_mode & CPU_MODE_SIZE_BITS);
  uint32_t mask = (cpu_mode & CPU_MODE_ADDR32) ? 0xFFFFFFFF : 0xFFFF;
  cpu.instr_length = STRING_OPCODE_LENGTH;
  cpu_mode |= CPU_MODE_FULL_COMPLETION;
  CpuRepStringTables[table][position](cpu.gpr[CPU_REG_ECX] & mask, cpu.gpr[CPU_REG_ESI] & mask,
                                      cpu.gpr[CPU_REG_EDI] & mask);
}

}  // namespace

void cpu_install_string_ops() {
  cpu_set_opcode(0x6C, cpu_op_string_byte<INS>);
  cpu_set_opcode(0x6D, cpu_op_string_wide<INS>);
  cpu_set_opcode(0x6E, cpu_op_string_byte<OUTS>);
  cpu_set_opcode(0x6F, cpu_op_string_wide<OUTS>);
  cpu_set_opcode(0xA4, cpu_op_string_byte<MOVS>);
  cpu_set_opcode(0xA5, cpu_op_string_wide<MOVS>);
  cpu_set_opcode(0xA6, cpu_op_string_byte<CMPS>);
  cpu_set_opcode(0xA7, cpu_op_string_wide<CMPS>);
  cpu_set_opcode(0xAA, cpu_op_string_byte<STOS>);
  cpu_set_opcode(0xAB, cpu_op_string_wide<STOS>);
  cpu_set_opcode(0xAC, cpu_op_string_byte<LODS>);
  cpu_set_opcode(0xAD, cpu_op_string_wide<LODS>);
  cpu_set_opcode(0xAE, cpu_op_string_byte<SCAS>);
  cpu_set_opcode(0xAF, cpu_op_string_wide<SCAS>);
  cpu_set_rep_entry(cpu_rep_dispatch);
}
