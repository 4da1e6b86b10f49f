// The templates of translated code, its exits and their run-time rewrites.
#include "cpu/recompiler/emitted_code.h"

#include <cassert>
#include <cstring>

#include "cpu/recompiler/companion/companion.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/scheduler.h"

namespace {

// What rec_chain_exit tells its assembly entry to do.
constexpr uintptr_t CHAIN_RETURN = 0;      // back to the run loop, the exit's cycles charged there
constexpr uintptr_t CHAIN_SLICE_OVER = 1;  // back to the run loop, the cycles counted here

uint64_t chain_result(uint32_t phys, uintptr_t action) { return uint64_t{phys} << 32 | action; }

bool in_entered_page(uint32_t phys) { return phys >> REC_PAGE_SHIFT == rec_state.code_phys >> REC_PAGE_SHIFT; }

// The successor a link may enter (behind its guard): translated, in a page
// whose slot stays, for the mode in force (which is the running block's);
// null while there is none.
const uint8_t* link_target(uint32_t phys) {
  uint16_t desc = rec_cache.page_desc[phys >> REC_PAGE_SHIFT];
  if (desc & REC_PAGE_INVALID) return nullptr;
  uint32_t slot = desc & REC_PAGE_LOOKUP_MASK;
  uint16_t entry = rec_cache.slot_offsets[slot][phys & REC_PAGE_OFFSET_MASK] & REC_OFFSET_MASK;
  if (entry <= REC_OFFSET_STUB) return nullptr;
  const uint8_t* block = rec_slot_address(slot) + entry;
  if (!rec_guard_passes(block, rec_state.mode)) return nullptr;
  return block + REC_GUARD_BYTES;
}

// A link just made: the exit's cycles counted, then on into the target
// unless the slice is over or an interrupt check is due.
uint64_t linked_result(uint32_t phys, uint32_t cycles, const uint8_t* target) {
  cpu_slice_cycles += cycles;
  if (cpu_slice_cycles >= cpu_slice_budget || rec_state.run_flags >= REC_RUN_CHECK_DUE)
    return chain_result(phys, CHAIN_SLICE_OVER);
  return chain_result(phys, reinterpret_cast<uintptr_t>(target));
}

}  // namespace

// --- Templates ---------------------------------------------------------------

void rec_emit_guard(X86Encoder& out, uint8_t key, uint8_t mask) {
  out.mov(AL, host_abs(&rec_state.mode), HOST_BYTE);
  out.alu_imm(HostAlu::AND, AL, mask, HOST_BYTE);
  out.alu_imm(HostAlu::CMP, AL, key, HOST_BYTE);
  out.jcc(HostCondition::NE, reinterpret_cast<const void*>(&rec_guard_fail));
}

void rec_emit_capture_flags(X86Encoder& out) {
  out.pushfd();
  out.pop(EDI);
}

void rec_emit_capture_logic_flags(X86Encoder& out) {
  out.lahf();
  out.movzx(EDI, AH, HOST_BYTE);
}

void rec_emit_load_flags(X86Encoder& out) {
  out.push(EDI);
  out.popfd();
}

void rec_emit_load_carry(X86Encoder& out) { out.bt_imm(EDI, 0); }

uint8_t* rec_emit_advance(X86Encoder& out, uint32_t n) {
  out.lea(EBP, EBP, static_cast<int32_t>(n));
  return out.position() - 1;
}

