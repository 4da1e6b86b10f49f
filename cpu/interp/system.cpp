// The system instructions: groups 6 and 7 (0F 00, 0F 01), LAR, LSL, CLTS
// and the moves with the control, debug and test registers.
//
// Handlers: 0F 00, 0F 01, 0F 02, 0F 03, 0F 06, 0F 20-24, 0F 26. INVLPG
// (0F 01 /7, memory form only) exists with every CPU type; reserved group
// entries keep the invalid-opcode entry.
//
// Privileged instructions test CPL before touching anything (after the
// effective address is decoded, before any memory access) and raise #GP(0).
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/segment.h"

namespace {

constexpr uint32_t SELECTOR_NULL_MASK = 0xFFFC;
constexpr uint32_t CR0_TS = 0x8;
constexpr uint32_t CR_COUNT = 5;  // CR0-CR4; CR5-CR7 do not exist
constexpr uint32_t RIGHTS_S = 0x10;
constexpr uint32_t RIGHTS_TYPE = 0x0F;
constexpr uint32_t RIGHTS_G = 0x8000;
constexpr uint32_t TYPE_CONFORMING = 0xC;
// A register form of groups 6 and 7 and the register moves: opcode and
// ModRM (the 0F escape adds its own byte).
constexpr int32_t REGISTER_FORM_LENGTH = 2;



inline void require_cpl0() {
  if (cpu.cpl != 0) cpu_raise_fault_code(CPU_VECTOR_GENERAL_PROTECTION, 0);
}

// The word operand of a group entry: memory rows get the offset, register
// rows the register slot.
template <bool Memory>
inline uint32_t read_word(uint32_t operand) {
  if constexpr (Memory) return cpu_read16(operand, cpu.seg_index);
  else return cpu_reg16(operand);
}

template <bool Memory>
inline void write_word(uint32_t operand, uint32_t value) {
  if constexpr (Memory) cpu_write16(operand, cpu.seg_index, value);
  else cpu_set_reg16(operand, value);
}

inline bool privilege_test(uint32_t rights, uint32_t selector) {
  uint32_t dpl = (rights >> 5) & 3;
  return dpl >= cpu.cpl && dpl >= (selector & CPU_RPL_MASK);
}

// --- Group 6 ----------------------------------------------------------

template <bool Memory>
void op_sldt(const uint8_t*, uint32_t operand, uint32_t) { write_word<Memory>(operand, cpu.ldtr); }

template <bool Memory>
void op_str(const uint8_t*, uint32_t operand, uint32_t) { write_word<Memory>(operand, cpu.tr); }

// The LDT descriptor always comes from the GDT; nothing about the selector
// is tested.
template <bool Memory>
void op_lldt(const uint8_t*, uint32_t operand, uint32_t) {
  require_cpl0();
  cpu.ldtr = read_word<Memory>(operand);
  cpu.ldt_desc_host = cpu.gdt_host + (cpu.ldtr & CPU_SELECTOR_INDEX_MASK);
}

// The task segment is located once here; its type and busy bit are left
// alone. A null selector changes only TR.
template <bool Memory>
void op_ltr(const uint8_t*, uint32_t operand, uint32_t) {
  require_cpl0();
  cpu_locate_task(read_word<Memory>(operand));
}

template <bool Memory, bool Write>
void op_verify(const uint8_t*, uint32_t operand, uint32_t) {
  uint32_t selector = read_word<Memory>(operand);
  if (!(selector & SELECTOR_NULL_MASK) || !cpu_selector_in_table(selector)) {
    cpu_set_zf(false);
    return;
  }
  uint32_t rights = cpu_descriptor_rights(selector);
  uint32_t kind = Write ? CPU_VERW_TYPES[rights & 0x1F] : CPU_VERR_TYPES[rights & 0x1F];
  bool ok = kind == 1 || (kind == 2 && privilege_test(rights, selector));
  cpu_set_zf(ok);
}

// --- Group 7 ----------------------------------------------------------

// The limit word, then the whole base dword, whatever the operand size.
void load_table_register(uint32_t offset, uint32_t& limit, uint32_t& base) {
  uint32_t new_limit = cpu_read16(offset, cpu.seg_index);
  uint32_t new_base = cpu_read32(offset + 2, cpu.seg_index);
  limit = new_limit;
  base = new_base;
}

// All four base bytes are stored whatever the operand size. A fault on the
// base comes after the limit is written.
void store_table_register(uint32_t offset, uint32_t limit, uint32_t base) {
  cpu_write16(offset, cpu.seg_index, limit);
  cpu_write32(offset + 2, cpu.seg_index, base);
}

void op_sgdt(const uint8_t*, uint32_t offset, uint32_t) { store_table_register(offset, cpu.gdtr_limit, cpu.gdtr_base); }
void op_sidt(const uint8_t*, uint32_t offset, uint32_t) { store_table_register(offset, cpu.idtr_limit, cpu.idtr_base); }

void op_lgdt(const uint8_t*, uint32_t offset, uint32_t) {
  require_cpl0();
  load_table_register(offset, cpu.gdtr_limit, cpu.gdtr_base);
  cpu.gdt_host = cpu_table_walk(cpu.gdtr_base);
  cpu.ldt_desc_host = cpu.gdt_host + (cpu.ldtr & CPU_SELECTOR_INDEX_MASK);
}

void op_lidt(const uint8_t*, uint32_t offset, uint32_t) {
  require_cpl0();
  load_table_register(offset, cpu.idtr_limit, cpu.idtr_base);
  cpu.idt_host = cpu_table_walk(cpu.idtr_base);
}

template <bool Memory>
void op_smsw(const uint8_t*, uint32_t operand, uint32_t) { write_word<Memory>(operand, cpu.cr[0]); }

// LMSW takes all sixteen bits, so it can also clear PE; the code segment is
// not reloaded.
template <bool Memory>
void op_lmsw(const uint8_t*, uint32_t operand, uint32_t) {
  require_cpl0();
  uint32_t word = read_word<Memory>(operand);
  cpu.cr[0] = (cpu.cr[0] & 0xFFFF0000) | word;
  if (cpu.cr[0] & CPU_CR0_PE) {
    cpu_mode |= CPU_MODE_PROTECTED;
  } else {
    cpu_mode &= ~CPU_MODE_PROTECTED;
  }
}

template <int MemRow, int RegRow>
inline void run_group(const uint8_t* code) {
  uint8_t modrm = code[1];
  uint32_t reg = CpuRegFieldTable[modrm];
  if (cpu_modrm_is_register(modrm)) {
    cpu.instr_length = REGISTER_FORM_LENGTH;
    CpuGroupOpTable[RegRow][reg](code, cpu_modrm_rm(modrm), 0);
    return;
  }
  uint32_t offset = cpu_ea(code);
  CpuGroupOpTable[MemRow][reg](code, offset, 0);
}

void op_grp6(const uint8_t* code) { run_group<CPU_GROUP_0F00_MEM, CPU_GROUP_0F00_REG>(code); }
void op_grp7(const uint8_t* code) { run_group<CPU_GROUP_0F01_MEM, CPU_GROUP_0F01_REG>(code); }

// --- LAR, LSL ---------------------------------------------------------

// The selector (word or dword, low 16 bits counting) and where the result
// goes; sets instr_length.
inline uint32_t read_selector_operand(const uint8_t* code) {
  uint8_t modrm = code[1];
  if (cpu_modrm_is_register(modrm)) {
    cpu.instr_length = REGISTER_FORM_LENGTH;
    return cpu.gpr[cpu_modrm_rm(modrm)] & 0xFFFF;
  }
  uint32_t offset = cpu_ea(code);
  return cpu_read16(offset, cpu.seg_index);
}

// The rights of a selector LAR or LSL accepts, or -1.
template <const uint8_t* SystemTypes>
int32_t accepted_rights(uint32_t selector) {
  if (!(selector & SELECTOR_NULL_MASK) || !cpu_selector_in_table(selector)) return -1;
  uint32_t rights = cpu_descriptor_rights(selector);
  bool ok;
  if (rights & RIGHTS_S) ok = (rights & RIGHTS_TYPE) >= TYPE_CONFORMING || privilege_test(rights, selector);
  else ok = SystemTypes[rights & RIGHTS_TYPE] && privilege_test(rights, selector);
  return ok ? static_cast<int32_t>(rights) : -1;
}

inline void write_destination(uint8_t modrm, uint32_t value) {
  uint32_t slot = cpu_modrm_reg(modrm);
  if (cpu_opsize32()) cpu.gpr[slot] = value;
  else cpu_set_reg16(slot, value);
}

void op_lar(const uint8_t* code) {
  uint32_t selector = read_selector_operand(code);
  int32_t rights = accepted_rights<CPU_LAR_SYSTEM_TYPES>(selector);
  cpu_set_zf(rights >= 0);
  if (rights >= 0) write_destination(code[1], (static_cast<uint32_t>(rights) << 8) & 0x00FFFF00);
}

void op_lsl(const uint8_t* code) {
  uint32_t selector = read_selector_operand(code);
  int32_t rights = accepted_rights<CPU_LSL_SYSTEM_TYPES>(selector);
  cpu_set_zf(rights >= 0);
  if (rights < 0) return;
  uint32_t limit = cpu_descriptor_limit(selector);
  if (rights & RIGHTS_G) limit = (limit << 12) | 0xFFF;
  write_destination(code[1], limit);
}

// --- CLTS and the register moves ---------------------------------------

void op_clts(const uint8_t*) {
  require_cpl0();
  cpu.cr[0] &= ~CR0_TS;
  cpu.instr_length = 1;
}

// CR5-CR7 do not exist: #UD before the privilege test.
inline uint32_t control_register(const uint8_t* code) {
  uint32_t n = cpu_modrm_reg(code[1]);
  if (n >= CR_COUNT) cpu_invalid_opcode(code);
  return n;
}

// Every encoding is the register form, whatever the mod bits.
void op_mov_r_cr(const uint8_t* code) {
  uint32_t n = control_register(code);
  require_cpl0();
  cpu.gpr[cpu_modrm_rm(code[1])] = cpu.cr[n];
  cpu.instr_length = REGISTER_FORM_LENGTH;
}

// Any write re-derives the mode bits and the table locations from CR0 and
// CR3, and refetches the code pointer so the next fetch follows the new
// translation.
void op_mov_cr_r(const uint8_t* code) {
  uint32_t n = control_register(code);
  require_cpl0();
  cpu.cr[n] = cpu.gpr[cpu_modrm_rm(code[1])];
  cpu.page_dir_host = cpu.cr[3] & CPU_PAGE_FRAME_MASK;
  uint32_t cr0 = cpu.cr[0];
  cpu_mode = (cpu_mode & ~(CPU_MODE_PROTECTED | CPU_MODE_PAGING)) | ((cr0 & CPU_CR0_PE) ? CPU_MODE_PROTECTED : 0) |
             ((cr0 & CPU_CR0_PG) ? CPU_MODE_PAGING : 0) | CPU_MODE_REFETCH_BIT;
  cpu.gdt_host = cpu_table_walk(cpu.gdtr_base);
  cpu.instr_length = REGISTER_FORM_LENGTH;
}

void op_mov_r_dr(const uint8_t* code) {
  require_cpl0();
  cpu.gpr[cpu_modrm_rm(code[1])] = cpu.debug_reg[cpu_modrm_reg(code[1])];
  cpu.instr_length = REGISTER_FORM_LENGTH;
}

void op_mov_dr_r(const uint8_t* code) {
  require_cpl0();
  cpu.debug_reg[cpu_modrm_reg(code[1])] = cpu.gpr[cpu_modrm_rm(code[1])];
  cpu.instr_length = REGISTER_FORM_LENGTH;
}

void op_mov_r_tr(const uint8_t* code) {
  cpu.gpr[cpu_modrm_rm(code[1])] = cpu.test_reg[cpu_modrm_reg(code[1])];
  cpu.instr_length = REGISTER_FORM_LENGTH;
}

void op_mov_tr_r(const uint8_t* code) {
  cpu.test_reg[cpu_modrm_reg(code[1])] = cpu.gpr[cpu_modrm_rm(code[1])];
  cpu.instr_length = REGISTER_FORM_LENGTH;
}

// There is no translation cache to flush; the group has already decoded the
// operand, so the instruction advances by its full length. Not privileged.
void op_invlpg(const uint8_t*, uint32_t, uint32_t) {}

}  // namespace

