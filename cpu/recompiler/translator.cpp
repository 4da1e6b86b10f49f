// The translator: the block loop with its code fetch, the prefixes and the
// dispatch, the block's end, and RecEmitterTables.
//
// Guest code is read in place from the host bytes of its physical address
// up to the end of their 4 KB page (or of the host block, where that comes
// first). An instruction that starts within 15 bytes of that end is
// gathered into page_cross_buffer with the bytes that follow it, from the
// physically following address. With paging on, an instruction that runs
// into the following linear page is not translated: that page may map any
// frame, and map another after a page-table change, which no translation
// could follow; the block stops before it and the companion runs it on its
// own arrival, reading its bytes through the page tables each time (and
// raising the page fault where the page is not present).
#include "cpu/recompiler/translator.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/interp/modrm.h"
#include "cpu/recompiler/code_fetch.h"
#include "cpu/recompiler/companion/companion.h"
#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/string_helpers.h"
#include "cpu/recompiler/test_knobs.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/memory_bus.h"

RecTranslateEntry rec_translate_entry = rec_translate_block;
bool rec_esp_in_state;
uint32_t rec_esp_stale_uses;

namespace {

constexpr uint32_t PAGE_4K = 0x1000;
constexpr uint8_t TWO_BYTE_ESCAPE = 0x0F;
constexpr uint8_t INC_DEC_BYTE = 0xFE;
constexpr uint8_t GROUP5 = 0xFF;
constexpr uint32_t WRAP_16 = 0x10000;

// The string opcodes in the order of the REP helpers' columns.
constexpr uint8_t STRING_OPCODES[16] = {0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7,
                                        0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xFF, 0xFF};

// The flag class of each opcode where it is not 0 (emitters change it for
// particular forms).
struct ClassRow {
  uint8_t flag_class;
  uint8_t first;
  uint8_t last;
};
constexpr ClassRow CLASS_ROWS[] = {
    {REC_CLASS_FLAGS, 0x02, 0x05}, {REC_CLASS_FLAGS, 0x0A, 0x0D}, {REC_CLASS_FLAGS, 0x12, 0x15},
    {REC_CLASS_FLAGS, 0x1A, 0x1D}, {REC_CLASS_FLAGS, 0x22, 0x25}, {REC_CLASS_FLAGS, 0x27, 0x27},
    {REC_CLASS_FLAGS, 0x2A, 0x2D}, {REC_CLASS_FLAGS, 0x2F, 0x2F}, {REC_CLASS_FLAGS, 0x32, 0x35},
    {REC_CLASS_FLAGS, 0x37, 0x3D}, {REC_CLASS_FLAGS, 0x3F, 0x3F}, {REC_CLASS_FLAGS, 0x40, 0x4F},
    {REC_CLASS_FLAGS, 0x69, 0x69}, {REC_CLASS_FLAGS, 0x6B, 0x6B}, {REC_CLASS_FLAGS, 0xA8, 0xA9},
    {REC_CLASS_FLAGS, 0xD4, 0xD5}, {REC_CLASS_AL, 0xA0, 0xA0},    {REC_CLASS_AL, 0xD7, 0xD7},
    {REC_CLASS_AL, 0xE4, 0xE4},    {REC_CLASS_AL, 0xEC, 0xEC},    {REC_CLASS_DX, 0xBA, 0xBA},
};

// A group's emitter by the reg field.
template <RecEmitter (RecEmitterTables::*Group)[8]>
bool group(RecTranslation& t, const uint8_t* code) {
  return (rec_emitter_tables().*Group)[CpuRegFieldTable[code[1]]](t, code);
}

// FE has INC (/0) and DEC (every other field); FF by the reg field.
bool group45(RecTranslation& t, const uint8_t* code) {
  uint32_t field = CpuRegFieldTable[code[1]];
  if (code[0] == INC_DEC_BYTE && field != 0) field = 1;
  return rec_emitter_tables().group45[field](t, code);
}

constexpr uint8_t NOT_AN_OPCODE[] = {0x0F, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF2, 0xF3};

RecEmitterTables build_tables() {
  RecEmitterTables t{};
  for (uint32_t op = 0; op < 256; ++op) {
    if (rec_interp_undefined_opcode(static_cast<uint8_t>(op), false)) t.one_byte[op] = rec_emit_invalid;
    if (rec_interp_undefined_opcode(static_cast<uint8_t>(op), true)) t.two_byte[op] = rec_emit_invalid;
  }
  for (size_t i = 0; i < REC_COMPANION_CALL_COUNT; ++i) {
    const RecCompanionCall& row = REC_COMPANION_CALLS[i];
    (row.two_byte ? t.two_byte : t.one_byte)[row.opcode] = rec_emit_companion;
  }
  rec_fill_arithmetic_emitters(t);
  rec_fill_multiply_emitters(t);
  rec_fill_shift_emitters(t);
  rec_fill_bit_emitters(t);
  rec_fill_move_emitters(t);
  rec_fill_string_emitters(t);
  rec_fill_port_emitters(t);
  rec_fill_transfer_emitters(t);
  rec_fill_system_emitters(t);
  for (uint8_t op : {0x80, 0x81, 0x82, 0x83}) t.one_byte[op] = group<&RecEmitterTables::group1>;
  t.one_byte[0xC0] = t.one_byte[0xC1] = group<&RecEmitterTables::shift_imm>;
  t.one_byte[0xD0] = t.one_byte[0xD1] = group<&RecEmitterTables::shift_one>;
  t.one_byte[0xD2] = t.one_byte[0xD3] = group<&RecEmitterTables::shift_cl>;
  t.one_byte[0xF6] = t.one_byte[0xF7] = group<&RecEmitterTables::group3>;
  t.one_byte[INC_DEC_BYTE] = group45;
  t.one_byte[GROUP5] = group45;
  t.two_byte[0x00] = group<&RecEmitterTables::group6>;
  t.two_byte[0x01] = group<&RecEmitterTables::group7>;
  t.two_byte[0xBA] = group<&RecEmitterTables::group8>;
  // The prefixes and the escape are taken before any emitter.
  for (uint8_t op : NOT_AN_OPCODE) t.one_byte[op] = nullptr;

  auto* bytes = reinterpret_cast<const uint8_t*>(rec_state.regs);
  for (uint32_t b = 0; b < 256; ++b) {
    t.byte_reg_by_rm[b] = bytes + CpuByteRegRmTable[b];
    t.byte_reg_by_reg[b] = bytes + CpuByteRegRegTable[b];
  }
  std::copy(std::begin(STRING_OPCODES), std::end(STRING_OPCODES), t.string_opcodes);
  for (uint32_t row = 0; row < REC_STRING_ROWS; ++row) {
    for (uint32_t column = 0; column < REC_STRING_COLUMNS; ++column)
      t.string_helpers[row][column] = rec_string_helper(row, column);
  }
  for (const ClassRow& row : CLASS_ROWS) {
    for (uint32_t op = row.first; op <= row.last; ++op) t.flag_class[op] = row.flag_class;
  }
  return t;
}

// The column of a string opcode, or REC_STRING_OPCODES.
uint32_t string_column(uint8_t opcode) {
  const uint8_t* list = rec_emitter_tables().string_opcodes;
  return static_cast<uint32_t>(std::find(list, list + REC_STRING_OPCODES, opcode) - list);
}

// The host bytes of guest code from a physical address to the end of its
// 4 KB page or of its host block.
struct CodeWindow {
  const uint8_t* host;
  uint32_t phys;
  uint32_t room;
};

void open_window(CodeWindow& w, uint32_t phys) {
  w.phys = phys;
  w.host = mem_host_ptr(phys);
  w.room = PAGE_4K - (phys & (PAGE_4K - 1));
  // Without host bytes the pointer is the start of a page of 0xFF bytes,
  // which holds `room` bytes too.
  if (uint32_t span = mem_host_span(phys)) w.room = std::min(w.room, span);
}

// The instruction at the window's start, in place or gathered; its length
// with prefixes in `length`. Null where it runs into the following linear
// page with paging on.
const uint8_t* fetch(const CodeWindow& w, uint32_t& length) {
  uint32_t size_bits = rec_state.default_size;
  if (w.room > REC_MAX_INSTRUCTION_LENGTH) {
    length = rec_instruction_bytes(w.host, w.room, size_bits);
    return w.host;
  }
  bool follows_page = ((w.phys + w.room) & (PAGE_4K - 1)) == 0;
  bool gathered = rec_gather_instruction(w.host, w.room, size_bits, [&w, follows_page](uint32_t& phys) {
    if (follows_page && (rec_state.mode & REC_MODE_PG)) return false;
    phys = w.phys + w.room;
    return true;
  });
  if (!gathered) return nullptr;
  length = rec_instruction_bytes(rec_state.page_cross_buffer, REC_PAGE_CROSS_BUFFER_SIZE, size_bits);
  return rec_state.page_cross_buffer;
}

// Whether the template of the instruction at `opcode` reads EBP nowhere
// but on its memory helper's path, which brings it up to date itself (and
// the taken path of a conditional jump, which adds the lag): moves,
// register operations and plain reads and writes of memory; near CALL and
// RET take the lag up themselves. Every other template finds EBP on its
// instruction.
bool reads_no_eip(const uint8_t* opcode) {
  uint8_t op = opcode[0];
  uint8_t modrm = opcode[1];
  bool register_form = modrm >= 0xC0;
  if (op == TWO_BYTE_ESCAPE) {
    uint8_t second = opcode[1];
    return (second & 0xF0) == 0x80 || second == 0xB6 || second == 0xB7 || second == 0xBE || second == 0xBF;
  }
  if (op < 0x40 && (op & 7) <= 5) {
    // The ALU rows: the accumulator forms, the register forms, and those
    // that only read memory (into a register, or CMP).
    bool into_reg = op & 2;
    bool compare = (op & 0x38) == 0x38;
    return (op & 7) >= 4 || register_form || into_reg || compare;
  }
  if (op >= 0x80 && op <= 0x83) return register_form || CpuRegFieldTable[modrm] == 7;
  return (op >= 0x40 && op <= 0x4F) || (op >= 0x70 && op <= 0x7F) || (op >= 0x84 && op <= 0x85) ||
         (op >= 0x88 && op <= 0x8B) || (op >= 0xA0 && op <= 0xA3) || op == 0xA8 || op == 0xA9 ||
         (op >= 0xB0 && op <= 0xBF) || op == 0xC6 || op == 0xC7 || op == 0xE8 || op == 0xC2 || op == 0xC3;
}

// What a template does with the state block's copy of the guest's ESP,
// which is stale while translated code runs (ESI holds it): an instruction
// that names ESP as a register operand reaches it there, so ESI is stored
// before it and, unless it only reads ESP and then pushes or calls (which
// move ESI), taken back after it.
enum class EspOperand : uint8_t { NONE, READ, READ_WRITE };

// The byte forms, whose register operands name AH where ESP would be: by
// their reg field, and by their r/m field.
bool byte_reg_field(const uint8_t* opcode) {
  uint8_t op = opcode[0];
  if (op == TWO_BYTE_ESCAPE) return opcode[1] == 0xB0 || opcode[1] == 0xC0;
  return (op < 0x40 && (op & 7) <= 2 && !(op & 1)) || op == 0x84 || op == 0x86 || op == 0x88 || op == 0x8A;
}
bool byte_rm_field(const uint8_t* opcode) {
  uint8_t op = opcode[0];
  if (op == TWO_BYTE_ESCAPE) {
    uint8_t second = opcode[1];
    return (second >= 0x90 && second <= 0x9F) || second == 0xB0 || second == 0xB6 || second == 0xBE ||
           second == 0xC0;
  }
  return byte_reg_field(opcode) || op == 0x80 || op == 0x82 || op == 0xC0 || op == 0xC6 || op == 0xD0 ||
         op == 0xD2 || op == 0xF6 || op == 0xFE;
}

// The opcodes whose reg field selects the operation, a segment, a control
// register or nothing: only their r/m operand can be a register.
bool reg_field_is_no_register(const uint8_t* opcode) {
  uint8_t op = opcode[0];
  if (op == TWO_BYTE_ESCAPE) {
    uint8_t second = opcode[1];
    return second <= 0x01 || (second >= 0x20 && second <= 0x26) || (second >= 0x90 && second <= 0x9F) ||
           second == 0xBA;
  }
  return (op >= 0x80 && op <= 0x83) || op == 0x8C || op == 0x8E || op == 0x8F || op == 0xC0 || op == 0xC1 ||
         op == 0xC6 || op == 0xC7 || (op >= 0xD0 && op <= 0xD3) || (op >= 0xD8 && op <= 0xDF) || op == 0xF6 ||
         op == 0xF7 || op == 0xFE || op == 0xFF;
}

EspOperand esp_operand(const uint8_t* opcode) {
  constexpr uint8_t ESP_FIELD = REC_REG_ESP;
  uint8_t op = opcode[0];
  bool two = op == TWO_BYTE_ESCAPE;
  if (!two && op == 0x50 + ESP_FIELD) return EspOperand::READ;  // PUSH ESP
  if (!two && (op == 0x40 + ESP_FIELD || op == 0x48 + ESP_FIELD || op == 0x58 + ESP_FIELD || op == 0x90 + ESP_FIELD ||
               op == 0xB8 + ESP_FIELD))
    return EspOperand::READ_WRITE;
  if (two && opcode[1] == 0xC8 + ESP_FIELD) return EspOperand::READ_WRITE;  // BSWAP ESP
  if (!cpu_has_modrm(opcode)) return EspOperand::NONE;
  uint8_t modrm = opcode[two ? 2 : 1];
  bool rm_is_esp = rec_is_register_form(modrm) && (modrm & 7) == ESP_FIELD && !byte_rm_field(opcode);
  bool reg_is_esp =
      !reg_field_is_no_register(opcode) && modrm_reg_field[modrm] == ESP_FIELD && !byte_reg_field(opcode);
  if (!rm_is_esp && !reg_is_esp) return EspOperand::NONE;
  // FF /2 and /6 of ESP: CALL ESP and PUSH ESP.
  if (!two && op == 0xFF && (modrm_reg_field[modrm] == 2 || modrm_reg_field[modrm] == 6)) return EspOperand::READ;
  return EspOperand::READ_WRITE;
}

// Whether an instruction (without prefixes) sets CF without reading it and
// leaves the guest's flags in the host's (rec_keeps_pending_flags): the
// ALU operations but ADC and SBB on registers or the accumulator, and TEST.
bool sets_carry_keeping_flags(const uint8_t* code) {
  constexpr uint8_t ADC_ROW = 2;
  constexpr uint8_t SBB_ROW = 3;
  uint8_t op = code[0];
  bool register_form = rec_is_register_form(code[1]);
  if (op < 0x40 && (op & 7) <= 5) {
    uint8_t row = op >> 3;
    return row != ADC_ROW && row != SBB_ROW && ((op & 7) >= 4 || register_form);
  }
  if (op >= 0x80 && op <= 0x83) {
    uint8_t row = modrm_reg_field[code[1]];
    return register_form && row != ADC_ROW && row != SBB_ROW;
  }
  return ((op == 0x84 || op == 0x85) && register_form) || op == 0xA8 || op == 0xA9;
}

// Whether an instruction (without prefixes) works on registers alone,
// leaves ECX as it is and names no `base` register, which it might change:
// the word and dword ALU operations, INC, DEC, TEST and MOV on registers
// and immediates.
bool keeps_address(const uint8_t* code, uint8_t base) {
  uint8_t op = code[0];
  uint8_t modrm = code[1];
  auto names = [base](uint8_t reg) { return reg == base; };
  auto register_operands = [&] {
    return rec_is_register_form(modrm) && !names(modrm_reg_field[modrm]) && !names(modrm & 7);
  };
  if (op < 0x40 && ((op & 7) == 1 || (op & 7) == 3)) return register_operands();
  if (op < 0x40 && (op & 7) == 5) return !names(REC_REG_EAX);
  if (op == 0x81 || op == 0x83) return rec_is_register_form(modrm) && !names(modrm & 7);
  if (op == 0x85 || op == 0x89 || op == 0x8B) return register_operands();
  if ((op >= 0x40 && op <= 0x4F) || (op >= 0xB8 && op <= 0xBF)) return !names(op & 7);
  return op == 0xA9 && !names(REC_REG_EAX);
}

// The operand ECX holds behind an instruction: that of a plain move to or
// from memory through a flat data segment (whose access leaves ECX as it
// found it on every path), unless it loads its own base; the one held
// before, across an instruction that keeps it.
RecTranslation::Address held_after(const RecTranslation& t, const uint8_t* opcode, uint32_t prefixes) {
  if (prefixes) return {};
  uint8_t op = opcode[0];
  if ((op == 0x89 || op == 0x8B) && !rec_is_register_form(opcode[1])) {
    bool loads_base = op == 0x8B && modrm_reg_field[opcode[1]] == t.addressed.base;
    if (!rec_offset_is_address(t, t.segment_index) || loads_base) return {};
    return t.addressed;
  }
  if (t.held.base != REC_NOT_HELD && keeps_address(opcode, t.held.base)) return t.held;
  return {};
}

// Whether an instruction (its prefixes taken) may run with the pending
// flags deferred: it reads no flags, leaves the recipe's register alone
// and calls nothing but on the cold paths, which make the flags again on
// their way in. Without paging: a move to or from memory; a near CALL or
// RET of a 32-bit operand, whose stack access is in line, and which the
// block is likely to follow (elsewhere the exit would make the flags again
// at once).
bool passes_deferred_flags(const RecTranslation& t, const uint8_t* opcode) {
  constexpr uint8_t MOV_FIRST = 0x88;
  constexpr uint8_t MOV_TO_BYTE_REG = 0x8A;
  constexpr uint8_t MOV_TO_REG = 0x8B;
  constexpr uint8_t CALL_NEAR = 0xE8;
  constexpr uint8_t RET_NEAR = 0xC3;
  if (t.rep || t.two_byte || (t.mode & REC_MODE_PG)) return false;
  uint8_t op = opcode[0];
  if (op >= MOV_FIRST && op <= MOV_TO_REG) {
    uint8_t modrm = opcode[1];
    if (rec_is_register_form(modrm)) return false;
    if (op < MOV_TO_BYTE_REG) return true;
    uint32_t field = modrm_reg_field[modrm];
    uint32_t written = op == MOV_TO_BYTE_REG ? field & 3 : field;
    uint32_t slot = (t.recipe.operand.address - host_abs(&rec_state.regs[0]).address) / sizeof rec_state.regs[0];
    return written != slot;
  }
  bool stack_in_line = t.mode & REC_MODE_OP32;
  if (op == CALL_NEAR) return stack_in_line && t.may_follow;
  if (op == RET_NEAR) return stack_in_line && !t.returns.empty();
  return false;
}

// Before an instruction with the flags deferred: one that writes every
// flag before anything can see them (or INC and DEC of a register whose
// CF the next overwrites so) drops them; one that may run with them
// deferred keeps them so; before any other they are made again in the
// host's, pending as the instruction that made them left them.
void settle_deferred_flags(RecTranslation& t, const uint8_t* opcode) {
  constexpr uint8_t INC_REG_FIRST = 0x40;
  constexpr uint8_t DEC_REG_LAST = 0x4F;
  bool one_byte = !t.rep && !t.two_byte;
  bool inc_dec = opcode[0] >= INC_REG_FIRST && opcode[0] <= DEC_REG_LAST;
  if (one_byte && (sets_carry_keeping_flags(opcode) || (inc_dec && t.carry_overwritten))) {
    t.flags_deferred = false;
    return;
  }
  if (passes_deferred_flags(t, opcode)) return;
  rec_emit_recipe(t.out, t.recipe);
  t.flags_deferred = false;
  t.flags_pending = true;
  t.prev_class = REC_CLASS_FLAGS;
}

// Prefixes, then the emitter of the opcode. The segment prefix and the REP
// byte last given count; a REP byte before anything but a string
// instruction is ignored.
bool translate_instruction(RecTranslation& t, const uint8_t* code, uint32_t base_mode) {
  RecompilerState& s = rec_state;
  const RecEmitterTables& tables = rec_emitter_tables();
  t.mode = base_mode;
  t.rep = 0;
  t.two_byte = false;
  t.exit = RecExit::SELF_PATCHING;
  t.raised = false;
  t.pushed = {};
  t.follows = false;
  t.addressed = {};
  t.segment_index = REC_SEG_DS;
  uint32_t prefixes = 0;
  for (; CpuPrefixTable[code[prefixes]].kind != CPU_NOT_PREFIX; ++prefixes)
    rec_take_prefix(code[prefixes], t.mode, t.segment_index, t.rep);
  t.prefix_length = static_cast<uint8_t>(prefixes);
  t.instr_length = 0;
  const uint8_t* opcode = code + prefixes;
  t.two_byte = *opcode == TWO_BYTE_ESCAPE;
  t.lazy_eip = reads_no_eip(opcode);
  if (!t.lazy_eip) rec_emit_sync_eip(t);
  if (t.flags_deferred) settle_deferred_flags(t, opcode);
  if (t.flags_pending && (t.rep || !rec_keeps_pending_flags(t, t.two_byte ? opcode + 1 : opcode))) {
    if (t.recipe.kind != RecRecipe::NONE && passes_deferred_flags(t, opcode)) {
      t.flags_deferred = true;
      t.flags_pending = false;
    } else {
      rec_emit_pending_flags(t);
    }
  }
  t.cur_class = tables.flag_class[*opcode];
  // A template writes a register operand last, after every helper it calls
  // but the write-backs of a read-for-update, whose thunks leave ESP's
  // place alone: no thunk stores ESI over a written ESP.
  EspOperand esp = esp_operand(opcode);
  HostAbs esp_field = host_abs(&s.regs[REC_REG_ESP]);
  if (esp != EspOperand::NONE) {
    // A move keeps the host flags: a template right behind may still find
    // the guest's there.
    bool at_finish = t.finished == t.out.position();
    t.out.mov(esp_field, ESI, HOST_DWORD);
    if (at_finish) t.finished = t.out.position();
    rec_esp_in_state = true;
  }
  bool ends;
  t.eax_held = t.eax_holds;
  t.eax_holds = 0;
  t.emitter_start = t.out.position();
  if (*opcode == TWO_BYTE_ESCAPE) {
    t.two_byte = true;
    ++t.prefix_length;
    ends = tables.two_byte[opcode[1]](t, opcode + 1);
  } else if (uint32_t column = string_column(*opcode); t.rep && column < REC_STRING_OPCODES) {
    ends = rec_emit_repeated_string(t, opcode, column);
  } else {
    ends = tables.one_byte[*opcode](t, opcode);
  }
  rec_esp_in_state = false;
  if (esp == EspOperand::READ_WRITE && !t.raised) {
    bool at_finish = t.finished == t.out.position();
    t.out.mov(ESI, esp_field, HOST_DWORD);
    if (at_finish) t.finished = t.out.position();
  }
  t.held = ends ? RecTranslation::Address{} : held_after(t, opcode, prefixes);
  return ends;
}

// The leave of the instruction whose calls are being written, and the
// calls that may write guest memory written so far.
uint32_t call_ticket;
uint32_t writing_calls;

// The entries translated code calls that never write guest memory: the
// reads and the pops, and the exits, which leave the block anyway.
bool may_write(const void* target) {
  if (!target) return true;  // the write-back of a read-for-update
  const void* const never[] = {
      reinterpret_cast<const void*>(&rec_read_byte_thunk),
      reinterpret_cast<const void*>(&rec_read_word_thunk),
      reinterpret_cast<const void*>(&rec_read_dword_thunk),
      reinterpret_cast<const void*>(&rec_read_for_update_byte_thunk),
      reinterpret_cast<const void*>(&rec_read_for_update_word_thunk),
      reinterpret_cast<const void*>(&rec_read_for_update_dword_thunk),
      reinterpret_cast<const void*>(&rec_seg_to_phys_thunk),
      reinterpret_cast<const void*>(&rec_exit_patch),
      reinterpret_cast<const void*>(&rec_exit_dynamic),
      reinterpret_cast<const void*>(&rec_exit_chain),
      reinterpret_cast<const void*>(&rec_exit_return),
      reinterpret_cast<const void*>(&rec_halt_thunk),
      rec_stack_stub(REC_POP16),
      rec_stack_stub(REC_POP32),
  };
  return std::find(std::begin(never), std::end(never), target) == std::end(never);
}

// Before a call that may write guest memory, the instruction's leave goes
// where a write that drops the running block finds it.
void ticket_before(X86Encoder& out, const void* target) {
  if (!may_write(target)) return;
  ++writing_calls;
  out.mov_imm(host_abs(&rec_state.leave_ticket), call_ticket, HOST_DWORD);
}

// Behind an instruction that may have written guest memory, where the
// next one begins: the block's exit from here, among the cold paths, and
// the place a jump to it is written should the write drop the block.
void add_leave(RecTranslation& t) {
  uint8_t* slot_start = rec_slot_address(t.slot);
  size_t index = t.leaves.size();
  t.leaves.push_back({static_cast<uint16_t>(t.out.position() - slot_start), 0,
                      static_cast<uint16_t>(t.start_place - slot_start)});
  auto lag = static_cast<int32_t>(t.eip_lag);
  bool pending = t.flags_pending;
  bool logic = t.pending_logic;
  uint32_t cycles = t.block_cycles;
  rec_add_cold_path(
      t,
      [&t, index, slot_start, lag, pending, logic, cycles](X86Encoder& cold, bool measuring) {
        if (!measuring) t.leaves[index].stub = static_cast<uint16_t>(cold.position() - slot_start);
        rec_emit_cold_entry(cold);
        if (pending && logic) rec_emit_capture_logic_flags(cold);
        else if (pending) rec_emit_capture_flags(cold);
        if (lag) cold.lea(EBP, EBP, lag);
        rec_emit_exit(cold, RecExit::DYNAMIC, cycles);
      });
}

void end_block(RecTranslation& t, RecExit exit, uint32_t successor) {
  rec_emit_sync_eip(t);
  rec_emit_pending_flags(t);
  rec_emit_exit(t.out, rec_exit_to(t, exit, successor), t.block_cycles);
}

// The instruction at EIP run by the companion when the block runs (its
// bytes are read then), and the block ends behind it.
void end_with_companion(RecTranslation& t) {
  rec_emit_sync_eip(t);
  rec_emit_pending_flags(t);
  t.block_cycles += REC_CYCLES_PER_INSTRUCTION;
  rec_emit_companion_call(t.out);
  rec_emit_exit(t.out, RecExit::DYNAMIC, t.block_cycles);
}

}  // namespace

