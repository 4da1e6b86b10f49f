// IN and OUT with an immediate or DX port.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "tests/cpu/support/guest_machine.h"

namespace io_test {
namespace {

// In real mode and V86 this segment starts at 0x100 << 4 = CODE, so the code runs from EIP 0 and
// the expected final EIP is simply the instruction's length.
constexpr uint32_t CODE_SEG = 0x0100;
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t EAX_BEFORE = 0x11223344;
constexpr uint32_t EDX_BEFORE = 0xABCD03F8;  // DX = 0x3F8
constexpr uint32_t DEVICE_VALUE = 0xA5B6C7D8;  // more bytes than any access asks

struct PortAccess {
  bool write;
  uint32_t port;
  uint32_t value;
  uint32_t size;
  bool operator==(const PortAccess&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PortAccess& a) {
  return out << (a.write ? "out " : "in ") << std::hex << a.port << " value " << a.value << " size " << a.size;
}

// The handlers are plain functions without a context argument, so the log they append to lives at
// namespace scope. SetUp and the case loops clear it to keep one run's accesses out of the next.
std::vector<PortAccess> accesses;
std::vector<uint8_t> latches(0x10000);
std::vector<uint8_t> backup_ram(0x10000);

// The full 32-bit value comes back whatever the size, which leaves the trimming to the CPU: size 1
// must put just 0xD8 in AL and keep the other bytes of EAX. A read is logged with value 0.
uint32_t port_read(uint32_t port, uint32_t size) {
  accesses.push_back({false, port, 0, size});
  return DEVICE_VALUE;
}

void port_write(uint32_t port, uint32_t value, uint32_t size) { accesses.push_back({true, port, value, size}); }

class Io : public GuestMachine {
 protected:
  void SetUp() override {
    GuestMachine::SetUp();
    accesses.clear();
    io_map_init(latches.data(), backup_ram.data());
    // A wide access reaches the handler of its first port as one call with its size, so a dword at
    // 0x3F8 needs no handlers at 0x3F9 to 0x3FB.
    for (uint32_t port : {0x20u, 0x60u, 0x3F8u}) {
      io_set_read_handler(port, port_read);
      io_set_write_handler(port, port_write);
    }
  }
};

TEST_F(Io, EveryFormReachesItsPortWithItsWidth) {
  struct Case {
    std::vector<uint8_t> code;
    PortAccess access;
    uint32_t eax_after;
  };
  const Case cases[] = {
      {{0xE4, 0x60}, {false, 0x60, 0, 1}, 0x112233D8},        // IN AL, imm8: AL alone
      {{0xE5, 0x60}, {false, 0x60, 0, 2}, 0x1122C7D8},        // IN AX, imm8
      {{0x66, 0xE5, 0x60}, {false, 0x60, 0, 4}, DEVICE_VALUE},  // IN EAX, imm8
      {{0xE6, 0x60}, {true, 0x60, 0x44, 1}, EAX_BEFORE},
      {{0xE7, 0x60}, {true, 0x60, 0x3344, 2}, EAX_BEFORE},
      {{0x66, 0xE7, 0x60}, {true, 0x60, EAX_BEFORE, 4}, EAX_BEFORE},
      {{0xEC}, {false, 0x3F8, 0, 1}, 0x112233D8},
      {{0xED}, {false, 0x3F8, 0, 2}, 0x1122C7D8},
      {{0x66, 0xED}, {false, 0x3F8, 0, 4}, DEVICE_VALUE},
      {{0xEE}, {true, 0x3F8, 0x44, 1}, EAX_BEFORE},
      {{0xEF}, {true, 0x3F8, 0x3344, 2}, EAX_BEFORE},
      {{0x66, 0xEF}, {true, 0x3F8, EAX_BEFORE, 4}, EAX_BEFORE},
  };
  for (const Case& c : cases) {
    accesses.clear();
    std::vector<uint8_t> code = c.code;
    code.push_back(0xF4);  // HLT
    poke(CODE, code);
    real_mode(CODE_SEG, 0);
    cpu.gpr[CPU_REG_EAX] = EAX_BEFORE;
    cpu.gpr[CPU_REG_EDX] = EDX_BEFORE;
    // Two instructions are the port access and the HLT, on which EIP stays: for E4 60 it ends at
    // 2.
    run_instructions(2);
    EXPECT_EQ(accesses, std::vector<PortAccess>{c.access});
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.access;
    EXPECT_EQ(cpu.gpr[CPU_REG_EDX], EDX_BEFORE) << c.access;
    EXPECT_EQ(cpu.eip, c.code.size()) << c.access;  // on the HLT
  }
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(Io, ProtectedModeAtCpl3WithIopl0IsNotChecked) {
  poke(CODE, {0xB0, 0x11, 0xE6, 0x20, 0xE4, 0x20});  // MOV AL, 0x11; OUT 0x20, AL; IN AL, 0x20
  flat32(CODE);
  // CPL above IOPL would send a real processor to the TSS bitmap. Here both accesses must go
  // through, with AL changing from 0x11 to 0xD8, the low byte of the device's value.
  cpu.cpl = 3;
  cpu.iopl = 0;
  run_instructions(3);
  const std::vector<PortAccess> expected = {{true, 0x20, 0x11, 1}, {false, 0x20, 0, 1}};
  EXPECT_EQ(accesses, expected);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFF, 0xD8u);
  EXPECT_TRUE(deliveries.empty());
}

// V86 mode at CPL 3 with a TSS at TSS_BASE whose I/O map base is 0x68; the
// bitmap is located as LTR locates it.
constexpr uint32_t TSS_BASE = 0x8000;
constexpr uint32_t BITMAP = TSS_BASE + 0x68;
constexpr uint32_t VECTOR_GP = 13;

// Starts from real-mode state and lays PE, VM and CPL 3 over it. Each call sets the entry point
// and the TSS fields anew, so a test that wants its own limit or bitmap address must store it
// afterwards.
void enter_v86() {
  GuestMachine::real_mode(CODE_SEG, 0);
  cpu.cr[0] = CPU_CR0_PE;
  cpu.flag_vm = 1;
  cpu.cpl = 3;
  cpu.iopl = 0;
  GuestMachine::set_mode_bits(CPU_MODE_PROTECTED, true);
  cpu.tss_host = TSS_BASE;
  // The limit is inclusive. The bitmap for 0x10000 ports takes 0x2000 bytes, so the last port's
  // byte is at offset 0x68 + 0x1FFF = 0x2067, and the limit 0x2068 covers it.
  cpu.tss_limit = BITMAP - TSS_BASE + 0x2000;
  cpu.io_bitmap_host = BITMAP;
}

// Port 0x3F8 gives byte 0x7F, bit 0, so RAM at 0x80E7. Bits are only added here, which is why the
// case loops zero the bitmap before they call this.
void refuse_port(uint32_t port) { GuestMachine::ram(BITMAP + (port >> 3))[0] |= 1u << (port & 7); }

TEST_F(Io, V86BitmapRefusesByTheFirstPortsBit) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<uint32_t> refused_ports;
    bool refused;
    PortAccess access;  // when allowed
    uint32_t eax_after;
  };
  // Only the bit of the first port decides, however wide the access: a dword at 0x3F8 passes with
  // 0x3F9 or 0x3FB refused, where a real processor would test all four bits. Ports 0x3F9 and 0x3FF
  // share byte 0x7F with 0x3F8, so a test of the whole byte would fail here.
  const Case cases[] = {
      {"IN AX,DX refused", {0xED}, {0x3F8}, true, {}, EAX_BEFORE},
      {"IN AX,DX, other bits of its byte set", {0xED}, {0x3F9, 0x3FF, 0x3F0}, false, {false, 0x3F8, 0, 2}, 0x1122C7D8},
      {"IN EAX,DX, DX+1 refused", {0x66, 0xED}, {0x3F9}, false, {false, 0x3F8, 0, 4}, DEVICE_VALUE},
      {"OUT DX,EAX, DX+3 refused", {0x66, 0xEF}, {0x3FB}, false, {true, 0x3F8, EAX_BEFORE, 4}, EAX_BEFORE},
      {"OUT DX,AX refused, DX+1 allowed", {0xEF}, {0x3F8}, true, {}, EAX_BEFORE},
      {"OUT 0x20,AL refused", {0xE6, 0x20}, {0x20}, true, {}, EAX_BEFORE},
      {"IN AL,0x60 refused", {0xE4, 0x60}, {0x60}, true, {}, EAX_BEFORE},
      {"IN AL,0x60 allowed", {0xE4, 0x60}, {0x20, 0x61}, false, {false, 0x60, 0, 1}, 0x112233D8},
  };
  for (const Case& c : cases) {
    accesses.clear();
    deliveries.clear();
    for (uint32_t i = 0; i < 0x2000; ++i) ram(BITMAP)[i] = 0;
    for (uint32_t port : c.refused_ports) refuse_port(port);
    std::vector<uint8_t> code = c.code;
    code.push_back(0xF4);
    poke(CODE, code);
    enter_v86();
    cpu.gpr[CPU_REG_EAX] = EAX_BEFORE;
    cpu.gpr[CPU_REG_EDX] = EDX_BEFORE;
    run_instructions(2);
    EXPECT_EQ(cpu.gpr[CPU_REG_EAX], c.eax_after) << c.name;
    if (c.refused) {
      EXPECT_TRUE(accesses.empty()) << c.name;
      EXPECT_EQ(deliveries, (std::vector<Delivery>{{VECTOR_GP, 0, true, 0, 0}})) << c.name;
    } else {
      EXPECT_EQ(accesses, std::vector<PortAccess>{c.access}) << c.name;
      EXPECT_TRUE(deliveries.empty()) << c.name;
      EXPECT_EQ(cpu.eip, c.code.size()) << c.name;
    }
  }
}

TEST_F(Io, V86PortWhoseBitLiesBeyondTheTaskSegmentIsRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t limit;  // from the task segment's start
    bool refused;
  };
  // Offset of the bitmap in the task segment, 0x68. Port 0x3F8 has its byte at MAP + 0x7F: a limit
  // equal to that still covers it, one less does not. Port 0x20 needs MAP + 4.
  constexpr uint32_t MAP = BITMAP - TSS_BASE;
  const Case cases[] = {
      {"IN AX,DX, its byte the last of the segment", {0xED}, MAP + 0x7F, false},
      {"IN AX,DX, its byte one beyond", {0xED}, MAP + 0x7E, true},
      {"OUT 0x20,AL, no bitmap at all", {0xE6, 0x20}, MAP - 1, true},
      {"OUT 0x20,AL, its byte the first", {0xE6, 0x20}, MAP + 4, false},
      {"OUTSB, its byte one beyond", {0x6E}, MAP + 0x7E, true},
  };
  for (const Case& c : cases) {
    accesses.clear();
    deliveries.clear();
    // With each bit clear the bitmap permits the port, so a refusal can come only from the limit.
    for (uint32_t i = 0; i < 0x2000; ++i) ram(BITMAP)[i] = 0;
    std::vector<uint8_t> code = c.code;
    code.push_back(0xF4);
    poke(CODE, code);
    enter_v86();
    cpu.tss_limit = c.limit;
    cpu.gpr[CPU_REG_EDX] = EDX_BEFORE;
    run_instructions(2);
    if (c.refused) {
      EXPECT_TRUE(accesses.empty()) << c.name;
      EXPECT_EQ(deliveries, (std::vector<Delivery>{{VECTOR_GP, 0, true, 0, 0}})) << c.name;
    } else {
      EXPECT_EQ(accesses.size(), 1u) << c.name;
      EXPECT_TRUE(deliveries.empty()) << c.name;
    }
  }
}

