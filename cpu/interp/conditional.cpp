// The two-byte conditional instructions: Jcc rel16/32 (0F 80-8F) and SETcc
// (0F 90-9F), one handler per condition. Neither changes a flag.
//
// Their code starts at the byte after 0F; the escape adds its own byte to
// the length.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/op_bodies.h"

namespace {

// Shared with the run loop (op_bodies.h).
template <uint32_t Condition, unsigned Bits>
void cpu_op_jcc_near(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_jcc_near<Condition, Bits>(a, code);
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
