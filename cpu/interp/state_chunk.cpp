// The interpreter's side of the CPU record: its state into the record's
// fields for a save and for the monitor's read-out (with the copy of it the
// monitor reads while the emulation thread runs), and a loaded record's
// fields back into the interpreter.
#include <cstring>
#include <mutex>

#include "cpu/interp/cpu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/segment.h"
#include "cpu/interp/stack.h"
#include "cpu/interp/state_record.h"

namespace {

// What a mode word carries across a slice boundary.
constexpr uint32_t MODE_SAVED_BITS = CPU_MODE_OPSIZE32 | CPU_MODE_ADDR32 | CPU_MODE_PROTECTED | CPU_MODE_PAGING |
                                     CPU_MODE_STACK32 | CPU_MODE_NO_IRQ_CHECK;
static_assert(MODE_SAVED_BITS == CPU_RECORD_MODE_BITS);

// code_phys follows CS:EIP only until a transfer or a page carry asks for a
// refetch; then the address is found again, as the next fetch will find it.
uint32_t current_code_phys() {
  if (!(cpu.saved_mode & CPU_MODE_REFETCH)) return cpu.code_phys;
  return cpu_table_walk(cpu.seg_base[CPU_SEG_CS] + cpu.eip);
}

// The fields that pass between the record and the interpreter as they
// are, each through copy(record's field, interpreter's field).
template <typename Copy>
void each_plain_field(CpuRecordFields& f, Copy copy) {
  copy(f.gpr, cpu.gpr);
  copy(f.selectors, cpu.seg_selector);
  copy(f.bases, cpu.seg_base);
  copy(f.limits, cpu.seg_limit);
  copy(f.cr, cpu.cr);
  copy(f.vm, cpu.flag_vm);
  copy(f.test_regs, cpu.test_reg);
  copy(f.debug_regs, cpu.debug_reg);
  copy(f.ldtr, cpu.ldtr);
  copy(f.tr, cpu.tr);
  copy(f.gdtr_limit, cpu.gdtr_limit);
  copy(f.gdtr_base, cpu.gdtr_base);
  copy(f.idtr_limit, cpu.idtr_limit);
  copy(f.idtr_base, cpu.idtr_base);
  copy(f.tf, cpu.flag_tf);
  copy(f.eip, cpu.eip);
  copy(f.iopl, cpu.iopl);
  copy(f.cpl, cpu.cpl);
  copy(f.prev_cpl, cpu.prev_cpl);
  copy(f.nt, cpu.flag_nt);
  copy(f.if_flag, cpu.flag_if);
  copy(f.eip_mask, cpu.eip_mask);
  copy(f.code_state, cpu.code_state);
  copy(f.default_size, cpu.default_size);
  copy(f.halt, cpu.halt_adjust);
}

// Everything but the flags, which a save and a read-out show apart.
CpuRecordFields fields() {
  CpuRecordFields f{};
  each_plain_field(f, [](auto& record, const auto& core) { cpu_record_copy(record, core); });
  f.df = cpu.flag_df;
  f.mode = cpu.saved_mode;
  f.code_phys = current_code_phys();
  return f;
}

std::mutex snapshot_mutex;
uint8_t snapshot[CPU_STATE_RECORD_SIZE];
// Filled by the publishing thread only; its words 0x110-0x12C stay 0.
uint8_t publish_buffer[CPU_STATE_RECORD_SIZE];

}  // namespace

int cpu_get_registers(uint8_t record[CPU_STATE_RECORD_SIZE]) {
  CpuRecordFields f = fields();
  f.flags = cpu_get_eflags();
  cpu_record_write_readout(f, record);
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

int cpu_save_state(uint8_t record[CPU_STATE_RECORD_SIZE]) {
  CpuRecordFields f = fields();
  f.flags = cpu_flags_image();
  std::memset(record, 0, CPU_STATE_RECORD_SIZE);
  cpu_record_write(f, record);
  return 0;
}

int cpu_load_state(const uint8_t record[CPU_STATE_RECORD_SIZE]) {
  CpuRecordFields f = cpu_record_read(record);
  each_plain_field(f, [](const auto& record_field, auto& core) { cpu_record_copy(core, record_field); });
  cpu.eip_start = cpu.eip;
  cpu_flags_load_image(f.flags);
  cpu_set_df(f.df);
  cpu.saved_mode = f.mode | CPU_MODE_REFETCH_BIT;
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
