// Selectors, descriptors of the GDT and LDT (segment.cpp reads them and
// loads the segment registers), and the task segment as the far transfers,
// gates and task switches read it. Every table entry is read through the
// bounded physical readers; no table limit is consulted.
#pragma once

#include <cstdint>

#include "cpu/interp/descriptor.h"
#include "cpu/interp/memory_access.h"

// The ring stacks of a task segment: SS:ESP of ring n at 4 + 8n (ESP) and
// 8 + 8n in a 386 one, SS:SP at 2 + 4n (SP) and 4 + 4n in a 286 one.
constexpr uint32_t CPU_TSS32_RING_ESP = 4;
constexpr uint32_t CPU_TSS32_RING_SS = 8;
constexpr uint32_t CPU_TSS32_RING_STRIDE = 8;
constexpr uint32_t CPU_TSS16_RING_SP = 2;
constexpr uint32_t CPU_TSS16_RING_SS = 4;
constexpr uint32_t CPU_TSS16_RING_STRIDE = 4;

// Offsets in a 386 task segment.
constexpr uint32_t CPU_TSS_BACK_LINK = 0x00;
constexpr uint32_t CPU_TSS_CR3 = 0x1C;
constexpr uint32_t CPU_TSS_EIP = 0x20;
constexpr uint32_t CPU_TSS_EFLAGS = 0x24;
constexpr uint32_t CPU_TSS_GPR = 0x28;       // EAX ... EDI, 4 bytes each
constexpr uint32_t CPU_TSS_SEGMENTS = 0x48;  // ES CS SS DS FS GS, 4 bytes each
constexpr uint32_t CPU_TSS_LDT = 0x60;
constexpr uint32_t CPU_TSS_IO_MAP_BASE = 0x66;


// The selector's descriptor: TI clear in the GDT, set in the LDT whose
// base is in the GDT entry at ldt_desc_host. An LDT entry is translated by
// walk: within an instruction cpu_system_walk, which may raise #PF; outside
// one (a state load) cpu_table_walk.
using CpuLinearWalk = uint32_t (*)(uint32_t linear);
CpuDescriptor cpu_read_descriptor(uint32_t selector, CpuLinearWalk walk = cpu_system_walk);
// The selector's entry of the GDT, whatever its TI bit.
CpuDescriptor cpu_read_gdt_descriptor(uint32_t selector);

// TR = selector; the task segment, its layout (386 or 286, by the
// descriptor's type) and its I/O bitmap are located from the GDT entry (its
// base translated without tests). A null selector locates nothing.
void cpu_locate_task(uint32_t selector);
// Every guest structure a state load names again: descriptor tables, the
// LDT entry, the task segment and the page directory.
void cpu_locate_tables();
