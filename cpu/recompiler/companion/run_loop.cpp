// The companion interpreter's batch: up to 25 instructions from the arrival
// byte, the code fetch with its page-crossing buffer, the prefixes, the 0F
// escape, LOCK and the invalid opcode, and the dispatch tables.
//
// Code is read in place from the host bytes behind CS:EIP up to the end of
// their 4 KB page (or of the host block, where that comes first). An
// instruction whose opcode lies within reach of that end by its opcode's
// page_cross_threshold is gathered into page_cross_buffer with the bytes
// that follow it, taken through the page tables when paging is on; the
// following page is reached only when the instruction's bytes run into it,
// and a not-present page then raises #PF for the instruction (the
// instruction's own bytes are found by the instruction-length decoder).
#include <algorithm>
#include <cstring>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/recompiler/code_fetch.h"
#include "cpu/recompiler/companion/companion.h"
#include "cpu/recompiler/companion/interp.h"
#include "cpu/recompiler/test_knobs.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/memory_bus.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t BATCH_INSTRUCTIONS = 25;
constexpr uint32_t CYCLES_PER_INSTRUCTION = 4;
// With fewer prefixes than this no instruction can exceed 15 bytes (the
// longest without prefixes has 11), so only longer runs are measured.
constexpr uint32_t LENGTH_CHECK_PREFIXES = 5;

// What the fetch keeps for the instruction in progress: where the host
// bytes that may be read in place end, whether the fetch walks the page
// tables, and whether the instruction was gathered into page_cross_buffer.
struct Fetch {
  const uint8_t* window_end;
  bool paged;
  bool in_buffer;
};
Fetch fetch;

// The linear address of byte `position` of the instruction in progress.
inline uint32_t code_linear(uint32_t position) {
  return rec_state.seg_base[REC_SEG_CS] + ((rec_state.eip + position) & rec_state.eip_mask);
}

// code_host_ptr and the window for CS:EIP. With paging on a not-present
// page raises #PF for the instruction; the CS limit is not tested.
void refetch() {
  uint32_t linear = code_linear(0);
  uint32_t phys = fetch.paged ? rec_translate_linear(linear, REC_PF_READ) : linear;
  uint32_t room = REC_PAGE_SIZE - (phys & REC_PAGE_OFFSET_MASK_4K);
  // Without host bytes the pointer is the start of a page of 0xFF bytes,
  // which holds `room` bytes too.
  if (uint32_t span = mem_host_span(phys)) room = std::min(room, span);
  rec_state.code_host_ptr = mem_host_ptr(phys);
  fetch.window_end = rec_state.code_host_ptr + room;
}

// Gathers the instruction from byte `position` (at, in the window) into
// page_cross_buffer; the following page is walked only when its bytes are
// needed, and a page that is not present raises #PF for the instruction.
const uint8_t* assemble(const uint8_t* at, uint32_t position) {
  auto have = static_cast<uint32_t>(fetch.window_end - at);
  rec_gather_instruction(at, have, rec_state.mode & REC_MODE_SIZE_BITS, [position, have](uint32_t& phys) {
    uint32_t linear = code_linear(position + have);
    phys = fetch.paged ? rec_translate_linear(linear, REC_PF_READ) : linear;
    return true;
  });
  fetch.in_buffer = true;
  return rec_state.page_cross_buffer;
}

// The byte after `code` in the instruction in progress, gathered with the
// rest of the instruction where it may run past the window.
const uint8_t* following_byte(const uint8_t* code) {
  const uint8_t* next = code + 1;
  if (fetch.in_buffer) return next;
  intptr_t left = fetch.window_end - next;
  if (left <= 0 || REC_PAGE_SIZE - static_cast<uint32_t>(left) >= page_cross_threshold[*next]) {
    return assemble(next, rec_state.prefix_length);
  }
  return next;
}

