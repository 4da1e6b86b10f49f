// The interval timers.
//
// Timers 0 and 1 of the first chip are scheduler events (slots 0 and 1) that
// raise interrupt line 0; counter 2 only sets the beeper's pitch; the second
// chip's counters are plain registers. Every readable count is a free-running
// up-counter advanced once per emulated millisecond. The interval timer
// (slot 19) counts in microseconds and raises line 0 as well.
//
// State chunk: "PIT", version 1.
#include "machine/pit.h"

#include <algorithm>
#include <vector>

#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "sound/sound_stream.h"

const PortMapReadEntry PIT_PORT_READS[] = {
    {0x40, pit_read_counter0},
    {0x42, pit_read_counter1},
    {0x44, pit_read_counter2},
    {0x50, pit_read_counter3},
    {0x52, pit_read_counter4},
    {0x54, pit_read_counter5},
    {0x60, pit_read_irq_status},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry PIT_PORT_WRITES[] = {
    {0x40, pit_write_counter0},
    {0x42, pit_write_counter1},
    {0x44, pit_write_counter2},
    {0x46, pit_write_control},
    {0x50, pit_write_counter3},
    {0x52, pit_write_counter4},
    {0x54, pit_write_counter5},
    {0x56, pit_write_control2},
    {0x60, pit_write_irq_control},
    {PORT_MAP_END, nullptr},
};

uint32_t pit_output_rate = PIT_DEFAULT_OUTPUT_RATE;
uint32_t snd_beep_period = PIT_RESET_BEEP_PERIOD;
BeepOutput pit_beep_output = snd_set_beep;

namespace {

constexpr char PIT_CHUNK[] = "PIT";
constexpr uint8_t PIT_CHUNK_VERSION = 1;

// The interval timer's ports, installed only on the models that have it.
constexpr uint32_t PIT_PORT_INTERVAL_STATUS = 0x68;
constexpr uint32_t PIT_PORT_INTERVAL_LOW = 0x6A;
constexpr uint32_t PIT_PORT_INTERVAL_HIGH = 0x6B;
// Models up to this index have no interval timer.
constexpr int32_t PIT_LAST_MODEL_WITHOUT_INTERVAL = 2;

constexpr uint32_t PIT_COUNTERS = 3;
constexpr uint32_t PIT_NO_COUNTER = 3;  // control word counter field 3 selects none
constexpr uint32_t PIT_BYTE = 0xFF;
constexpr uint32_t PIT_RELOAD_MASK = 0xFFFF;

// Control word.
constexpr uint32_t PIT_CW_COUNTER_SHIFT = 6;
constexpr uint32_t PIT_CW_ACCESS_SHIFT = 4;
constexpr uint32_t PIT_CW_FIELD_MASK = 3;
constexpr uint32_t PIT_CW_BCD = 0x01;

// Access modes.
enum PitAccess : uint32_t {
  PIT_ACCESS_LATCH = 0,
  PIT_ACCESS_LOW = 1,
  PIT_ACCESS_HIGH = 2,
  PIT_ACCESS_LOW_HIGH = 3,
};

// Port 0x60.
constexpr uint32_t PIT_CTRL_TIMER0_IRQ = 0x01;
constexpr uint32_t PIT_CTRL_TIMER1_IRQ = 0x02;
constexpr uint32_t PIT_CTRL_BEEP = 0x04;
constexpr uint32_t PIT_CTRL_ACK_TIMER0 = 0x81;  // bits 7 and 0 together
constexpr uint32_t PIT_STATUS_TIMER0_OUT = 0x01;
constexpr uint32_t PIT_STATUS_TIMER1_OUT = 0x02;
constexpr uint32_t PIT_STATUS_TIMER0_IRQ = 0x04;
constexpr uint32_t PIT_STATUS_TIMER1_IRQ = 0x08;
constexpr uint32_t PIT_STATUS_BEEP = 0x10;
constexpr uint32_t PIT_BEEP_ON_BIT_SHIFT = 2;
constexpr uint32_t SND_BEEP_FROM_TIMER = 0x80;

// Port 0x68.
constexpr uint32_t PIT_INTERVAL_DISABLE = 0x80;
constexpr uint32_t PIT_INTERVAL_STATUS_DISABLED = 0x80;
constexpr uint32_t PIT_INTERVAL_STATUS_EXPIRED = 0x40;
constexpr uint32_t PIT_INTERVAL_STATUS_OVERRUN = 0x20;
constexpr uint32_t PIT_INTERVAL_MAX = 0x10000;  // a count of 0 means 65,536 µs

constexpr uint32_t PIT_IRQ_LINE = 0;

// Growth of the running counts per emulated millisecond.
constexpr uint32_t PIT_COUNTS_PER_MS = 307;
constexpr uint32_t PIT_CHIP2_COUNTER1_PER_MS = 1228;

struct PitChip {
  uint32_t last_counter;
  uint32_t access_mode[PIT_COUNTERS];
  uint8_t bcd[PIT_COUNTERS];
  uint32_t reload[PIT_COUNTERS];
  uint32_t count[PIT_COUNTERS];
  uint32_t toggle[PIT_COUNTERS];
};

struct PitState {
  uint8_t beep_enable;
  uint8_t timer0_irq_enable;
  uint8_t timer1_irq_enable;
  uint8_t timer0_out;
  uint8_t timer1_out;
  PitChip chip[2];
  uint8_t interval_present;
  uint8_t interval_enabled;
  uint8_t interval_expired;
  uint8_t interval_overrun;
  uint32_t interval_count;
};

PitState pit;

void pit_arm(int slot, uint32_t reload) {
  sched_arm(slot, static_cast<double>(reload) / PIT_INPUT_HZ, 0);
}

void pit_arm_interval() { sched_arm(SCHED_SLOT_PIT_INTERVAL, pit.interval_count / 1e6, 0); }

void pit_write_control_word(PitChip& chip, uint32_t value) {
  uint32_t n = (value >> PIT_CW_COUNTER_SHIFT) & PIT_CW_FIELD_MASK;
  chip.last_counter = n;
  if (n == PIT_NO_COUNTER) return;
  // Access mode 0 is the latch command; the count is not latched.
  chip.access_mode[n] = (value >> PIT_CW_ACCESS_SHIFT) & PIT_CW_FIELD_MASK;
  chip.bcd[n] = value & PIT_CW_BCD;
  chip.toggle[n] = 0;
}

uint32_t pit_read_count(PitChip& chip, uint32_t n) {
  uint32_t count = chip.count[n];
  switch (chip.access_mode[n]) {
    case PIT_ACCESS_LOW:
      return count & PIT_BYTE;
    case PIT_ACCESS_LOW_HIGH: {
      uint32_t value = chip.toggle[n] ? (count >> 8) & PIT_BYTE : count & PIT_BYTE;
      chip.toggle[n] ^= 1;
      return value;
    }
    default:
      return (count >> 8) & PIT_BYTE;
  }
}

// True when the write completes the reload (a low or high byte alone, or the
// second byte of a pair).
bool pit_write_reload(PitChip& chip, uint32_t n, uint32_t value) {
  value &= PIT_BYTE;
  uint32_t& reload = chip.reload[n];
  switch (chip.access_mode[n]) {
    case PIT_ACCESS_LOW:
      reload = (reload & 0xFF00) | value;
      return true;
    case PIT_ACCESS_HIGH:
      reload = (reload & PIT_BYTE) | (value << 8);
      return true;
    case PIT_ACCESS_LOW_HIGH:
      if (chip.toggle[n] == 0) {
        reload = (reload & 0xFF00) | value;
        chip.toggle[n] = 1;
        return false;
      }
      reload = (reload & PIT_BYTE) | (value << 8);
      chip.toggle[n] = 0;
      return true;
    default:
      return false;
  }
}

// Counter 2 drives the beeper: its output frequency sets the half period in
// output samples. A period of 0 samples would stall the beep generator, so it
// never goes below 1.
void pit_update_beep_period() {
  uint32_t reload = pit.chip[0].reload[2];
  if (reload == 0) {
    snd_beep_period = 1;
    return;
  }
  uint32_t hz = static_cast<uint32_t>(1.0 / (static_cast<double>(reload) / PIT_INPUT_HZ));
  snd_beep_period = hz > 0 ? std::max<uint32_t>((pit_output_rate / hz) / 2, 1) : 1;
}

uint32_t pit_interval_clamp(uint32_t count) { return count == 0 ? PIT_INTERVAL_MAX : count; }

}  // namespace

int pit_init() {
  sched_register(SCHED_SLOT_PIT0, pit_timer0_event);
  sched_register(SCHED_SLOT_PIT1, pit_timer1_event);
  sched_register(SCHED_SLOT_PIT_INTERVAL, pit_interval_event);
  if (settings.TownsMachineID > PIT_LAST_MODEL_WITHOUT_INTERVAL) {
    io_set_read_handler(PIT_PORT_INTERVAL_STATUS, pit_read_interval_status);
    io_set_write_handler(PIT_PORT_INTERVAL_STATUS, pit_write_interval_control);
    io_set_read_handler(PIT_PORT_INTERVAL_LOW, pit_read_interval_low);
    io_set_write_handler(PIT_PORT_INTERVAL_LOW, pit_write_interval_low);
    io_set_read_handler(PIT_PORT_INTERVAL_HIGH, pit_read_interval_high);
    io_set_write_handler(PIT_PORT_INTERVAL_HIGH, pit_write_interval_high);
    pit.interval_present = 1;
  } else {
    pit.interval_present = 0;
  }
  pit_reset();
  return 0;
}

// The scheduler is cleared by the same reset, so no timer event survives it.
void pit_reset() {
  uint8_t present = pit.interval_present;
  pit = PitState{};
  pit.interval_present = present;
  snd_beep_period = PIT_RESET_BEEP_PERIOD;
}

int pit_save_state() {
  StateWriter w;
  w.u8(pit.beep_enable);
  w.u8(pit.timer0_irq_enable);
  w.u8(pit.timer1_irq_enable);
  w.u8(pit.timer0_out);
  w.u8(pit.timer1_out);
  w.zeros(3);
  for (const PitChip& c : pit.chip) w.u32(c.last_counter);
  for (const PitChip& c : pit.chip)
    for (uint32_t mode : c.access_mode) w.u32(mode);
  for (const PitChip& c : pit.chip)
    for (uint8_t bcd : c.bcd) w.u8(bcd);
  w.zeros(2);
  for (const PitChip& c : pit.chip)
    for (uint32_t reload : c.reload) w.u32(reload);
  for (const PitChip& c : pit.chip)
    for (uint32_t count : c.count) w.u32(count);
  for (const PitChip& c : pit.chip)
    for (uint32_t toggle : c.toggle) w.u32(toggle);
  w.u8(pit.interval_present);
  w.u8(pit.interval_enabled);
  w.u8(pit.interval_expired);
  w.u8(pit.interval_overrun);
  w.u32(pit.interval_count);
  return w.write_chunk(PIT_CHUNK, PIT_CHUNK_VERSION);
}

// Every field is cut to its range. Whether the interval timer exists is a
// fact of the running model (its ports are installed or not), so the saved
// flag is not taken over.
int pit_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(PIT_CHUNK, PIT_STATE_SIZE, PIT_CHUNK_VERSION, &record);
  if (result != STATE_OK || state_checking()) return result;
  StateReader r(record);
  PitState s{};
  s.beep_enable = r.u8() & 1;
  s.timer0_irq_enable = r.u8() & 1;
  s.timer1_irq_enable = r.u8() & 1;
  s.timer0_out = r.u8() & 1;
  s.timer1_out = r.u8() & 1;
  r.skip(3);
  for (PitChip& c : s.chip) c.last_counter = r.u32() & PIT_CW_FIELD_MASK;
  for (PitChip& c : s.chip)
    for (uint32_t& mode : c.access_mode) mode = r.u32() & PIT_CW_FIELD_MASK;
  for (PitChip& c : s.chip)
    for (uint8_t& bcd : c.bcd) bcd = r.u8() & PIT_CW_BCD;
  r.skip(2);
  for (PitChip& c : s.chip)
    for (uint32_t& reload : c.reload) reload = r.u32() & PIT_RELOAD_MASK;
  for (PitChip& c : s.chip)
    for (uint32_t& count : c.count) count = r.u32();
  for (PitChip& c : s.chip)
    for (uint32_t& toggle : c.toggle) toggle = r.u32() & 1;
  r.skip(1);
  s.interval_present = pit.interval_present;
  s.interval_enabled = r.u8() & 1;
  s.interval_expired = r.u8() & 1;
  s.interval_overrun = r.u8() & 1;
  s.interval_count = std::min(r.u32(), PIT_INTERVAL_MAX);
  pit = s;
  return STATE_OK;
}