TEST_F(Io, BitmapIsNotConsultedOutsideV86) {
  // The bit is set so that a lookup, if one were made, would refuse the OUT.
  refuse_port(0x20);
  poke(CODE, {0xB0, 0x11, 0xE6, 0x20});  // MOV AL, 0x11; OUT 0x20, AL
  flat32(CODE);
  cpu.cpl = 3;
  cpu.iopl = 0;
  cpu.tss_host = TSS_BASE;
  cpu.io_bitmap_host = BITMAP;
  run_instructions(2);
  EXPECT_EQ(accesses, (std::vector<PortAccess>{{true, 0x20, 0x11, 1}}));
  EXPECT_TRUE(deliveries.empty());
}

// INS and OUTS follow the same rule; a refused REP form moves nothing and
// leaves EIP on its prefix.
TEST_F(Io, V86StringFormsFollowTheBitmap) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    bool refused;
    std::vector<PortAccess> accesses;
  };
  const Case cases[] = {
      {"OUTSB allowed", {0x6E}, false, {{true, 0x3F8, 0xC1, 1}}},
      {"REP INSW allowed", {0xF3, 0x6D}, false, {{false, 0x3F8, 0, 2}, {false, 0x3F8, 0, 2}}},
      {"OUTSB refused", {0x6E}, true, {}},
      {"INSB refused", {0x6C}, true, {}},
      {"REP OUTSD refused", {0xF3, 0x66, 0x6F}, true, {}},
      {"REP INSW refused", {0xF3, 0x6D}, true, {}},
  };
  constexpr uint32_t DATA = 0x2000;  // DS = ES = 0
  for (const Case& c : cases) {
    accesses.clear();
    deliveries.clear();
    for (uint32_t i = 0; i < 0x2000; ++i) ram(BITMAP)[i] = 0;
    if (c.refused) refuse_port(0x3F8);
    // The first four bytes feed OUTS and the last four receive INS. They are written anew for each
    // case because the allowed REP INSW fills the destination, which the refused cases expect to
    // be 0.
    poke(DATA, {0xC1, 0xC2, 0xC3, 0xC4, 0, 0, 0, 0});
    std::vector<uint8_t> code = c.code;
    code.push_back(0xF4);
    poke(CODE, code);
    enter_v86();
    for (uint32_t s = CPU_SEG_ES; s <= CPU_SEG_GS; ++s) cpu.seg_limit[s] = 0xFFFF;
    cpu.gpr[CPU_REG_EDX] = EDX_BEFORE;
    cpu.gpr[CPU_REG_ESI] = DATA;
    cpu.gpr[CPU_REG_EDI] = DATA + 4;
    cpu.gpr[CPU_REG_ECX] = 2;
    run(16);  // two elements of a REP form, within the budget
    EXPECT_EQ(accesses, c.accesses) << c.name;
    if (c.refused) {
      EXPECT_EQ(deliveries, (std::vector<Delivery>{{VECTOR_GP, 0, true, 0, 0}})) << c.name;
      EXPECT_EQ(cpu.gpr[CPU_REG_ESI], DATA) << c.name;
      EXPECT_EQ(cpu.gpr[CPU_REG_EDI], DATA + 4) << c.name;
      EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 2u) << c.name;
      EXPECT_EQ(peek32(DATA + 4), 0u) << c.name;
    } else {
      EXPECT_TRUE(deliveries.empty()) << c.name;
      EXPECT_EQ(cpu.eip, c.code.size()) << c.name;
    }
  }
}

