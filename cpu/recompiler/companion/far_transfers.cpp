// The companion's far transfers, interrupts, the flags' privilege fields
// and the I/O permission test: CALL FAR, JMP FAR, RETF, INT3, INT n, INTO,
// IRET, PUSHF and POPF.
#include "cpu/recompiler/companion/interp.h"

namespace {

// Interim until far transfers and interrupt gates exist: each is an invalid opcode.
void far_instruction(const uint8_t*) { rec_interp_undefined(); }

}  // namespace

// Interim until the I/O permission bitmap is read: a port access in virtual-8086 mode is an invalid opcode.
void rec_interp_check_port(uint32_t) { rec_interp_undefined(); }

void rec_interp_fill_far_transfers(RecInterpTables& t) {
  for (uint8_t op : {0x9A, 0xEA, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0x9C, 0x9D}) t.one_byte[op] = far_instruction;
  for (uint32_t row : {REC_GROUP_FF_16, REC_GROUP_FF_32}) {
    t.group_b[row][3] = far_instruction;
    t.group_b[row][5] = far_instruction;
  }
}
