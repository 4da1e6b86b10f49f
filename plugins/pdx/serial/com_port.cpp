/*
 * Moves bytes between a back end on its own threads and a guest that polls or takes interrupts. An
 * incoming byte goes from receive into the ring and starts receive_event, which raises the ready
 * bit; read_data takes one byte and drops the bit, so the event's next run can announce another.
 * Outgoing bytes are counted in pending_ by write_data and counted off by tx_done, and that count
 * sets the two transmitter bits. ring_lock_ guards the ring and modem inputs, tx_lock_ the
 * transmit counts, and the two are not held together. bind must find the bus before
 * attach_handlers can register anything.
 */
#include "plugins/pdx/serial/com_port.h"

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"

namespace {

constexpr uint32_t PORT_DATA = 0x30;
constexpr uint32_t PORT_STATUS = 0x32;
constexpr uint32_t PORT_STEP = 2;
// The USART answers wherever the bus decodes these bits.
constexpr uint32_t PORT_DECODE_MASK = 0xCFF;
constexpr uint32_t HANDLED = 1;
constexpr uint32_t NOT_HANDLED = 0;
// The receive event runs every 0.1 ms while bytes wait.
constexpr int32_t RECEIVE_PERIOD = 104857;
// Has to stay 0: usart_internal_reset clears phase_ along with the registers, and that is what
// makes the next write to port 32h a mode byte.
constexpr uint8_t PHASE_MODE = 0;
constexpr uint8_t PHASE_COMMAND = 3;
constexpr uint32_t RESERVED_AFTER_RESET = 0xFFFFFFFF;

// The constructor passes the length 3 by hand, so a new entry here needs that number changed too.
const ClassDescriptor COM_DESCRIPTORS[] = {
    {0x2C, addon_module_info(), "ComPort#0", "com.2#0"},
    {0x2D, addon_module_info(), "ComPort#1", "com.2#1"},
    {0x2E, addon_module_info(), "ComPort#2", "com.2#2"},
};

}  // namespace

ClassRecord com_port_class = {MT_COM_PORT, 0xFFFF, 1, &ComPort::create, nullptr};

ComPort::ComPort(MachineTable** table, int32_t index) : AddonDevice(table, index, COM_DESCRIPTORS, 3) {}

// ---- published interface ----

uint8_t ComPort::modem_bits() {
  // modem_ holds 1 for an active input, but the caller gets active-low bits. With CS alone active,
  // modem_ is 40h and the result is A0h; with FFh it is 0.
  std::lock_guard<std::mutex> guard(ring_lock_);
  return static_cast<uint8_t>(~modem_ & (MODEM_CI | MODEM_CS | MODEM_CD));
}

void ComPort::set_irq_mask(uint8_t mask) {
  irq_mask_ = mask;
  // Evaluated at once, so enabling a transmit interrupt while the transmitter is already idle
  // raises a request without waiting for another byte.
  update_irq();
}

// ---- life ----

void ComPort::bind() {
  // Entries may be absent, which is why users of these pointers test them for null. Looked up
  // again at each power-on reset, before the back end is connected.
  bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
  pic_ = table_get<InterruptController>(MT_INTERRUPTS);
  hooks_ = table_get<BiosHooks>(MT_BIOS_HOOKS);
  back_end_ = table_get<SerialBackEnd>(MT_SERIAL_BACK_END + static_cast<uint32_t>(index_));
}

// Empties the ring and the transmit count and expects a mode byte next. It takes both locks in
// turn, so a caller must hold neither.
void ComPort::usart_internal_reset() {
  {
    std::lock_guard<std::mutex> guard(ring_lock_);
    write_count_ = read_count_ = 0;
  }
  {
    std::lock_guard<std::mutex> guard(tx_lock_);
    pending_ = 0;
  }
  mode_ = command_ = phase_ = 0;
  sync_[0] = sync_[1] = 0;
  last_data_ = 0xFF;
  status_.fetch_or(USART_TX_READY | USART_TX_EMPTY);
}

void ComPort::usart_full_reset() {
  reserved_ = RESERVED_AFTER_RESET;
  // Clears the receive-ready bit as well, which the internal reset leaves alone; that reset then
  // sets the two transmitter bits, so the status ends as 05h.
  status_.store(0);
  dsr_.store(false);
  usart_internal_reset();
}

