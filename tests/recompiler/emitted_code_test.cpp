// The templates of translated code and the exits, byte for byte, and the
// run-time rewrites of the exits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/recompiler/companion/companion.h"
#include "cpu/recompiler/emitted_code.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/system.h"

namespace emitted_code_test {

using Bytes = std::vector<uint8_t>;

// The little-endian bytes of a value, of an address, and of the rel32 at
// `at` (its instruction ending 4 bytes later) that reaches target.
void append32(Bytes& out, uint32_t value) {
  // The shift by 8 * i takes the low byte first, so 0x12345 is appended as 45 23 01 00, the order
  // in which x86 stores an immediate or a displacement.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
Bytes bytes32(uint32_t value) {
  Bytes out;
  append32(out, value);
  return out;
}
uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
// The processor counts a rel32 from the end of its instruction, hence at + 4. The subtraction is
// unsigned and wraps, so a target 16 bytes before that point gives 0xFFFFFFF0, which the processor
// reads as -16.
uint32_t rel(const uint8_t* at, const void* target) { return address(target) - address(at + 4); }

// The left operand is taken by value and extended, so a chain of + builds one sequence without
// changing the named pieces, which later expectations reuse.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EmittedCode : public testing::Test {
 public:
  // The tests also call this between forms, so that bytes left by an earlier exit can't pass for
  // bytes of the next.
  void SetUp() override { std::memset(buffer, 0xCC, sizeof buffer); }
  // Holds only for an encoder that started at buffer: the result runs from there up to the
  // encoder's current position.
  Bytes written(const X86Encoder& out) { return Bytes(buffer, out.position()); }
  uint8_t buffer[128];
};

TEST_F(EmittedCode, FlagImageCaptureAndLoad) {
  struct Case {
    const char* name;
    void (*emit)(X86Encoder&);
    Bytes expected;
  };
  // The flag image lives in edi. lahf delivers SF, ZF, AF, PF and CF but not OF, and movzx clears
  // the bits above them, so OF reads as 0 in that image. CF is bit 0 in both kinds of image, which
  // is why bt edi, 0 can restore it from either.
  const Case cases[] = {
      {"capture: pushfd; pop edi", rec_emit_capture_flags, {0x9C, 0x5F}},
      {"capture without OF: lahf; movzx edi, ah", rec_emit_capture_logic_flags, {0x9F, 0x0F, 0xB6, 0xFC}},
      {"load: push edi; popfd", rec_emit_load_flags, {0x57, 0x9D}},
      {"load CF: bt edi, 0", rec_emit_load_carry, {0x0F, 0xBA, 0xE7, 0x00}},
  };
  for (const Case& c : cases) {
    X86Encoder out(buffer);
    c.emit(out);
    EXPECT_EQ(written(out), c.expected) << c.name;
  }
}

TEST_F(EmittedCode, TheEipAdvanceIsLeaEbpAndReportsItsDisplacement) {
  X86Encoder out(buffer);
  // The returned pointer is to the displacement byte, the third of the instruction, not to its
  // end. lea leaves the flags alone, where an add would change them.
  uint8_t* n = rec_emit_advance(out, 5);
  EXPECT_EQ(written(out), (Bytes{0x8D, 0x6D, 0x05}));
  EXPECT_EQ(n, buffer + 2);
}

TEST_F(EmittedCode, TheFourExits) {
  const uint32_t c = 0x24;
  struct Case {
    const char* name;
    RecExit exit;
    Bytes expected;
  };
  // The offsets given to rel follow from the lengths: a mov of an immediate takes 5 bytes and the
  // call opcode 1, so the operand sits at 6 after one mov and at 11 after two. Bytes(n, 0x90) with
  // parentheses means n copies of nop; with braces it would be a list of two bytes.
  const Case cases[] = {
      {"self-patching: call rec_exit_patch; mov eax, c; ret", RecExit::SELF_PATCHING,
       Bytes{0xE8} + bytes32(rel(buffer + 1, reinterpret_cast<void*>(&rec_exit_patch))) + Bytes{0xB8} + bytes32(c) +
           Bytes{0xC3}},
      {"dynamic: mov eax, c; call rec_exit_dynamic; ret", RecExit::DYNAMIC,
       Bytes{0xB8} + bytes32(c) + Bytes{0xE8} + bytes32(rel(buffer + 6, reinterpret_cast<void*>(&rec_exit_dynamic))) +
           Bytes{0xC3}},
      {"chainable: mov eax, c; mov edx, 0; call rec_exit_chain; ret; room for the linked form",
       RecExit::CHAINABLE, Bytes{0xB8} + bytes32(c) + Bytes{0xBA} + bytes32(0) + Bytes{0xE8} +
           bytes32(rel(buffer + 11, reinterpret_cast<void*>(&rec_exit_chain))) + Bytes{0xC3} +
           Bytes(REC_CHAIN_EXIT_BYTES - 16, 0x90)},
      {"predicted: mov eax, c; call rec_exit_return; ret; room; the dynamic exit", RecExit::PREDICTED,
       Bytes{0xB8} + bytes32(c) + Bytes{0xE8} + bytes32(rel(buffer + 6, reinterpret_cast<void*>(&rec_exit_return))) +
           Bytes{0xC3} + Bytes(REC_GUESS_BYTES - 11, 0x90) + Bytes{0xB8} + bytes32(c) +
           Bytes(REC_CHAIN_EXIT_BYTES - 5, 0x90) + Bytes{0xB8} + bytes32(c) + Bytes{0xE8} +
           bytes32(rel(buffer + REC_GUESS_BYTES + REC_CHAIN_EXIT_BYTES + 6, reinterpret_cast<void*>(&rec_exit_dynamic))) +
           Bytes{0xC3}},
  };
  for (const Case& c : cases) {
    SetUp();
    X86Encoder out(buffer);
    // In this loop c names the case and hides the constant above, so the value is written out
    // again and must agree with it.
    rec_emit_exit(out, c.exit, 0x24);
    EXPECT_EQ(written(out), c.expected) << c.name;
  }
  // Index 2 is the chainable row, so reordering the rows must change it too.
  EXPECT_EQ(cases[2].expected.size(), REC_CHAIN_EXIT_BYTES);
}

TEST_F(EmittedCode, ExitRewrites) {
  const uint32_t P = 0x00012345;
  // The target lies past the 41 bytes of the linked form, so the ja, whose operand ends at 33,
  // must carry 48 - 33 = 15.
  const uint8_t* T = buffer + 48;
  X86Encoder chain(buffer);
  rec_emit_exit(chain, RecExit::CHAINABLE, 8);
  Bytes head = Bytes{0xB8} + bytes32(8);

  // The call passes no cycle count; the 8 expected below has to come from the mov eax that the
  // chainable exit starts with, which this rewrite then overwrites.
  rec_rewrite_linked(buffer, P, T);
  Bytes cycles = bytes32(address(&cpu_slice_cycles));
  // A run_flags byte of 3 or more, unsigned, takes the jae. This part ends at offset 16, and 16 +
  // 0x11 = 33 is where the return to the run loop begins.
  Bytes due = Bytes{0x80, 0x3D} + bytes32(address(&rec_state.run_flags)) + Bytes{0x03, 0x73, 0x11};
  Bytes count = Bytes{0x83, 0x05} + cycles + Bytes{8};
  // ja is strict and unsigned: the jump to T needs a budget above the cycles already including
  // this block's, and equality falls through to the return.
  Bytes budget = Bytes{0xA1} + bytes32(address(&cpu_slice_budget)) + Bytes{0x3B, 0x05} + cycles + Bytes{0x0F, 0x87};
  // eax returns 0 instead of 8 because the cycles were already added in memory.
  Bytes back = Bytes{0x31, 0xC0, 0xBA} + bytes32(P) + Bytes{0xC3};
  Bytes linked = count + due + budget + bytes32(rel(buffer + 29, T)) + back;
  EXPECT_EQ(Bytes(buffer, buffer + linked.size()), linked)
      << "linked: add the cycles in place; interrupt check or budget: back to the run loop; else ja T";
  EXPECT_LE(linked.size() + 2, REC_CHAIN_EXIT_BYTES) << "the linked form with cycles of 32 bits fits";

  SetUp();
  X86Encoder constant(buffer);
  rec_emit_exit(constant, RecExit::CHAINABLE, 8);
  // The leading mov eax stays, the immediate of mov edx turns from 0 into P, and a ret replaces
  // the call opcode at offset 10; only these 11 bytes are compared.
  rec_rewrite_constant(buffer, P);
  EXPECT_EQ(Bytes(buffer, buffer + 11), head + Bytes{0xBA} + bytes32(P) + Bytes{0xC3})
      << "another page: mov edx, P; ret";

  // The predicted exit: the distance tested at its start, its room linked
  // as a chainable exit's; or its start a jump to its dynamic exit.
  SetUp();
  X86Encoder guess(buffer);
  rec_emit_exit(guess, RecExit::PREDICTED, 8);
  uint8_t* dynamic = buffer + REC_GUESS_BYTES + REC_CHAIN_EXIT_BYTES;
  rec_rewrite_guess(buffer, 0x1234);
  Bytes tested = Bytes{0x8D, 0x8B} + bytes32(0x1234) + Bytes{0x39, 0xE9, 0x0F, 0x85} +
                 bytes32(rel(buffer + 10, dynamic));
  // The test must fill its space exactly: when the compare matches, the jne falls through into the
  // room that follows, which starts with its own mov eax, 8.
  ASSERT_EQ(tested.size(), REC_GUESS_BYTES);
  EXPECT_EQ(Bytes(buffer, buffer + REC_GUESS_BYTES), tested)
      << "lea ecx, [ebx + D]; cmp ecx, ebp; jne the dynamic exit";
  // Applied over the test just written: the jmp replaces its first 5 bytes, and the other 9 are no
  // longer reached from the start.
  rec_rewrite_unguessed(buffer);
  EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes{0xE9} + bytes32(rel(buffer + 1, dynamic))) << "jmp the dynamic exit";

