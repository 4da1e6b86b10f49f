// The translator: one block of guest code, from code_phys (CS:eip), into
// host code at the fill position of the current slot.
//
// A block is at most 16 instructions (one with the one-instruction knob),
// never runs past the end of the 1 KB page it starts in (its last
// instruction may cross it), ends at a 16-bit EIP wrap, and stops before an
// instruction whose bytes reach a page that is not present. It follows a
// direct JMP or CALL into code of that page that it has not translated
// yet, and the RET of a call it followed to the call's return address,
// so that a loop with a call in it runs as one block. Each guest
// instruction is handed to an emitter chosen by its opcode from
// RecEmitterTables; an opcode without an emitter of its own runs through
// the companion interpreter for that one instruction (the companion call).
// Every instruction counts 4 cycles.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "cpu/recompiler/emitted_code.h"
#include "cpu/recompiler/translation_cache.h"
#include "cpu/recompiler/x86_encoder.h"

constexpr uint32_t REC_MAX_BLOCK = 16;
// The most one guest instruction's template may take, its cold paths
// included; the translator asserts it after each instruction.
constexpr uint32_t REC_MAX_TEMPLATE_BYTES = 544;
// The companion call inside a block, with the store of its instruction's
// leave before the call.
constexpr uint32_t REC_COMPANION_CALL_BYTES = 39;
// lea ebp, [ebp + disp32]: EBP brought up to EIP before the exit.
constexpr uint32_t REC_EIP_SYNC_BYTES = 6;
// What a block needs left in its slot before it translates one more
// instruction: the template, a companion call for the instruction that an
// interrupt shadow keeps in the block, and the exit with EBP brought up.
constexpr uint32_t REC_INSTRUCTION_ROOM =
    REC_MAX_TEMPLATE_BYTES + REC_COMPANION_CALL_BYTES + REC_EIP_SYNC_BYTES + REC_CHAIN_EXIT_BYTES;

constexpr uint8_t REC_NOT_HELD = 0xFF;

// The operation on a guest register (its place in the state block, at a
// width) that sets the flags an instruction left in the host's again,
// leaving the register as it is: a compare with 0 of the result of a
// logical operation, TEST or CMP with the instruction's immediate, SUB
// and ADD of it back for an ADD of an immediate (ADD and SUB for a SUB).
enum class RecRecipe : uint8_t { NONE, LOGIC, TEST_IMM, CMP_IMM, ADD_IMM, SUB_IMM };
struct RecFlagRecipe {
  RecRecipe kind = RecRecipe::NONE;
  HostAbs operand{};
  HostWidth width = HOST_DWORD;
  uint32_t imm = 0;
};

