// vcom.2: the COM port back ends of plvcom2 (threaded) and plvcom2a
// (polling) on the headless COM ports, driven through com.2's ports.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/serial.h"
#include "plugins/pdx/framework/addon_ui_interfaces.h"
#include "plugins/pdx/serial/serial_link.h"
#include "tests/pdx/pdx_fixture.h"
#include "tests/support/open_descriptors.h"

namespace com_back_end_test {
namespace {

// Loads an add-on into an emulated host and checks it from both sides: what the guest sees on DATA
// and STATUS, and what the headless serial model or its pty master holds. VcomHost places the
// settings blocks before the load, EVENT_OPEN applies them to a port, EVENT_CLOSE releases it, and
// stored settings are compared after shutdown. Threads run in real time while guest time moves
// only when driven, so threaded results are polled for with a bound. The page tests work the
// dialogs by control id and check the same blocks.
constexpr uint32_t DATA = 0x30;
constexpr uint32_t STATUS = 0x32;
// Unlike DATA and STATUS, which are I/O port addresses, COM and VCOM are ids handed to the host to
// look up a component or its instance.
constexpr uint32_t COM = 0x2C;
constexpr uint32_t VCOM = 0x54;
constexpr uint8_t RX_READY = 0x02;
constexpr uint8_t DSR = 0x80;
constexpr uint8_t MODEM_CS = 0x40;
constexpr uint8_t MODEM_CD = 0x20;
constexpr uint64_t RECEIVE_PERIOD_UNITS = 104857;

// The "com2" block: line flags, monitor word, baud, port, parity, bits,
// stop, DTR mode, RTS mode.
std::vector<uint8_t> com2_block(uint16_t flags, uint16_t monitor, uint32_t baud, uint8_t port, uint8_t parity,
                                uint8_t bits, uint8_t stop, uint8_t dtr_mode = 0, uint8_t rts_mode = 0) {
  // Bytes 14 and 15 stay zero, and the tests compare whole vectors, so an add-on that stored
  // anything there would fail too.
  std::vector<uint8_t> b(16, 0);
  // The words are copied in the machine's own byte order. On a little-endian machine flags 0x1303
  // become the bytes 03 13, the order in which LineSettingsReachThePort puts them together again.
  std::memcpy(&b[0], &flags, 2);
  std::memcpy(&b[2], &monitor, 2);
  std::memcpy(&b[4], &baud, 4);
  b[8] = port;
  b[9] = parity;
  b[10] = bits;
  b[11] = stop;
  b[12] = dtr_mode;
  b[13] = rts_mode;
  return b;
}

// Layout of the "vcom2ts" block: the count in bytes 0 to 3, the wait switch in byte 4, the
// transmit buffer switch in byte 5, and two bytes left zero.
std::vector<uint8_t> timing_block(uint32_t count, uint8_t wait, uint8_t tx_buffer) {
  std::vector<uint8_t> b(8, 0);
  std::memcpy(&b[0], &count, 4);
  b[4] = wait;
  b[5] = tx_buffer;
  return b;
}

// A host with plvcom2 (or plvcom2a) and its own back end, the settings
// blocks given before the load.
struct VcomHost {
  // An empty vector leaves its key out of the settings altogether, which differs from a block of
  // zeros. StoredSettingsAreValidated covers both.
  VcomHost(const char* addon, const std::vector<uint8_t>& com2, const std::vector<uint8_t>& timing = {},
           PilvoxHostOptions options = {})
      : host(options) {
    if (!com2.empty()) host.settings()["com2"] = SettingsBlock{STREAM_TYPE_BLOCKS, com2};
    if (!timing.empty()) host.settings()["vcom2ts"] = SettingsBlock{STREAM_TYPE_BLOCKS, timing};
    // The result is kept because gtest's ASSERT macros cannot be used in a constructor. Tests must
    // assert it themselves before they touch the instances.
    loaded = host.load(pdx_path(addon));
  }
  // Tests that compare stored settings call shutdown on their own first, so this one runs only if
  // the host still reports itself loaded.
  ~VcomHost() {
    if (host.loaded()) host.shutdown();
  }
  // Needs a successful load, as the instance pointer is used unchecked.
  uint8_t modem() { return static_cast<ComPortIface*>(host.instance(COM))->modem_bits(); }
  PilvoxHost host;
  bool loaded = false;
};

class VcomTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { gui_init(); }
  void SetUp() override {
    // Real ports are switched off before anything is loaded, so no test depends on the hardware of
    // the machine it runs on.
    serial_use_real(false);
    serial_headless_reset();
  }
  void TearDown() override {
    // A dialog driver captures locals of its test by reference, so it must not stay installed once
    // that test has returned.
    gui_set_dialog_driver(nullptr);
    serial_headless_reset();
  }
};

// Waits up to idle_polls × 100 ms with nothing coming.
std::string read_master(int master, size_t count, int idle_polls = 100) {
  // Idle polls are added up over the whole call and are not reset by a byte. On running out the
  // function returns what it has, so callers must check the length.
  std::string got;
  for (int idle = 0; idle < idle_polls && got.size() < count;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      ++idle;
      continue;
    }
    // Reading one byte at a time means nothing beyond count is taken from the line.
    char byte;
    if (read(master, &byte, 1) == 1) got += byte;
  }
  return got;
}

