// Interrupt and exception delivery.
#include "cpu/recompiler/delivery.h"

#include "cpu/interp/descriptor.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/task_switch.h"
#include "machine/board.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t VECTOR_MASK = 0xFF;
constexpr uint32_t VECTOR_TABLE_ENTRY_BYTES = 4;
constexpr uint32_t IDT_ENTRY_BYTES = 8;
constexpr uint32_t EFLAGS_VM = 0x20000;
// The error code of an interrupt refused in V86 mode: its IDT entry.
constexpr uint32_t IDT_ERROR_CODE_SHIFT = 3;
constexpr uint32_t IDT_ERROR_CODE_IDT = 2;

enum class Delivering { nothing, interrupt, fault };
Delivering delivering = Delivering::nothing;

struct Gate {
  uint32_t selector;
  uint32_t offset;
  bool size32;
};

// Only the size bit of the access byte is read; a 286 gate has a 16-bit
// offset (bytes 6-7 are reserved in it).
Gate read_gate(uint32_t vector) {
  uint32_t entry = rec_state.idt_host + (vector & VECTOR_MASK) * IDT_ENTRY_BYTES;
  uint32_t low = rec_phys_read(entry, 4);
  uint32_t high = rec_phys_read(entry + 4, 4);
  bool size32 = (high >> 8) & CPU_ACCESS_TYPE_386;
  return {(low >> 16) & CPU_SELECTOR_MASK, (low & 0xFFFF) | (size32 ? high & 0xFFFF0000 : 0), size32};
}

// Interrupts off in the handler: IF and any interrupt check it had asked
// for.
inline void interrupts_off() { rec_state.run_flags &= ~REC_RUN_CHECK_DUE; }

// Real mode: FLAGS, CS and IP as words, then the handler from the vector
// table at physical 0 (IDTR plays no part in real mode). No error code is
// pushed; TF stays.
void deliver_real_mode(uint32_t vector) {
  RecompilerState& s = rec_state;
  rec_push16(rec_get_eflags() & 0xFFFF);
  rec_push16(s.selectors[REC_SEG_CS]);
  rec_push16(s.eip & 0xFFFF);
  uint32_t entry = rec_phys_read((vector & VECTOR_MASK) * VECTOR_TABLE_ENTRY_BYTES, 4);
  interrupts_off();
  rec_far_jump(entry >> 16, entry & 0xFFFF);
}

// A gate to a more privileged level takes the stack of that level from the
// task segment and keeps the old SS:ESP on it, with the gate's width.
void switch_to_inner_stack(const Gate& gate, uint32_t level) {
  RecompilerState& s = rec_state;
  uint32_t old_ss = s.selectors[REC_SEG_SS];
  uint32_t old_esp = s.regs[REC_REG_ESP];
  rec_load_inner_stack(level);
  if (gate.size32) {
    rec_push32(old_ss);
    rec_push32(old_esp);
  } else {
    rec_push16(old_ss);
    rec_push16(old_esp & 0xFFFF);
  }
}

void deliver_protected(const Gate& gate, uint32_t error_code, bool has_error_code) {
  RecompilerState& s = rec_state;
  uint32_t level = gate.selector & CPU_RPL_MASK;
  if (level < s.cpl) switch_to_inner_stack(gate, level);
  if (gate.size32) {
    rec_push32(rec_get_eflags());
    rec_push32(s.selectors[REC_SEG_CS]);
    rec_push32(s.eip);
    if (has_error_code) rec_push32(error_code);
  } else {
    rec_push16(rec_get_eflags() & 0xFFFF);
    rec_push16(s.selectors[REC_SEG_CS]);
    rec_push16(s.eip & 0xFFFF);
    if (has_error_code) rec_push16(error_code & 0xFFFF);
  }
  interrupts_off();
  s.nt = 0;
  rec_far_transfer(gate.selector, gate.offset, false);
}