// The prefixes, taken in a loop: the last segment prefix and the last REP
// byte win, the size prefixes set their bit against the segment's default.
// A REP byte repeats a string instruction and is ignored before any other.
// The override and the sizes last for this instruction.
void prefixes(const uint8_t* code) {
  RecompilerState& s = rec_state;
  uint32_t count = 0;
  uint8_t rep = 0;
  uint8_t byte = *code;
  do {
    rec_take_prefix(byte, s.mode, s.segment_index, rep);
    s.prefix_length = static_cast<uint8_t>(++count);
    // The opcode would be the 16th byte.
    if (count >= REC_MAX_INSTRUCTION_LENGTH) rec_interp_raise(REC_VECTOR_GENERAL_PROTECTION, 0);
    code = following_byte(code);
    byte = *code;
  } while (CpuPrefixTable[byte].kind != CPU_NOT_PREFIX);

  if (count >= LENGTH_CHECK_PREFIXES &&
      count + cpu_instruction_length(code, s.mode & REC_MODE_SIZE_BITS) > REC_MAX_INSTRUCTION_LENGTH) {
    rec_interp_raise(REC_VECTOR_GENERAL_PROTECTION, 0);
  }
  const RecInterpTables& t = rec_interp_tables;
  const uint8_t* column = rep ? static_cast<const uint8_t*>(std::memchr(t.string_opcodes, byte, REC_STRING_OPCODE_COUNT))
                              : nullptr;
  if (column) {
    uint32_t table = (rep == CPU_REPNE_BYTE ? REC_REP_TABLE_REPNE : 0) + (rec_interp_addr32() ? REC_REP_TABLE_ADDR32 : 0) +
                     (rec_interp_op32() ? REC_REP_TABLE_OP32 : 0);
    t.rep_handlers[table][column - t.string_opcodes](code);
  } else {
    t.one_byte[byte](code);
  }

  s.prefix_length = 0;
  // A handler that loaded EIP reported 0 and asked for a refetch; any other
  // length, 0 included (a jump to its own opcode byte), counts from the
  // opcode.
  if (s.instr_length != 0 || !(s.mode & REC_MODE_REFETCH_BITS)) s.instr_length += static_cast<int32_t>(count);
  s.mode = (s.mode & ~(REC_MODE_SEGOVR | REC_MODE_SIZE_BITS)) | s.default_size;
}

// 0F: the escape's byte is added to whatever the second byte's handler
// reported.
void escape_0f(const uint8_t* code) {
  const uint8_t* second = following_byte(code);
  if (!rec_486_opcodes && cpu_is_486_opcode(*second)) rec_interp_undefined();
  rec_interp_tables.two_byte[*second](second);
  rec_state.instr_length += 1;
}

// F0: LOCK is an instruction of its own that does nothing; a prefix in
// front of it is spent on it.
void lock(const uint8_t*) { rec_state.instr_length = 1; }

// One instruction at code_host_ptr.
inline void step() {
  RecompilerState& s = rec_state;
  const uint8_t* code = s.code_host_ptr;
  fetch.in_buffer = false;
  if (REC_PAGE_SIZE - static_cast<uint32_t>(fetch.window_end - code) >= page_cross_threshold[*code]) {
    code = assemble(code, 0);
  }
  s.block_cycles += CYCLES_PER_INSTRUCTION;
  s.segment_index = REC_SEG_DS;
  rec_interp_tables.one_byte[*code](code);
}

RecInterpTables build_tables() {
  RecInterpTables t{};
  for (RecInterpHandler& h : t.one_byte) h = rec_interp_invalid_opcode;
  for (RecInterpHandler& h : t.two_byte) h = rec_interp_invalid_opcode;
  for (auto& row : t.group_a) std::fill(std::begin(row), std::end(row), rec_interp_invalid_opcode);
  for (auto& row : t.group_b) std::fill(std::begin(row), std::end(row), rec_interp_invalid_opcode);
  for (auto& row : t.rep_handlers) std::fill(std::begin(row), std::end(row), rec_interp_invalid_opcode);
  rec_interp_fill_run_loop(t);
  rec_interp_fill_effective_addresses(t);
  rec_interp_fill_arithmetic(t);
  rec_interp_fill_moves(t);
  rec_interp_fill_strings(t);
  rec_interp_fill_system(t);
  rec_interp_fill_far_transfers(t);
  return t;
}

}  // namespace

