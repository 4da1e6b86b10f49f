// Descriptors, segment loads, the code size, far jumps and far transfers
// with their call gates, and the restart point of a transfer.
#include "cpu/recompiler/segments.h"

#include <algorithm>
#include <iterator>

#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/task_switch.h"

namespace {

constexpr uint32_t OFFSET16_MASK = 0xFFFF;
constexpr uint32_t KIND_CALL_GATE_286 = 0x04;
constexpr uint32_t KIND_CALL_GATE_386 = 0x0C;
constexpr uint32_t KIND_TSS_386_AVAILABLE = 0x09;
constexpr uint32_t GATE_PARAMETER_COUNT_MASK = 0x1F;  // byte 4 of a call gate
constexpr uint32_t DESCRIPTOR_LAST_BYTE = 7;
constexpr uint32_t DESCRIPTOR_HIGH_SHIFT = 8;  // the access byte in the second dword

inline bool protected_mode() { return rec_state.mode & REC_MODE_PE; }

// 16-bit or 32-bit code: the size bits in force and the EIP mask.
void code16() {
  RecompilerState& s = rec_state;
  s.mode &= ~REC_MODE_SIZE_BITS;
  s.default_size = 0;
  s.eip_mask = OFFSET16_MASK;
}

void code32() {
  RecompilerState& s = rec_state;
  s.mode |= REC_MODE_SIZE_BITS;
  s.default_size = REC_MODE_SIZE_BITS;
  s.eip_mask = 0xFFFFFFFF;
}

// Real mode after a far transfer: 16-bit code, and the first transfer
// after protected mode also returns to the 16-bit stack. EIP keeps 16 bits.
void real_mode_code() {
  RecompilerState& s = rec_state;
  if (s.code_size_state != REC_CODE_REAL) {
    s.code_size_state = REC_CODE_REAL;
    rec_set_stack_width(false);
  }
  code16();
  s.eip &= OFFSET16_MASK;
}

// The top of an expand-down segment. While a register holds one, the data
// TLB stays empty (memory_helpers.h): translated code's in-line accesses
// with paging test an offset against the limit alone.
void set_top(uint32_t index, uint32_t top) {
  rec_state.seg_top[index] = top;
  if (top) rec_tlb_flush();
}

// Any other descriptor is taken as a code segment: its limit and its code
// size; conforming bits and DPL are not looked at.
void code_segment(const CpuDescriptor& d) {
  rec_state.seg_limit[REC_SEG_CS] = d.scaled_limit();
  rec_set_code_size(d.size32());
}

// --- Call gates ---------------------------------------------------------------

// A JMP through a gate moves no stack and keeps CPL. A far CALL pushes its
// return address with the gate's width, whatever its own operand size: on
// the caller's stack at the same level, or on the stack of the gate's level
// from the task segment, under the caller's SS:ESP and the gate's count of
// parameters (words for a 286 gate, dwords for a 386 one) copied from the
// caller's stack. A 286 gate has a 16-bit offset.
void call_gate(const CpuDescriptor& gate, bool gate32, bool call) {
  RecompilerState& s = rec_state;
  uint32_t selector = (gate.low >> 16) & CPU_SELECTOR_MASK;
  uint32_t offset = gate.low & OFFSET16_MASK;
  if (gate32) offset |= gate.high & 0xFFFF0000;
  s.eip = offset;
  if (!call) {
    s.selectors[REC_SEG_CS] = (selector & ~CPU_RPL_MASK) | s.prev_cpl;
    rec_far_transfer_desc(false, false);
    return;
  }
  s.selectors[REC_SEG_CS] = selector;
  uint32_t return_selector = s.scratch;
  uint32_t return_offset = rec_transfer_next_eip();
  auto push = [gate32](uint32_t value) {
    if (gate32) rec_push32(value);
    else rec_push16(value & OFFSET16_MASK);
  };
  uint32_t rpl = selector & CPU_RPL_MASK;
  if (rpl != s.prev_cpl) {
    s.cpl = static_cast<uint8_t>(rpl);
    uint32_t old_ss = s.selectors[REC_SEG_SS];
    uint32_t old_esp = s.regs[REC_REG_ESP];
    uint32_t stack_mask = (s.mode & REC_MODE_STACK32) ? 0xFFFFFFFF : OFFSET16_MASK;
    uint32_t count = gate.high & GATE_PARAMETER_COUNT_MASK;
    uint32_t parameters[GATE_PARAMETER_COUNT_MASK];
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t at = (old_esp + i * (gate32 ? 4 : 2)) & stack_mask;
      parameters[i] = gate32 ? rec_read_dword(0, REC_SEG_SS, at) : rec_read_word(0, REC_SEG_SS, at);
    }
    rec_load_inner_stack(rpl);
    push(old_ss);
    push(old_esp);
    for (uint32_t i = count; i-- > 0;) push(parameters[i]);
  }
  push(return_selector);
  push(return_offset);
  // The gate's target is taken as a code segment: a gate naming a gate
  // would otherwise resolve forever.
  rec_far_transfer_desc(false, false);
}

