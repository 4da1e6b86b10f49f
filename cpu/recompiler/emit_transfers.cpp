// The emitters of the near transfers and the instructions that end or
// shape a block: Jcc (short and near), JMP, CALL, RET, LOOP, LOOPZ,
// LOOPNZ, JCXZ, the repeated string instructions, HLT, CLI, STI, NOP, LOCK
// and the invalid opcode.
//
// A conditional transfer leaves the block on its taken path (a side exit
// that charges the block so far) and goes on with the following
// instruction otherwise. Direct jumps and calls end the block with the
// chainable exit, returns with the dynamic exit. A JMP short to the byte
// after it (EB 00) is the only one that goes on in its block.
#include <cstdint>
#include <memory>
#include <utility>

#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/memory_bus.h"

namespace {

constexpr uint32_t CONDITION_MASK = 0x0F;
constexpr uint8_t JMP_SHORT = 0xEB;
constexpr uint8_t RET_RELEASE = 0xC2;
constexpr uint8_t LOOPNZ = 0xE0;
constexpr uint8_t LOOPZ = 0xE1;
constexpr uint8_t JCXZ = 0xE3;
constexpr uint8_t REPNE = 0xF2;
constexpr uint8_t FLAG_ZF_BIT = 6;
constexpr uint8_t STACK32_BIT_IN_SECOND_BYTE = REC_MODE_STACK32 >> 8;
// run_flags with IF set and an interrupt check requested.
constexpr uint8_t RUN_FLAGS_STI = REC_RUN_IF | REC_RUN_IRQ_CHECK;
constexpr uint32_t STI_COUNTDOWN = 2;

inline HostWidth operand_width(const RecTranslation& t) { return rec_operand_width(t, false); }
inline uint32_t length_with_prefixes(const RecTranslation& t, uint32_t length) { return t.prefix_length + length; }

// The test of a conditional transfer is done: its opposite skips the taken
// path.
void side_exit(RecTranslation& t, HostCondition taken_when, int32_t displacement, uint32_t length) {
  uint8_t* not_taken = t.out.jcc_forward(host_opposite(taken_when));
  rec_emit_taken(t, displacement, t.eip + length + displacement);
  t.out.bind(not_taken);
  t.finished = nullptr;
}

// 70-7F. After an instruction of class 1 the host flags are the guest's
// already. The jump's length joins EBP's lag: the taken path takes both.
bool jcc_short(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  t.instr_length = 2;
  uint32_t length = length_with_prefixes(t, 2);
  t.eip_lag += length;
  if (t.prev_class != REC_CLASS_FLAGS) rec_emit_load_flags(out);
  side_exit(t, static_cast<HostCondition>(code[0] & CONDITION_MASK), cpu_code8s(code + 1), length);
  // The host's flags are the guest's on the way on.
  t.cur_class = REC_CLASS_FLAGS;
  return false;
}

// 0F 80-8F: the displacement of the operand size.
bool jcc_near(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  bool op32 = t.mode & REC_MODE_OP32;
  t.instr_length = op32 ? 5 : 3;
  int32_t displacement = op32 ? static_cast<int32_t>(cpu_code32(code + 1)) : cpu_code16s(code + 1);
  uint32_t length = length_with_prefixes(t, static_cast<uint32_t>(t.instr_length));
  t.eip_lag += length;
  if (t.prev_class != REC_CLASS_FLAGS) rec_emit_load_flags(out);
  side_exit(t, static_cast<HostCondition>(code[0] & CONDITION_MASK), displacement, length);
  t.cur_class = REC_CLASS_FLAGS;
  return false;
}

// The block ends with the chainable exit, EBP brought up to the target
// there; a block that follows the transfer leaves EBP where it is, the
// distance to the target joining its lag, for the next instruction that
// reads EBP (or the exit) to take up.
bool jump_to(RecTranslation& t, uint32_t length, int32_t displacement) {
  t.eip_lag += length + static_cast<uint32_t>(displacement);
  t.exit = RecExit::CHAINABLE;
  t.successor = t.eip + length + displacement;
  t.instr_length = 0;
  return true;
}

// EB 00 goes on at the following instruction, which the block holds as
// the guest has it: a write before it that changed it has dropped the
// block, which then left behind that write.
void jump_to_the_next_byte(RecTranslation& t) {
  t.instr_length = 2;
  rec_emit_finish(t);
  t.finished = nullptr;
}

// EB, E9
bool jmp(RecTranslation& t, const uint8_t* code) {
  if (code[0] == JMP_SHORT) {
    int32_t displacement = cpu_code8s(code + 1);
    if (displacement == 0) {
      jump_to_the_next_byte(t);
      return false;
    }
    return jump_to(t, length_with_prefixes(t, 2), displacement);
  }
  if (t.mode & REC_MODE_OP32) return jump_to(t, length_with_prefixes(t, 5), static_cast<int32_t>(cpu_code32(code + 1)));
  return jump_to(t, length_with_prefixes(t, 3), cpu_code16s(code + 1));
}

// Without paging a dword push or pop of a 32-bit stack is made in line, as
// the direct stack stub makes it (ESP, in ESI, moves, then the access at
// SS base plus ESP, ESP alone in a block for flat data segments), inside
// the stack's window (mem_windows): frames the memory bus maps as plain
// RAM at the RAM base, none of translated code; the window is empty on a
// 16-bit stack. Any other goes to the stub on a cold path, which does it
// all (it reaches other regions through the bus, and a push drops the
// translations of the code it overwrites). The access is at the RAM base
// the block was translated with (a new base empties the cache). ECX is changed
// where the data segments are not flat.
bool inline_stack(const RecTranslation& t, HostWidth width) { return width == HOST_DWORD && !(t.mode & REC_MODE_PG); }

// The register holding the physical address of the stack's dword at ESP:
// ESI itself with flat data, else ECX = SS base + ESI.
HostReg stack_phys(RecTranslation& t) {
  X86Encoder& out = t.out;
  if (t.mode & REC_MODE_FLAT_DATA) return ESI;
  out.mov(ECX, ESI);
  out.alu(HostAlu::ADD, ECX, host_abs(&rec_state.seg_base[REC_SEG_SS]), HOST_DWORD);
  return ECX;
}

// Pushes EAX. EBP runs `lag` bytes behind the instruction, whose EIP the
// stub needs where it faults. ESI holds the guest's ESP. With flat data the
// push's test is left for a pop of the same dword (t.stack_tested); once
// one relies on it (`test`), the miss goes on in line only where the
// dword's frame reads as RAM at the RAM base (the pop's in-line read), and
// leaves the block behind the CALL elsewhere.
void push_dword(RecTranslation& t, int32_t lag, const std::shared_ptr<RecStackTest>& test) {
  X86Encoder& out = t.out;
  out.lea(ESI, ESI, -4);
  HostReg address = stack_phys(t);
  RecWindowJumps missed = rec_emit_window_test(out, address, MEM_WINDOW_STACK);
  // At RAM base plus the address, as the stubs and the pops reach it.
  out.mov(host_mem(address, rec_ram_base_displacement()), EAX, HOST_DWORD);
  uint8_t* resume = out.position();
  rec_add_cold_path(t, [=](X86Encoder& cold, bool measuring) {
    if (!measuring) missed.bind(cold);
    rec_emit_cold_entry(cold);
    rec_emit_window_miss(cold, address, MEM_WINDOW_STACK);
    cold.lea(ESI, ESI, 4);  // as it was: the stub moves it
    if (lag) cold.lea(EBP, EBP, lag);
    cold.call(rec_stack_stub(REC_PUSH32));
    if (lag) cold.lea(EBP, EBP, -lag);
    // Measured as the longer way.
    if (!measuring && !test->relied_on) {
      cold.jmp(resume);
      return;
    }
    cold.mov(EDX, ESI);
    cold.shift_imm(HostShift::SHR, EDX, MEM_FRAME_SHIFT, HOST_DWORD);
    cold.alu_imm(HostAlu::CMP, host_table(mem_ram_bias, EDX, 4), static_cast<uint32_t>(rec_ram_base_displacement()),
                 HOST_DWORD);
    cold.jcc(HostCondition::E, resume);
    // The lag is known once the CALL's template is done: measured at its
    // longest.
    if (measuring || test->lag) cold.lea(EBP, EBP, measuring ? INT32_MAX : test->lag);
    rec_emit_exit(cold, RecExit::DYNAMIC, test->cycles);
  });
  if (address == ESI) t.stack_tested = test;
}

// Pops into EBP, which runs `lag` bytes behind the instruction until then.
// A dword that a push of the block put there tested (t.stack_tested) is
// read at once.
void pop_dword_to_eip(RecTranslation& t, int32_t lag) {
  X86Encoder& out = t.out;
  HostReg address = stack_phys(t);
  if (std::shared_ptr<RecStackTest> tested = std::exchange(t.stack_tested, nullptr)) {
    tested->relied_on = true;
    out.mov(EBP, host_mem(address, rec_ram_base_displacement()), HOST_DWORD);
    out.lea(ESI, ESI, 4);
    return;
  }
  RecWindowJumps missed = rec_emit_window_test(out, address, MEM_WINDOW_STACK);
  out.mov(EBP, host_mem(address, rec_ram_base_displacement()), HOST_DWORD);
  out.lea(ESI, ESI, 4);
  uint8_t* resume = out.position();
  rec_add_cold_path(
      t,
      [=](X86Encoder& cold, bool measuring) {
        if (!measuring) missed.bind(cold);
        rec_emit_cold_entry(cold);
        rec_emit_window_miss(cold, address, MEM_WINDOW_STACK);
        if (lag) cold.lea(EBP, EBP, lag);
        cold.call(rec_stack_stub(REC_POP32));
        cold.mov(EBP, EAX);
        cold.jmp(resume);
      });
}

// E8: the return address is the byte after the whole instruction.
bool call(RecTranslation& t, const uint8_t* code) {
  HostWidth width = operand_width(t);
  uint32_t length = length_with_prefixes(t, width == HOST_DWORD ? 5 : 3);
  int32_t displacement = width == HOST_DWORD ? static_cast<int32_t>(cpu_code32(code + 1)) : cpu_code16s(code + 1);
  bool in_line = inline_stack(t, width);
  if (!in_line) rec_emit_sync_eip(t);
  auto lag = static_cast<int32_t>(t.eip_lag);
  t.out.lea(EAX, EBP, lag + static_cast<int32_t>(length));
  auto test = std::make_shared<RecStackTest>();
  if (in_line) push_dword(t, lag, test);
  else t.out.call(rec_stack_stub(width == HOST_DWORD ? REC_PUSH32 : REC_PUSH16));
  t.pushed = {t.eip + length, width};
  bool ends = jump_to(t, length, displacement);
  test->lag = static_cast<int32_t>(t.eip_lag);
  test->cycles = t.block_cycles;
  return ends;
}

// The return of a call the block followed, where the block may follow it
// too: the block goes on at the call's return address when the popped EIP
// is that, and leaves by the dynamic exit for any other.
bool follows_return(RecTranslation& t, HostWidth width) {
  if (t.returns.empty() || t.returns.back().width != width) return false;
  return rec_may_follow_to(t, t.returns.back().eip);
}

void go_on_at_the_return(RecTranslation& t) {
  X86Encoder& out = t.out;
  uint32_t expected = t.returns.back().eip;
  t.returns.pop_back();
  out.alu_imm(HostAlu::CMP, EBP, expected, HOST_DWORD);
  uint8_t* elsewhere = out.jcc_forward_far(HostCondition::NE);
  uint32_t cycles = t.block_cycles;
  rec_add_cold_path(
      t,
      [=](X86Encoder& cold, bool measuring) {
        if (!measuring) cold.bind_far(elsewhere);
        rec_emit_cold_entry(cold);
        rec_emit_exit(cold, RecExit::DYNAMIC, cycles);
      });
  t.follows = true;
  t.successor = expected;
}

// C3, C2 imm16: the release goes to SP or ESP by the stack width in force
// when it runs. The exit predicts the successor from the return's own EIP,
// kept in EBX.
bool ret(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = operand_width(t);
  bool follows = follows_return(t, width);
  bool in_line = inline_stack(t, width);
  if (!follows || !in_line) rec_emit_sync_eip(t);
  if (!follows) out.mov(EBX, EBP);
  if (in_line) {
    pop_dword_to_eip(t, static_cast<int32_t>(t.eip_lag));
  } else if (width == HOST_DWORD) {
    out.call(rec_stack_stub(REC_POP32));
    out.mov(EBP, EAX);
  } else {
    out.call(rec_stack_stub(REC_POP16));
    out.movzx(EBP, EAX, HOST_WORD);
  }
  t.eip_lag = 0;
  if (code[0] == RET_RELEASE) {
    uint32_t release = cpu_code16(code + 1);
    out.test_imm(HostAbs{host_abs(&rec_state.mode).address + 1}, STACK32_BIT_IN_SECOND_BYTE, HOST_BYTE);
    uint8_t* stack16 = out.jcc_forward(HostCondition::E);
    out.alu_imm(HostAlu::ADD, ESI, release, HOST_DWORD);
    uint8_t* done = out.jmp_forward();
    out.bind(stack16);
    out.alu_imm(HostAlu::ADD, ESI, release, HOST_WORD);
    out.bind(done);
  }
  t.instr_length = 0;
  if (follows) go_on_at_the_return(t);
  else t.exit = RecExit::PREDICTED;
  return true;
}

// FF /2, /4: the target is the r/m operand (a 16-bit one zero-extended);
// the call pushes the address of the following instruction.
template <bool Call>
bool near_indirect(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth width = operand_width(t);
  RecRm rm = rec_emit_rm_load(t, code, width, RecRead::PLAIN);
  out.mov(EBX, EAX);
  if (Call) {
    rec_emit_next_eip(t, EAX, rm.length);
    out.call(rec_stack_stub(width == HOST_DWORD ? REC_PUSH32 : REC_PUSH16));
  }
  if (width == HOST_DWORD) out.mov(EBP, EBX);
  else out.movzx(EBP, EBX, HOST_WORD);
  t.instr_length = 0;
  t.cur_class = REC_CLASS_NONE;
  t.exit = RecExit::DYNAMIC;
  return true;
}

// E0-E3: the count is CX or ECX by the address size; no flag changes.
bool loop(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  HostWidth count_width = rec_address_width(t);
  HostAbs count = rec_guest_reg(REC_REG_ECX);
  t.instr_length = 2;
  uint32_t length = length_with_prefixes(t, 2);
  if (code[0] == JCXZ) out.alu_imm(HostAlu::CMP, count, 0, count_width);
  else out.dec(count, count_width);
  rec_emit_advance(out, length);
  uint8_t* count_done = out.jcc_forward(code[0] == JCXZ ? HostCondition::NE : HostCondition::E);
  uint8_t* zf_differs = nullptr;
  if (code[0] == LOOPZ || code[0] == LOOPNZ) {
    out.bt_imm(EDI, FLAG_ZF_BIT);
    zf_differs = out.jcc_forward(code[0] == LOOPZ ? HostCondition::AE : HostCondition::B);
  }
  rec_emit_taken(t, cpu_code8s(code + 1), t.eip + length + cpu_code8s(code + 1));
  out.bind(count_done);
  if (zf_differs) out.bind(zf_differs);
  t.finished = nullptr;
  return false;
}

// F4: EIP stays on the HLT, whose whole length is kept for the interrupt
// entry; the slice ends, and every later slice runs it again.
bool hlt(RecTranslation& t, const uint8_t*) {
  X86Encoder& out = t.out;
  out.mov_imm(EAX, t.block_cycles);
  out.mov_imm(ECX, t.prefix_length + 1u);
  out.call(reinterpret_cast<const void*>(&rec_halt_thunk));
  t.instr_length = 0;
  t.exit = RecExit::SELF_PATCHING;
  t.successor = t.eip;
  return true;
}

// FA
bool cli(RecTranslation& t, const uint8_t*) {
  t.out.alu_imm(HostAlu::AND, host_abs(&rec_state.run_flags), static_cast<uint8_t>(~REC_RUN_CHECK_DUE), HOST_BYTE);
  t.instr_length = 1;
  rec_emit_finish(t);
  return false;
}

// FB: the following instruction runs in the same block, which then ends, so
// that the interrupt check comes right after it.
bool sti(RecTranslation& t, const uint8_t*) {
  t.out.mov_imm(host_abs(&rec_state.run_flags), RUN_FLAGS_STI, HOST_BYTE);
  t.instr_length = 1;
  rec_emit_finish(t);
  t.shadow = true;
  return false;
}

// 90 (also behind 66 and F3), F0 (LOCK: an instruction of its own, the
// locked one follows): the advance alone.
bool advance_only(RecTranslation& t, const uint8_t*) {
  t.instr_length = 1;
  rec_emit_finish(t);
  return false;
}

}  // namespace

