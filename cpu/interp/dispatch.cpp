// The dispatch tables, the prefixes, the 0F escape, LOCK, the invalid-opcode
// handler and the page-end assembly.
#include "cpu/interp/dispatch.h"

#include <algorithm>
#include <array>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"

CpuOpHandler CpuOpcodeTable[256];
CpuOpHandler CpuOpcodeTable32[256];
CpuOpHandler CpuOpcode0FTable[256];
CpuOpHandler CpuOpcode0FTable32[256];
CpuGroupOp CpuGroupOpTable[CPU_GROUP_ROWS][8];

namespace {

// The string opcodes a REP prefix repeats: INS, OUTS, MOVS, CMPS, STOS,
// LODS, SCAS.
constexpr std::array<bool, 256> build_string_opcodes() {
  std::array<bool, 256> s{};
  for (int op : {0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}) s[op] = true;
  return s;
}

constexpr std::array<bool, 256> STRING_OPCODES = build_string_opcodes();

// With fewer prefixes than this no instruction can exceed 15 bytes (the
// longest without prefixes has 11), so only longer runs are measured.
constexpr uint32_t LENGTH_CHECK_PREFIXES = 5;


struct StackVariants {
  CpuOpHandler stack16_size16;
  CpuOpHandler stack16_size32;
  CpuOpHandler stack32_size16;
  CpuOpHandler stack32_size32;
};

StackVariants stack_variants[256];
CpuOpHandler handlers_486[256];

// Until the string engines are installed a repeated string opcode runs once.
void rep_runs_once(const uint8_t* code, bool) { cpu_opcode_table()[*code](code); }

CpuRepEntry rep_entry = rep_runs_once;

// The one prefix handler: every prefix byte in a row is taken in this loop,
// the last segment prefix and the last REP byte win, the size prefixes set
// their bit from the segment's default (two 66 act as one). The opcode byte
// then runs once; a REP byte before a non-string opcode leaves it alone,
// with the segment override applied.
void prefix_loop(const uint8_t* code) {
  uint32_t count = 0;
  uint32_t rep = 0;
  uint8_t byte = *code;
  do {
    const CpuPrefixInfo& prefix = CpuPrefixTable[byte];
    switch (prefix.kind) {
      case CPU_SEGMENT_PREFIX:
        cpu.seg_index = prefix.segment;
        cpu_mode |= CPU_MODE_SEG_OVERRIDE;
        break;
      case CPU_OPSIZE_PREFIX:
        cpu_mode = (cpu_mode & ~CPU_MODE_OPSIZE32) | (~cpu.default_size & CPU_MODE_OPSIZE32);
        break;
      case CPU_ADDRSIZE_PREFIX:
        cpu_mode = (cpu_mode & ~CPU_MODE_ADDR32) | (~cpu.default_size & CPU_MODE_ADDR32);
        break;
      default:
        rep = byte;
        break;
    }
    cpu.prefix_count = ++count;
    // The opcode would be the 16th byte.
    if (count >= CPU_MAX_INSTRUCTION_LENGTH) cpu_raise_fault_code(CPU_VECTOR_GENERAL_PROTECTION, 0);
    code = cpu_fetch_ensure(code + 1);
    byte = *code;
  } while (CpuPrefixTable[byte].kind != CPU_NOT_PREFIX);

  if (count >= LENGTH_CHECK_PREFIXES && count + cpu_instruction_length(code, cpu_mode) > CPU_MAX_INSTRUCTION_LENGTH) {
    cpu_raise_fault_code(CPU_VECTOR_GENERAL_PROTECTION, 0);
  }
  if (rep && STRING_OPCODES[byte]) rep_entry(code, rep == CPU_REPNE_BYTE);
  else cpu_opcode_table()[byte](code);

  cpu.prefix_count = 0;
  // A handler that set EIP itself reports 0 and asked for a refetch; any
  // other length, 0 included (a jump to its own opcode byte), counts from
  // the opcode.
  if (cpu.instr_length != 0 || !(cpu_mode & CPU_MODE_REFETCH)) cpu.instr_length += count;
  cpu_mode = (cpu_mode & ~(CPU_MODE_SEG_OVERRIDE | CPU_MODE_SIZE_BITS)) | cpu.default_size;
}

}  // namespace

