// Byte offsets of the RecompilerState fields that the hand-written assembly
// and the generated stack stubs address; plain definitions, so that
// entry.S includes them too. state.cpp checks each against the structure.
#pragma once

#define REC_OFF_RUN_FLAGS 0x08
#define REC_OFF_EIP 0x14
#define REC_OFF_CODE_PHYS 0x20
#define REC_OFF_EIP_MASK 0x24
#define REC_OFF_FLAG_IMAGE 0x30
#define REC_OFF_MODE 0x48
#define REC_OFF_RUN_FRAME 0x54
#define REC_OFF_RAM_BASE 0x68
#define REC_OFF_PORT_READ_TABLE 0x84
#define REC_OFF_REGS 0xC0
#define REC_OFF_REG_ESP (REC_OFF_REGS + 4 * 4)
#define REC_OFF_SEG_BASE 0x100
#define REC_OFF_CS_BASE (REC_OFF_SEG_BASE + 1 * 4)
#define REC_OFF_SS_BASE (REC_OFF_SEG_BASE + 2 * 4)
#define REC_OFF_SEG_LIMIT 0x120
#define REC_OFF_SS_LIMIT (REC_OFF_SEG_LIMIT + 2 * 4)
#define REC_OFF_CACHE_BASE 0x1C4
#define REC_OFF_THUNK_EIP 0x1C8
#define REC_OFF_THUNK_FLAGS 0x1CC
#define REC_OFF_IN_COMPANION 0x1D0
#define REC_OFF_RAISE_RESUME 0x1D4
#define REC_OFF_LEAVE_TICKET 0x200

// TranslationCache: page_desc at 0, slot_offsets behind it.
#define REC_CACHE_OFF_SLOT_OFFSETS 0x800000

// Mode bits the assembly tests.
#define REC_MODE_BIT_PG 0x8
// A page descriptor's written-since bit, and the run flags at which an
// interrupt check is due.
#define REC_PAGE_BIT_INVALID 0x8000
#define REC_RUN_FLAGS_CHECK_DUE 3
