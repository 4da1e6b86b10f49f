// The I/O port bus and the 1 MHz counter.
// State chunk: "USCOUNT", version 0, the counter's value.
#include "machine/io_bus.h"

#include <vector>

#include "devices/cdc.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/keyboard.h"
#include "devices/printer.h"
#include "devices/scsi.h"
#include "devices/subq.h"
#include "devices/windrv.h"
#include "machine/dma.h"
#include "machine/kanji_rom.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/scheduler.h"
#include "machine/state.h"
#include "machine/system_ports.h"
#include "sound/pcm.h"
#include "sound/pcm16.h"
#include "sound/sound_ports.h"
#include "sound/ym2612.h"
#include "video/crtc2.h"
#include "video/sprite.h"
#include "video/video_ports.h"

uint32_t io_cycles_per_us;

namespace {

// The bus's own ports: the 1 MHz counter and the wait port.
constexpr PortMapReadEntry IO_BUS_PORT_READS[] = {
    {0x26, io_read_us_counter_low},
    {0x27, io_read_us_counter_high},
    {0x6C, io_read_port_006c},
    {PORT_MAP_END, nullptr},
};

constexpr PortMapWriteEntry IO_BUS_PORT_WRITES[] = {
    {0x6C, io_write_port_006c},
    {PORT_MAP_END, nullptr},
};

// The static port lists: each device keeps its rows at the top of its own
// file; they are applied in this order, and a later row for a port wins.
struct PortLists {
  const PortMapReadEntry* reads;
  const PortMapWriteEntry* writes;
};

constexpr PortLists STATIC_PORT_LISTS[] = {
    {SYS_PORT_READS, SYS_PORT_WRITES},
    {PIC_PORT_READS, PIC_PORT_WRITES},
    {PIT_PORT_READS, PIT_PORT_WRITES},
    {RTC_PORT_READS, RTC_PORT_WRITES},
    {DMA_PORT_READS, DMA_PORT_WRITES},
    {KROM_PORT_READS, KROM_PORT_WRITES},
    {VIDEO_PORT_READS, VIDEO_PORT_WRITES},
    {SPRITE_PORT_READS, SPRITE_PORT_WRITES},
    {CRTC2_PORT_READS, CRTC2_PORT_WRITES},
    {SND_PORT_READS, SND_PORT_WRITES},
    {PCM_PORT_READS, PCM_PORT_WRITES},
    {PCM16_PORT_READS, PCM16_PORT_WRITES},
    {YM2612_PORT_READS, YM2612_PORT_WRITES},
    {KBD_PORT_READS, KBD_PORT_WRITES},
    {FDC_PORT_READS, FDC_PORT_WRITES},
    {ICM_PORT_READS, ICM_PORT_WRITES},
    {PRN_PORT_READS, PRN_PORT_WRITES},
    {SCSI_PORT_READS, SCSI_PORT_WRITES},
    {CDC_PORT_READS, CDC_PORT_WRITES},
    {SUBQ_PORT_READS, SUBQ_PORT_WRITES},
    {IO_BUS_PORT_READS, IO_BUS_PORT_WRITES},
};

// Every row before the marker has a handler, and the marker comes last.
template <typename Entry, size_t N>
constexpr bool port_list_well_formed(const Entry (&list)[N]) {
  for (size_t i = 0; i + 1 < N; ++i)
    if (list[i].port == PORT_MAP_END || list[i].handler == nullptr) return false;
  return list[N - 1].port == PORT_MAP_END;
}
static_assert(port_list_well_formed(IO_BUS_PORT_READS));
static_assert(port_list_well_formed(IO_BUS_PORT_WRITES));

constexpr uint32_t IO_CMOS_FIRST = 0x3000;
constexpr uint32_t IO_CMOS_LAST = 0x3FFF;
constexpr uint32_t IO_CMOS_ODD_ANSWER = 0x4D;
constexpr uint32_t IO_WINDRV_FIRST = 0x4000;
constexpr uint32_t IO_WINDRV_LAST = 0xEFFF;

constexpr uint32_t IO_PORT_MASK = 0xFFFF;
constexpr uint32_t IO_PORT_006C_ANSWER = 0x7F;

PortReadHandler io_read_table[IO_PORT_COUNT];
PortWriteHandler io_write_table[IO_PORT_COUNT];

uint8_t* io_cmos;

// The counter's low 16 bits are what the guest sees; the mark is the value
// of cpu_slice_cycles up to which the counter has been brought up to date.
uint32_t io_us_counter;
uint32_t io_us_mark;

constexpr char US_COUNTER_CHUNK[] = "USCOUNT";
constexpr uint8_t US_COUNTER_CHUNK_VERSION = 0;

// Whole microseconds since the mark. The mark moves by those microseconds
// only, so the remainder counts towards the following read: however often
// the guest polls, the counter steps once per microsecond of CPU time.
void io_catch_up_us_counter() {
  uint32_t elapsed = cpu_slice_cycles - io_us_mark;
  // A zero rate (before the clock is first set) must not divide.
  if (io_cycles_per_us == 0 || elapsed < io_cycles_per_us) return;
  uint32_t whole = elapsed / io_cycles_per_us;
  io_us_counter += whole;
  io_us_mark += whole * io_cycles_per_us;
}

}  // namespace

uint32_t io_in(uint32_t port, uint32_t size) {
  port &= IO_PORT_MASK;
  return io_read_table[port](port, size);
}

