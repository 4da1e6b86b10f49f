/*
 * Exercises the serial port module on two backends: a headless one, where each port is a pty with
 * a model of its lines and settings, and the real one on a device named in host.ini. A test opens
 * a port, moves bytes between it and the pty's master end, and then looks at the model, the log or
 * the termios settings. Blocking reads and modem waits are run on threads to see that a stop ends
 * them. The fixture resets the headless state around each test because it is shared by the
 * process.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/gui.h"
#include "platform/host.h"
#include "support/temp_folder.h"

namespace serial_test {
namespace {

constexpr SerialTimeouts WAITING = {100, 0, 1000, 0, 100};
constexpr SerialTimeouts AT_ONCE = {SERIAL_NO_WAIT, 0, 0, 0, 100};

// Reads count bytes from a descriptor, waiting up to 10 s in all.
std::string read_some(int fd, size_t count) {
  // Gives back what has come when the tries run out, so the caller's comparison shows a short
  // result. A pass that delivers a byte uses up a try too: count must not exceed 100.
  std::string got;
  for (int waits = 0; waits < 100 && got.size() < count; ++waits) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char byte;
    if (read(fd, &byte, 1) == 1) got += byte;
  }
  return got;
}

// Each call to serial_read_byte is one of 20 tries, whether it brings a byte or times out, so
// count must stay at 20 or below.
std::string read_bytes(SerialPort* port, size_t count) {
  std::string got;
  uint8_t byte;
  for (int tries = 0; tries < 20 && got.size() < count; ++tries)
    if (serial_read_byte(port, &byte) == SERIAL_DONE) got += static_cast<char>(byte);
  return got;
}

class SerialTest : public testing::Test {
 protected:
  void SetUp() override {
    serial_use_real(false);
    serial_headless_reset();
  }
  void TearDown() override {
    serial_headless_reset();
    serial_use_real(false);
  }
};

TEST_F(SerialTest, HeadlessBytesTravelBothWaysThroughThePty) {
  int master = serial_headless_master(3);
  ASSERT_GE(master, 0);
  EXPECT_EQ(serial_headless_master(3), master);  // one pty per port for the process
  // Ports run from 1 to 16: the numbers just outside are refused, here and by serial_open.
  EXPECT_EQ(serial_headless_master(0), -1);
  EXPECT_EQ(serial_headless_master(17), -1);
  SerialPort* port = serial_open(3, SerialSettings{}, WAITING);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(serial_open(3, SerialSettings{}, WAITING), nullptr);  // not shared
  ASSERT_EQ(serial_write_byte(port, 'A'), SERIAL_DONE);
  ASSERT_EQ(serial_write_byte(port, 'T'), SERIAL_DONE);
  EXPECT_TRUE(serial_drain(port));
  EXPECT_EQ(read_some(master, 2), "AT");
  ASSERT_EQ(write(master, "OK\r\n", 4), 4);
  EXPECT_EQ(read_bytes(port, 4), "OK\r\n");  // raw: no line editing, no translation
  // The port counts what it read; the next read begun says it is done with
  // the last byte.
  SerialHeadlessReads reads = serial_headless_reads(3);
  EXPECT_EQ(reads.bytes, 4u);
  EXPECT_FALSE(reads.read_again);
  serial_close(port);
  // Opening again keeps the port's read count at 4. The read below finds no byte, yet having begun
  // is enough to set read_again.
  port = serial_open(3, SerialSettings{}, AT_ONCE);
  ASSERT_NE(port, nullptr);
  uint8_t byte;
  EXPECT_EQ(serial_read_byte(port, &byte), SERIAL_TIMED_OUT);
  reads = serial_headless_reads(3);
  EXPECT_EQ(reads.bytes, 4u);
  EXPECT_TRUE(reads.read_again);
  serial_close(port);
}

TEST_F(SerialTest, AReadReturnsAtOnceWithoutWaitingTimeouts) {
  serial_headless_master(4);
  SerialPort* port = serial_open(4, SerialSettings{}, AT_ONCE);
  ASSERT_NE(port, nullptr);
  uint8_t byte;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serial_read_byte(port, &byte), SERIAL_TIMED_OUT);
  // Generous for a slow machine, but still below the 1000 that WAITING holds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  serial_close(port);
}

TEST_F(SerialTest, TheModelRecordsOutputsAndEscapes) {
  TempFolder dir;
  std::string log = dir.file("log.txt");
  setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
  gui_init();
  SerialSettings settings;
  settings.dtr = SERIAL_LINE_DISABLE;
  settings.stop_bits = SERIAL_STOP_ONE_AND_HALF;
  SerialPort* port = serial_open(5, settings, WAITING);
  ASSERT_NE(port, nullptr);
  // A snapshot held by value: later calls on the port do not show in it, so it is fetched again
  // below.
  SerialHeadlessModel model = serial_headless_model(5);
  EXPECT_TRUE(model.open);
  EXPECT_FALSE(model.dtr);
  EXPECT_TRUE(model.rts);
  EXPECT_EQ(model.settings.stop_bits, SERIAL_STOP_ONE_AND_HALF);
  serial_set_dtr(port, true);
  serial_set_break(port, true);
  serial_set_xon(port, false);
  serial_purge(port);
  model = serial_headless_model(5);
  EXPECT_TRUE(model.dtr);
  EXPECT_TRUE(model.brk);
  EXPECT_FALSE(model.xon);
  EXPECT_EQ(model.purges, 1u);
  serial_close(port);
  EXPECT_FALSE(serial_headless_model(5).open);
  gui_shutdown();
  unsetenv("RYT_HEADLESS_LOG");
  // Opening logs the replaced stop bits and then the initial state of DTR and RTS. The four calls
  // follow in order, and closing adds no line.
  EXPECT_EQ(read_file(log),
            "serial\tCOM5\tnotice\t1.5 stop bits are not available: 2 are used\n"
            "serial\tCOM5\tdtr\t0\n"
            "serial\tCOM5\trts\t1\n"
            "serial\tCOM5\tdtr\t1\n"
            "serial\tCOM5\tbreak\t1\n"
            "serial\tCOM5\txon\t0\n"
            "serial\tCOM5\tpurge\t1\n");
}

TEST_F(SerialTest, ModemLinesAndTheirChanges) {
  SerialPort* port = serial_open(6, SerialSettings{}, WAITING);
  ASSERT_NE(port, nullptr);
  serial_headless_set_lines(6, SERIAL_CTS | SERIAL_CD);
  // Looking at the lines does not use up the change: the wait that follows still reports it.
  EXPECT_EQ(serial_modem_lines(port), SERIAL_CTS | SERIAL_CD);
  // A change before the wait is not lost.
  EXPECT_EQ(serial_wait_modem_change(port, SERIAL_CTS | SERIAL_DSR | SERIAL_CD), SERIAL_CTS | SERIAL_CD);
  std::thread change([] {
    // The pause makes it likely that the wait has begun. If it has not, the change is kept for it
    // and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    serial_headless_set_lines(6, SERIAL_CTS | SERIAL_DSR | SERIAL_RI);
  });
  // RI is not asked for: only the DSR and CD changes come back.
  EXPECT_EQ(serial_wait_modem_change(port, SERIAL_DSR | SERIAL_CD | SERIAL_CTS), SERIAL_DSR | SERIAL_CD);
  change.join();
  serial_close(port);
}

TEST_F(SerialTest, AStopEndsEveryBlockingCall) {
  // The long timeout keeps the read from ending by itself before the stop arrives.
  SerialPort* port = serial_open(7, SerialSettings{}, {0, 0, 60000, 0, 100});
  ASSERT_NE(port, nullptr);
  uint32_t before = serial_stop_wakeups();
  int read_result = 0;
  // Starts at a value other than the 0 that a stopped wait returns, so the check proves that the
  // thread stored a result.
  uint32_t change = 1;
  std::thread reader([&] {
    uint8_t byte;
    read_result = serial_read_byte(port, &byte);
  });
  std::thread waiter([&] { change = serial_wait_modem_change(port, SERIAL_CTS); });
  // Stopping earlier could find the reader not yet blocked, and the test is about waking a call
  // that waits. The loop is bounded, so a reader that never blocks cannot hang the test.
  for (int waits = 0; waits < 10000 && serial_reads_waiting() == 0; ++waits)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  serial_stop(port);
  reader.join();
  waiter.join();
  EXPECT_EQ(read_result, SERIAL_STOPPED);
  EXPECT_EQ(change, 0u);
  // One wakeup for the read and one for the modem wait. The counter is not reset by the test,
  // hence the difference.
  EXPECT_EQ(serial_stop_wakeups() - before, 2u);
  uint8_t byte;
  EXPECT_EQ(serial_read_byte(port, &byte), SERIAL_STOPPED);  // it stays stopped
  EXPECT_EQ(serial_write_byte(port, 1), SERIAL_STOPPED);
  serial_close(port);
}

TEST_F(SerialTest, OpenFailures) {
  EXPECT_EQ(serial_open(0, SerialSettings{}, WAITING), nullptr);
  EXPECT_EQ(serial_open(17, SerialSettings{}, WAITING), nullptr);
  serial_headless_fail_open(8, true);
  EXPECT_EQ(serial_open(8, SerialSettings{}, WAITING), nullptr);
  serial_headless_fail_open(8, false);
  SerialSettings odd_rate;
  odd_rate.baud = 12345;
  EXPECT_EQ(serial_open(8, odd_rate, WAITING), nullptr);
  // Port 8 opens after two refusals, so a failed open does not leave it taken.
  SerialPort* port = serial_open(8, SerialSettings{}, WAITING);
  EXPECT_NE(port, nullptr);
  serial_close(port);
}

// The real backend on a pty's slave, named in host.ini: termios carries the
// bytes, and a device without modem lines is reported, not refused.
TEST_F(SerialTest, RealBackendOnTheDeviceHostIniNames) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
  std::string slave = ptsname(master);
  int watcher = open(slave.c_str(), O_RDWR | O_NOCTTY);  // sees the slave's settings
  ASSERT_GE(watcher, 0);
  TempFolder dir;
  // The stream is a temporary: it is closed at the end of this statement, and the line is on disk
  // before serial_open looks for COM2.
  std::ofstream(dir.file("host.ini")) << "[Serial]\nCOM2=" << slave << "\n";
  std::string program = host_program_folder();
  host_set_program_folder(dir.with_slash());
  serial_use_real(true);
  // The backend reports what the device lacks on stderr, which the end of the test searches.
  testing::internal::CaptureStderr();
  SerialSettings settings;
  settings.baud = 19200;
  settings.parity = SERIAL_PARITY_EVEN;
  settings.data_bits = 7;
  settings.cts_flow = true;
  SerialPort* port = serial_open(2, settings, WAITING);
  ASSERT_NE(port, nullptr);
  termios tio{};
  ASSERT_EQ(tcgetattr(watcher, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
  // (a pty keeps eight bits and no parity, so only flow control shows)
  EXPECT_EQ(tio.c_cflag & CRTSCTS, static_cast<tcflag_t>(CRTSCTS));
  // No line buffering and no echo: the single bytes below must pass without a line end, and must
  // not come back to the sender.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  ASSERT_EQ(serial_write_byte(port, 'Z'), SERIAL_DONE);
  EXPECT_EQ(read_some(master, 1), "Z");
  ASSERT_EQ(write(master, "q", 1), 1);
  EXPECT_EQ(read_bytes(port, 1), "q");
  // Without real modem lines the port answers as if a ready device were connected: CTS, DSR and CD
  // on, RI off.
  EXPECT_EQ(serial_modem_lines(port), SERIAL_CTS | SERIAL_DSR | SERIAL_CD);
  serial_close(port);
  std::string errors = testing::internal::GetCapturedStderr();
  // The program folder is process-wide, so the saved one is put back for the tests that follow.
  host_set_program_folder(program);
  close(watcher);
  close(master);
  EXPECT_NE(errors.find("COM2: CTS flow control"), std::string::npos) << errors;
  EXPECT_NE(errors.find("COM2: " + slave + " has no modem lines"), std::string::npos) << errors;
}

}  // namespace
}  // namespace serial_test
