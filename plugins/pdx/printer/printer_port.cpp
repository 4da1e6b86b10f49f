/*
 * Emulates the guest's printer port and printer BIOS, and passes what is printed to the capture. A
 * byte arrives by one of two ways: a data write followed by a falling strobe in the control byte,
 * or a BIOS call; both end in print. The handlers registered by attach_handlers are static
 * functions that get the object back through their self pointer. The port's whole state is the
 * data latch and the control byte, which serialize saves and loads.
 */
#include "plugins/pdx/printer/printer_port.h"

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"
#include "plugins/pdx/printer/printer_capture.h"

namespace {

constexpr uint32_t PORT_DATA = 0x40;
constexpr uint32_t PORT_STATUS = 0x42;
constexpr uint32_t PORT_CONTROL = 0x44;
constexpr uint32_t PORT_BIT_SET = 0x46;
constexpr uint32_t RANGE_LAST = 0x4E;
constexpr uint32_t PORT_STEP = 2;
// The mask drops bit 3 among others, so 48h-4Eh act as 40h-46h: 4Ch & CF7h is 44h. Odd ports keep
// bit 0 and match no case.
constexpr uint32_t PORT_DECODE_MASK = 0xCF7;
constexpr uint32_t HANDLED = 1;
constexpr uint32_t NOT_HANDLED = 0;
constexpr uint32_t SINGLE_PORTS[] = {PORT_DATA, PORT_STATUS, PORT_CONTROL, PORT_BIT_SET};

constexpr uint8_t READ_DATA = 0xFF;
constexpr uint8_t READ_CONTROL = 0x80;
constexpr uint8_t READ_BIT_SET = 0x00;
// Status: always ready, with bits from the DIP switches.
constexpr uint8_t STATUS_BASE = 0xA4;
constexpr uint8_t STATUS_SW1_BIT2_CLEAR = 0x10;
constexpr uint8_t STATUS_SW1_BIT7_CLEAR = 0x08;
constexpr uint8_t STATUS_SW3_BIT7_CLEAR = 0x02;
constexpr uint8_t BIT_SET_LIMIT = 0x0F;

constexpr uint32_t BIOS_CODES[] = {0x1A10, 0x1A11, 0x1A12, 0x1A30};
constexpr uint8_t BIOS_INIT = 0x10;
constexpr uint8_t BIOS_OUTPUT = 0x11;
constexpr uint8_t BIOS_STATUS = 0x12;
constexpr uint8_t BIOS_BLOCK = 0x30;
constexpr uint8_t BIOS_READY = 0x01;
constexpr uint8_t BIOS_STATUS_AL = 0x0F;

const ClassDescriptor PRINTER_DESCRIPTORS[] = {
    {MT_PRINTER_PORT, addon_module_info(), "PrnPort", "prn.2"},
};

}  // namespace

ClassRecord printer_port_class = {MT_PRINTER_PORT, 0xFFFF, 1, &PrinterPort::create, nullptr};

PrinterPort::PrinterPort(MachineTable** table, int32_t index) : AddonDevice(table, index, PRINTER_DESCRIPTORS, 1) {}

bool PrinterPort::on_event(int32_t code) {
  switch (code) {
    case EVENT_POWER_ON:
      data_ = control_ = 0;
      // EVENT_ATTACH does not look the bus up, so it relies on the pointer fetched here; attach
      // fetches its own.
      bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
      return true;
    case EVENT_ATTACH:
      attach_handlers();
      return true;
    case EVENT_DEVICE_RESET:
      reset_handler(this);
      return true;
    default:
      return false;
  }
}

void PrinterPort::reset() { data_ = control_ = 0; }

void PrinterPort::attach() {
  bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
  attach_handlers();
}

// A service that is absent from the table is passed over, and the others are still registered. The
// BIOS hooks do not need the bus, so they come before the test for it.
void PrinterPort::attach_handlers() {
  if (auto* hooks = table_get<BiosHooks>(MT_BIOS_HOOKS)) {
    BiosHandler handler{&PrinterPort::bios, this};
    for (uint32_t code : BIOS_CODES) hooks->add_bios_hook(code, &handler);
  }
  if (bus_) {
    PortHandler range_in{&PrinterPort::range_read, this}, range_out{&PrinterPort::range_write, this};
    bus_->add_port_read_range(PORT_DATA, RANGE_LAST, PORT_STEP, &range_in);
    bus_->add_port_write_range(PORT_DATA, RANGE_LAST, PORT_STEP, &range_out);
    PortHandler single_in{&PrinterPort::port_read, this}, single_out{&PrinterPort::port_write, this};
    for (uint32_t port : SINGLE_PORTS) {
      // Ports 40h-46h lie in the range above as well and get a handler of their own besides; both
      // kinds end in read_port and write_port.
      bus_->set_port_read(port, &single_in);
      bus_->set_port_write(port, &single_out);
    }
  }
  if (auto* notifier = table_get<ResetNotifier>(MT_RESET)) {
    EventHandler on_reset{&PrinterPort::reset_handler, this};
    notifier->add_reset_handler(&on_reset);
  }
}

uint32_t PDX_CALL PrinterPort::reset_handler(void* self) {
  PrinterPort* port = static_cast<PrinterPort*>(self);
  // Unlike reset, which clears both bytes, this leaves the strobe bit high, so the next control
  // write with bit 7 clear counts as a falling edge and prints the latch.
  port->data_ = port->control_ = 0xFF;
  return 0;
}

