// The emitters' shared parts: operands, the address template, the ends of
// templates, and the companion call.
#include "cpu/recompiler/emitters.h"

#include "cpu/interp/instruction_bytes.h"
#include "cpu/interp/modrm.h"
#include "cpu/recompiler/test_knobs.h"

namespace {

constexpr uint32_t PAGE_4K = 0x1000;
constexpr uint8_t NO_REGISTER = 0xFF;

// The registers of the 16-bit forms by rm: BX+SI, BX+DI, BP+SI, BP+DI, SI,
// DI, BP (a 16-bit displacement alone with mod 0), BX.
constexpr uint8_t FIRST16[8] = {REC_REG_EBX, REC_REG_EBX, REC_REG_EBP, REC_REG_EBP,
                                REC_REG_ESI, REC_REG_EDI, REC_REG_EBP, REC_REG_EBX};
constexpr uint8_t SECOND16[8] = {REC_REG_ESI, REC_REG_EDI, REC_REG_ESI, REC_REG_EDI,
                                 NO_REGISTER, NO_REGISTER, NO_REGISTER, NO_REGISTER};
constexpr uint8_t RM_DISP16 = 6;
constexpr uint8_t RM_SIB = 4;
constexpr uint8_t RM_DISP32 = 5;
constexpr uint8_t SIB_NO_BASE = 5;

inline void default_segment(RecTranslation& t, uint32_t segment) {
  if (!(t.mode & REC_MODE_SEGOVR)) t.segment_index = static_cast<uint8_t>(segment);
}

uint32_t address16(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  uint8_t modrm = code[1];
  uint32_t mod = modrm >> 6;
  uint32_t rm = modrm & 7;
  if (mod == 0 && rm == RM_DISP16) {
    out.mov_imm(ECX, cpu_code16(code + 2));
    return 4;
  }
  out.movzx(ECX, rec_guest_reg(FIRST16[rm]), HOST_WORD);
  if (SECOND16[rm] != NO_REGISTER) out.alu(HostAlu::ADD, ECX, rec_guest_reg(SECOND16[rm]), HOST_WORD);
  if (FIRST16[rm] == REC_REG_EBP) default_segment(t, REC_SEG_SS);
  // The displacement is added in 16 bits: the offset wraps at 64 KB.
  uint32_t disp = 0;
  uint32_t length = 2;
  if (mod == 1) {
    disp = static_cast<uint32_t>(cpu_code8s(code + 2)) & 0xFFFF;
    length = 3;
  } else if (mod == 2) {
    disp = cpu_code16(code + 2);
    length = 4;
  }
  if (disp != 0) out.alu_imm(HostAlu::ADD, ECX, disp, HOST_WORD);
  return length;
}

// base + index x scale + displacement, the base a register or (mod 0 with
// base 5) none.
uint32_t address32_sib(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  uint32_t mod = code[1] >> 6;
  uint8_t sib = code[2];
  uint32_t base = sib & 7;
  uint32_t scale = CpuSibScaleTable[sib];
  auto index = static_cast<HostReg>(CpuRegFieldTable[sib]);
  bool no_base = mod == 0 && base == SIB_NO_BASE;
  int32_t disp = 0;
  uint32_t length = 3;
  if (no_base || mod == 2) {
    disp = static_cast<int32_t>(cpu_code32(code + 3));
    length = 7;
  } else if (mod == 1) {
    disp = cpu_code8s(code + 3);
    length = 4;
  }
  if (mod == 0) {
    if (base == REC_REG_ESP) default_segment(t, REC_SEG_SS);
  } else {
    default_segment(t, CpuSibSegmentTable[sib]);
  }
  if (scale == 0) {
    if (no_base) {
      out.mov_imm(ECX, static_cast<uint32_t>(disp));
      return length;
    }
    if (base == REC_REG_ESP) out.mov(ECX, ESI);
    else out.mov(ECX, rec_guest_reg(base), HOST_DWORD);
    if (disp != 0) out.lea(ECX, ECX, disp);
    return length;
  }
  out.mov(EAX, rec_guest_reg(index), HOST_DWORD);
  t.eax_held = 0;  // EAX taken for the index
  if (no_base) {
    out.lea(ECX, HOST_NO_INDEX, EAX, scale, disp);
  } else if (base == REC_REG_ESP) {
    out.lea(ECX, ESI, EAX, scale, disp);
  } else {
    out.mov(ECX, rec_guest_reg(base), HOST_DWORD);
    out.lea(ECX, ECX, EAX, scale, disp);
  }
  return length;
}

uint32_t address32(RecTranslation& t, const uint8_t* code) {
  X86Encoder& out = t.out;
  uint8_t modrm = code[1];
  uint32_t mod = modrm >> 6;
  uint32_t rm = modrm & 7;
  if (rm == RM_SIB) return address32_sib(t, code);
  if (mod == 0 && rm == RM_DISP32) {
    out.mov_imm(ECX, cpu_code32(code + 2));
    return 6;
  }
  if (rm == REC_REG_EBP) default_segment(t, REC_SEG_SS);
  int32_t disp = 0;
  uint32_t length = 2;
  if (mod == 1) {
    disp = cpu_code8s(code + 2);
    length = 3;
  } else if (mod == 2) {
    disp = static_cast<int32_t>(cpu_code32(code + 2));
    length = 6;
  }
  // The offset of the previous operand, where it had the same base, is
  // still in ECX.
  int32_t from_held = disp;
  if (t.held.base == rm && t.out.position() == t.emitter_start) {
    from_held = static_cast<int32_t>(static_cast<uint32_t>(disp) - static_cast<uint32_t>(t.held.disp));
  } else {
    out.mov(ECX, rec_guest_reg(rm), HOST_DWORD);
  }
  if (from_held != 0) out.lea(ECX, ECX, from_held);
  t.addressed = {static_cast<uint8_t>(rm), disp};
  return length;
}

// A segment load by the companion call (its row's `loads`, REC_LOADS_BY_REG
// for MOV Sreg): an SS load holds the interrupt check back until the
// following instruction has run.
uint8_t loaded_segment(const RecTranslation& t, const uint8_t* code) {
  uint8_t loads = rec_emitter_tables().traits[rec_opcode_index(code, t.two_byte)].loads;
  return loads == REC_LOADS_BY_REG ? static_cast<uint8_t>(CpuRegFieldTable[code[1]]) : loads;
}

// Where a data segment's base may change REC_MODE_FLAT_DATA: a load of DS,
// ES or SS in protected mode without paging. The instructions that follow,
// and any block a link enters behind its guard, were translated for the
// bit as it stood.
bool flat_data_may_change(const RecTranslation& t, uint8_t loads) {
  bool data_segment = loads == REC_SEG_ES || loads == REC_SEG_SS || loads == REC_SEG_DS;
  return (t.mode & (REC_MODE_PE | REC_MODE_PG)) == REC_MODE_PE && data_segment;
}

// The opcodes that translated code hands to the companion on purpose, one
// instruction at a time, and why; every other has an emitter of its own.
constexpr const char* POPPED_SEGMENT = "a segment load, which puts the stack pointer back when it faults";
constexpr const char* FAR_POINTER = "a far pointer read whole and a segment load";
constexpr const char* PORT_ELEMENT = "a port string element, rare outside REP";

constexpr RecOpcodeRow ROWS[] = {
    {rec_one_byte(0x07), rec_one_byte(0x07), rec_emit_companion, {.loads = REC_SEG_ES, .companion = POPPED_SEGMENT}},
    {rec_one_byte(0x17), rec_one_byte(0x17), rec_emit_companion, {.loads = REC_SEG_SS, .companion = POPPED_SEGMENT}},
    {rec_one_byte(0x1F), rec_one_byte(0x1F), rec_emit_companion, {.loads = REC_SEG_DS, .companion = POPPED_SEGMENT}},
    {rec_two_byte(0xA1), rec_two_byte(0xA1), rec_emit_companion, {.loads = REC_SEG_FS, .companion = POPPED_SEGMENT}},
    {rec_two_byte(0xA9), rec_two_byte(0xA9), rec_emit_companion, {.loads = REC_SEG_GS, .companion = POPPED_SEGMENT}},
    {rec_one_byte(0x8E), rec_one_byte(0x8E), rec_emit_companion,
     {.reg = REC_NO_REG, .loads = REC_LOADS_BY_REG, .companion = "a segment load through the descriptor tables"}},
    {rec_one_byte(0xC4), rec_one_byte(0xC4), rec_emit_companion, {.loads = REC_SEG_ES, .companion = FAR_POINTER}},
    {rec_one_byte(0xC5), rec_one_byte(0xC5), rec_emit_companion, {.loads = REC_SEG_DS, .companion = FAR_POINTER}},
    {rec_two_byte(0xB2), rec_two_byte(0xB2), rec_emit_companion, {.loads = REC_SEG_SS, .companion = FAR_POINTER}},
    {rec_two_byte(0xB4), rec_two_byte(0xB4), rec_emit_companion, {.loads = REC_SEG_FS, .companion = FAR_POINTER}},
    {rec_two_byte(0xB5), rec_two_byte(0xB5), rec_emit_companion, {.loads = REC_SEG_GS, .companion = FAR_POINTER}},
    {rec_one_byte(0x60), rec_one_byte(0x60), rec_emit_companion,
     {.companion = "PUSHA: eight stack writes that move the stack pointer once, after the last"}},
    {rec_one_byte(0x61), rec_one_byte(0x61), rec_emit_companion,
     {.companion = "POPA: eight stack reads that move the stack pointer once, after the last"}},
    {rec_one_byte(0x62), rec_one_byte(0x62), rec_emit_companion,
     {.companion = "BOUND: both bounds compared, #BR at the instruction"}},
    {rec_one_byte(0x6C), rec_one_byte(0x6F), rec_emit_companion, {.companion = PORT_ELEMENT}},
    {rec_one_byte(0xC8), rec_one_byte(0xC8), rec_emit_companion,
     {.companion = "ENTER: a nested frame written below the stack pointer before it moves"}},
    {rec_one_byte(0xC9), rec_one_byte(0xC9), rec_emit_companion,
     {.companion = "LEAVE: the frame's width follows the stack's at run time"}},
};

}  // namespace