void ComPort::power_on_reset() {
  irq_mask_ = 0;
  {
    std::lock_guard<std::mutex> guard(ring_lock_);
    modem_ = 0;
  }
  bind();
  if (back_end_) back_end_->connect(static_cast<SerialLine*>(this), 1);
  update_tx_depth();
  usart_full_reset();
  // Locked only after usart_full_reset, which takes the same non-recursive mutex itself and would
  // deadlock under it. The inputs end as FFh, all active, whatever was set while connecting.
  std::lock_guard<std::mutex> guard(ring_lock_);
  modem_ = 0xFF;
}

void ComPort::attach_handlers() {
  if (!bus_) return;
  // Creating the event fills in receive_event_, whose handle receive and receive_event later
  // schedule.
  EventHandler receive{&ComPort::receive_event, this};
  bus_->create_event(&receive_event_, &receive);
  PortHandler range_in{&ComPort::range_read, this}, range_out{&ComPort::range_write, this};
  bus_->add_port_read_range(PORT_DATA, PORT_STATUS, PORT_STEP, &range_in);
  bus_->add_port_write_range(PORT_DATA, PORT_STATUS, PORT_STEP, &range_out);
  PortHandler data_in{&ComPort::data_read, this}, status_in{&ComPort::status_read, this};
  PortHandler data_out{&ComPort::data_write, this}, command_out{&ComPort::command_write, this};
  bus_->set_port_read(PORT_DATA, &data_in);
  bus_->set_port_read(PORT_STATUS, &status_in);
  bus_->set_port_write(PORT_DATA, &data_out);
  bus_->set_port_write(PORT_STATUS, &command_out);
  if (hooks_) bios_.install(bus_, hooks_);
  if (auto* notifier = table_get<ResetNotifier>(MT_RESET)) {
    EventHandler on_reset{&ComPort::reset_handler, this};
    notifier->add_reset_handler(&on_reset);
  }
  if (hooks_) {
    EventHandler on_bios_reset{&ComPort::bios_reset_handler, this};
    hooks_->add_bios_reset_handler(&on_bios_reset);
  }
}

// Lighter than power-on: the back end's connection, the modem inputs and the reserved word stay as
// they are.
void ComPort::device_reset() {
  usart_internal_reset();
  irq_mask_ = 0;
}

bool ComPort::on_event(int32_t code) {
  switch (code) {
    case EVENT_POWER_ON:
    case EVENT_POWER_ON_ALT:
      power_on_reset();
      return true;
    case EVENT_ATTACH:
      attach_handlers();
      return true;
    case EVENT_BIOS_WAIT_CLEAR:
      bios_.clear_countdown();
      return true;
    case EVENT_DEVICE_RESET:
      device_reset();
      return true;
    default:
      return false;
  }
}

void ComPort::reset() {
  irq_mask_ = 0;
  std::lock_guard<std::mutex> guard(ring_lock_);
  modem_ = 0;
}

void ComPort::attach() {
  // This order matters: power_on_reset calls bind, and attach_handlers returns without registering
  // anything while bus_ is null.
  power_on_reset();
  attach_handlers();
}

void ComPort::release() {
  irq_mask_ = 0;
  {
    std::lock_guard<std::mutex> guard(ring_lock_);
    modem_ = 0;
  }
  if (back_end_) back_end_->connect(static_cast<SerialLine*>(this), 1);
  usart_full_reset();
  std::lock_guard<std::mutex> guard(ring_lock_);
  modem_ = 0xFF;
}

uint32_t PDX_CALL ComPort::reset_handler(void* self) {
  static_cast<ComPort*>(self)->device_reset();
  return 0;
}

uint32_t PDX_CALL ComPort::bios_reset_handler(void* self) {
  static_cast<ComPort*>(self)->bios_.clear_countdown();
  return 0;
}

// ---- the USART ----

// Under the transmit lock; the status byte changes only by atomic bit
// operations, as the back end's thread and the emulation thread both
// change it.
void ComPort::update_tx_bits() {
  // One byte more than being sent may wait. At depth 1 the first write leaves ready set and clears
  // empty, and a second unfinished write clears ready; at depth 16 it takes the 17th.
  if (pending_ <= depth_)
    status_.fetch_or(USART_TX_READY);
  else
    status_.fetch_and(static_cast<uint8_t>(~USART_TX_READY));
  // A count below zero also reads as empty, as when tx_done reports a byte sent before a reset
  // zeroed the count.
  if (pending_ <= 0)
    status_.fetch_or(USART_TX_EMPTY);
  else
    status_.fetch_and(static_cast<uint8_t>(~USART_TX_EMPTY));
}