const RecInterpTables rec_interp_tables = build_tables();

void rec_interp_fill_run_loop(RecInterpTables& t) {
  for (uint32_t byte = 0; byte < 256; ++byte) {
    if (CpuPrefixTable[byte].kind != CPU_NOT_PREFIX) t.one_byte[byte] = prefixes;
  }
  t.one_byte[0x0F] = escape_0f;
  t.one_byte[0xF0] = lock;
  for (uint32_t b = 0; b < 256; ++b) {
    t.rm_byte_reg[b] = (b & 3) * 4 + ((b >> 2) & 1);
    t.reg_byte_reg[b] = ((b >> 3) & 3) * 4 + ((b >> 5) & 1);
    t.reg_dword_reg[b] = modrm_reg_field[b] * 4;
    t.sib_scale[b] = modrm_reg_field[b] == 4 ? 0 : 1u << (b >> 6);
  }
}

void rec_interp_invalid_opcode(const uint8_t*) { rec_interp_undefined(); }

bool rec_interp_undefined_opcode(uint8_t opcode, bool two_byte) {
  const RecInterpTables& t = rec_interp_tables;
  return (two_byte ? t.two_byte[opcode] : t.one_byte[opcode]) == rec_interp_invalid_opcode;
}

namespace {

// The instructions start with the code segment's sizes and no prefix.
void begin_instructions() {
  RecompilerState& s = rec_state;
  s.prefix_length = 0;
  s.mode = (s.mode & REC_MODE_KEEP_MASK & ~REC_MODE_SIZE_BITS) | s.default_size | REC_MODE_REFETCH;
  fetch.paged = s.mode & REC_MODE_PG;
}

}  // namespace

uint64_t rec_interp_batch(uint32_t page, uint32_t offset) {
  RecompilerState& s = rec_state;
  if (page == REC_INTERP_UNNOTED) rec_note_guard_failure(s.code_phys);
  s.block_cycles = 0;
  begin_instructions();
  s.batch_left = rec_test_knobs.one_instruction ? 0 : BATCH_INSTRUCTIONS - 1;
  for (;;) {
    s.eip_instr = s.eip;
    if (s.mode & REC_MODE_REFETCH_BITS) refetch();
    s.mode &= REC_MODE_KEEP_MASK;
    step();
    int32_t length = s.instr_length;
    uint32_t advanced = s.eip + static_cast<uint32_t>(length);
    s.eip = advanced & s.eip_mask;
    // Past offset 0xFFFF 16-bit code goes on at offset 0 of its segment,
    // which the code pointer does not follow.
    if (s.batch_left == 0 || s.eip != advanced) break;
    // Whatever wrote it (OUT, OUTS, a store into a window of ports), an
    // interrupt check asked for behind the instruction ends the batch.
    if (s.end_after_instruction) {
      s.end_after_instruction = 0;
      break;
    }
    if (fetch.in_buffer || length < 0 || length >= fetch.window_end - s.code_host_ptr) s.mode |= REC_MODE_REFETCH;
    else s.code_host_ptr += length;
    --s.batch_left;
  }
  if (page != REC_INTERP_UNNOTED) rec_note_interpreted(page, offset);
  return rec_block_result(s.block_cycles, rec_linear_to_phys(s.eip));
}

// Translated code's call for one instruction: the faulting EIP of a raise
// is the instruction's, the flags those the block stored.
void rec_interp_one() {
  RecompilerState& s = rec_state;
  s.in_companion = 1;
  begin_instructions();
  s.eip_instr = s.eip;
  refetch();
  s.mode &= REC_MODE_KEEP_MASK;
  step();
  s.eip = (s.eip + static_cast<uint32_t>(s.instr_length)) & s.eip_mask;
  s.mode &= REC_MODE_KEEP_MASK;
  s.in_companion = 0;
}

void rec_interp_consume_slice() {
  uint32_t used = cpu_slice_cycles + rec_state.block_cycles;
  if (cpu_slice_budget > used) rec_state.block_cycles += cpu_slice_budget - used;
}
