// The commonest instructions, each written once and run two ways: by its
// handler, and by the run loop's short completion in line (in_line_ops.h).
// A body is told how to reach its operands by an access:
//
//   - CpuFullAccess, the handler's: every operand through the segmented
//     access operations, which may fault and unwind; the length goes to
//     cpu.instr_length.
//   - CpuRamAccess, the in-line one: an operand only where it lies in plain
//     RAM and the access needs no fault (cpu_ram_operand), and a length the
//     loop keeps in a register. Where that is not so, the access declines
//     before anything has changed and the body returns false: the handler
//     then runs the instruction from the start.
//
// So an instruction's semantics (operands, order of reads and writes, flags,
// length, stack) are here once, and a test of either path tests both.
// Everything is forced in line: the run loop grows past the size up to which
// the compiler would do so on its own.
#pragma once

#include <cstdint>

#include "cpu/interp/alu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/stack.h"

// The stack primitives a handler uses: those the stack-width switch
// installed (cpu.push16 ...), or one width fixed, for the handlers the
// switch swaps in (50-5F, C3, E8).
enum CpuStackChoice { CPU_STACK_CURRENT, CPU_STACK_SP, CPU_STACK_ESP };

template <CpuStackChoice Stack = CPU_STACK_CURRENT>
struct CpuFullAccess {
  static constexpr bool IN_LINE = false;
  int32_t& length = cpu.instr_length;

  // The instruction's opcode byte (after its prefixes).
  [[gnu::always_inline]] uint32_t eip() const { return cpu.eip + cpu.prefix_count; }
  // The memory operand: its offset; its segment (a prefix's, or the
  // decoder's default) and the length through the displacement. A register
  // form raises #UD in the decoder.
  [[gnu::always_inline]] uint32_t ea(const uint8_t* code, uint32_t& segment) {
    uint32_t offset = cpu_ea(code);
    segment = cpu.seg_index;
    return offset;
  }
  [[gnu::always_inline]] bool decodes_register_form() const { return true; }

  template <unsigned Bits>
  [[gnu::always_inline]] bool read(uint32_t offset, uint32_t segment, uint32_t& value) {
    value = cpu_read_sized<Bits>(offset, segment);
    return true;
  }
  template <unsigned Bits>
  [[gnu::always_inline]] bool write(uint32_t offset, uint32_t segment, uint32_t value) {
    cpu_write_sized<Bits>(offset, segment, value);
    return true;
  }
  // Read-modify-write: the read finds the operand (and may fault), the
  // write-back stores where it found it.
  template <unsigned Bits>
  [[gnu::always_inline]] bool modify(uint32_t offset, uint32_t segment, uint32_t& value) {
    value = cpu_rmw_read_sized<Bits>(offset, segment);
    return true;
  }
  template <unsigned Bits>
  [[gnu::always_inline]] void modified(uint32_t value) {
    cpu.rmw_writeback(value);
  }

  [[gnu::always_inline]] bool stack32() const {
    if constexpr (Stack == CPU_STACK_CURRENT) return cpu_mode & CPU_MODE_STACK32;
    else return Stack == CPU_STACK_ESP;
  }
  template <unsigned Bits>
  [[gnu::always_inline]] bool push(uint32_t value) {
    if constexpr (Stack == CPU_STACK_CURRENT) {
      if constexpr (Bits == 32) cpu.push32(value);
      else cpu.push16(value & 0xFFFF);
    } else if constexpr (Stack == CPU_STACK_ESP) {
      if constexpr (Bits == 32) cpu_push32_esp(value);
      else cpu_push16_esp(value & 0xFFFF);
    } else {
      if constexpr (Bits == 32) cpu_push32_sp(value);
      else cpu_push16_sp(value & 0xFFFF);
    }
    return true;
  }
  template <unsigned Bits>
  [[gnu::always_inline]] bool pop(uint32_t& value) {
    if constexpr (Stack == CPU_STACK_CURRENT) value = Bits == 32 ? cpu.pop32() : cpu.pop16();
    else if constexpr (Stack == CPU_STACK_ESP) value = Bits == 32 ? cpu_pop32_esp() : cpu_pop16_esp();
    else value = Bits == 32 ? cpu_pop32_sp() : cpu_pop16_sp();
    return true;
  }
};

