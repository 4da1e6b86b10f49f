// IN and OUT with an immediate or DX port.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/interp/cpu.h"
#include "machine/io_bus.h"
#include "tests/cpu/support/guest_machine.h"

namespace {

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

std::vector<PortAccess> accesses;
std::vector<uint8_t> latches(0x10000);
std::vector<uint8_t> backup_ram(0x10000);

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
  cpu.cpl = 3;
  cpu.iopl = 0;
  run_instructions(3);
  const std::vector<PortAccess> expected = {{true, 0x20, 0x11, 1}, {false, 0x20, 0, 1}};
  EXPECT_EQ(accesses, expected);
  EXPECT_EQ(cpu.gpr[CPU_REG_EAX] & 0xFF, 0xD8u);
  EXPECT_TRUE(deliveries.empty());
}

}  // namespace
