// The CPU state record's codec: the save, the read-out and the careful
// load, one body for both cores.
#include "cpu/interp/state_record.h"

#include "cpu/interp/descriptor.h"
#include "cpu/interp/dispatch.h"

namespace {

// The privilege word: IOPL in byte 0, CPL in byte 2, the CPL before the
// last far transfer in byte 3.
constexpr uint32_t PRIVILEGE_CPL_SHIFT = 16;
constexpr uint32_t PRIVILEGE_PREV_CPL_SHIFT = 24;
constexpr uint32_t PRIVILEGE_LEVEL_MASK = 3;
constexpr uint32_t LIMIT16_MASK = 0xFFFF;
constexpr uint32_t EIP_MASK_16 = 0xFFFF;
// One step for each element size: byte, word and dword.
constexpr uint32_t STRING_STEPS = 3;

// Value i goes to offset + 4 * i, so the five control registers take 20 bytes. The caller must
// keep offset and count within both the record and the array; the default mask keeps every bit.
void put_words(uint8_t* record, uint32_t offset, const uint32_t* values, uint32_t count, uint32_t mask = 0xFFFFFFFF) {
  for (uint32_t i = 0; i < count; ++i) cpu_record_set_word(record, offset + 4 * i, values[i] & mask);
}

// The inverse of put_words: with the same offset, count and mask it gives back what put_words
// stored.
void get_words(const uint8_t* record, uint32_t offset, uint32_t* values, uint32_t count, uint32_t mask = 0xFFFFFFFF) {
  for (uint32_t i = 0; i < count; ++i) values[i] = cpu_record_word(record, offset + 4 * i) & mask;
}

// Each level is cut to two bits before it is shifted, so no field can spill into its neighbour.
// IOPL 3, CPL 0 and a previous CPL of 3 give 0x03000003.
uint32_t privilege_word(const CpuRecordFields& f) {
  return (f.iopl & PRIVILEGE_LEVEL_MASK) | (f.cpl & PRIVILEGE_LEVEL_MASK) << PRIVILEGE_CPL_SHIFT |
         static_cast<uint32_t>(f.prev_cpl & PRIVILEGE_LEVEL_MASK) << PRIVILEGE_PREV_CPL_SHIFT;
}

// Words 0x000-0x0F8, the same in a save and in a read-out.
void put_registers_and_tables(const CpuRecordFields& f, uint8_t* record) {
  put_words(record, CPU_RECORD_GPR, f.gpr, 8);
  put_words(record, CPU_RECORD_SELECTORS, f.selectors, 8, CPU_SELECTOR_MASK);
  put_words(record, CPU_RECORD_BASES, f.bases, 8);
  put_words(record, CPU_RECORD_LIMITS, f.limits, 8);
  put_words(record, CPU_RECORD_CR, f.cr, 5);
  cpu_record_set_word(record, CPU_RECORD_VM, f.vm & 1);
  // The task segment and its I/O bitmap are located again from TR on load.
  cpu_record_set_word(record, CPU_RECORD_TSS_REF, 0);
  cpu_record_set_word(record, CPU_RECORD_IO_BITMAP_REF, 0);
  put_words(record, CPU_RECORD_TEST_REGS, f.test_regs, 8);
  put_words(record, CPU_RECORD_DEBUG_REGS, f.debug_regs, 8);
  cpu_record_set_word(record, CPU_RECORD_LDTR, f.ldtr & CPU_SELECTOR_MASK);
  cpu_record_set_word(record, CPU_RECORD_TR, f.tr & CPU_SELECTOR_MASK);
  cpu_record_set_word(record, CPU_RECORD_GDTR_LIMIT, f.gdtr_limit & LIMIT16_MASK);
  cpu_record_set_word(record, CPU_RECORD_GDTR_BASE, f.gdtr_base);
  cpu_record_set_word(record, CPU_RECORD_IDTR_LIMIT, f.idtr_limit & LIMIT16_MASK);
  cpu_record_set_word(record, CPU_RECORD_IDTR_BASE, f.idtr_base);
  cpu_record_set_word(record, CPU_RECORD_TF, f.tf & 1);
}

}  // namespace

// Sets only the words named here and clears nothing else, so cpu_save_state zeroes the buffer
// first. Any field added here needs its counterpart in cpu_record_read.
void cpu_record_write(const CpuRecordFields& f, uint8_t record[CPU_STATE_RECORD_SIZE]) {
  put_registers_and_tables(f, record);
  cpu_record_set_word(record, CPU_RECORD_EIP, f.eip);
  cpu_record_set_word(record, CPU_RECORD_FLAGS, f.flags & CPU_RECORD_FLAG_BITS);
  cpu_record_set_word(record, CPU_RECORD_PRIVILEGE, privilege_word(f));
  cpu_record_set_word(record, CPU_RECORD_NT, f.nt & 1);
  cpu_record_set_word(record, CPU_RECORD_DF, f.df & 1);
  for (uint32_t i = 0; i < STRING_STEPS; ++i) {
    // With DF clear the steps are 1, 2 and 4; with DF set they are -1, -2 and -4, stored in two's
    // complement as 0xFFFFFFFF, 0xFFFFFFFE and 0xFFFFFFFC.
    int32_t step = (f.df & 1 ? -1 : 1) * (1 << i);
    cpu_record_set_word(record, CPU_RECORD_STRING_STEPS + 4 * i, static_cast<uint32_t>(step));
  }
  cpu_record_set_word(record, CPU_RECORD_IF, f.if_flag & 1);
  cpu_record_set_word(record, CPU_RECORD_EIP_MASK, f.eip_mask);
  cpu_record_set_word(record, CPU_RECORD_CODE_STATE, f.code_state);
  cpu_record_set_word(record, CPU_RECORD_MODE, f.mode & CPU_RECORD_MODE_BITS);
  cpu_record_set_word(record, CPU_RECORD_DEFAULT_SIZE, f.default_size);
  cpu_record_set_word(record, CPU_RECORD_HALT, f.halt);
  cpu_record_set_word(record, CPU_RECORD_CODE_PHYS, f.code_phys);
}

