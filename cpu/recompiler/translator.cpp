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
constexpr uint32_t WRAP_16 = 0x10000;

// A group's opcode: the member its reg field picks.
bool emit_member(RecTranslation& t, const uint8_t* code) {
  return rec_emitter_tables().emitters[rec_form_index(code, t.two_byte)](t, code);
}

// The groups' opcodes: the operation is in the reg field, the r/m operand
// a byte or of the operand size.
constexpr RecTraits of_group(RecGroup group, RecRegister rm = REC_WIDE_REG) {
  return {.group = group, .reg = REC_NO_REG, .rm = rm};
}
constexpr RecOpcodeRow GROUP_ROWS[] = {
    {rec_one_byte(0x80), rec_one_byte(0x80), emit_member, of_group(REC_GROUP1, REC_BYTE_REG)},
    {rec_one_byte(0x81), rec_one_byte(0x81), emit_member, of_group(REC_GROUP1)},
    {rec_one_byte(0x82), rec_one_byte(0x82), emit_member, of_group(REC_GROUP1, REC_BYTE_REG)},
    {rec_one_byte(0x83), rec_one_byte(0x83), emit_member, of_group(REC_GROUP1)},
    {rec_one_byte(0xC0), rec_one_byte(0xC0), emit_member, of_group(REC_SHIFT_IMM, REC_BYTE_REG)},
    {rec_one_byte(0xC1), rec_one_byte(0xC1), emit_member, of_group(REC_SHIFT_IMM)},
    {rec_one_byte(0xD0), rec_one_byte(0xD0), emit_member, of_group(REC_SHIFT_ONE, REC_BYTE_REG)},
    {rec_one_byte(0xD1), rec_one_byte(0xD1), emit_member, of_group(REC_SHIFT_ONE)},
    {rec_one_byte(0xD2), rec_one_byte(0xD2), emit_member, of_group(REC_SHIFT_CL, REC_BYTE_REG)},
    {rec_one_byte(0xD3), rec_one_byte(0xD3), emit_member, of_group(REC_SHIFT_CL)},
    {rec_one_byte(0xF6), rec_one_byte(0xF6), emit_member, of_group(REC_GROUP3, REC_BYTE_REG)},
    {rec_one_byte(0xF7), rec_one_byte(0xF7), emit_member, of_group(REC_GROUP3)},
    {rec_one_byte(0xFE), rec_one_byte(0xFE), emit_member, of_group(REC_GROUP4, REC_BYTE_REG)},
    {rec_one_byte(0xFF), rec_one_byte(0xFF), emit_member, of_group(REC_GROUP5)},
    {rec_two_byte(0x00), rec_two_byte(0x00), emit_member, of_group(REC_GROUP6)},
    {rec_two_byte(0x01), rec_two_byte(0x01), emit_member, of_group(REC_GROUP7)},
    {rec_two_byte(0xBA), rec_two_byte(0xBA), emit_member, of_group(REC_GROUP8)},
};