// --- The restart point ------------------------------------------------------------

struct TransferStart {
  uint32_t depth;
  uint32_t next_eip;
  RecompilerState state;
};
TransferStart transfer_start;

// The registers a transfer may change, from the saved state; the host glue,
// the cycle count, CR2 and the EIP (the raise sets it) stay.
void put_back(const RecompilerState& from) {
  RecompilerState& s = rec_state;
  std::copy(std::begin(from.regs), std::end(from.regs), s.regs);
  std::copy(std::begin(from.selectors), std::end(from.selectors), s.selectors);
  std::copy(std::begin(from.seg_base), std::end(from.seg_base), s.seg_base);
  std::copy(std::begin(from.seg_limit), std::end(from.seg_limit), s.seg_limit);
  std::copy(std::begin(from.seg_top), std::end(from.seg_top), s.seg_top);
  for (uint32_t n : {0u, 1u, 3u, 4u}) s.cr[n] = from.cr[n];
  s.flag_image = from.flag_image;
  s.run_flags = from.run_flags;
  s.df = from.df;
  std::copy(std::begin(from.string_step), std::end(from.string_step), s.string_step);
  s.tf = from.tf;
  s.iopl = from.iopl;
  s.cpl = from.cpl;
  s.prev_cpl = from.prev_cpl;
  s.nt = from.nt;
  s.v86 = from.v86;
  s.code_size_state = from.code_size_state;
  s.default_size = from.default_size;
  s.eip_mask = from.eip_mask;
  s.mode = (s.mode & ~REC_MODE_KEEP_MASK) | (from.mode & REC_MODE_KEEP_MASK);
  s.scratch = from.scratch;
  s.ldtr = from.ldtr;
  s.tr = from.tr;
  s.ldt_desc_host = from.ldt_desc_host;
  s.tss_host = from.tss_host;
  s.tss_limit = from.tss_limit;
  s.tss32 = from.tss32;
  s.io_bitmap_host = from.io_bitmap_host;
  rec_update_flat_data();
  rec_locate_page_directory();
  // The stubs follow the width that came back; the TLB may hold a page of
  // the abandoned task's tables.
  if (s.mode & REC_MODE_STACK32) rec_select_stack32();
  else rec_select_stack16();
}

}  // namespace

// --- Descriptors ---------------------------------------------------------------

CpuDescriptor rec_read_gdt_descriptor(uint32_t selector) {
  uint32_t entry = rec_state.gdt_host + (selector & CPU_SELECTOR_INDEX_MASK);
  return {rec_phys_read(entry, 4), rec_phys_read(entry + 4, 4), false};
}

