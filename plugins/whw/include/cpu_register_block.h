// The guest registers of the BIOS call the host is running: the host's
// block, read and written in place by a BIOS service. Fields are reached by
// byte offset; some lie unaligned (the CS base at 0x31), so every access
// copies bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t CPU_REGISTER_BLOCK_SIZE = 284;

// Byte offsets of the fields.
constexpr size_t CPU_AX = 0x00;  // AL at 0x00, AH at 0x01
constexpr size_t CPU_AL = 0x00;
constexpr size_t CPU_AH = 0x01;
constexpr size_t CPU_CX = 0x04;  // CL, CH
constexpr size_t CPU_CL = 0x04;
constexpr size_t CPU_CH = 0x05;
constexpr size_t CPU_DX = 0x08;  // DL, DH
constexpr size_t CPU_DL = 0x08;
constexpr size_t CPU_DH = 0x09;
constexpr size_t CPU_BX = 0x0C;  // BL, BH
constexpr size_t CPU_BL = 0x0C;
constexpr size_t CPU_BH = 0x0D;
constexpr size_t CPU_SP = 0x10;
constexpr size_t CPU_BP = 0x14;
constexpr size_t CPU_SI = 0x18;
constexpr size_t CPU_DI = 0x1C;
// Segment records of 17 bytes: linear base (u32) at +0, selector at +8.
constexpr size_t CPU_ES_BASE = 0x20;
constexpr size_t CPU_ES = 0x28;
constexpr size_t CPU_CS_BASE = 0x31;
constexpr size_t CPU_CS = 0x39;
constexpr size_t CPU_SS_BASE = 0x42;
constexpr size_t CPU_SS = 0x4A;
constexpr size_t CPU_DS_BASE = 0x53;
constexpr size_t CPU_DS = 0x5B;
constexpr size_t CPU_IP = 0x86;
constexpr size_t CPU_FLAGS = 0x8A;

constexpr uint16_t FLAG_CF = 0x0001;
constexpr uint16_t FLAG_ZF = 0x0040;

struct CpuRegisterBlock {
  uint8_t bytes[CPU_REGISTER_BLOCK_SIZE];

  uint8_t u8(size_t offset) const { return bytes[offset]; }
  uint16_t u16(size_t offset) const {
    uint16_t v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
  uint32_t u32(size_t offset) const {
    uint32_t v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
  void set_u8(size_t offset, uint8_t v) { bytes[offset] = v; }
  void set_u16(size_t offset, uint16_t v) { std::memcpy(bytes + offset, &v, sizeof v); }
  void set_u32(size_t offset, uint32_t v) { std::memcpy(bytes + offset, &v, sizeof v); }
};
static_assert(sizeof(CpuRegisterBlock) == CPU_REGISTER_BLOCK_SIZE);
