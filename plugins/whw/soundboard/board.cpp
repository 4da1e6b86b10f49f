// The board's ports, register image, timers and interrupt line.
//
// Ports: OUT base+0 opn_addr0_write, base+2 opn_data0_write,
//        base+4 opn_addr1_write, base+6 opn_data1_write;
//        IN base+0 and base+4 opn_status_read, base+2 opn_data0_read,
//        base+6 opn_data1_read.
// Timed event: opn_timer_event.
#include "plugins/whw/soundboard/board.h"

#include <algorithm>
#include <cstring>

#include "platform/state_fields.h"
#include "plugins/whw/soundboard/adpcm.h"

namespace {

constexpr uint32_t PORT_ADDR0 = 0;
constexpr uint32_t PORT_DATA0 = 2;
constexpr uint32_t PORT_ADDR1 = 4;
constexpr uint32_t PORT_DATA1 = 6;
constexpr uint32_t LATCH_MASK = 0x1FF;

// Registers the board itself looks at.
constexpr uint32_t REG_SSG_ENABLE = 0x07;
constexpr uint32_t REG_IRQ_SELECT = 0x0E;  // SSG port A: the board's interrupt jumpers
constexpr uint32_t REG_SSG_PORT_B = 0x0F;
constexpr uint32_t REG_SSG_END = 0x10;
constexpr uint32_t REG_TIMER_A_HIGH = 0x24;
constexpr uint32_t REG_TIMER_A_LOW = 0x25;
constexpr uint32_t REG_TIMER_B = 0x26;
constexpr uint32_t REG_TIMER_CONTROL = 0x27;
constexpr uint32_t REG_KEY_ON = 0x28;
constexpr uint32_t REG_CHIP_ID = 0xFF;
constexpr uint8_t CHIP_ID_YM2608 = 1;
constexpr uint32_t BANK1_FM_FIRST = 0x30;
constexpr uint32_t ADPCM_DATA = 0x08;
constexpr uint32_t BANK1_PORT_B = 0x10F;

// The replay order of an image.
constexpr uint32_t REPLAY_OPERATORS_FIRST = 0x30, REPLAY_OPERATORS_LAST = 0x9F;
constexpr uint32_t REPLAY_CHANNELS = 3;
// Per channel: F-number high latch before the low byte, feedback, pan.
constexpr uint32_t REPLAY_CHANNEL_REGS[] = {0xA4, 0xA0, 0xB0, 0xB4};
constexpr uint8_t KEY_BITS_ABOVE = 15;  // a saved key-on byte with an operator keyed
constexpr uint32_t REG_SSG_ENVELOPE_SHAPE = 0x0D;
constexpr uint32_t REG_RHYTHM_TOTAL = 0x11;
constexpr uint32_t REG_RHYTHM_VOICE_FIRST = 0x18, REG_RHYTHM_VOICE_LAST = 0x1D;

constexpr uint8_t TIMER_A_LOAD = 0x01;
constexpr uint8_t TIMER_B_LOAD = 0x02;
constexpr uint8_t TIMER_A_ENABLE = 0x04;
constexpr uint8_t TIMER_B_ENABLE = 0x08;
constexpr int TIMER_RESET_SHIFT = 4;
constexpr uint8_t KEY_CHANNEL = 0x07;

// Timer periods in microseconds.
constexpr uint32_t TIMER_A_UNIT = 45000;
constexpr uint32_t TIMER_A_STEPS = 1024;
constexpr int32_t TIMER_B_UNIT = 720000;
constexpr int32_t TIMER_B_STEPS = 256;
constexpr uint32_t TIMER_DIVISOR = 2496;

constexpr int IRQ_SELECT_SHIFT = 6;
constexpr uint8_t IRQ_SELECT_LOW_BITS = 0x3F;
// Interrupt line by bits 7-6 of register 0x0E: INT0, INT6, INT4, INT5.
constexpr uint32_t IRQ_LINES[4] = {3, 13, 10, 12};
constexpr uint32_t SLAVE_FIRST_LINE = 8;
constexpr uint32_t SLAVE_LINE_MASK = 7;

// The register values a reset leaves, bank 1 repeating bank 0's FM ranges.
struct ResetRange {
  uint32_t first, last;
  uint8_t value;
};
constexpr ResetRange RESET_RANGES[] = {
    {0x007, 0x007, 0xBF},
    {0x00F, 0x00F, 0xFF},
    {0x010, 0x01F, 0xFF},
    {0x030, 0x08F, 0xFF},
    {0x090, 0x09F, 0x00},
    {0x0B0, 0x0B3, 0x00},
    {0x0B4, 0x0B7, 0xC0},
    {0x130, 0x18F, 0xFF},
    {0x190, 0x19F, 0x00},
    {0x1B0, 0x1B3, 0x00},
    {0x1B4, 0x1B7, 0xC0},
    {0x0FF, 0x0FF, CHIP_ID_YM2608},
};

RegisterImage image;
BoardHost services;
uint8_t irq_setting;
ChipBackend backend;

// Remaining times are brought up to date only when an event fires (the host
// offers no current time), so rescheduling between events counts from the
// last one: timer A can run late when timer B is started in between.
void schedule() {
  uint32_t interval = std::min(image.timer_a_remaining - 1, image.timer_b_remaining - 1) + 1;
  ++image.event_id;
  image.interval = interval;
  if (interval) services.add_timed_event(image.event_id, interval, opn_timer_event);
}

void raise_line() {
  uint32_t line = IRQ_LINES[image.reg[REG_IRQ_SELECT] >> IRQ_SELECT_SHIFT];
  if (line < SLAVE_FIRST_LINE)
    services.raise_master_irq(line);
  else
    services.raise_slave_irq(line & SLAVE_LINE_MASK);
}

// One timer over the event's interval; true when it overflowed with its
// flag enabled.
bool count(uint32_t& remaining, uint32_t period, uint32_t interval, uint8_t enable, uint8_t status_bit) {
  if (!remaining) return false;
  if (remaining > interval) {
    remaining -= interval;
    return false;
  }
  remaining = period;
  if (!(image.reg[REG_TIMER_CONTROL] & enable)) return false;
  image.timer_status |= status_bit;
  return true;
}

void write_timer_control(uint8_t value) {
  image.timer_status &= static_cast<uint8_t>(~((value >> TIMER_RESET_SHIFT) & (BOARD_TIMER_A | BOARD_TIMER_B)));
  bool a_started = false;
  if (value & TIMER_A_LOAD) {
    if (!image.timer_a_remaining) {
      image.timer_a_remaining = image.timer_a_period;
      a_started = true;
    }
  } else {
    image.timer_a_remaining = 0;
  }
  if (value & TIMER_B_LOAD) {
    if (!image.timer_b_remaining) {
      image.timer_b_remaining = image.timer_b_period;
      schedule();
    } else if (a_started) {
      schedule();
    }
  } else {
    image.timer_b_remaining = 0;
    if (a_started) schedule();
  }
}

}  // namespace