void cpu_install_system_ops() {
  cpu_set_opcode_0f(0x00, op_grp6);
  cpu_set_opcode_0f(0x01, op_grp7);
  cpu_set_opcode_0f(0x02, op_lar);
  cpu_set_opcode_0f(0x03, op_lsl);
  cpu_set_opcode_0f(0x06, op_clts);
  cpu_set_opcode_0f(0x20, op_mov_r_cr);
  cpu_set_opcode_0f(0x21, op_mov_r_dr);
  cpu_set_opcode_0f(0x22, op_mov_cr_r);
  cpu_set_opcode_0f(0x23, op_mov_dr_r);
  cpu_set_opcode_0f(0x24, op_mov_r_tr);
  cpu_set_opcode_0f(0x26, op_mov_tr_r);

  cpu_set_group_op(CPU_GROUP_0F00_MEM, 0, op_sldt<true>);
  cpu_set_group_op(CPU_GROUP_0F00_REG, 0, op_sldt<false>);
  cpu_set_group_op(CPU_GROUP_0F00_MEM, 1, op_str<true>);
  cpu_set_group_op(CPU_GROUP_0F00_REG, 1, op_str<false>);
  cpu_set_group_op(CPU_GROUP_0F00_MEM, 2, op_lldt<true>);
  cpu_set_group_op(CPU_GROUP_0F00_REG, 2, op_lldt<false>);
  cpu_set_group_op(CPU_GROUP_0F00_MEM, 3, op_ltr<true>);
  cpu_set_group_op(CPU_GROUP_0F00_REG, 3, op_ltr<false>);
  cpu_set_group_op(CPU_GROUP_0F00_MEM, 4, op_verify<true, false>);
  cpu_set_group_op(CPU_GROUP_0F00_REG, 4, op_verify<false, false>);
  cpu_set_group_op(CPU_GROUP_0F00_MEM, 5, op_verify<true, true>);
  cpu_set_group_op(CPU_GROUP_0F00_REG, 5, op_verify<false, true>);

  cpu_set_group_op(CPU_GROUP_0F01_MEM, 0, op_sgdt);
  cpu_set_group_op(CPU_GROUP_0F01_MEM, 1, op_sidt);
  cpu_set_group_op(CPU_GROUP_0F01_MEM, 2, op_lgdt);
  cpu_set_group_op(CPU_GROUP_0F01_MEM, 3, op_lidt);
  cpu_set_group_op(CPU_GROUP_0F01_MEM, 4, op_smsw<true>);
  cpu_set_group_op(CPU_GROUP_0F01_REG, 4, op_smsw<false>);
  cpu_set_group_op(CPU_GROUP_0F01_MEM, 6, op_lmsw<true>);
  cpu_set_group_op(CPU_GROUP_0F01_REG, 6, op_lmsw<false>);
  cpu_set_group_op(CPU_GROUP_0F01_MEM, 7, op_invlpg);
}
