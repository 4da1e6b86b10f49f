// Switches for the recompiler's own tests, compiled in and off by default;
// nothing but a test sets them.
#pragma once

#include <cstdint>

// Called before each block or batch with the arrival's physical address and
// EIP.
using RecTraceHook = void (*)(uint32_t code_phys, uint32_t eip);

struct RecTestKnobs {
  bool interpret_only = false;   // every page runs in the companion interpreter
  bool translate_first = false;  // the first arrival at a byte translates
  bool one_instruction = false;  // a block or batch holds one instruction
  bool no_chaining = false;      // exits neither chain nor patch themselves
  uint32_t slot_count = 0;       // bind only slots 1..slot_count (0: all)
  RecTraceHook trace = nullptr;
};

extern RecTestKnobs rec_test_knobs;
// Nonzero while any knob is set; the run loop's fast lookup then steps
// aside for rec_lookup_slow.
extern "C" uint8_t rec_knobs_active;
// Sets every knob at once (RecTestKnobs{} switches them all off).
void rec_set_test_knobs(const RecTestKnobs& knobs);
