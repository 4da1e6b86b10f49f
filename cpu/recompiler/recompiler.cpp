#include "cpu/recompiler/recompiler.h"

#include <cstring>

#include "cpu/interp/cpu.h"
#include "machine/scheduler.h"

void rec_demote_hot_pages() {}
int rec_irq_entry(uint32_t) { return 1; }
void rec_invalidate_range(uint32_t, uint32_t) {}

// Interim bodies until the recompiler exists.
void rec_startup(uint8_t*, uint8_t*) {}
void rec_reset() { cpu_slice_cycles = 0; }
void rec_set_ram_base(uint8_t*) {}
int rec_get_registers(uint8_t* record) {
  std::memset(record, 0, CPU_STATE_RECORD_SIZE);
  return 0;
}
void rec_raise_exception() {}

// The slice only passes: each "instruction" costs 4 cycles, at least one
// runs, and the run stops at the budget.
void rec_run() {
  cpu_slice_cycles = 0;
  do {
    cpu_slice_cycles += 4;
  } while (cpu_slice_cycles < cpu_slice_budget);
}