void cpu_record_write_readout(const CpuRecordFields& f, uint8_t record[CPU_STATE_RECORD_SIZE]) {
  put_registers_and_tables(f, record);
  cpu_record_set_word(record, CPU_RECORD_EIP, f.eip);
  // Not masked as in a save, because the composed EFLAGS holds more than the arithmetic flags.
  cpu_record_set_word(record, CPU_RECORD_FLAGS, f.flags);
  cpu_record_set_word(record, CPU_RECORD_PRIVILEGE, privilege_word(f));
  cpu_record_set_word(record, CPU_RECORD_NT, f.nt & 1);
  // A read-out must not be passed to cpu_record_read, which would take this word for DF.
  cpu_record_set_word(record, CPU_RECORD_READOUT_VM, f.vm & 1);
  cpu_record_set_word(record, CPU_RECORD_HALT, f.halt);
  cpu_record_set_word(record, CPU_RECORD_CODE_PHYS, f.code_phys);
}

CpuRecordFields cpu_record_read(const uint8_t record[CPU_STATE_RECORD_SIZE]) {
  // The zero initialisation is what leaves code_phys 0, as nothing below assigns it.
  CpuRecordFields f{};
  get_words(record, CPU_RECORD_GPR, f.gpr, 8);
  get_words(record, CPU_RECORD_SELECTORS, f.selectors, 8, CPU_SELECTOR_MASK);
  get_words(record, CPU_RECORD_BASES, f.bases, 8);
  get_words(record, CPU_RECORD_LIMITS, f.limits, 8);
  get_words(record, CPU_RECORD_CR, f.cr, 5);
  f.vm = cpu_record_word(record, CPU_RECORD_VM) & 1;
  get_words(record, CPU_RECORD_TEST_REGS, f.test_regs, 8);
  get_words(record, CPU_RECORD_DEBUG_REGS, f.debug_regs, 8);
  f.ldtr = cpu_record_word(record, CPU_RECORD_LDTR) & CPU_SELECTOR_MASK;
  f.tr = cpu_record_word(record, CPU_RECORD_TR) & CPU_SELECTOR_MASK;
  f.gdtr_limit = cpu_record_word(record, CPU_RECORD_GDTR_LIMIT) & LIMIT16_MASK;
  f.gdtr_base = cpu_record_word(record, CPU_RECORD_GDTR_BASE);
  f.idtr_limit = cpu_record_word(record, CPU_RECORD_IDTR_LIMIT) & LIMIT16_MASK;
  f.idtr_base = cpu_record_word(record, CPU_RECORD_IDTR_BASE);
  f.tf = cpu_record_word(record, CPU_RECORD_TF) & 1;

  // Decided before EIP, which is cut by it. Any value other than 0xFFFF becomes the full mask.
  // With 0xFFFF, a recorded EIP of 0x12345 loads as 0x2345.
  f.eip_mask = cpu_record_word(record, CPU_RECORD_EIP_MASK) == EIP_MASK_16 ? EIP_MASK_16 : 0xFFFFFFFFu;
  f.eip = cpu_record_word(record, CPU_RECORD_EIP) & f.eip_mask;
  f.flags = cpu_record_word(record, CPU_RECORD_FLAGS) & CPU_RECORD_FLAG_BITS;
  uint32_t privilege = cpu_record_word(record, CPU_RECORD_PRIVILEGE);
  // The masks keep each level within 0 to 3 and drop the unused bits between them: 0x03000003
  // gives IOPL 3, CPL 0 and a previous CPL of 3.
  f.iopl = static_cast<uint8_t>(privilege & PRIVILEGE_LEVEL_MASK);
  f.cpl = static_cast<uint8_t>((privilege >> PRIVILEGE_CPL_SHIFT) & PRIVILEGE_LEVEL_MASK);
  f.prev_cpl = static_cast<uint8_t>((privilege >> PRIVILEGE_PREV_CPL_SHIFT) & PRIVILEGE_LEVEL_MASK);
  f.nt = cpu_record_word(record, CPU_RECORD_NT) & 1;
  // The string steps follow DF whatever the record says of them.
  f.df = cpu_record_word(record, CPU_RECORD_DF) & 1;
  f.if_flag = cpu_record_word(record, CPU_RECORD_IF) & 1;
  uint32_t code_state = cpu_record_word(record, CPU_RECORD_CODE_STATE);
  // Values above the last known state are clamped to it, so the core receives nothing beyond
  // CPU_CODE_PROT32.
  f.code_state = code_state > CPU_CODE_PROT32 ? CPU_CODE_PROT32 : code_state;
  f.mode = cpu_record_word(record, CPU_RECORD_MODE) & CPU_RECORD_MODE_BITS;
  // Both size bits are set or neither: a recorded 1 loads as CPU_MODE_SIZE_BITS, not as 1.
  f.default_size = cpu_record_word(record, CPU_RECORD_DEFAULT_SIZE) != 0 ? CPU_MODE_SIZE_BITS : 0;
  // A halt no HLT could have left (longer than an instruction) is the
  // plain one-byte HLT.
  uint32_t halt = cpu_record_word(record, CPU_RECORD_HALT);
  // Zero and the maximum length itself pass unchanged; only larger values become 1.
  f.halt = halt <= CPU_MAX_INSTRUCTION_LENGTH ? halt : 1;
  return f;
}
