// Far CALL, JMP and RETF, the software interrupts, IRET, PUSHF and POPF.
#include "cpu/recompiler/transfer_helpers.h"

#include "cpu/interp/descriptor.h"
#include "cpu/recompiler/delivery.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/task_switch.h"

namespace {

constexpr uint32_t OFFSET16_MASK = 0xFFFF;
constexpr uint32_t EFLAGS_IF = 0x200;
constexpr uint32_t EFLAGS_IF_SHIFT = 9;
constexpr uint32_t EFLAGS_IOPL = 0x3000;
constexpr uint32_t EFLAGS_IOPL_SHIFT = 12;
constexpr uint32_t EFLAGS_VM = 0x20000;
constexpr uint32_t VECTOR_OVERFLOW = 4;
constexpr uint32_t V86_IRET_IOPL = 3;

inline bool protected_mode() { return rec_state.mode & REC_MODE_PE; }
inline bool op32() { return rec_state.mode & REC_MODE_OP32; }

// A push or pop of the operand size; a 16-bit value comes zero-extended.
inline uint32_t pop_operand() { return op32() ? rec_pop32() : rec_pop16(); }
inline void push_operand(uint32_t value) {
  if (op32()) rec_push32(value);
  else rec_push16(value & OFFSET16_MASK);
}

// The POPF rules: IOPL changes only at CPL 0, IF only while CPL <= IOPL.
uint32_t popf_filter(uint32_t value) {
  const RecompilerState& s = rec_state;
  if (s.cpl != 0) value = (value & ~EFLAGS_IOPL) | static_cast<uint32_t>(s.iopl) << EFLAGS_IOPL_SHIFT;
  if (s.iopl < s.cpl) value = (value & ~EFLAGS_IF) | (s.run_flags & REC_RUN_IF) << EFLAGS_IF_SHIFT;
  return value;
}

// An outer stack pointer popped by a return to a less privileged level,
// with the operand size of the return (the transfer has already switched
// to the new code's size): a 16-bit pop replaces only SP.
void pop_outer_stack(bool size32) {
  RecompilerState& s = rec_state;
  uint32_t pointer = size32 ? rec_pop32() : rec_pop16();
  uint32_t selector = (size32 ? rec_pop32() : rec_pop16()) & CPU_SELECTOR_MASK;
  if (size32) s.regs[REC_REG_ESP] = pointer;
  else s.regs[REC_REG_ESP] = (s.regs[REC_REG_ESP] & 0xFFFF0000) | (pointer & OFFSET16_MASK);
  rec_load_ss(selector);
}

// IRET in V86 mode: only at IOPL 3, with the POPF rules; VM is not popped.
void iret_v86() {
  if (rec_state.iopl != V86_IRET_IOPL) rec_raise(REC_VECTOR_GENERAL_PROTECTION, 0);
  uint32_t offset = pop_operand();
  uint32_t selector = pop_operand() & CPU_SELECTOR_MASK;
  rec_set_eflags_and_rearm(popf_filter(pop_operand()));
  rec_far_transfer(selector, offset, false);
}

// IRETD with VM set in the popped EFLAGS: the V86 segments come from the
// stack, CPL 3, the 16-bit stack.
void iret_to_v86(uint32_t selector, uint32_t offset) {
  RecompilerState& s = rec_state;
  s.v86 = 1;
  uint32_t esp = rec_pop32();
  uint32_t ss = rec_pop32();
  uint32_t es = rec_pop32();
  uint32_t ds = rec_pop32();
  uint32_t fs = rec_pop32();
  uint32_t gs = rec_pop32();
  rec_load_segment(es, REC_SEG_ES);
  rec_load_segment(ds, REC_SEG_DS);
  rec_load_segment(fs, REC_SEG_FS);
  rec_load_segment(gs, REC_SEG_GS);
  rec_load_ss(ss);
  s.regs[REC_REG_ESP] = esp;
  s.cpl = 3;
  rec_far_jump(selector, offset);
}

// IOPL and IF are taken as popped. IRETD to the same level is a far jump.
void iret_protected(uint32_t next_eip) {
  RecompilerState& s = rec_state;
  if (s.nt) {
    rec_task_return(next_eip);
    return;
  }
  if (!op32()) {
    uint32_t offset = rec_pop16();
    uint32_t selector = rec_pop16();
    rec_set_eflags_and_rearm(rec_pop16());
    bool outer = (selector & CPU_RPL_MASK) != s.cpl;
    rec_far_transfer(selector, offset, false);
    if (outer) pop_outer_stack(false);
    return;
  }
  uint32_t offset = rec_pop32();
  uint32_t selector = rec_pop32() & CPU_SELECTOR_MASK;
  uint32_t eflags = rec_pop32();
  rec_set_eflags(eflags);
  if (eflags & EFLAGS_VM) {
    iret_to_v86(selector, offset);
  } else if ((selector & CPU_RPL_MASK) == s.cpl) {
    rec_far_jump(selector, offset);
  } else {
    rec_far_transfer(selector, offset, false);
    pop_outer_stack(true);
  }
}

}  // namespace