CpuDescriptor rec_read_descriptor(uint32_t selector, RecLinearWalk walk) {
  if (!(selector & CPU_SELECTOR_TI)) return rec_read_gdt_descriptor(selector);
  uint32_t entry = rec_state.ldt_desc_host;
  CpuDescriptor ldt{rec_phys_read(entry, 4), rec_phys_read(entry + 4, 4), false};
  uint32_t linear = ldt.base() + (selector & CPU_SELECTOR_INDEX_MASK);
  uint32_t low = rec_phys_read(walk(linear), 4);
  uint32_t high = rec_phys_read(walk(linear + 4), 4);
  return {low, high, true};
}

uint32_t rec_descriptor_high(uint32_t selector) {
  return (rec_read_descriptor(selector & CPU_SELECTOR_MASK).high >> DESCRIPTOR_HIGH_SHIFT) & 0xFFFF;
}

uint32_t rec_descriptor_limit(uint32_t selector) { return rec_read_descriptor(selector & CPU_SELECTOR_MASK).raw_limit(); }

bool rec_selector_in_table(uint32_t selector) {
  uint32_t last = (selector & CPU_SELECTOR_INDEX_MASK) + DESCRIPTOR_LAST_BYTE;
  if (!(selector & CPU_SELECTOR_TI)) return last <= rec_state.gdtr_limit;
  uint32_t entry = rec_state.ldt_desc_host;
  CpuDescriptor ldt{rec_phys_read(entry, 4), rec_phys_read(entry + 4, 4), false};
  return last <= ldt.scaled_limit();
}

// --- Segment loads -------------------------------------------------------------

void rec_load_segment(uint32_t selector, uint32_t index) {
  RecompilerState& s = rec_state;
  index &= REC_SEG_INDEX_MASK;
  selector &= CPU_SELECTOR_MASK;
  s.selectors[index] = selector;
  if (s.v86) {
    s.seg_base[index] = selector << CPU_REAL_MODE_SHIFT;
    s.seg_limit[index] = CPU_V86_LIMIT;
    s.seg_top[index] = 0;
  } else if (!protected_mode()) {
    s.seg_base[index] = selector << CPU_REAL_MODE_SHIFT;
  } else {
    CpuDescriptor d = rec_read_descriptor(selector);
    s.seg_base[index] = d.base();
    if (d.ldt && !d.present()) {
      s.selectors[index] = 0;
      rec_update_flat_data();
      rec_raise(REC_VECTOR_NOT_PRESENT, selector);
    }
    s.seg_limit[index] = d.scaled_limit();
    set_top(index, d.expand_down_top());
  }
  rec_update_flat_data();
}

void rec_locate_segment_tops() {
  RecompilerState& s = rec_state;
  bool descriptors = (s.mode & REC_MODE_PE) && !s.v86;
  for (uint32_t index = REC_SEG_ES; index <= REC_SEG_GS; ++index)
    s.seg_top[index] = descriptors ? rec_read_descriptor(s.selectors[index], rec_page_translate).expand_down_top() : 0;
  rec_tlb_flush();
}

void rec_update_flat_data() {
  RecompilerState& s = rec_state;
  bool flat = (s.mode & (REC_MODE_PE | REC_MODE_PG)) == REC_MODE_PE && !s.v86 &&
              (s.seg_base[REC_SEG_DS] | s.seg_base[REC_SEG_ES] | s.seg_base[REC_SEG_SS]) == 0;
  if (flat) s.mode |= REC_MODE_FLAT_DATA;
  else s.mode &= ~REC_MODE_FLAT_DATA;
}

void rec_load_ss(uint32_t selector) {
  rec_load_segment(selector, REC_SEG_SS);
  bool stack32 = false;
  if (protected_mode() && !rec_state.v86) stack32 = rec_read_descriptor(selector & CPU_SELECTOR_MASK).size32();
  rec_set_stack_width(stack32);
}

void rec_set_stack_width(bool stack32) {
  RecompilerState& s = rec_state;
  if (((s.mode & REC_MODE_STACK32) != 0) == stack32) return;
  if (stack32) {
    s.mode |= REC_MODE_STACK32;
    rec_select_stack32();
  } else {
    s.mode &= ~REC_MODE_STACK32;
    rec_select_stack16();
  }
}