  SetUp();
  X86Encoder patch(buffer);
  rec_emit_exit(patch, RecExit::SELF_PATCHING, 8);
  rec_rewrite_patched(buffer, P);
  // Both forms are 11 bytes, so the encoder's old position still marks the end. The mov edx takes
  // the place of the 5-byte call, and the mov eax and ret stay where they were.
  EXPECT_EQ(written(patch), Bytes{0xBA} + bytes32(P) + Bytes{0xB8} + bytes32(8) + Bytes{0xC3})
      << "patched: mov edx, P; mov eax, c; ret";
}

TEST_F(EmittedCode, TheEntryGuardComparesTheCodeSizePagingAndFlatData) {
  X86Encoder out(buffer);
  rec_emit_guard(out, REC_MODE_OP32 | REC_MODE_ADDR32 | REC_MODE_PG);
  // The mode byte is masked with 0x2B before the compare with 0x0B. A mode of 0x0F passes, as bit
  // 0x04 is masked out, while 0x2F leaves 0x2B and goes to rec_guard_fail: bit 0x20 has to be
  // clear.
  EXPECT_EQ(written(out), (Bytes{0xA0} + bytes32(address(&rec_state.mode)) + Bytes{0x24, 0x2B, 0x3C, 0x0B, 0x0F, 0x85} +
                              bytes32(rel(buffer + 11, reinterpret_cast<void*>(&rec_guard_fail)))));
  EXPECT_EQ(written(out).size(), REC_GUARD_BYTES);
  EXPECT_EQ(buffer[REC_GUARD_KEY_AT], 0x0B);
}