void ComPort::update_irq() {
  uint8_t status = status_.load();
  // Mask and status bits are in different positions, so they cannot simply be ANDed: receive-ready
  // is 01h in the mask but 02h in the status. An idle transmitter (status 05h) with mask 01h
  // requests nothing.
  bool request = ((irq_mask_ & COM_IRQ_RX_READY) && (status & USART_RX_READY)) ||
                 ((irq_mask_ & COM_IRQ_TX_EMPTY) && (status & USART_TX_EMPTY)) ||
                 ((irq_mask_ & COM_IRQ_TX_READY) && (status & USART_TX_READY));
  if (request && pic_) pic_->raise(COM_IRQ_LINE);
}

void ComPort::write_data(uint8_t value) {
  if (back_end_) back_end_->on_data_write();
  {
    std::lock_guard<std::mutex> guard(tx_lock_);
    // Counted before the byte is handed over, since the back end's thread may call tx_done before
    // send returns. The lock is released first because tx_done takes it too. Without a back end
    // the byte is dropped and counted off at once.
    ++pending_;
    update_tx_bits();
  }
  if (back_end_)
    back_end_->send(value);
  else
    tx_done();
}

void ComPort::write_command(uint8_t value) {
  if (phase_ == PHASE_MODE) {
    // A mode byte is always followed by a command: no sync characters.
    mode_ = value;
    phase_ = PHASE_COMMAND;
    return;
  }
  uint8_t old = command_;
  command_ = value;
  // The reset also zeroes command_, and the line levels below are read from it afterwards: 40h
  // written after 22h turns both RTS and DTR off.
  if (value & USART_CMD_INTERNAL_RESET) usart_internal_reset();
  if (!back_end_) return;
  // The back end hears only of lines whose bit changed. Going from 02h to 22h gives a difference
  // of 20h, so set_rts(true) is called and set_dtr is not.
  if ((old ^ value) & USART_CMD_RTS) back_end_->set_rts(command_ & USART_CMD_RTS);
  if ((old ^ value) & USART_CMD_DTR) back_end_->set_dtr(command_ & USART_CMD_DTR);
}

uint8_t ComPort::read_status() {
  if (back_end_) back_end_->on_status_read();
  // The back end's thread just stores dsr_; the flag is merged into the status byte here, when the
  // guest reads it.
  if (dsr_.load())
    status_.fetch_or(USART_DSR);
  else
    status_.fetch_and(static_cast<uint8_t>(~USART_DSR));
  return status_.load();
}

uint8_t ComPort::read_data() {
  if (back_end_) back_end_->on_data_read();
  bool was_ready = status_.load() & USART_RX_READY;
  if (was_ready) {
    std::lock_guard<std::mutex> guard(ring_lock_);
    // The counts run on without being wrapped; 4096 divides 2^32, so the index stays right when
    // they overflow. While the ready bit is clear, a read repeats last_data_ and leaves the ring
    // untouched.
    if (read_count_ != write_count_) last_data_ = ring_[read_count_++ % COM_RING_SIZE];
  }
  status_.fetch_and(static_cast<uint8_t>(~USART_RX_READY));
  // An enabled transmit condition that still holds is requested again once the receive one is
  // gone.
  if (was_ready) update_irq();
  return last_data_;
}

// ---- SerialLine ----

bool ComPort::receive(uint8_t byte) {
  {
    std::lock_guard<std::mutex> guard(ring_lock_);
    // A full ring refuses the byte rather than overwrite unread ones.
    if (write_count_ - read_count_ >= COM_RING_SIZE) return false;
    ring_[write_count_++ % COM_RING_SIZE] = byte;
  }
  if (back_end_) back_end_->on_received();
  if (bus_) bus_->schedule(receive_event_.handle, 0, SCHEDULE_NOW_TOO);
  return true;
}

void ComPort::tx_done() {
  std::lock_guard<std::mutex> guard(tx_lock_);
  --pending_;
  update_tx_bits();
}

void ComPort::set_dsr(bool on) { dsr_.store(on); }

void ComPort::set_cts(bool on) {
  std::lock_guard<std::mutex> guard(ring_lock_);
  modem_ = on ? modem_ | MODEM_CS : modem_ & ~MODEM_CS;
}