void io_out(uint32_t port, uint32_t size, uint32_t value) {
  port &= IO_PORT_MASK;
  io_write_table[port](port, value, size);
}

void io_map_init(uint8_t* latches, uint8_t* backup_ram) {
  io_latches = latches;
  io_cmos = backup_ram;
  for (uint32_t port = 0; port < IO_PORT_COUNT; ++port) {
    io_read_table[port] = io_read_unmapped;
    io_write_table[port] = io_write_unmapped;
  }
  for (uint32_t port = IO_CMOS_FIRST; port <= IO_CMOS_LAST; ++port) {
    io_read_table[port] = io_read_cmos;
    io_write_table[port] = io_write_cmos;
  }
  for (uint32_t port = IO_WINDRV_FIRST; port <= IO_WINDRV_LAST; ++port) {
    io_read_table[port] = io_read_windrv_window;
    io_write_table[port] = io_write_windrv_window;
  }
  for (const PortLists& lists : STATIC_PORT_LISTS) io_map_apply_lists(lists.reads, lists.writes);
}

void io_map_apply_lists(const PortMapReadEntry* read_list, const PortMapWriteEntry* write_list) {
  for (const PortMapReadEntry* e = read_list; e->port != PORT_MAP_END; ++e) io_read_table[e->port] = e->handler;
  for (const PortMapWriteEntry* e = write_list; e->port != PORT_MAP_END; ++e) io_write_table[e->port] = e->handler;
}

void io_set_read_handler(uint32_t port, PortReadHandler handler) {
  io_read_table[port & IO_PORT_MASK] = handler ? handler : io_read_unmapped;
}

void io_set_write_handler(uint32_t port, PortWriteHandler handler) {
  io_write_table[port & IO_PORT_MASK] = handler ? handler : io_write_unmapped;
}

const PortReadHandler* io_get_read_table() { return io_read_table; }
const PortWriteHandler* io_get_write_table() { return io_write_table; }

// The counter runs on across machine resets; only start-up restarts it.
// The following slice counts from 0: the mark starts below it by the cycles
// not yet counted.
void io_update_us_counter() {
  io_catch_up_us_counter();
  io_us_mark = io_cycles_per_us != 0 ? io_us_mark - cpu_slice_cycles : 0;
}

void io_reset_us_counter() {
  io_us_counter = 0;
  io_us_mark = 0;
}

// A save runs between slices, and the end of the last one brought the
// counter up to date; the part of a microsecond not yet counted is not
// kept.
int io_save_us_counter() {
  StateWriter w;
  w.u32(io_us_counter);
  return w.write_chunk(US_COUNTER_CHUNK, US_COUNTER_CHUNK_VERSION);
}

// The loaded value counts on from the running slice's cycles as they stand.
int io_load_us_counter() {
  StateChunkHeader header;
  if (!state_find_chunk(US_COUNTER_CHUNK, &header)) return STATE_OK;
  std::vector<uint8_t> record;
  int result = state_read_record(US_COUNTER_CHUNK, IO_US_COUNTER_STATE_SIZE, US_COUNTER_CHUNK_VERSION, &record);
  if (result != STATE_OK || state_checking()) return result;
  io_us_counter = StateReader(record).u32();
  io_us_mark = cpu_slice_cycles;
  return STATE_OK;
}

uint32_t io_read_unmapped(uint32_t, uint32_t) { return 0xFFFFFFFF; }
void io_write_unmapped(uint32_t, uint32_t, uint32_t) {}

// The even ports show the first 2 KB of the backup RAM; the odd ports give
// a fixed answer.
uint32_t io_read_cmos(uint32_t port, uint32_t) {
  if (port & 1) return IO_CMOS_ODD_ANSWER;
  if (!io_cmos) return 0xFFFFFFFF;
  return io_cmos[(port - IO_CMOS_FIRST) / 2];
}

void io_write_cmos(uint32_t port, uint32_t value, uint32_t) {
  if ((port & 1) || !io_cmos) return;
  io_cmos[(port - IO_CMOS_FIRST) / 2] = static_cast<uint8_t>(value);
}

uint32_t io_read_windrv_window(uint32_t port, uint32_t) { return windrv_port_read(port); }
void io_write_windrv_window(uint32_t port, uint32_t value, uint32_t) { windrv_port_write(value, port); }

uint32_t io_read_zero(uint32_t, uint32_t) { return 0; }
uint32_t io_read_ff(uint32_t, uint32_t) { return 0xFF; }
uint32_t io_read_0x80(uint32_t, uint32_t) { return 0x80; }
void io_write_ignore(uint32_t, uint32_t, uint32_t) {}

uint32_t io_read_us_counter_low(uint32_t, uint32_t) {
  io_catch_up_us_counter();
  return io_us_counter & 0xFFFF;
}

uint32_t io_read_us_counter_high(uint32_t, uint32_t) {
  io_catch_up_us_counter();
  return (io_us_counter >> 8) & 0xFF;
}

uint32_t io_read_port_006c(uint32_t, uint32_t) { return IO_PORT_006C_ANSWER; }

// The 1-microsecond wait: the visible counter steps at once, and the wait
// costs the running slice one microsecond of CPU time.
void io_write_port_006c(uint32_t, uint32_t, uint32_t) {
  io_us_counter = (io_us_counter & 0xFFFF0000) | ((io_us_counter + 1) & 0xFFFF);
  cpu_slice_cycles += io_cycles_per_us;
}
