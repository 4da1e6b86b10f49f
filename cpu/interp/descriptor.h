// Selectors, the fields of a GDT or LDT descriptor, the layout of a task
// segment and the descriptor types the access instructions accept: pure
// facts of the architecture, shared by both CPU cores.
#pragma once

#include <cstdint>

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

// VERR and VERW by S and the type (the low five bits of the access byte):
// 0 refuses, 1 accepts, 2 accepts when the privilege test passes.
constexpr uint8_t CPU_VERR_TYPES[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // system
    2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1,  // data, code
};
constexpr uint8_t CPU_VERW_TYPES[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0,
};
// The system descriptor types LAR and LSL accept.
constexpr uint8_t CPU_LAR_SYSTEM_TYPES[16] = {0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0};
constexpr uint8_t CPU_LSL_SYSTEM_TYPES[16] = {0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};