TEST_F(EmittedCode, TheCompanionCallStoresAndReloadsEipAndTheFlags) {
  X86Encoder out(buffer);
  rec_emit_companion_call(out);
  uint32_t eip = address(&rec_state.eip);
  uint32_t flags = address(&rec_state.flag_image);
  // ebp and edi hold EIP and the flag image in translated code. They are stored before the call so
  // that the callee finds them in rec_state, and reloaded after it, since otherwise any change
  // made there would be lost.
  EXPECT_EQ(written(out), (Bytes{0x89, 0x2D} + bytes32(eip) + Bytes{0x89, 0x3D} + bytes32(flags) + Bytes{0xE8} +
                              bytes32(rel(buffer + 13, reinterpret_cast<void*>(&rec_interp_one_thunk))) +
                              Bytes{0x8B, 0x2D} + bytes32(eip) + Bytes{0x8B, 0x3D} + bytes32(flags)));
}

TEST_F(EmittedCode, TheInvalidOpcodeRaisesAtTheInstruction) {
  X86Encoder out(buffer);
  rec_emit_raise(out, 6);
  // ecx carries the vector, 6 being the x86 invalid opcode. The last instruction is a jmp, so no
  // return address into this code is pushed.
  EXPECT_EQ(written(out), (Bytes{0xB9, 6, 0, 0, 0, 0xBA, 0xFF, 0xFF, 0xFF, 0xFF, 0xE9} +
                              bytes32(rel(buffer + 11, reinterpret_cast<void*>(&rec_raise_exception)))));
}

}  // namespace emitted_code_test