void ComPort::set_cd(bool on) {
  std::lock_guard<std::mutex> guard(ring_lock_);
  modem_ = on ? modem_ | MODEM_CD : modem_ & ~MODEM_CD;
}

void ComPort::set_ci(bool on) {
  std::lock_guard<std::mutex> guard(ring_lock_);
  modem_ = on ? modem_ | MODEM_CI : modem_ & ~MODEM_CI;
}

void ComPort::update_tx_depth() {
  SerialTiming* timing = back_end_ ? back_end_->timing() : nullptr;
  std::lock_guard<std::mutex> guard(tx_lock_);
  // Takes effect on the status bits at the next write or tx_done; they are not recomputed here. No
  // back end or no timing block means depth 1.
  depth_ = timing && timing->tx_buffer ? 16 : 1;
}

uint32_t PDX_CALL ComPort::receive_event(void* self) {
  ComPort* port = static_cast<ComPort*>(self);
  bool waiting;
  {
    std::lock_guard<std::mutex> guard(port->ring_lock_);
    waiting = port->read_count_ != port->write_count_;
  }
  if (!waiting) return 0;
  // fetch_or returns the earlier status, so an interrupt is requested only when the bit goes from
  // 0 to 1. A byte the guest has not read yet is not announced twice.
  uint8_t before = port->status_.fetch_or(USART_RX_READY);
  if (!(before & USART_RX_READY)) port->update_irq();
  // The event keeps itself going while the ring holds bytes; once it finds the ring empty it
  // stops, and the next receive starts it again.
  port->bus_->schedule(port->receive_event_.handle, RECEIVE_PERIOD, SCHEDULE_AFTER);
  return 0;
}

// ---- ports ----

uint32_t PDX_CALL ComPort::range_read(void* self, uint32_t port, uint32_t width, uint8_t* data) {
  // Bits 8 and 9 of the port number are ignored: 130h and 330h both reduce to 30h, while 430h
  // keeps bit 10 and is refused.
  switch (port & PORT_DECODE_MASK) {
    case PORT_DATA:
      return data_read(self, port, width, data);
    case PORT_STATUS:
      return status_read(self, port, width, data);
    default:
      return NOT_HANDLED;
  }
}

uint32_t PDX_CALL ComPort::range_write(void* self, uint32_t port, uint32_t width, uint8_t* data) {
  switch (port & PORT_DECODE_MASK) {
    case PORT_DATA:
      return data_write(self, port, width, data);
    case PORT_STATUS:
      return command_write(self, port, width, data);
    default:
      return NOT_HANDLED;
  }
}

uint32_t PDX_CALL ComPort::data_read(void* self, uint32_t, uint32_t, uint8_t* data) {
  *data = static_cast<ComPort*>(self)->read_data();
  return HANDLED;
}

uint32_t PDX_CALL ComPort::status_read(void* self, uint32_t, uint32_t, uint8_t* data) {
  *data = static_cast<ComPort*>(self)->read_status();
  return HANDLED;
}

uint32_t PDX_CALL ComPort::data_write(void* self, uint32_t, uint32_t, uint8_t* data) {
  static_cast<ComPort*>(self)->write_data(*data);
  return HANDLED;
}

uint32_t PDX_CALL ComPort::command_write(void* self, uint32_t, uint32_t, uint8_t* data) {
  static_cast<ComPort*>(self)->write_command(*data);
  return HANDLED;
}

// ---- state ----

// The interrupt mask and modem inputs, then the reserved word. A load takes
// them only when both blocks came whole.
bool ComPort::serialize(HostStream* stream) {
  // Copied to locals so that the lock is not held during stream calls, and so that a short load
  // leaves the port's fields unchanged. The ring, the status and the mode and command registers
  // are not part of the state.
  uint8_t lines[2];
  uint32_t reserved = reserved_;
  {
    std::lock_guard<std::mutex> guard(ring_lock_);
    lines[0] = irq_mask_;
    lines[1] = modem_;
  }
  bool whole = addon_state_block(stream, lines, sizeof lines) && addon_state_block(stream, &reserved, sizeof reserved);
  if (stream->is_saving() || !whole) return whole;
  irq_mask_ = lines[0] & COM_IRQ_MASK_BITS;
  {
    std::lock_guard<std::mutex> guard(ring_lock_);
    modem_ = lines[1];
  }
  reserved_ = reserved;
  return true;
}