uint8_t PrinterPort::status() {
  uint8_t status = STATUS_BASE;
  auto* switches = table_get<DipSwitchBank>(MT_DIP_SWITCHES);
  // A missing switch bank reads as 0, which sets the three switch bits: A4h becomes BEh. Group 1
  // at 84h and group 3 at 80h leave A4h.
  uint8_t group1 = switches ? switches->read(1) : 0;
  uint8_t group3 = switches ? switches->read(3) : 0;
  if (!(group1 & 0x04)) status |= STATUS_SW1_BIT2_CLEAR;
  if (!(group1 & 0x80)) status |= STATUS_SW1_BIT7_CLEAR;
  if (!(group3 & 0x80)) status |= STATUS_SW3_BIT7_CLEAR;
  return status;
}

void PrinterPort::print(uint8_t byte) {
  // With no capture in the table the byte is lost, and the guest is not told.
  if (auto* capture = table_get<PrinterCapture>(MT_PRINTER_CAPTURE)) capture->put_byte(byte);
}

// A falling strobe sends the data latch.
void PrinterPort::write_control(uint8_t value) {
  // The old value is needed to see the edge: 80h then 00h prints once, and another 00h prints
  // nothing.
  uint8_t old = control_;
  control_ = value;
  if ((old & PRINTER_STROBE) && !(value & PRINTER_STROBE)) print(data_);
}

bool PrinterPort::read_port(uint32_t port, uint8_t* value) {
  switch (port & PORT_DECODE_MASK) {
    case PORT_DATA:
      *value = READ_DATA;
      return true;
    case PORT_STATUS:
      *value = status();
      return true;
    case PORT_CONTROL:
      *value = READ_CONTROL;
      return true;
    case PORT_BIT_SET:
      *value = READ_BIT_SET;
      return true;
    default:
      return false;
  }
}

bool PrinterPort::write_port(uint32_t port, uint8_t value) {
  switch (port & PORT_DECODE_MASK) {
    case PORT_DATA:
      data_ = value;
      return true;
    case PORT_STATUS:
      return true;
    case PORT_CONTROL:
      write_control(value);
      return true;
    case PORT_BIT_SET: {
      // A value above 0Fh changes nothing but still counts as handled.
      if (value > BIT_SET_LIMIT) return true;
      // Bits 1-3 choose the control bit and bit 0 its new state. 0Fh raises bit 7 and 0Eh lowers
      // it, so that pair strobes a byte out through write_control.
      uint8_t bit = static_cast<uint8_t>(1u << ((value >> 1) & 7));
      write_control(value & 1 ? control_ | bit : control_ & ~bit);
      return true;
    }
    default:
      return false;
  }
}

uint32_t PDX_CALL PrinterPort::range_read(void* self, uint32_t port, uint32_t, uint8_t* data) {
  return static_cast<PrinterPort*>(self)->read_port(port, data) ? HANDLED : NOT_HANDLED;
}

uint32_t PDX_CALL PrinterPort::range_write(void* self, uint32_t port, uint32_t, uint8_t* data) {
  return static_cast<PrinterPort*>(self)->write_port(port, *data) ? HANDLED : NOT_HANDLED;
}

uint32_t PDX_CALL PrinterPort::port_read(void* self, uint32_t port, uint32_t width, uint8_t* data) {
  return range_read(self, port, width, data);
}

uint32_t PDX_CALL PrinterPort::port_write(void* self, uint32_t port, uint32_t width, uint8_t* data) {
  return range_write(self, port, width, data);
}

uint32_t PDX_CALL PrinterPort::bios(void* self, BiosRegs* regs) {
  PrinterPort* port = static_cast<PrinterPort*>(self);
  switch (regs->ah()) {
    case BIOS_INIT:
      regs->set_ah(BIOS_READY);
      break;
    case BIOS_OUTPUT:
      port->print(regs->al());
      regs->set_ah(BIOS_READY);
      regs->set_al(BIOS_STATUS_AL);
      break;
    case BIOS_STATUS:
      regs->set_ah(BIOS_READY);
      regs->set_al(BIOS_STATUS_AL);
      break;
    case BIOS_BLOCK: {
      // Without a bus the guest's memory cannot be read, and the registers are left as they were.
      if (!port->bus_) break;
      uint32_t base = regs->bases[BIOS_ES];
      uint16_t offset = regs->word(BIOS_EBX);
      // The block is at ES:BX with its length in CX; 0 prints nothing. The 16-bit offset wraps
      // inside the segment: BX = FFFEh with CX = 3 reads FFFEh, FFFFh and 0000h, and BX ends at 1.
      for (uint16_t count = regs->word(BIOS_ECX); count != 0; --count)
        port->print(port->bus_->read8(base + offset++));
      regs->set_word(BIOS_EBX, offset);
      regs->set_word(BIOS_ECX, 0);
      regs->set_ah(0);
      break;
    }
    default:
      break;
  }
  // Functions not listed above also return 1, with the registers unchanged.
  return 1;
}

// The data latch and the control byte.
bool PrinterPort::serialize(HostStream* stream) {
  uint8_t bytes[2] = {data_, control_};
  if (!addon_state_block(stream, bytes, sizeof bytes)) return false;
  // The members are set only on loading and only after the block was read, so a failed load keeps
  // the old state. The order, data and then control, is part of the saved format.
  if (!stream->is_saving()) {
    data_ = bytes[0];
    control_ = bytes[1];
  }
  return true;
}
