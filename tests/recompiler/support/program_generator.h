// Generated user-level guest programs for the differential runs: straight-
// line arithmetic, loops, calls, conditional jumps, strings, memory operands
// that straddle 1 KB and 4 KB ends, and on request port accesses and the
// forms the translator gives templates of its own (prefixed operands,
// direct-offset moves, immediate stores, pushes of immediates and memory,
// short and backward jumps, JCXZ, LOOPZ, LOOPNZ, RET imm16).
//
// Every flag is defined where a later instruction reads it: an instruction
// that leaves flags undefined (shifts, multiplies, decimal adjustments, bit
// scans) is followed by an ADD. A program ends with HLT; its subroutines
// follow the HLT.
//
// Drawn programs take every instruction from the opcode table instead, in
// random valid encodings, with bounded loops, calls, jumps over
// instructions, software interrupts and the odd fault around them, stores
// into their own code just ahead, and divisions by 0 and -1; an ADD comes
// only before an instruction that reads a flag left undefined. On the FM
// TOWNS map they reach the memory beneath and beside RAM (FS on the planar
// VRAM window, GS on the boot page, 32-bit addresses on text VRAM and the
// boot ROM), switch what the windows show and call code in the boot page;
// under paging they change a page-table entry and flush it.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/recompiler/support/differential.h"

namespace generated {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t DATA = 0x8000;
constexpr uint32_t DATA_BYTES = 0x1100;
// With paging, the data page at 0x9000 lies in this frame.
constexpr uint32_t DATA_FRAME = 0xC000;
// With scattered code, the program starts here (a short one later, so that
// it runs across the page end at 0x2000) and its second 4 KB page lies in
// CODE_FRAME.
constexpr uint32_t SCATTERED_CODE = 0x1E80;
constexpr uint32_t CODE_FRAME = 0xD000;
// The ports a program with port accesses reads and writes.
constexpr uint32_t PORTS[] = {0x20, 0x60, 0x3F8, 0x4C6};

struct Options {
  bool code32 = false;
  bool ports = false;
  bool translator_forms = false;
  // Every instruction drawn from the opcode table (opcode_table.h) instead
  // of the fixed mix, with loops, calls and jumps around them; the options
  // above then have no say.
  bool drawn = false;
  // For drawn programs: the machine's regions and map switches
  // (set_up_machine), page-table changes (paging on), and the byte of the
  // program that set_up places at a 4 KB page end (0: set_up's own place).
  bool regions = false;
  bool paging = false;
  uint32_t page_end = 0;
};

// A program of `items` items; with `undefined`, the flags the i386 leaves
// undefined where a drawn program reaches its HLT.
std::vector<uint8_t> program(const Options& options, uint32_t seed, int items, uint32_t* undefined = nullptr);

enum class Variant { REAL16, FLAT32, PAGED32, SCATTERED32 };
const char* variant_name(Variant variant);

// The machine set up for a program of `variant`: RAM cleared, the data
// filled from the seed, the program placed (its byte page_end at 0x2000
// where given, else at CODE or, with scattered code, across 0x2000; with
// scattered code its bytes from 0x2000 on in CODE_FRAME), the mode,
// paging, and the registers and flags drawn from the seed.
void set_up(Differential& machine, Variant variant, uint32_t seed, const std::vector<uint8_t>& code,
            uint32_t page_end = 0);

// What a drawn program needs beside set_up: the stack lower down (operands
// through ESP lie above it), every exception vector on a HLT at HANDLER and
// the software interrupts' vectors (3, 4 and RETURNING_VECTOR on) on an
// IRET after it, through the real-mode table or an IDT of interrupt gates,
// and the ports answering values of the seed.
constexpr uint32_t HANDLER = 0x7000;
constexpr uint32_t RETURNING_VECTOR = 0x20;
constexpr uint32_t RETURNING_VECTORS = 16;
// The RAM a drawn program may change: below the end of its stack.
constexpr uint32_t DRAWN_RAM_BYTES = 0x20000;
void set_up_drawn(Differential& machine, Variant variant, uint32_t seed);

// What a drawn program of `regions` needs beside set_up_drawn, on the FM
// TOWNS map (MiniMachine::map_towns): FS on the planar VRAM window and GS on
// the boot page, the ROM, RAM and text VRAM behind them filled from the
// seed, and a routine at each of ROUTINES in the boot ROM and another in
// the RAM beneath (MOV eAX, imm; RET, or RETF in real mode). The windows
// start as a reset leaves them. Returns the spans a program may change
// there, to be hashed and restored with RAM.
constexpr uint32_t PLANAR_SEGMENT = 0xBC000;  // FS: offsets 0x8000 on are VRAM at 0xC4000
constexpr uint32_t BOOT_SEGMENT = 0xF0000;    // GS: offsets 0x8000 on are the boot ROM
constexpr uint32_t TEXT_VRAM = 0xC8000;
constexpr uint32_t BOOT_ROM = 0xF8000;
constexpr uint32_t ROUTINES[] = {0xF9800, 0xF9C00};
// The frames the data page at 0x9000 is mapped to by a paged program.
constexpr uint32_t DATA_FRAMES[] = {0x9000, DATA_FRAME, 0xE000};
std::vector<Differential::Span> set_up_machine(Differential& machine, Variant variant, uint32_t seed);

}  // namespace generated