// The instruction being translated and the block around it.
struct RecTranslation {
  X86Encoder out;
  uint32_t mode = 0;        // the instruction's mode bits: its sizes, REC_MODE_SEGOVR
  uint32_t eip = 0;         // EIP of its first prefix
  uint8_t rep = 0;          // its F2 or F3 prefix; 0 without
  bool two_byte = false;    // its opcode follows 0F (counted in prefix_length)
  uint32_t prefix_length = 0;
  // Its bytes from the opcode, as its emitter reports them; 0 where the
  // template sets EIP itself.
  int32_t instr_length = 0;
  // REC_SEG_* of its memory operand: DS, an override, or SS for the
  // forms based on BP, EBP or ESP.
  uint8_t segment_index = REC_SEG_DS;
  // The flag classes of the previous instruction and of this one: what
  // this one may rely on, and what it leaves the following one.
  uint8_t prev_class = 0;
  uint8_t cur_class = 0;
  // The block's cycles so far, 4 for each instruction counted before its
  // emitter runs, and the instructions it may still take.
  uint32_t block_cycles = 0;
  uint32_t instr_countdown = 0;
  uint32_t start_eip = 0;   // the block's first instruction
  uint32_t start_phys = 0;
  uint8_t* start_place = nullptr;  // the block's guard
  // How the block ends when an emitter ends it: its exit, and for a
  // self-patching or chainable exit the EIP it leads to (before the 16-bit
  // mask); `raised`: the template never returns (no exit).
  RecExit exit = RecExit::SELF_PATCHING;
  uint32_t successor = 0;
  bool raised = false;
  // The following instruction must run before an interrupt check (STI, an
  // SS load).
  bool shadow = false;
  // Where the last template ended (null where something may have changed
  // the host flags since): a conditional jump or SETcc right there after
  // an instruction of class 1 finds the guest's flags in the host's.
  uint8_t* finished = nullptr;
  // EBP runs behind the guest's EIP by this many bytes: the instructions
  // whose templates never read EBP (`lazy_eip`) leave their advance to the
  // following one that does, or to the exit (rec_emit_sync_eip).
  uint32_t eip_lag = 0;
  bool lazy_eip = false;
  // Code the block places behind its exit, out of the in-line path's way
  // (a memory access's helper path): written there with `measuring` false;
  // with it true only its bytes count (the jumps into it are not bound).
  // `cold_bytes`: what the list takes, which the slot's room must hold.
  using ColdPath = std::function<void(X86Encoder& out, bool measuring)>;
  struct Cold {
    ColdPath path;
    RecFlagRecipe deferred;  // the flags deferred when it was added
    uint32_t ticket;         // the leave of the instruction that added it
  };
  std::vector<Cold> cold{};
  uint32_t cold_bytes = 0;
  // The guest's flags are in the host's flags alone: EDI has not taken
  // them yet. Captured before anything that needs EDI or changes the host
  // flags first, and before every exit.
  bool flags_pending = false;
  // Those pending flags come from a logical operation: OF is clear, and
  // LAHF takes the others.
  bool pending_logic = false;
  // How the pending flags are made again from the guest register their
  // instruction left (kind NONE where they cannot be). Across an
  // instruction that changes the host flags in line but reads no flags, and
  // calls nothing, but on its cold paths, they are `flags_deferred`: in
  // neither the host's flags nor EDI. Each cold path makes them again on
  // its way in (rec_emit_cold_entry), and the in-line path where something
  // needs them; an instruction that writes every flag unseen drops them.
  RecFlagRecipe recipe{};
  bool flags_deferred = false;
  // The guest register (the address of its dword in the state block, 0
  // for none) whose value host EAX holds where the instruction begins
  // (`eax_held`) and where it ends (`eax_holds`, which only an emitter
  // that leaves it so sets): a template takes it from EAX instead of
  // loading it. Never ESP, whose place is not current.
  uint32_t eax_held = 0;
  uint32_t eax_holds = 0;
  // ECX holds the offset of the last memory operand, [held_base +
  // held_disp] (held_base a guest register, or REC_NOT_HELD): an address of
  // the same base starts from it. `addressed` is the operand the current
  // instruction's address template made, [base + disp] or REC_NOT_HELD.
  struct Address {
    uint8_t base = REC_NOT_HELD;
    int32_t disp = 0;
  };
  Address held{};
  Address addressed{};
  // Where the current instruction's emitter began: only an address made
  // first of all, before the template wrote anything, finds ECX as held.
  const uint8_t* emitter_start = nullptr;
  // The instruction behind this one runs right after it in the block and
  // sets CF without reading it, the flags left in the host's between them:
  // a CF that this one keeps is never seen (INC and DEC load none).
  bool carry_overwritten = false;