const uint8_t* cpu_fetch_assemble() {
  uint8_t* buffer = cpu.fetch_buffer;
  uint32_t position = cpu.prefix_count;
  uint32_t valid = CPU_FETCH_BUFFER_SIZE;
  if (!(cpu_mode & CPU_MODE_PAGING)) {
    // Linear is physical: the bytes follow on, read where the host block
    // ends through the bus.
    cpu_phys_copy(buffer, cpu.code_phys + position, CPU_FETCH_BUFFER_SIZE);
  } else {
    uint32_t offset = cpu.eip + position;
    uint32_t phys = ((cpu.code_phys & CPU_PAGE_OFFSET_MASK) + position < CPU_PAGE_SIZE)
                        ? cpu.code_phys + position
                        : cpu_page_walk(offset, CPU_SEG_CS, false);
    uint32_t rest = CPU_PAGE_SIZE - (phys & CPU_PAGE_OFFSET_MASK);
    if (rest >= CPU_FETCH_BUFFER_SIZE) {
      cpu_phys_copy(buffer, phys, CPU_FETCH_BUFFER_SIZE);
    } else {
      cpu_phys_copy(buffer, phys, rest);
      std::fill(buffer + rest, buffer + CPU_FETCH_BUFFER_SIZE, 0);
      valid = rest;
      // Only an instruction that runs past the page end takes the following
      // page, with the limit and present tests of a data read. Every byte
      // the length decoder reads belongs to the instruction, so when it
      // reads a filler byte behind the page the length exceeds the rest of
      // the page whatever that byte holds.
      if (cpu_instruction_length(buffer, cpu_mode) > rest) {
        uint32_t next = cpu_page_walk(offset + rest, CPU_SEG_CS, false);
        cpu_phys_copy(buffer + rest, next, CPU_FETCH_BUFFER_SIZE - rest);
        valid = CPU_FETCH_BUFFER_SIZE;
      }
    }
  }
  cpu.fetch_end = buffer + valid;
  return buffer;
}

void cpu_op_escape_0f(const uint8_t* code) {
  CpuOpcode0FTable[code[1]](code + 1);
  cpu.instr_length += 1;
}

void cpu_op_escape_0f_32(const uint8_t* code) {
  CpuOpcode0FTable32[code[1]](code + 1);
  cpu.instr_length += 1;
}

void cpu_prefix_segment(const uint8_t* code) { prefix_loop(code); }
void cpu_prefix_opsize(const uint8_t* code) { prefix_loop(code); }
void cpu_prefix_addrsize(const uint8_t* code) { prefix_loop(code); }
void cpu_op_repne(const uint8_t* code) { prefix_loop(code); }
void cpu_op_rep(const uint8_t* code) { prefix_loop(code); }

// LOCK is an instruction of its own that does nothing; a prefix in front of
// it is spent on it.
void cpu_op_lock(const uint8_t*) { cpu.instr_length = 1; }

void cpu_invalid_opcode(const uint8_t*) { cpu_raise_fault(CPU_VECTOR_INVALID_OPCODE); }

void cpu_group_invalid(const uint8_t* code, uint32_t, uint32_t) { cpu_invalid_opcode(code); }

void cpu_set_opcode(uint8_t opcode, CpuOpHandler handler) { cpu_set_opcode_sized(opcode, handler, handler); }
void cpu_set_opcode_sized(uint8_t opcode, CpuOpHandler size16, CpuOpHandler size32) {
  CpuOpcodeTable[opcode] = size16;
  CpuOpcodeTable32[opcode] = size32;
}
void cpu_set_opcode_0f(uint8_t opcode, CpuOpHandler handler) { cpu_set_opcode_0f_sized(opcode, handler, handler); }
void cpu_set_opcode_0f_sized(uint8_t opcode, CpuOpHandler size16, CpuOpHandler size32) {
  CpuOpcode0FTable[opcode] = size16;
  CpuOpcode0FTable32[opcode] = size32;
}
void cpu_set_group_op(int row, uint32_t reg_field, CpuGroupOp op) { CpuGroupOpTable[row][reg_field & 7] = op; }