// No prefix stands in front of an instruction run in line, so its segment
// comes from the decoder alone, which leaves DS for the forms that default
// to it.
struct CpuRamAccess {
  static constexpr bool IN_LINE = true;
  int32_t& length;
  uint32_t at_eip;
  uint8_t* held = nullptr;  // the operand a modify found

  [[gnu::always_inline]] uint32_t eip() const { return at_eip; }
  [[gnu::always_inline]] uint32_t ea(const uint8_t* code, uint32_t& segment) {
    cpu.seg_index = CPU_SEG_DS;
    uint32_t offset = cpu_ea(code);
    segment = cpu.seg_index;
    length = cpu.instr_length;
    return offset;
  }
  // The #UD of a register form is the handler's to raise.
  [[gnu::always_inline]] bool decodes_register_form() const { return false; }

  template <unsigned Bits>
  [[gnu::always_inline]] bool read(uint32_t offset, uint32_t segment, uint32_t& value) {
    const uint8_t* host = cpu_ram_operand<Bits / 8>(offset, segment);
    if (!host) return false;
    value = cpu_host_load(host, Bits / 8);
    return true;
  }
  template <unsigned Bits>
  [[gnu::always_inline]] bool write(uint32_t offset, uint32_t segment, uint32_t value) {
    uint8_t* host = cpu_ram_operand<Bits / 8>(offset, segment);
    if (!host) return false;
    cpu_host_store(host, value, Bits / 8);
    return true;
  }
  template <unsigned Bits>
  [[gnu::always_inline]] bool modify(uint32_t offset, uint32_t segment, uint32_t& value) {
    held = cpu_ram_operand<Bits / 8>(offset, segment);
    if (!held) return false;
    value = cpu_host_load(held, Bits / 8);
    return true;
  }
  template <unsigned Bits>
  [[gnu::always_inline]] void modified(uint32_t value) {
    cpu_host_store(held, value, Bits / 8);
  }

  // The stack of either width (a 16-bit stack moves SP alone, within 64 KB).
  [[gnu::always_inline]] bool stack32() const { return cpu_mode & CPU_MODE_STACK32; }
  template <unsigned Bits>
  [[gnu::always_inline]] bool push(uint32_t value) {
    constexpr uint32_t BYTES = Bits / 8;
    uint32_t esp = cpu.gpr[CPU_REG_ESP];
    if (cpu_mode & CPU_MODE_STACK32) {
      uint8_t* host = cpu_ram_operand<BYTES>(esp - BYTES, CPU_SEG_SS);
      if (!host) return false;
      cpu_host_store(host, value, BYTES);
      cpu.gpr[CPU_REG_ESP] = esp - BYTES;
    } else {
      uint32_t sp = (esp - BYTES) & 0xFFFF;
      uint8_t* host = cpu_ram_operand<BYTES>(sp, CPU_SEG_SS);
      if (!host) return false;
      cpu_host_store(host, value, BYTES);
      cpu_set_reg16(CPU_REG_ESP, sp);
    }
    return true;
  }
  template <unsigned Bits>
  [[gnu::always_inline]] bool pop(uint32_t& value) {
    constexpr uint32_t BYTES = Bits / 8;
    uint32_t esp = cpu.gpr[CPU_REG_ESP];
    if (cpu_mode & CPU_MODE_STACK32) {
      const uint8_t* host = cpu_ram_operand<BYTES>(esp, CPU_SEG_SS);
      if (!host) return false;
      value = cpu_host_load(host, BYTES);
      cpu.gpr[CPU_REG_ESP] = esp + BYTES;
    } else {
      uint32_t sp = esp & 0xFFFF;
      const uint8_t* host = cpu_ram_operand<BYTES>(sp, CPU_SEG_SS);
      if (!host) return false;
      value = cpu_host_load(host, BYTES);
      cpu_set_reg16(CPU_REG_ESP, sp + BYTES);
    }
    return true;
  }
};

// An immediate of Bits bits at `at`.
template <unsigned Bits>
[[gnu::always_inline]] inline uint32_t cpu_immediate(const uint8_t* at) {
  if constexpr (Bits == 8) return cpu_code8(at);
  else if constexpr (Bits == 16) return cpu_code16(at);
  else return cpu_code32(at);
}

