// IN and OUT in translated code: the handler is the I/O bus's table entry
// of the port when the instruction runs, so a handler installed after the
// translation is the one called; IN AL, DX right behind MOV DX, imm16
// rewrites itself on its first run into a load of its port's entry; in V86
// mode the I/O permission bitmap refuses a port with #GP(0) as in the
// companion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/recompiler/translation_cache.h"
#include "machine/io_bus.h"
#include "tests/recompiler/support/instruction_table.h"

namespace port_access_test {
namespace {

using Bytes = std::vector<uint8_t>;
using PortAccess = Differential;

constexpr uint32_t CODE = 0x1000;
constexpr uint8_t HLT = 0xF4;

uint32_t later_read(uint32_t port, uint32_t) { return 0xA5000000 | port; }
std::vector<uint32_t> later_writes;
void later_write(uint32_t port, uint32_t value, uint32_t) { later_writes.push_back(port << 16 | value); }

Bytes load_of(uint32_t address) {
  Bytes b = {0xA1, 0, 0, 0, 0};
  std::memcpy(b.data() + 1, &address, 4);
  return b;
}

TEST_F(PortAccess, AHandlerInstalledAfterTheTranslationIsTheOneCalled) {
  const Bytes program = {
      0xE4, 0x60,                    // in al, 0x60
      0x88, 0xC3,                    // mov bl, al
      0xBA, 0x62, 0x00,              // mov dx, 0x62
      0xEC,                          // in al, dx (bound on its first run)
      0x88, 0xC7,                    // mov bh, al
      0x89, 0xD9,                    // mov cx, bx
      0xBA, 0x64, 0x00,              // mov dx, 0x64
      0x41,                          // inc cx
      0xED,                          // in ax, dx
      0x89, 0xC6,                    // mov si, ax
      0xE6, 0x66,                    // out 0x66, al
      0xEF,                          // out dx, ax
      HLT,
  };
  real_mode(0, CODE);
  poke(CODE, program);
  rec_state.regs[REC_REG_ESP] = 0xFFF0;
  stop_at_delivery = false;
  set_knobs({.translate_first = true});
  port_script[0x60] = {0x11};
  port_script[0x62] = {0x22};
  port_script[0x64] = {0x3344};
  rec_state.halted = 0;
  run(1000);
  ASSERT_NE(rec_state.halted, 0u);
  EXPECT_EQ(rec_state.regs[REC_REG_EBX] & 0xFFFF, 0x2211u);
  EXPECT_EQ(rec_state.regs[REC_REG_ESI] & 0xFFFF, 0x3344u);
  uint16_t filled = rec_cache.slot_fill[REC_FIRST_SLOT];
  // The bound IN loads the table entry of port 0x62.
  auto entry = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(io_get_read_table() + 0x62));
  Bytes load = load_of(entry);
  const uint8_t* slot = rec_slot_address(REC_FIRST_SLOT);
  EXPECT_NE(std::search(slot, slot + filled, load.begin(), load.end()), slot + filled);

  // The same translation again, with other handlers on the ports.
  for (uint32_t port : {0x60, 0x62, 0x64}) io_set_read_handler(port, later_read);
  for (uint32_t port : {0x64, 0x66}) io_set_write_handler(port, later_write);
  later_writes.clear();
  real_mode(0, CODE);
  rec_state.halted = 0;
  run(1000);
  ASSERT_NE(rec_state.halted, 0u);
  EXPECT_EQ(rec_cache.slot_fill[REC_FIRST_SLOT], filled) << "nothing translated anew";
  EXPECT_EQ(rec_state.regs[REC_REG_EBX] & 0xFFFF, 0x6260u);
  EXPECT_EQ(rec_state.regs[REC_REG_ESI] & 0xFFFF, 0x0064u);
  EXPECT_EQ(later_writes, (std::vector<uint32_t>{0x660064, 0x640064}));
}

// V86 mode with a bitmap that refuses port 0x60 and admits 0x61: the
// refused accesses raise #GP(0) at themselves, the others reach the bus,
// translated as in the companion.
TEST_F(PortAccess, TheV86BitmapRefusesAPortTranslatedAsInTheCompanion) {
  constexpr uint32_t MAP_BASE = 0x68;
  constexpr uint32_t TSS_WITH_MAP_LIMIT = MAP_BASE + 0x2000;
  struct Case {
    const char* name;
    Bytes code;
    bool refused;
  };
  const Case cases[] = {
      {"in al, 0x61", {0xE4, 0x61}, false},
      {"in al, 0x60", {0xE4, 0x60}, true},
      {"out 0x60, al", {0xE6, 0x60}, true},
      {"out dx, al to 0x61", {0xBA, 0x61, 0x00, 0xEE}, false},
      {"in al, dx from 0x60 behind mov dx", {0xBA, 0x60, 0x00, 0xEC}, true},
      {"in ax, dx from 0x60", {0xBA, 0x60, 0x00, 0xED}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table::start(*this, table::Mode::V86, c.code);
    descriptor(table::GDT + table::TSS386, table::TSS, TSS_WITH_MAP_LIMIT, 0x89, 0);
    poke32(table::TSS + 0x64, MAP_BASE << 16);
    std::memset(ram(table::TSS + MAP_BASE), 0, 0x2000);
    poke(table::TSS + MAP_BASE + 0x60 / 8, {0x01});
    run_interpreted();
    EXPECT_TRUE(run_translated({.translate_first = true, .one_instruction = true}));
    uint32_t fault_at = CODE + static_cast<uint32_t>(c.code.size()) - (c.code[0] == 0xBA ? 1 : 2);
    if (c.refused) {
      ASSERT_EQ(translated_run.deliveries.size(), 1u);
      EXPECT_EQ(translated_run.deliveries[0].vector, 13u);
      EXPECT_EQ(translated_run.deliveries[0].error_code, 0u);
      EXPECT_EQ(translated_run.deliveries[0].eip, fault_at);
      EXPECT_TRUE(translated_run.ports.empty());
    } else {
      EXPECT_TRUE(translated_run.deliveries.empty());
      ASSERT_EQ(translated_run.ports.size(), 1u);
      EXPECT_EQ(translated_run.ports[0].address, 0x61u);
    }
  }
}

}  // namespace
}  // namespace port_access_test