// The guest reads what arrived, as the BIOS does: status, then data.
std::string guest_reads(PilvoxHost& host, size_t count) {
  // Every step advances guest time by one period before looking at STATUS, since a byte reaches
  // the guest only as its time passes. The step limit turns a lost byte into a short result
  // instead of an endless loop.
  std::string got;
  for (int steps = 0; steps < 200000 && got.size() < count; ++steps) {
    host.run_units(RECEIVE_PERIOD_UNITS);
    // The pause comes only on every 64th step, and only if no byte was ready. It gives the reader
    // thread real time to catch up with guest time, which runs much faster.
    if (host.in(STATUS) & RX_READY) got += static_cast<char>(host.in(DATA));
    else if (steps % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

TEST_F(VcomTest, StoredSettingsAreValidated) {
  struct Case {
    const char* name;
    std::vector<uint8_t> com2, timing;
    std::vector<uint8_t> stored_com2, stored_timing;
  };
  // Each field is corrected on its own. In the first case baud 115200, port 17, parity 0, 4 bits
  // and stop 4 become 9600, 0, 1, 8 and 1, and the count 5000 becomes 1000, while flags, monitor
  // word and both modes are kept. "Good values stay" sits on the limits: port 16, parity 3, 5
  // bits, stop 3 and count 1000.
  const Case cases[] = {
      {"out of range", com2_block(0x0103, 1, 115200, 17, 0, 4, 4, 2, 1), timing_block(5000, 1, 1),
       com2_block(0x0103, 1, 9600, 0, 1, 8, 1, 2, 1), timing_block(1000, 1, 1)},
      {"a zero block", std::vector<uint8_t>(16, 0), std::vector<uint8_t>(8, 0),
       com2_block(0, 0, 9600, 0, 1, 8, 1), timing_block(0, 0, 0)},
      {"missing blocks read as zeros", {}, {}, com2_block(0, 0, 9600, 0, 1, 8, 1), timing_block(0, 0, 0)},
      {"good values stay", com2_block(0x1203, 0, 19200, 16, 3, 5, 3, 1, 2), timing_block(1000, 0, 1),
       com2_block(0x1203, 0, 19200, 16, 3, 5, 3, 1, 2), timing_block(1000, 0, 1)},
      {"parity above 3, stop 0", com2_block(0, 0, 300, 1, 4, 9, 0), {}, com2_block(0, 0, 300, 1, 1, 8, 1),
       timing_block(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VcomHost v("plvcom2", c.com2, c.timing);
    ASSERT_TRUE(v.loaded);
    // Shut down by hand so that the settings are read in the state the add-on finally leaves them.
    // The host object itself lives on until the end of the round.
    v.host.shutdown();
    EXPECT_EQ(v.host.settings()["com2"].bytes, c.stored_com2);
    EXPECT_EQ(v.host.settings()["vcom2ts"].bytes, c.stored_timing);
  }
}

TEST_F(VcomTest, OpenFailsAtOnceWithoutAPort) {
  VcomHost v("plvcom2", com2_block(0, 0, 9600, 0, 1, 8, 1));
  ASSERT_TRUE(v.loaded);
  v.host.event(EVENT_OPEN);
  // Port 0 in the block selects no port, so every model has to stay closed, not just one.
  for (int port = 1; port <= SERIAL_PORT_COUNT; ++port) EXPECT_FALSE(serial_headless_model(port).open) << port;
  // Bytes still go at once: the guest never waits on a port that is not there.
  v.host.out(DATA, 0x41);
  // Two bytes are needed: with a transmitter that never finishes, a single byte could move on and
  // leave the data register free. Status bits 0x01 and 0x04 must both be set again, meaning ready
  // and empty.
  v.host.out(DATA, 0x42);
  EXPECT_EQ(v.host.in(STATUS) & 0x05, 0x05);

  // This port number is valid but its open is made to fail, a different path from having no port
  // chosen.
  serial_headless_fail_open(2, true);
  VcomHost failing("plvcom2", com2_block(0, 0, 9600, 2, 1, 8, 1));
  failing.host.event(EVENT_OPEN);
  EXPECT_FALSE(serial_headless_model(2).open);
}

TEST_F(VcomTest, LineSettingsReachThePort) {
  struct Case {
    const char* addon;
    std::vector<uint8_t> com2;
    SerialSettings expected;
  };
  // Builds the expected settings in the argument order of the table rows below.
  auto line = [](uint32_t baud, uint8_t bits, SerialParity parity, SerialStopBits stop, bool cts, bool dsr,
                 bool sensitivity, SerialLineControl dtr, SerialLineControl rts) {
    SerialSettings s;
    s.baud = baud;
    s.data_bits = bits;
    s.parity = parity;
    s.stop_bits = stop;
    s.cts_flow = cts;
    s.dsr_flow = dsr;
    s.dsr_sensitivity = sensitivity;
    s.dtr = dtr;
    s.rts = rts;
    return s;
  };
  // Flag 0x01 puts the DTR mode byte into effect and 0x02 the RTS one. With flags 0 the modes 1
  // and 2 are ignored and both lines are disabled; with 0x0002 only RTS mode 2 counts and gives a
  // handshake. Parity 1, 2, 3 stands for none, odd, even, and stop 1, 2, 3 for 1, 1.5 and 2 bits.
  const Case cases[] = {
      {"plvcom2", com2_block(0x1303, 0, 4800, 9, 2, 7, 3, 2, 1),
       line(4800, 7, SERIAL_PARITY_ODD, SERIAL_STOP_TWO, true, true, true, SERIAL_LINE_HANDSHAKE, SERIAL_LINE_ENABLE)},
      {"plvcom2", com2_block(0x0000, 0, 2400, 9, 3, 6, 2, 1, 2),
       line(2400, 6, SERIAL_PARITY_EVEN, SERIAL_STOP_ONE_AND_HALF, false, false, false, SERIAL_LINE_DISABLE,
            SERIAL_LINE_DISABLE)},
      {"plvcom2", com2_block(0x0002, 0, 1200, 9, 1, 8, 1, 1, 2),
       line(1200, 8, SERIAL_PARITY_NONE, SERIAL_STOP_ONE, false, false, false, SERIAL_LINE_DISABLE,
            SERIAL_LINE_HANDSHAKE)},
      // The polling build keeps the flags and modes without effect.
      {"plvcom2a", com2_block(0x1303, 0, 4800, 9, 2, 7, 3, 0, 0),
       line(4800, 7, SERIAL_PARITY_ODD, SERIAL_STOP_TWO, false, false, false, SERIAL_LINE_ENABLE,
            SERIAL_LINE_ENABLE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addon) + " flags " + std::to_string(c.com2[0] | c.com2[1] << 8));
    VcomHost v(c.addon, c.com2);
    ASSERT_TRUE(v.loaded);
    v.host.event(EVENT_OPEN);
    // The model is held as a local copy, so the check after EVENT_CLOSE has to ask for a new one.
    SerialHeadlessModel model = serial_headless_model(9);
    ASSERT_TRUE(model.open);
    const SerialSettings& s = model.settings;
    const SerialSettings& e = c.expected;
    EXPECT_EQ(s.baud, e.baud);
    EXPECT_EQ(s.data_bits, e.data_bits);
    EXPECT_EQ(s.parity, e.parity);
    EXPECT_EQ(s.stop_bits, e.stop_bits);
    EXPECT_EQ(s.cts_flow, e.cts_flow);
    EXPECT_EQ(s.dsr_flow, e.dsr_flow);
    EXPECT_EQ(s.dsr_sensitivity, e.dsr_sensitivity);
    EXPECT_EQ(s.dtr, e.dtr);
    EXPECT_EQ(s.rts, e.rts);
    // The next row opens port 9 again, so it must be released here.
    v.host.event(EVENT_CLOSE);
    EXPECT_FALSE(serial_headless_model(9).open);
  }
}

TEST_F(VcomTest, GuestRtsAndDtr) {
  struct Case {
    const char* addon;
    uint16_t flags;
    uint16_t stored_monitor;  // 1: monitoring off
    bool cts_follows;         // the guest sees its RTS as CTS, its DTR as DSR
    bool port_follows;        // the COM port's RTS and DTR follow the guest's
  };
  // With plvcom2 the monitor word decides what the guest sees and the flags decide who drives the
  // port. Monitoring off loops the guest's own RTS and DTR back to it, and flags 0x0003 leave the
  // port's lines to the configured modes. The polling build loops back even with monitor word 0.
  const Case cases[] = {
      {"plvcom2", 0x0000, 1, true, true},
      {"plvcom2", 0x0000, 0, false, true},
      {"plvcom2", 0x0003, 1, true, false},
      {"plvcom2a", 0x0000, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addon) + " flags " + std::to_string(c.flags) + " monitor " +
                 std::to_string(c.stored_monitor));
    serial_headless_set_lines(10, 0);
    VcomHost v(c.addon, com2_block(c.flags, c.stored_monitor, 9600, 10, 1, 8, 1, 0, 0));
    ASSERT_TRUE(v.loaded);
    v.host.event(EVENT_OPEN);
    // The lines after opening depend on the settings, so they are noted here as the reference for
    // rows where the guest must not move them.
    bool rts_before = serial_headless_model(10).rts;
    bool dtr_before = serial_headless_model(10).dtr;
    // The first write to STATUS is taken as the mode byte. Without it the following 0x22 would be
    // read as the mode and no line would change.
    v.host.out(STATUS, 0x4E);  // mode
    v.host.out(STATUS, 0x22);  // RTS and DTR on
    uint8_t modem_on = v.modem();
    EXPECT_EQ((v.host.in(STATUS) & DSR) != 0, c.cts_follows);
    // Where the port follows, the line must be on; otherwise it must still be what it was after
    // opening.
    EXPECT_EQ(serial_headless_model(10).rts, c.port_follows || rts_before);
    EXPECT_EQ(serial_headless_model(10).dtr, c.port_follows || dtr_before);
    v.host.out(STATUS, 0x00);  // both off
    // Comparing the two readings by exclusive or shows whether the bit moved, without depending on
    // which level means active.
    EXPECT_EQ((v.modem() ^ modem_on) & MODEM_CS, c.cts_follows ? MODEM_CS : 0);
    if (c.port_follows) {
      EXPECT_FALSE(serial_headless_model(10).rts);
      EXPECT_FALSE(serial_headless_model(10).dtr);
    } else {
      EXPECT_EQ(serial_headless_model(10).rts, rts_before);
    }
    v.host.event(EVENT_CLOSE);
  }
}

TEST_F(VcomTest, ModemLinesRefreshAndFollowChanges) {
  serial_headless_set_lines(11, SERIAL_CTS | SERIAL_DSR);
  VcomHost v("plvcom2", com2_block(0, 0, 9600, 11, 1, 8, 1));  // monitoring on
  ASSERT_TRUE(v.loaded);
  uint8_t idle = v.modem();
  v.host.event(EVENT_OPEN);
  EXPECT_EQ(v.modem(), idle);  // nothing read until asked
  // The inputs start all active: CD off is the change.
  v.host.event(EVENT_MODEM_REFRESH);
  EXPECT_EQ(v.modem() ^ idle, MODEM_CD);
  EXPECT_TRUE(v.host.in(STATUS) & DSR);
  // The modem-status thread passes a change on by itself.
  serial_headless_set_lines(11, SERIAL_CD);
  bool seen = false;
  for (int waits = 0; waits < 1000 && !seen; ++waits) {
    // Both views must be right in the same pass, because the thread may still be between passing
    // on one change and the next. The loop allows about ten seconds.
    seen = (v.modem() ^ idle) == MODEM_CS && !(v.host.in(STATUS) & DSR);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

TEST_F(VcomTest, AStopDuringABlockingReadEndsThroughTheStopDescriptor) {
  VcomHost v("plvcom2", com2_block(0, 1, 9600, 12, 1, 8, 1));  // monitoring off: the reader alone blocks
  ASSERT_TRUE(v.loaded);
  // Creating the pty first counts its descriptors in the baseline; otherwise the final comparison
  // would take them for a leak.
  serial_headless_master(12);  // the pty lives as long as the process
  int baseline = open_descriptors();
  uint32_t wakeups = serial_stop_wakeups();
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 100; ++round) {
    v.host.event(EVENT_OPEN);
    ASSERT_TRUE(serial_headless_model(12).open);
    // Closing before the reader has entered its read would end it without a wake-up, and the count
    // of 100 below would not be reached. The deadline keeps a reader that never starts from
    // hanging the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (serial_reads_waiting() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(serial_reads_waiting(), 1);
    v.host.event(EVENT_CLOSE);
    EXPECT_EQ(serial_reads_waiting(), 0);  // the reader is joined
    EXPECT_FALSE(serial_headless_model(12).open);
  }
  // Each read of a second's time-out ended through the stop, not by time.
  EXPECT_EQ(serial_stop_wakeups() - wakeups, 100u);
  // If the reads ended by their one-second time-out instead, a hundred rounds would take around a
  // hundred seconds and miss this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // A hundred open and close rounds must leave no descriptor behind, neither the port's nor the
  // one used for stopping.
  EXPECT_EQ(open_descriptors(), baseline);
}

TEST_F(VcomTest, BytesBothWaysAndARefusedByteKept) {
  for (const char* addon : {"plvcom2", "plvcom2a"}) {
    SCOPED_TRACE(addon);
    int master = serial_headless_master(13);
    VcomHost v(addon, com2_block(0, 0, 9600, 13, 1, 8, 1));
    ASSERT_TRUE(v.loaded);
    v.host.event(EVENT_OPEN);
    v.host.out(DATA, 'h');
    v.host.out(DATA, 'i');
    EXPECT_EQ(read_master(master, 2), "hi");
    // More than com.2's ring holds: the refused bytes wait and none is lost.
    std::string sent;
    // The running alphabet makes a lost or swapped byte show up as a mismatch, where equal bytes
    // would reveal only a wrong length.
    for (int i = 0; i < 4500; ++i) sent += static_cast<char>('a' + i % 26);
    std::thread far([&] {
      for (size_t at = 0; at < sent.size();) {
        // A write may accept just part of the data, so the position advances by what was really
        // taken.
        ssize_t put = write(master, sent.data() + at, sent.size() - at);
        if (put > 0) at += static_cast<size_t>(put);
      }
    });
    far.join();
    // The port holds 4096 and the back end one refused byte; the rest waits
    // unread in the line.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Starts at -1, so an ioctl that never succeeds cannot pass for the expected 4500 - 4097 =
    // 403.
    int unread = -1;
    for (int waits = 0; waits < 1000 && unread != 4500 - 4097; ++waits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ioctl(slave, FIONREAD, &unread);
    }
    close(slave);
    EXPECT_EQ(unread, 4500 - 4097);
    // The guest has read nothing up to here. Every byte it takes now makes room, so the refused
    // byte must go in first and the 403 still in the line after it, in order.
    std::string got = guest_reads(v.host, sent.size());
    EXPECT_EQ(got.size(), sent.size());
    // Compared as a bool so that a failure does not print two strings of 4500 characters.
    EXPECT_TRUE(got == sent);
    v.host.event(EVENT_CLOSE);
  }
}

// While the far end holds the output, the 256-byte ring fills; what does
// not fit is dropped but still reported sent, so the port empties in the
// end and the guest is not left waiting.
TEST_F(VcomTest, AFullTransmitRingDropsButReportsTheByteSent) {
  int master = serial_headless_master(14);
  VcomHost v("plvcom2", com2_block(0, 1, 9600, 14, 1, 8, 1));
  ASSERT_TRUE(v.loaded);
  v.host.event(EVENT_OPEN);
  auto* back_end = static_cast<SerialBackEnd*>(v.host.instance(VCOM));
  // Output is held before the first byte is written; otherwise the writer would drain the ring
  // during the loop and nothing might overflow.
  back_end->set_flow(false);
  // The guest writes without looking at STATUS, so 300 bytes meet a ring of 256 and some 44 find
  // no room.
  for (int i = 0; i < 300; ++i) v.host.out(DATA, static_cast<uint8_t>(i));
  back_end->set_flow(true);
  bool empty = false;
  for (int waits = 0; waits < 1000 && !empty; ++waits) {
    empty = (v.host.in(STATUS) & 0x04) != 0;
    if (!empty) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(empty);
  std::string got = read_master(master, 300, 5);  // all of it was written already
  // The exact number depends on how many bytes had left the ring when output was held, so the test
  // asks for nearly a full ring but fewer than the 300 written.
  EXPECT_GE(got.size(), 250u);
  EXPECT_LT(got.size(), 300u);
  v.host.event(EVENT_CLOSE);
}

TEST_F(VcomTest, StatusReadsWaitWhenAsked) {
  struct Case {
    uint8_t wait;
    uint32_t count;
    uint64_t units;
  };
  // Time passes only if the switch is on and the count is not zero: count 3 costs three
  // thousandths of a millisecond in host units. Either one at zero makes the read free.
  for (const Case& c : {Case{1, 3, 3 * (HOST_UNITS_PER_MS / 1000)}, Case{0, 3, 0}, Case{1, 0, 0}}) {
    VcomHost v("plvcom2a", com2_block(0, 0, 9600, 0, 1, 8, 1), timing_block(c.count, c.wait, 0));
    ASSERT_TRUE(v.loaded);
    uint64_t before = v.host.elapsed_units();
    v.host.in(STATUS);
    EXPECT_EQ(v.host.elapsed_units() - before, c.units) << int(c.wait) << " " << c.count;
  }
}

// ---- pages ----

PageIface* page_of(VcomHost& v) {
  return static_cast<PageIface*>(v.host.component(VCOM)->add_pages(v.host.page_site()));
}

// Pairs the text of each row with its attached value, because the settings store the value and not
// the row index.
std::vector<std::pair<std::string, intptr_t>> rows_of(WindowHandle window, int id) {
  std::vector<std::pair<std::string, intptr_t>> rows;
  for (int row = 0; row < gui_dlg_row_count(window, id); ++row)
    rows.emplace_back(gui_dlg_row_text(window, id, row, 0), gui_dlg_row_data(window, id, row));
  return rows;
}

// Packs the notification code into the high word and the control id into the low word, as
// WM_COMMAND expects. Tests send it after changing a control, since a change made by program does
// not notify the dialog by itself.
void command(WindowHandle window, int id, uint32_t code) {
  gui_send_message(window, WM_COMMAND, static_cast<WParam>(code << 16 | static_cast<uint32_t>(id)), 0);
}

TEST_F(VcomTest, TheThreadedPage) {
  PilvoxHostOptions options;
  VcomHost v("plvcom2", com2_block(0x0001, 0, 19200, 3, 3, 7, 2, 2, 1), {}, options);
  ASSERT_TRUE(v.loaded);
  PageIface* page = page_of(v);
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(page->title(), "Com#1");
  WindowHandle w = page->create(0);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(gui_dialog_id(w), 160);
  auto ports = rows_of(w, 1040);
  ASSERT_EQ(ports.size(), 16u);
  EXPECT_EQ(ports[0], std::make_pair(std::string("COM1"), intptr_t{1}));
  EXPECT_EQ(ports[15], std::make_pair(std::string("COM16"), intptr_t{16}));
  EXPECT_EQ(rows_of(w, 1041).size(), 7u);
  EXPECT_EQ(rows_of(w, 1041)[6], std::make_pair(std::string("19200"), intptr_t{19200}));
  EXPECT_EQ(rows_of(w, 1043), (std::vector<std::pair<std::string, intptr_t>>{{"none", 1}, {"odd", 2}, {"even", 3}}));
  EXPECT_EQ(rows_of(w, 1044), (std::vector<std::pair<std::string, intptr_t>>{{"1", 1}, {"1.5", 2}, {"2", 3}}));
  EXPECT_EQ(rows_of(w, 1046),
            (std::vector<std::pair<std::string, intptr_t>>{{"Disable", 0}, {"Enable", 1}, {"Handshake", 2}}));
  // The stored settings show.
  EXPECT_EQ(gui_dlg_sel(w, 1040), 2);
  EXPECT_EQ(gui_dlg_sel(w, 1041), 6);
  EXPECT_EQ(gui_dlg_sel(w, 1042), 2);
  EXPECT_EQ(gui_dlg_sel(w, 1043), 2);
  EXPECT_EQ(gui_dlg_sel(w, 1044), 1);
  EXPECT_EQ(gui_dlg_sel(w, 1045), 2);
  EXPECT_TRUE(gui_dlg_checked(w, 1060));
  EXPECT_FALSE(gui_dlg_checked(w, 1061));
  EXPECT_TRUE(gui_dlg_checked(w, 1062));  // a zero monitor word: monitoring on
  EXPECT_TRUE(gui_dlg_enabled(w, 1045));
  EXPECT_FALSE(gui_dlg_enabled(w, 1046));  // RTS unchecked
  // A selection is stored; the check box enables its mode.
  gui_dlg_set_sel(w, 1041, 0);
  command(w, 1041, CBN_SELCHANGE);
  // Checking this box sets flag 0x0002 next to the stored 0x0001, which gives the 0x0003 compared
  // at the end.
  gui_dlg_check(w, 1061, true);
  command(w, 1061, BN_CLICKED);
  EXPECT_TRUE(gui_dlg_enabled(w, 1046));
  gui_dlg_check(w, 1062, false);
  command(w, 1062, BN_CLICKED);
  // "&Reset": 9600, 8 bits, none, one stop bit, both modes "Disable".
  EXPECT_EQ(gui_dlg_text(w, 1059), "&Reset");
  command(w, 1059, BN_CLICKED);
  EXPECT_EQ(gui_dlg_sel(w, 1041), 5);
  // The page learns of the running guest through refresh, so the state is set first. Every control
  // is then locked, Reset and the button for the further dialog included.
  v.host.set_running(true);
  page->refresh();
  for (int id : {1040, 1041, 1042, 1043, 1044, 1045, 1046, 1060, 1061, 1062, 1059, 1092})
    EXPECT_FALSE(gui_dlg_enabled(w, id)) << id;
  gui_destroy_window(w);
  page->destroy(DESTROY_FREE);
  v.host.forget_pages();
  v.host.shutdown();
  // Reset kept the port and the line flags; monitoring off is stored as 1.
  EXPECT_EQ(v.host.settings()["com2"].bytes, com2_block(0x0003, 1, 9600, 3, 1, 8, 1, 0, 0));
}

TEST_F(VcomTest, TheMoreDialog) {
  for (bool japanese : {false, true}) {
    PilvoxHostOptions options;
    options.japanese = japanese;
    VcomHost v("plvcom2", com2_block(0, 0, 9600, 1, 1, 8, 1), timing_block(5000, 0, 1), options);
    ASSERT_TRUE(v.loaded);
    PageIface* page = page_of(v);
    WindowHandle w = page->create(0);
    int id = 0;
    std::string shown;
    // Each flag starts as the opposite of what is expected, so the test also fails if the driver
    // never runs.
    bool count_enabled_before = true, count_enabled_after = false, tx_after_reset = true;
    // The driver stands in for the user and runs while the command further down has the dialog
    // open; its findings are checked after that dialog closes.
    gui_set_dialog_driver([&](WindowHandle d) {
      id = gui_dialog_id(d);
      shown = gui_dlg_text(d, 1006);
      count_enabled_before = gui_dlg_enabled(d, 1006);
      gui_dlg_check(d, 1061, true);
      command(d, 1061, BN_CLICKED);
      count_enabled_after = gui_dlg_enabled(d, 1006);
      gui_dlg_set_text(d, 1006, "2500");
      command(d, 1059, BN_CLICKED);  // both boxes off, the count stays
      tx_after_reset = gui_dlg_checked(d, 1029);
      // Reset has just cleared this box, so it is checked again before OK. That is why the stored
      // block ends with wait 1 but transmit buffer 0.
      gui_dlg_check(d, 1061, true);
      command(d, 1061, BN_CLICKED);
      gui_dlg_set_text(d, 1006, "777");
      command(d, IDOK, BN_CLICKED);
    });
    command(w, 1092, BN_CLICKED);
    gui_set_dialog_driver(nullptr);
    EXPECT_EQ(id, japanese ? 419 : 418);
    EXPECT_EQ(shown, "1,000");  // the stored 5000 is clipped
    EXPECT_FALSE(count_enabled_before);
    EXPECT_TRUE(count_enabled_after);
    EXPECT_FALSE(tx_after_reset);
    gui_destroy_window(w);
    page->destroy(DESTROY_FREE);
    v.host.forget_pages();
    v.host.shutdown();
    EXPECT_EQ(v.host.settings()["vcom2ts"].bytes, timing_block(777, 1, 0));
  }
}

TEST_F(VcomTest, ThePollingPageAndTheAlternativeTemplates) {
  struct Case {
    const char* addon;
    bool alt;
    int template_id;
    bool has_modes;
  };
  for (const Case& c : {Case{"plvcom2a", false, 161, false}, Case{"plvcom2a", true, 164, false},
                        Case{"plvcom2", true, 158, true}}) {
    PilvoxHostOptions options;
    options.alt_template = c.alt;
    VcomHost v(c.addon, com2_block(0, 0, 600, 4, 2, 5, 1), {}, options);
    ASSERT_TRUE(v.loaded);
    PageIface* page = page_of(v);
    WindowHandle w = page->create(0);
    EXPECT_EQ(gui_dialog_id(w), c.template_id);
    EXPECT_EQ(gui_dlg_sel(w, 1040), 3);
    EXPECT_EQ(gui_dlg_sel(w, 1041), 1);
    // The mode, flag and monitoring controls and the button for the further dialog belong to the
    // threaded build's templates; the polling ones must lack all of them.
    for (int id : {1045, 1046, 1060, 1061, 1062, 1092}) EXPECT_EQ(gui_dlg_exists(w, id), c.has_modes) << id;
    // Row 3 stands for 8 data bits, which must replace the stored 5 in byte 10 of the block.
    gui_dlg_set_sel(w, 1042, 3);
    command(w, 1042, CBN_SELCHANGE);
    gui_destroy_window(w);
    page->destroy(DESTROY_FREE);
    v.host.forget_pages();
    v.host.shutdown();
    EXPECT_EQ(v.host.settings()["com2"].bytes[10], 8);
  }
}

}  // namespace
}  // namespace com_back_end_test
