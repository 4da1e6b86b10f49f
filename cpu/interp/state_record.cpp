// The CPU state record: the register read-out and the copy of it that the
// monitor reads while the emulation thread runs.
#include <cstring>
#include <mutex>

#include "cpu/interp/cpu.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/segment.h"

namespace {

constexpr uint32_t PRIVILEGE_CPL_SHIFT = 16;


inline void put_words(uint8_t* record, uint32_t offset, const uint32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) cpu_record_set_word(record, offset + 4 * i, values[i]);
}

// Words 0x000-0x0F8, the same in a save and in a read-out.
void put_registers_and_tables(uint8_t* record) {
  put_words(record, CPU_RECORD_GPR, cpu.gpr, 8);
  for (uint32_t i = 0; i < 8; ++i) {
    cpu_record_set_word(record, CPU_RECORD_SELECTORS + 4 * i, cpu.seg_selector[i] & CPU_SELECTOR_MASK);
  }
  put_words(record, CPU_RECORD_BASES, cpu.seg_base, 8);
  put_words(record, CPU_RECORD_LIMITS, cpu.seg_limit, 8);
  put_words(record, CPU_RECORD_CR, cpu.cr, 5);
  cpu_record_set_word(record, CPU_RECORD_VM, cpu.flag_vm);
  // The task segment and its I/O bitmap are located again from TR on load.
  cpu_record_set_word(record, CPU_RECORD_TSS_REF, 0);
  cpu_record_set_word(record, CPU_RECORD_IO_BITMAP_REF, 0);
  put_words(record, CPU_RECORD_TEST_REGS, cpu.test_reg, 8);
  put_words(record, CPU_RECORD_DEBUG_REGS, cpu.debug_reg, 8);
  cpu_record_set_word(record, CPU_RECORD_LDTR, cpu.ldtr);
  cpu_record_set_word(record, CPU_RECORD_TR, cpu.tr);
  cpu_record_set_word(record, CPU_RECORD_GDTR_LIMIT, cpu.gdtr_limit);
  cpu_record_set_word(record, CPU_RECORD_GDTR_BASE, cpu.gdtr_base);
  cpu_record_set_word(record, CPU_RECORD_IDTR_LIMIT, cpu.idtr_limit);
  cpu_record_set_word(record, CPU_RECORD_IDTR_BASE, cpu.idtr_base);
  cpu_record_set_word(record, CPU_RECORD_TF, cpu.flag_tf);
}

// Byte 3 (a far transfer's scratch) has no meaning and is written as 0.
uint32_t privilege_word() {
  return static_cast<uint32_t>(cpu.iopl) | (static_cast<uint32_t>(cpu.cpl) << PRIVILEGE_CPL_SHIFT);
}

// code_phys follows CS:EIP only until a transfer or a page carry asks for a
// refetch; then the address is found again, as the next fetch will find it.
uint32_t current_code_phys() {
  if (!(cpu.saved_mode & CPU_MODE_REFETCH)) return cpu.code_phys;
  return cpu_table_walk(cpu.seg_base[CPU_SEG_CS] + cpu.eip);
}

std::mutex snapshot_mutex;
uint8_t snapshot[CPU_STATE_RECORD_SIZE];
// Filled by the publishing thread only; its words 0x110-0x12C stay 0.
uint8_t publish_buffer[CPU_STATE_RECORD_SIZE];

}  // namespace

int cpu_get_registers(uint8_t record[CPU_STATE_RECORD_SIZE]) {
  put_registers_and_tables(record);
  cpu_record_set_word(record, CPU_RECORD_EIP, cpu.eip);
  cpu_record_set_word(record, CPU_RECORD_FLAGS, cpu_get_eflags());
  cpu_record_set_word(record, CPU_RECORD_PRIVILEGE, privilege_word());
  cpu_record_set_word(record, CPU_RECORD_NT, cpu.flag_nt);
  cpu_record_set_word(record, CPU_RECORD_READOUT_VM, cpu.flag_vm);
  cpu_record_set_word(record, CPU_RECORD_HALT, cpu.halt_adjust);
  cpu_record_set_word(record, CPU_RECORD_CODE_PHYS, current_code_phys());
  return 0;
}

void cpu_publish_registers() {
  cpu_get_registers(publish_buffer);
  std::lock_guard<std::mutex> lock(snapshot_mutex);
  std::memcpy(snapshot, publish_buffer, CPU_STATE_RECORD_SIZE);
}

void cpu_registers_snapshot(uint8_t record[CPU_STATE_RECORD_SIZE]) {
  std::lock_guard<std::mutex> lock(snapshot_mutex);
  std::memcpy(record, snapshot, CPU_STATE_RECORD_SIZE);
}