void rec_emit_exit(X86Encoder& out, RecExit exit, uint32_t cycles) {
  switch (exit) {
    case RecExit::SELF_PATCHING:
      out.call(reinterpret_cast<const void*>(&rec_exit_patch));
      out.mov_imm(EAX, cycles);
      out.ret();
      break;
    case RecExit::DYNAMIC:
      out.mov_imm(EAX, cycles);
      out.call(reinterpret_cast<const void*>(&rec_exit_dynamic));
      out.ret();
      break;
    case RecExit::PREDICTED: {
      uint8_t* start = out.position();
      out.mov_imm(EAX, cycles);
      out.call(reinterpret_cast<const void*>(&rec_exit_return));
      out.ret();
      while (out.position() < start + REC_GUESS_BYTES) out.nop();
      // The room of the linked form, which reads its cycles here.
      out.mov_imm(EAX, cycles);
      while (out.position() < start + REC_GUESS_BYTES + REC_CHAIN_EXIT_BYTES) out.nop();
      rec_emit_exit(out, RecExit::DYNAMIC, cycles);
      break;
    }
    case RecExit::CHAINABLE: {
      uint8_t* start = out.position();
      out.mov_imm(EAX, cycles);
      out.mov_imm(EDX, 0);  // the successor's address once constant
      out.call(reinterpret_cast<const void*>(&rec_exit_chain));
      out.ret();
      // The room the linked form takes, never run before it is written.
      while (out.position() < start + REC_CHAIN_EXIT_BYTES) out.nop();
      break;
    }
  }
}

void rec_emit_companion_call(X86Encoder& out) {
  out.mov(host_abs(&rec_state.eip), EBP, HOST_DWORD);
  out.mov(host_abs(&rec_state.flag_image), EDI, HOST_DWORD);
  out.call(reinterpret_cast<const void*>(&rec_interp_one_thunk));
  out.mov(EBP, host_abs(&rec_state.eip), HOST_DWORD);
  out.mov(EDI, host_abs(&rec_state.flag_image), HOST_DWORD);
}

void rec_emit_raise(X86Encoder& out, uint32_t vector) {
  out.mov_imm(ECX, vector);
  out.mov_imm(EDX, REC_NO_ERROR_CODE);
  out.jmp(reinterpret_cast<const void*>(&rec_raise_exception));
}

// --- Rewrites ---------------------------------------------------------------------

void rec_rewrite_patched(uint8_t* call, uint32_t phys) {
  X86Encoder out(call);
  out.mov_imm(EDX, phys);
}

void rec_rewrite_constant(uint8_t* exit, uint32_t phys) {
  X86Encoder out(exit + REC_CHAIN_CONSTANT_AT);
  out.mov_imm(EDX, phys);
  out.ret();
}

// The chain goes on into the target while no interrupt check is due and
// the slice lasts; else the run loop takes the successor's address, the
// cycles counted.
void rec_rewrite_linked(uint8_t* exit, uint32_t phys, const uint8_t* target) {
  uint32_t cycles;
  std::memcpy(&cycles, exit + REC_CHAIN_CYCLES_AT, sizeof cycles);
  X86Encoder out(exit);
  // The count grows in place and the budget is compared with it: four
  // instructions where a load, an add and a store of it would take five.
  out.alu_imm(HostAlu::ADD, host_abs(&cpu_slice_cycles), cycles, HOST_DWORD);
  out.alu_imm(HostAlu::CMP, host_abs(&rec_state.run_flags), REC_RUN_CHECK_DUE, HOST_BYTE);
  uint8_t* check_due = out.jcc_forward(HostCondition::AE);
  out.mov(EAX, host_abs(&cpu_slice_budget), HOST_DWORD);
  out.alu(HostAlu::CMP, EAX, host_abs(&cpu_slice_cycles), HOST_DWORD);
  out.jcc(HostCondition::A, target);
  out.bind(check_due);
  out.alu(HostAlu::XOR, EAX, EAX, HOST_DWORD);
  out.mov_imm(EDX, phys);
  out.ret();
}

void rec_rewrite_guess(uint8_t* exit, uint32_t distance) {
  X86Encoder out(exit);
  out.lea_disp32(ECX, EBX, static_cast<int32_t>(distance));
  out.alu(HostAlu::CMP, ECX, EBP, HOST_DWORD);
  out.jcc(HostCondition::NE, exit + REC_GUESS_BYTES + REC_CHAIN_EXIT_BYTES);
  // The linked room follows at once: no padding runs on the way in.
  assert(out.position() == exit + REC_GUESS_BYTES);
}