void cpu_set_stack_variants(uint8_t opcode, CpuOpHandler stack16, CpuOpHandler stack32) {
  cpu_set_stack_variants_sized(opcode, stack16, stack16, stack32, stack32);
}

void cpu_set_stack_variants_sized(uint8_t opcode, CpuOpHandler stack16_size16, CpuOpHandler stack16_size32,
                                  CpuOpHandler stack32_size16, CpuOpHandler stack32_size32) {
  stack_variants[opcode] = {stack16_size16, stack16_size32, stack32_size16, stack32_size32};
  if (cpu_mode & CPU_MODE_STACK32) cpu_set_opcode_sized(opcode, stack32_size16, stack32_size32);
  else cpu_set_opcode_sized(opcode, stack16_size16, stack16_size32);
}

void cpu_set_486_opcode(uint8_t opcode_0f, CpuOpHandler handler) { handlers_486[opcode_0f] = handler; }

void cpu_set_rep_entry(CpuRepEntry entry) { rep_entry = entry ? entry : rep_runs_once; }

void cpu_select_stack_handlers(bool stack32) {
  for (int op = 0; op < 256; ++op) {
    const StackVariants& v = stack_variants[op];
    if (!v.stack16_size16) continue;
    if (stack32) cpu_set_opcode_sized(static_cast<uint8_t>(op), v.stack32_size16, v.stack32_size32);
    else cpu_set_opcode_sized(static_cast<uint8_t>(op), v.stack16_size16, v.stack16_size32);
  }
}

void cpu_select_486_opcodes(bool enabled) {
  for (uint8_t op : CPU_OPCODES_486) {
    cpu_set_opcode_0f(op, enabled && handlers_486[op] ? handlers_486[op] : cpu_invalid_opcode);
  }
}

void cpu_build_tables() {
  static bool built = false;
  if (built) return;
  built = true;
  for (int op = 0; op < 256; ++op) {
    cpu_set_opcode(static_cast<uint8_t>(op), cpu_invalid_opcode);
    cpu_set_opcode_0f(static_cast<uint8_t>(op), cpu_invalid_opcode);
  }
  for (auto& row : CpuGroupOpTable) {
    for (CpuGroupOp& op : row) op = cpu_group_invalid;
  }
  cpu_set_opcode_sized(0x0F, cpu_op_escape_0f, cpu_op_escape_0f_32);
  for (uint8_t op : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65}) cpu_set_opcode(op, cpu_prefix_segment);
  cpu_set_opcode(0x66, cpu_prefix_opsize);
  cpu_set_opcode(0x67, cpu_prefix_addrsize);
  cpu_set_opcode(0xF0, cpu_op_lock);
  cpu_set_opcode(0xF2, cpu_op_repne);
  cpu_set_opcode(0xF3, cpu_op_rep);

  // The instruction groups.
  cpu_install_move_ops();
  cpu_install_near_control_ops();
  cpu_install_flag_ops();
  cpu_install_alu_ops();
  cpu_install_stack_ops();
  cpu_install_conditional_ops();
  cpu_install_muldiv_ops();
  cpu_install_shift_ops();
  cpu_install_fpu_ops();
  cpu_install_string_ops();
  cpu_install_far_ops();
  cpu_install_io_ops();
  cpu_install_system_ops();
  cpu_install_bit_ops();
  cpu_install_i486_ops();
}

namespace {

// The tables hold callable handlers from the start of the program.
const bool tables_ready = (cpu_build_tables(), true);

}  // namespace