// The r/m operand of Bits bits, from its register or from memory; `length`
// runs through the ModRM bytes.
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_read_rm(A& a, const uint8_t* code, uint32_t& value) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    value = cpu_rm_reg<Bits>(modrm);
    a.length = 2;
    return true;
  }
  uint32_t segment;
  uint32_t offset = a.ea(code, segment);
  return a.template read<Bits>(offset, segment, value);
}

// +0, +1: r/m <- r/m op r. A memory destination is read for the write-back
// (CMP reads plainly and writes nothing).
template <int Op, unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_alu_rm_r(A& a, const uint8_t* code) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    uint32_t r = cpu_alu<Op, Bits>(cpu_rm_reg<Bits>(modrm), cpu_reg_reg<Bits>(modrm));
    if constexpr (cpu_alu_stores(Op)) cpu_set_rm_reg<Bits>(modrm, r);
    a.length = 2;
    return true;
  }
  uint32_t segment;
  uint32_t offset = a.ea(code, segment);
  uint32_t value;
  if constexpr (cpu_alu_stores(Op)) {
    if (!a.template modify<Bits>(offset, segment, value)) return false;
    a.template modified<Bits>(cpu_alu<Op, Bits>(value, cpu_reg_reg<Bits>(modrm)));
  } else {
    if (!a.template read<Bits>(offset, segment, value)) return false;
    cpu_alu<Op, Bits>(value, cpu_reg_reg<Bits>(modrm));
  }
  return true;
}

// +2, +3: r <- r op r/m.
template <int Op, unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_alu_r_rm(A& a, const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t source;
  if (!cpu_body_read_rm<Bits>(a, code, source)) return false;
  uint32_t r = cpu_alu<Op, Bits>(cpu_reg_reg<Bits>(modrm), source);
  if constexpr (cpu_alu_stores(Op)) cpu_set_reg_reg<Bits>(modrm, r);
  return true;
}

// +4, +5: AL or eAX op imm; A8, A9 TEST: AND without the store.
template <int Op, unsigned Bits, bool Store = cpu_alu_stores(Op), class A>
[[gnu::always_inline]] inline bool cpu_body_alu_acc_imm(A& a, const uint8_t* code) {
  uint32_t r = cpu_alu<Op, Bits>(cpu.gpr[CPU_REG_EAX], cpu_immediate<Bits>(code + 1));
  if constexpr (Store) cpu_set_accumulator<Bits>(r);
  a.length = 1 + Bits / 8;
  return true;
}

// Group 1 (80-83): the reg field picks the operation, and the result is
// stored back unless it is CMP. The immediate of ImmBits bits (8
// sign-extended for 83) follows the ModRM bytes.
template <unsigned Bits>
[[gnu::always_inline]] inline bool cpu_group1_alu(uint8_t modrm, uint32_t a, uint32_t source, uint32_t& r) {
  switch (CpuRegFieldTable[modrm]) {
    case CPU_ALU_ADD: r = cpu_alu<CPU_ALU_ADD, Bits>(a, source); return true;
    case CPU_ALU_OR: r = cpu_alu<CPU_ALU_OR, Bits>(a, source); return true;
    case CPU_ALU_ADC: r = cpu_alu<CPU_ALU_ADC, Bits>(a, source); return true;
    case CPU_ALU_SBB: r = cpu_alu<CPU_ALU_SBB, Bits>(a, source); return true;
    case CPU_ALU_AND: r = cpu_alu<CPU_ALU_AND, Bits>(a, source); return true;
    case CPU_ALU_SUB: r = cpu_alu<CPU_ALU_SUB, Bits>(a, source); return true;
    case CPU_ALU_XOR: r = cpu_alu<CPU_ALU_XOR, Bits>(a, source); return true;
    default: cpu_alu<CPU_ALU_CMP, Bits>(a, source); return false;
  }
}

