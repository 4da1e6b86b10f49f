// Raising and abandoning, the composed EFLAGS, and the host divide-fault
// hook.
#include "cpu/recompiler/system.h"

#include "cpu/recompiler/entry.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/delivery.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/translation_cache.h"
#include "platform/faults.h"

RecExceptionDelivery rec_exception_delivery = rec_deliver_exception;

namespace {

constexpr uint32_t EFLAGS_TF_SHIFT = 8;
constexpr uint32_t EFLAGS_IF_SHIFT = 9;
constexpr uint32_t EFLAGS_DF_SHIFT = 10;
constexpr uint32_t EFLAGS_IOPL_SHIFT = 12;
constexpr uint32_t EFLAGS_NT_SHIFT = 14;
constexpr uint32_t EFLAGS_ALWAYS_ONE = 0x2;

// The faulting instruction's EIP and the live flags: the companion's own,
// or those the last thunk from emitted code stored. A far transfer in
// progress puts back the registers it found first.
void take_faulting_position() {
  RecompilerState& s = rec_state;
  rec_transfer_restore();
  s.eip = rec_faulting_eip();
  if (!s.in_companion) s.flag_image = s.thunk_flags;
  s.in_companion = 0;
  // The abandoned instruction's prefixes end with it.
  s.prefix_length = 0;
  s.mode = (s.mode & ~(REC_MODE_SIZE_BITS | REC_MODE_SEGOVR)) | s.default_size;
}

}  // namespace

uint32_t rec_faulting_eip() {
  const RecompilerState& s = rec_state;
  return s.in_companion ? s.eip_instr : s.thunk_eip & s.eip_mask;
}

void rec_deliver_exception(uint32_t vector, uint32_t error_code) {
  if (error_code == REC_NO_ERROR_CODE) rec_deliver_interrupt(vector);
  else rec_deliver_interrupt_code(vector, error_code);
}

extern "C" uint32_t rec_raise_deliver(uint32_t vector, uint32_t error_code) {
  take_faulting_position();
  rec_deliver_raised(vector, error_code);
  return rec_linear_to_phys(rec_state.eip);
}

extern "C" uint32_t rec_abort_locate() {
  take_faulting_position();
  rec_delivery_abandoned();
  return rec_linear_to_phys(rec_state.eip);
}

void rec_raise(uint32_t vector, uint32_t error_code) { rec_raise_saved(vector, error_code); }

void rec_abort() { rec_abort_saved(); }

uint32_t rec_get_eflags() { return rec_eflags_of(rec_state); }

uint32_t rec_eflags_of(const RecompilerState& s) {
  return (s.flag_image & REC_FLAG_IMAGE_MASK) | s.df << EFLAGS_DF_SHIFT |
         (s.run_flags & REC_RUN_IF) << EFLAGS_IF_SHIFT | s.tf << EFLAGS_TF_SHIFT | EFLAGS_ALWAYS_ONE |
         static_cast<uint32_t>(s.iopl) << EFLAGS_IOPL_SHIFT | s.nt << EFLAGS_NT_SHIFT;
}

void rec_set_eflags(uint32_t value) {
  RecompilerState& s = rec_state;
  s.flag_image = (value & REC_FLAG_IMAGE_MASK) | s.host_flag_bits;
  s.df = (value >> EFLAGS_DF_SHIFT) & 1;
  for (int32_t i = 0; i < 3; ++i) s.string_step[i] = (s.df ? -1 : 1) * (1 << i);
  s.tf = (value >> EFLAGS_TF_SHIFT) & 1;
  s.iopl = static_cast<uint8_t>((value >> EFLAGS_IOPL_SHIFT) & 3);
  s.nt = (value >> EFLAGS_NT_SHIFT) & 1;
  if ((value >> EFLAGS_IF_SHIFT) & 1) s.run_flags |= REC_RUN_IF;
  else s.run_flags &= ~REC_RUN_CHECK_DUE;
}

void rec_set_eflags_and_rearm(uint32_t value) {
  rec_set_eflags(value);
  if (rec_state.run_flags & REC_RUN_IF) rec_state.run_flags |= REC_RUN_IRQ_CHECK;
}

namespace {

// Only emitted code relies on the host's divide fault: a fault anywhere
// else, on another thread, or while the recompiler is not running is left
// to recur as a crash.
bool divide_fault_filter(HostFaultContext& c) {
  RecompilerState& s = rec_state;
  if (!rec_running_here()) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(s.cache_base);
  if (!start || c.eip < start || c.eip - start >= REC_CODE_AREA_SPAN) return false;
  s.thunk_eip = c.ebp;
  s.thunk_flags = c.edi;
  c.eip = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&rec_raise_exception));
  c.ecx = REC_VECTOR_DIVIDE;
  c.edx = REC_NO_ERROR_CODE;
  return true;
}

}  // namespace

void rec_install_divide_fault_hook() { faults_install_divide_filter(divide_fault_filter); }
