// The companion's string instructions, single and repeated, and the
// single port accesses IN and OUT.
//
// A single string instruction runs one element (string_element.h). A
// repeated one (behind F3 or F2, found by the prefix loop) runs the loop of
// its REP string helper (string_helpers.h), by prefix, address size,
// operand size and opcode. Each element leaves the guest registers current,
// so an element that faults is run again, with nothing before it repeated,
// once the handler returns. Every loop keeps to the slice budget: at the
// budget it stops with EIP on the instruction and the batch ends, and the
// following slice goes on from the registers.
#include "cpu/recompiler/companion/interp.h"
#include "cpu/recompiler/string_element.h"
#include "cpu/recompiler/string_helpers.h"

namespace {

// 6C-6F, A4-A7, AA-AF without a REP prefix.
template <RecStringKind Kind, unsigned Bits>
void single(const uint8_t*) {
  if (rec_interp_addr32()) rec_string_element<Kind, Bits, true>(rec_state.segment_index);
  else rec_string_element<Kind, Bits, false>(rec_state.segment_index);
  rec_state.instr_length = 1;
}

// The repeated form: the helper's loop; stopped at the budget, the
// instruction runs again in the following batch.
template <uint32_t Table, uint32_t Column>
void repeated(const uint8_t*) {
  rec_state.instr_length = 1;
  if (rec_string_loop(Table, Column)(rec_state.segment_index)) {
    rec_interp_run_again();
    rec_interp_end_batch();
  }
}

template <uint32_t Table, size_t... Column>
void fill_rep_table(RecInterpHandler (&table)[REC_STRING_OPCODE_COUNT], std::index_sequence<Column...>) {
  ((table[Column] = repeated<Table, Column>), ...);
}

template <size_t... Table>
void fill_rep_tables(RecInterpTables& t, std::index_sequence<Table...>) {
  (fill_rep_table<Table>(t.rep_handlers[Table], std::make_index_sequence<REC_STRING_OPCODE_COUNT>()), ...);
}

template <size_t... Column>
void fill_singles(RecInterpTables& t, std::index_sequence<Column...>) {
  ((t.one_byte[REC_STRING_OPCODE_LIST[Column]] =
        Column % 2 == 0 ? single<REC_STRING_COLUMN_KIND[Column], 8>
                        : rec_interp_sized<single<REC_STRING_COLUMN_KIND[Column], 16>,
                                           single<REC_STRING_COLUMN_KIND[Column], 32>>),
   ...);
}

// --- IN, OUT ------------------------------------------------------------------

// E4, E5 (imm8), EC, ED (DX): Bits 8, or the operand size.
template <unsigned Bits, bool FromDx>
void in(const uint8_t* code) {
  uint32_t port = FromDx ? rec_state.regs[REC_REG_EDX] & 0xFFFF : code[1];
  if (rec_state.v86) rec_interp_check_port(port);
  rec_interp_set_accumulator<Bits>(io_in(port, Bits / 8));
  rec_state.instr_length = FromDx ? 1 : 2;
}

// E6, E7 (imm8), EE, EF (DX).
template <unsigned Bits, bool FromDx>
void out(const uint8_t* code) {
  uint32_t port = FromDx ? rec_state.regs[REC_REG_EDX] & 0xFFFF : code[1];
  if (rec_state.v86) rec_interp_check_port(port);
  io_out(port, Bits / 8, rec_interp_accumulator<Bits>());
  rec_state.instr_length = FromDx ? 1 : 2;
}

}  // namespace

void rec_interp_fill_strings(RecInterpTables& t) {
  std::copy(std::begin(REC_STRING_OPCODE_LIST), std::end(REC_STRING_OPCODE_LIST), t.string_opcodes);
  fill_rep_tables(t, std::make_index_sequence<REC_REP_TABLES>());
  fill_singles(t, std::make_index_sequence<REC_STRING_OPCODE_COUNT>());

  t.one_byte[0xE4] = in<8, false>;
  t.one_byte[0xE5] = rec_interp_sized<in<16, false>, in<32, false>>;
  t.one_byte[0xEC] = in<8, true>;
  t.one_byte[0xED] = rec_interp_sized<in<16, true>, in<32, true>>;
  t.one_byte[0xE6] = out<8, false>;
  t.one_byte[0xE7] = rec_interp_sized<out<16, false>, out<32, false>>;
  t.one_byte[0xEE] = out<8, true>;
  t.one_byte[0xEF] = rec_interp_sized<out<16, true>, out<32, true>>;
}