template <unsigned Bits, unsigned ImmBits, class A>
[[gnu::always_inline]] inline bool cpu_body_group1(A& a, const uint8_t* code) {
  uint8_t modrm = code[1];
  auto source_at = [code](int32_t offset) -> uint32_t {
    if constexpr (ImmBits == 8 && Bits != 8) return static_cast<uint32_t>(cpu_code8s(code + offset));
    else return cpu_immediate<ImmBits>(code + offset);
  };
  uint32_t r;
  if (cpu_modrm_is_register(modrm)) {
    if (cpu_group1_alu<Bits>(modrm, cpu_rm_reg<Bits>(modrm), source_at(2), r)) cpu_set_rm_reg<Bits>(modrm, r);
    a.length = 2 + ImmBits / 8;
    return true;
  }
  uint32_t segment;
  uint32_t offset = a.ea(code, segment);
  uint32_t source = source_at(a.length);
  uint32_t value;
  // CMP reads the operand as the others do: for the write-back.
  if (!a.template modify<Bits>(offset, segment, value)) return false;
  if (cpu_group1_alu<Bits>(modrm, value, source, r)) a.template modified<Bits>(r);
  a.length += ImmBits / 8;
  return true;
}

// 40-47, 48-4F
template <bool Inc, unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_inc_dec_reg(A& a, uint32_t reg) {
  cpu_set_reg_sized<Bits>(reg, cpu_inc_dec<Inc, Bits>(cpu.gpr[reg]));
  a.length = 1;
  return true;
}

// 84, 85: AND without storing; memory is read plainly.
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_test_rm_r(A& a, const uint8_t* code) {
  uint32_t value;
  if (!cpu_body_read_rm<Bits>(a, code, value)) return false;
  cpu_alu<CPU_ALU_AND, Bits>(value, cpu_reg_reg<Bits>(code[1]));
  return true;
}

// 88, 89: r/m <- r
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_mov_rm_r(A& a, const uint8_t* code) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    cpu_set_rm_reg<Bits>(modrm, cpu_reg_reg<Bits>(modrm));
    a.length = 2;
    return true;
  }
  uint32_t segment;
  uint32_t offset = a.ea(code, segment);
  return a.template write<Bits>(offset, segment, cpu_reg_reg<Bits>(modrm));
}

// 8A, 8B: r <- r/m
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_mov_r_rm(A& a, const uint8_t* code) {
  uint32_t value;
  if (!cpu_body_read_rm<Bits>(a, code, value)) return false;
  cpu_set_reg_reg<Bits>(code[1], value);
  return true;
}

// 8D: the decoder's offset, truncated or zero-extended to the operand size.
// A register operand raises #UD.
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_lea(A& a, const uint8_t* code) {
  if (cpu_modrm_is_register(code[1]) && !a.decodes_register_form()) return false;
  uint32_t segment;
  cpu_set_reg_reg<Bits>(code[1], a.ea(code, segment));
  return true;
}

// 90
template <class A>
[[gnu::always_inline]] inline bool cpu_body_nop(A& a) {
  a.length = 1;
  return true;
}

// B0-B7: AL CL DL BL AH CH DH BH <- imm8 (the low three bits name the
// register like an rm field).
template <class A>
[[gnu::always_inline]] inline bool cpu_body_mov_r8_imm(A& a, const uint8_t* code) {
  cpu_set_reg8_rm(code[0], code[1]);
  a.length = 2;
  return true;
}

// B8-BF
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_mov_r_imm(A& a, const uint8_t* code) {
  cpu_set_reg_sized<Bits>(code[0] & 7, cpu_immediate<Bits>(code + 1));
  a.length = 1 + Bits / 8;
  return true;
}

// C6, C7: r/m <- imm, whatever the reg field.
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_mov_rm_imm(A& a, const uint8_t* code) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    cpu_set_rm_reg<Bits>(modrm, cpu_immediate<Bits>(code + 2));
    a.length = 2 + Bits / 8;
    return true;
  }
  uint32_t segment;
  uint32_t offset = a.ea(code, segment);
  if (!a.template write<Bits>(offset, segment, cpu_immediate<Bits>(code + a.length))) return false;
  a.length += Bits / 8;
  return true;
}

// 0F B6, B7, BE, BF: MOVZX and MOVSX (code is the byte after 0F).
template <unsigned SourceBits, bool Signed, unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_move_extend(A& a, const uint8_t* code) {
  uint32_t value;
  if (!cpu_body_read_rm<SourceBits>(a, code, value)) return false;
  if constexpr (Signed) value = cpu_flags_sign_extend<SourceBits>(value);
  cpu_set_reg_sized<Bits>(cpu_modrm_reg(code[1]), value);
  return true;
}