void pit_set_output_rate(uint32_t rate) { pit_output_rate = rate != 0 ? rate : PIT_DEFAULT_OUTPUT_RATE; }

// The counts are never reloaded; they only show that time passes.
void pit_advance_1ms() {
  for (uint32_t& count : pit.chip[0].count) count += PIT_COUNTS_PER_MS;
  pit.chip[1].count[0] += PIT_COUNTS_PER_MS;
  pit.chip[1].count[1] += PIT_CHIP2_COUNTER1_PER_MS;
  pit.chip[1].count[2] += PIT_COUNTS_PER_MS;
}

// Timer 0 runs periodically while its interrupt is enabled and stops after
// one expiry otherwise.
void pit_timer0_event(int32_t) {
  pit.timer0_out = 1;
  if (pit.timer0_irq_enable) {
    pic_raise_irq(PIT_IRQ_LINE);
    pit_arm(SCHED_SLOT_PIT0, pit.chip[0].reload[0]);
  }
}

// Timer 1 is a one-shot.
void pit_timer1_event(int32_t) {
  pit.timer1_out = 1;
  if (pit.timer1_irq_enable) pic_raise_irq(PIT_IRQ_LINE);
}

// An expiry before the guest has read the status of the previous one is an
// overrun.
void pit_interval_event(int32_t) {
  if (pit.interval_expired) pit.interval_overrun = 1;
  pit.interval_expired = 1;
  if (pit.interval_enabled) {
    pic_raise_irq(PIT_IRQ_LINE);
    pit_arm_interval();
  }
}

