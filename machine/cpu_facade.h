// The CPU facade: which core runs the guest, and the calls every core answers.
#pragma once

#include <cstddef>
#include <cstdint>


// The run entry of a core: one slice of guest code.
using CpuRunEntry = void (*)();

// The recompiler's translation cache: a committed, executable block; none
// while the interpreter is the active core. Whether it exists picks the core.
constexpr size_t CPU_FACADE_CACHE_SIZE = 0x802000;
extern uint8_t* cpu_facade_code_cache;
extern uint8_t* cpu_facade_cache_base;  // the block start aligned up to 4 KB
extern uint8_t* cpu_facade_ram_base;
extern bool pic_core_is_recompiler;

int cpu_facade_attach_memory(uint8_t* ram_base);
// Applies the CoreType setting (machine init and every machine reset).
void cpu_facade_select();
void cpu_facade_release();
// The guest's CPU-only reset.
void cpu_facade_reset();
void cpu_facade_set_memory(uint8_t* ram_base);
CpuRunEntry cpu_facade_run_entry();

// Fills a 312-byte CpuStateRecord with the active core's register read-out
// for the CPU monitor; any thread may call it. The copy is the one published
// at the last slice end (or CPU reset), never the live state. True while the
// recompiler is the active core. The first argument is not used.
bool cpu_facade_get_registers(int ignored, uint8_t* record);

// The active core's entry for the guest divide error, where the host fault
// filter resumes the faulting emulation thread (vector 0, no error code).
using CpuFaultResumeEntry = void (*)();
CpuFaultResumeEntry cpu_facade_fault_resume_entry();

// The "CPU" chunk of a state file.
int cpu_facade_save_state();
int cpu_facade_load_state();
