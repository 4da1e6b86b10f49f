// Port input and output with an immediate or DX port.
//
// Handlers: E4-E7, EC-EF. The string forms INS and OUTS are string
// instructions.
#include "cpu/interp/dispatch.h"
#include "cpu/interp/memory_access.h"
#include "cpu/interp/modrm.h"
#include "machine/io_bus.h"

namespace {


// Real and protected mode test nothing (neither IOPL nor the bitmap). In
// V86 mode the I/O permission bitmap of the current TSS refuses a port by
// its bit, and so does a bit beyond the TSS limit; only the first port's
// bit counts, whatever the width. The lookup reads through the bus, so a
// bitmap at the end of guest memory never reaches outside it.
inline bool v86_port_refused(uint32_t port) {
  uint32_t byte = cpu.io_bitmap_host - cpu.tss_host + (port >> 3);
  if (byte > cpu.tss_limit) return true;
  return (cpu_phys_read8(cpu.io_bitmap_host + (port >> 3)) >> (port & 7)) & 1;
}

// #GP(0) with EIP still on the instruction; the handler then ends.
inline bool refused(uint32_t port) {
  if (!cpu.flag_vm || !v86_port_refused(port)) return false;
  cpu_raise_exception_code(CPU_VECTOR_GENERAL_PROTECTION, 0);
  return true;
}

inline uint32_t wide_size() { return (cpu_mode & CPU_MODE_OPSIZE32) ? 4 : 2; }
inline uint32_t dx_port() { return cpu.gpr[CPU_REG_EDX] & 0xFFFF; }

void in_byte(uint32_t port, int32_t length) {
  if (refused(port)) return;
  cpu.instr_length = length;
  cpu_set_accumulator<8>(cpu_port_in(port, 1));
}

void in_wide(uint32_t port, int32_t length) {
  if (refused(port)) return;
  cpu.instr_length = length;
  // AX keeps the upper half of EAX.
  if (wide_size() == 4) cpu_set_accumulator<32>(cpu_port_in(port, 4));
  else cpu_set_accumulator<16>(cpu_port_in(port, 2));
}

void out_byte(uint32_t port, int32_t length) {
  if (refused(port)) return;
  cpu.instr_length = length;
  cpu_port_out(port, 1, cpu.gpr[CPU_REG_EAX] & 0xFF);
}

void out_wide(uint32_t port, int32_t length) {
  if (refused(port)) return;
  cpu.instr_length = length;
  uint32_t size = wide_size();
  cpu_port_out(port, size, size == 4 ? cpu_accumulator<32>() : cpu_accumulator<16>());
}

void cpu_op_in_al_imm8(const uint8_t* code) { in_byte(cpu_code8(code + 1), 2); }
void cpu_op_in_imm8(const uint8_t* code) { in_wide(cpu_code8(code + 1), 2); }
void cpu_op_out_imm8_al(const uint8_t* code) { out_byte(cpu_code8(code + 1), 2); }
void cpu_op_out_imm8(const uint8_t* code) { out_wide(cpu_code8(code + 1), 2); }
void cpu_op_in_al_dx(const uint8_t*) { in_byte(dx_port(), 1); }
void cpu_op_in_dx(const uint8_t*) { in_wide(dx_port(), 1); }
void cpu_op_out_dx_al(const uint8_t*) { out_byte(dx_port(), 1); }
void cpu_op_out_dx(const uint8_t*) { out_wide(dx_port(), 1); }

}  // namespace

uint32_t cpu_port_in(uint32_t port, uint32_t size) {
  cpu_reload_locals();
  return io_in(port, size);
}

void cpu_port_out(uint32_t port, uint32_t size, uint32_t value) {
  cpu_reload_locals();
  io_out(port, size, value);
}

void cpu_io_check_port(uint32_t port) {
  if (cpu.flag_vm && v86_port_refused(port)) cpu_raise_fault_code(CPU_VECTOR_GENERAL_PROTECTION, 0);
}

void cpu_install_io_ops() {
  cpu_set_opcode(0xE4, cpu_op_in_al_imm8);
  cpu_set_opcode(0xE5, cpu_op_in_imm8);
  cpu_set_opcode(0xE6, cpu_op_out_imm8_al);
  cpu_set_opcode(0xE7, cpu_op_out_imm8);
  cpu_set_opcode(0xEC, cpu_op_in_al_dx);
  cpu_set_opcode(0xED, cpu_op_in_dx);
  cpu_set_opcode(0xEE, cpu_op_out_dx_al);
  cpu_set_opcode(0xEF, cpu_op_out_dx);
}
