// Interim delivery until segment loads and gates exist: real mode only, protected-mode vectors are not entered.
#include "cpu/recompiler/segments.h"

#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/system.h"

namespace {

constexpr uint32_t REAL_MODE_SHIFT = 4;
constexpr uint32_t VECTOR_ENTRY_BYTES = 4;

// FLAGS, CS and IP pushed, IF and TF cleared, CS:IP from the vector table.
void deliver_real_mode(uint32_t vector) {
  RecompilerState& s = rec_state;
  if ((s.mode & REC_MODE_PE) || s.v86) return;
  rec_push16(rec_get_eflags() & 0xFFFF);
  rec_push16(s.selectors[REC_SEG_CS]);
  rec_push16(s.eip & 0xFFFF);
  s.run_flags &= ~REC_RUN_IF;
  s.tf = 0;
  uint32_t entry = s.idtr_base + (vector & 0xFF) * VECTOR_ENTRY_BYTES;
  uint32_t target = rec_phys_read(entry, 2) | rec_phys_read(entry + 2, 2) << 16;
  s.selectors[REC_SEG_CS] = target >> 16;
  s.seg_base[REC_SEG_CS] = (target >> 16) << REAL_MODE_SHIFT;
  s.eip = target & 0xFFFF;
}

}  // namespace

void rec_deliver_interrupt(uint32_t vector) { deliver_real_mode(vector); }

// Real mode pushes no error code.
void rec_deliver_interrupt_code(uint32_t vector, uint32_t) { deliver_real_mode(vector); }

namespace {

constexpr uint32_t SELECTOR_MASK = 0xFFFF;
constexpr uint32_t V86_LIMIT = 0xFFFF;

// Interim until descriptor loads exist: a protected-mode segment load is an invalid opcode.
void load_protected(uint32_t) { rec_raise(REC_VECTOR_INVALID_OPCODE, REC_NO_ERROR_CODE); }

}  // namespace

void rec_load_segment(uint32_t selector, uint32_t index) {
  RecompilerState& s = rec_state;
  if ((s.mode & REC_MODE_PE) && !s.v86) load_protected(selector);
  selector &= SELECTOR_MASK;
  s.selectors[index] = selector;
  s.seg_base[index] = selector << REAL_MODE_SHIFT;
  if (s.v86) s.seg_limit[index] = V86_LIMIT;
}

void rec_load_ss(uint32_t selector) {
  rec_load_segment(selector, REC_SEG_SS);
  if (rec_state.mode & REC_MODE_STACK32) {
    rec_state.mode &= ~REC_MODE_STACK32;
    rec_select_stack16();
  }
}