bool rec_emit_raised(RecTranslation& t, uint32_t vector) {
  rec_emit_raise(t.out, vector);
  t.instr_length = 0;
  t.cur_class = REC_CLASS_NONE;
  t.raised = true;
  return true;
}

bool rec_emit_invalid(RecTranslation& t, const uint8_t*) { return rec_emit_raised(t, REC_VECTOR_INVALID_OPCODE); }

// The helper runs the whole instruction; stopped at the slice budget it
// leaves the block with EBP still on the instruction, charging the block
// so far (the helper charged the elements).
bool rec_emit_repeated_string(RecTranslation& t, const uint8_t*, uint32_t column) {
  X86Encoder& out = t.out;
  uint32_t row = (t.rep == REPNE ? 4 : 0) + ((t.mode & REC_MODE_ADDR32) ? 2 : 0) + ((t.mode & REC_MODE_OP32) ? 1 : 0);
  rec_emit_segment(t);
  out.call(rec_emitter_tables().string_helpers[row][column]);
  uint8_t* finished = out.jcc_forward(HostCondition::AE);
  rec_emit_exit(out, rec_exit_to(t, RecExit::SELF_PATCHING, t.eip), t.block_cycles);
  out.bind(finished);
  t.instr_length = 1;
  t.cur_class = REC_CLASS_NONE;
  rec_emit_finish(t);
  return false;
}