extern "C" {

void REC_REGPARM rec_call_far(uint32_t offset, uint32_t selector, uint32_t next_eip) {
  RecompilerState& s = rec_state;
  next_eip &= s.eip_mask;
  rec_transfer_begin(next_eip);
  if (!protected_mode() || s.v86 || !rec_far_target_keeps_return(selector)) {
    push_operand(s.selectors[REC_SEG_CS]);
    push_operand(next_eip);
  }
  rec_far_transfer(selector, offset, true);
  rec_transfer_end();
}

void REC_REGPARM rec_jmp_far(uint32_t offset, uint32_t selector, uint32_t next_eip) {
  rec_transfer_begin(next_eip & rec_state.eip_mask);
  rec_far_transfer(selector, offset, false);
  rec_transfer_end();
}

// A return to an outer level releases the immediate twice, as the i386
// does: from the inner stack after CS:EIP, and from the caller's stack after
// its SS:ESP (the parameters a call gate copied are on both). Each release
// follows the width of the stack the pointer then addresses.
void REC_REGPARM rec_retf(uint32_t release, uint32_t next_eip) {
  RecompilerState& s = rec_state;
  rec_transfer_begin(next_eip & s.eip_mask);
  bool size32 = op32();
  uint32_t offset = pop_operand();
  uint32_t selector = pop_operand() & CPU_SELECTOR_MASK;
  release &= OFFSET16_MASK;
  auto release_stack = [&] {
    if (s.mode & REC_MODE_STACK32) s.regs[REC_REG_ESP] += release;
    else s.regs[REC_REG_ESP] = (s.regs[REC_REG_ESP] & 0xFFFF0000) | ((s.regs[REC_REG_ESP] + release) & OFFSET16_MASK);
  };
  release_stack();
  if (!protected_mode()) {
    rec_far_jump(selector, offset);
  } else if (!s.v86 && (selector & CPU_RPL_MASK) > s.cpl) {
    rec_far_transfer(selector, offset, false);
    pop_outer_stack(size32);
    release_stack();
  } else {
    rec_far_transfer(selector, offset, false);
  }
  rec_transfer_end();
}

void REC_REGPARM rec_int(uint32_t vector, uint32_t next_eip) { rec_int_protected(vector, next_eip); }

void REC_REGPARM rec_into(uint32_t next_eip) {
  if (rec_state.flag_image & REC_FLAG_OF) rec_int_protected(VECTOR_OVERFLOW, next_eip);
  else rec_state.eip = next_eip & rec_state.eip_mask;
}

// Real mode: IRET and IRETD take every flag bit they pop; only IRET
// re-arms the interrupt check.
void REC_REGPARM rec_iret(uint32_t next_eip) {
  RecompilerState& s = rec_state;
  next_eip &= s.eip_mask;
  rec_transfer_begin(next_eip);
  if (!protected_mode()) {
    uint32_t offset = pop_operand();
    uint32_t selector = pop_operand() & CPU_SELECTOR_MASK;
    if (op32()) rec_set_eflags(rec_pop32());
    else rec_set_eflags_and_rearm(rec_pop16());
    rec_far_jump(selector, offset);
  } else if (s.v86) {
    iret_v86();
  } else {
    iret_protected(next_eip);
  }
  rec_transfer_end();
}

// VM and RF are never pushed.
void REC_REGPARM rec_pushf() { push_operand(rec_get_eflags()); }

void REC_REGPARM rec_popf() { rec_set_eflags_and_rearm(popf_filter(pop_operand())); }

}  // extern "C"
