// The stack stubs: their page, their generation from the templates of
// entry.S, the variant selection, and the calls from C++.
#include "cpu/recompiler/stack_stubs.h"

#include <cassert>
#include <cstring>

#include "cpu/recompiler/entry.h"
#include "cpu/recompiler/memory_helpers.h"
#include "platform/execmem.h"

uint8_t* rec_stack_stubs;
uint32_t rec_stack_window_limit;

namespace {

// The variants of a group, by selector bits.
constexpr uint32_t VARIANT_DIRECT = 1;
constexpr uint32_t VARIANT_STACK32 = 2;

uint8_t selector = REC_STUB_DIRECT;

uint8_t* variant_address(uint32_t routine, uint32_t variant) {
  return rec_stack_stubs + routine * REC_STUB_GROUP_BYTES + REC_STUB_SELECT_BYTES + variant * REC_STUB_VARIANT_BYTES;
}

// Each group starts with a jump to its selected variant; only the jump's
// displacement changes with the selection.
void write_selector_jumps() {
  uint32_t variant = ((selector & REC_STUB_DIRECT) ? VARIANT_DIRECT : 0) | ((selector & REC_STUB_STACK32) ? VARIANT_STACK32 : 0);
  for (uint32_t routine = 0; routine < REC_STACK_ROUTINES; ++routine) {
    uint8_t* group = rec_stack_stubs + routine * REC_STUB_GROUP_BYTES;
    int32_t displacement = static_cast<int32_t>(variant_address(routine, variant) - (group + 5));
    uint8_t jump[5] = {0xE9};
    std::memcpy(jump + 1, &displacement, 4);
    if (std::memcmp(group, jump, sizeof jump) != 0) std::memcpy(group, jump, sizeof jump);
  }
}

void select(uint8_t bits, bool on) {
  selector = on ? selector | bits : selector & ~bits;
  rec_stack_window_limit = (selector & REC_STUB_STACK32) ? 0xFFFFFFFF : 0;
  // Drawn again for the new width: none on a 16-bit stack.
  mem_empty_window(mem_windows[MEM_WINDOW_STACK]);
  if (rec_stack_stubs) write_selector_jumps();
}

}  // namespace

bool rec_stub_page_map() {
  if (!rec_stack_stubs) rec_stack_stubs = static_cast<uint8_t*>(host_block_alloc(REC_STUB_PAGE_BYTES, true));
  return rec_stack_stubs != nullptr;
}

// The templates address the state block, the bus's bias tables and the
// thunks through absolute pointer cells, so each copy runs as it is.
void rec_build_stack_stubs() {
  if (!rec_stub_page_map()) return;
  for (uint32_t routine = 0; routine < REC_STACK_ROUTINES; ++routine) {
    for (uint32_t variant = 0; variant < 4; ++variant) {
      const uint8_t* start = rec_stub_templates[routine][variant][0];
      size_t bytes = static_cast<size_t>(rec_stub_templates[routine][variant][1] - start);
      assert(bytes <= REC_STUB_VARIANT_BYTES);
      uint8_t* at = variant_address(routine, variant);
      if (std::memcmp(at, start, bytes) != 0) std::memcpy(at, start, bytes);
    }
  }
  select(REC_STUB_DIRECT, true);
  select(REC_STUB_STACK32, false);
}

void rec_select_stack16() {
  select(REC_STUB_STACK32, false);
  rec_stack_tlb_flush();
}

void rec_select_stack32() {
  select(REC_STUB_STACK32, true);
  rec_stack_tlb_flush();
}

void rec_select_stack_direct(bool direct) { select(REC_STUB_DIRECT, direct); }

uint8_t rec_stack_selector() { return selector; }

uint32_t rec_stack_call(RecStackRoutine routine, uint32_t value) {
  const uint8_t* entry = rec_stack_stub(routine);
  // The stubs move the guest's ESP in ESI, as translated code holds it.
  asm volatile(
      "push %%ebp\n\t"
      "push %%edi\n\t"
      "mov %[eip], %%ebp\n\t"
      "mov %[flags], %%edi\n\t"
      "mov %[esp], %%esi\n\t"
      "call *%[entry]\n\t"
      "mov %%esi, %[esp]\n\t"
      "pop %%edi\n\t"
      "pop %%ebp"
      : "+a"(value), [esp] "+m"(rec_state.regs[REC_REG_ESP])
      : [entry] "d"(entry), [eip] "m"(rec_state.thunk_eip), [flags] "m"(rec_state.thunk_flags)
      : "ecx", "esi", "memory", "cc");
  return value;
}

extern "C" {
uint32_t REC_REGPARM rec_stack_bus_read_word(uint32_t, uint32_t, uint32_t phys) { return rec_phys_read(phys, 2); }
uint32_t REC_REGPARM rec_stack_bus_read_dword(uint32_t, uint32_t, uint32_t phys) { return rec_phys_read(phys, 4); }
uint32_t REC_REGPARM rec_stack_bus_write_word(uint32_t value, uint32_t, uint32_t phys) {
  rec_phys_write(phys, value, 2);
  return value;
}
uint32_t REC_REGPARM rec_stack_bus_write_dword(uint32_t value, uint32_t, uint32_t phys) {
  rec_phys_write(phys, value, 4);
  return value;
}
}