RecRegRm rec_reg_rm(const RecTranslation& t, const uint8_t* code) {
  HostWidth width = rec_operand_width(t, !(code[0] & 1));
  return {width, (code[0] & 2) != 0, code[1], rec_reg_register(code[1], width)};
}

bool rec_names_esp(HostAbs reg, HostWidth width) {
  return width != HOST_BYTE && reg.address == host_abs(&rec_state.regs[REC_REG_ESP]).address;
}

uint32_t rec_eax_tracked(HostAbs reg, HostWidth width) {
  return width == HOST_DWORD && !rec_names_esp(reg, width) ? reg.address : 0;
}

HostAbs rec_rm_register(uint8_t modrm, HostWidth width) {
  if (width == HOST_BYTE) return host_abs(rec_emitter_tables().byte_reg_by_rm[modrm]);
  return rec_guest_reg(modrm & 7);
}

HostAbs rec_reg_register(uint8_t modrm, HostWidth width) {
  if (width == HOST_BYTE) return host_abs(rec_emitter_tables().byte_reg_by_reg[modrm]);
  return rec_guest_reg(modrm_reg_field[modrm]);
}

uint32_t rec_immediate(const uint8_t* at, HostWidth width) {
  if (width == HOST_BYTE) return cpu_code8(at);
  return width == HOST_WORD ? cpu_code16(at) : cpu_code32(at);
}