// 50-57: PUSH SP pushes the value from before the instruction.
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_push_reg(A& a, uint32_t reg) {
  if (!a.template push<Bits>(cpu.gpr[reg])) return false;
  a.length = 1;
  return true;
}

// 58-5F: POP SP leaves SP at the value read.
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_pop_reg(A& a, uint32_t reg) {
  uint32_t value;
  if (!a.template pop<Bits>(value)) return false;
  cpu_set_reg_sized<Bits>(reg, value);
  a.length = 1;
  return true;
}

// 68: imm16/32
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_push_imm(A& a, const uint8_t* code) {
  if (!a.template push<Bits>(cpu_immediate<Bits>(code + 1))) return false;
  a.length = 1 + Bits / 8;
  return true;
}

// 6A: imm8 sign-extended to the operand size.
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_push_imm8(A& a, const uint8_t* code) {
  if (!a.template push<Bits>(static_cast<uint32_t>(cpu_code8s(code + 1)))) return false;
  a.length = 2;
  return true;
}

// Relative jumps travel in the length word: the run loop adds it to EIP and
// to the code position, which is recomputed only when it leaves its page.
// 70-7F
template <uint32_t Condition, class A>
[[gnu::always_inline]] inline bool cpu_body_jcc_rel8(A& a, const uint8_t* code) {
  a.length = cpu_condition(Condition) ? 2 + cpu_code8s(code + 1) : 2;
  return true;
}

// 0F 80-8F (code is the byte after 0F): rel16 with a 16-bit operand size,
// rel32 with a 32-bit one. The target is masked by the code size in the run
// loop, not by the operand size.
template <uint32_t Condition, unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_jcc_near(A& a, const uint8_t* code) {
  if constexpr (Bits == 32) a.length = 5 + (cpu_condition(Condition) ? static_cast<int32_t>(cpu_code32(code + 1)) : 0);
  else a.length = 3 + (cpu_condition(Condition) ? cpu_code16s(code + 1) : 0);
  return true;
}

// EB
template <class A>
[[gnu::always_inline]] inline bool cpu_body_jmp_rel8(A& a, const uint8_t* code) {
  a.length = 2 + cpu_code8s(code + 1);
  return true;
}

// E9
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_jmp_rel(A& a, const uint8_t* code) {
  if constexpr (Bits == 32) a.length = 5 + static_cast<int32_t>(cpu_code32(code + 1));
  else a.length = 3 + cpu_code16s(code + 1);
  return true;
}

// E8. A 16-bit CALL on a 16-bit stack forms its target within 64 KB and
// keeps the upper half of EIP; in 16-bit code EIP has no upper half and the
// run loop's mask wraps a relative jump the same way, without a refetch.
// The push comes first, so a push that faults leaves the CALL restartable.
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_call_rel(A& a, const uint8_t* code) {
  const uint32_t eip = a.eip();
  if constexpr (Bits == 32) {
    if (!a.template push<32>(eip + 5)) return false;
    a.length = 5 + static_cast<int32_t>(cpu_code32(code + 1));
  } else {
    uint32_t return_ip = (eip + 3) & 0xFFFF;
    if (!a.template push<16>(return_ip)) return false;
    if (a.stack32() || cpu.eip_mask == 0xFFFF) {
      a.length = 3 + cpu_code16s(code + 1);
    } else {
      uint32_t target = (eip & 0xFFFF0000) | ((return_ip + cpu_code16(code + 1)) & 0xFFFF);
      a.length = static_cast<int32_t>(target - eip);
    }
  }
  return true;
}

// C3: a 16-bit return address comes zero-extended. A near transfer to an
// absolute EIP travels like a relative jump, as the distance from the
// instruction (after its prefixes).
template <unsigned Bits, class A>
[[gnu::always_inline]] inline bool cpu_body_ret(A& a) {
  uint32_t target;
  if (!a.template pop<Bits>(target)) return false;
  a.length = static_cast<int32_t>(target - a.eip());
  return true;
}
