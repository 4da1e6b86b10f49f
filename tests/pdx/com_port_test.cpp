// com.2: the USART's ports, the receive ring fed from a back-end thread,
// the interrupt request and the modem lines, in plvcom2.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plugins/pdx/serial/serial_link.h"
#include "support/thread_state.h"
#include "support/wait_until.h"
#include "tests/pdx/pdx_fixture.h"

namespace com_port_test {
namespace {

constexpr uint32_t DATA = 0x30;
constexpr uint32_t STATUS = 0x32;
constexpr uint32_t COM = 0x2C;

ComPortIface* com_of(PilvoxHost& host) { return static_cast<ComPortIface*>(host.instance(COM)); }

// One step of a port sequence.
struct Step {
  enum Op { OUT, IN, TX_DONE, RECEIVE, RUN_MS } op;
  uint32_t a;
  uint32_t b;  // IN: the value expected
};

struct SequenceCase {
  const char* name;
  bool tx_buffer;
  bool timing_present;
  std::vector<Step> steps;
  std::vector<std::string> back_end_calls;  // after connect; empty: not checked
};

const SequenceCase SEQUENCES[] = {
    {"after reset TxRDY and TxEMPTY, data FF",
     false, true,
     {{Step::IN, STATUS, 0x05}, {Step::IN, DATA, 0xFF}},
     {}},
    {"mode, command 40h, mode again",
     false, true,
     {{Step::OUT, STATUS, 0x4E}, {Step::OUT, STATUS, 0x20}, {Step::OUT, STATUS, 0x40}, {Step::OUT, STATUS, 0x20},
      {Step::OUT, STATUS, 0x20}},
     {"rts 1", "rts 0", "rts 1"}},
    {"RTS and DTR edges",
     false, true,
     {{Step::OUT, STATUS, 0x4E}, {Step::OUT, STATUS, 0x02}, {Step::OUT, STATUS, 0x22}, {Step::OUT, STATUS, 0x22},
      {Step::OUT, STATUS, 0x00}},
     {"dtr 1", "rts 1", "rts 0", "dtr 0"}},
    {"depth 1: the second byte clears TxRDY until tx_done",
     false, true,
     {{Step::OUT, DATA, 0x41}, {Step::IN, STATUS, 0x01}, {Step::OUT, DATA, 0x42}, {Step::IN, STATUS, 0x00},
      {Step::TX_DONE, 0, 0}, {Step::IN, STATUS, 0x01}, {Step::TX_DONE, 0, 0}, {Step::IN, STATUS, 0x05}},
     {"send 41", "send 42"}},
    {"depth 16",
     true, true,
     {{Step::OUT, DATA, 1}, {Step::OUT, DATA, 2}, {Step::OUT, DATA, 3}, {Step::OUT, DATA, 4}, {Step::OUT, DATA, 5},
      {Step::OUT, DATA, 6}, {Step::OUT, DATA, 7}, {Step::OUT, DATA, 8}, {Step::OUT, DATA, 9}, {Step::OUT, DATA, 10},
      {Step::OUT, DATA, 11}, {Step::OUT, DATA, 12}, {Step::OUT, DATA, 13}, {Step::OUT, DATA, 14},
      {Step::OUT, DATA, 15}, {Step::OUT, DATA, 16}, {Step::IN, STATUS, 0x01}, {Step::OUT, DATA, 17},
      {Step::IN, STATUS, 0x00}},
     {}},
    {"no timing block: depth 1 even with Tx buffer on",
     true, false,
     {{Step::OUT, DATA, 1}, {Step::OUT, DATA, 2}, {Step::IN, STATUS, 0x00}},
     {}},
    {"a read without RxRDY repeats the last byte",
     false, true,
     {{Step::RECEIVE, 0x61, 0}, {Step::RECEIVE, 0x62, 0}, {Step::IN, STATUS, 0x05}, {Step::RUN_MS, 1, 0},
      {Step::IN, STATUS, 0x07}, {Step::IN, DATA, 0x61}, {Step::IN, STATUS, 0x05}, {Step::IN, DATA, 0x61},
      {Step::RUN_MS, 1, 0}, {Step::IN, DATA, 0x62}, {Step::IN, DATA, 0x62}, {Step::RUN_MS, 1, 0},
      {Step::IN, STATUS, 0x05}},
     {}},
    {"an internal reset empties the ring",
     false, true,
     {{Step::RECEIVE, 0x61, 0}, {Step::OUT, STATUS, 0x4E}, {Step::OUT, STATUS, 0x40}, {Step::RUN_MS, 1, 0},
      {Step::IN, STATUS, 0x05}, {Step::IN, DATA, 0xFF}},
     {}},
};

TEST(ComPort, PortSequences) {
  for (const SequenceCase& c : SEQUENCES) {
    SCOPED_TRACE(c.name);
    RecordingBackEnd back_end;  // outlives the host, which calls it when it ends
    PilvoxHost host;
    back_end.set_auto_tx_done(false);
    back_end.set_tx_buffer(c.tx_buffer);
    back_end.set_timing_present(c.timing_present);
    host.publish(0x54, static_cast<SerialBackEnd*>(&back_end));
    ASSERT_TRUE(host.load(pdx_path("plvcom2")));
    for (const Step& step : c.steps) {
      switch (step.op) {
        case Step::OUT: host.out(step.a, static_cast<uint8_t>(step.b)); break;
        case Step::IN: EXPECT_EQ(host.in(step.a), step.b) << "port " << step.a; break;
        case Step::TX_DONE: back_end.complete_tx(); break;
        case Step::RECEIVE: EXPECT_TRUE(back_end.line()->receive(static_cast<uint8_t>(step.a))); break;
        case Step::RUN_MS: host.run_ms(step.a); break;
      }
    }
    if (!c.back_end_calls.empty()) {
      std::vector<std::string> calls = back_end.calls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front(), "connect 1");
      EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), c.back_end_calls);
    }
  }
}

