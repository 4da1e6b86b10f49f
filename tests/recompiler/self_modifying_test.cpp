// Code that rewrites itself ends as it does interpret-only, translated in
// every way: through a plain MOV, ADD and XOR on memory, a store into the
// running block followed by JMP $+2, a store into the bytes of a block's
// last instruction that lie in the following page, stores into code that a
// block reaches through a transfer it follows, and pushes onto code.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/recompiler/support/differential.h"

namespace self_modifying_test {

using SelfModifying = Differential;

constexpr uint32_t PROGRAM_AT = 0x1000;

TEST_F(SelfModifying, RewrittenCodeRunsAsRewritten) {
  const RecTestKnobs translated[] = {
      {.translate_first = true, .one_instruction = true},
      {.translate_first = true},
      {},
      {.translate_first = true, .slot_count = 4},
  };
  poke(PROGRAM_AT, guest_program("self_modifying"));
  start_flat32(PROGRAM_AT);
  run_interpreted();
  const CoreEnd& end = interpreted_run.end;
  // The sums of the rewritten values: MOV 0, then 20..2 (each pass's store
  // is seen by the following pass), ADD 3..60, XOR alternating DEC and INC,
  // the byte store 20..1, the word store into the tail (1 + (n << 8)).
  EXPECT_EQ(reg(end, REC_REG_EBX), 209u);
  EXPECT_EQ(reg(end, REC_REG_ESI), 630u);
  EXPECT_EQ(reg(end, REC_REG_EDX), 0u);
  EXPECT_EQ(reg(end, REC_REG_EDI), 210u);
  EXPECT_EQ(reg(end, REC_REG_EBP), 20u + (210u << 8));
  for (const RecTestKnobs& knobs : translated) run_translated(knobs, "translated");
}

// A block's last instruction that runs into the following 4 KB frame (a
// RET imm16 whose count lies there), rewritten there by a store of
// translated code: the frame is watched for the block of the frame
// before, though no code starts in it.
TEST_F(SelfModifying, AStoreIntoTheFollowingFrameReachesTheBlockBefore) {
  const std::vector<uint8_t> program = {
      0xB9, 0x03, 0x00, 0x00, 0x00,              // 1000: mov ecx, 3
      0xE8, 0xF5, 0x0F, 0x00, 0x00,              // 1005: call 1FFF
      0x66, 0x89, 0x0D, 0x00, 0x20, 0x00, 0x00,  // 100A: mov [2000], cx
      0xE2, 0xF2,                                // 1011: loop 1005
      0xF4,                                      // 1013: hlt
  };
  poke(PROGRAM_AT, program);
  poke(0x1FFF, {0xC2, 0x00, 0x00});  // ret 0
  start_flat32(PROGRAM_AT, 0x10000);
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_ESP), 0x10000u + 3 + 2);
  for (const RecTestKnobs& knobs : {RecTestKnobs{.translate_first = true}, RecTestKnobs{}})
    run_translated(knobs, "translated");
}

// A block that follows a CALL, a RET or a JMP into its own page runs the
// code there as last written: each pass stores ECX into the immediate of a
// MOV EAX that it then reaches through the transfer, and adds it to EBX.
struct FollowedRewrite {
  const char* name;
  std::vector<uint8_t> program;
  std::vector<uint8_t> at_0x40;
  friend void PrintTo(const FollowedRewrite& c, std::ostream* out) { *out << c.name; }
};

class RewrittenBehindATransfer : public SelfModifying, public ::testing::WithParamInterface<FollowedRewrite> {};

TEST_P(RewrittenBehindATransfer, RunsAsRewritten) {
  poke(PROGRAM_AT, GetParam().program);
  poke(PROGRAM_AT + 0x40, GetParam().at_0x40);
  start_flat32(PROGRAM_AT);
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EBX), 3u + 2 + 1);
  for (const RecTestKnobs& knobs : {RecTestKnobs{.translate_first = true}, RecTestKnobs{}})
    run_translated(knobs, "translated");
}