// A bitmap whose bytes run past the end of RAM reads through the bus.
TEST_F(Io, BitmapAtTheEndOfRamReadsSafely) {
  constexpr uint32_t LAST = 0x3FFFFF;
  ram(LAST)[0] = 0x01;
  ram(LAST - 1)[0] = 0x00;
  struct Case {
    uint32_t bitmap;
    uint32_t dx;
    bool refused;
  };
  // What the bus returns past the end of RAM is read, not assumed, and the expectation for that
  // case follows from it. The address is 0x3FFFFF + 0x7F = 0x40007E.
  const uint32_t beyond = mem_read(LAST + (0x3F8 >> 3), 1);
  // Port 0x20 uses byte 4 of the bitmap: from LAST - 4 that is LAST, which holds 0x01, and from
  // LAST - 5 the zero byte before it. In the last case 0xFFFFFFFF + 0x7F wraps to 0x7E.
  const Case cases[] = {
      {LAST - 4, 0x20, true},   // port 0x20's bit is bit 0 of the last byte
      {LAST - 5, 0x20, false},
      {LAST, 0x3F8, (beyond & 1) != 0},
      {0xFFFFFFFF, 0x3F8, (mem_read(0x7E, 1) & 1) != 0},  // wraps around the address space
  };
  for (const Case& c : cases) {
    accesses.clear();
    deliveries.clear();
    poke(CODE, {0xEC, 0xF4});  // IN AL, DX
    enter_v86();
    cpu.io_bitmap_host = c.bitmap;
    // The TSS start moves with the bitmap to keep the distance of 0x68, so the limit that
    // enter_v86 stored still covers the port's byte and cannot cause the refusal.
    cpu.tss_host = c.bitmap - (BITMAP - TSS_BASE);
    cpu.gpr[CPU_REG_EDX] = c.dx;
    run_instructions(2);
    EXPECT_EQ(deliveries.size(), c.refused ? 1u : 0u) << std::hex << c.bitmap << " " << c.dx;
    EXPECT_EQ(accesses.size(), c.refused ? 0u : 1u) << std::hex << c.bitmap << " " << c.dx;
  }
}

}  // namespace
}  // namespace io_test
