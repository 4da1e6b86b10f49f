// Protected-mode far transfers: target resolution, call gates, the task
// switch and the task return.
//
// Protection is reduced to what guests rely on: CPL is the RPL of the CS
// selector, targets are not checked for privilege, type or limit, and only
// a not-present target descriptor faults.
#include <cstring>

#include "cpu/interp/flags.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "cpu/interp/segment.h"
#include "cpu/interp/stack.h"
#include "cpu/interp/transfer.h"

namespace {

constexpr uint32_t KIND_CALL_GATE_286 = 0x04;
constexpr uint32_t KIND_CALL_GATE_386 = 0x0C;
constexpr uint32_t KIND_TSS_386_AVAILABLE = 0x09;
constexpr uint32_t GATE_PARAMETER_COUNT_MASK = 0x1F;  // byte 4 of a call gate
constexpr uint32_t SEGMENT_LOAD_ORDER[] = {CPU_SEG_ES, CPU_SEG_SS, CPU_SEG_GS, CPU_SEG_DS, CPU_SEG_FS};

CpuTransferStart transfer_start;

// Writes into guest structures go through the bus, which knows ROM and
// device memory; nothing guest-derived becomes a host pointer.
void phys_write32(uint32_t phys, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) mem_write_byte(phys + i, (value >> (8 * i)) & 0xFF);
}

inline uint32_t tss_read32(uint32_t offset) { return cpu_phys_read32(cpu.tss_host + offset); }
inline uint32_t tss_read16(uint32_t offset) { return cpu_phys_read16(cpu.tss_host + offset); }
inline void tss_write32(uint32_t offset, uint32_t value) { phys_write32(cpu.tss_host + offset, value); }

// The fault restarts the instruction with the registers it found: the
// CALL's frame starts where the instruction found the stack.
[[noreturn]] void not_present(uint32_t selector) { cpu_raise_fault_code(CPU_VECTOR_NOT_PRESENT, selector); }

void transfer(uint32_t nesting, bool resolve);

// The address after the instruction in progress.
uint32_t outgoing_eip() {
  return transfer_start.active ? transfer_start.next_eip
                               : cpu.eip_start + static_cast<uint32_t>(cpu.instr_length) + cpu.prefix_count;
}

// A JMP (or a return) through a gate moves no stack and keeps CPL. A far
// CALL pushes its return address with the gate's width, whatever its own
// operand size: on the caller's stack at the same level, or on the stack
// of the gate's level from the task segment, under the caller's SS:ESP and
// the gate's count of parameters (words for a 286 gate, dwords for a 386
// one) copied from the caller's stack. A 286 gate has a 16-bit offset.
void call_gate(const CpuDescriptor& gate, bool gate32, uint32_t nesting) {
  uint32_t selector = (gate.low >> 16) & CPU_SELECTOR_MASK;
  uint32_t offset = gate.low & 0xFFFF;
  if (gate32) offset |= gate.high & 0xFFFF0000;
  cpu.eip = offset;
  if (!nesting) {
    cpu.seg_selector[CPU_SEG_CS] = (selector & ~CPU_RPL_MASK) | cpu.prev_cpl;
    transfer(0, false);
    return;
  }
  cpu.seg_selector[CPU_SEG_CS] = selector;
  uint32_t return_selector = cpu.old_cs;
  uint32_t return_offset = outgoing_eip();
  auto push = [gate32](uint32_t value) {
    if (gate32) cpu.push32(value);
    else cpu.push16(value & 0xFFFF);
  };
  uint32_t rpl = selector & CPU_RPL_MASK;
  if (rpl != cpu.prev_cpl) {
    cpu.cpl = static_cast<uint8_t>(rpl);
    uint32_t old_ss = cpu.seg_selector[CPU_SEG_SS];
    uint32_t old_esp = cpu.gpr[CPU_REG_ESP];
    uint32_t stack_mask = (cpu_mode & CPU_MODE_STACK32) ? 0xFFFFFFFF : 0xFFFF;
    uint32_t count = gate.high & GATE_PARAMETER_COUNT_MASK;
    uint32_t parameters[GATE_PARAMETER_COUNT_MASK];
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t at = old_esp + i * (gate32 ? 4 : 2);
      parameters[i] = gate32 ? cpu_read32(at & stack_mask, CPU_SEG_SS) : cpu_read16(at & stack_mask, CPU_SEG_SS);
    }
    cpu_load_inner_stack(rpl);
    push(old_ss);
    push(old_esp);
    for (uint32_t i = count; i-- > 0;) push(parameters[i]);
  }
  push(return_selector);
  push(return_offset);
  // The gate's target is taken as a code segment: a gate naming a gate
  // would otherwise resolve forever.
  transfer(0, false);
}