uint32_t rec_signed_byte(const uint8_t* at, HostWidth width) {
  auto value = static_cast<uint32_t>(cpu_code8s(at));
  return width == HOST_WORD ? value & 0xFFFF : value;
}

uint32_t rec_emit_address(RecTranslation& t, const uint8_t* code) {
  uint32_t length = (t.mode & REC_MODE_ADDR32) ? address32(t, code) : address16(t, code);
  t.instr_length = static_cast<int32_t>(length);
  return length;
}

void rec_emit_segment(RecTranslation& t) { t.out.mov_imm8(DL, t.segment_index); }

const void* rec_read_helper(HostWidth width) {
  if (width == HOST_BYTE) return reinterpret_cast<const void*>(&rec_read_byte_thunk);
  return reinterpret_cast<const void*>(width == HOST_WORD ? &rec_read_word_thunk : &rec_read_dword_thunk);
}

const void* rec_write_helper(HostWidth width) {
  if (width == HOST_BYTE) return reinterpret_cast<const void*>(&rec_write_byte_thunk);
  return reinterpret_cast<const void*>(width == HOST_WORD ? &rec_write_word_thunk : &rec_write_dword_thunk);
}

const void* rec_read_for_update_marked_helper(HostWidth width) {
  if (width == HOST_BYTE) return reinterpret_cast<const void*>(&rec_read_for_update_inval_byte_thunk);
  return reinterpret_cast<const void*>(width == HOST_WORD ? &rec_read_for_update_inval_word_thunk
                                                          : &rec_read_for_update_inval_dword_thunk);
}