TEST(ComPort, WithoutABackEndBytesGoAtOnce) {
  LoadedHost loaded("plvcom2", false);
  ASSERT_TRUE(loaded.loaded);
  loaded.host.out(DATA, 0x41);
  loaded.host.out(DATA, 0x42);
  EXPECT_EQ(loaded.host.in(STATUS), 0x05);
}

TEST(ComPort, RangeHandlersDecodeThePortNumber) {
  LoadedHost loaded("plvcom2");
  ASSERT_TRUE(loaded.loaded);
  ASSERT_EQ(loaded.host.read_ranges().size(), 1u);
  ASSERT_EQ(loaded.host.write_ranges().size(), 1u);
  PortHandler in = loaded.host.read_ranges()[0];
  PortHandler out = loaded.host.write_ranges()[0];
  uint8_t data = 0;
  EXPECT_EQ(in.fn(in.object, 0x132, 1, &data), 1u);
  EXPECT_EQ(data, 0x05);
  EXPECT_EQ(in.fn(in.object, 0x34, 1, &data), 0u);
  EXPECT_EQ(in.fn(in.object, 0x131, 1, &data), 0u);
  data = 0x4E;
  EXPECT_EQ(out.fn(out.object, 0x432, 1, &data), 0u);
  EXPECT_EQ(out.fn(out.object, 0x232, 1, &data), 1u);  // mode
  data = 0x20;
  EXPECT_EQ(out.fn(out.object, 0x132, 1, &data), 1u);  // command: RTS
  EXPECT_EQ(loaded.back_end.calls().back(), "rts 1");
  data = 0x55;
  EXPECT_EQ(out.fn(out.object, 0x130, 1, &data), 1u);
  EXPECT_EQ(loaded.back_end.sent(), std::vector<uint8_t>{0x55});
}

TEST(ComPort, DsrAndModemLines) {
  LoadedHost loaded("plvcom2");
  ASSERT_TRUE(loaded.loaded);
  SerialLine* line = loaded.back_end.line();
  ASSERT_NE(line, nullptr);
  line->set_dsr(true);
  EXPECT_EQ(loaded.host.in(STATUS), 0x85);
  line->set_dsr(false);
  EXPECT_EQ(loaded.host.in(STATUS), 0x05);
  // After reset every line reads inactive (bits set); an active line is 0.
  EXPECT_EQ(loaded.host.in(0x33), 0x00);
  line->set_cts(false);
  EXPECT_EQ(loaded.host.in(0x33), 0x40);
  line->set_cd(false);
  line->set_ci(false);
  EXPECT_EQ(loaded.host.in(0x33), 0xE0);
  line->set_cd(true);
  EXPECT_EQ(com_of(loaded.host)->modem_bits(), 0xC0);
}

