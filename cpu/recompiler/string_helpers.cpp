// The REP string helpers: each runs the companion's loop of its row and
// column. A fault part-way is raised as the companion raises it: at the
// instruction, with the flags of the elements done.
#include "cpu/recompiler/string_helpers.h"

#include <cassert>

#include "cpu/recompiler/companion/companion.h"
#include "cpu/recompiler/state.h"

uint32_t REC_REGPARM rec_string_repeat(uint32_t index, uint32_t segment, uint32_t) {
  RecompilerState& s = rec_state;
  uint32_t row = index / REC_STRING_COLUMNS;
  uint32_t column = index % REC_STRING_COLUMNS;
  assert(row < REC_STRING_ROWS && column < REC_STRING_COLUMNS - 2);
  s.eip_instr = s.thunk_eip & s.eip_mask;
  s.in_companion = 1;
  bool stopped = rec_interp_repeat(row, column, segment);
  s.in_companion = 0;
  return stopped;
}
