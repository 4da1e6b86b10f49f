// The CPU facade: which core runs the guest, and the calls every core answers.
#pragma once

#include <cstdint>

#include "machine/emu.h"

extern bool pic_core_is_recompiler;

int cpu_facade_attach_memory(uint8_t* ram_base);
void cpu_facade_select();
void cpu_facade_release();
void cpu_facade_reset();
void cpu_facade_set_memory(uint8_t* ram_base);
CpuRunEntry cpu_facade_run_entry();
