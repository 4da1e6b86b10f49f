// The RS-232C BIOS of com.2 on guest memory: INT 19h services and the
// receive routine on vector 0Ch.
#include <gtest/gtest.h>

#include "plugins/pdx/serial/serial_link.h"
#include "tests/pdx/pdx_fixture.h"

namespace com_bios_test {
namespace {

// Calls the serial BIOS services directly with register sets and checks the returned registers,
// the header and ring in guest memory, and the calls recorded by a test back end. Service 00h or
// 01h must come first, since it sets up the buffer that the other services and the receive routine
// share. Received bytes go from the back end through the interrupt routine into the ring, and
// service 04h takes them out. Waits are measured in emulated time, so the time-out tests do not
// depend on the machine's speed.
constexpr uint32_t BUFFER_SEGMENT = 0x1000;
constexpr uint16_t BUFFER_OFFSET = 0x0100;
// Real-mode address arithmetic: 0x1000 * 16 + 0x0100 = 0x10100.
constexpr uint32_t HEADER = BUFFER_SEGMENT * 16 + BUFFER_OFFSET;
constexpr uint64_t HALF_SECOND = 0x1F400000;

PilvoxRegs regs_for(uint8_t ah, uint8_t al = 0) {
  PilvoxRegs regs;
  regs.regs[BIOS_EAX] = static_cast<uint32_t>(ah) << 8 | al;
  return regs;
}

// The cast drops everything above AH, so the upper half of EAX does not matter.
uint8_t ah_of(const PilvoxRegs& regs) { return static_cast<uint8_t>(regs.regs[BIOS_EAX] >> 8); }

// gtest builds a new fixture for every test, so each starts with a freshly loaded host and no
// initialised buffer.
class ComBiosTest : public testing::Test {
 protected:
  ComBiosTest() : loaded("plvcom2") {}

  // AH=00h (or 01h) on a buffer of size bytes at segment:offset.
  PilvoxRegs init(uint16_t size, uint8_t bl = 0, uint8_t bh = 0, uint8_t ah = 0, uint16_t offset = BUFFER_OFFSET) {
    PilvoxRegs regs = regs_for(ah);
    regs.segments[BIOS_ES] = BUFFER_SEGMENT;
    // The base has to agree with the segment, as it would for a guest in real mode.
    regs.bases[BIOS_ES] = BUFFER_SEGMENT * 16;
    regs.regs[BIOS_EDI] = offset;
    regs.regs[BIOS_EDX] = size;
    regs.regs[BIOS_EBX] = static_cast<uint32_t>(bh) << 8 | bl;
    // The vector 19h sits in the high byte of the call number and the service in the low byte.
    EXPECT_TRUE(host().bios(0x1900 | ah, &regs));
    return regs;
  }
  PilvoxRegs call(uint8_t ah, uint8_t al = 0) {
    PilvoxRegs regs = regs_for(ah, al);
    host().bios(0x1900 | ah, &regs);
    return regs;
  }
  // Bytes from the back end, each taken by the receive routine.
  void receive(const std::string& text) {
    loaded.back_end.deliver(std::vector<uint8_t>(text.begin(), text.end()));
    host().run_ms(1);
  }
  PilvoxHost& host() { return loaded.host; }
  uint16_t header16(uint32_t offset) { return host().peek16(HEADER + offset); }

