// prn.2: its ports through both handler kinds, the status from the DIP
// switches, the strobe, the printer BIOS and its state, in plvprn.
#include <gtest/gtest.h>

#include "tests/pdx/pdx_fixture.h"

namespace printer_port_test {
namespace {

// Follows a byte through plvprn from the guest's side to the recording capture. A write to 40h
// latches data, and control bit 7 going from 1 to 0 prints the latch; 44h writes the whole control
// byte, 46h one bit of it. Latch and control are also the two bytes that resets change and that
// serialization saves. The BIOS calls reach the same capture without the test touching a port.
constexpr uint32_t PRINTER = 0x28;

TEST(PrinterPort, PortsAnswerThroughBothHandlerKinds) {
  LoadedHost loaded("plvprn");
  ASSERT_TRUE(loaded.loaded);
  ASSERT_EQ(loaded.host.read_ranges().size(), 1u);
  PortHandler range = loaded.host.read_ranges()[0];
  struct Case {
    uint32_t port;
    bool handled;
    uint8_t value;
  };
  // The four ports repeat every 8 up to 4Eh, and address bits above the low byte do not matter to
  // the range handler: 14Ah acts as 42h, 24Ch as 44h. Odd ports and 50h are refused.
  const Case cases[] = {
      {0x40, true, 0xFF}, {0x42, true, 0xBE}, {0x44, true, 0x80}, {0x46, true, 0x00},
      {0x48, true, 0xFF}, {0x14A, true, 0xBE}, {0x24C, true, 0x80}, {0x4E, true, 0x00},
      {0x50, false, 0xFF}, {0x41, false, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // A value that no row expects, so a handler that claims the port but writes nothing is caught.
    uint8_t value = 0x33;
    EXPECT_EQ(range.fn(range.object, c.port, 1, &value), c.handled ? 1u : 0u);
    if (c.handled) {
      EXPECT_EQ(value, c.value);
    }
    // Single-port handlers, or nothing: unhandled reads are FFh.
    if (c.port < 0x100) {
      EXPECT_EQ(loaded.host.in(c.port), c.value);
    }
  }
  // A write through the range handler at an alias latches the data.
  PortHandler write = loaded.host.write_ranges()[0];
  uint8_t data = 0x5A;
  // 148h is an alias of 40h. The next two writes make the falling edge: 0Fh is bit number 7 with
  // value 1, 0Eh the same bit with value 0.
  EXPECT_EQ(write.fn(write.object, 0x148, 1, &data), 1u);
  loaded.host.out(0x46, 0x0F);
  loaded.host.out(0x46, 0x0E);
  EXPECT_EQ(loaded.capture.bytes(), std::vector<uint8_t>{0x5A});
}

TEST(PrinterPort, StatusFollowsTheDipSwitches) {
  struct Case {
    uint8_t group1;
    uint8_t group3;
    uint8_t status;
  };
  // Each switch pulls one status bit down from BEh: group 1 bit 2 takes 10h (AEh), group 1 bit 7
  // takes 08h (B6h), group 3 bit 7 takes 02h (BCh). With the three set, BEh - 1Ah = A4h.
  const Case cases[] = {
      {0x00, 0x00, 0xBE},
      {0x84, 0x80, 0xA4},
      {0x04, 0x00, 0xAE},
      {0x80, 0x00, 0xB6},
      {0x00, 0x80, 0xBC},
  };
  LoadedHost loaded("plvprn");
  ASSERT_TRUE(loaded.loaded);
  for (const Case& c : cases) {
    // The add-on is already loaded here, so the switches have to be looked at when the port is
    // read, not once at the start.
    loaded.host.set_dip_switch(1, c.group1);
    loaded.host.set_dip_switch(3, c.group3);
    EXPECT_EQ(loaded.host.in(0x42), c.status) << int(c.group1) << " " << int(c.group3);
  }
}

TEST(PrinterPort, AStrobeOnlyOnAFallingBitSeven) {
  LoadedHost loaded("plvprn");
  ASSERT_TRUE(loaded.loaded);
  PilvoxHost& host = loaded.host;
  host.out(0x40, 'a');
  host.out(0x44, 0x80);
  host.out(0x44, 0x00);  // falls: 'a'
  host.out(0x44, 0x00);
  host.out(0x40, 'b');
  host.out(0x46, 0x0F);  // set bit 7
  host.out(0x46, 0x0E);  // clear it: 'b'
  host.out(0x46, 0x0E);  // already clear: nothing
  // Were this taken as 0Fh, bit 7 would rise and the 0Eh after it would print 'b' a second time.
  host.out(0x46, 0x8F);  // above 0Fh: ignored
  host.out(0x46, 0x0E);
  host.out(0x46, 0x01);  // bit 0 set: no strobe
  host.out(0x46, 0x0F);
  // Latched while bit 7 is already high: what counts is the latch at the moment the bit falls.
  host.out(0x40, 'c');
  host.out(0x46, 0x00);  // bit 0 cleared, bit 7 stays: nothing
  host.out(0x44, 0x01);  // falls: 'c'
  EXPECT_EQ(loaded.capture.bytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(PrinterPort, BiosServices) {
  LoadedHost loaded("plvprn");
  ASSERT_TRUE(loaded.loaded);
  PilvoxHost& host = loaded.host;
  // Calls one service, its number in AH, and hands back the registers as the service left them.
  // The ES base has to agree with the segment, 2000h * 16 = 20000h, because the block service
  // reads guest memory through it.
  auto call = [&](uint8_t ah, uint8_t al, uint16_t bx = 0, uint16_t cx = 0) {
    PilvoxRegs regs;
    regs.regs[BIOS_EAX] = static_cast<uint32_t>(ah) << 8 | al;
    regs.regs[BIOS_EBX] = bx;
    regs.regs[BIOS_ECX] = cx;
    regs.segments[BIOS_ES] = 0x2000;
    regs.bases[BIOS_ES] = 0x20000;
    EXPECT_TRUE(host.bios(0x1A00 | ah, &regs));
    return regs;
  };
  EXPECT_EQ(call(0x10, 0).regs[BIOS_EAX] >> 8, 0x01u);
  PilvoxRegs output = call(0x11, 'Q');
  // AL no longer holds the character: the service answers in both halves, 01h in AH and 0Fh in AL.
  EXPECT_EQ(output.regs[BIOS_EAX] & 0xFFFF, 0x010Fu);
  EXPECT_EQ(call(0x12, 0).regs[BIOS_EAX] & 0xFFFF, 0x010Fu);
  // ES:BX with the offset wrapping at 64 KB.
  const uint8_t text[] = {'w', 'x', 'y', 'z'};
  host.poke(0x2FFFE, text[0]);
  host.poke(0x2FFFF, text[1]);
  host.poke(0x20000, text[2]);
  host.poke(0x20001, text[3]);
  // Reads 2FFFEh, 2FFFFh, then 20000h and 20001h. BX ends at FFFEh + 4 = 0002h in 16 bits, and CX
  // has counted down to 0.
  PilvoxRegs block = call(0x30, 0, 0xFFFE, 4);
  EXPECT_EQ(block.regs[BIOS_EAX] >> 8, 0u);
  EXPECT_EQ(block.regs[BIOS_EBX], 0x0002u);
  EXPECT_EQ(block.regs[BIOS_ECX], 0u);
  // A count of 0 prints nothing and leaves BX alone, rather than running through 64 KB.
  PilvoxRegs none = call(0x30, 0, 0x1234, 0);
  EXPECT_EQ(none.regs[BIOS_EBX], 0x1234u);
  EXPECT_EQ(none.regs[BIOS_EAX] >> 8, 0u);
  EXPECT_EQ(loaded.capture.bytes(), (std::vector<uint8_t>{'Q', 'w', 'x', 'y', 'z'}));
}

TEST(PrinterPort, ResetsAndState) {
  LoadedHost loaded("plvprn");
  ASSERT_TRUE(loaded.loaded);
  PilvoxHost& host = loaded.host;
  // -78 and the reset handler: latch and control FFh, so clearing bit 7
  // prints FFh.
  host.reset();
  host.out(0x44, 0x00);
  EXPECT_EQ(loaded.capture.bytes(), std::vector<uint8_t>{0xFF});
  // 4: both 0.
  host.event(EVENT_POWER_ON);
  // Control bit 7 is already 0 after power-on, so this write is no falling edge and the capture
  // keeps its one byte.
  host.out(0x44, 0x00);
  EXPECT_EQ(loaded.capture.bytes().size(), 1u);
  host.out(0x40, 0x21);
  host.out(0x44, 0x80);
  std::vector<uint8_t> saved = host.serialize_to(PRINTER);
  EXPECT_EQ(saved, (std::vector<uint8_t>{0x21, 0x80}));
  host.component(PRINTER)->device()->reset();
  // A block of the wrong size is refused, and the zeros from the device reset stay in place.
  EXPECT_FALSE(host.serialize_from(PRINTER, {0x55}));
  EXPECT_EQ(host.serialize_to(PRINTER), (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_TRUE(host.serialize_from(PRINTER, saved));
  // The loaded control byte 80h has bit 7 up, so this write prints the loaded latch, 21h.
  host.out(0x44, 0x00);
  EXPECT_EQ(loaded.capture.bytes(), (std::vector<uint8_t>{0xFF, 0x21}));
  // attach: the handlers once more.
  host.component(PRINTER)->device()->attach();
  // attach adds its range handlers to the host's lists without replacing the earlier ones, so the
  // count goes from 1 to 2.
  EXPECT_EQ(host.read_ranges().size(), 2u);
  EXPECT_EQ(host.write_ranges().size(), 2u);
}

TEST(PrinterPort, WithoutACaptureNothingIsPrinted) {
  PilvoxHost host;
  ASSERT_TRUE(host.load(pdx_path("plvprn")));
  host.out(0x44, 0x80);
  host.out(0x44, 0x00);
  PilvoxRegs regs;
  regs.regs[BIOS_EAX] = 0x1141;
  // The output service answers 010Fh just as it does with a capture present.
  EXPECT_TRUE(host.bios(0x1A11, &regs));
  EXPECT_EQ(regs.regs[BIOS_EAX] & 0xFFFF, 0x010Fu);
}

}  // namespace
}  // namespace printer_port_test
