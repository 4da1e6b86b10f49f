// Selectors, descriptors of the GDT and LDT (segment.cpp reads them and
// loads the segment registers), and the task segment as the far transfers,
// gates and task switches read it. Every table entry is read through the
// bounded physical readers; no table limit is consulted.
#pragma once

#include <cstdint>

#include "cpu/interp/descriptor.h"
#include "cpu/interp/memory_access.h"


// The selector's descriptor: TI clear in the GDT, set in the LDT whose
// base is in the GDT entry at ldt_desc_host. An LDT entry is translated by
// walk: within an instruction cpu_system_walk, which may raise #PF; outside
// one (a state load) cpu_table_walk.
using CpuLinearWalk = uint32_t (*)(uint32_t linear);
CpuDescriptor cpu_read_descriptor(uint32_t selector, CpuLinearWalk walk = cpu_system_walk);
// The selector's entry of the GDT, whatever its TI bit.
CpuDescriptor cpu_read_gdt_descriptor(uint32_t selector);
// Whether the selector's whole descriptor lies within its table's limit
// (the GDT's, or the limit of the LDT's own descriptor): LAR, LSL, VERR and
// VERW refuse a selector past it instead of reading beyond the table.
bool cpu_selector_in_table(uint32_t selector);

// TR = selector; the task segment, its layout (386 or 286, by the
// descriptor's type) and its I/O bitmap are located from the GDT entry (its
// base translated without tests). A null selector locates nothing.
void cpu_locate_task(uint32_t selector);
// Every guest structure a state load names again: descriptor tables, the
// LDT entry, the task segment and the page directory.
void cpu_locate_tables();