const void* rec_read_for_update_helper(HostWidth width) {
  if (width == HOST_BYTE) return reinterpret_cast<const void*>(&rec_read_for_update_byte_thunk);
  return reinterpret_cast<const void*>(width == HOST_WORD ? &rec_read_for_update_word_thunk
                                                          : &rec_read_for_update_dword_thunk);
}

void rec_emit_write_back(RecTranslation& t) { t.out.call(host_abs(&rec_state.rmw_write_back)); }

uint32_t rec_emit_read(RecTranslation& t, const uint8_t* code, HostWidth width) {
  uint32_t length = rec_emit_address(t, code);
  rec_emit_read_at(t, width);
  return length;
}

uint32_t rec_emit_read_for_update(RecTranslation& t, const uint8_t* code, HostWidth width) {
  uint32_t length = rec_emit_address(t, code);
  rec_emit_read_for_update_at(t, width);
  return length;
}

RecRm rec_emit_rm_load(RecTranslation& t, const uint8_t* code, HostWidth width, RecRead read) {
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) {
    HostAbs reg = rec_rm_register(modrm, width);
    t.out.mov(EAX, reg, width);
    t.instr_length = 2;
    return {true, reg, 2};
  }
  uint32_t length = rec_emit_address(t, code);
  if (read == RecRead::PLAIN) {
    rec_emit_read_at(t, width);
  } else if (read == RecRead::UPDATE) {
    rec_emit_read_for_update_at(t, width);
  } else {
    rec_emit_segment(t);
    t.out.call(rec_read_for_update_marked_helper(width));
  }
  return {false, {}, length};
}

void rec_emit_rm_store_back(RecTranslation& t, const RecRm& rm, HostWidth width) {
  if (rm.is_register) t.out.mov(rm.reg, EAX, width);
  else rec_emit_write_back(t);
}

RecRm rec_emit_rm_store_ebx(RecTranslation& t, const uint8_t* code, HostWidth width) {
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) {
    HostAbs reg = rec_rm_register(modrm, width);
    t.out.mov(reg, EBX, width);
    t.instr_length = 2;
    return {true, reg, 2};
  }
  uint32_t length = rec_emit_address(t, code);
  t.out.mov(EAX, EBX);
  rec_emit_write_at(t, width);
  return {false, {}, length};
}

