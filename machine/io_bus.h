// The I/O port bus and the 1 MHz counter.
//
// Every IN and OUT of both CPU cores reaches its device through one table
// entry per port and direction. The tables are built once from the static
// port lists and the two wide default windows; a few devices replace entries
// at run time.
#pragma once

#include <cstdint>

// A read handler gets the 16-bit port and the access size (1, 2 or 4) and
// returns the value in its low bytes; more bytes than asked are harmless.
using PortReadHandler = uint32_t (*)(uint32_t port, uint32_t size);
// A write handler gets the 16-bit port, the value zero-extended from the
// access width, and the size.
using PortWriteHandler = void (*)(uint32_t port, uint32_t value, uint32_t size);

constexpr uint32_t IO_PORT_COUNT = 0x10000;

// One row of a static port list; a row with port PORT_MAP_END ends the list.
struct PortMapReadEntry {
  uint16_t port;
  PortReadHandler handler;
};
struct PortMapWriteEntry {
  uint16_t port;
  PortWriteHandler handler;
};
constexpr uint16_t PORT_MAP_END = 0xFFFF;

// CPU cycles per microsecond; the CPU clock setter keeps it current.
extern uint32_t io_cycles_per_us;

uint32_t io_in(uint32_t port, uint32_t size);
void io_out(uint32_t port, uint32_t size, uint32_t value);

// Keeps the latch area and the backup RAM and builds both tables.
void io_map_init(uint8_t* latches, uint8_t* backup_ram);
// Stores the handler of each row at its port, in order up to the end
// marker, so a later row for the same port wins.
void io_map_apply_lists(const PortMapReadEntry* read_list, const PortMapWriteEntry* write_list);

// Replace one entry; a null handler puts the unmapped default back.
void io_set_read_handler(uint32_t port, PortReadHandler handler);
void io_set_write_handler(uint32_t port, PortWriteHandler handler);

// The tables themselves, IO_PORT_COUNT entries each, for callers that call
// the entries directly.
const PortReadHandler* io_get_read_table();
const PortWriteHandler* io_get_write_table();

// Brings the counter up to date at the end of a CPU slice.
void io_update_us_counter();
void io_reset_us_counter();

// Chunk "USCOUNT": the 1 MHz counter's value, so that a loaded run's
// counter goes on from where the saved run's stood. A state without it
// leaves the counter running on as it was.
constexpr uint32_t IO_US_COUNTER_STATE_SIZE = 4;
int io_save_us_counter();
int io_load_us_counter();

// Default handlers.
uint32_t io_read_unmapped(uint32_t port, uint32_t size);
void io_write_unmapped(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_cmos(uint32_t port, uint32_t size);
void io_write_cmos(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_windrv_window(uint32_t port, uint32_t size);
void io_write_windrv_window(uint32_t port, uint32_t value, uint32_t size);

// Shared one-line handlers for ports with a fixed answer.
uint32_t io_read_zero(uint32_t port, uint32_t size);
uint32_t io_read_ff(uint32_t port, uint32_t size);
uint32_t io_read_0x80(uint32_t port, uint32_t size);
void io_write_ignore(uint32_t port, uint32_t value, uint32_t size);

// The 1 MHz counter's ports.
uint32_t io_read_us_counter_low(uint32_t port, uint32_t size);
uint32_t io_read_us_counter_high(uint32_t port, uint32_t size);
uint32_t io_read_port_006c(uint32_t port, uint32_t size);
void io_write_port_006c(uint32_t port, uint32_t value, uint32_t size);