// The outgoing task's registers into its task segment; back link, CR3 and
// the LDT selector stay as they are.
void save_task(uint32_t eip, uint32_t cs) {
  tss_write32(CPU_TSS_EFLAGS, cpu_get_eflags());
  tss_write32(CPU_TSS_EIP, eip);
  for (uint32_t i = 0; i < 8; ++i) tss_write32(CPU_TSS_GPR + 4 * i, cpu.gpr[i]);
  for (uint32_t i = 0; i < 6; ++i) {
    uint32_t selector = i == CPU_SEG_CS ? cs : cpu.seg_selector[i];
    tss_write32(CPU_TSS_SEGMENTS + 4 * i, selector & CPU_SELECTOR_MASK);
  }
}

// CR3, LDT, EFLAGS (without VM), EIP and the general registers of the task
// segment now located, and the selectors it names: the new task's
// registers.
void load_task_registers() {
  cpu.cr[3] = tss_read32(CPU_TSS_CR3);
  cpu.page_dir_host = cpu.cr[3] & CPU_PAGE_FRAME_MASK;
  cpu.ldtr = tss_read32(CPU_TSS_LDT) & CPU_SELECTOR_MASK;
  cpu.ldt_desc_host = cpu.gdt_host + (cpu.ldtr & CPU_SELECTOR_INDEX_MASK);
  cpu_set_eflags(tss_read32(CPU_TSS_EFLAGS));
  cpu.eip = tss_read32(CPU_TSS_EIP);
  uint32_t gpr[8];
  for (uint32_t i = 0; i < 8; ++i) gpr[i] = tss_read32(CPU_TSS_GPR + 4 * i);
  std::memcpy(cpu.gpr, gpr, sizeof gpr);
  for (uint32_t i = 0; i < 6; ++i) cpu.seg_selector[i] = tss_read16(CPU_TSS_SEGMENTS + 4 * i);
  cpu.cpl = static_cast<uint8_t>(cpu.seg_selector[CPU_SEG_CS] & CPU_RPL_MASK);
}

// The switch is committed once the registers are in: a fault of the
// segment loads that follow is delivered in the new task, with the
// segments loaded so far. The new SS chooses the stack width.
void load_task_segments() {
  cpu_transfer_commit();
  for (uint32_t index : SEGMENT_LOAD_ORDER) {
    if (index == CPU_SEG_SS) cpu_load_stack_segment(cpu.seg_selector[index]);
    else cpu_load_segment(cpu.seg_selector[index], index);
    cpu_transfer_commit();
  }
}

// A far CALL to a task nests it: the caller resumes after the CALL, and NT
// is set once the new EFLAGS are in.
void task_switch(uint32_t nesting) {
  uint32_t outgoing_tr = cpu.tr;
  uint32_t target = cpu.seg_selector[CPU_SEG_CS];
  save_task(outgoing_eip(), cpu.old_cs);
  cpu_locate_task(target);
  if (nesting) tss_write32(CPU_TSS_BACK_LINK, outgoing_tr);
  load_task_registers();
  if (nesting) cpu.flag_nt = 1;
  load_task_segments();
  transfer(0, false);
}

// The target in the CS slot. resolve is false where the selector came from
// a gate or a task segment: it is then a code segment whatever it names.
void transfer(uint32_t nesting, bool resolve) {
  uint32_t selector = cpu.seg_selector[CPU_SEG_CS];
  cpu.prev_cpl = cpu.cpl;
  cpu.cpl = static_cast<uint8_t>(selector & CPU_RPL_MASK);
  CpuDescriptor d = cpu_read_descriptor(selector);
  cpu.seg_base[CPU_SEG_CS] = d.base();
  if (!d.present()) not_present(selector);
  if (resolve) {
    switch (d.access() & CPU_ACCESS_KIND_MASK) {
      case KIND_CALL_GATE_286: call_gate(d, false, nesting); return;
      case KIND_CALL_GATE_386: call_gate(d, true, nesting); return;
      case KIND_TSS_386_AVAILABLE: task_switch(nesting); return;
      default: break;
    }
  }
  cpu.seg_limit[CPU_SEG_CS] = d.scaled_limit();
  cpu_set_protected_code_size(d.size32());
  cpu.instr_length = 0;
}

}  // namespace