uint32_t pit_read_counter0(uint32_t, uint32_t) { return pit_read_count(pit.chip[0], 0); }
uint32_t pit_read_counter1(uint32_t, uint32_t) { return pit_read_count(pit.chip[0], 1); }
uint32_t pit_read_counter2(uint32_t, uint32_t) { return pit_read_count(pit.chip[0], 2); }
uint32_t pit_read_counter3(uint32_t, uint32_t) { return pit_read_chip2_counter(0); }
uint32_t pit_read_counter4(uint32_t, uint32_t) { return pit_read_chip2_counter(1); }
uint32_t pit_read_counter5(uint32_t, uint32_t) { return pit_read_chip2_counter(2); }

void pit_write_counter0(uint32_t, uint32_t value, uint32_t) {
  if (pit_write_reload(pit.chip[0], 0, value)) pit_arm(SCHED_SLOT_PIT0, pit.chip[0].reload[0]);
}

void pit_write_counter1(uint32_t, uint32_t value, uint32_t) {
  pit.timer1_out = 0;
  if (pit_write_reload(pit.chip[0], 1, value)) pit_arm(SCHED_SLOT_PIT1, pit.chip[0].reload[1]);
}

// Every write retunes the beeper, half pairs included.
void pit_write_counter2(uint32_t, uint32_t value, uint32_t) {
  pit_write_reload(pit.chip[0], 2, value);
  pit_update_beep_period();
}

