// The two-byte conditional instructions: Jcc rel16/32 (0F 80-8F) and SETcc
// (0F 90-9F), one handler per condition. Neither changes a flag.
//
// Their code starts at the byte after 0F; the escape adds its own byte to
// the length.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"

namespace {

// The displacement follows the opcode byte: rel16 with a 16-bit operand
// size, rel32 with a 32-bit one. The target is masked by the code size in
// the run loop, not by the operand size.
template <uint32_t Condition, unsigned Bits>
void cpu_op_jcc_near(const uint8_t* code) {
  if constexpr (Bits == 32) {
    int32_t displacement = cpu_condition(Condition) ? static_cast<int32_t>(cpu_code32(code + 1)) : 0;
    cpu.instr_length = 5 + displacement;
  } else {
    int32_t displacement = cpu_condition(Condition) ? cpu_code16s(code + 1) : 0;
    cpu.instr_length = 3 + displacement;
  }
}

// 1 or 0 into a byte register or memory byte; the old byte is not read and
// the reg field is ignored.
template <uint32_t Condition>
void cpu_op_setcc(const uint8_t* code) {
  cpu_rm_store<8>(code, cpu_condition(Condition));
}

template <uint32_t... Condition>
void install(std::integer_sequence<uint32_t, Condition...>) {
  (cpu_set_opcode_0f_sized(0x80 + Condition, cpu_op_jcc_near<Condition, 16>, cpu_op_jcc_near<Condition, 32>),
   ...);
  (cpu_set_opcode_0f(0x90 + Condition, cpu_op_setcc<Condition>), ...);
}

}  // namespace

void cpu_install_conditional_ops() { install(std::make_integer_sequence<uint32_t, 16>()); }