CpuTransferScope::CpuTransferScope(uint32_t next_eip) : outer_(transfer_start) {
  transfer_start.active = true;
  transfer_start.next_eip = next_eip;
  transfer_start.mode = cpu_mode;
  transfer_start.state = cpu;
}

CpuTransferScope::~CpuTransferScope() { transfer_start = outer_; }

void cpu_transfer_restore() {
  const CpuTransferStart& s = transfer_start;
  if (!s.active) return;
  uint32_t cr2 = cpu.cr[2];
  cpu = s.state;
  cpu.cr[2] = cr2;
  cpu_mode = (cpu_mode & ~CPU_MODE_SIZE_BITS) | (s.mode & CPU_MODE_SIZE_BITS) | CPU_MODE_REFETCH_BIT;
  // The primitives came back with the record; the mode bit and the
  // dispatch table's stack-width handlers follow them.
  cpu_switch_stack_width(s.mode & CPU_MODE_STACK32);
}

void cpu_transfer_commit() {
  if (!transfer_start.active) return;
  cpu.eip_start = cpu.eip;
  transfer_start.mode = cpu_mode;
  transfer_start.state = cpu;
}

void cpu_far_transfer_pm(uint32_t nesting) { transfer(nesting, true); }

void cpu_load_inner_stack(uint32_t level) {
  if (cpu.tss32) {
    cpu.gpr[CPU_REG_ESP] = tss_read32(CPU_TSS32_RING_ESP + CPU_TSS32_RING_STRIDE * level);
    cpu_load_stack_segment(tss_read16(CPU_TSS32_RING_SS + CPU_TSS32_RING_STRIDE * level));
  } else {
    cpu_set_reg16(CPU_REG_ESP, tss_read16(CPU_TSS16_RING_SP + CPU_TSS16_RING_STRIDE * level));
    cpu_load_stack_segment(tss_read16(CPU_TSS16_RING_SS + CPU_TSS16_RING_STRIDE * level));
  }
}

bool cpu_far_target_keeps_return(uint32_t selector) {
  switch (cpu_read_descriptor(selector & CPU_SELECTOR_MASK).access() & CPU_ACCESS_KIND_MASK) {
    case KIND_TSS_386_AVAILABLE:
    case KIND_CALL_GATE_286:
    case KIND_CALL_GATE_386: return true;
    default: return false;
  }
}

void cpu_task_return() {
  cpu.eip = (cpu.eip + 1 + cpu.prefix_count) & cpu.eip_mask;
  save_task(cpu.eip, cpu.seg_selector[CPU_SEG_CS]);
  cpu_locate_task(tss_read16(CPU_TSS_BACK_LINK));
  load_task_registers();
  cpu.flag_nt = tss_read16(CPU_TSS_BACK_LINK) != 0 ? 1 : 0;
  load_task_segments();
  cpu_far_transfer(cpu.seg_selector[CPU_SEG_CS], cpu.eip, 0);
}

void cpu_locate_task(uint32_t selector) {
  cpu.tr = selector & CPU_SELECTOR_MASK;
  if (cpu.tr == 0) return;
  CpuDescriptor d = cpu_read_gdt_descriptor(selector);
  cpu.tss_host = cpu_table_walk(d.base());
  cpu.tss_limit = d.scaled_limit();
  cpu.tss32 = (d.access() & CPU_ACCESS_TYPE_386) ? 1 : 0;
  cpu.io_bitmap_host = cpu.tss_host + cpu_phys_read16(cpu.tss_host + CPU_TSS_IO_MAP_BASE);
}

void cpu_locate_tables() {
  cpu.tss_host = 0;
  cpu.tss_limit = 0;
  cpu.tss32 = 1;
  cpu.io_bitmap_host = 0;
  cpu.page_dir_host = cpu.cr[3] & CPU_PAGE_FRAME_MASK;
  cpu.gdt_host = cpu_table_walk(cpu.gdtr_base);
  cpu.idt_host = cpu_table_walk(cpu.idtr_base);
  cpu.ldt_desc_host = cpu.gdt_host + (cpu.ldtr & CPU_SELECTOR_INDEX_MASK);
  cpu_locate_task(cpu.tr);
}
