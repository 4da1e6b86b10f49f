/*
 * Connects the guest's serial line to a serial port of the host. Outgoing bytes go from send into
 * a ring, and a thread takes them out in send_queued; incoming bytes are read by a thread and
 * handed to the line by deliver. The threaded build runs a writer, a reader and, when monitoring,
 * a modem thread, while the polling build does both directions in one. open starts the threads,
 * and stop_and_close ends them before it closes the port. ring_lock_ guards the ring's counters,
 * wake_lock_ the stop and wake flags.
 */
#include "plugins/pdx/serial/com_back_end.h"

#include <chrono>
#include <cstring>
#include <new>

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"
#include "plugins/pdx/serial/com_back_end_page.h"

namespace {

constexpr const char* BLOCK_SETTINGS = "com2";
constexpr const char* BLOCK_TIMING = "vcom2ts";

constexpr uint32_t BAUD_RATES[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
constexpr uint32_t DEFAULT_BAUD = 9600;
constexpr uint8_t DEFAULT_DATA_BITS = 8;

// The threaded build's time-outs: a byte is waited for up to a second.
constexpr SerialTimeouts THREADED_TIMEOUTS = {100, 0, 1000, 0, 100};
// The polling build's: a read returns at once with what has arrived.
constexpr SerialTimeouts POLLING_TIMEOUTS = {SERIAL_NO_WAIT, 0, 0, 0, 100};
constexpr int POLL_PERIOD_MS = 10;
// A refused byte is offered again this often.
constexpr int RETRY_MS = 1;

const ClassDescriptor VCOM_DESCRIPTORS[] = {
    {0x54, addon_module_info(), "Com#0", "vcom.2#0"},
    {0x55, addon_module_info(), "Com#1", "vcom.2#1"},
    {0x56, addon_module_info(), "Com#2", "vcom.2#2"},
};

}  // namespace

ClassRecord com_back_end_class = {MT_SERIAL_BACK_END, 0xFFFF, 1, &ComBackEnd::create_threaded, nullptr};
ClassRecord com_back_end_polling_class = {MT_SERIAL_BACK_END, 0xFFFF, 1, &ComBackEnd::create_polling, nullptr};

void vcom_settings_validate(VcomSettings* s) {
  // Port 0 stands for no port: open refuses it.
  if (s->port > SERIAL_PORT_COUNT) s->port = 0;
  bool known = false;
  for (uint32_t rate : BAUD_RATES) known = known || s->baud == rate;
  if (!known) s->baud = DEFAULT_BAUD;
  if (s->data_bits < 5 || s->data_bits > 8) s->data_bits = DEFAULT_DATA_BITS;
  // Parity and stop bits count from 1, and vcom_line_settings subtracts that 1, so a 0 has to be
  // replaced before it gets there.
  if (s->parity == 0 || s->parity > VCOM_PARITY_EVEN) s->parity = VCOM_PARITY_NONE;
  if (s->stop_bits == 0 || s->stop_bits > VCOM_STOP_TWO) s->stop_bits = VCOM_STOP_ONE;
}

SerialSettings vcom_line_settings(const VcomSettings& s, bool polling) {
  SerialSettings line;
  line.baud = s.baud;
  line.data_bits = s.data_bits;
  line.parity = static_cast<SerialParity>(s.parity - 1);
  line.stop_bits = static_cast<SerialStopBits>(s.stop_bits - 1);
  // The polling build holds DTR and RTS on and leaves the flow settings and line flags unused.
  if (polling) {
    line.dtr = SERIAL_LINE_ENABLE;
    line.rts = SERIAL_LINE_ENABLE;
    return line;
  }
  auto mode = [](uint8_t value) {
    return value <= VCOM_MODE_HANDSHAKE ? static_cast<SerialLineControl>(value) : SERIAL_LINE_DISABLE;
  };
  line.cts_flow = s.line_flags & VCOM_LINE_CTS_FLOW;
  line.dsr_flow = s.line_flags & VCOM_LINE_DSR_FLOW;
  line.dsr_sensitivity = s.line_flags & VCOM_LINE_DSR_SENSITIVITY;
  // Without its flag the line starts disabled, and set_dtr then drives it from the guest; with the
  // flag, the chosen mode governs it. RTS works the same way.
  line.dtr = (s.line_flags & VCOM_LINE_DTR) ? mode(s.dtr_mode) : SERIAL_LINE_DISABLE;
  line.rts = (s.line_flags & VCOM_LINE_RTS) ? mode(s.rts_mode) : SERIAL_LINE_DISABLE;
  return line;
}

ComBackEnd::ComBackEnd(MachineTable** table, int32_t index, bool polling)
    : AddonDevice(table, index, VCOM_DESCRIPTORS, 3), polling_(polling) {
  load_settings();
}

ComBackEnd::~ComBackEnd() { stop_and_close(); }

void* ComBackEnd::create_threaded(MachineTable** table) {
  void* memory = ::operator new(sizeof(ComBackEnd), std::nothrow);
  if (!memory) return nullptr;
  // The pointer becomes a SerialBackEnd* before it turns into void*, because the two addresses can
  // differ and a void* carries no type to correct them by.
  return static_cast<SerialBackEnd*>(new (memory) ComBackEnd(table, 0, false));
}

void* ComBackEnd::create_polling(MachineTable** table) {
  void* memory = ::operator new(sizeof(ComBackEnd), std::nothrow);
  if (!memory) return nullptr;
  return static_cast<SerialBackEnd*>(new (memory) ComBackEnd(table, 0, true));
}

void ComBackEnd::destroy(uint32_t flags) {
  // Settings are stored first, while the object is still whole.
  store_settings();
  AddonDevice::destroy(flags);
}

// ---- settings ----

void ComBackEnd::load_settings() {
  settings(SETTINGS_READ, [this](SettingsStore* store) {
    addon_settings_read_raw(store, BLOCK_SETTINGS, &settings_, sizeof settings_);
    addon_settings_read_raw(store, BLOCK_TIMING, &timing_, sizeof timing_);
  });
  vcom_settings_validate(&settings_);
  // The threaded build keeps this bit inverted in the store. It is flipped here and again in
  // store_settings, so loading and storing without a change leaves the stored value as it was.
  if (!polling_) settings_.monitor ^= VCOM_MONITOR;
  // The limit bounds the loop in on_status_read, which runs on a status read.
  if (timing_.wait_count > VCOM_MAX_WAIT_COUNT) timing_.wait_count = VCOM_MAX_WAIT_COUNT;
}

void ComBackEnd::store_settings() {
  // A copy is flipped, so the live settings keep their own sense of the bit.
  VcomSettings stored = settings_;
  if (!polling_) stored.monitor ^= VCOM_MONITOR;
  settings(SETTINGS_WRITE, [&](SettingsStore* store) {
    addon_settings_write(store, BLOCK_SETTINGS, &stored, sizeof stored);
    addon_settings_write(store, BLOCK_TIMING, &timing_, sizeof timing_);
  });
}

void* ComBackEnd::add_pages(PageSite* site) {
  if (polling_) return ComPollingPage::add_to(site, this);
  return ComThreadedPage::add_to(site, this);
}

// ---- SerialBackEnd ----

void ComBackEnd::connect(SerialLine* line, uint32_t) { line_ = line; }

// A full ring drops the byte but still reports it sent, so that com.2's
// count of bytes in flight stays true. With no port open the byte goes
// nowhere at once, as from a port with nothing plugged in.
bool ComBackEnd::send(uint8_t byte) {
  bool dropped;
  {
    std::lock_guard<std::mutex> guard(ring_lock_);
    // The counters run on and only the index is reduced to the ring's size. Equal counters mean
    // empty and a difference of VCOM_RING_SIZE means full, so no slot has to stay unused to tell
    // the two apart.
    dropped = !port_ || write_count_ - read_count_ >= VCOM_RING_SIZE;
    if (!dropped) ring_[write_count_++ % VCOM_RING_SIZE] = byte;
  }
  if (dropped) {
    // Called with ring_lock_ released: a line that answered by calling send again would otherwise
    // lock the same mutex twice.
    if (line_) line_->tx_done();
    return true;
  }
  // The polling thread needs no wake, as it looks at the ring in each round.
  if (!polling_) {
    std::lock_guard<std::mutex> guard(wake_lock_);
    wake_pending_ = true;
    // The reader and modem threads may be waiting on the same condition, so all are woken; a
    // single notify could go to one that ignores wake_pending_.
    wake_.notify_all();
  }
  return true;
}

void ComBackEnd::set_rts(bool on) {
  if (polling_) {
    if (line_) line_->set_cts(on);
    return;
  }
  // The port's RTS follows the guest only while the line flag leaves it free. Without monitoring
  // nothing follows the real CTS, so the guest's own RTS is returned to it as CTS; set_dtr does
  // the same with DSR.
  if (!(settings_.line_flags & VCOM_LINE_RTS) && port_) serial_set_rts(port_, on);
  if (!monitoring() && line_) line_->set_cts(on);
}

void ComBackEnd::set_dtr(bool on) {
  if (polling_) {
    if (line_) line_->set_dsr(on);
    return;
  }
  if (!(settings_.line_flags & VCOM_LINE_DTR) && port_) serial_set_dtr(port_, on);
  if (!monitoring() && line_) line_->set_dsr(on);
}

void ComBackEnd::set_flow(bool on) {
  if (!polling_ && port_) serial_set_xon(port_, on);
}

void ComBackEnd::set_break(bool on) {
  if (!polling_ && port_) serial_set_break(port_, on);
}

void ComBackEnd::on_status_read() {
  if (!timing_.wait_on_status) return;
  auto* bus = table_get<SystemBus>(MT_SYSTEM_BUS);
  if (!bus) return;
  for (uint32_t i = 0; i < timing_.wait_count; ++i) bus->wait(1);
}

// ---- events ----

bool ComBackEnd::on_event(int32_t code) {
  switch (code) {
    case EVENT_POWER_ON:
      forget();
      return true;
    case EVENT_OPEN:
      open();
      return true;
    case EVENT_CLOSE:
      stop_and_close();
      return true;
    case EVENT_MODEM_REFRESH:
      refresh_modem();
      return true;
    default:
      return false;
  }
}

// This closes the port and does not open it again; that takes EVENT_OPEN or attach.
void ComBackEnd::reset() { forget(); }

void ComBackEnd::attach() {
  open();
  // The port must be open first, or refresh_modem returns without passing on the lines' present
  // levels.
  refresh_modem();
}

void ComBackEnd::release() { stop_and_close(); }

// A port still open is closed rather than left behind with its threads.
void ComBackEnd::forget() {
  stop_and_close();
  std::lock_guard<std::mutex> guard(ring_lock_);
  write_count_ = read_count_ = 0;
}

void ComBackEnd::refresh_modem() {
  if (!port_ || !line_) return;
  uint32_t lines = serial_modem_lines(port_);
  line_->set_cts(lines & SERIAL_CTS);
  line_->set_dsr(lines & SERIAL_DSR);
  line_->set_cd(lines & SERIAL_CD);
}

// ---- the port and its threads ----

bool ComBackEnd::open() {
  // An open port is kept with the settings it was opened with, so new ones take effect only after
  // stop_and_close.
  if (port_) return true;
  if (settings_.port < 1 || settings_.port > SERIAL_PORT_COUNT) return false;
  port_ = serial_open(settings_.port, vcom_line_settings(settings_, polling_),
                      polling_ ? POLLING_TIMEOUTS : THREADED_TIMEOUTS);
  if (!port_) return false;
  {
    std::lock_guard<std::mutex> guard(ring_lock_);
    write_count_ = read_count_ = 0;
  }
  {
    std::lock_guard<std::mutex> guard(wake_lock_);
    // Cleared before the threads start: a stop_ left from the last closing would end them at once.
    stop_ = false;
    wake_pending_ = false;
  }
  if (polling_) {
    poller_ = std::thread(&ComBackEnd::polling_main, this);
    return true;
  }
  writer_ = std::thread(&ComBackEnd::writer_main, this);
  if (monitoring()) modem_ = std::thread(&ComBackEnd::modem_main, this);
  reader_ = std::thread(&ComBackEnd::reader_main, this);
  return true;
}

void ComBackEnd::stop_and_close() {
  // A repeated call returns here. This must not run on one of the port's own threads, since a
  // thread cannot join itself.
  if (!port_) return;
  {
    std::lock_guard<std::mutex> guard(wake_lock_);
    stop_ = true;
    wake_.notify_all();
  }
  // The order matters: stop_ is set first, so a thread that comes back from a port call finds it.
  // The joins run without wake_lock_, which wait_stop needs, and the port is closed last because
  // the threads use it until they end.
  serial_stop(port_);
  serial_purge(port_);
  for (std::thread* thread : {&writer_, &modem_, &reader_, &poller_})
    if (thread->joinable()) thread->join();
  serial_close(port_);
  port_ = nullptr;
}

// A negative ms waits without limit, 0 only tests, and a positive one sleeps up to that long. The
// result tells of a stop alone, not of a wake or a time-out.
bool ComBackEnd::wait_stop(int ms, bool for_wake) {
  std::unique_lock<std::mutex> guard(wake_lock_);
  auto done = [&] { return stop_ || (for_wake && wake_pending_); };
  if (ms < 0)
    wake_.wait(guard, done);
  else
    wake_.wait_for(guard, std::chrono::milliseconds(ms), done);
  // Only a caller that asked for wakes uses one up, so the reader's short waits cannot take the
  // writer's.
  if (for_wake) wake_pending_ = false;
  return stop_;
}

void ComBackEnd::send_queued() {
  for (;;) {
    uint8_t byte;
    {
      std::lock_guard<std::mutex> guard(ring_lock_);
      if (read_count_ == write_count_) return;
      byte = ring_[read_count_++ % VCOM_RING_SIZE];
    }
    // The byte is reported sent as it leaves the ring, before the port has taken it, and outside
    // the lock as in send.
    if (line_) line_->tx_done();
    if (serial_write_byte(port_, byte) == SERIAL_STOPPED) return;
    serial_drain(port_);
  }
}

// A byte com.2 refuses is kept and offered again until taken or stopped;
// the line's own buffering holds what comes after it.
void ComBackEnd::deliver(uint8_t byte) {
  while (line_ && !line_->receive(byte))
    if (wait_stop(RETRY_MS, false)) return;
}

// send fills the ring before it sets wake_pending_. A byte queued while send_queued is finishing
// is therefore either taken by it or leaves the flag set, and the next wait returns at once.
void ComBackEnd::writer_main() {
  while (!wait_stop(-1, true)) send_queued();
}

void ComBackEnd::reader_main() {
  while (!wait_stop(0, false)) {
    uint8_t byte;
    // A result that is neither done nor failed just leads back to the stop test.
    int read = serial_read_byte(port_, &byte);
    if (read == SERIAL_DONE) deliver(byte);
    // A device gone away is not read in a tight loop.
    if (read == SERIAL_FAILED) wait_stop(POLL_PERIOD_MS, false);
  }
}

// CTS, DSR and CD changes reach the port; the ring indicator does not.
void ComBackEnd::modem_main() {
  while (!wait_stop(0, false)) {
    uint32_t changed = serial_wait_modem_change(port_, SERIAL_CTS | SERIAL_DSR | SERIAL_CD);
    if (!changed || !line_) continue;
    uint32_t lines = serial_modem_lines(port_);
    // Only lines that changed are passed on, with the level read after the change.
    if (changed & SERIAL_CTS) line_->set_cts(lines & SERIAL_CTS);
    if (changed & SERIAL_DSR) line_->set_dsr(lines & SERIAL_DSR);
    if (changed & SERIAL_CD) line_->set_cd(lines & SERIAL_CD);
  }
}

void ComBackEnd::polling_main() {
  do {
    // Each round first empties the ring, then reads until nothing more has arrived. The stop test
    // between reads keeps a steady stream from holding up the closing.
    send_queued();
    uint8_t byte;
    while (!wait_stop(0, false) && serial_read_byte(port_, &byte) == SERIAL_DONE) deliver(byte);
  } while (!wait_stop(POLL_PERIOD_MS, false));
}
