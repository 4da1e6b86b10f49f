// Interim companion interpreter until its handlers exist: a batch runs nothing.
#include "cpu/recompiler/companion/companion.h"

#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/translation_cache.h"

// One instruction's cycles, EIP kept, and the page update of a batch end.
uint64_t rec_interp_batch(uint32_t page, uint32_t offset) {
  rec_state.block_cycles = 4;
  rec_note_interpreted(page, offset);
  return rec_block_result(rec_state.block_cycles, rec_linear_to_phys(rec_state.eip));
}
