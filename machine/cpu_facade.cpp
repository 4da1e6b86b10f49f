#include "machine/cpu_facade.h"

#include "machine/scheduler.h"

bool pic_core_is_recompiler;

namespace {

uint8_t* cpu_facade_ram_base;

// Until a CPU core exists the slice only passes: each "instruction" costs 4
// cycles, at least one runs, and the run stops at the budget, so the
// scheduler and the pacing see the time a core would take.
void idle_core_run() {
  cpu_slice_cycles = 0;
  do {
    cpu_slice_cycles += 4;
  } while (cpu_slice_cycles < cpu_slice_budget);
}

}  // namespace

int cpu_facade_attach_memory(uint8_t* ram_base) {
  cpu_facade_ram_base = ram_base;
  cpu_facade_select();
  return 0;
}

void cpu_facade_select() { pic_core_is_recompiler = false; }
void cpu_facade_release() {}
void cpu_facade_reset() {}
void cpu_facade_set_memory(uint8_t* ram_base) { cpu_facade_ram_base = ram_base; }
CpuRunEntry cpu_facade_run_entry() { return idle_core_run; }