void board_init(const BoardHost& host, uint8_t setting) {
  services = host;
  irq_setting = setting & 3;
}

void board_register_ports(HostBlock* host, uint32_t base) {
  host->set_out_handler(base + PORT_ADDR0, opn_addr0_write);
  host->set_out_handler(base + PORT_DATA0, opn_data0_write);
  host->set_out_handler(base + PORT_ADDR1, opn_addr1_write);
  host->set_out_handler(base + PORT_DATA1, opn_data1_write);
  host->set_in_handler(base + PORT_ADDR0, opn_status_read);
  host->set_in_handler(base + PORT_DATA0, opn_data0_read);
  host->set_in_handler(base + PORT_ADDR1, opn_status_read);
  host->set_in_handler(base + PORT_DATA1, opn_data1_read);
}

void board_show_message(const char* text) {
  if (services.show_message) services.show_message(text);
}

void board_select_backend(const ChipBackend& table) {
  backend = table;
  backend.start();
}

void board_reset_registers() {
  // The identifiers go on, so that events pending from before the reset
  // stay stale.
  const uint32_t last_id = image.event_id;
  image = {};
  image.event_id = last_id;
  image.reg[REG_IRQ_SELECT] = static_cast<uint8_t>(irq_setting << IRQ_SELECT_SHIFT | IRQ_SELECT_LOW_BITS);
  for (const ResetRange& range : RESET_RANGES) std::fill(image.reg + range.first, image.reg + range.last + 1, range.value);
  backend.reset();
}

void board_backend_shutdown() { backend.shutdown(); }

void board_save_registers(uint8_t* blob) {
  StateWriter w;
  w.bytes(image.reg, sizeof image.reg);
  w.bytes(image.key_on, sizeof image.key_on);
  w.u32(image.latch);
  w.u8(image.last_data);
  w.u8(image.bank1_reg);
  w.u8(image.timer_status);
  w.u8(0);
  w.u32(image.event_id);
  w.u32(image.interval);
  w.u32(image.timer_a_period);
  w.u32(image.timer_b_period);
  w.u32(image.timer_a_remaining);
  w.u32(image.timer_b_remaining);
  std::memcpy(blob, w.data().data(), w.size());
}

void board_load_registers(const uint8_t* blob) {
  // Events pending from before the load carry identifiers up to the
  // current one: the timers go on under the saved identifier when it lies
  // beyond them (so the image saves again as it was), else beyond them.
  const uint32_t last_id = image.event_id;
  StateReader r(blob, REGISTER_IMAGE_SIZE);
  r.bytes(image.reg, sizeof image.reg);
  r.bytes(image.key_on, sizeof image.key_on);
  image.latch = r.u32() & LATCH_MASK;
  image.last_data = r.u8();
  image.bank1_reg = r.u8();
  image.timer_status = r.u8();
  r.skip(1);
  image.event_id = std::max(r.u32(), last_id + 1) - 1;
  image.interval = r.u32();
  image.timer_a_period = r.u32();
  image.timer_b_period = r.u32();
  image.timer_a_remaining = r.u32();
  image.timer_b_remaining = r.u32();
  backend.replay(&image);
  schedule();
}

