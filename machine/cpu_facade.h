// The CPU facade: which core runs the guest, and the calls every core answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/emu.h"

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