namespace {

// The conditional jumps take the flags pending in the host's; CALL and
// RET find EBP through their lag themselves, and run with deferred flags
// where their stack access is made in line.
constexpr RecTraits CONDITIONAL = {.lazy_eip = REC_ALL_FORMS, .takes_pending = REC_ALL_FORMS};

constexpr RecOpcodeRow ROWS[] = {
    {rec_one_byte(0x70), rec_one_byte(0x7F), jcc_short, CONDITIONAL},
    {rec_two_byte(0x80), rec_two_byte(0x8F), jcc_near, CONDITIONAL},
    {rec_one_byte(0xE9), rec_one_byte(0xE9), jmp, {}},
    {rec_one_byte(0xEB), rec_one_byte(0xEB), jmp, {}},
    {rec_one_byte(0xE8), rec_one_byte(0xE8), call, {.lazy_eip = REC_ALL_FORMS, .deferral = REC_DEFERRED_CALL}},
    {rec_one_byte(0xC2), rec_one_byte(0xC2), ret, {.lazy_eip = REC_ALL_FORMS}},
    {rec_one_byte(0xC3), rec_one_byte(0xC3), ret, {.lazy_eip = REC_ALL_FORMS, .deferral = REC_DEFERRED_RETURN}},
    {rec_one_byte(0xE0), rec_one_byte(0xE3), loop, {}},
    {rec_one_byte(0xF4), rec_one_byte(0xF4), hlt, {}},
    {rec_one_byte(0xFA), rec_one_byte(0xFA), cli, {}},
    {rec_one_byte(0xFB), rec_one_byte(0xFB), sti, {}},
    {rec_one_byte(0x90), rec_one_byte(0x90), advance_only, {}},
    {rec_one_byte(0xF0), rec_one_byte(0xF0), advance_only, {}},
    {rec_member(REC_GROUP5, 2), rec_member(REC_GROUP5, 2), near_indirect<true>, {.reads_esp_only = true}},
    {rec_member(REC_GROUP5, 4), rec_member(REC_GROUP5, 4), near_indirect<false>, {}},
    {rec_member(REC_GROUP5, 7), rec_member(REC_GROUP5, 7), rec_emit_invalid, {}},
};

}  // namespace

std::span<const RecOpcodeRow> rec_transfer_rows() { return ROWS; }
