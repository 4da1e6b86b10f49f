// The companion's system instructions: groups 0F 00 and 0F 01, LAR, LSL,
// CLTS, INVD, WBINVD, the moves to and from the control, debug and test
// registers, and ARPL.
#include "cpu/recompiler/companion/interp.h"

namespace {

// Interim until the system instructions exist: each is an invalid opcode.
void system_instruction(const uint8_t*) { rec_interp_undefined(); }

}  // namespace

void rec_interp_fill_system(RecInterpTables& t) {
  for (uint8_t op : {0x00, 0x01, 0x02, 0x03, 0x06, 0x08, 0x09, 0x20, 0x21, 0x22, 0x23, 0x24, 0x26}) {
    t.two_byte[op] = system_instruction;
  }
  t.one_byte[0x63] = system_instruction;
}