  LoadedHost loaded;
};

TEST_F(ComBiosTest, InitialisationFillsTheWorkAreaAndHeader) {
  ASSERT_TRUE(loaded.loaded);
  uint8_t mask_before = host().pic_mask();
  PilvoxRegs regs = init(0x10);
  EXPECT_EQ(ah_of(regs), 0);
  EXPECT_EQ(host().peek16(0x556), BUFFER_OFFSET);
  EXPECT_EQ(host().peek16(0x558), BUFFER_SEGMENT);
  EXPECT_EQ(host().peek(HEADER + 0x02), 0x80);
  EXPECT_EQ(host().peek(HEADER + 0x03), 0x00);
  // BL = 0 and BH = 0 select the default waits, 0x3C for receiving and 2 for sending; the second
  // call below shows given values stored as they are.
  EXPECT_EQ(host().peek(HEADER + 0x04), 0x3C);
  EXPECT_EQ(host().peek(HEADER + 0x05), 0x02);
  EXPECT_EQ(header16(0x06), 2);
  EXPECT_EQ(header16(0x08), 6);
  // The ring begins right after the 0x14 header bytes, at 0x0114, and with 16 bytes ends at
  // 0x0124. The write and read positions both start at its first entry, and the count at zero.
  EXPECT_EQ(header16(0x0A), BUFFER_OFFSET + 0x14);
  EXPECT_EQ(header16(0x0C), BUFFER_OFFSET + 0x14 + 16);
  EXPECT_EQ(header16(0x0E), 0);
  EXPECT_EQ(header16(0x10), BUFFER_OFFSET + 0x14);
  EXPECT_EQ(header16(0x12), BUFFER_OFFSET + 0x14);
  // Just bit 4 of the interrupt mask is cleared, and the other lines keep their state.
  EXPECT_EQ(host().pic_mask(), mask_before & ~0x10);
  std::vector<std::string> calls = loaded.back_end.calls();
  // Guards the size() - 2 index that follows.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "dtr 1");
  EXPECT_EQ(calls.back(), "rts 1");
  // Mask 1: a received byte raises line 4.
  receive("x");
  EXPECT_EQ(host().log_of("irq").size(), 1u);
  // With X flow and given waits.
  init(0x10, 5, 7, 1);
  EXPECT_EQ(host().peek(HEADER + 0x02), 0x90);
  EXPECT_EQ(host().peek(HEADER + 0x04), 5);
  EXPECT_EQ(host().peek(HEADER + 0x05), 7);
}

TEST_F(ComBiosTest, ServicesBeforeInitialisationAnswerOne) {
  for (uint8_t ah = 2; ah <= 6; ++ah) EXPECT_EQ(ah_of(call(ah)), 1) << int(ah);
  // A refused send must not let its byte through to the back end.
  EXPECT_TRUE(loaded.back_end.sent().empty());
}

struct RingCase {
  const char* name;
  uint16_t size;
  uint16_t offset;
  std::vector<uint16_t> write_offsets;  // +10h after each received byte, from the first entry
};

TEST_F(ComBiosTest, RingEntriesWrapAtTheEndOffset) {
  // An entry takes two bytes. Size 4 moves the write offset to 2, then from 4 back to 0, then to
  // 2. Size 7 is rounded down to three entries, so the wrap comes at 6.
  const RingCase cases[] = {
      {"two entries", 4, BUFFER_OFFSET, {2, 0, 2}},
      {"two entries from a non-zero offset", 4, 0x0236, {2, 0, 2}},
      {"three entries, odd size", 7, 0x0010, {2, 4, 0, 2}},
      {"DX = 0 wraps on every entry", 0, BUFFER_OFFSET, {0, 0, 0}},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.name);
    init(c.size, 0, 0, 0, c.offset);
    uint32_t header = BUFFER_SEGMENT * 16 + c.offset;
    uint16_t first = static_cast<uint16_t>(c.offset + 0x14);
    EXPECT_EQ(host().peek16(header + 0x0C), first + 2 * (c.size / 2));
    uint16_t expected_at = first;
    for (size_t i = 0; i < c.write_offsets.size(); ++i) {
      char byte = static_cast<char>('a' + i);
      receive(std::string(1, byte));
      // The character is the high byte and the status the low one, so 'a' is stored as 0x6104.
      EXPECT_EQ(host().peek16(BUFFER_SEGMENT * 16 + expected_at), 0x0004 | byte << 8);
      EXPECT_EQ(host().peek16(header + 0x10), first + c.write_offsets[i]) << i;
      expected_at = static_cast<uint16_t>(first + c.write_offsets[i]);
    }
    // The count follows the bytes received and not the slots: three bytes give 3 even in a ring of
    // two entries.
    EXPECT_EQ(host().peek16(header + 0x0E), c.write_offsets.size());
    EXPECT_EQ(host().peek(header) & 0x80, 0x80);
  }
}

TEST_F(ComBiosTest, ReceivedEntriesComeOutInOrder) {
  init(0x20);
  loaded.back_end.line()->set_dsr(true);
  receive("OK\r\n");
  EXPECT_EQ(host().log_of("int").size(), 4u);
  PilvoxRegs count = call(2);
  EXPECT_EQ(ah_of(count), 0);
  EXPECT_EQ(count.regs[BIOS_ECX] & 0xFFFF, 4u);
  for (char c : std::string("OK\r\n")) {
    PilvoxRegs regs = call(4);
    EXPECT_EQ(ah_of(regs), 0);
    // With DSR on, the status byte becomes 0x84, so 'O' comes out as 0x4F84.
    EXPECT_EQ(regs.regs[BIOS_ECX] & 0xFFFF, static_cast<uint32_t>(0x84 | static_cast<uint8_t>(c) << 8));
  }
  EXPECT_EQ(header16(0x0E), 0);
  EXPECT_EQ(header16(0x12), header16(0x10));
}

TEST_F(ComBiosTest, ReceiveWaitsForAByteThenTimesOut) {
  init(0x20, 2);
  // A byte in the port's ring: the wait runs the receive routine.
  loaded.back_end.deliver({0x41});
  PilvoxRegs regs = call(4);
  EXPECT_EQ(ah_of(regs), 0);
  EXPECT_EQ(regs.regs[BIOS_ECX] & 0xFF00, 0x4100u);
  uint64_t start = host().elapsed_units();
  regs = call(4);
  EXPECT_EQ(ah_of(regs), 3);
  uint64_t waited = host().elapsed_units() - start;
  // BL = 2 means two half seconds; the upper bound allows a tenth of one more.
  EXPECT_GE(waited, 2 * HALF_SECOND);
  EXPECT_LT(waited, 2 * HALF_SECOND + HALF_SECOND / 10);
}

TEST_F(ComBiosTest, SendReachesTheBackEndOrTimesOut) {
  init(0x20);
  EXPECT_EQ(ah_of(call(3, 'A')), 0);
  EXPECT_EQ(ah_of(call(3, 'T')), 0);
  EXPECT_EQ(loaded.back_end.sent(), (std::vector<uint8_t>{'A', 'T'}));
  // Bytes that never leave: TxRDY stays clear.
  loaded.back_end.set_auto_tx_done(false);
  host().out(0x30, 1);
  host().out(0x30, 2);
  uint64_t start = host().elapsed_units();
  EXPECT_EQ(ah_of(call(3, 'Z')), 3);
  uint64_t waited = host().elapsed_units() - start;
  EXPECT_GE(waited, 2 * HALF_SECOND);
  EXPECT_LT(waited, 2 * HALF_SECOND + HALF_SECOND / 10);
}

TEST_F(ComBiosTest, AnIdleThatEndsTheWaitKeepsTheRegisters) {
  init(0x20);
  host().set_idle_answer(true);
  PilvoxRegs regs = regs_for(4);
  // A marker value: an abandoned call must leave CX, and the service number in AH, as they were.
  regs.regs[BIOS_ECX] = 0x1234;
  host().bios(0x1904, &regs);
  EXPECT_EQ(ah_of(regs), 4);
  EXPECT_EQ(regs.regs[BIOS_ECX], 0x1234u);
}

TEST_F(ComBiosTest, CommandAndStatusServices) {
  init(0x20);
  PilvoxRegs command = call(5, 0x4E);
  EXPECT_EQ(ah_of(command), 0);
  EXPECT_EQ(host().peek(HEADER + 3), 0x4E);
  size_t calls = loaded.back_end.calls().size();
  // The mode byte was consumed by the previous call, so this one acts on the lines and adds
  // exactly one back-end call.
  call(5, 0x20);  // after the mode byte, a command: RTS on
  ASSERT_EQ(loaded.back_end.calls().size(), calls + 1);
  EXPECT_EQ(loaded.back_end.calls().back(), "rts 1");
  loaded.back_end.line()->set_dsr(true);
  loaded.back_end.line()->set_cts(false);
  PilvoxRegs status = call(6);
  EXPECT_EQ(ah_of(status), 0);
  // The high byte 0x85 is DSR plus the two transmitter bits 0x01 and 0x04; the low byte holds the
  // modem lines with CTS off.
  EXPECT_EQ(status.regs[BIOS_ECX] & 0xFFFF, 0x8540u);
}

// The wait countdown keeps running between calls unless -75 or the BIOS
// reset clears it: then a new call waits its whole time again.
TEST_F(ComBiosTest, TheCountdownIsClearedByEventAndBiosReset) {
  enum Clear { NONE, EVENT, RESET };
  struct Case {
    Clear clear;
    uint64_t wait;  // of the second call, in half seconds
  };
  for (const Case& c : {Case{NONE, 1}, Case{EVENT, 2}, Case{RESET, 2}}) {
    SCOPED_TRACE(c.clear);
    LoadedHost fresh("plvcom2");
    PilvoxHost& h = fresh.host;
    PilvoxRegs regs = regs_for(0);
    regs.segments[BIOS_ES] = BUFFER_SEGMENT;
    regs.regs[BIOS_EDX] = 0x20;
    h.bios(0x1900, &regs);
    fresh.back_end.set_auto_tx_done(false);
    h.out(0x30, 1);
    h.out(0x30, 2);
    // The first send starts the countdown of 2 and is then ended by the idle answer, leaving the
    // countdown to run with no call waiting on it.
    h.set_idle_answer(true);
    PilvoxRegs send = regs_for(3, 'Z');
    h.bios(0x1903, &send);
    h.set_idle_answer(false);
    // 1.2 half seconds use up one of the two counts. Without a clear one count remains, of which
    // 0.2 has passed, so the next call waits about 0.8; after a clear it waits about 1.8.
    h.run_units(HALF_SECOND + HALF_SECOND / 5);
    if (c.clear == EVENT) h.event(EVENT_BIOS_WAIT_CLEAR);
    if (c.clear == RESET) h.reset();
    if (c.clear == RESET) {  // the reset emptied the USART: hold TxRDY clear again
      h.out(0x32, 0x4E);
      h.out(0x30, 1);
      h.out(0x30, 2);
    }
    uint64_t start = h.elapsed_units();
    send = regs_for(3, 'Z');
    h.bios(0x1903, &send);
    EXPECT_EQ(ah_of(send), 3);
    uint64_t waited = h.elapsed_units() - start;
    // The lower bound allows for the fifth of a half second already gone, and one more unit for
    // rounding.
    EXPECT_GE(waited, c.wait * HALF_SECOND - HALF_SECOND / 5 - 1);
    EXPECT_LE(waited, c.wait * HALF_SECOND);
  }
}

}  // namespace
}  // namespace com_bios_test