// Everything else has an emitter of its own (the tables above, filled by
// the emitter families).
const RecCompanionCall REC_COMPANION_CALLS[] = {
    {0x07, false, "POP ES: a segment load, which puts the stack pointer back when it faults"},
    {0x17, false, "POP SS: a segment load, which puts the stack pointer back when it faults"},
    {0x1F, false, "POP DS: a segment load, which puts the stack pointer back when it faults"},
    {0x8E, false, "MOV Sreg, r/m: a segment load through the descriptor tables"},
    {0xC4, false, "LES: a far pointer read whole and a segment load"},
    {0xC5, false, "LDS: a far pointer read whole and a segment load"},
    {0xA1, true, "POP FS: a segment load, which puts the stack pointer back when it faults"},
    {0xA9, true, "POP GS: a segment load, which puts the stack pointer back when it faults"},
    {0xB2, true, "LSS: a far pointer read whole and a segment load"},
    {0xB4, true, "LFS: a far pointer read whole and a segment load"},
    {0xB5, true, "LGS: a far pointer read whole and a segment load"},
    {0x60, false, "PUSHA: eight stack writes that move the stack pointer once, after the last"},
    {0x61, false, "POPA: eight stack reads that move the stack pointer once, after the last"},
    {0x62, false, "BOUND: both bounds compared, #BR at the instruction"},
    {0x6C, false, "INSB: a port string element, rare outside REP"},
    {0x6D, false, "INSW/INSD: a port string element, rare outside REP"},
    {0x6E, false, "OUTSB: a port string element, rare outside REP"},
    {0x6F, false, "OUTSW/OUTSD: a port string element, rare outside REP"},
    {0xC8, false, "ENTER: a nested frame written below the stack pointer before it moves"},
    {0xC9, false, "LEAVE: the frame's width follows the stack's at run time"},
};
const size_t REC_COMPANION_CALL_COUNT = std::size(REC_COMPANION_CALLS);