  // Transfers the block follows. `may_follow`: the instruction may end in
  // one (no interrupt shadow ends the block behind it, and the block has
  // room for another instruction). A near CALL's emitter gives the address
  // it pushes in `pushed` (width 0 for any other instruction); `returns`
  // holds those of the calls followed, innermost last. An emitter that
  // follows its transfer itself (a RET) sets `follows`, the block going on
  // at `successor`.
  struct Return {
    uint32_t eip = 0;
    HostWidth width{};
  };
  bool may_follow = false;
  Return pushed{};
  std::vector<Return> returns{};
  bool follows = false;
  // The EIPs translated, as [begin, end) runs, the current one from
  // `run_start` to `next_eip` (behind the instruction): no transfer is
  // followed back into them.
  std::vector<std::pair<uint32_t, uint32_t>> runs{};
  uint32_t run_start = 0;
  uint32_t next_eip = 0;
  // The lines of the block's page its instructions' bytes lie in
  // (REC_TAIL_LINE for the first of the following page).
  uint32_t lines = 0;
  // The leaves of the block's instructions that may write guest memory
  // (offsets in the slot), the count the slot held before them, and
  // whether the instruction just translated wants one behind it.
  std::vector<RecLeave> leaves{};
  uint32_t slot = 0;
  uint32_t leave_base = 0;
  bool leave_wanted = false;
};

// An emitter: `code` points at the opcode byte (for a two-byte opcode the
// byte after 0F), every byte of the instruction readable from there. It
// writes the template, stores its length from the opcode in t.instr_length
// (0 when the template sets EIP), may change t.cur_class, and returns true
// when the block ends after it (t.exit, t.successor, t.raised say how).
using RecEmitter = bool (*)(RecTranslation& t, const uint8_t* code);

// Flag classes (what the following instruction may rely on).
constexpr uint8_t REC_CLASS_NONE = 0;
constexpr uint8_t REC_CLASS_FLAGS = 1;  // host flags = guest flags, the template ends with lea ebp, [ebp + n]
constexpr uint8_t REC_CLASS_AL = 2;     // host AL = guest AL
constexpr uint8_t REC_CLASS_DX = 3;     // an immediate was just stored into DX

// The string opcodes in the order of the REP helpers' columns, and the end
// mark after them.
constexpr uint32_t REC_STRING_OPCODES = 14;

struct RecEmitterTables {
  RecEmitter one_byte[256];
  RecEmitter two_byte[256];
  // The groups by the ModRM reg field: group 1 (80-83), the shifts and
  // rotates by an immediate (C0, C1), by 1 (D0, D1) and by CL (D2, D3),
  // group 3 (F6, F7), groups 4 and 5 (FE, FF: FE has INC alone, every other
  // FE form is DEC), 6 (0F 00), 7 (0F 01) and 8 (0F BA).
  RecEmitter group1[8];
  RecEmitter shift_imm[8];
  RecEmitter shift_one[8];
  RecEmitter shift_cl[8];
  RecEmitter group3[8];
  RecEmitter group45[8];
  RecEmitter group6[8];
  RecEmitter group7[8];
  RecEmitter group8[8];
  // Where the byte register a ModRM byte's rm or reg field names lies.
  const uint8_t* byte_reg_by_rm[256];
  const uint8_t* byte_reg_by_reg[256];
  uint8_t string_opcodes[16];
  const void* string_helpers[8][16];
  uint8_t flag_class[256];
};

// The tables, built on first use (they take the companion's undefined
// opcodes from its tables).
const RecEmitterTables& rec_emitter_tables();

// The opcodes that translated code hands to the companion interpreter on
// purpose, one instruction at a time, and why.
struct RecCompanionCall {
  uint8_t opcode;
  bool two_byte;
  const char* why;
};
extern const RecCompanionCall REC_COMPANION_CALLS[];
extern const size_t REC_COMPANION_CALL_COUNT;

// Adds code to the block's cold paths.
void rec_add_cold_path(RecTranslation& t, RecTranslation::ColdPath path);

// Whether the block may go on at `target` behind the transfer being
// translated: in its start's 1 KB page, linkable, not translated yet.
bool rec_may_follow_to(const RecTranslation& t, uint32_t target);

// Translates a block into host code written at `at` (the slot's fill
// position; the cache's current_fill names the slot's fill), ends it with
// its exit, advances the fill (rec_block_emitted) and returns `at`.
uint8_t* rec_translate_block(uint8_t* at);

// The translator the run loop calls; a test may put one of its own here.
using RecTranslateEntry = uint8_t* (*)(uint8_t* at);
extern RecTranslateEntry rec_translate_entry;
