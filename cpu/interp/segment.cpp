// Segment loads and the descriptor readers: every segment-register write of
// the interpreter and every read of a GDT or LDT entry.
//
// Protected-mode loads are light: base and limit from the table, and only a
// not-present LDT descriptor faults.
#include "cpu/interp/segment.h"

#include "cpu/interp/memory_access.h"

namespace {

// Base and limit from the descriptor; only a not-present LDT descriptor
// faults (#NP with the selector, the register's selector slot cleared, its
// base already that of the descriptor; inside a far transfer the fault
// puts back every register as the instruction found it).
void load_segment_protected(uint32_t selector, uint32_t index) {
  CpuDescriptor d = cpu_read_descriptor(selector);
  cpu.seg_base[index] = d.base();
  if (d.ldt && !d.present()) {
    cpu.seg_selector[index] = 0;
    cpu_raise_fault_code(CPU_VECTOR_NOT_PRESENT, selector);
  }
  cpu.seg_limit[index] = d.scaled_limit();
  cpu.seg_top[index] = d.expand_down_top();
}

}  // namespace

void cpu_load_segment(uint32_t selector, uint32_t index) {
  selector &= CPU_SELECTOR_MASK;
  cpu.seg_selector[index] = selector;
  if (cpu.flag_vm) {
    cpu.seg_base[index] = selector << CPU_REAL_MODE_SHIFT;
    cpu.seg_limit[index] = CPU_V86_LIMIT;
    cpu.seg_top[index] = 0;
  } else if (!(cpu_mode & CPU_MODE_PROTECTED)) {
    cpu.seg_base[index] = selector << CPU_REAL_MODE_SHIFT;
  } else {
    load_segment_protected(selector, index);
  }
}

uint16_t cpu_descriptor_rights(uint32_t selector) {
  return static_cast<uint16_t>(cpu_read_descriptor(selector & CPU_SELECTOR_MASK).high >> 8);
}

uint32_t cpu_descriptor_limit(uint32_t selector) { return cpu_read_descriptor(selector & CPU_SELECTOR_MASK).raw_limit(); }

CpuDescriptor cpu_read_descriptor(uint32_t selector, CpuLinearWalk walk) {
  uint32_t offset = selector & CPU_SELECTOR_INDEX_MASK;
  if (selector & CPU_SELECTOR_TI) {
    CpuDescriptor ldt{cpu_phys_read32(cpu.ldt_desc_host), cpu_phys_read32(cpu.ldt_desc_host + 4), false};
    uint32_t low = cpu_phys_read32(walk(ldt.base() + offset));
    uint32_t high = cpu_phys_read32(walk(ldt.base() + offset + 4));
    return {low, high, true};
  }
  return cpu_read_gdt_descriptor(selector);
}

bool cpu_selector_in_table(uint32_t selector) {
  constexpr uint32_t DESCRIPTOR_LAST_BYTE = 7;
  uint32_t last = (selector & CPU_SELECTOR_INDEX_MASK) + DESCRIPTOR_LAST_BYTE;
  if (!(selector & CPU_SELECTOR_TI)) return last <= cpu.gdtr_limit;
  CpuDescriptor ldt{cpu_phys_read32(cpu.ldt_desc_host), cpu_phys_read32(cpu.ldt_desc_host + 4), false};
  return last <= ldt.scaled_limit();
}

CpuDescriptor cpu_read_gdt_descriptor(uint32_t selector) {
  uint32_t entry = cpu.gdt_host + (selector & CPU_SELECTOR_INDEX_MASK);
  return {cpu_phys_read32(entry), cpu_phys_read32(entry + 4), false};
}