void rec_add_cold_path(RecTranslation& t, RecTranslation::ColdPath path) {
  uint8_t scratch[REC_MAX_TEMPLATE_BYTES];
  X86Encoder measure(scratch);
  measure.watch_calls(ticket_before);
  rec_cold_recipe = t.flags_deferred ? t.recipe : RecFlagRecipe{};
  path(measure, true);
  t.cold_bytes += static_cast<uint32_t>(measure.position() - scratch);
  t.cold.push_back({std::move(path), rec_cold_recipe, call_ticket});
  rec_cold_recipe = {};
}

bool rec_may_follow_to(const RecTranslation& t, uint32_t target) {
  if (!t.may_follow || rec_exit_to(t, RecExit::CHAINABLE, target) != RecExit::CHAINABLE) return false;
  int64_t in_page = int64_t{t.start_phys & REC_PAGE_OFFSET_MASK} + static_cast<int32_t>(target - t.start_eip);
  if (in_page < 0 || in_page >= REC_PAGE_BYTES) return false;
  if (target >= t.run_start && target < t.next_eip) return false;
  return std::none_of(t.runs.begin(), t.runs.end(),
                      [target](const auto& run) { return target >= run.first && target < run.second; });
}

const RecEmitterTables& rec_emitter_tables() {
  static const RecEmitterTables tables = build_tables();
  return tables;
}

