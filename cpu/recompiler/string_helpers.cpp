// The REP string helpers: one loop per family over the elements of
// string_element.h, instantiated for every row and column of the string
// helper table.
//
// MOVS, STOS, LODS, INS, OUTS: at the top of each element the slice budget,
// then the count. CMPS, SCAS: the count, then the budget; REPE ends on a
// difference, REPNE on an equality, and the element that ends it is not
// charged. Every other element costs 4 cycles of the slice. INS and OUTS
// keep to the budget like the others, so a long port transfer cannot hold
// off the scheduler either, and like the others they keep SI, DI and CX
// current after every element, so a fault repeats no element done before
// it.
#include "cpu/recompiler/string_helpers.h"

#include <array>
#include <cassert>
#include <utility>

#include "cpu/recompiler/string_element.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t CYCLES_PER_ELEMENT = 4;

template <RecStringKind Kind, unsigned Bits, bool Addr32>
bool transfer(uint32_t segment) {
  for (;;) {
    if (cpu_slice_cycles >= cpu_slice_budget) return true;
    uint32_t count = rec_string_index<Addr32>(REC_REG_ECX);
    if (count == 0) return false;
    rec_string_element<Kind, Bits, Addr32>(segment);
    rec_string_set_index<Addr32>(REC_REG_ECX, count - 1);
    cpu_slice_cycles += CYCLES_PER_ELEMENT;
  }
}

template <RecStringKind Kind, unsigned Bits, bool Addr32, bool Repne>
bool compare(uint32_t segment) {
  for (;;) {
    uint32_t count = rec_string_index<Addr32>(REC_REG_ECX);
    if (count == 0) return false;
    if (cpu_slice_cycles >= cpu_slice_budget) return true;
    bool equal = rec_string_element<Kind, Bits, Addr32>(segment);
    rec_string_set_index<Addr32>(REC_REG_ECX, count - 1);
    if (equal == Repne) return false;
    cpu_slice_cycles += CYCLES_PER_ELEMENT;
  }
}

// The loop of one table entry: index = row x 16 + column.
template <uint32_t Index>
constexpr RecStringLoop loop_of() {
  constexpr uint32_t row = Index / REC_STRING_COLUMNS;
  constexpr uint32_t column = Index % REC_STRING_COLUMNS;
  if constexpr (column >= REC_STRING_OPCODE_COUNT) {
    return nullptr;
  } else {
    constexpr RecStringKind kind = REC_STRING_COLUMN_KIND[column];
    constexpr unsigned bits = rec_string_bits(column, row & REC_REP_TABLE_OP32);
    constexpr bool addr32 = row & REC_REP_TABLE_ADDR32;
    if constexpr (kind == REC_STRING_CMPS || kind == REC_STRING_SCAS) {
      return compare<kind, bits, addr32, (row & REC_REP_TABLE_REPNE) != 0>;
    } else {
      return transfer<kind, bits, addr32>;
    }
  }
}

template <size_t... Index>
constexpr std::array<RecStringLoop, sizeof...(Index)> make_loops(std::index_sequence<Index...>) {
  return {loop_of<Index>()...};
}

constexpr std::array<RecStringLoop, REC_STRING_ROWS * REC_STRING_COLUMNS> LOOPS =
    make_loops(std::make_index_sequence<REC_STRING_ROWS * REC_STRING_COLUMNS>());

}  // namespace

RecStringLoop rec_string_loop(uint32_t row, uint32_t column) { return LOOPS[row * REC_STRING_COLUMNS + column]; }

// A fault part-way is raised as the companion raises one: at the
// instruction, with the flags of the elements done.
uint32_t REC_REGPARM rec_string_repeat(uint32_t index, uint32_t segment, uint32_t) {
  assert(LOOPS[index] && "the translator calls the 14 string opcodes' entries only");
  RecompilerState& s = rec_state;
  s.eip_instr = s.thunk_eip & s.eip_mask;
  s.in_companion = 1;
  bool stopped = LOOPS[index](segment & REC_SEG_INDEX_MASK);
  s.in_companion = 0;
  return stopped;
}