// Without the 486's opcodes (a 386) they raise #UD, as the opcodes no CPU
// has do.
RecEmitterTables build_tables(bool opcodes_486) {
  RecEmitterTables t{};
  for (uint32_t op = 0; op < 256; ++op) {
    if (rec_interp_undefined_opcode(static_cast<uint8_t>(op), false)) t.emitters[rec_one_byte(op)] = rec_emit_invalid;
    if (rec_interp_undefined_opcode(static_cast<uint8_t>(op), true)) t.emitters[rec_two_byte(op)] = rec_emit_invalid;
  }
  for (std::span<const RecOpcodeRow> rows : rec_opcode_rows()) {
    for (const RecOpcodeRow& row : rows) {
      for (uint32_t index = row.first; index <= row.last; ++index) {
        t.emitters[index] = row.emitter;
        t.traits[index] = row.traits;
      }
    }
  }
  auto* bytes = reinterpret_cast<const uint8_t*>(rec_state.regs);
  for (uint32_t b = 0; b < 256; ++b) {
    t.byte_reg_by_rm[b] = bytes + CpuByteRegRmTable[b];
    t.byte_reg_by_reg[b] = bytes + CpuByteRegRegTable[b];
  }
  for (uint32_t row = 0; row < REC_STRING_ROWS; ++row) {
    for (uint32_t column = 0; column < REC_STRING_COLUMNS; ++column)
      t.string_helpers[row][column] = rec_string_helper(row, column);
  }
  if (!opcodes_486) {
    for (uint8_t op : CPU_OPCODES_486) {
      t.emitters[rec_two_byte(op)] = rec_emit_invalid;
      t.traits[rec_two_byte(op)] = {};
    }
  }
  return t;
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

// What the tables know of the instruction whose opcode (0F first for a
// two-byte one) is at `opcode`: the opcode's traits, those of the form its
// reg field picks (a group's member; the opcode's own elsewhere), and its
// ModRM byte.
struct Known {
  const RecTraits& opcode;
  const RecTraits& form;
  bool has_modrm;
  uint8_t modrm;
  bool register_form() const { return has_modrm && rec_is_register_form(modrm); }
  // Whether a form property holds for it.
  bool holds(RecForms forms) const { return rec_forms_hold(forms, rec_is_register_form(modrm)); }
};
Known known(const uint8_t* opcode) {
  const RecEmitterTables& tables = rec_emitter_tables();
  bool two = opcode[0] == TWO_BYTE_ESCAPE;
  const uint8_t* op = two ? opcode + 1 : opcode;
  return {tables.traits[rec_opcode_index(op, two)], tables.traits[rec_form_index(op, two)], cpu_has_modrm(opcode),
          op[1]};
}

// What a template does with the state block's copy of the guest's ESP,
// which is stale while translated code runs (ESI holds it): an instruction
// that names ESP as a register operand reaches it there, so ESI is stored
// before it and, unless it only reads ESP and then pushes or calls (which
// move ESI), taken back after it.
enum class EspOperand : uint8_t { NONE, READ, READ_WRITE };

// Whether the template reads EBP nowhere but on its memory helper's path,
// which brings it up to date itself (and the taken path of a conditional
// jump, which adds the lag): its EIP advance may wait for one that does.
bool reads_no_eip(const uint8_t* opcode) {
  Known k = known(opcode);
  return k.holds(k.form.lazy_eip);
}

// Whether ESP is one of its register operands, and how it uses it.
EspOperand esp_operand(const uint8_t* opcode) {
  constexpr uint8_t ESP_FIELD = REC_REG_ESP;
  Known k = known(opcode);
  uint8_t op = opcode[0] == TWO_BYTE_ESCAPE ? opcode[1] : opcode[0];
  bool named = k.opcode.in_opcode == REC_WIDE_REG && (op & 7) == ESP_FIELD;
  if (k.has_modrm) {
    named |= k.register_form() && (k.modrm & 7) == ESP_FIELD && k.opcode.rm == REC_WIDE_REG;
    named |= k.opcode.reg == REC_WIDE_REG && modrm_reg_field[k.modrm] == ESP_FIELD;
  }
  if (!named) return EspOperand::NONE;
  return k.form.reads_esp_only ? EspOperand::READ : EspOperand::READ_WRITE;
}

// Whether an instruction (without prefixes) sets CF without reading it and
// leaves the guest's flags in the host's.
bool sets_carry_keeping_flags(const uint8_t* code) {
  Known k = known(code);
  return k.holds(k.form.sets_carry);
}

// Whether an instruction (its prefixes taken) takes flags still pending in
// the host's; before any other they are captured into EDI.
bool takes_pending_flags(const uint8_t* opcode) {
  Known k = known(opcode);
  return k.holds(k.form.takes_pending);
}

// Whether an instruction (without prefixes) leaves ECX as it is and names
// no `base` register, which it might change; a byte register's number
// names no dword, so an instruction that names one is not looked at.
bool keeps_address(const uint8_t* code, uint8_t base) {
  Known k = known(code);
  if (!k.holds(k.form.keeps_ecx)) return false;
  auto clear = [base](RecRegister kind, uint32_t reg) {
    return kind == REC_NO_REG || (kind == REC_WIDE_REG && reg != base);
  };
  uint8_t op = code[0] == TWO_BYTE_ESCAPE ? code[1] : code[0];
  bool kept = clear(k.opcode.in_opcode, op & 7) && clear(k.opcode.accumulator, REC_REG_EAX);
  if (k.has_modrm) {
    kept = kept && clear(k.opcode.reg, modrm_reg_field[k.modrm]) &&
           (!k.register_form() || clear(k.opcode.rm, k.modrm & 7));
  }
  return kept;
}

// The operand ECX holds behind an instruction: that of a plain move to or
// from memory through a flat data segment (whose access leaves ECX as it
// found it on every path), unless it loads its own base; the one held
// before, across an instruction that keeps it.
RecTranslation::Address held_after(const RecTranslation& t, const uint8_t* opcode, uint32_t prefixes) {
  if (prefixes) return {};
  Known k = known(opcode);
  if (k.has_modrm && !k.register_form() && k.holds(k.form.holds_offset)) {
    bool loads_base = k.opcode.loads_reg && modrm_reg_field[k.modrm] == t.addressed.base;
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
  if (t.rep || t.two_byte || (t.mode & REC_MODE_PG)) return false;
  Known k = known(opcode);
  bool stack_in_line = t.mode & REC_MODE_OP32;
  switch (k.form.deferral) {
    case REC_DEFERRED_MOVE: {
      if (k.register_form()) return false;
      if (!k.opcode.loads_reg) return true;
      uint32_t field = modrm_reg_field[k.modrm];
      uint32_t written = k.opcode.reg == REC_BYTE_REG ? field & 3 : field;
      uint32_t slot = (t.recipe.operand.address - host_abs(&rec_state.regs[0]).address) / sizeof rec_state.regs[0];
      return written != slot;
    }
    case REC_DEFERRED_CALL: return stack_in_line && t.may_follow;
    case REC_DEFERRED_RETURN: return stack_in_line && !t.returns.empty();
    default: return false;
  }
}

// Before an instruction with the flags deferred: one that writes every
// flag before anything can see them (or INC and DEC of a register whose
// CF the next overwrites so) drops them; one that may run with them
// deferred keeps them so; before any other they are made again in the
// host's, pending as the instruction that made them left them.
void settle_deferred_flags(RecTranslation& t, const uint8_t* opcode) {
  bool one_byte = !t.rep && !t.two_byte;
  bool keeps_carry = known(opcode).form.keeps_carry;
  if (one_byte && (sets_carry_keeping_flags(opcode) || (keeps_carry && t.carry_overwritten))) {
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
  if (t.flags_pending && (t.rep || !takes_pending_flags(opcode))) {
    if (t.recipe.kind != RecRecipe::NONE && passes_deferred_flags(t, opcode)) {
      t.flags_deferred = true;
      t.flags_pending = false;
    } else {
      rec_emit_pending_flags(t);
    }
  }
  t.cur_class = known(opcode).opcode.flag_class;
  // A template writes a register operand last, after every helper it calls
  // but the write-backs of a read-for-update, whose thunks leave ESP's
  // place alone: no thunk stores ESI over a written ESP.
  EspOperand esp = esp_operand(opcode);
  HostAbs esp_field = host_abs(&s.regs[REC_REG_ESP]);
  if (esp != EspOperand::NONE) {
    t.stack_tested = nullptr;  // ESI may move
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
    ends = tables.emitters[rec_two_byte(opcode[1])](t, opcode + 1);
  } else if (uint32_t column = rec_string_column(*opcode); t.rep && column < REC_STRING_OPCODE_COUNT) {
    ends = rec_emit_repeated_string(t, opcode, column);
  } else {
    ends = tables.emitters[rec_one_byte(*opcode)](t, opcode);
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
// calls that may write guest memory written so far, and all calls.
uint32_t call_ticket;
uint32_t writing_calls;
uint32_t emitted_calls;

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
  ++emitted_calls;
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
                      static_cast<uint16_t>(t.start_place - slot_start), t.leave_checks});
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

std::span<const RecOpcodeRow> rec_group_rows() { return GROUP_ROWS; }

std::vector<std::span<const RecOpcodeRow>> rec_opcode_rows() {
  return {rec_group_rows(),    rec_alu_rows(),    rec_arithmetic_rows(), rec_multiply_rows(), rec_shift_rows(),
          rec_bit_rows(),      rec_move_rows(),   rec_string_rows(),     rec_port_rows(),     rec_transfer_rows(),
          rec_system_rows(),   rec_companion_rows()};
}

uint16_t rec_opcode_index(const uint8_t* opcode, bool two_byte) {
  return two_byte ? rec_two_byte(opcode[0]) : rec_one_byte(opcode[0]);
}

uint16_t rec_form_index(const uint8_t* opcode, bool two_byte) {
  uint16_t index = rec_opcode_index(opcode, two_byte);
  RecGroup group = rec_emitter_tables().traits[index].group;
  return group == REC_NO_GROUP ? index : rec_member(group, static_cast<uint8_t>(CpuRegFieldTable[opcode[1]]));
}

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

bool rec_next_stores_held(const RecTranslation& t, HostAbs reg) {
  constexpr uint8_t GROUP1_IMM = 0x81;
  constexpr uint8_t GROUP1_SIGNED_BYTE = 0x83;
  const uint8_t* next = t.next_code;
  if (!next || (next[0] != GROUP1_IMM && next[0] != GROUP1_SIGNED_BYTE)) return false;
  uint8_t modrm = next[1];
  if (!rec_is_register_form(modrm) || rec_rm_register(modrm, HOST_DWORD).address != reg.address) return false;
  // The operations of the group that neither read CF nor only compare.
  constexpr uint8_t STORES = 1u << 0 | 1u << 1 | 1u << 4 | 1u << 5 | 1u << 6;
  return STORES >> modrm_reg_field[modrm] & 1;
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
  static const RecEmitterTables with_486 = build_tables(true);
  static const RecEmitterTables without_486 = build_tables(false);
  return rec_486_opcodes ? with_486 : without_486;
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
    t.leave_checks = false;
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
    t.next_code = next_in_place ? next : nullptr;
    const uint8_t* template_start = t.out.position();
    uint32_t cold_start = t.cold_bytes;
    uint32_t writing_before = writing_calls;
    uint32_t calls_before = emitted_calls;
    size_t cold_paths_before = t.cold.size();
    std::shared_ptr<RecStackTest> tested_before = t.stack_tested;
    bool ends = translate_instruction(t, code, base_mode);
    t.leave_wanted = writing_calls != writing_before;
    // What a push tested holds while no instruction since has called out
    // or taken a cold path (whose helpers may change the windows).
    if (t.stack_tested == tested_before && (emitted_calls != calls_before || t.cold.size() != cold_paths_before))
      t.stack_tested = nullptr;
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
