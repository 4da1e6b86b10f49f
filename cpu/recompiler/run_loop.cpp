// The C++ side of the run loop (entry.S): the slice's start and end, the
// windows of the in-line RAM paths, the interrupt check's service and the
// hardware interrupt entry's delivery.
#include "cpu/recompiler/entry.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/recompiler.h"
#include "cpu/recompiler/delivery.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

void (*rec_irq_service)() = pic_service;

namespace {
thread_local bool running_here;

// A window is drawn again after this many misses on frames of RAM, at most
// this long: the scan of the bias table that draws it stays short.
constexpr uint32_t MISSES_TO_DRAW = 16;
constexpr uint32_t WINDOW_BYTES = 8u << 20;
constexpr uint32_t NO_LIMIT = 0xFFFFFFFF;
}  // namespace

void rec_draw_windows() {
  auto bias = reinterpret_cast<uintptr_t>(rec_state.ram_base);
  for (uint32_t kind = 0; kind < MEM_WINDOW_COUNT; ++kind) {
    MemBiasWindow& window = mem_windows[kind];
    if (window.misses < MISSES_TO_DRAW) continue;
    uint32_t limit = kind == MEM_WINDOW_STACK ? rec_stack_window_limit : NO_LIMIT;
    mem_draw_window(window, window.last_miss, bias, WINDOW_BYTES, limit);
  }
}

void rec_empty_windows() {
  for (MemBiasWindow& window : mem_windows) mem_empty_window(window);
}

bool rec_running_here() { return running_here; }

// Translated code leaves its block by the instruction's leave, where it
// has one and does not look itself (OUT looks at end_after_instruction);
// the companion ends its batch. With IF clear there is nothing to look for.
void rec_request_irq_check() {
  if (!(rec_state.run_flags & REC_RUN_IF)) return;
  rec_state.run_flags |= REC_RUN_IRQ_CHECK;
  if (!rec_leave_for_irq_check()) rec_state.end_after_instruction = 1;
}

// An interrupt check after the first block of every slice that starts with
// IF set. The flat data bit is taken from the state as it stands, whatever
// set it between slices.
void rec_slice_begin() {
  cpu_slice_cycles = 0;
  rec_state.end_after_instruction = 0;
  rec_update_flat_data();
  rec_draw_windows();
  if (rec_state.run_flags & REC_RUN_IF) rec_state.run_flags |= REC_RUN_IRQ_CHECK;
  rec_state.raise_resume = reinterpret_cast<void*>(&rec_run_resume);
  rec_state.in_companion = 0;
  running_here = true;
}

void rec_slice_end() {
  running_here = false;
  rec_state.run_frame = 0;
  rec_publish_registers();
  io_update_us_counter();
}

// A halted CPU resumes behind its HLT, prefixes included. A fault raised
// while delivering is raised at the interrupted instruction.
int rec_irq_deliver(uint32_t vector) {
  RecompilerState& s = rec_state;
  s.eip = (s.eip + s.halted) & s.eip_mask;
  s.halted = 0;
  s.thunk_eip = s.eip;
  s.thunk_flags = s.flag_image;
  s.in_companion = 0;
  rec_external_interrupt(vector);
  s.code_phys = rec_linear_to_phys(s.eip);
  return 1;
}
