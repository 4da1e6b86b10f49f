// The clock chip.
//
// Nothing keeps time here: every digit read takes the host's local time at
// that moment, and writes to the time registers are dropped. Only the
// 12-hour mode bit and two flag bits of register 8 are kept.
//
// State chunk: "RTC", version 0.
#include "machine/rtc.h"

#include <vector>

#include "machine/scheduler.h"
#include "machine/state.h"
#include "platform/host.h"

const PortMapReadEntry RTC_PORT_READS[] = {
    {0x70, rtc_read_data},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry RTC_PORT_WRITES[] = {
    {0x70, rtc_write_data},
    {0x80, rtc_write_control},
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr char RTC_CHUNK[] = "RTC";
constexpr uint8_t RTC_CHUNK_VERSION = 0;

// Port 0x80.
constexpr uint32_t RTC_CTRL_SELECT = 0x80;
constexpr uint32_t RTC_CTRL_READ = 0x04;
constexpr uint32_t RTC_CTRL_WRITE = 0x02;
constexpr uint32_t RTC_CTRL_ADDRESS = 0x01;

enum RtcOperation : uint32_t {
  RTC_OP_NONE = 0,
  RTC_OP_READ = 1,
  RTC_OP_WRITE = 2,
  RTC_OP_ADDRESS = 3,
};
constexpr uint32_t RTC_OP_MASK = 3;

constexpr uint32_t RTC_NIBBLE = 0x0F;
constexpr uint32_t RTC_LAST_REGISTER = 15;
constexpr uint32_t RTC_REG_HOUR_TENS = 5;
constexpr uint32_t RTC_REG_DAY_TENS = 8;
constexpr uint32_t RTC_HOUR12 = 0x08;       // register 5 write: 12-hour form
constexpr uint32_t RTC_REG8_FLAGS = 0x0C;   // register 8 write: kept flag bits
constexpr uint32_t RTC_HOUR_PM = 0x04;      // register 5 read in 12-hour form

// The chip reports busy during the first cycles of every slice.
constexpr uint32_t RTC_READY = 0x80;
constexpr uint32_t RTC_BUSY_CYCLES = 1000;

struct RtcState {
  uint8_t selected;
  uint32_t operation;
  uint32_t address;
  uint32_t data;
  uint32_t reg8_flags;
  uint32_t hour12;
};

RtcState rtc;
// Advanced by reads of registers 14 and 15; survives resets.
uint32_t reg15_toggle;

uint32_t rtc_digit(uint32_t reg) {
  HostLocalTime t = host_local_time();
  uint32_t hour = static_cast<uint32_t>(t.hour);
  bool pm = rtc.hour12 && hour >= 12;
  if (pm) hour -= 12;
  switch (reg) {
    case 0: return t.second % 10;
    case 1: return t.second / 10;
    case 2: return t.minute % 10;
    case 3: return t.minute / 10;
    case 4: return hour % 10;
    case 5: return (hour / 10) | (pm ? RTC_HOUR_PM : 0);
    case 6: return t.weekday;
    case 7: return t.day % 10;
    case 8: return (t.day / 10) | rtc.reg8_flags;
    case 9: return t.month % 10;
    case 10: return t.month / 10;
    case 11: return t.year % 10;
    case 12: return (t.year % 100) / 10;
    case 14:
    case 15: return ++reg15_toggle & 1;
    default: return 0;
  }
}

}  // namespace

int rtc_init() {
  rtc_reset();
  return 0;
}

void rtc_reset() { rtc = RtcState{}; }

int rtc_save_state() {
  StateWriter w;
  w.u8(rtc.selected);
  w.zeros(3);
  w.u32(rtc.operation);
  w.u32(rtc.address);
  w.u32(rtc.data);
  w.u32(rtc.reg8_flags);
  w.u32(rtc.hour12);
  return w.write_chunk(RTC_CHUNK, RTC_CHUNK_VERSION);
}

// Every field is cut to the bits the chip can hold.
int rtc_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(RTC_CHUNK, RTC_STATE_SIZE, RTC_CHUNK_VERSION, &record);
  if (result != STATE_OK || state_checking()) return result;
  StateReader r(record);
  RtcState s{};
  s.selected = r.u8() ? 1 : 0;
  r.skip(3);
  s.operation = r.u32() & RTC_OP_MASK;
  s.address = r.u32() & RTC_NIBBLE;
  s.data = r.u32() & RTC_NIBBLE;
  s.reg8_flags = r.u32() & RTC_REG8_FLAGS;
  s.hour12 = r.u32() & RTC_HOUR12;
  rtc = s;
  return STATE_OK;
}

// The later bits win: address latch over write over read.
void rtc_write_control(uint32_t, uint32_t value, uint32_t) {
  rtc.selected = (value & RTC_CTRL_SELECT) ? 1 : 0;
  rtc.operation = RTC_OP_NONE;
  if (value & RTC_CTRL_READ) rtc.operation = RTC_OP_READ;
  if (value & RTC_CTRL_WRITE) rtc.operation = RTC_OP_WRITE;
  if (value & RTC_CTRL_ADDRESS) {
    rtc.address = rtc.data;
    rtc.operation = RTC_OP_ADDRESS;
  }
}

// Time writes are dropped: the guest always sees the host clock.
void rtc_write_data(uint32_t, uint32_t value, uint32_t) {
  rtc.data = value & RTC_NIBBLE;
  if (!rtc.selected || rtc.operation != RTC_OP_WRITE) return;
  if (rtc.address == RTC_REG_HOUR_TENS) rtc.hour12 = value & RTC_HOUR12;
  if (rtc.address == RTC_REG_DAY_TENS) rtc.reg8_flags = value & RTC_REG8_FLAGS;
}

uint32_t rtc_read_data(uint32_t, uint32_t) {
  uint32_t ready = cpu_slice_cycles >= RTC_BUSY_CYCLES ? RTC_READY : 0;
  if (!rtc.selected || rtc.operation != RTC_OP_READ || rtc.address > RTC_LAST_REGISTER) return ready;
  return ready | rtc_digit(rtc.address);
}
