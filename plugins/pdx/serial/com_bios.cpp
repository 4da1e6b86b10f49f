#include "plugins/pdx/serial/com_bios.h"

#include "plugins/pdx/serial/com_port.h"

namespace {

constexpr uint32_t HOOK_FIRST = 0x1900;  // INT 19h, AH 00h-06h
constexpr uint32_t HOOK_LAST = 0x1906;
constexpr uint32_t RECEIVE_VECTOR = 0x0C;
// Work area: the ring's offset and segment.
constexpr uint32_t WORK_OFFSET = 0x0556;
constexpr uint32_t WORK_SEGMENT = 0x0558;
// The ring's header, from its first byte.
constexpr uint32_t HDR_RECEIVE_FLAGS = 0x00;
constexpr uint32_t HDR_PORT_FLAGS = 0x02;
constexpr uint32_t HDR_COMMAND = 0x03;
constexpr uint32_t HDR_RECEIVE_WAIT = 0x04;
constexpr uint32_t HDR_SEND_WAIT = 0x05;
constexpr uint32_t HDR_QUARTER = 0x06;
constexpr uint32_t HDR_REST = 0x08;
constexpr uint32_t HDR_FIRST = 0x0A;
constexpr uint32_t HDR_END = 0x0C;
constexpr uint32_t HDR_WAITING = 0x0E;
constexpr uint32_t HDR_WRITE = 0x10;
constexpr uint32_t HDR_READ = 0x12;
constexpr uint32_t HDR_SIZE = 0x14;
constexpr uint8_t PORT_FLAG_X_FLOW = 0x10;
constexpr uint8_t PORT_FLAG_READY = 0x80;
constexpr uint8_t RECEIVED_FLAG = 0x80;
constexpr uint8_t DEFAULT_RECEIVE_WAIT = 0x3C;
constexpr uint8_t DEFAULT_SEND_WAIT = 2;
// The master interrupt controller's mask port and line 4's bit in it.
constexpr uint32_t PIC_MASK_PORT = 0x02;
constexpr uint8_t PIC_LINE_4 = 0x10;
constexpr uint32_t SYSTEM_PORT_33 = 0x33;
constexpr uint8_t STATUS_LOW_BITS = 0xFC;
// 500 ms of host time.
constexpr int32_t HALF_SECOND = 0x1F400000;

constexpr uint8_t AH_OK = 0;
constexpr uint8_t AH_NOT_READY = 1;
constexpr uint8_t AH_TIMEOUT = 3;

enum Service : uint8_t {
  SERVICE_INIT = 0x00,
  SERVICE_INIT_X_FLOW = 0x01,
  SERVICE_COUNT = 0x02,
  SERVICE_SEND = 0x03,
  SERVICE_RECEIVE = 0x04,
  SERVICE_COMMAND = 0x05,
  SERVICE_STATUS = 0x06,
};

}  // namespace

void ComBios::install(SystemBus* bus, BiosHooks* hooks) {
  bus_ = bus;
  reserved_ = 0xFFFFFFFF;
  BiosHandler handler{&ComBios::service, this};
  for (uint32_t code = HOOK_FIRST; code <= HOOK_LAST; ++code) hooks->add_bios_hook(code, &handler);
  BiosHandler routine{&ComBios::receive_routine, this};
  bus->hook_vector(RECEIVE_VECTOR, &routine);
  EventHandler timer{&ComBios::timer_event, this};
  bus->create_event(&timer_, &timer);
}

uint32_t ComBios::segment_base() const { return static_cast<uint32_t>(bus_->read16(WORK_SEGMENT)) << 4; }

uint32_t ComBios::header() const { return segment_base() + bus_->read16(WORK_OFFSET); }

// Ring offsets wrap when they reach or pass the end offset.
uint16_t ComBios::next_offset(uint16_t offset) const {
  uint32_t h = header();
  uint16_t next = static_cast<uint16_t>(offset + 2);
  return next >= bus_->read16(h + HDR_END) ? bus_->read16(h + HDR_FIRST) : next;
}

uint32_t PDX_CALL ComBios::service(void* self, BiosRegs* regs) {
  ComBios* bios = static_cast<ComBios*>(self);
  SystemBus* bus = bios->bus_;
  uint8_t ah = regs->ah();
  if (ah == SERVICE_INIT || ah == SERVICE_INIT_X_FLOW) {
    bios->initialise(regs, ah == SERVICE_INIT_X_FLOW ? PORT_FLAG_X_FLOW : 0);
    return 1;
  }
  uint32_t h = bios->header();
  if (!(bus->read8(h + HDR_PORT_FLAGS) & PORT_FLAG_READY)) {
    regs->set_ah(AH_NOT_READY);
    return 1;
  }
  switch (ah) {
    case SERVICE_COUNT:
      regs->set_word(BIOS_ECX, bus->read16(h + HDR_WAITING));
      regs->set_ah(AH_OK);
      break;
    case SERVICE_SEND:
      bios->send(regs);
      break;
    case SERVICE_RECEIVE:
      bios->take(regs);
      break;
    case SERVICE_COMMAND:
      bios->port_->write_command(regs->al());
      bus->write8(h + HDR_COMMAND, regs->al());
      regs->set_ah(AH_OK);
      break;
    case SERVICE_STATUS: {
      uint8_t status = bios->port_->read_status();
      uint8_t lines = bus->in8(SYSTEM_PORT_33);
      regs->set_word(BIOS_ECX, static_cast<uint16_t>(status << 8 | lines));
      regs->set_ah(AH_OK);
      break;
    }
    default:
      break;
  }
  return 1;
}

