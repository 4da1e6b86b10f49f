// Tables of single-instruction cases for the differential harness: each
// case is its bytes, the registers and flags before, and those after, run
// through the interpreter and through the companion interpreter (the end
// states must agree, and match the table).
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

enum class Mode { REAL16, FLAT32 };

// Runs every case from a fresh start in that mode; failures name the case.
void run_cases(Differential& machine, Mode mode, const std::vector<Case>& cases);

}  // namespace table