// Out of V86 mode: the ring-0 stack of the task segment, the V86 segments
// saved on it (nine dwords, ten with an error code) and cleared, CPL and
// IOPL 0; the previous privilege level stays as it was.
void deliver_v86(const Gate& gate, uint32_t error_code, bool has_error_code) {
  RecompilerState& s = rec_state;
  uint32_t old_ss = s.selectors[REC_SEG_SS];
  uint32_t old_esp = s.regs[REC_REG_ESP];
  uint32_t eflags = rec_get_eflags() | EFLAGS_VM;
  s.v86 = 0;
  rec_load_inner_stack(0);
  rec_push32(s.selectors[REC_SEG_GS]);
  rec_push32(s.selectors[REC_SEG_FS]);
  rec_push32(s.selectors[REC_SEG_DS]);
  rec_push32(s.selectors[REC_SEG_ES]);
  rec_push32(old_ss);
  rec_push32(old_esp);
  rec_push32(eflags);
  rec_push32(s.selectors[REC_SEG_CS]);
  rec_push32(s.eip);
  if (has_error_code) rec_push32(error_code);
  for (uint32_t index : {REC_SEG_ES, REC_SEG_DS, REC_SEG_FS, REC_SEG_GS}) {
    s.selectors[index] = 0;
    s.seg_base[index] = 0;
  }
  rec_update_flat_data();
  interrupts_off();
  s.iopl = 0;
  s.cpl = 0;
  s.nt = 0;
  rec_far_jump(gate.selector, gate.offset);
}

void deliver(uint32_t vector, uint32_t error_code, bool has_error_code);

// Not a fault of this delivery: the interrupt itself is refused, at the
// instruction, and the refusal is delivered as an interrupt.
void refuse_v86_interrupt(uint32_t vector) {
  delivering = Delivering::interrupt;
  rec_state.eip = rec_faulting_eip();
  deliver(REC_VECTOR_GENERAL_PROTECTION, (vector & VECTOR_MASK) << IDT_ERROR_CODE_SHIFT | IDT_ERROR_CODE_IDT, true);
}

// A task switch through the gate saves the interrupted EIP as the
// outgoing one.
void deliver(uint32_t vector, uint32_t error_code, bool has_error_code) {
  RecompilerState& s = rec_state;
  rec_transfer_begin(s.eip);
  if (!(s.mode & REC_MODE_PE)) {
    deliver_real_mode(vector);
  } else {
    Gate gate = read_gate(vector);
    if (!s.v86) deliver_protected(gate, error_code, has_error_code);
    else if (!has_error_code && gate.selector == 0) refuse_v86_interrupt(vector);
    else deliver_v86(gate, error_code, has_error_code);
  }
  rec_transfer_end();
}

// An interrupt, not a fault: a fault while delivering it is delivered in
// its turn.
void deliver_interrupt(uint32_t vector) {
  delivering = Delivering::interrupt;
  deliver(vector, 0, false);
  delivering = Delivering::nothing;
}

// The machine has no double fault: the CPU stops for the rest of the slice
// and the machine resets it.
void shutdown() {
  emu_request_set(EMU_REQ_CPU_RESET);
  cpu_slice_budget = cpu_slice_cycles;
}

}  // namespace

void rec_deliver_interrupt(uint32_t vector) { deliver(vector, 0, false); }

void rec_deliver_interrupt_code(uint32_t vector, uint32_t error_code) { deliver(vector, error_code, true); }

void rec_int_protected(uint32_t vector, uint32_t next_eip) {
  rec_state.eip = next_eip & rec_state.eip_mask;
  deliver_interrupt(vector);
}

void rec_external_interrupt(uint32_t vector) { deliver_interrupt(vector); }

void rec_deliver_raised(uint32_t vector, uint32_t error_code) {
  if (delivering == Delivering::fault) {
    delivering = Delivering::nothing;
    shutdown();
    return;
  }
  delivering = Delivering::fault;
  rec_exception_delivery(vector, error_code);
  delivering = Delivering::nothing;
}

void rec_delivery_abandoned() { delivering = Delivering::nothing; }