uint32_t rec_modrm_length(const RecTranslation& t, const uint8_t* code) {
  uint8_t modrm = code[1];
  if (rec_is_register_form(modrm)) return 2;
  uint32_t mod = modrm >> 6;
  uint32_t rm = modrm & 7;
  if (!(t.mode & REC_MODE_ADDR32)) {
    if (mod == 0) return rm == RM_DISP16 ? 4 : 2;
    return mod == 1 ? 3 : 4;
  }
  uint32_t sib = rm == RM_SIB ? 1 : 0;
  uint32_t base = sib ? (code[2] & 7) : rm;
  if (mod == 0) return 2 + sib + (base == RM_DISP32 ? 4 : 0);
  return 2 + sib + (mod == 1 ? 1 : 4);
}

void rec_emit_finish(RecTranslation& t) {
  uint32_t length = t.prefix_length + static_cast<uint32_t>(t.instr_length);
  if (t.lazy_eip) t.eip_lag += length;
  else rec_emit_advance(t.out, length);
  t.finished = t.out.position();
}

void rec_emit_sync_eip(RecTranslation& t) {
  if (!t.eip_lag) return;
  // LEA keeps the host flags: a template that ended here still ends here.
  bool at_end = t.finished == t.out.position();
  rec_emit_advance(t.out, t.eip_lag);
  t.eip_lag = 0;
  if (at_end) t.finished = t.out.position();
}

bool rec_finish_with_flags(RecTranslation& t, uint32_t length) {
  t.instr_length = static_cast<int32_t>(length);
  t.cur_class = REC_CLASS_FLAGS;
  rec_emit_finish(t);
  return false;
}

bool rec_finish_plain(RecTranslation& t, uint32_t length) {
  t.instr_length = static_cast<int32_t>(length);
  t.cur_class = REC_CLASS_NONE;
  rec_emit_finish(t);
  return false;
}

namespace {

// The size bits the instruction's prefixes flip against the code segment's.
inline uint8_t flipped_sizes(const RecTranslation& t) {
  return static_cast<uint8_t>((t.mode ^ rec_state.default_size) & REC_MODE_SIZE_BITS);
}

}  // namespace

void rec_emit_instruction_sizes(RecTranslation& t) {
  if (uint8_t flip = flipped_sizes(t)) t.out.alu_imm(HostAlu::XOR, host_abs(&rec_state.mode), flip, HOST_BYTE);
}

void rec_emit_default_sizes(RecTranslation& t) {
  if (!flipped_sizes(t)) return;
  X86Encoder& out = t.out;
  out.mov(AL, host_abs(&rec_state.mode), HOST_BYTE);
  out.alu_imm(HostAlu::AND, AL, static_cast<uint8_t>(~REC_MODE_SIZE_BITS), HOST_BYTE);
  out.alu(HostAlu::OR, AL, host_abs(&rec_state.default_size), HOST_BYTE);
  out.mov(host_abs(&rec_state.mode), AL, HOST_BYTE);
}

void rec_emit_next_eip(RecTranslation& t, HostReg reg, uint32_t length) {
  t.out.lea(reg, EBP, static_cast<int32_t>(t.prefix_length + length));
}

RecExit rec_exit_to(const RecTranslation& t, RecExit wanted, uint32_t target) {
  if (wanted == RecExit::DYNAMIC || rec_test_knobs.no_chaining) return RecExit::DYNAMIC;
  if (wanted == RecExit::PREDICTED) return wanted;
  if (target & ~rec_state.eip_mask) return RecExit::DYNAMIC;
  int64_t in_page = int64_t{t.start_phys & (PAGE_4K - 1)} + static_cast<int32_t>(target - t.start_eip);
  if (in_page < 0 || in_page >= PAGE_4K) return RecExit::DYNAMIC;
  return wanted;
}