void rec_rewrite_unguessed(uint8_t* exit) {
  X86Encoder out(exit);
  out.jmp(exit + REC_GUESS_BYTES + REC_CHAIN_EXIT_BYTES);
}

static_assert((REC_MODE_KEY_BITS & REC_KEY_DROPPED) != REC_KEY_DROPPED, "no mode's key is the dropped one");

void rec_rewrite_dropped(uint8_t* block) {
  block[REC_GUARD_KEY_AT] = REC_KEY_DROPPED;
  X86Encoder out(block + REC_GUARD_BYTES);
  out.jmp(reinterpret_cast<const void*>(&rec_block_dropped));
}

void rec_rewrite_leave(uint8_t* end, const uint8_t* stub) {
  X86Encoder out(end);
  out.jmp(stub);
}

// --- The run-time side ---------------------------------------------------------------

extern "C" {

uint32_t REC_REGPARM rec_successor_phys(uint32_t eip, uint32_t, uint32_t) {
  uint32_t linear = rec_state.seg_base[REC_SEG_CS] + eip;
  if (!(rec_state.mode & REC_MODE_PG)) return linear;
  return rec_tlb_translate(linear, REC_PF_READ);
}

uint32_t REC_REGPARM rec_patch_exit(uint32_t eip, uint32_t, uint8_t* after_call) {
  uint32_t phys = rec_successor_phys(eip, 0, 0);
  rec_rewrite_patched(after_call - REC_EXIT_CALL_BYTES, phys);
  return phys;
}

// A successor in the page the run loop entered is linked once it has a
// translation made for the mode in force (which is the running block's);
// the link enters it behind its guard. A successor in another page makes
// the exit return its address for good.
uint64_t REC_REGPARM rec_chain_exit(uint32_t cycles, uint32_t eip, uint8_t* after_call) {
  uint8_t* exit = after_call - REC_CHAIN_CALL_END;
  uint32_t phys = rec_successor_phys(eip, 0, 0);
  if (!in_entered_page(phys)) {
    rec_rewrite_constant(exit, phys);
    return chain_result(phys, CHAIN_RETURN);
  }
  const uint8_t* target = link_target(phys);
  if (!target) return chain_result(phys, CHAIN_RETURN);
  rec_rewrite_linked(exit, phys, target);
  return linked_result(phys, cycles, target);
}

// As a chainable exit, the distance from the return to its successor
// taken for the prediction; a successor in another page leaves the exit
// dynamic for good.
uint32_t rec_return_from;

uint64_t REC_REGPARM rec_return_exit(uint32_t cycles, uint32_t eip, uint8_t* after_call) {
  uint8_t* exit = after_call - REC_GUESS_CALL_END;
  uint32_t phys = rec_successor_phys(eip, 0, 0);
  if (!in_entered_page(phys)) {
    rec_rewrite_unguessed(exit);
    return chain_result(phys, CHAIN_RETURN);
  }
  const uint8_t* target = link_target(phys);
  if (!target) return chain_result(phys, CHAIN_RETURN);
  rec_rewrite_linked(exit + REC_GUESS_BYTES, phys, target);
  rec_rewrite_guess(exit, eip - rec_return_from);
  return linked_result(phys, cycles, target);
}

// As the companion's HLT: the slice ends at its budget once the block's
// cycles are added.
uint32_t REC_REGPARM rec_halt(uint32_t cycles, uint32_t, uint32_t length) {
  rec_state.halted = length;
  uint32_t used = cpu_slice_cycles + cycles;
  if (cpu_slice_budget > used) cpu_slice_cycles += cpu_slice_budget - used;
  return cycles;
}

}  // extern "C"
