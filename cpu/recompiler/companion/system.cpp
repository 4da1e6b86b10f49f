// The companion's system instructions: groups 0F 00 and 0F 01, LAR, LSL,
// CLTS, INVD, WBINVD, the moves to and from the control, debug and test
// registers, and ARPL. The work is done by the run-time bodies that
// translated code calls too (system_helpers.h); a handler decodes and
// reads the operands and stores the results.
//
// A privileged instruction with a memory operand tests CPL before it reads
// the operand. LMSW and a move to a control register end the batch: the
// mode or the paging may have changed under the fetch.
#include "cpu/recompiler/companion/interp.h"
#include "cpu/recompiler/system_helpers.h"

namespace {

// The opcode and ModRM of a register-only form (the 0F escape adds its own
// byte).
constexpr int32_t REGISTER_FORM_LENGTH = 2;

// The operand of a 16-bit r/m read by a privileged instruction.
inline uint32_t privileged_word(const uint8_t* code) {
  rec_require_cpl0();
  uint32_t offset;
  return rec_interp_rm_read<16>(code, offset);
}

inline uint32_t selector_operand(const uint8_t* code) {
  uint32_t offset;
  return rec_interp_rm_read<16>(code, offset);
}

// --- Group 6 ----------------------------------------------------------------

// SLDT, STR: a word, also into a register.
void sldt(const uint8_t* code) { rec_interp_rm_store<16>(code, rec_state.ldtr); }
void str(const uint8_t* code) { rec_interp_rm_store<16>(code, rec_state.tr); }
void lldt(const uint8_t* code) { rec_lldt(privileged_word(code)); }
void ltr(const uint8_t* code) { rec_ltr(privileged_word(code)); }
void verr(const uint8_t* code) { rec_verr(selector_operand(code)); }
void verw(const uint8_t* code) { rec_verw(selector_operand(code)); }

// --- Group 7 ----------------------------------------------------------------

// The limit word, then all four base bytes whatever the operand size.
void store_table_register(const uint8_t* code, uint32_t limit, uint32_t base) {
  uint32_t offset = rec_interp_memory_ea(code);
  rec_interp_write<16>(rec_state.segment_index, offset, limit);
  rec_interp_write<32>(rec_state.segment_index, offset + 2, base);
}

void sgdt(const uint8_t* code) { store_table_register(code, rec_state.gdtr_limit, rec_state.gdtr_base); }
void sidt(const uint8_t* code) { store_table_register(code, rec_state.idtr_limit, rec_state.idtr_base); }

// A 16-bit limit and a 32-bit base, whatever the operand size.
template <bool Global>
void load_table_register(const uint8_t* code) {
  uint32_t offset = rec_interp_memory_ea(code);
  rec_require_cpl0();
  uint32_t limit = rec_interp_read<16>(rec_state.segment_index, offset);
  uint32_t base = rec_interp_read<32>(rec_state.segment_index, offset + 2);
  if (Global) rec_lgdt(limit, base);
  else rec_lidt(limit, base);
}

void smsw(const uint8_t* code) { rec_interp_rm_store<16>(code, rec_state.cr[0]); }

void lmsw(const uint8_t* code) {
  rec_lmsw(privileged_word(code));
  rec_interp_end_batch();
}

// INVLPG: there is nothing to flush; the instruction advances by its whole
// length, its register form too.
void invlpg(const uint8_t* code) {
  if (rec_interp_is_register_form(code[1])) rec_state.instr_length = REGISTER_FORM_LENGTH;
  else rec_interp_ea(code);
}

// The register forms of /0-/3 and /5 have no operand to work on.
template <RecInterpHandler Handler>
void memory_only(const uint8_t* code) {
  if (rec_interp_is_register_form(code[1])) rec_interp_undefined();
  Handler(code);
}

// --- LAR, LSL ---------------------------------------------------------------

// The selector is the low word of a register operand or a memory word; the
// result replaces the destination (16 or 32 bits) only with ZF.
template <uint32_t (*Body)(uint32_t, uint32_t)>
void access_query(const uint8_t* code) {
  uint32_t selector = selector_operand(code);
  uint8_t modrm = code[1];
  if (rec_interp_op32()) rec_interp_set_reg_reg<32>(modrm, Body(rec_interp_reg_reg<32>(modrm), selector));
  else rec_interp_set_reg_reg<16>(modrm, Body(rec_interp_reg_reg<16>(modrm), selector));
}

uint32_t lar_body(uint32_t destination, uint32_t selector) { return rec_lar(destination, selector); }
uint32_t lsl_body(uint32_t destination, uint32_t selector) { return rec_lsl(destination, selector); }

// --- CLTS, INVD, WBINVD, the register moves ------------------------------------

void clts(const uint8_t*) {
  rec_clts();
  rec_state.instr_length = 1;
}

// No cache to write back or drop.
void invd(const uint8_t*) { rec_state.instr_length = 1; }

// Every encoding is the register form, whatever the mod bits: the reg field
// names the system register, the rm field the general one (32 bits).
template <uint32_t (*Read)(uint32_t)>
void mov_from(const uint8_t* code) {
  uint8_t modrm = code[1];
  rec_state.regs[modrm & 7] = Read(modrm_reg_field[modrm]);
  rec_state.instr_length = REGISTER_FORM_LENGTH;
}

template <void (*Write)(uint32_t, uint32_t)>
void mov_to(const uint8_t* code) {
  uint8_t modrm = code[1];
  Write(rec_state.regs[modrm & 7], modrm_reg_field[modrm]);
  rec_state.instr_length = REGISTER_FORM_LENGTH;
}

uint32_t read_cr(uint32_t n) { return rec_mov_from_cr(n); }
uint32_t read_dr(uint32_t n) { return rec_mov_from_dr(n); }
uint32_t read_tr(uint32_t n) { return rec_mov_from_tr(n); }
void write_dr(uint32_t value, uint32_t n) { rec_mov_to_dr(value, n); }
void write_tr(uint32_t value, uint32_t n) { rec_mov_to_tr(value, n); }

void mov_to_cr(const uint8_t* code) {
  uint8_t modrm = code[1];
  rec_mov_to_cr(rec_state.regs[modrm & 7], modrm_reg_field[modrm]);
  rec_state.instr_length = REGISTER_FORM_LENGTH;
  rec_interp_end_batch();
}

// --- ARPL -------------------------------------------------------------------------

// 63: the destination is written back only when its RPL was raised.
void arpl(const uint8_t* code) {
  rec_arpl_check();
  uint8_t modrm = code[1];
  uint32_t destination = rec_interp_rm_read_update<16>(code);
  uint32_t result = rec_arpl(destination, rec_interp_reg_reg<16>(modrm));
  if (result != destination) rec_interp_rm_write_back<16>(code, result);
}

}  // namespace