INSTANTIATE_TEST_SUITE_P(
    SelfModifying, RewrittenBehindATransfer,
    ::testing::Values(
        // mov ecx, 3; l: mov [1041], ecx; call 1040; add ebx, eax; loop l; hlt
        // 1040: mov eax, 0; ret
        FollowedRewrite{"TheCalleeOfACall",
                        {0xB9, 0x03, 0, 0, 0, 0x89, 0x0D, 0x41, 0x10, 0, 0, 0xE8, 0x30, 0, 0, 0, 0x01, 0xC3, 0xE2,
                         0xF1, 0xF4},
                        {0xB8, 0, 0, 0, 0, 0xC3}},
        // mov ecx, 3; l: call 1040; mov eax, 0; add ebx, eax; loop l; hlt
        // 1040: mov [100B], ecx; ret
        FollowedRewrite{"TheReturnAddressOfARet",
                        {0xB9, 0x03, 0, 0, 0, 0xE8, 0x36, 0, 0, 0, 0xB8, 0, 0, 0, 0, 0x01, 0xC3, 0xE2, 0xF2, 0xF4},
                        {0x89, 0x0D, 0x0B, 0x10, 0, 0, 0xC3}},
        // mov ecx, 3; l: mov [1041], ecx; jmp 1040; ...
        // 1040: mov eax, 0; add ebx, eax; loop l; hlt
        FollowedRewrite{"TheTargetOfAJmp",
                        {0xB9, 0x03, 0, 0, 0, 0x89, 0x0D, 0x41, 0x10, 0, 0, 0xEB, 0x33},
                        {0xB8, 0, 0, 0, 0, 0x01, 0xC3, 0xE2, 0xBC, 0xF4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A dword written from a frame without code into the first bytes of the
// following one, which holds code: the write marks the code's page, though
// its own frame is not watched. Each pass writes ECX into the immediate of
// the MOV EBX at 2000 (the opcode byte rewritten as it was), calls it and
// adds EBX to ESI.
TEST_F(SelfModifying, AWriteRunningIntoACodeFrameReachesItsCode) {
  const std::vector<uint8_t> program = {
      0xB9, 0x03, 0x00, 0x00, 0x00,        // 5000: mov ecx, 3
      0x89, 0xC8,                          // 5005: mov eax, ecx
      0xC1, 0xE0, 0x10,                    //       shl eax, 16
      0x0D, 0x90, 0xBB, 0x00, 0x00,        //       or eax, 0xBB90
      0xA3, 0xFF, 0x1F, 0x00, 0x00,        //       mov [1FFF], eax
      0xE8, 0xE7, 0xCF, 0xFF, 0xFF,        // 5014: call 2000
      0x01, 0xDE,                          // 5019: add esi, ebx
      0xE2, 0xE8,                          //       loop 5005
      0xF4,                                //       hlt
  };
  poke(0x5000, program);
  poke(0x2000, {0xBB, 0x00, 0x00, 0x00, 0x00, 0xC3});  // mov ebx, 0; ret
  start_flat32(0x5000);
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_ESI), 3u + 2 + 1);
  for (const RecTestKnobs& knobs : {RecTestKnobs{.translate_first = true}, RecTestKnobs{}})
    run_translated(knobs, "translated");
}

// A push whose stack lies over translated code reaches that code: each
// case pushes into the immediate of the MOV at 2003 (2002 in real mode)
// with the stack pointer set just behind it, puts the stack back, calls the
// MOV and adds what it loads to EBX. The pushes take every way a push has:
// CALL's in line, the direct stubs of a 32-bit and of a 16-bit stack, and
// the checked stub with paging on.
struct PushOntoCode {
  const char* name;
  bool real_mode;
  bool paging;
  std::vector<uint8_t> program;
  uint32_t ebx;
  friend void PrintTo(const PushOntoCode& c, std::ostream* out) { *out << c.name; }
};

// mov ecx, 3; l: mov esp, 2008; push ecx; mov esp, 1FFF0; call 2003;
// add ebx, eax; loop l; hlt
const std::vector<uint8_t> PUSH_ECX = {0xB9, 0x03, 0, 0, 0, 0xBC, 0x08, 0x20, 0, 0, 0x51, 0xBC, 0xF0,
                                       0xFF, 0x01, 0, 0xE8, 0xEE, 0x0F, 0, 0, 0x01, 0xC3, 0xE2, 0xEC, 0xF4};
// call 2003; mov ebx, eax; mov esp, 2008; call 1F00 (which puts ESP back
// and jumps to 1011, so the return address 1011 stays in the MOV);
// 1011: call 2003; add ebx, eax; hlt
const std::vector<uint8_t> CALL_OVER = {0xE8, 0xFE, 0x0F, 0, 0, 0x89, 0xC3, 0xBC, 0x08, 0x20, 0,    0,    0xE8,
                                        0xEF, 0x0E, 0,    0, 0xE8, 0xED, 0x0F, 0,    0,    0x01, 0xC3, 0xF4};

class PushesOntoCode : public SelfModifying, public ::testing::WithParamInterface<PushOntoCode> {};

TEST_P(PushesOntoCode, ReachTheCode) {
  const PushOntoCode& c = GetParam();
  poke(PROGRAM_AT, c.program);
  if (c.real_mode) {
    poke(0x2002, {0xB8, 0x00, 0x00, 0xC3});  // mov ax, 0; ret
    start_real(0, PROGRAM_AT);
  } else {
    poke(0x1F00, {0xBC, 0xF0, 0xFF, 0x01, 0x00, 0xE9, 0x07, 0xF1, 0xFF, 0xFF});  // mov esp, 1FFF0; jmp 1011
    poke(0x2003, {0xB8, 0x00, 0x00, 0x00, 0x00, 0xC3});                          // mov eax, 0; ret
    start_flat32(PROGRAM_AT);
    if (c.paging) paging_on();
  }
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EBX) & (c.real_mode ? 0xFFFF : ~0u), c.ebx);
  for (const RecTestKnobs& knobs : {RecTestKnobs{.translate_first = true}, RecTestKnobs{}})
    run_translated(knobs, "translated");
}