void board_replay_fm(const RegisterImage& image, ReplayPut put) {
  for (uint32_t bank : {0u, BOARD_BANK1}) {
    for (uint32_t r = REPLAY_OPERATORS_FIRST; r <= REPLAY_OPERATORS_LAST; ++r) put(bank + r, image.reg[bank + r]);
    for (uint32_t c = 0; c < REPLAY_CHANNELS; ++c)
      for (uint32_t r : REPLAY_CHANNEL_REGS) put(bank + r + c, image.reg[bank + r + c]);
  }
  for (uint8_t key : image.key_on)
    if (key > KEY_BITS_ABOVE) put(REG_KEY_ON, key);
}

void board_replay_ssg_rhythm(const RegisterImage& image, bool envelope_shape, ReplayPut put) {
  const uint32_t last = envelope_shape ? REG_SSG_ENVELOPE_SHAPE : REG_SSG_ENVELOPE_SHAPE - 1;
  for (uint32_t r = 0; r <= last; ++r) put(r, image.reg[r]);
  put(REG_RHYTHM_TOTAL, image.reg[REG_RHYTHM_TOTAL]);
  for (uint32_t r = REG_RHYTHM_VOICE_FIRST; r <= REG_RHYTHM_VOICE_LAST; ++r) put(r, image.reg[r]);
}

void WHW_CALL opn_addr0_write(uint8_t value) {
  image.latch = value;
  image.last_data = value;
}

void WHW_CALL opn_addr1_write(uint8_t value) {
  image.latch = BOARD_BANK1 + value;
  image.bank1_reg = value;
  image.last_data = value;
}

void WHW_CALL opn_data0_write(uint8_t value) {
  image.last_data = value;
  if (image.latch >= BOARD_BANK1) return;
  const uint32_t reg = image.latch;
  switch (reg) {
    case REG_IRQ_SELECT:
    case REG_SSG_PORT_B:
      // The image keeps the board's interrupt selection here.
      return;
    case REG_TIMER_A_HIGH:
    case REG_TIMER_A_LOW: {
      uint32_t high = reg == REG_TIMER_A_HIGH ? value : image.reg[REG_TIMER_A_HIGH];
      uint32_t low = reg == REG_TIMER_A_LOW ? value : image.reg[REG_TIMER_A_LOW];
      uint32_t ta = high * 4 + (low & 3);
      image.timer_a_period = TIMER_A_UNIT * (TIMER_A_STEPS - ta) / TIMER_DIVISOR;
      break;
    }
    case REG_TIMER_B:
      image.timer_b_period = static_cast<uint32_t>(TIMER_B_UNIT * (TIMER_B_STEPS - value) / static_cast<int32_t>(TIMER_DIVISOR));
      break;
    case REG_TIMER_CONTROL:
      write_timer_control(value);
      break;
    case REG_KEY_ON:
      image.key_on[value & KEY_CHANNEL] = value;
      break;
    default:
      break;
  }
  backend.write_bank0(reg, value);
  image.reg[reg] = value;
}

void WHW_CALL opn_data1_write(uint8_t value) {
  const uint32_t reg = image.bank1_reg;
  image.last_data = value;
  image.reg[BOARD_BANK1 + reg] = value;
  if (reg >= BANK1_FM_FIRST) backend.write_bank1(reg, value);
  if (reg < ADPCM_REGISTERS) adpcm_write_reg(adpcm, reg, value);
}

uint8_t WHW_CALL opn_status_read() {
  return static_cast<uint8_t>(adpcm_status(adpcm) | (image.timer_status & (BOARD_TIMER_A | BOARD_TIMER_B)));
}

uint8_t WHW_CALL opn_data0_read() {
  if (image.latch < REG_SSG_END) return image.reg[image.latch];
  if (image.latch == REG_CHIP_ID) return CHIP_ID_YM2608;
  return image.last_data;
}

uint8_t WHW_CALL opn_data1_read() {
  uint32_t reg = image.latch >= BOARD_BANK1 ? image.latch - BOARD_BANK1 : image.latch;
  if (reg == ADPCM_DATA) return adpcm_read_memory(adpcm);
  if (reg == BANK1_PORT_B - BOARD_BANK1) return image.reg[BANK1_PORT_B];
  return image.last_data;
}

void WHW_CALL opn_timer_event(uint32_t id) {
  if (id != image.event_id) return;
  const uint32_t interval = image.interval;
  bool a = count(image.timer_a_remaining, image.timer_a_period, interval, TIMER_A_ENABLE, BOARD_TIMER_A);
  bool b = count(image.timer_b_remaining, image.timer_b_period, interval, TIMER_B_ENABLE, BOARD_TIMER_B);
  if (a || b) raise_line();
  schedule();
}
