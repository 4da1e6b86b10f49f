// The flags image, EFLAGS, and the one-byte flag instructions.
//
// Handlers: 9C PUSHF, 9E SAHF, 9F LAHF, F5 CMC, F8 CLC, F9 STC, FA CLI,
// FB STI, FC CLD, FD STD.
#include "cpu/interp/flags.h"

#include "cpu/interp/dispatch.h"

namespace {

constexpr uint32_t LAHF_MASK = 0xD5;  // SF ZF AF PF CF
constexpr uint32_t CF_BITS = FLAGS_AUX_CF | FLAGS_AUX_CF_XOR_OF;  // CMC flips both: OF is kept

inline uint32_t even_parity(uint32_t value) { return __builtin_parity(value & 0xFF) ^ 1; }

void cpu_op_pushf(const uint8_t*) {
  uint32_t eflags = cpu_get_eflags();
  if (cpu_mode & CPU_MODE_OPSIZE32) cpu.push32(eflags);
  else cpu.push16(eflags & 0xFFFF);
  cpu.instr_length = 1;
}

// The low byte of the image from AH: OF and bits 3 and 5 are not taken.
void cpu_op_sahf(const uint8_t*) {
  uint32_t ah = (cpu.gpr[0] >> 8) & 0xFF;
  uint32_t image = cpu_flags_image() & CPU_FLAG_OF;
  cpu_flags_load_image(image | (ah & LAHF_MASK) | CPU_FLAG_ALWAYS_ONE);
  cpu.instr_length = 1;
}

void cpu_op_lahf(const uint8_t*) {
  uint32_t ah = (cpu_flags_image() & LAHF_MASK) | CPU_FLAG_ALWAYS_ONE;
  cpu.gpr[0] = (cpu.gpr[0] & 0xFFFF00FF) | (ah << 8);
  cpu.instr_length = 1;
}

void cpu_op_cmc(const uint8_t*) {
  cpu.flags_aux ^= CF_BITS;
  cpu.instr_length = 1;
}

void cpu_op_clc(const uint8_t*) {
  cpu_flags_set_cf(0);
  cpu.instr_length = 1;
}

void cpu_op_stc(const uint8_t*) {
  cpu_flags_set_cf(1);
  cpu.instr_length = 1;
}

void cpu_op_cli(const uint8_t*) {
  cpu.flag_if = 0;
  cpu.instr_length = 1;
}

// A pending interrupt is looked for after the instruction that follows STI.
void cpu_op_sti(const uint8_t*) {
  cpu.flag_if = 1;
  cpu_arm_irq_check();
  cpu_mode |= CPU_MODE_IRQ_SHADOW;
  cpu.instr_length = 1;
}

void cpu_op_cld(const uint8_t*) {
  cpu_set_df(0);
  cpu.instr_length = 1;
}

void cpu_op_std(const uint8_t*) {
  cpu_set_df(1);
  cpu.instr_length = 1;
}

}  // namespace

uint32_t cpu_flags_image() {
  uint32_t aux = cpu.flags_aux;
  return (cpu_flag_cf() * CPU_FLAG_CF) | CPU_FLAG_ALWAYS_ONE | (cpu_flag_pf() * CPU_FLAG_PF) |
         (aux & (FLAGS_AUX_AF | FLAGS_AUX_BITS_3_5)) | (cpu_flag_zf() * CPU_FLAG_ZF) |
         (cpu_flag_sf() * CPU_FLAG_SF) | (cpu_flag_of() * CPU_FLAG_OF);
}

// A result that gives ZF and SF (0, 1 or 0x80000000, with the SF inversion
// for ZF and SF both set), then the PF and CF/OF bits to match.
void cpu_flags_load_image(uint32_t image) {
  uint32_t cf = image & CPU_FLAG_CF;
  uint32_t of = (image >> 11) & 1;
  uint32_t zf = (image >> 6) & 1;
  uint32_t sf = (image >> 7) & 1;
  uint32_t pf = (image >> 2) & 1;
  uint32_t result = zf ? 0 : (sf ? 0x80000000 : 1);
  uint32_t sf_invert = zf & sf;
  cpu.flags_result = result;
  cpu.flags_aux = (cf << 31) | ((cf ^ of) << 30) | (sf_invert << 29) |
                  (image & (FLAGS_AUX_AF | FLAGS_AUX_BITS_3_5)) | ((pf ^ even_parity(result)) << 2);
}

uint32_t cpu_get_eflags() {
  return (cpu_flags_image() & CPU_FLAGS_IMAGE_MASK) | (cpu.flag_df << 10) | (cpu.flag_if << 9) |
         (cpu.flag_tf << 8) | CPU_FLAG_ALWAYS_ONE | (static_cast<uint32_t>(cpu.iopl) << CPU_FLAG_IOPL_SHIFT) |
         (cpu.flag_nt << 14);
}

void cpu_set_eflags(uint32_t value) {
  cpu_set_df((value >> 10) & 1);
  cpu.flag_if = (value >> 9) & 1;
  cpu.flag_tf = (value >> 8) & 1;
  cpu.iopl = (value >> CPU_FLAG_IOPL_SHIFT) & 3;
  cpu.flag_nt = (value >> 14) & 1;
  cpu_flags_load_image(value & CPU_FLAGS_IMAGE_MASK);
}

void cpu_set_df(uint32_t df) {
  cpu.flag_df = df;
  int32_t sign = df ? -1 : 1;
  cpu.string_step[0] = sign;
  cpu.string_step[1] = 2 * sign;
  cpu.string_step[2] = 4 * sign;
}

void cpu_install_flag_ops() {
  cpu_set_opcode(0x9C, cpu_op_pushf);
  cpu_set_opcode(0x9E, cpu_op_sahf);
  cpu_set_opcode(0x9F, cpu_op_lahf);
  cpu_set_opcode(0xF5, cpu_op_cmc);
  cpu_set_opcode(0xF8, cpu_op_clc);
  cpu_set_opcode(0xF9, cpu_op_stc);
  cpu_set_opcode(0xFA, cpu_op_cli);
  cpu_set_opcode(0xFB, cpu_op_sti);
  cpu_set_opcode(0xFC, cpu_op_cld);
  cpu_set_opcode(0xFD, cpu_op_std);
}
