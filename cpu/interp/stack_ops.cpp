// Stack instructions: PUSH and POP of registers, segment registers,
// immediates and memory, PUSHA and POPA, ENTER and LEAVE.
//
// Handlers: 06 07 0E 16 17 1E 1F, 0F A0 0F A1 0F A8 0F A9, 50-5F (one
// variant per stack width), 60 61 68 6A 8F C8 C9, and FF /6.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/enter_frame.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/op_bodies.h"
#include "cpu/interp/segment.h"
#include "cpu/interp/stack.h"

namespace {


inline bool stack32() { return cpu_mode & CPU_MODE_STACK32; }

// The offsets of a 16-bit stack wrap within 64 KB.
inline uint32_t stack_mask() { return stack32() ? 0xFFFFFFFF : 0xFFFF; }

// ESP moved by delta: on a 16-bit stack only SP changes.
inline uint32_t moved_esp(uint32_t esp, uint32_t delta) {
  if (stack32()) return esp + delta;
  return (esp & 0xFFFF0000) | ((esp + delta) & 0xFFFF);
}

template <unsigned Bits>
inline uint32_t read_stack(uint32_t offset) {
  if constexpr (Bits == 16) return cpu_read16(offset, CPU_SEG_SS);
  else return cpu_read32(offset, CPU_SEG_SS);
}

template <unsigned Bits>
inline void write_stack(uint32_t offset, uint32_t value) {
  if constexpr (Bits == 16) cpu_write16(offset, CPU_SEG_SS, value);
  else cpu_write32(offset, CPU_SEG_SS, value);
}

// A push and a pop of the operand size with the current primitives.
inline void push_operand(uint32_t value) {
  if (cpu_opsize32()) cpu.push32(value);
  else cpu.push16(value & 0xFFFF);
}

inline uint32_t pop_operand() { return cpu_opsize32() ? cpu.pop32() : cpu.pop16(); }

// --- General registers, one handler per stack width ----------------------

// 50-5F, 68 and 6A share their bodies with the run loop (op_bodies.h).
template <bool Stack32>
using StackAccess = CpuFullAccess<Stack32 ? CPU_STACK_ESP : CPU_STACK_SP>;

template <uint32_t Reg, bool Stack32, unsigned Bits>
void op_push_reg(const uint8_t*) {
  StackAccess<Stack32> a;
  cpu_body_push_reg<Bits>(a, Reg);
}

template <uint32_t Reg, bool Stack32, unsigned Bits>
void op_pop_reg(const uint8_t*) {
  StackAccess<Stack32> a;
  cpu_body_pop_reg<Bits>(a, Reg);
}

template <uint32_t... Reg>
void install_register_variants(std::integer_sequence<uint32_t, Reg...>) {
  (cpu_set_stack_variants_sized(0x50 + Reg, op_push_reg<Reg, false, 16>, op_push_reg<Reg, false, 32>,
                                op_push_reg<Reg, true, 16>, op_push_reg<Reg, true, 32>),
   ...);
  (cpu_set_stack_variants_sized(0x58 + Reg, op_pop_reg<Reg, false, 16>, op_pop_reg<Reg, false, 32>,
                                op_pop_reg<Reg, true, 16>, op_pop_reg<Reg, true, 32>),
   ...);
}

// --- Segment registers ---------------------------------------------------

// 06 0E 16 1E, 0F A0 0F A8: the selector, zero-extended with a 32-bit operand size.
template <uint32_t Segment>
void op_push_segment(const uint8_t*) {
  push_operand(cpu.seg_selector[Segment] & CPU_SELECTOR_MASK);
  cpu.instr_length = 1;
}

// 07 1F 17, 0F A1 0F A9: the selector is popped, but the stack pointer moves only after
// the segment load, so a load that faults leaves the POP restartable.
template <uint32_t Segment>
void op_pop_segment(const uint8_t*) {
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t selector = pop_operand() & CPU_SELECTOR_MASK;
  uint32_t popped_esp = cpu.gpr[CPU_REG_ESP];
  cpu.gpr[CPU_REG_ESP] = esp;
  if constexpr (Segment == CPU_SEG_SS) {
    // No interrupt is recognised after POP SS.
    cpu_mode |= CPU_MODE_IRQ_SHADOW;
    cpu_load_stack_segment(selector);
  } else {
    cpu_load_segment(selector, Segment);
  }
  cpu.gpr[CPU_REG_ESP] = popped_esp;
  cpu.instr_length = 1;
}

// --- PUSHA, POPA ---------------------------------------------------------

// 60: AX CX DX BX, SP as it was, BP SI DI, written downwards; the stack
// pointer moves once, after the last write.
template <unsigned Bits>
inline void pusha() {
  constexpr uint32_t size = Bits / 8;
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t mask = stack_mask();
  for (uint32_t reg = CPU_REG_EAX; reg <= CPU_REG_EDI; ++reg) {
    write_stack<Bits>((esp - (reg + 1) * size) & mask, cpu.gpr[reg]);
  }
  cpu.gpr[CPU_REG_ESP] = moved_esp(esp, 0 - 8 * size);
}

// 61: DI SI BP, a skipped slot, BX DX CX AX, read upwards; every slot is
// read before any register is written, so a fault on a later slot leaves
// the registers as the instruction found them. The stack pointer moves
// last.
template <unsigned Bits>
inline void popa() {
  constexpr uint32_t size = Bits / 8;
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t mask = stack_mask();
  uint32_t values[8];
  for (uint32_t slot = 0; slot < 8; ++slot) values[slot] = read_stack<Bits>((esp + slot * size) & mask);
  for (uint32_t slot = 0; slot < 8; ++slot) {
    uint32_t reg = CPU_REG_EDI - slot;
    if (reg != CPU_REG_ESP) cpu_set_reg_sized<Bits>(reg, values[slot]);
  }
  cpu.gpr[CPU_REG_ESP] = moved_esp(esp, 8 * size);
}

void op_pusha(const uint8_t*) {
  if (cpu_opsize32()) pusha<32>();
  else pusha<16>();
  cpu.instr_length = 1;
}

void op_popa(const uint8_t*) {
  if (cpu_opsize32()) popa<32>();
  else popa<16>();
  cpu.instr_length = 1;
}

// --- Immediates and memory -----------------------------------------------

template <unsigned Bits>
void op_push_imm(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_push_imm<Bits>(a, code);
}

template <unsigned Bits>
void op_push_imm8(const uint8_t* code) {
  CpuFullAccess<> a;
  cpu_body_push_imm8<Bits>(a, code);
}

// 8F: the address is decoded after the pop (an ESP base sees the popped
// stack pointer); the store runs with the stack pointer as it was, so a
// store that faults leaves the POP restartable. The reg field is ignored.
void op_pop_rm(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t value = pop_operand();
  if (cpu_modrm_is_register(modrm)) {
    if (cpu_opsize32()) cpu.gpr[cpu_modrm_rm(modrm)] = value;
    else cpu_set_reg16(cpu_modrm_rm(modrm), value);
    cpu.instr_length = 2;
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t popped_esp = cpu.gpr[CPU_REG_ESP];
  cpu.gpr[CPU_REG_ESP] = esp;
  if (cpu_opsize32()) cpu_write32(offset, cpu.seg_index, value);
  else cpu_write16(offset, cpu.seg_index, value);
  cpu.gpr[CPU_REG_ESP] = popped_esp;
}

// FF /6: the group dispatch has read the operand.
void group5_push(const uint8_t*, uint32_t operand, uint32_t) { push_operand(operand); }

// --- ENTER, LEAVE --------------------------------------------------------

// C8 imm16, imm8.
template <unsigned Bits>
inline void enter(uint32_t locals, uint32_t level) {
  CpuEnterFrame made = cpu_enter_frame<Bits>(cpu.gpr[CPU_REG_ESP], cpu.gpr[CPU_REG_EBP], locals, level, stack_mask(),
                                             read_stack<Bits>, write_stack<Bits>, moved_esp);
  cpu_set_reg_sized<Bits>(CPU_REG_EBP, made.frame);
  cpu.gpr[CPU_REG_ESP] = made.esp;
}

void op_enter(const uint8_t* code) {
  uint32_t locals = cpu_code16(code + 1);
  uint32_t level = code[3] & CPU_ENTER_LEVEL_MASK;
  if (cpu_opsize32()) enter<32>(locals, level);
  else enter<16>(locals, level);
  cpu.instr_length = 4;
}

// C9: the stack pointer takes BP (SP only) or EBP by the stack's size, then
// BP or EBP is popped by the operand size. The read comes first, so a fault
// changes nothing.
template <unsigned Bits>
inline void leave() {
  uint32_t esp = cpu.gpr[CPU_REG_ESP];
  uint32_t ebp = cpu.gpr[CPU_REG_EBP];
  uint32_t frame = stack32() ? ebp : (esp & 0xFFFF0000) | (ebp & 0xFFFF);
  uint32_t saved = read_stack<Bits>(frame & stack_mask());
  cpu.gpr[CPU_REG_ESP] = moved_esp(frame, Bits / 8);
  cpu_set_reg_sized<Bits>(CPU_REG_EBP, saved);
}

void op_leave(const uint8_t*) {
  if (cpu_opsize32()) leave<32>();
  else leave<16>();
  cpu.instr_length = 1;
}

}  // namespace

void cpu_install_stack_ops() {
  install_register_variants(std::make_integer_sequence<uint32_t, 8>());
  cpu_set_opcode(0x06, op_push_segment<CPU_SEG_ES>);
  cpu_set_opcode(0x0E, op_push_segment<CPU_SEG_CS>);
  cpu_set_opcode(0x16, op_push_segment<CPU_SEG_SS>);
  cpu_set_opcode(0x1E, op_push_segment<CPU_SEG_DS>);
  cpu_set_opcode(0x07, op_pop_segment<CPU_SEG_ES>);
  cpu_set_opcode(0x17, op_pop_segment<CPU_SEG_SS>);
  cpu_set_opcode(0x1F, op_pop_segment<CPU_SEG_DS>);
  cpu_set_opcode_0f(0xA0, op_push_segment<CPU_SEG_FS>);
  cpu_set_opcode_0f(0xA1, op_pop_segment<CPU_SEG_FS>);
  cpu_set_opcode_0f(0xA8, op_push_segment<CPU_SEG_GS>);
  cpu_set_opcode_0f(0xA9, op_pop_segment<CPU_SEG_GS>);
  cpu_set_opcode(0x60, op_pusha);
  cpu_set_opcode(0x61, op_popa);
  cpu_set_opcode_sized(0x68, op_push_imm<16>, op_push_imm<32>);
  cpu_set_opcode_sized(0x6A, op_push_imm8<16>, op_push_imm8<32>);
  cpu_set_opcode(0x8F, op_pop_rm);
  cpu_set_opcode(0xC8, op_enter);
  cpu_set_opcode(0xC9, op_leave);
  cpu_set_group_op(CPU_GROUP_FF_16, 6, group5_push);
  cpu_set_group_op(CPU_GROUP_FF_32, 6, group5_push);
}