TEST(ComPort, InterruptFourIsRaisedAndNeverLowered) {
  LoadedHost loaded("plvcom2");
  ASSERT_TRUE(loaded.loaded);
  PilvoxHost& host = loaded.host;
  ComPortIface* com = com_of(host);
  loaded.back_end.line()->receive(0x31);
  host.run_ms(1);
  EXPECT_TRUE(host.log_of("irq").empty());  // mask 0
  com->set_irq_mask(0x01);  // RxRDY, already set
  EXPECT_EQ(host.log_of("irq").size(), 1u);
  host.in(DATA);  // clears RxRDY: nothing is lowered
  com->set_irq_mask(0x02);  // TxEMPTY
  com->set_irq_mask(0x04);  // TxRDY
  EXPECT_EQ(host.log_of("irq").size(), 3u);
  for (const std::string& line : host.log_of("irq")) EXPECT_EQ(line.rfind("raise 4 @", 0), 0u) << line;
  com->set_irq_mask(0x00);
  host.out(DATA, 0x41);
  EXPECT_EQ(host.log_of("irq").size(), 3u);
}

TEST(ComPort, ResetAttachAndReleasePaths) {
  LoadedHost loaded("plvcom2");
  ASSERT_TRUE(loaded.loaded);
  PilvoxHost& host = loaded.host;
  ComponentIface* component = host.component(COM);
  DeviceIface* device = component->device();
  ComPortIface* com = com_of(host);
  // DeviceIface.reset: mask and modem inputs 0 (every line active).
  device->reset();
  EXPECT_EQ(com->modem_bits(), 0xE0);
  // release: the line connected again, the USART reset, lines inactive.
  host.out(STATUS, 0x4E);
  host.out(STATUS, 0x20);
  device->release();
  EXPECT_EQ(loaded.back_end.calls().back(), "connect 1");
  EXPECT_EQ(com->modem_bits(), 0x00);
  EXPECT_EQ(host.in(STATUS), 0x05);
  host.out(STATUS, 0x20);  // a mode byte again: no RTS edge
  EXPECT_EQ(loaded.back_end.calls().back(), "connect 1");
  // -78: the ring emptied and the mask 0.
  loaded.back_end.line()->receive(0x31);
  com->set_irq_mask(1);
  host.event(EVENT_DEVICE_RESET);
  EXPECT_TRUE(host.logged("event", "2C -78 -> 1"));
  host.run_ms(1);
  EXPECT_EQ(host.in(STATUS) & 0x02, 0);
  host.event(EVENT_MODEM_REFRESH);
  EXPECT_TRUE(host.logged("event", "2C 50 -> 0"));
}

TEST(ComPort, StateKeepsMaskAndModemAndRefusesShortStreams) {
  LoadedHost loaded("plvcom2");
  ASSERT_TRUE(loaded.loaded);
  PilvoxHost& host = loaded.host;
  com_of(host)->set_irq_mask(0x03);
  loaded.back_end.line()->set_cts(false);
  std::vector<uint8_t> saved = host.serialize_to(COM);
  EXPECT_EQ(saved, (std::vector<uint8_t>{0x03, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(host.serialize_from(COM, {0x01, 0x00, 0x12}));
  EXPECT_EQ(host.serialize_to(COM), saved);
  EXPECT_TRUE(host.serialize_from(COM, {0xFF, 0x00, 1, 2, 3, 4}));
  EXPECT_EQ(host.serialize_to(COM), (std::vector<uint8_t>{0x07, 0x00, 1, 2, 3, 4}));
  EXPECT_EQ(com_of(host)->modem_bits(), 0xE0);
}

// A back-end thread pushes 6,000 bytes while the guest reads one byte per
// millisecond: the ring takes 4,096, the rest wait until there is room, and
// the guest reads them all in order.
TEST(ComPort, AFullRingRefusesUntilThereIsRoom) {
  LoadedHost loaded("plvcom2");
  ASSERT_TRUE(loaded.loaded);
  constexpr size_t TOTAL = 6000;
  std::vector<uint8_t> bytes(TOTAL);
  for (size_t i = 0; i < TOTAL; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  loaded.back_end.start_delivery(bytes);
  EXPECT_TRUE(wait_until([&] { return loaded.back_end.delivered() >= 4096; }, loaded.back_end.delivery(),
                         std::chrono::seconds(30)));
  // The full ring refuses the next byte; until then it has taken no more.
  ASSERT_TRUE(wait_for([&] { return loaded.back_end.refusals() > 0; }));
  EXPECT_EQ(loaded.back_end.delivered(), 4096u);
  std::vector<uint8_t> read;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read.size() < TOTAL && std::chrono::steady_clock::now() < deadline) {
    loaded.host.run_ms(1);
    if (loaded.host.in(STATUS) & 0x02) read.push_back(loaded.host.in(DATA));
  }
  EXPECT_GT(loaded.back_end.finish(), 0);
  EXPECT_EQ(read, bytes);
}

}  // namespace
}  // namespace com_port_test
