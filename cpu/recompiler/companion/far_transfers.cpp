// The companion's far transfers, interrupts, the flags' privilege fields
// and the I/O permission test: CALL FAR, JMP FAR, RETF, INT3, INT n, INTO,
// IRET, PUSHF and POPF. The work is done by the run-time bodies that
// translated code calls too (transfer_helpers.h); a handler decodes the
// operands, hands over the address of the following instruction and ends
// the batch, since CS, the code size or the paging may have changed.
#include "cpu/recompiler/companion/interp.h"
#include "cpu/recompiler/system_helpers.h"
#include "cpu/recompiler/transfer_helpers.h"

namespace {

// After a transfer: EIP is the helper's, and the following fetch starts
// afresh.
inline void transferred() {
  rec_interp_set_eip(rec_state.eip);
  rec_interp_end_batch();
}

// 9A and EA
template <bool Call>
void far_direct(const uint8_t* code) {
  CpuFarPointer target = cpu_code_far_pointer(code, rec_interp_op32());
  uint32_t next = rec_interp_next_eip(target.length);
  if (Call) rec_call_far(target.offset, target.selector, next);
  else rec_jmp_far(target.offset, target.selector, next);
  transferred();
}

// FF /3 and /5: the whole far pointer is read before anything is pushed,
// so a fault on its selector leaves the stack alone. A register operand
// has no far pointer.
template <unsigned Bits, bool Call>
void far_indirect(const uint8_t* code) {
  uint32_t address = rec_interp_memory_ea(code);
  uint32_t segment = rec_state.segment_index;
  uint32_t offset = rec_interp_read<Bits>(segment, address);
  uint32_t selector = rec_interp_read<16>(segment, address + Bits / 8);
  uint32_t next = rec_interp_next_eip(static_cast<uint32_t>(rec_state.instr_length));
  if (Call) rec_call_far(offset, selector, next);
  else rec_jmp_far(offset, selector, next);
  transferred();
}

// CB, CA Iw
void retf(const uint8_t*) {
  rec_retf(0, rec_interp_next_eip(1));
  transferred();
}

void retf_imm(const uint8_t* code) {
  rec_retf(cpu_code16(code + 1), rec_interp_next_eip(3));
  transferred();
}

// CC, CD ib, CE
void int3(const uint8_t*) {
  rec_int(3, rec_interp_next_eip(1));
  transferred();
}

void int_n(const uint8_t* code) {
  rec_int(cpu_code8(code + 1), rec_interp_next_eip(2));
  transferred();
}

void into(const uint8_t*) {
  rec_into(rec_interp_next_eip(1));
  transferred();
}

// CF
void iret(const uint8_t*) {
  rec_iret(rec_interp_next_eip(1));
  transferred();
}

// 9C, 9D: an interrupt waiting for IF is looked for once the batch ends,
// and POPF that sets IF ends it here.
void pushf(const uint8_t*) {
  rec_pushf();
  rec_state.instr_length = 1;
}

void popf(const uint8_t*) {
  rec_popf();
  rec_state.instr_length = 1;
  if (rec_state.run_flags & REC_RUN_IF) rec_interp_end_batch();
}

}  // namespace

void rec_interp_check_port(uint32_t port) { rec_check_port(port); }

void rec_interp_fill_far_transfers(RecInterpTables& t) {
  t.one_byte[0x9A] = far_direct<true>;
  t.one_byte[0xEA] = far_direct<false>;
  t.group_b[REC_GROUP_FF_16][3] = far_indirect<16, true>;
  t.group_b[REC_GROUP_FF_32][3] = far_indirect<32, true>;
  t.group_b[REC_GROUP_FF_16][5] = far_indirect<16, false>;
  t.group_b[REC_GROUP_FF_32][5] = far_indirect<32, false>;
  t.one_byte[0xCB] = retf;
  t.one_byte[0xCA] = retf_imm;
  t.one_byte[0xCC] = int3;
  t.one_byte[0xCD] = int_n;
  t.one_byte[0xCE] = into;
  t.one_byte[0xCF] = iret;
  t.one_byte[0x9C] = pushf;
  t.one_byte[0x9D] = popf;
}