uint8_t* rec_translate_block(uint8_t* at) {
  RecompilerState& s = rec_state;
  uint32_t slot = static_cast<uint32_t>(at - s.cache_base) / REC_SLOT_SIZE;
  const uint8_t* slot_end = s.cache_base + (slot + 1) * REC_SLOT_SIZE;
  RecTranslation t{X86Encoder(at)};
  t.out.watch_calls(ticket_before);
  t.start_eip = s.eip;
  t.start_phys = s.code_phys;
  t.start_place = at;
  t.run_start = s.eip;
  t.slot = slot;
  t.leave_base = static_cast<uint32_t>(rec_cache.leaves[slot].size());
  uint32_t base_mode = (s.mode & REC_MODE_KEEP_MASK & ~REC_MODE_SIZE_BITS) | s.default_size;
  // A mixed page's blocks take data segments with their bases, and run
  // with any.
  bool mixed = rec_page_mixed(s.code_phys >> REC_PAGE_SHIFT);
  if (mixed) base_mode &= ~REC_MODE_FLAT_DATA;
  bool wraps16 = !(s.default_size & REC_MODE_OP32);
  t.block_cycles = 0;
  t.prev_class = REC_CLASS_NONE;
  t.instr_countdown = static_cast<uint8_t>(rec_test_knobs.one_instruction ? 1 : REC_MAX_BLOCK);
  rec_emit_guard(t.out, rec_mode_key(base_mode),
                 static_cast<uint8_t>(mixed ? REC_MODE_KEY_BITS & ~REC_MODE_FLAT_DATA : REC_MODE_KEY_BITS));

  CodeWindow window;
  open_window(window, s.code_phys);
  uint32_t eip = s.eip;
  bool first = true;
  // The previous instruction keeps an interrupt check off until this one
  // has run: this one runs in the block, by the companion if need be.
  bool shadowed = false;
  for (;;) {
    t.eip = eip;
    // No exit comes between an instruction that holds the interrupt check
    // back (none writes memory) and the one it holds it back for.
    if (t.leave_wanted && !shadowed) add_leave(t);
    t.leave_wanted = false;
    call_ticket = rec_leave_ticket(slot, t.leave_base + static_cast<uint32_t>(t.leaves.size()));
    if (static_cast<uint32_t>(slot_end - t.out.position()) < REC_INSTRUCTION_ROOM + t.cold_bytes) {
      if (shadowed) end_with_companion(t);
      else end_block(t, RecExit::SELF_PATCHING, eip);
      break;
    }
    uint32_t length = 0;
    const uint8_t* code = fetch(window, length);
    bool translatable = code && length <= REC_MAX_INSTRUCTION_LENGTH && !(wraps16 && eip + length > WRAP_16);
    if (!translatable) {
      // Its arrival runs the companion, which reads the bytes and raises
      // what they raise.
      if (first || shadowed) end_with_companion(t);
      else end_block(t, RecExit::SELF_PATCHING, eip);
      break;
    }
    t.block_cycles += REC_CYCLES_PER_INSTRUCTION;
    uint32_t in_page = (t.start_phys & REC_PAGE_OFFSET_MASK) + (eip - t.start_eip);
    t.lines |= rec_lines_of(in_page, in_page + length - 1);
    t.may_follow = !shadowed && t.instr_countdown > 1;
    t.next_eip = eip + length;
    shadowed = false;
    t.shadow = false;
    // The next instruction is read in place and translated right behind
    // this one: the block goes on, with room for both templates.
    uint32_t page_offset = window.phys & REC_PAGE_OFFSET_MASK;
    bool next_in_place = code == window.host && window.room > length + REC_MAX_INSTRUCTION_LENGTH &&
                         page_offset + length + REC_MAX_INSTRUCTION_LENGTH < REC_PAGE_BYTES &&
                         !(wraps16 && eip + length + REC_MAX_INSTRUCTION_LENGTH >= WRAP_16) &&
                         t.instr_countdown > 1 &&
                         static_cast<uint32_t>(slot_end - t.out.position()) >=
                             REC_INSTRUCTION_ROOM + t.cold_bytes + REC_MAX_TEMPLATE_BYTES;
    const uint8_t* next = code + length;
    t.carry_overwritten = next_in_place && CpuPrefixTable[next[0]].kind == CPU_NOT_PREFIX &&
                          sets_carry_keeping_flags(next);
    const uint8_t* template_start = t.out.position();
    uint32_t cold_start = t.cold_bytes;
    uint32_t writing_before = writing_calls;
    bool ends = translate_instruction(t, code, base_mode);
    t.leave_wanted = writing_calls != writing_before;
    assert(static_cast<uint32_t>(t.out.position() - template_start) + (t.cold_bytes - cold_start) <=
           REC_MAX_TEMPLATE_BYTES);
    assert(t.instr_length == 0 || t.prefix_length + static_cast<uint32_t>(t.instr_length) == length);
    t.prefix_length = 0;
    t.prev_class = t.cur_class;
    if (ends && !t.raised && !t.follows && t.exit == RecExit::CHAINABLE && rec_may_follow_to(t, t.successor)) {
      // A direct JMP or CALL; the block goes on at its target.
      if (t.pushed.width) t.returns.push_back(t.pushed);
      t.follows = true;
    }
    if (ends && !t.follows) {
      if (!t.raised) end_block(t, t.exit, t.successor);
      break;
    }
    if (t.follows) {
      t.runs.emplace_back(t.run_start, t.next_eip);
      eip = t.successor;
      t.run_start = eip;
      t.prev_class = REC_CLASS_NONE;
      --t.instr_countdown;
      open_window(window, t.start_phys + (eip - t.start_eip));
      first = false;
      continue;
    }
    if (t.shadow) {
      shadowed = true;
      t.instr_countdown = 2;
    }
    eip += length;
    bool stop = page_offset + length >= REC_PAGE_BYTES || (wraps16 && eip >= WRAP_16) || --t.instr_countdown == 0;
    if (stop) {
      if (shadowed) end_with_companion(t);
      else end_block(t, RecExit::SELF_PATCHING, eip);
      break;
    }
    if (code == window.host && length < window.room) {
      window.host += length;
      window.phys += length;
      window.room -= length;
    } else {
      open_window(window, window.phys + length);
    }
    first = false;
  }
  for (const RecTranslation::Cold& cold : t.cold) {
    rec_cold_recipe = cold.deferred;
    call_ticket = cold.ticket;
    cold.path(t.out, false);
  }
  rec_cold_recipe = {};
  rec_block_emitted(at, t.out.position(), t.start_phys, t.lines, t.leaves);
  return at;
}
