// The system I/O ports.
//
// Most ports are latches: the written byte is kept in the latch area at the
// offset of its port, where the memory handlers read the window controls.
// State chunk: "IOPORT", version 0, the whole latch area.
#include "machine/system_ports.h"

#include <algorithm>
#include <vector>

#include "devices/mouse.h"
#include "devices/pad.h"
#include "devices/windrv.h"
#include "machine/board.h"
#include "machine/machine_models.h"
#include "machine/memory_regions.h"
#include "machine/pit.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "sound/pcm.h"
#include "sound/sound_stream.h"
#include "video/crtc.h"
#include "video/palette.h"
#include "video/video.h"
#include "video/video_ports.h"

uint8_t* io_latches;

static_assert(SYS_MODEL_COUNT == MACHINE_MODEL_COUNT);

// The model table's codes, in TownsMachineID order.
const std::array<uint8_t, SYS_MODEL_COUNT> SYS_MODEL_CODES = [] {
  std::array<uint8_t, SYS_MODEL_COUNT> codes{};
  for (uint32_t i = 0; i < SYS_MODEL_COUNT; ++i) codes[i] = static_cast<uint8_t>(MachineModelNames[i].code);
  return codes;
}();

const PortMapReadEntry SYS_PORT_READS[] = {
    {0x0020, io_read_port_0020},
    {0x0021, sys_read_port_0021},
    {0x0024, io_read_port_0024},
    {0x0025, io_read_port_0025},
    {0x0028, io_read_port_0028},
    {0x0030, sys_read_machine_id},
    {0x0031, sys_read_model_code},
    {0x0032, sys_read_serial_rom},
    {0x0034, io_read_port_0034},
    {0x0068, io_read_port_0068},
    {0x00C0, io_read_port_00c0},
    {0x0400, io_read_port_0400},
    {0x0404, io_read_port_0404},
    {0x0443, io_read_port_0443},
    {0x0480, io_read_port_0480},
    {0x0484, io_read_port_0484},
    {0x04D0, sys_read_pad_port1},
    {0x04D2, sys_read_pad_port2},
    {0x05C8, io_read_port_05c8},
    {0x05E8, sys_read_ram_size},
    {0x05EC, sys_read_fast_mode},
    {0x05ED, sys_read_max_clock},
    {0x05EE, io_read_port_05ee},
    {0x05F0, sys_read_ram_size},
    {0x0A02, io_read_port_0a02},
    {0xFD90, io_read_port_fd90},
    {0xFD92, io_read_port_fd92},
    {0xFD94, io_read_port_fd94},
    {0xFD98, io_read_digital_palette},
    {0xFD99, io_read_digital_palette},
    {0xFD9A, io_read_digital_palette},
    {0xFD9B, io_read_digital_palette},
    {0xFD9C, io_read_digital_palette},
    {0xFD9D, io_read_digital_palette},
    {0xFD9E, io_read_digital_palette},
    {0xFD9F, io_read_digital_palette},
    {0xFDA4, io_read_port_fda4},
    {0xFF80, io_read_port_ff80},
    {0xFF81, io_read_port_ff81},
    {0xFF82, io_read_port_ff82},
    {0xFF83, io_read_port_ff83},
    {0xFF84, io_read_port_ff84},
    {0xFF98, io_read_port_ff98},
    {0xFFA0, io_read_port_ffa0},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry SYS_PORT_WRITES[] = {
    {0x0020, sys_write_reset_control},
    {0x0022, sys_write_power_control},
    {0x0028, io_write_port_0028},
    {0x0032, sys_write_serial_rom},
    {0x00C0, io_write_port_00c0},
    {0x0404, io_write_port_0404},
    {0x0440, io_write_port_0440},
    {0x0442, io_write_port_0442},
    {0x0448, io_write_port_0448},
    {0x0480, io_write_port_0480},
    {0x0484, io_write_port_0484},
    {0x04D6, sys_write_pad_port},
    {0x04F7, io_write_port_04f7},
    {0x05EC, sys_write_fast_mode},
    {0x0A00, io_write_port_0a00},
    {0x0A02, io_write_port_0a02},
    {0xFD90, io_write_port_fd90},
    {0xFD92, io_write_port_fd92},
    {0xFD94, io_write_port_fd94},
    {0xFD98, io_write_digital_palette},
    {0xFD99, io_write_digital_palette},
    {0xFD9A, io_write_digital_palette},
    {0xFD9B, io_write_digital_palette},
    {0xFD9C, io_write_digital_palette},
    {0xFD9D, io_write_digital_palette},
    {0xFD9E, io_write_digital_palette},
    {0xFD9F, io_write_digital_palette},
    {0xFF80, io_write_port_ff80},
    {0xFF81, io_write_port_ff81},
    {0xFF82, io_write_port_ff82},
    {0xFF83, io_write_port_ff83},
    {0xFF98, io_write_port_ff98},
    {0xFF99, io_write_port_ff99},
    {PORT_MAP_END, nullptr},
};

PadAnswer sys_pad_answer[2] = {pad_read_port1, pad_read_port2};
PadAnswer sys_mouse_answer = mouse_port_read;

namespace {

constexpr char IOPORT_CHUNK[] = "IOPORT";
constexpr uint8_t IOPORT_CHUNK_VERSION = 0;

// Latch bytes that are cleared by a machine reset and by port 0x22 = 0.
constexpr uint32_t LATCH_LOW_CLEAR_END = 0x1000;
constexpr uint32_t LATCH_HIGH_CLEAR_START = 0xF000;

// Reset and power control (ports 0x20, 0x22).
constexpr uint32_t RESET_CTRL_CPU_RESET = 0x01;
constexpr uint32_t RESET_CTRL_POWER_OFF = 0x40;

// Machine identification (ports 0x21, 0x30, 0x31).
constexpr uint32_t CPU_CODE_I386DX = 1;
constexpr uint32_t CPU_CODE_I486SX = 2;
constexpr uint32_t CPU_CODE_I386SX = 3;  // the MARTY
constexpr int32_t I386_TYPE_I486SX = 1;
constexpr uint32_t PORT_0021_MARTY = 0xFF;

// Serial ROM (port 0x32): latch 0x32 is the last value written, latch 0x33
// the number of the bit that a read returns.
constexpr uint32_t LATCH_SERIAL_LAST = 0x32;
constexpr uint32_t LATCH_SERIAL_BIT = 0x33;
constexpr uint32_t SERIAL_RESET = 0x80;
constexpr uint32_t SERIAL_CLOCK = 0x40;
constexpr uint32_t SERIAL_ROM_LAST_BYTE = sizeof sys_serial_rom - 1;

// Fixed answers.
constexpr uint32_t PORT_0024_ANSWER = 0xE7;
constexpr uint32_t PORT_0025_ANSWER = 0xFF;
constexpr uint32_t PORT_0034_ANSWER = 0xFF;
constexpr uint32_t PORT_05EE_ANSWER = 0x80;
// No value is defined for the beep-on read; the bus's idle answer serves.
constexpr uint32_t PORT_FF98_ANSWER = 0xFF;

constexpr uint32_t PORT_0068_TIMER_BIT = 0x80;   // read back from latch 0x68
constexpr uint32_t TEXT_WRITTEN = 0x80;          // latch 0x5C8, set by text VRAM writes

// Port 0x4F7: bit 6 selects a PCM channel instead of a wave RAM bank.
constexpr uint32_t PCM_CTRL_CHANNEL_SELECT = 0x40;
constexpr uint32_t PCM_CTRL_BANK = 0x0F;

// Ports 0xA00 and 0xA02.
constexpr uint32_t LATCH_A02 = 0xA02;
constexpr uint8_t A02_BIT0 = 0x01;
constexpr uint8_t A02_ON_WRITE = 5;

// Digital palette ports 0xFD98 to 0xFD9F also mark latch 0x44C.
constexpr uint32_t LATCH_44C = 0x44C;
constexpr uint8_t LATCH_44C_PALETTE_CHANGED = 0x50;

// Port 0xFF81: planes written (bits 0-3) and plane read (bits 6-7).
constexpr uint32_t PLANAR_WRITE_MASK = 0x0F;
constexpr uint32_t PLANAR_READ_SHIFT = 6;

// The beeper switch of port 0xFF98 (bit 7 clear: not the timer's gate).
constexpr uint32_t BEEP_PORT_ON = 1;
constexpr uint32_t BEEP_PORT_OFF = 0;

// Port 0x5ED answers the CPU clock in MHz; the field is seven bits wide.
constexpr int32_t CLOCK_UNITS_PER_MHZ = 100;
constexpr int32_t MAX_CLOCK_ANSWER = 127;

// Pad ports.
enum PadPortDevice : int32_t { PAD_DEVICE_NONE = 0, PAD_DEVICE_MOUSE = 1, PAD_DEVICE_LAST = 7 };
constexpr uint32_t PAD_NOTHING_CONNECTED = 0xFF;
constexpr uint32_t PAD_MOUSE_WITHOUT_COM = 0x3F;  // bits 0-5 only while COM is 0
constexpr uint32_t PAD_PORT2_SHIFT = 16;          // port 2 in a dword read of 0x4D0

constexpr uint32_t BYTE_MASK = 0xFF;

uint8_t low_byte(uint32_t value) { return static_cast<uint8_t>(value); }

uint32_t latch_read(uint32_t port) { return io_latches[port]; }
// Some latches steer what the memory windows show: the map hears of each
// change.
void latch_write(uint32_t port, uint32_t value) {
  uint8_t before = io_latches[port];
  io_latches[port] = low_byte(value);
  mem_latch_written(port, before);
}

uint32_t cpu_code() {
  if (emu_is_marty) return CPU_CODE_I386SX;
  return settings.I386Type == I386_TYPE_I486SX ? CPU_CODE_I486SX : CPU_CODE_I386DX;
}

// The answer of pad port 0 or 1 as wired, before any swap.
uint32_t pad_port_answer(int index) {
  int32_t device = settings.pad_port[index].Device;
  if (device == PAD_DEVICE_MOUSE) {
    uint32_t value = sys_mouse_answer();
    return pad_com[index] ? value : value & PAD_MOUSE_WITHOUT_COM;
  }
  if (device > PAD_DEVICE_MOUSE && device <= PAD_DEVICE_LAST) return sys_pad_answer[index]();
  return PAD_NOTHING_CONNECTED;
}

// Which wired port answers for pad port 0 or 1.
int pad_port_source(int index) { return settings.pad_ports_swapped ? 1 - index : index; }

// A dword access to the first port of a pair carries the second register
// in bits 16 to 23.
uint32_t combine_pair(uint32_t first, uint32_t second) {
  return (first & BYTE_MASK) | ((second & BYTE_MASK) << 16);
}

}  // namespace

void io_clear_reset_latches() {
  if (!io_latches) return;
  auto clear = [](uint32_t from, uint32_t to) {
    for (uint32_t port = from; port < to; ++port)
      if (io_latches[port]) latch_write(port, 0);
  };
  clear(0, LATCH_LOW_CLEAR_END);
  clear(LATCH_HIGH_CLEAR_START, IO_LATCH_SIZE);
}

int io_init(uint8_t* latches, uint8_t* backup_ram) {
  io_map_init(latches, backup_ram);
  io_reset_us_counter();
  return 0;
}

uint8_t sys_read_model_code() {
  int32_t id = settings.TownsMachineID;
  // The settings keep the index in range; a stray one answers as model 0.
  if (id < 0 || static_cast<uint32_t>(id) >= SYS_MODEL_COUNT) id = 0;
  return SYS_MODEL_CODES[id];
}

uint32_t sys_read_machine_id(int size) {
  if (size == 1) return cpu_code();
  return (static_cast<uint32_t>(sys_read_model_code()) << 8) + cpu_code();
}

// Port 0x20 tells the restarted guest whether a software reset happened
// since it last asked.
uint32_t io_read_port_0020(uint32_t port, uint32_t) {
  uint32_t was_reset = io_latches[port] != 0 ? 1 : 0;
  io_latches[port] = 0;
  return was_reset;
}

void sys_write_reset_control(uint32_t port, uint32_t value, uint32_t) {
  latch_write(port, value);
  if (value & RESET_CTRL_POWER_OFF) {
    app_power_off();
  } else if (value & RESET_CTRL_CPU_RESET) {
    emu_request_set(EMU_REQ_CPU_RESET);
  }
}

uint32_t sys_read_port_0021(uint32_t, uint32_t) { return emu_is_marty ? PORT_0021_MARTY : 0; }

void sys_write_power_control(uint32_t port, uint32_t value, uint32_t) {
  if (value == 0) {
    io_clear_reset_latches();
    video_reset();
    windrv_reset();
  }
  latch_write(port, value);
  if (value & RESET_CTRL_POWER_OFF) app_power_off();
}

uint32_t io_read_port_0024(uint32_t, uint32_t) { return PORT_0024_ANSWER; }
uint32_t io_read_port_0025(uint32_t, uint32_t) { return PORT_0025_ANSWER; }
uint32_t io_read_port_0028(uint32_t port, uint32_t) { return latch_read(port); }
void io_write_port_0028(uint32_t port, uint32_t value, uint32_t) { latch_write(port, value); }

uint32_t sys_read_machine_id(uint32_t, uint32_t size) { return sys_read_machine_id(static_cast<int>(size)); }
uint32_t sys_read_model_code(uint32_t, uint32_t) { return sys_read_model_code(); }

// The record is sent from its last byte to its first, each byte from bit 0.
uint32_t sys_read_serial_rom(uint32_t, uint32_t) {
  uint32_t bit = io_latches[LATCH_SERIAL_BIT];
  return (sys_serial_rom[SERIAL_ROM_LAST_BYTE - (bit >> 3)] >> (bit & 7)) & 1;
}

// 0x80 restarts at bit 0; the clock value 0x40 right after a 0 advances.
void sys_write_serial_rom(uint32_t, uint32_t value, uint32_t) {
  if (value & SERIAL_RESET) io_latches[LATCH_SERIAL_BIT] = 0;
  if (value == SERIAL_CLOCK && io_latches[LATCH_SERIAL_LAST] == 0) ++io_latches[LATCH_SERIAL_BIT];
  io_latches[LATCH_SERIAL_LAST] = low_byte(value);
}

uint32_t io_read_port_0034(uint32_t, uint32_t) { return PORT_0034_ANSWER; }
uint32_t io_read_port_0068(uint32_t port, uint32_t) { return latch_read(port) & PORT_0068_TIMER_BIT; }
uint32_t io_read_port_00c0(uint32_t port, uint32_t) { return latch_read(port); }
void io_write_port_00c0(uint32_t port, uint32_t value, uint32_t) { latch_write(port, value); }
uint32_t io_read_port_0400(uint32_t, uint32_t) { return 0; }
uint32_t io_read_port_0404(uint32_t port, uint32_t) { return latch_read(port); }

void io_write_port_0404(uint32_t port, uint32_t value, uint32_t size) {
  latch_write(port, value);
  video_write_memory_control(port, value, size);
}

// CRTC register select at 0x440, data at 0x442 (low) and 0x443 (high).
void io_write_port_0440(uint32_t port, uint32_t value, uint32_t size) {
  if (size == 4) {
    crtc_select_register(port, value, 1);
    crtc_write_low(port + 2, value >> 16, 1);
    crtc_write_high(port + 3, value >> 24, 1);
  } else {
    crtc_select_register(port, value, size);
  }
}

void io_write_port_0442(uint32_t port, uint32_t value, uint32_t size) {
  crtc_write_low(port, value, 1);
  if (size != 1) crtc_write_high(port + 1, value >> 8, 1);
}

uint32_t io_read_port_0443(uint32_t port, uint32_t) { return crtc_read_status(port, 1); }

// Video-output register select at 0x448, data at 0x44A.
void io_write_port_0448(uint32_t port, uint32_t value, uint32_t size) {
  if (size == 4) {
    video_out_select(port, value, 1);
    video_out_write(port + 2, value >> 16, 1);
  } else {
    video_out_select(port, value, size);
  }
}

uint32_t io_read_port_0480(uint32_t port, uint32_t) { return latch_read(port); }
void io_write_port_0480(uint32_t port, uint32_t value, uint32_t) { latch_write(port, value); }
uint32_t io_read_port_0484(uint32_t port, uint32_t) { return latch_read(port); }
void io_write_port_0484(uint32_t port, uint32_t value, uint32_t) { latch_write(port, value); }

uint32_t sys_read_pad_port1(uint32_t, uint32_t size) {
  uint32_t value = pad_port_answer(pad_port_source(0));
  if (size == 4) value |= pad_port_answer(pad_port_source(1)) << PAD_PORT2_SHIFT;
  return value;
}

uint32_t sys_read_pad_port2(uint32_t, uint32_t) { return pad_port_answer(pad_port_source(1)); }

void sys_write_pad_port(uint32_t, uint32_t value, uint32_t) {
  pad_write_output(value);
  mouse_port_strobe(value);
}

// A channel select leaves the wave RAM bank of the memory window alone.
void io_write_port_04f7(uint32_t port, uint32_t value, uint32_t size) {
  if (!(value & PCM_CTRL_CHANNEL_SELECT)) latch_write(port, value & PCM_CTRL_BANK);
  pcm_write_control(port, value, size);
}

uint32_t io_read_port_05c8(uint32_t port, uint32_t) {
  uint32_t written = io_latches[port] & TEXT_WRITTEN;
  io_latches[port] = 0;
  return written;
}

uint32_t sys_read_ram_size(uint32_t, uint32_t) { return static_cast<uint32_t>(emu_ram_mb); }
uint32_t sys_read_fast_mode(uint32_t, uint32_t) { return emu_fast_mode ? 1 : 0; }

void sys_write_fast_mode(uint32_t port, uint32_t value, uint32_t) {
  latch_write(port, value);
  emu_set_fast_mode((value & 1) != 0);
}

uint32_t sys_read_max_clock(uint32_t, uint32_t) {
  int32_t mhz = std::max(settings.Clock, settings.ClockFAST) / CLOCK_UNITS_PER_MHZ;
  return static_cast<uint32_t>(std::clamp(mhz, 0, MAX_CLOCK_ANSWER));
}

uint32_t io_read_port_05ee(uint32_t, uint32_t) { return PORT_05EE_ANSWER; }
void io_write_port_0a00(uint32_t, uint32_t, uint32_t) { io_latches[LATCH_A02] &= static_cast<uint8_t>(~A02_BIT0); }
uint32_t io_read_port_0a02(uint32_t, uint32_t) { return io_latches[LATCH_A02]; }
void io_write_port_0a02(uint32_t, uint32_t, uint32_t) { io_latches[LATCH_A02] = A02_ON_WRITE; }

// Palette index at 0xFD90, blue at 0xFD92, red at 0xFD94, green at 0xFD96.
// A dword access at one of the first three is its register and the one two
// ports up; anything narrower is its own register alone.
namespace {

template <PortReadHandler First, PortReadHandler Second>
uint32_t read_palette_pair(uint32_t port, uint32_t size) {
  if (size != 4) return First(port, size);
  return combine_pair(First(port, 1), Second(port + 2, 1));
}

template <PortWriteHandler First, PortWriteHandler Second>
void write_palette_pair(uint32_t port, uint32_t value, uint32_t size) {
  if (size != 4) {
    First(port, value, size);
    return;
  }
  First(port, value, 1);
  Second(port + 2, value >> 16, 1);
}

}  // namespace

uint32_t io_read_port_fd90(uint32_t port, uint32_t size) {
  return read_palette_pair<palette_read_index, palette_read_blue>(port, size);
}
uint32_t io_read_port_fd92(uint32_t port, uint32_t size) {
  return read_palette_pair<palette_read_blue, palette_read_red>(port, size);
}
uint32_t io_read_port_fd94(uint32_t port, uint32_t size) {
  return read_palette_pair<palette_read_red, palette_read_green>(port, size);
}
void io_write_port_fd90(uint32_t port, uint32_t value, uint32_t size) {
  write_palette_pair<palette_select, palette_write_blue>(port, value, size);
}
void io_write_port_fd92(uint32_t port, uint32_t value, uint32_t size) {
  write_palette_pair<palette_write_blue, palette_write_red>(port, value, size);
}
void io_write_port_fd94(uint32_t port, uint32_t value, uint32_t size) {
  write_palette_pair<palette_write_red, palette_write_green>(port, value, size);
}

uint32_t io_read_digital_palette(uint32_t port, uint32_t) { return latch_read(port); }

void io_write_digital_palette(uint32_t port, uint32_t value, uint32_t) {
  latch_write(port, value);
  io_latches[LATCH_44C] |= LATCH_44C_PALETTE_CHANGED;
}

uint32_t io_read_port_fda4(uint32_t, uint32_t) { return 0; }
uint32_t io_read_port_ff80(uint32_t port, uint32_t) { return latch_read(port); }
void io_write_port_ff80(uint32_t port, uint32_t value, uint32_t) { latch_write(port, value); }

uint32_t io_read_port_ff81(uint32_t, uint32_t) {
  return (video_planar_read_plane << PLANAR_READ_SHIFT) | video_planar_write_mask;
}

void io_write_port_ff81(uint32_t port, uint32_t value, uint32_t) {
  latch_write(port, value);
  video_planar_write_mask = value & PLANAR_WRITE_MASK;
  video_planar_read_plane = low_byte(value) >> PLANAR_READ_SHIFT;
}

uint32_t io_read_port_ff82(uint32_t port, uint32_t) { return latch_read(port); }

void io_write_port_ff82(uint32_t port, uint32_t value, uint32_t size) {
  latch_write(port, value);
  video_write_ff82(port, value, size);
}

uint32_t io_read_port_ff83(uint32_t port, uint32_t) { return latch_read(port); }

void io_write_port_ff83(uint32_t port, uint32_t value, uint32_t size) {
  latch_write(port, value);
  video_write_ff83(port, value, size);
}

uint32_t io_read_port_ff84(uint32_t, uint32_t) { return 0; }

// Reading 0xFF98 switches the port beep on, writing it switches it off.
uint32_t io_read_port_ff98(uint32_t, uint32_t) {
  pit_beep_output(BEEP_PORT_ON);
  return PORT_FF98_ANSWER;
}

void io_write_port_ff98(uint32_t, uint32_t, uint32_t) { pit_beep_output(BEEP_PORT_OFF); }
void io_write_port_ff99(uint32_t port, uint32_t value, uint32_t) { latch_write(port, value); }
uint32_t io_read_port_ffa0(uint32_t, uint32_t) { return 0; }

int io_save_state() {
  if (!io_latches) return STATE_ERR_INTERNAL;
  int result = state_write_chunk(IOPORT_CHUNK, io_latches, IO_LATCH_SIZE, IOPORT_CHUNK_VERSION);
  return result != STATE_OK ? result : io_save_us_counter();
}

// A chunk shorter than the area restores only its own length; a failed read
// leaves every latch as it was.
int io_load_state() {
  if (!io_latches) return STATE_ERR_INTERNAL;
  std::vector<uint8_t> loaded(io_latches, io_latches + IO_LATCH_SIZE);
  int result = state_read_chunk(IOPORT_CHUNK, loaded.data(), IO_LATCH_SIZE, IOPORT_CHUNK_VERSION);
  if (result == STATE_OK) result = io_load_us_counter();
  if (result != STATE_OK || state_checking()) return result;
  std::copy(loaded.begin(), loaded.end(), io_latches);
  return STATE_OK;
}