void rec_interp_fill_system(RecInterpTables& t) {
  t.two_byte[0x00] = rec_interp_group_b<REC_GROUP_0F00>;
  RecInterpHandler (&group6)[8] = t.group_b[REC_GROUP_0F00];
  group6[0] = sldt;
  group6[1] = str;
  group6[2] = lldt;
  group6[3] = ltr;
  group6[4] = verr;
  group6[5] = verw;

  t.two_byte[0x01] = rec_interp_group_b<REC_GROUP_0F01>;
  RecInterpHandler (&group7)[8] = t.group_b[REC_GROUP_0F01];
  group7[0] = memory_only<sgdt>;
  group7[1] = memory_only<sidt>;
  group7[2] = memory_only<load_table_register<true>>;
  group7[3] = memory_only<load_table_register<false>>;
  group7[4] = smsw;
  group7[6] = lmsw;
  group7[7] = invlpg;

  t.two_byte[0x02] = access_query<lar_body>;
  t.two_byte[0x03] = access_query<lsl_body>;
  t.two_byte[0x06] = clts;
  t.two_byte[0x08] = invd;
  t.two_byte[0x09] = invd;
  t.two_byte[0x20] = mov_from<read_cr>;
  t.two_byte[0x21] = mov_from<read_dr>;
  t.two_byte[0x22] = mov_to_cr;
  t.two_byte[0x23] = mov_to<write_dr>;
  t.two_byte[0x24] = mov_from<read_tr>;
  t.two_byte[0x26] = mov_to<write_tr>;
  t.one_byte[0x63] = arpl;
}
