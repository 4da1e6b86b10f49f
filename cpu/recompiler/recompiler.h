// The recompiler: guest code translated into host code.
#pragma once

#include <cstdint>

// Interim: the translator is not built yet, so no setting selects it.
constexpr bool REC_CORE_AVAILABLE = false;

void rec_demote_hot_pages();
// The external interrupt entry: leaves a halt and enters interrupt vector.
int rec_irq_entry(uint32_t vector);
// Marks every 1 KB translation page the range touches as changed.
void rec_invalidate_range(uint32_t address, uint32_t length);

// Start-up on a fresh translation cache (4 KB aligned), then a CPU reset.
void rec_startup(uint8_t* cache_base, uint8_t* ram_base);
// CPU reset; empties the translation cache.
void rec_reset();
// One slice under the scheduler's run contract.
void rec_run();
// A new main-RAM base (the stack stubs are regenerated).
void rec_set_ram_base(uint8_t* ram_base);
// The register read-out for the CPU monitor (a 312-byte CpuStateRecord),
// taken from a copy published at the recompiler's slice ends. Returns 0.
int rec_get_registers(uint8_t* record);
// Where a host divide fault resumes the emulation thread: delivers the
// guest divide error (vector 0, no error code) at the faulting instruction.
void rec_raise_exception();
