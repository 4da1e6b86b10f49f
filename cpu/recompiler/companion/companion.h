// The companion interpreter: runs the guest code the recompiler has not
// translated (the first arrival at a byte, interpret-only pages, pages just
// bound or emptied), entered from the run loop exactly as a block is.
#pragma once

#include <cstdint>

extern "C" {
// The entry (entry.S): the block calling convention (guest EIP in EBP, the
// flag image in EDI) plus the arrival's 1 KB page number in ESI and its byte
// offset in EBX. Stores EIP and the flag image, marks the companion running
// and calls rec_interp_batch; returns like a block: cycles in EAX, the
// physical address of the following instruction in EDX, EIP in EBP, the
// flag image in EDI.
void rec_interp_run();
}

// A batch, entered with rec_state.eip, flag_image and code_phys set:
// returns the cycles in the low half and the physical address of CS:EIP
// after the batch in the high half (EAX and EDX of the entry). A page of
// REC_INTERP_UNNOTED leaves the arrival's offset entry as it is.
extern "C" uint64_t rec_interp_batch(uint32_t page, uint32_t offset);
constexpr uint32_t REC_INTERP_UNNOTED = 0xFFFFFFFF;

// One instruction at CS:EIP (rec_state.eip, flag_image current), for
// translated code: decoded and run through the companion's tables, EIP
// advanced, no batch bookkeeping and no page update. A fault raises as in a
// batch, at the instruction.
extern "C" void rec_interp_one();

// Whether the companion takes an opcode (a two-byte one after 0F) as
// undefined whatever follows it.
bool rec_interp_undefined_opcode(uint8_t opcode, bool two_byte);

inline uint64_t rec_block_result(uint32_t cycles, uint32_t next_phys) {
  return static_cast<uint64_t>(next_phys) << 32 | cycles;
}
