// The absent floating-point unit: the escapes D8-DF and WAIT.
//
// Handlers: 9B, D8-DF.
//
// No coprocessor state exists. An escape with a memory operand runs only the
// address decoder, so its length comes out right without any access, limit
// or page test; none raises a coprocessor exception, whatever CR0 holds.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/modrm.h"

namespace {

constexpr uint8_t FNSTSW_AX_MODRM = 0xE0;  // DF E0
// The status word FNSTSW AX reads without a coprocessor: not zero, so the
// usual probe finds none.
constexpr uint32_t ABSENT_FPU_STATUS = 0x0081;

inline void skip_operand(const uint8_t* code) {
  if (cpu_modrm_is_register(code[1])) cpu.instr_length = 2;
  else cpu_ea(code);
}

void cpu_op_fpu_escape(const uint8_t* code) { skip_operand(code); }

void cpu_op_fpu_escape_df(const uint8_t* code) {
  if (code[1] == FNSTSW_AX_MODRM) cpu_set_reg16(CPU_REG_EAX, ABSENT_FPU_STATUS);
  skip_operand(code);
}

void cpu_op_wait(const uint8_t*) { cpu.instr_length = 1; }

}  // namespace

void cpu_install_fpu_ops() {
  for (uint8_t op = 0xD8; op <= 0xDE; ++op) cpu_set_opcode(op, cpu_op_fpu_escape);
  cpu_set_opcode(0xDF, cpu_op_fpu_escape_df);
  cpu_set_opcode(0x9B, cpu_op_wait);
}