void pit_write_counter3(uint32_t, uint32_t value, uint32_t) { pit_write_chip2_counter(0, value); }
void pit_write_counter4(uint32_t, uint32_t value, uint32_t) { pit_write_chip2_counter(1, value); }
void pit_write_counter5(uint32_t, uint32_t value, uint32_t) { pit_write_chip2_counter(2, value); }

void pit_write_control(uint32_t, uint32_t value, uint32_t) { pit_write_control_word(pit.chip[0], value); }
void pit_write_control2(uint32_t, uint32_t value, uint32_t) { pit_write_control_word(pit.chip[1], value); }

uint32_t pit_read_chip2_counter(uint32_t index) { return pit_read_count(pit.chip[1], index % PIT_COUNTERS); }

// The second chip's counters arm nothing and have no output.
void pit_write_chip2_counter(uint32_t index, uint32_t value) {
  pit_write_reload(pit.chip[1], index % PIT_COUNTERS, value);
}

uint32_t pit_read_irq_status(uint32_t, uint32_t) {
  uint32_t v = 0;
  if (pit.beep_enable) v |= PIT_STATUS_BEEP;
  if (pit.timer1_irq_enable) v |= PIT_STATUS_TIMER1_IRQ;
  if (pit.timer0_irq_enable) v |= PIT_STATUS_TIMER0_IRQ;
  if (pit.timer1_out) v |= PIT_STATUS_TIMER1_OUT;
  if (pit.timer0_out) v |= PIT_STATUS_TIMER0_OUT;
  return v;
}

