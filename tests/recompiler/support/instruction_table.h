// Tables of single-instruction cases for the differential harness: each
// case is its bytes, the registers and flags before, and those after, run
// through the interpreter and through the recompiler, in its companion
// interpreter and translated (the end states must agree, and match the
// table).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/recompiler/support/differential.h"

namespace table {

// Register slots of a case; FL is the flags.
enum Slot : uint32_t { AX = 0, CX, DX, BX, SP, BP, SI, DI, FL };
using Values = std::vector<std::pair<Slot, uint32_t>>;

constexpr uint32_t CF = 0x001;
constexpr uint32_t PF = 0x004;
constexpr uint32_t AF = 0x010;
constexpr uint32_t ZF = 0x040;
constexpr uint32_t SF = 0x080;
constexpr uint32_t OF = 0x800;
constexpr uint32_t SZAP = SF | ZF | AF | PF;

// Where the code and its data lie: the code at CODE (CS 0 in real mode),
// DATA holds the bytes of DATA_PATTERN, every exception vector of the real
// mode table enters the HLT at HANDLER.
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t HANDLER = 0x2000;
constexpr uint32_t DATA = 0x8000;
constexpr uint8_t DATA_PATTERN[] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A,
                                    0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x80};
constexpr int NO_VECTOR = -1;

struct Case {
  const char* name;
  std::vector<uint8_t> code;  // a HLT follows
  Values before;
  Values after;
  uint32_t undefined = 0;  // flags the i386 leaves undefined here
  int vector = NO_VECTOR;  // the exception the case raises
  uint32_t fault_at = 0;   // where its instruction lies from CODE (on its first prefix)
  // The recompiler differs from the interpreter here by design: only the
  // companion runs, against the table.
  bool companion_only = false;
};

// REAL16 and FLAT32 as the differential harness starts them. The system
// modes run over the descriptor tables below, with the task register and
// the LDT loaded and every exception vector entering the HLT at HANDLER
// through a 386 interrupt gate: PROT0 flat 32-bit code at CPL 0, PROT3 the
// same at CPL 3 (ring-3 code and data), V86 16-bit code at 0000:CODE with
// IOPL 3.
enum class Mode { REAL16, FLAT32, PROT0, PROT3, V86 };

// The GDT of the system modes, by selector.
constexpr uint32_t CODE0 = 0x08;          // flat 32-bit code, DPL 0
constexpr uint32_t DATA0 = 0x10;          // flat data, 4 KB granular, DPL 0
constexpr uint32_t CODE3 = 0x18 | 3;      // flat 32-bit code, DPL 3
constexpr uint32_t DATA3 = 0x20 | 3;      // flat data, DPL 3
constexpr uint32_t TSS386 = 0x28;         // available 386 task segment (TR)
constexpr uint32_t LDT_DESC = 0x30;       // the LDT (LDTR)
constexpr uint32_t GATE386 = 0x38;        // 386 call gate
constexpr uint32_t TSS286 = 0x40;         // available 286 task segment
constexpr uint32_t DATA_RO = 0x48;        // read-only data, 4 KB granular
constexpr uint32_t CODE_XO = 0x50;        // execute-only code
constexpr uint32_t CODE_CONF = 0x58;      // conforming readable code, DPL 0
constexpr uint32_t GATE286 = 0x60;        // 286 call gate
constexpr uint32_t TRAP386 = 0x68;        // 386 trap gate
constexpr uint32_t TSS386_BUSY = 0x70;    // busy 386 task segment
constexpr uint32_t TASK_GATE = 0x78;      // task gate
constexpr uint32_t DATA3_SMALL = 0x80;    // DPL 3 data, byte limit SMALL_LIMIT
constexpr uint32_t GDT_LIMIT = 0x87;
constexpr uint32_t BEYOND_GDT = 0x88;
constexpr uint32_t SMALL_LIMIT = 0x1234;
constexpr uint32_t TSS_LIMIT = 0x67;
// The LDT: entry 0 data (limit LDT_DATA_LIMIT), entry 1 code; its limit
// ends there.
constexpr uint32_t LDT_DATA = 0x04;
constexpr uint32_t LDT_CODE = 0x0C;
constexpr uint32_t BEYOND_LDT = 0x14;
constexpr uint32_t LDT_DATA_LIMIT = 0x5678;
// Where they lie.
constexpr uint32_t GDT = 0x500;
constexpr uint32_t IDT = 0x3000;
constexpr uint32_t TSS = 0x4000;
constexpr uint32_t LDT = 0x4800;
constexpr uint32_t RING0_STACK = 0x1F000;

// The recompiler's two ways of running an instruction: the companion
// interpreter, and a translation of one instruction a block.
inline const RecTestKnobs RECOMPILER_CORES[] = {{.interpret_only = true},
                                                {.translate_first = true, .one_instruction = true}};

// Runs every case from a fresh start in that mode, on the recompiler in
// both ways; failures name the case and the way.
void run_cases(Differential& machine, Mode mode, const std::vector<Case>& cases);

}  // namespace table
