// Task segments: location, ring stacks, the task switch and the return
// from a nested task.
#include "cpu/recompiler/task_switch.h"

#include <algorithm>
#include <iterator>

#include "cpu/interp/descriptor.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/translation_cache.h"

namespace {

constexpr uint32_t SEGMENT_REGISTERS = 6;
// The new task's data segments are loaded in this order, CS last.
constexpr uint32_t SEGMENT_LOAD_ORDER[] = {REC_SEG_ES, REC_SEG_SS, REC_SEG_GS, REC_SEG_DS, REC_SEG_FS};

inline uint32_t tss_read32(uint32_t offset) { return rec_phys_read(rec_state.tss_host + offset, 4); }
inline uint32_t tss_read16(uint32_t offset) { return rec_phys_read(rec_state.tss_host + offset, 2); }

// A write into the task segment is a guest write: the translations of what
// it overwrites are dropped like any other's (by the physical write).
void tss_write32(uint32_t offset, uint32_t value) { rec_phys_write(rec_state.tss_host + offset, value, 4); }

// The outgoing task's registers into its task segment; back link, CR3 and
// the LDT selector stay as they are.
void save_task(uint32_t eip, uint32_t cs) {
  const RecompilerState& s = rec_state;
  tss_write32(CPU_TSS_EFLAGS, rec_get_eflags());
  tss_write32(CPU_TSS_EIP, eip);
  for (uint32_t i = 0; i < 8; ++i) tss_write32(CPU_TSS_GPR + 4 * i, s.regs[i]);
  for (uint32_t i = 0; i < SEGMENT_REGISTERS; ++i) {
    uint32_t selector = i == REC_SEG_CS ? cs : s.selectors[i];
    tss_write32(CPU_TSS_SEGMENTS + 4 * i, selector & CPU_SELECTOR_MASK);
  }
}

// CR3, LDT, EFLAGS (without VM), EIP and the general registers of the task
// segment now located, and the selectors it names: the new task's
// registers.
void load_task_registers() {
  RecompilerState& s = rec_state;
  s.cr[3] = tss_read32(CPU_TSS_CR3);
  rec_locate_page_directory();
  rec_stack_tlb_flush();
  s.ldtr = tss_read32(CPU_TSS_LDT) & CPU_SELECTOR_MASK;
  s.ldt_desc_host = s.gdt_host + (s.ldtr & CPU_SELECTOR_INDEX_MASK);
  rec_set_eflags(tss_read32(CPU_TSS_EFLAGS));
  s.eip = tss_read32(CPU_TSS_EIP);
  uint32_t gpr[8];
  for (uint32_t i = 0; i < 8; ++i) gpr[i] = tss_read32(CPU_TSS_GPR + 4 * i);
  std::copy(std::begin(gpr), std::end(gpr), s.regs);
  for (uint32_t i = 0; i < SEGMENT_REGISTERS; ++i) s.selectors[i] = tss_read16(CPU_TSS_SEGMENTS + 4 * i);
  s.cpl = static_cast<uint8_t>(s.selectors[REC_SEG_CS] & CPU_RPL_MASK);
}

// The switch is committed once the registers are in: a fault of the
// segment loads that follow is delivered in the new task, with the
// segments loaded so far. The new SS chooses the stack width.
void load_task_segments() {
  rec_transfer_commit();
  for (uint32_t index : SEGMENT_LOAD_ORDER) {
    if (index == REC_SEG_SS) rec_load_ss(rec_state.selectors[index]);
    else rec_load_segment(rec_state.selectors[index], index);
    rec_transfer_commit();
  }
}

}  // namespace

void rec_locate_task(uint32_t selector) {
  RecompilerState& s = rec_state;
  s.tr = selector & CPU_SELECTOR_MASK;
  if (s.tr == 0) return;
  CpuDescriptor d = rec_read_gdt_descriptor(s.tr);
  s.tss_host = rec_page_translate(d.base());
  s.tss_limit = d.scaled_limit();
  s.tss32 = (d.access() & CPU_ACCESS_TYPE_386) ? 1 : 0;
  s.io_bitmap_host = s.tss_host + tss_read16(CPU_TSS_IO_MAP_BASE);
}

void rec_load_inner_stack(uint32_t level) {
  RecompilerState& s = rec_state;
  if (s.tss32) {
    s.regs[REC_REG_ESP] = tss_read32(CPU_TSS32_RING_ESP + CPU_TSS32_RING_STRIDE * level);
    rec_load_ss(tss_read16(CPU_TSS32_RING_SS + CPU_TSS32_RING_STRIDE * level));
  } else {
    s.regs[REC_REG_ESP] = (s.regs[REC_REG_ESP] & 0xFFFF0000) | tss_read16(CPU_TSS16_RING_SP + CPU_TSS16_RING_STRIDE * level);
    rec_load_ss(tss_read16(CPU_TSS16_RING_SS + CPU_TSS16_RING_STRIDE * level));
  }
}

void rec_task_switch(bool call) {
  RecompilerState& s = rec_state;
  uint32_t outgoing_tr = s.tr;
  save_task(rec_transfer_next_eip(), s.scratch);
  rec_locate_task(s.selectors[REC_SEG_CS]);
  if (call) tss_write32(CPU_TSS_BACK_LINK, outgoing_tr);
  load_task_registers();
  if (call) s.nt = 1;
  load_task_segments();
  rec_far_transfer_desc(false, false);
}

void rec_task_return(uint32_t next_eip) {
  RecompilerState& s = rec_state;
  s.eip = next_eip;
  save_task(s.eip, s.selectors[REC_SEG_CS]);
  rec_locate_task(tss_read16(CPU_TSS_BACK_LINK));
  load_task_registers();
  s.nt = tss_read16(CPU_TSS_BACK_LINK) != 0 ? 1 : 0;
  load_task_segments();
  rec_far_transfer(s.selectors[REC_SEG_CS], s.eip, false);
}
