// The CPU record of a state file: the save form and its careful load.
#include <cstring>

#include "cpu/interp/cpu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/segment.h"
#include "cpu/interp/stack.h"

namespace {

void get_words(const uint8_t* record, uint32_t offset, uint32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) values[i] = cpu_record_word(record, offset + 4 * i);
}

constexpr uint32_t CPL_SHIFT = 16;
// What a mode word carries across a slice boundary.
constexpr uint32_t MODE_SAVED_BITS = CPU_MODE_OPSIZE32 | CPU_MODE_ADDR32 | CPU_MODE_PROTECTED | CPU_MODE_PAGING |
                                     CPU_MODE_STACK32 | CPU_MODE_NO_IRQ_CHECK;
constexpr uint32_t CPU_CODE_STATE_MAX = CPU_CODE_PROT32;

}  // namespace

int cpu_save_state(uint8_t record[CPU_STATE_RECORD_SIZE]) {
  std::memset(record, 0, CPU_STATE_RECORD_SIZE);
  // The shared words up to 0x0F8 are the read-out's; the rest differs.
  cpu_get_registers(record);
  cpu_record_set_word(record, CPU_RECORD_FLAGS, cpu_flags_image());
  cpu_record_set_word(record, CPU_RECORD_DF, cpu.flag_df);
  for (uint32_t i = 0; i < 3; ++i) {
    cpu_record_set_word(record, CPU_RECORD_STRING_STEPS + 4 * i, static_cast<uint32_t>(cpu.string_step[i]));
  }
  cpu_record_set_word(record, CPU_RECORD_IF, cpu.flag_if);
  cpu_record_set_word(record, CPU_RECORD_EIP_MASK, cpu.eip_mask);
  cpu_record_set_word(record, CPU_RECORD_CODE_STATE, cpu.code_state);
  cpu_record_set_word(record, CPU_RECORD_MODE, cpu.saved_mode & MODE_SAVED_BITS);
  cpu_record_set_word(record, CPU_RECORD_DEFAULT_SIZE, cpu.default_size);
  cpu_record_set_word(record, CPU_RECORD_HALT, cpu.halt_adjust);
  return 0;
}

// Every field is brought into its legal range: a crafted record can set no
// state the interpreter could not have reached itself.
int cpu_load_state(const uint8_t record[CPU_STATE_RECORD_SIZE]) {
  cpu.eip_mask = cpu_record_word(record, CPU_RECORD_EIP_MASK) == 0xFFFF ? 0xFFFFu : 0xFFFFFFFFu;
  cpu.eip = cpu_record_word(record, CPU_RECORD_EIP) & cpu.eip_mask;
  cpu.eip_start = cpu.eip;
  cpu_flags_load_image(cpu_record_word(record, CPU_RECORD_FLAGS));
  uint32_t privilege = cpu_record_word(record, CPU_RECORD_PRIVILEGE);
  cpu.iopl = static_cast<uint8_t>(privilege & 3);
  cpu.cpl = static_cast<uint8_t>((privilege >> CPL_SHIFT) & 3);
  cpu.prev_cpl = cpu.cpl;
  cpu.flag_nt = cpu_record_word(record, CPU_RECORD_NT) & 1;
  cpu.flag_df = cpu_record_word(record, CPU_RECORD_DF) & 1;
  for (int32_t i = 0; i < 3; ++i) cpu.string_step[i] = (cpu.flag_df ? -1 : 1) << i;
  cpu.flag_if = cpu_record_word(record, CPU_RECORD_IF) & 1;
  uint32_t code_state = cpu_record_word(record, CPU_RECORD_CODE_STATE);
  cpu.code_state = code_state > CPU_CODE_STATE_MAX ? CPU_CODE_STATE_MAX : code_state;
  cpu.saved_mode = (cpu_record_word(record, CPU_RECORD_MODE) & MODE_SAVED_BITS) | CPU_MODE_REFETCH_BIT;
  cpu.default_size = cpu_record_word(record, CPU_RECORD_DEFAULT_SIZE) != 0 ? CPU_MODE_SIZE_BITS : 0;
  uint32_t halt = cpu_record_word(record, CPU_RECORD_HALT);
  cpu.halt_adjust = halt <= CPU_MAX_INSTRUCTION_LENGTH ? halt : 1;

  get_words(record, CPU_RECORD_GPR, cpu.gpr, 8);
  get_words(record, CPU_RECORD_SELECTORS, cpu.seg_selector, 8);
  for (uint32_t& selector : cpu.seg_selector) selector &= CPU_SELECTOR_MASK;
  get_words(record, CPU_RECORD_BASES, cpu.seg_base, 8);
  get_words(record, CPU_RECORD_LIMITS, cpu.seg_limit, 8);
  get_words(record, CPU_RECORD_CR, cpu.cr, 5);
  cpu.flag_vm = cpu_record_word(record, CPU_RECORD_VM) & 1;
  get_words(record, CPU_RECORD_TEST_REGS, cpu.test_reg, 8);
  get_words(record, CPU_RECORD_DEBUG_REGS, cpu.debug_reg, 8);
  cpu.ldtr = cpu_record_word(record, CPU_RECORD_LDTR) & CPU_SELECTOR_MASK;
  cpu.tr = cpu_record_word(record, CPU_RECORD_TR) & CPU_SELECTOR_MASK;
  cpu.gdtr_limit = cpu_record_word(record, CPU_RECORD_GDTR_LIMIT) & 0xFFFF;
  cpu.gdtr_base = cpu_record_word(record, CPU_RECORD_GDTR_BASE);
  cpu.idtr_limit = cpu_record_word(record, CPU_RECORD_IDTR_LIMIT) & 0xFFFF;
  cpu.idtr_base = cpu_record_word(record, CPU_RECORD_IDTR_BASE);
  cpu.flag_tf = cpu_record_word(record, CPU_RECORD_TF) & 1;
  // The position is found again from CS:EIP before the first fetch.
  cpu.code_phys = 0;

  // The tables are found again through the loaded translation.
  cpu_mode = cpu.saved_mode;
  cpu_locate_tables();
  // The record keeps no segment kinds: the expand-down ones are known from
  // their descriptors again.
  bool descriptors = (cpu_mode & CPU_MODE_PROTECTED) && !cpu.flag_vm;
  for (uint32_t index = CPU_SEG_ES; index <= CPU_SEG_GS; ++index) {
    uint32_t selector = cpu.seg_selector[index];
    cpu.seg_top[index] = descriptors ? cpu_read_descriptor(selector, cpu_table_walk).expand_down_top() : 0;
  }

  if (cpu.saved_mode & CPU_MODE_STACK32) {
    cpu_select_stack32();
  } else {
    cpu_select_stack16();
  }
  cpu_publish_registers();
  return 0;
}
