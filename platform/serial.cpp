/*
 * Drives numbered COM ports a byte at a time, over either a real tty device or a pty whose modem
 * lines and flow state are only modelled. The backend is settled once and copied into each port at
 * open, and the port's calls branch on that copy. Blocking calls poll an eventfd beside their own
 * work; serial_stop makes it readable for good, so waits end from then on. The headless state is
 * shared by all ports under one mutex, which is released before anything is logged or waited for.
 * A port is opened, used by its threads, stopped, and closed once they are out of its calls.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/gui.h"
#include "platform/host_ini.h"

namespace {

// Modem-line changes are looked for this often.
constexpr int MODEM_POLL_MS = 10;
constexpr uint32_t MODEM_INPUTS = SERIAL_CTS | SERIAL_DSR | SERIAL_CD | SERIAL_RI;

// State of the headless backend and the backend choice, guarded by mutex. The arrays are indexed
// by the port number itself, so slot 0 is unused; a master of 0 means that the pty has not been
// made yet.
struct Headless {
  std::mutex mutex;
  bool real = false;
  bool chosen = false;  // by a test, else by the GUI backend at first use
  int masters[SERIAL_PORT_COUNT + 1] = {};
  uint32_t lines[SERIAL_PORT_COUNT + 1] = {};
  bool fail_open[SERIAL_PORT_COUNT + 1] = {};
  SerialHeadlessModel models[SERIAL_PORT_COUNT + 1];
  SerialHeadlessReads reads[SERIAL_PORT_COUNT + 1];
};

// Allocated and never freed, so threads still running while the process exits do not find the
// mutex destroyed.
Headless& headless() {
  static Headless* h = new Headless;
  return *h;
}

std::atomic<uint32_t> stop_wakeups{0};
std::atomic<int> reads_waiting{0};

// The first call settles the backend unless serial_use_real did so before; later calls return the
// same answer without asking the gui.
bool real() {
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.chosen) {
    h.real = !gui_is_headless();
    h.chosen = true;
  }
  return h.real;
}

std::string com_name(int port) { return "COM" + std::to_string(port); }

void notice(int port, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", com_name(port).c_str(), text.c_str());
  gui_log_fields("serial", {com_name(port), "notice", text});
}

void model_log(int port, const char* what, uint32_t value) {
  gui_log_fields("serial", {com_name(port), what, std::to_string(value)});
}

bool valid_port(int port) { return port >= 1 && port <= SERIAL_PORT_COUNT; }

void make_raw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  // With both at 0 a read returns at once, giving 0 when no byte has arrived.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &tio);
}

// Under the headless lock: the pty of the port, its slave raw from the
// start so that nothing the far end writes early is echoed back.
int headless_master_locked(int port) {
  Headless& h = headless();
  if (h.masters[port] > 0) return h.masters[port];
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return -1;
  }
  // ptsname may return a shared static buffer, so the name is used while the headless lock is
  // still held, here and in serial_open.
  const char* name = ptsname(master);
  int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (slave < 0) {
    close(master);
    return -1;
  }
  make_raw(slave);
  make_raw(master);
  close(slave);
  h.masters[port] = master;
  return master;
}

// Only the listed rates match; nothing is rounded. 14400, for example, returns false and leaves
// speed unset, and serial_open then fails.
bool speed_of(uint32_t baud, speed_t* speed) {
  struct Rate {
    uint32_t baud;
    speed_t speed;
  };
  static constexpr Rate RATES[] = {
      {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},
      {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200},
  };
  for (const Rate& rate : RATES)
    if (rate.baud == baud) {
      *speed = rate.speed;
      return true;
    }
  return false;
}

// The line settings as termios can hold them; what it cannot is replaced,
// with a notice.
bool apply_settings(int port, int fd, const SerialSettings& s) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  speed_t speed;
  if (!speed_of(s.baud, &speed)) return false;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  // The size, parity, stop and flow bits are cleared first because the steps below only add bits.
  // CLOCAL keeps the modem control lines from governing the port, and CREAD turns the receiver on.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD;
  switch (s.data_bits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  if (s.parity == SERIAL_PARITY_ODD) tio.c_cflag |= PARENB | PARODD;
  if (s.parity == SERIAL_PARITY_EVEN) tio.c_cflag |= PARENB;
  if (s.stop_bits == SERIAL_STOP_ONE_AND_HALF) notice(port, "1.5 stop bits are not available: 2 are used");
  // One and a half falls in with two here: both set CSTOPB.
  if (s.stop_bits != SERIAL_STOP_ONE) tio.c_cflag |= CSTOPB;
  // CRTSCTS covers both directions, so asking for either one switches on the pair.
  if (s.cts_flow || s.rts == SERIAL_LINE_HANDSHAKE) {
    notice(port, "CTS flow control and RTS handshake become hardware flow control both ways");
    tio.c_cflag |= CRTSCTS;
  }
  if (s.dsr_flow) notice(port, "DSR output flow control is not available: off");
  if (s.dsr_sensitivity) notice(port, "DSR sensitivity is not available: off");
  // Only the notice is given here; serial_open raises DTR for any setting but SERIAL_LINE_DISABLE.
  if (s.dtr == SERIAL_LINE_HANDSHAKE) notice(port, "DTR handshake is not available: DTR on");
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

// number, real and timeouts are set at open and only read afterwards, so several threads may use
// them without a lock; what changes later is atomic.
struct SerialPort {
  int number = 0;
  int fd = -1;
  int stop_fd = -1;
  bool real = false;
  SerialTimeouts timeouts;
  std::atomic<bool> no_modem_lines_told{false};
  // The modem inputs as last reported: a change between two waits is not lost.
  std::atomic<uint32_t> seen_lines{0};
};

namespace {

// Waits for events on the port's descriptor or the stop; SERIAL_DONE when
// the descriptor is ready, SERIAL_TIMED_OUT, SERIAL_STOPPED, SERIAL_FAILED.
int wait_for(SerialPort* port, short events, int timeout_ms) {
  pollfd fds[2] = {{port->stop_fd, POLLIN, 0}, {port->fd, events, 0}};
  int count = port->fd >= 0 ? 2 : 1;
  for (;;) {
    int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return SERIAL_FAILED;
    // The stop is looked at before the descriptor, so a stopped port reports SERIAL_STOPPED even
    // with data ready. The eventfd is not read, so it goes on waking later waits.
    if (fds[0].revents & POLLIN) {
      stop_wakeups.fetch_add(1);
      return SERIAL_STOPPED;
    }
    if (ready == 0) return SERIAL_TIMED_OUT;
    // An error or hang-up counts as ready too: the read or write that follows finds out what
    // happened.
    if (count == 2 && (fds[1].revents & (events | POLLERR | POLLHUP))) return SERIAL_DONE;
    return SERIAL_TIMED_OUT;
  }
}

// Looks without waiting, and leaves both the eventfd and the wake-up count as they are.
bool stopped(SerialPort* port) {
  pollfd fd{port->stop_fd, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

// TIOCMBIS and TIOCMBIC change just the given bit, so RTS and DTR can be set independently.
void set_modem_bit(SerialPort* port, int bit, bool on) {
  int bits = bit;
  ioctl(port->fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// Sets the one flag that field points to, then logs it as 1 or 0 after the lock is released.
void headless_model(SerialPort* port, bool SerialHeadlessModel::*field, const char* what, bool on) {
  Headless& h = headless();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.models[port->number].*field = on;
  }
  model_log(port->number, what, on);
}

// Without an entry in host.ini the number drops by one: COM1 becomes /dev/ttyS0.
std::string device_path(int port) {
  std::string path = host_ini_resolve(host_ini_get("Serial", com_name(port)));
  return path.empty() ? "/dev/ttyS" + std::to_string(port - 1) : path;
}

}  // namespace

SerialPort* serial_open(int number, const SerialSettings& settings, const SerialTimeouts& timeouts) {
  if (!valid_port(number)) return nullptr;
  bool is_real = real();
  int fd = -1;
  if (is_real) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and later makes a read or write that
    // finds nothing to do return EAGAIN. O_NOCTTY keeps the device from becoming the controlling
    // terminal.
    fd = open(device_path(number).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } else {
    Headless& h = headless();
    std::lock_guard<std::mutex> lock(h.mutex);
    // A headless port already open is refused, as is one set to fail.
    if (h.fail_open[number] || h.models[number].open) return nullptr;
    int master = headless_master_locked(number);
    const char* name = master >= 0 ? ptsname(master) : nullptr;
    if (name) fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  // Asks the kernel to refuse further ordinary opens of the device while this one lasts.
  if (is_real) ioctl(fd, TIOCEXCL);
  if (!apply_settings(number, fd, settings)) {
    close(fd);
    return nullptr;
  }
  int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    close(fd);
    return nullptr;
  }
  auto* port = new SerialPort;
  port->number = number;
  port->fd = fd;
  port->stop_fd = stop_fd;
  port->real = is_real;
  port->timeouts = timeouts;
  if (!is_real) {
    Headless& h = headless();
    std::lock_guard<std::mutex> lock(h.mutex);
    SerialHeadlessModel& model = h.models[number];
    // The model starts afresh, with output resumed and no purges. This must come before DTR and
    // RTS are set below, or their values would be wiped.
    model = SerialHeadlessModel{};
    model.open = true;
    model.settings = settings;
  }
  bool dtr = settings.dtr != SERIAL_LINE_DISABLE;
  bool rts = settings.rts != SERIAL_LINE_DISABLE;
  serial_set_dtr(port, dtr);
  serial_set_rts(port, rts);
  // The starting point for serial_wait_modem_change: lines already on at the open are not reported
  // as changes.
  port->seen_lines.store(serial_modem_lines(port));
  return port;
}

// The descriptors are closed and the port is deleted, so no other thread may still be inside a
// call on it. Null is accepted.
void serial_close(SerialPort* port) {
  if (!port) return;
  if (!port->real) {
    Headless& h = headless();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.models[port->number].open = false;
  }
  close(port->fd);
  close(port->stop_fd);
  delete port;
}

int serial_read_byte(SerialPort* port, uint8_t* byte) {
  const SerialTimeouts& t = port->timeouts;
  bool at_once = t.read_interval == SERIAL_NO_WAIT && t.read_total_multiplier == 0 && t.read_total_constant == 0;
  // The request is for one byte, so the multiplier counts once: a constant of 50 and a multiplier
  // of 2 wait 52 ms.
  int timeout = at_once ? 0 : static_cast<int>(t.read_total_constant + t.read_total_multiplier);
  // wait_for would also find the stop, but would count a wake-up although nothing was blocked.
  if (at_once && stopped(port)) return SERIAL_STOPPED;
  if (!port->real) {
    std::lock_guard<std::mutex> lock(headless().mutex);
    // Set before waiting: coming back for another read shows that the reader has finished with its
    // last byte. It is cleared again when a byte arrives.
    headless().reads[port->number].read_again = true;
  }
  reads_waiting.fetch_add(1);
  int ready = wait_for(port, POLLIN, timeout);
  reads_waiting.fetch_sub(1);
  if (ready != SERIAL_DONE) return ready;
  ssize_t got = read(port->fd, byte, 1);
  if (got == 1) {
    if (!port->real) {
      std::lock_guard<std::mutex> lock(headless().mutex);
      SerialHeadlessReads& reads = headless().reads[port->number];
      ++reads.bytes;
      reads.read_again = false;
    }
    return SERIAL_DONE;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return SERIAL_TIMED_OUT;
  // With VMIN at 0, a read of 0 bytes means that nothing was there, not the end of the input.
  return got == 0 ? SERIAL_TIMED_OUT : SERIAL_FAILED;
}

namespace {

// Headless, output suspended (XOFF) holds a write until it resumes, the
// time-out passes or the port stops.
int headless_output_held(SerialPort* port, int timeout_ms) {
  // Looks at the model between 1 ms polls of the stop, leaving the lock free for serial_set_xon
  // meanwhile. A time-out of 3 gives four looks and three polls; a time-out of 0 gives one look.
  for (int waited = 0;; ++waited) {
    {
      std::lock_guard<std::mutex> lock(headless().mutex);
      if (headless().models[port->number].xon) return SERIAL_DONE;
    }
    if (waited >= timeout_ms) return SERIAL_TIMED_OUT;
    pollfd fd{port->stop_fd, POLLIN, 0};
    if (poll(&fd, 1, 1) > 0) {
      stop_wakeups.fetch_add(1);
      return SERIAL_STOPPED;
    }
  }
}

}  // namespace

int serial_write_byte(SerialPort* port, uint8_t byte) {
  const SerialTimeouts& t = port->timeouts;
  int timeout = static_cast<int>(t.write_total_constant + t.write_total_multiplier);
  // The pty knows nothing of the modelled XOFF, so the hold has to come before the write. A held
  // write that ends early has sent nothing.
  if (!port->real) {
    int held = headless_output_held(port, timeout);
    if (held != SERIAL_DONE) return held;
  }
  int ready = wait_for(port, POLLOUT, timeout);
  if (ready != SERIAL_DONE) return ready;
  ssize_t put = write(port->fd, &byte, 1);
  if (put == 1) return SERIAL_DONE;
  // EAGAIN and EINTR mean that the byte was not taken, which is reported as a time-out rather than
  // a failure.
  return put < 0 && errno != EAGAIN && errno != EINTR ? SERIAL_FAILED : SERIAL_TIMED_OUT;
}

// Asks for the unsent count about every millisecond, so that serial_stop can end the wait with
// false; tcdrain does not watch the stop descriptor and serves only when the count cannot be had.
bool serial_drain(SerialPort* port) {
  for (;;) {
    int waiting = 0;
    if (ioctl(port->fd, TIOCOUTQ, &waiting) != 0) return tcdrain(port->fd) == 0;
    if (waiting == 0) return true;
    if (wait_for(port, 0, 1) == SERIAL_STOPPED) return false;
  }
}

void serial_purge(SerialPort* port) {
  tcflush(port->fd, TCIOFLUSH);
  if (port->real) return;
  Headless& h = headless();
  uint32_t purges;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    // The new count is copied under the lock so that the log line shows this purge's own number.
    purges = ++h.models[port->number].purges;
  }
  model_log(port->number, "purge", purges);
}

void serial_set_rts(SerialPort* port, bool on) {
  if (port->real)
    set_modem_bit(port, TIOCM_RTS, on);
  else
    headless_model(port, &SerialHeadlessModel::rts, "rts", on);
}

void serial_set_dtr(SerialPort* port, bool on) {
  if (port->real)
    set_modem_bit(port, TIOCM_DTR, on);
  else
    headless_model(port, &SerialHeadlessModel::dtr, "dtr", on);
}

void serial_set_break(SerialPort* port, bool on) {
  if (port->real)
    ioctl(port->fd, on ? TIOCSBRK : TIOCCBRK);
  else
    headless_model(port, &SerialHeadlessModel::brk, "break", on);
}

// On a real device this holds or resumes our own output; no XON or XOFF character is sent to the
// far end.
void serial_set_xon(SerialPort* port, bool on) {
  if (port->real)
    tcflow(port->fd, on ? TCOON : TCOOFF);
  else
    headless_model(port, &SerialHeadlessModel::xon, "xon", on);
}

// A device without modem lines (a pty, a three-wire adapter) reads as one
// whose far end is always ready, and says so once.
uint32_t serial_modem_lines(SerialPort* port) {
  if (!port->real) {
    std::lock_guard<std::mutex> lock(headless().mutex);
    return headless().lines[port->number];
  }
  int bits = 0;
  if (ioctl(port->fd, TIOCMGET, &bits) != 0) {
    // The exchange lets just one thread give the notice, even when several find out together. RI
    // is left off in the result.
    if (!port->no_modem_lines_told.exchange(true))
      notice(port->number, device_path(port->number) + " has no modem lines: CTS, DSR and CD read as on");
    return SERIAL_CTS | SERIAL_DSR | SERIAL_CD;
  }
  return ((bits & TIOCM_CTS) ? SERIAL_CTS : 0) | ((bits & TIOCM_DSR) ? SERIAL_DSR : 0) |
         ((bits & TIOCM_CAR) ? SERIAL_CD : 0) | ((bits & TIOCM_RNG) ? SERIAL_RI : 0);
}

uint32_t serial_wait_modem_change(SerialPort* port, uint32_t mask) {
  mask &= MODEM_INPUTS;
  for (;;) {
    uint32_t now = serial_modem_lines(port);
    // Storing the new state and fetching the old is one step. With CTS (0x01) seen before, CTS and
    // DSR (0x03) now and a mask of DSR and CD (0x06), the result is 0x02.
    uint32_t changed = (now ^ port->seen_lines.exchange(now)) & mask;
    if (changed) return changed;
    pollfd fd{port->stop_fd, POLLIN, 0};
    // The sleep between looks is spent on the stop descriptor, so a stop ends it early. The lines
    // are compared first, so a change already there is returned even after a stop.
    if (poll(&fd, 1, MODEM_POLL_MS) > 0) {
      stop_wakeups.fetch_add(1);
      return 0;
    }
  }
}

// An eventfd takes an 8-byte count and stays readable until it is read, which no call here does.
// Stopping twice only raises the count.
void serial_stop(SerialPort* port) {
  uint64_t one = 1;
  ssize_t put = write(port->stop_fd, &one, sizeof one);
  (void)put;
}

// ---- backend choice and headless controls ----

void serial_use_real(bool use) {
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.real = use;
  h.chosen = true;
}

bool serial_is_real() { return real(); }

// The descriptor still belongs to the headless state and is handed out again on later calls, so
// the caller must not close it.
int serial_headless_master(int port) {
  if (!valid_port(port)) return -1;
  std::lock_guard<std::mutex> lock(headless().mutex);
  return headless_master_locked(port);
}

// Nothing is signalled: a waiter notices the new lines at its next look, about MODEM_POLL_MS later
// at most.
void serial_headless_set_lines(int port, uint32_t lines) {
  if (!valid_port(port)) return;
  std::lock_guard<std::mutex> lock(headless().mutex);
  headless().lines[port] = lines & MODEM_INPUTS;
}

SerialHeadlessModel serial_headless_model(int port) {
  if (!valid_port(port)) return {};
  std::lock_guard<std::mutex> lock(headless().mutex);
  return headless().models[port];
}

void serial_headless_fail_open(int port, bool fail) {
  if (!valid_port(port)) return;
  std::lock_guard<std::mutex> lock(headless().mutex);
  headless().fail_open[port] = fail;
}

uint32_t serial_stop_wakeups() { return stop_wakeups.load(); }
int serial_reads_waiting() { return reads_waiting.load(); }

SerialHeadlessReads serial_headless_reads(int port) {
  if (!valid_port(port)) return {};
  std::lock_guard<std::mutex> lock(headless().mutex);
  return headless().reads[port];
}

// The backend choice, the pty masters and the wake-up count are kept. Ports should be closed
// first, since the model is marked closed whether or not a port is still in use.
void serial_headless_reset() {
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  for (int port = 1; port <= SERIAL_PORT_COUNT; ++port) {
    h.lines[port] = 0;
    h.fail_open[port] = false;
    h.models[port] = SerialHeadlessModel{};
    h.reads[port] = SerialHeadlessReads{};
  }
}