// ES:DI the buffer, DX its size in bytes, BL and BH the waits.
void ComBios::initialise(BiosRegs* regs, uint8_t port_flags) {
  uint16_t offset = regs->word(BIOS_EDI);
  uint16_t segment = regs->segments[BIOS_ES];
  uint16_t entries = regs->word(BIOS_EDX) / 2;
  uint8_t receive_wait = static_cast<uint8_t>(regs->regs[BIOS_EBX]);
  uint8_t send_wait = static_cast<uint8_t>(regs->regs[BIOS_EBX] >> 8);
  bus_->write16(WORK_OFFSET, offset);
  bus_->write16(WORK_SEGMENT, segment);
  uint32_t h = (static_cast<uint32_t>(segment) << 4) + offset;
  uint16_t first = static_cast<uint16_t>(offset + HDR_SIZE);
  bus_->write8(h + HDR_RECEIVE_FLAGS, 0);
  bus_->write8(h + HDR_PORT_FLAGS, port_flags);
  bus_->write8(h + HDR_COMMAND, 0);
  bus_->write8(h + HDR_RECEIVE_WAIT, receive_wait ? receive_wait : DEFAULT_RECEIVE_WAIT);
  bus_->write8(h + HDR_SEND_WAIT, send_wait ? send_wait : DEFAULT_SEND_WAIT);
  bus_->write16(h + HDR_QUARTER, entries / 4);
  bus_->write16(h + HDR_REST, static_cast<uint16_t>(entries - entries / 4));
  bus_->write16(h + HDR_FIRST, first);
  bus_->write16(h + HDR_END, static_cast<uint16_t>(first + 2 * entries));
  bus_->write16(h + HDR_WAITING, 0);
  bus_->write16(h + HDR_WRITE, first);
  bus_->write16(h + HDR_READ, first);
  bus_->out8(PIC_MASK_PORT, static_cast<uint8_t>(bus_->in8(PIC_MASK_PORT) & ~PIC_LINE_4));
  port_->set_irq_mask(COM_IRQ_RX_READY);
  if (SerialBackEnd* back_end = port_->back_end()) {
    back_end->set_dtr(true);
    back_end->set_rts(true);
  }
  bus_->set_memory_bits(h + HDR_PORT_FLAGS, PORT_FLAG_READY, 1);
  regs->set_ah(AH_OK);
}

uint32_t PDX_CALL ComBios::receive_routine(void* self, BiosRegs*) {
  ComBios* bios = static_cast<ComBios*>(self);
  SystemBus* bus = bios->bus_;
  uint8_t status = bios->port_->read_status() & STATUS_LOW_BITS;
  uint8_t data = bios->port_->read_data();
  uint16_t entry = static_cast<uint16_t>((status | ((bus->in8(SYSTEM_PORT_33) >> 5) & 3)) + data * 0x100);
  uint32_t h = bios->header();
  bus->write16(h + HDR_WAITING, static_cast<uint16_t>(bus->read16(h + HDR_WAITING) + 1));
  uint16_t write = bus->read16(h + HDR_WRITE);
  bus->write16(bios->segment_base() + write, entry);
  bus->write16(h + HDR_WRITE, bios->next_offset(write));
  bus->set_memory_bits(h + HDR_RECEIVE_FLAGS, RECEIVED_FLAG, 1);
  return 0;
}

void ComBios::start_countdown(uint8_t half_seconds) {
  if (countdown_ != 0) return;
  countdown_ = half_seconds;
  bus_->schedule(timer_.handle, HALF_SECOND, SCHEDULE_AFTER);
}

void ComBios::stop_countdown() {
  countdown_ = 0;
  bus_->schedule(timer_.handle, EVENT_IDLE, SCHEDULE_CANCEL_TOO);
}

// AL out once TxRDY shows, within the send wait.
void ComBios::send(BiosRegs* regs) {
  start_countdown(bus_->read8(header() + HDR_SEND_WAIT));
  while (countdown_ != 0) {
    if (port_->read_status() & USART_TX_READY) {
      stop_countdown();
      port_->write_data(regs->al());
      regs->set_ah(AH_OK);
      return;
    }
    // The host ends the wait: the guest calls again.
    if (bus_->idle()) return;
  }
  regs->set_ah(AH_TIMEOUT);
}

// One entry into CX, waiting for one within the receive wait.
void ComBios::take(BiosRegs* regs) {
  uint32_t h = header();
  if (bus_->read16(h + HDR_WAITING) == 0) {
    start_countdown(bus_->read8(h + HDR_RECEIVE_WAIT));
    while (countdown_ != 0 && bus_->read16(h + HDR_WAITING) == 0)
      if (bus_->idle()) return;
    if (bus_->read16(h + HDR_WAITING) == 0) {
      regs->set_ah(AH_TIMEOUT);
      return;
    }
  }
  stop_countdown();
  bus_->write16(h + HDR_WAITING, static_cast<uint16_t>(bus_->read16(h + HDR_WAITING) - 1));
  uint16_t read = bus_->read16(h + HDR_READ);
  regs->set_word(BIOS_ECX, bus_->read16(segment_base() + read));
  bus_->write16(h + HDR_READ, next_offset(read));
  regs->set_ah(AH_OK);
}

uint32_t PDX_CALL ComBios::timer_event(void* self) {
  ComBios* bios = static_cast<ComBios*>(self);
  if (bios->countdown_ == 0) return 0;
  if (--bios->countdown_ != 0) bios->bus_->schedule(bios->timer_.handle, HALF_SECOND, SCHEDULE_AFTER);
  return 0;
}
