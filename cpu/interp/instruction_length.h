// The instruction length decoder, shared by both CPU cores.
#pragma once

#include <cstdint>

// The bytes of an instruction from its first non-prefix byte: opcode,
// ModRM, SIB, displacement and immediates, for the operand and address
// sizes in size_bits (the OPSIZE32 and ADDR32 bits of either core's mode
// word, which have the same values). Reads only bytes that belong to the
// instruction.
uint32_t cpu_instruction_length(const uint8_t* code, uint32_t size_bits);
