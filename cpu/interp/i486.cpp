// The i486 opcodes of the 0F map: INVD, WBINVD, CMPXCHG, XADD and BSWAP.
// They are installed as 486-only slots; with the 386 type the reset leaves
// the invalid-opcode handler in them.
//
// Memory destinations use a plain read and a plain write at the same
// offset. XADD with one register as both operands leaves the sum. CMPXCHG
// writes a memory destination only when the comparison matched. All flags
// these instructions change are defined (those of ADD and CMP).
#include <cstdint>

#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"

namespace {


template <unsigned Bits>
void xadd(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t source = cpu_reg_reg<Bits>(modrm);
  if (cpu_modrm_is_register(modrm)) {
    uint32_t dest = cpu_rm_reg<Bits>(modrm);
    uint32_t sum = (dest + source) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_add<Bits>(dest, source, sum);
    // The destination is written last: the same register ends as the sum.
    cpu_set_reg_reg<Bits>(modrm, dest);
    cpu_set_rm_reg<Bits>(modrm, sum);
    cpu.instr_length = 2;
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t dest = cpu_read_sized<Bits>(offset, cpu.seg_index);
  uint32_t sum = (dest + source) & CPU_OPERAND_MASK<Bits>;
  cpu_set_reg_reg<Bits>(modrm, dest);
  cpu_write_sized<Bits>(offset, cpu.seg_index, sum);
  cpu_flags_add<Bits>(dest, source, sum);
}

template <unsigned Bits>
void cmpxchg(const uint8_t* code) {
  uint32_t source = cpu_reg_reg<Bits>(code[1]);
  uint32_t acc = cpu_accumulator<Bits>();
  uint32_t offset = 0;
  uint32_t dest = cpu_rm_read<Bits>(code, offset);
  if (acc == dest) cpu_rm_write<Bits>(code, offset, source);
  else cpu_set_accumulator<Bits>(dest);
  cpu_flags_sub<Bits>(acc, dest, (acc - dest) & CPU_OPERAND_MASK<Bits>);
}

void op_xadd8(const uint8_t* code) { xadd<8>(code); }
void op_xadd(const uint8_t* code) {
  if (cpu_opsize32()) xadd<32>(code);
  else xadd<16>(code);
}
void op_cmpxchg8(const uint8_t* code) { cmpxchg<8>(code); }
void op_cmpxchg(const uint8_t* code) {
  if (cpu_opsize32()) cmpxchg<32>(code);
  else cmpxchg<16>(code);
}

// No cache to invalidate; neither is privileged.
void op_invd(const uint8_t*) { cpu.instr_length = 1; }

// With a 16-bit operand size BSWAP changes nothing.
void op_bswap(const uint8_t* code) {
  if (cpu_opsize32()) {
    uint32_t& r = cpu.gpr[code[0] & 7];
    r = __builtin_bswap32(r);
  }
  cpu.instr_length = 1;
}

}  // namespace

void cpu_install_i486_ops() {
  cpu_set_486_opcode(0x08, op_invd);
  cpu_set_486_opcode(0x09, op_invd);
  cpu_set_486_opcode(0xB0, op_cmpxchg8);
  cpu_set_486_opcode(0xB1, op_cmpxchg);
  cpu_set_486_opcode(0xC0, op_xadd8);
  cpu_set_486_opcode(0xC1, op_xadd);
  for (uint8_t op = 0xC8; op <= 0xCF; ++op) cpu_set_486_opcode(op, op_bswap);
}