void rec_set_code_size(bool size32) {
  if (size32) {
    rec_state.code_size_state = REC_CODE_PROT32;
    code32();
  } else {
    rec_state.code_size_state = REC_CODE_PROT16;
    code16();
  }
}

// --- Far transfers --------------------------------------------------------------

void rec_far_jump(uint32_t selector, uint32_t offset) {
  RecompilerState& s = rec_state;
  s.eip = offset;
  rec_load_segment(selector, REC_SEG_CS);
  if (!protected_mode()) {
    real_mode_code();
  } else if (s.v86) {
    code16();
    s.eip &= OFFSET16_MASK;
  } else {
    rec_set_code_size(rec_descriptor_high(selector) & CPU_RIGHTS_DB);
  }
}

void rec_far_transfer(uint32_t selector, uint32_t offset, bool call) {
  RecompilerState& s = rec_state;
  s.eip = offset;
  selector &= CPU_SELECTOR_MASK;
  if (!protected_mode()) {
    rec_load_segment(selector, REC_SEG_CS);
    real_mode_code();
    return;
  }
  s.scratch = s.selectors[REC_SEG_CS];
  s.selectors[REC_SEG_CS] = selector;
  if (s.v86) {
    s.seg_base[REC_SEG_CS] = selector << CPU_REAL_MODE_SHIFT;
    s.seg_limit[REC_SEG_CS] = CPU_V86_LIMIT;
    code16();
    s.eip &= OFFSET16_MASK;
    return;
  }
  rec_far_transfer_desc(call, true);
}

void rec_far_transfer_desc(bool call, bool resolve) {
  RecompilerState& s = rec_state;
  uint32_t selector = s.selectors[REC_SEG_CS];
  s.prev_cpl = s.cpl;
  s.cpl = static_cast<uint8_t>(selector & CPU_RPL_MASK);
  CpuDescriptor d = rec_read_descriptor(selector);
  s.seg_base[REC_SEG_CS] = d.base();
  if (!d.present()) rec_raise(REC_VECTOR_NOT_PRESENT, selector);
  if (resolve) rec_gate_transfer(d, call);
  else code_segment(d);
}

void rec_gate_transfer(const CpuDescriptor& d, bool call) {
  switch (d.access() & CPU_ACCESS_KIND_MASK) {
    case KIND_CALL_GATE_286: call_gate(d, false, call); break;
    case KIND_CALL_GATE_386: call_gate(d, true, call); break;
    case KIND_TSS_386_AVAILABLE: rec_task_switch(call); break;
    default: code_segment(d); break;
  }
}

bool rec_far_target_keeps_return(uint32_t selector) {
  switch (rec_read_descriptor(selector & CPU_SELECTOR_MASK).access() & CPU_ACCESS_KIND_MASK) {
    case KIND_TSS_386_AVAILABLE:
    case KIND_CALL_GATE_286:
    case KIND_CALL_GATE_386: return true;
    default: return false;
  }
}

// --- The restart point ------------------------------------------------------------

void rec_transfer_begin(uint32_t next_eip) {
  if (transfer_start.depth++ != 0) return;
  transfer_start.next_eip = next_eip;
  transfer_start.state = rec_state;
}

void rec_transfer_end() {
  if (transfer_start.depth != 0) --transfer_start.depth;
}

// From here a fault is raised in the new task, at its first instruction
// and with its flags.
void rec_transfer_commit() {
  RecompilerState& s = rec_state;
  if (transfer_start.depth == 0) return;
  s.eip_instr = s.eip;
  s.thunk_eip = s.eip;
  s.thunk_flags = s.flag_image;
  transfer_start.state = s;
}

void rec_transfer_restore() {
  if (transfer_start.depth == 0) return;
  transfer_start.depth = 0;
  put_back(transfer_start.state);
}

bool rec_transfer_active() { return transfer_start.depth != 0; }

uint32_t rec_transfer_next_eip() { return transfer_start.next_eip; }