INSTANTIATE_TEST_SUITE_P(
    SelfModifying, PushesOntoCode,
    ::testing::Values(PushOntoCode{"ACallInLine", false, false, CALL_OVER, 0x1011},
                      PushOntoCode{"ACallThroughTheCheckedStub", false, true, CALL_OVER, 0x1011},
                      PushOntoCode{"APushThroughTheDirectStub", false, false, PUSH_ECX, 3 + 2 + 1},
                      PushOntoCode{"APushThroughTheCheckedStub", false, true, PUSH_ECX, 3 + 2 + 1},
                      // mov cx, 3; l: mov sp, 2005; push cx; mov sp, FFF0;
                      // call 2002; add bx, ax; loop l; hlt
                      PushOntoCode{"APushOfA16BitStack",
                                   true,
                                   false,
                                   {0xB9, 0x03, 0, 0xBC, 0x05, 0x20, 0x51, 0xBC, 0xF0, 0xFF, 0xE8, 0xF5, 0x0F, 0x01,
                                    0xC3, 0xE2, 0xF2, 0xF4},
                                   3 + 2 + 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A CALL whose push lands in the code it calls, in its own page: the block
// that follows the call finds its page written by the push. The stack lies
// behind the MOV EAX at 1040, so the return address becomes its immediate,
// and the RET behind it pops that same dword.
TEST_F(SelfModifying, ACallPushingIntoTheCalleeItFollowsReachesIt) {
  const std::vector<uint8_t> program = {
      0xB9, 0x03, 0x00, 0x00, 0x00,  // 1000: mov ecx, 3
      0xBC, 0x45, 0x10, 0x00, 0x00,  // 1005: mov esp, 1045
      0xE8, 0x31, 0x00, 0x00, 0x00,  // 100A: call 1040
      0xBC, 0xF0, 0xFF, 0x01, 0x00,  // 100F: mov esp, 1FFF0
      0x01, 0xC3,                    //       add ebx, eax
      0xE2, 0xED,                    //       loop 1005
      0xF4,                          //       hlt
  };
  poke(PROGRAM_AT, program);
  poke(PROGRAM_AT + 0x40, {0xB8, 0x00, 0x00, 0x00, 0x00, 0xC3});  // mov eax, 0; ret
  start_flat32(PROGRAM_AT);
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EBX), 3u * 0x100F);
  for (const RecTestKnobs& knobs : {RecTestKnobs{.translate_first = true}, RecTestKnobs{}})
    run_translated(knobs, "translated");
}

// A block linked into another of its page that a write then drops: the
// link must not enter the dropped block. The MOV EAX at 1080 is reached by
// a JNZ on every pass; on every other pass a block before it first writes
// ECX into its immediate. The JNZ's block of the passes that skip the
// write is linked to the MOV's block made on a pass before, which the
// following write drops.
TEST_F(SelfModifying, ALinkIntoADroppedBlockGoesBackToTheRunLoop) {
  const std::vector<uint8_t> program = {
      0xB9, 0x08, 0x00, 0x00, 0x00,        // 1000: mov ecx, 8
      0xF6, 0xC1, 0x01,                    // 1005: test cl, 1
      0x74, 0x06,                          // 1008: jz 1010
      0x89, 0x0D, 0x81, 0x10, 0x00, 0x00,  // 100A: mov [1081], ecx
      0x49,                                // 1010: dec ecx
      0x75, 0x6D,                          // 1011: jnz 1080
      0xF4,                                // 1013: hlt
  };
  poke(PROGRAM_AT, program);
  // 1080: mov eax, 0; add ebx, eax; jmp 1005
  poke(PROGRAM_AT + 0x80, {0xB8, 0x00, 0x00, 0x00, 0x00, 0x01, 0xC3, 0xE9, 0x79, 0xFF, 0xFF, 0xFF});
  start_flat32(PROGRAM_AT);
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EBX), 0u + 7 + 7 + 5 + 5 + 3 + 3);
  run_on_interpreter();
  for (const RecTestKnobs& knobs : {RecTestKnobs{}, RecTestKnobs{.translate_first = true}})
    run_translated(knobs, knobs.translate_first ? "translated on first arrival" : "translated");
}

// tests/guest/smc_ahead.asm: stores into the running block ahead of where
// it runs, with nothing but register work between (a MOV 24 bytes ahead, a
// REP STOSD over the block's tail): the new bytes run on every pass, as on
// the interpreter.
TEST_F(SelfModifying, StoresAheadInTheRunningBlockRunTheNewBytes) {
  poke(PROGRAM_AT, guest_program("smc_ahead"));
  start_flat32(PROGRAM_AT);
  run_interpreted();
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_ESI), 12u * 13 / 2) << "each pass's immediate";
  EXPECT_EQ(reg(interpreted_run.end, REC_REG_EBX), 24u * 0xC301C301 - 24u * 0xC329C329) << "each pass's tail";
  run_on_interpreter();
  for (const RecTestKnobs& knobs : {RecTestKnobs{}, RecTestKnobs{.translate_first = true}})
    run_translated(knobs, knobs.translate_first ? "translated on first arrival" : "translated");
}

}  // namespace self_modifying_test