void pit_write_irq_control(uint32_t, uint32_t value, uint32_t) {
  bool timer0_was = pit.timer0_irq_enable;
  bool timer1_was = pit.timer1_irq_enable;
  pit_beep_output(SND_BEEP_FROM_TIMER | ((value >> PIT_BEEP_ON_BIT_SHIFT) & 1));
  // Acknowledge and restart timer 0.
  if ((value & PIT_CTRL_ACK_TIMER0) == PIT_CTRL_ACK_TIMER0) {
    pit.timer0_out = 0;
    pit.chip[0].count[0] = 0;
    pit_arm(SCHED_SLOT_PIT0, pit.chip[0].reload[0]);
  }
  pit.timer0_irq_enable = (value & PIT_CTRL_TIMER0_IRQ) ? 1 : 0;
  pit.beep_enable = (value & PIT_CTRL_BEEP) ? 1 : 0;
  pit.timer1_irq_enable = (value & PIT_CTRL_TIMER1_IRQ) ? 1 : 0;
  if (!timer0_was && pit.timer0_irq_enable) pit_arm(SCHED_SLOT_PIT0, pit.chip[0].reload[0]);
  if (!timer1_was && pit.timer1_irq_enable) pit_arm(SCHED_SLOT_PIT1, pit.chip[0].reload[1]);
}

// Reading the status acknowledges both flags.
uint32_t pit_read_interval_status(uint32_t, uint32_t) {
  if (!pit.interval_present) return PIT_BYTE;
  uint32_t v = 0;
  if (!pit.interval_enabled) v |= PIT_INTERVAL_STATUS_DISABLED;
  if (pit.interval_expired) v |= PIT_INTERVAL_STATUS_EXPIRED;
  if (pit.interval_overrun) v |= PIT_INTERVAL_STATUS_OVERRUN;
  pit.interval_expired = 0;
  pit.interval_overrun = 0;
  return v;
}

// Disabling cancels nothing: a pending event still fires once, but no longer
// raises the line or re-arms.
void pit_write_interval_control(uint32_t, uint32_t value, uint32_t) {
  if (!pit.interval_present) return;
  bool was = pit.interval_enabled;
  pit.interval_enabled = (value & PIT_INTERVAL_DISABLE) ? 0 : 1;
  if (!was && pit.interval_enabled) pit_arm_interval();
}

uint32_t pit_read_interval_low(uint32_t, uint32_t) {
  return pit.interval_present ? pit.interval_count & PIT_RELOAD_MASK : 0xFFFFFFFF;
}

uint32_t pit_read_interval_high(uint32_t, uint32_t) {
  return pit.interval_present ? (pit.interval_count >> 8) & PIT_BYTE : 0xFFFFFFFF;
}

// A byte write to the low port clears the high byte; a word write sets both.
void pit_write_interval_low(uint32_t, uint32_t value, uint32_t) {
  if (!pit.interval_present) return;
  pit.interval_count = pit_interval_clamp(value & PIT_RELOAD_MASK);
}

void pit_write_interval_high(uint32_t, uint32_t value, uint32_t) {
  if (!pit.interval_present) return;
  pit.interval_count = pit_interval_clamp((pit.interval_count & PIT_BYTE) | ((value & PIT_BYTE) << 8));
}
