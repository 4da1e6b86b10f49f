// COM ports: open COM n with line settings and time-outs, read and write a
// byte, drain, the modem outputs (RTS, DTR), break, XON/XOFF, the modem
// inputs (CTS, DSR, CD) and waiting for their changes, purge, close. Every
// blocking call also wakes on the port's stop descriptor: after
// serial_stop, reads, writes and waits end at once until the port is closed.
//
// Two backends. Headless: a pty pair per port, made on first use and kept
// for the process; the test holds the master as the far end. The modem
// lines, break and flow are a recorded model (output suspended by XOFF holds
// writes until it resumes or they time out) (each change logged as
// "serial<TAB>COMn<TAB>WHAT<TAB>VALUE") that tests set and read; open
// failures can be injected. Real: termios on the device host.ini names
// ([Serial] COM1 ... COM16, default /dev/ttyS0 ...), the TIOCM* calls for
// the modem lines (their changes polled every 10 ms), break, tcflow, tcflush
// and tcdrain. A device without modem lines gives a notice, not a failure.
// Settings termios cannot take are replaced, each with a notice on standard
// error and in the headless log.
//
// Thread safety: one port may be used by several threads at once (a writer,
// a reader and a modem-status thread); open and close are the owner's.
#pragma once

#include <cstdint>
#include <string>

constexpr int SERIAL_PORT_COUNT = 16;

enum SerialParity : uint8_t { SERIAL_PARITY_NONE, SERIAL_PARITY_ODD, SERIAL_PARITY_EVEN };
enum SerialStopBits : uint8_t { SERIAL_STOP_ONE, SERIAL_STOP_ONE_AND_HALF, SERIAL_STOP_TWO };
enum SerialLineControl : uint8_t { SERIAL_LINE_DISABLE, SERIAL_LINE_ENABLE, SERIAL_LINE_HANDSHAKE };

struct SerialSettings {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;
  SerialParity parity = SERIAL_PARITY_NONE;
  SerialStopBits stop_bits = SERIAL_STOP_ONE;
  bool cts_flow = false;         // output waits for CTS
  bool dsr_flow = false;         // output waits for DSR
  bool dsr_sensitivity = false;  // input ignored while DSR is off
  SerialLineControl dtr = SERIAL_LINE_ENABLE;
  SerialLineControl rts = SERIAL_LINE_ENABLE;
};

// Milliseconds. A read waits up to read_total_constant for its byte; an
// interval of SERIAL_NO_WAIT with no total returns at once with what has
// arrived. A write waits up to write_total_constant to be taken.
constexpr uint32_t SERIAL_NO_WAIT = 0xFFFFFFFF;
struct SerialTimeouts {
  uint32_t read_interval = 0;
  uint32_t read_total_multiplier = 0;
  uint32_t read_total_constant = 0;
  uint32_t write_total_multiplier = 0;
  uint32_t write_total_constant = 0;
};

// Modem lines, as bits.
constexpr uint32_t SERIAL_CTS = 0x01;
constexpr uint32_t SERIAL_DSR = 0x02;
constexpr uint32_t SERIAL_CD = 0x04;
constexpr uint32_t SERIAL_RI = 0x08;

// Results of the byte calls.
constexpr int SERIAL_DONE = 1;
constexpr int SERIAL_TIMED_OUT = 0;
constexpr int SERIAL_FAILED = -1;
constexpr int SERIAL_STOPPED = -2;

struct SerialPort;  // opaque

// Null for a port outside 1-16 or a device that cannot be opened or set.
SerialPort* serial_open(int port, const SerialSettings& settings, const SerialTimeouts& timeouts);
void serial_close(SerialPort* port);

int serial_read_byte(SerialPort* port, uint8_t* byte);
int serial_write_byte(SerialPort* port, uint8_t byte);
// Waits until everything written has gone out.
bool serial_drain(SerialPort* port);
// Drops what is waiting either way.
void serial_purge(SerialPort* port);

void serial_set_rts(SerialPort* port, bool on);
void serial_set_dtr(SerialPort* port, bool on);
void serial_set_break(SerialPort* port, bool on);
// Output resumed (as if XON came) or suspended (as if XOFF came).
void serial_set_xon(SerialPort* port, bool on);

// The modem inputs now (SERIAL_CTS | SERIAL_DSR | SERIAL_CD | SERIAL_RI).
uint32_t serial_modem_lines(SerialPort* port);
// Waits until one of the lines in mask differs from when it was last
// reported (at first, from the open); returns the changed ones, 0 when
// stopped.
uint32_t serial_wait_modem_change(SerialPort* port, uint32_t mask);

// Wakes every blocking call of the port, now and until it is closed.
void serial_stop(SerialPort* port);

// ---------------------------------------------------------------------------
// Backend choice and headless controls.

// The real backend for the sdl backend, else headless; tests choose.
void serial_use_real(bool real);
bool serial_is_real();

// Headless: the far end of COM n (its pty master, made on first use);
// -1 for a port outside 1-16.
int serial_headless_master(int port);
// Sets the modem inputs the port sees (a change wakes its waiters).
void serial_headless_set_lines(int port, uint32_t lines);
// The outputs and escapes of the model.
struct SerialHeadlessModel {
  bool open = false;
  bool rts = false;
  bool dtr = false;
  bool brk = false;
  bool xon = true;
  uint32_t purges = 0;
  SerialSettings settings;
};
SerialHeadlessModel serial_headless_model(int port);
// The next opens of COM n fail while set.
void serial_headless_fail_open(int port, bool fail);
// Blocking calls ended through the stop descriptor since the start, and
// reads waiting for a byte now.
uint32_t serial_stop_wakeups();
int serial_reads_waiting();
// Headless: the bytes COM n has read since the start (or the last reset),
// and whether a read of it has begun since it read the last of them: its
// reader has done with that byte. The far end's bytes reach the port's side
// of the pty a moment after they are written, so a count, not an empty
// queue, tells that the port has them all.
struct SerialHeadlessReads {
  uint32_t bytes = 0;
  bool read_again = false;
};
SerialHeadlessReads serial_headless_reads(int port);
// Back to no failures, no lines and a closed model (the ptys stay).
void serial_headless_reset();
