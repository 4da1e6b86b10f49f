// The i486 opcodes of the 0F map: INVD, WBINVD, CMPXCHG, XADD and BSWAP.
// They are installed as 486-only slots; with the 386 type the reset leaves
// the invalid-opcode handler in them. INVLPG (group 7 /7, memory form only)
// exists with every type; its register form keeps the invalid-opcode entry.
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


// A register by width; for 8 bits the slot is the byte offset in gpr.
template <unsigned Bits>
inline uint32_t reg_read(uint32_t slot) {
  if constexpr (Bits == 8) return cpu_byte_regs()[slot];
  else return cpu_reg_sized<Bits>(slot);
}
template <unsigned Bits>
inline void reg_write(uint32_t slot, uint32_t value) {
  if constexpr (Bits == 8) cpu_byte_regs()[slot] = static_cast<uint8_t>(value);
  else cpu_set_reg_sized<Bits>(slot, value);
}
template <unsigned Bits>
inline uint32_t mem_read(uint32_t offset) {
  return cpu_read_sized<Bits>(offset, cpu.seg_index);
}
template <unsigned Bits>
inline void mem_write(uint32_t offset, uint32_t value) {
  cpu_write_sized<Bits>(offset, cpu.seg_index, value);
}

// Register slots of the reg and r/m fields for a width.
template <unsigned Bits>
inline uint32_t reg_slot(uint8_t modrm) {
  if constexpr (Bits == 8) return CpuByteRegRegTable[modrm];
  else return cpu_modrm_reg(modrm);
}
template <unsigned Bits>
inline uint32_t rm_slot(uint8_t modrm) {
  if constexpr (Bits == 8) return CpuByteRegRmTable[modrm];
  else return cpu_modrm_rm(modrm);
}

template <unsigned Bits>
void xadd(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t src_slot = reg_slot<Bits>(modrm);
  uint32_t source = reg_read<Bits>(src_slot);
  if (cpu_modrm_is_register(modrm)) {
    uint32_t dst_slot = rm_slot<Bits>(modrm);
    uint32_t dest = reg_read<Bits>(dst_slot);
    uint32_t sum = (dest + source) & CPU_OPERAND_MASK<Bits>;
    cpu_flags_add<Bits>(dest, source, sum);
    // The destination is written last: the same register ends as the sum.
    reg_write<Bits>(src_slot, dest);
    reg_write<Bits>(dst_slot, sum);
    cpu.instr_length = 2;
    return;
  }
  uint32_t offset = cpu_ea(code);
  uint32_t dest = mem_read<Bits>(offset);
  uint32_t sum = (dest + source) & CPU_OPERAND_MASK<Bits>;
  reg_write<Bits>(src_slot, dest);
  mem_write<Bits>(offset, sum);
  cpu_flags_add<Bits>(dest, source, sum);
}

template <unsigned Bits>
void cmpxchg(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t source = reg_read<Bits>(reg_slot<Bits>(modrm));
  uint32_t acc = reg_read<Bits>(CPU_REG_EAX);
  bool is_register = cpu_modrm_is_register(modrm);
  uint32_t offset = 0;
  uint32_t dest;
  if (is_register) {
    dest = reg_read<Bits>(rm_slot<Bits>(modrm));
    cpu.instr_length = 2;
  } else {
    offset = cpu_ea(code);
    dest = mem_read<Bits>(offset);
  }
  if (acc == dest) {
    if (is_register) reg_write<Bits>(rm_slot<Bits>(modrm), source);
    else mem_write<Bits>(offset, source);
  } else {
    reg_write<Bits>(CPU_REG_EAX, dest);
  }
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

// There is no translation cache to flush; the group has already decoded the
// operand, so the instruction advances by its full length. Not privileged.
void op_invlpg(const uint8_t*, uint32_t, uint32_t) {}

}  // namespace

void cpu_install_i486_ops() {
  cpu_set_486_opcode(0x08, op_invd);
  cpu_set_486_opcode(0x09, op_invd);
  cpu_set_486_opcode(0xB0, op_cmpxchg8);
  cpu_set_486_opcode(0xB1, op_cmpxchg);
  cpu_set_486_opcode(0xC0, op_xadd8);
  cpu_set_486_opcode(0xC1, op_xadd);
  for (uint8_t op = 0xC8; op <= 0xCF; ++op) cpu_set_486_opcode(op, op_bswap);
  cpu_set_group_op(CPU_GROUP_0F01_MEM, 7, op_invlpg);
}
