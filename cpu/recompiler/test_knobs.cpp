/*
 * Stores the test switches and derives one flag, nonzero when some knob differs from its default.
 */
#include "cpu/recompiler/test_knobs.h"

RecTestKnobs rec_test_knobs;
uint8_t rec_knobs_active;

void rec_set_test_knobs(const RecTestKnobs& knobs) {
  rec_test_knobs = knobs;
  rec_knobs_active = knobs.interpret_only || knobs.translate_first || knobs.one_instruction || knobs.no_chaining ||
                     knobs.slot_count != 0 || knobs.trace != nullptr;
}
