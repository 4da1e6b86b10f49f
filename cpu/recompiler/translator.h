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

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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

// An in-line push's window test that a pop of the same dword relies on
// (`relied_on`): then the push's miss goes on only where the dword's frame
// reads as RAM at the RAM base, and elsewhere leaves the block behind its
// CALL, which runs `lag` bytes behind the call's target there, after
// `cycles`.
struct RecStackTest {
  bool relied_on = false;
  int32_t lag = 0;
  uint32_t cycles = 0;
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
  // The following instruction's bytes where it is translated right behind
  // this one in the block (null elsewhere).
  const uint8_t* next_code = nullptr;

  // The stack's dword at ESP passed the window test of an in-line push,
  // and nothing since has moved ESI, called out of the block or taken a
  // cold path (which could change the windows and come back): a pop of it
  // needs no test of its own. Null where there is none.
  std::shared_ptr<RecStackTest> stack_tested{};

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
  // The instruction's template ends the block itself where an interrupt
  // check is asked for behind it (RecLeave::checks).
  bool leave_checks = false;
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

// The translator's opcodes in one index space: the one-byte opcodes, those
// after 0F, and the members of each group by the ModRM reg field: group 1
// (80-83), the shifts and rotates by an immediate (C0, C1), by 1 (D0, D1)
// and by CL (D2, D3), group 3 (F6, F7), group 4 (FE), group 5 (FF), 6 (0F
// 00), 7 (0F 01) and 8 (0F BA).
enum RecGroup : uint8_t {
  REC_NO_GROUP, REC_GROUP1, REC_SHIFT_IMM, REC_SHIFT_ONE, REC_SHIFT_CL, REC_GROUP3, REC_GROUP4, REC_GROUP5,
  REC_GROUP6, REC_GROUP7, REC_GROUP8, REC_GROUP_END
};
constexpr uint16_t rec_one_byte(uint8_t opcode) { return opcode; }
constexpr uint16_t rec_two_byte(uint8_t opcode) { return 0x100 | opcode; }
constexpr uint16_t rec_member(RecGroup group, uint8_t field) {
  return static_cast<uint16_t>(0x200 + (static_cast<uint32_t>(group) - 1) * 8 + field);
}
constexpr uint32_t REC_OPCODE_INDICES = rec_member(REC_GROUP_END, 0);

// For which forms of its ModRM byte a property of an opcode holds (one
// without a ModRM byte has it for ALL or NONE).
enum RecForms : uint8_t { REC_NO_FORM, REC_ALL_FORMS, REC_REGISTER_FORM, REC_MEMORY_FORM };
constexpr bool rec_forms_hold(RecForms forms, bool register_form) {
  return forms == REC_ALL_FORMS || (forms == REC_REGISTER_FORM && register_form) ||
         (forms == REC_MEMORY_FORM && !register_form);
}

// A register an instruction names: none, a byte register (AL to BH, by a
// number that is not its dword's) or one of the operand size.
enum RecRegister : uint8_t { REC_NO_REG, REC_BYTE_REG, REC_WIDE_REG };

// An instruction that may run with the pending flags deferred, calling
// nothing but on its cold paths: a move to or from memory, a near CALL or
// RET whose stack access is made in line.
enum RecDeferral : uint8_t { REC_NOT_DEFERRED, REC_DEFERRED_MOVE, REC_DEFERRED_CALL, REC_DEFERRED_RETURN };

// The segment register an instruction loads (REC_SEG_*), or these.
constexpr uint8_t REC_LOADS_NONE = 0xFF;
constexpr uint8_t REC_LOADS_BY_REG = 0xFE;  // the one its reg field names

// What the translator knows of an opcode beside its emitter.
struct RecTraits {
  // The flag class before its emitter runs, which may set another.
  uint8_t flag_class = REC_CLASS_NONE;
  // The group whose member the reg field picks (the emitter dispatches).
  RecGroup group = REC_NO_GROUP;
  // The forms whose template reads EBP nowhere but on its memory helper's
  // path, which brings it up to date itself, or on a taken path, which
  // adds the lag: their EIP advance waits for an instruction that needs
  // it (t.lazy_eip).
  RecForms lazy_eip = REC_NO_FORM;
  // The registers it names: its ModRM byte's (where it has one), by the
  // reg field (none where the field picks an operation, a segment or a
  // control register) and by the r/m field in the register form; the one
  // in its low three bits; AL or eAX beside them. A move from memory that
  // loads the reg field's register says so.
  RecRegister reg = REC_WIDE_REG;
  RecRegister rm = REC_WIDE_REG;
  RecRegister in_opcode = REC_NO_REG;
  RecRegister accumulator = REC_NO_REG;
  bool loads_reg = false;
  // ESP as one of them is only read, and then pushed or called: it is
  // stored for the template, and not taken back after it.
  bool reads_esp_only = false;
  // The forms that set CF without reading it and leave the guest's flags
  // in the host's, and whether it sets every flag but CF so (INC and DEC
  // of a register).
  RecForms sets_carry = REC_NO_FORM;
  bool keeps_carry = false;
  // The forms that take flags still pending in the host's: each flag they
  // do not read they write.
  RecForms takes_pending = REC_NO_FORM;
  // The forms that leave ECX as it is (a register they name may be its
  // base), and those that leave their memory operand's offset there.
  RecForms keeps_ecx = REC_NO_FORM;
  RecForms holds_offset = REC_NO_FORM;
  RecDeferral deferral = REC_NOT_DEFERRED;
  // The segment register it loads.
  uint8_t loads = REC_LOADS_NONE;
  // Why translated code hands it to the companion, its emitter being the
  // companion call; null for any other.
  const char* companion = nullptr;
};

// One row of an emitter family: opcodes first to last (rec_one_byte and
// the like), their emitter and what the translator knows of them.
struct RecOpcodeRow {
  uint16_t first;
  uint16_t last;
  RecEmitter emitter;
  RecTraits traits;
};

struct RecEmitterTables {
  // Every opcode's emitter and traits, by the index space above; the
  // prefixes and 0F have none.
  RecEmitter emitters[REC_OPCODE_INDICES];
  RecTraits traits[REC_OPCODE_INDICES];
  // Where the byte register a ModRM byte's rm or reg field names lies.
  const uint8_t* byte_reg_by_rm[256];
  const uint8_t* byte_reg_by_reg[256];
  const void* string_helpers[8][16];
};

// The tables, built on first use from the families' rows (the opcodes
// the companion finds undefined raise #UD).
const RecEmitterTables& rec_emitter_tables();

// The index of the instruction whose opcode is at `opcode` (after 0F for a
// two-byte one), and of the member of its group the reg field picks (its
// own where it has no group).
uint16_t rec_opcode_index(const uint8_t* opcode, bool two_byte);
uint16_t rec_form_index(const uint8_t* opcode, bool two_byte);

// The families' rows.
std::span<const RecOpcodeRow> rec_alu_rows();
std::span<const RecOpcodeRow> rec_arithmetic_rows();
std::span<const RecOpcodeRow> rec_multiply_rows();
std::span<const RecOpcodeRow> rec_shift_rows();
std::span<const RecOpcodeRow> rec_bit_rows();
std::span<const RecOpcodeRow> rec_move_rows();
std::span<const RecOpcodeRow> rec_string_rows();
std::span<const RecOpcodeRow> rec_port_rows();
std::span<const RecOpcodeRow> rec_transfer_rows();
std::span<const RecOpcodeRow> rec_system_rows();
std::span<const RecOpcodeRow> rec_companion_rows();
std::span<const RecOpcodeRow> rec_group_rows();
// All of them.
std::vector<std::span<const RecOpcodeRow>> rec_opcode_rows();

// Adds code to the block's cold paths.
void rec_add_cold_path(RecTranslation& t, RecTranslation::ColdPath path);

// Whether the block may go on at `target` behind the transfer being
// translated: in its start's 1 KB page, linkable, not translated yet.
bool rec_may_follow_to(const RecTranslation& t, uint32_t target);
// Whether the following instruction, translated right behind this one,
// takes the dword register `reg` from EAX, where this one leaves it, and
// stores it back without reading its place first: ADD, OR, AND, SUB or
// XOR of an immediate (81, 83) on it, without prefixes. Its store then
// serves for this one's.
bool rec_next_stores_held(const RecTranslation& t, HostAbs reg);

// Translates a block into host code written at `at` (the slot's fill
// position; the cache's current_fill names the slot's fill), ends it with
// its exit, advances the fill (rec_block_emitted) and returns `at`.
uint8_t* rec_translate_block(uint8_t* at);

// The translator the run loop calls; a test may put one of its own here.
using RecTranslateEntry = uint8_t* (*)(uint8_t* at);
extern RecTranslateEntry rec_translate_entry;