namespace {

// Where pending flags are taken, EAX holds nothing the following code
// needs but AL (class 2), which LAHF keeps.
void capture_pending(RecTranslation& t) {
  if (t.pending_logic) {
    rec_emit_capture_logic_flags(t.out);
    t.eax_holds = 0;  // AH taken
  } else {
    rec_emit_capture_flags(t.out);
  }
}

}  // namespace

RecFlagRecipe rec_cold_recipe;

void rec_emit_recipe(X86Encoder& out, const RecFlagRecipe& recipe) {
  switch (recipe.kind) {
    case RecRecipe::NONE:
      break;
    case RecRecipe::LOGIC:
      // The flags of a logical result: those of its compare with 0 (CF,
      // OF and AF clear), in a shorter form than a TEST with all ones.
      out.alu_imm(HostAlu::CMP, recipe.operand, 0, recipe.width);
      break;
    case RecRecipe::TEST_IMM:
      out.test_imm(recipe.operand, recipe.imm, recipe.width);
      break;
    case RecRecipe::CMP_IMM:
      out.alu_imm(HostAlu::CMP, recipe.operand, recipe.imm, recipe.width);
      break;
    case RecRecipe::ADD_IMM:
    case RecRecipe::SUB_IMM: {
      // On a copy of the register in EDX, kept on the stack: two operations
      // on its place in the state block would each wait for the other's
      // store (a cold path that many stores take makes them every time).
      bool add = recipe.kind == RecRecipe::ADD_IMM;
      out.push(EDX);
      out.mov(EDX, recipe.operand, recipe.width);
      out.alu_imm(add ? HostAlu::SUB : HostAlu::ADD, EDX, recipe.imm, recipe.width);
      out.alu_imm(add ? HostAlu::ADD : HostAlu::SUB, EDX, recipe.imm, recipe.width);
      out.pop(EDX);
      break;
    }
  }
}

// PUSHFD rather than LAHF: a cold path may find a value in AH.
void rec_emit_cold_entry(X86Encoder& cold) {
  if (rec_cold_recipe.kind == RecRecipe::NONE) return;
  rec_emit_recipe(cold, rec_cold_recipe);
  rec_emit_capture_flags(cold);
}

void rec_emit_pending_flags(RecTranslation& t) {
  if (t.flags_deferred) {
    rec_emit_recipe(t.out, t.recipe);
    t.flags_deferred = false;
    t.flags_pending = true;
  }
  if (!t.flags_pending) return;
  capture_pending(t);
  t.flags_pending = false;
}

void rec_emit_taken(RecTranslation& t, int32_t displacement, uint32_t target) {
  if (t.flags_deferred) rec_emit_recipe(t.out, t.recipe);
  if (t.flags_pending || t.flags_deferred) capture_pending(t);
  t.out.lea(EBP, EBP, static_cast<int32_t>(t.eip_lag) + displacement);
  rec_emit_exit(t.out, rec_exit_to(t, RecExit::CHAINABLE, target), t.block_cycles);
}

// EBP and EDI go to the state block, the companion runs the instruction at
// EIP and advances EIP itself, and they come back.
bool rec_emit_companion(RecTranslation& t, const uint8_t* code) {
  rec_emit_companion_call(t.out);
  t.instr_length = 0;
  t.cur_class = REC_CLASS_NONE;
  t.finished = nullptr;
  uint8_t loads = loaded_segment(t, code);
  if (loads == REC_SEG_SS) t.shadow = true;
  if (!flat_data_may_change(t, loads)) return false;
  // The instruction an SS load shadows runs before any interrupt check,
  // by the companion too: its template would take the bit as it stood.
  if (t.shadow) {
    t.block_cycles += REC_CYCLES_PER_INSTRUCTION;
    rec_emit_companion_call(t.out);
  }
  t.exit = RecExit::DYNAMIC;
  return true;
}

std::span<const RecOpcodeRow> rec_companion_rows() { return ROWS; }
