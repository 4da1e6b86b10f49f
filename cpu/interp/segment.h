// Selectors, descriptors of the GDT and LDT (segment.cpp reads them and
// loads the segment registers), and the task segment as the far transfers,
// gates and task switches read it. Every table entry is read through the
// bounded physical readers; no table limit is consulted.
#pragma once

#include <cstdint>

#include "cpu/interp/memory_access.h"

constexpr uint32_t CPU_SELECTOR_MASK = 0xFFFF;
constexpr uint32_t CPU_SELECTOR_INDEX_MASK = 0xFFF8;
constexpr uint32_t CPU_SELECTOR_TI = 4;
constexpr uint32_t CPU_RPL_MASK = 3;
// Real and V86 mode: base = selector x 16; V86 mode also fixes the limit.
constexpr uint32_t CPU_REAL_MODE_SHIFT = 4;
constexpr uint32_t CPU_V86_LIMIT = 0xFFFF;
// The D/B bit in the access-rights word (bytes 5 and 6 of a descriptor):
// 32-bit code, or a 32-bit stack.
constexpr uint16_t CPU_RIGHTS_DB = 0x4000;

constexpr uint32_t CPU_ACCESS_PRESENT = 0x80;
constexpr uint32_t CPU_ACCESS_KIND_MASK = 0x1F;  // S and the type
// S, code and expand-down bits: a data segment that grows down.
constexpr uint32_t CPU_ACCESS_EXPAND_DOWN_MASK = 0x1C;
constexpr uint32_t CPU_ACCESS_EXPAND_DOWN = 0x14;
constexpr uint32_t CPU_ACCESS_TYPE_MASK = 0x0F;
// Gates and task segments of the 386 have this type bit set, those of the
// 286 clear.
constexpr uint32_t CPU_ACCESS_TYPE_386 = 0x08;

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

struct CpuDescriptor {
  uint32_t low;
  uint32_t high;
  bool ldt;

  uint32_t base() const { return (low >> 16) | ((high & 0xFF) << 16) | (high & 0xFF000000); }
  uint32_t raw_limit() const { return (low & 0xFFFF) | (high & 0x000F0000); }
  // The limit in bytes: scaled to 4 KB units when G is set.
  uint32_t scaled_limit() const { return (high & 0x00800000) ? (raw_limit() << 12) | 0xFFF : raw_limit(); }
  uint32_t access() const { return (high >> 8) & 0xFF; }
  bool present() const { return access() & CPU_ACCESS_PRESENT; }
  // The D/B bit: 32-bit code or stack.
  bool size32() const { return high & 0x00400000; }
  // An expand-down data segment (types 4-7) accepts the offsets above its
  // limit up to this top, which the B bit sets; 0 for every other kind.
  uint32_t expand_down_top() const {
    if ((access() & CPU_ACCESS_EXPAND_DOWN_MASK) != CPU_ACCESS_EXPAND_DOWN) return 0;
    return size32() ? 0xFFFFFFFF : 0xFFFF;
  }
};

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
