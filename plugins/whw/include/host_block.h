// The block of services the Kvr-Wren host hands every plug-in at entry:
// 32-bit slots by byte offset. Most are host services; the published slots
// near the end are filled by one plug-in and copied by the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/whw/include/action_queue.h"
#include "plugins/whw/include/cpu_register_block.h"
#include "plugins/whw/include/machine_config.h"
#include "plugins/whw/include/memory_page_record.h"
#include "plugins/whw/include/whw_call.h"

// Texts the host draws over its screen.
struct StatusTexts {
  uint8_t shown;  // non-zero: draw the texts
  uint8_t reserved[7];
  char text[3][100];
};
// One flag byte and seven reserved bytes put the texts at 8; three lines of 100 characters then
// end at 308. All members are bytes, so the compiler adds no padding.
WHW_LAYOUT_ASSERT(offsetof(StatusTexts, text) == 8);
WHW_LAYOUT_ASSERT(sizeof(StatusTexts) == 308);

using StatusActionFn = void(WHW_CALL*)();
using StatusTextFn = int(WHW_CALL*)(char* out);
using AddStatusItemFn = void(WHW_CALL*)(uint32_t id, const char* label, StatusActionFn action, StatusTextFn text);

// One function per port: a handler learns nothing but the value.
using PortOutFn = void(WHW_CALL*)(uint8_t value);
using PortOut16Fn = void(WHW_CALL*)(uint16_t value);
using PortInFn = uint8_t(WHW_CALL*)();
using SetOutHandlerFn = void(WHW_CALL*)(uint32_t port, PortOutFn handler);
using SetOutHandler16Fn = void(WHW_CALL*)(uint32_t port, PortOut16Fn handler);
using SetInHandlerFn = void(WHW_CALL*)(uint32_t port, PortInFn handler);

// (1, address bits 16-31, scratch, 16 KB page number, 0, 0, read8, read16,
// read32, write8, write16, write32); all six null only asks for the record.
using MapMemoryPageFn = MemoryPageRecord*(WHW_CALL*)(uint32_t kind, uint32_t address_high, uint32_t scratch,
                                                     uint32_t page, uint32_t zero1, uint32_t zero2,
                                                     MemRead8Fn read8, MemRead16Fn read16, MemRead32Fn read32,
                                                     MemWrite8Fn write8, MemWrite16Fn write16,
                                                     MemWrite32Fn write32);

// A BIOS service reads and writes the host's CpuRegisterBlock and returns
// one of the BIOS_DONE codes.
using BiosServiceFn = uint32_t(WHW_CALL*)();
using SetBiosHandlerFn = void(WHW_CALL*)(uint32_t int_number, uint32_t ah, BiosServiceFn service);

using HostCallbackFn = void(WHW_CALL*)();
using OnCallbackFn = void(WHW_CALL*)(HostCallbackFn callback);
using StateWriterFn = void(WHW_CALL*)(uint8_t* buffer);
using StateReaderFn = uint32_t(WHW_CALL*)(const uint8_t* buffer);  // 0: refused
using OnStateSaveFn = void(WHW_CALL*)(uint32_t size, StateWriterFn writer);
using OnStateLoadFn = void(WHW_CALL*)(StateReaderFn reader);
// A host window's key message: down (1) or up (0), the virtual-key code and
// Win32's lParam (bit 24 extended key, bit 30 key was down before).
using HostKeyFn = void(WHW_CALL*)(uint32_t down, uint32_t virtual_key, uint32_t lparam);
using OnHostKeyFn = void(WHW_CALL*)(HostKeyFn callback);

// (handle slot, command, 1, callback): commands 1, 0 and 3 start a callback
// every 10 µs of emulated time, 2 stops it.
using PeriodicCallbackFn = void(WHW_CALL*)();
using PeriodicTimerFn = uint32_t(WHW_CALL*)(uint32_t* handle_slot, uint32_t command, uint32_t one,
                                            PeriodicCallbackFn callback);
// The stop command, 2, lies between the start commands 0, 1 and 3, so a command has to be tested
// by equality, not by range.
constexpr uint32_t PERIODIC_START_1 = 1;
constexpr uint32_t PERIODIC_START_0 = 0;
constexpr uint32_t PERIODIC_START_3 = 3;
constexpr uint32_t PERIODIC_STOP = 2;

using BiosWaitFn = void(WHW_CALL*)();

using Read8SegFn = uint8_t(WHW_CALL*)(uint32_t segment, uint32_t offset);
using Read16SegFn = uint16_t(WHW_CALL*)(uint32_t segment, uint32_t offset);
using Read32SegFn = uint32_t(WHW_CALL*)(uint32_t segment, uint32_t offset);
using Write8SegFn = void(WHW_CALL*)(uint32_t segment, uint32_t offset, uint8_t value);
using Write16SegFn = void(WHW_CALL*)(uint32_t segment, uint32_t offset, uint16_t value);
using Write32SegFn = void(WHW_CALL*)(uint32_t segment, uint32_t offset, uint32_t value);

using RaiseIrqFn = void(WHW_CALL*)(uint32_t line);
// A plug-in reaches the two functions through HostBlock::pic. The keyboard plug-in copies
// raise_master_irq once at entry without testing pic, so the host must have filled the pointer
// before DeviceEntry runs.
struct PicService {
  // Two 32-bit words keep the functions at 8 and 0Ch; removing them would make a plug-in call
  // through the wrong slots.
  uint32_t reserved[2];
  RaiseIrqFn raise_master_irq;
  RaiseIrqFn raise_slave_irq;
};
WHW_LAYOUT_ASSERT(offsetof(PicService, raise_master_irq) == 0x08);
WHW_LAYOUT_ASSERT(offsetof(PicService, raise_slave_irq) == 0x0C);

using PlaceRomStubFn = uint16_t(WHW_CALL*)(const uint8_t* code, uint32_t length);  // offset in FD80h
using ShowMessageFn = void(WHW_CALL*)(const char* text);

using TimedEventFn = void(WHW_CALL*)(uint32_t id);
using AddTimedEventFn = void(WHW_CALL*)(uint32_t id, uint32_t delay_us, TimedEventFn event);
using ChargeCpuTimeFn = void(WHW_CALL*)(uint32_t amount);
// The keyboard plug-in accepts a null pointer to this table: it then keeps a null add_timed_event
// and skips the timed release of the PAUSE key.
struct SchedulerService {
  uint32_t reserved[3];
  // The delay counts microseconds of one event, so 200000 is a fifth of a second. The id comes
  // first, then the delay, then the function that receives an id.
  AddTimedEventFn add_timed_event;
  ChargeCpuTimeFn charge_cpu_time;
};
WHW_LAYOUT_ASSERT(offsetof(SchedulerService, add_timed_event) == 0x0C);
WHW_LAYOUT_ASSERT(offsetof(SchedulerService, charge_cpu_time) == 0x10);

// Published by the plug-in that owns the switches.
using SwitchReadFn = uint8_t(WHW_CALL*)(uint32_t index);
using SwitchWriteFn = void(WHW_CALL*)(uint32_t index, uint8_t value);
// Callers go through the two functions and see no storage, so the owner can keep the switch values
// in whatever form it likes.
struct SwitchTable {
  SwitchReadFn read;
  SwitchWriteFn write;
};
WHW_LAYOUT_ASSERT(sizeof(SwitchTable) == 8);

using FullscreenIsFullFn = uint32_t(WHW_CALL*)();
using RedrawFn = void(WHW_CALL*)();
// This table answers through a function call, while FullscreenTable gives a pointer to the flag
// itself. The two layouts differ, so one cannot be used in place of the other.
struct FullscreenQuery {
  FullscreenIsFullFn is_full;
  RedrawFn redraw;
};
WHW_LAYOUT_ASSERT(sizeof(FullscreenQuery) == 8);
struct FullscreenTable {
  // A pointer to the flag, not the flag: it has to be dereferenced at each use to see the current
  // state.
  uint32_t* full;  // non-zero while the host is in full screen
  uint32_t entry1;
  RedrawFn redraw;
  // Six words fill the table up to its nine 32-bit entries, 36 bytes.
  uint32_t rest[6];
};
WHW_LAYOUT_ASSERT(offsetof(FullscreenTable, redraw) == 8);
WHW_LAYOUT_ASSERT(sizeof(FullscreenTable) == 36);

// Sound streams: mode 0 starts (buffer null, count = output rate), mode 1
// adds count interleaved stereo frames into the buffer.
using SoundStreamFn = void(WHW_CALL*)(uint32_t mode, int32_t* buffer, uint32_t count);
using AddSoundStreamFn = uint32_t(WHW_CALL*)(SoundStreamFn stream);

using GetInputStateFn = uint32_t(WHW_CALL*)();  // bit 1: the mouse is captured
using SetFullScreenFn = void(WHW_CALL*)(uint32_t on);
struct ScreenService {
  // Bit 1 is the mask 2, so the result must be masked and not compared with 1.
  GetInputStateFn get_input_state;
  SetFullScreenFn set_full_screen;
};
WHW_LAYOUT_ASSERT(sizeof(ScreenService) == 8);

// The layout is a binary contract with the host, so members may not be moved or resized. Each gap
// is named after its hexadecimal offset and has a length that is a multiple of four, which keeps
// the pointers aligned without padding. To name a new slot, cut it out of a gap: a pointer at A4h
// would leave unused_a8 with CCh bytes.
struct HostBlock {
  uint32_t unused_0;
  // The keyboard plug-in reads no_bios through this pointer during DeviceEntry, so the
  // configuration must be filled in by then.
  MachineConfig* machine_config;
  StatusTexts* status_texts;
  AddStatusItemFn add_status_item;
  SetOutHandlerFn set_out_handler;
  SetOutHandler16Fn set_out_handler16;
  uint8_t unused_18[0x4];
  SetInHandlerFn set_in_handler;
  uint8_t unused_20[0x8];
  // The returned record holds the cells of the page's handlers, so a plug-in can keep it and swap
  // handlers later without mapping again.
  MapMemoryPageFn map_memory_page;
  // Registration is per interrupt number and AH value; a service meant for every AH must be
  // registered 256 times.
  SetBiosHandlerFn set_bios_handler;
  OnCallbackFn on_reset;
  OnCallbackFn on_bios_init;
  // The size is given once, at registration, and the writer receives only the buffer, so saved
  // data must have a fixed length.
  OnStateSaveFn on_state_save;
  // The reader is given no length either; it has to know the layout its own writer produced, and
  // returns 0 to refuse it.
  OnStateLoadFn on_state_load;
  OnCallbackFn on_exit;
  OnCallbackFn on_tick;
  PeriodicTimerFn periodic_timer;
  OnHostKeyFn on_host_key;
  uint8_t unused_50[0x4];
  BiosWaitFn bios_wait;
  // These six take a segment and an offset; the six from read8 on take a single address.
  Read8SegFn read8_seg;
  Read16SegFn read16_seg;
  Read32SegFn read32_seg;
  Write8SegFn write8_seg;
  Write16SegFn write16_seg;
  Write32SegFn write32_seg;
  // The types are those of the page handlers, but the order is not: here the reads come first, in
  // MemoryPageRecord the writes do. The six slots therefore cannot be copied as one run.
  MemRead8Fn read8;
  MemRead16Fn read16;
  MemRead32Fn read32;
  MemWrite8Fn write8;
  MemWrite16Fn write16;
  MemWrite32Fn write32;
  PicService* pic;
  // BIOS services have no parameters; this block is where they find the guest's registers and
  // leave their results.
  CpuRegisterBlock* cpu_regs;
  ActionQueue* action_queue;
  uint8_t* main_memory;
  PlaceRomStubFn place_rom_stub;
  ShowMessageFn show_message;
  // May be null; test it before taking a function from it.
  SchedulerService* scheduler;
  // The scheduler slot ends at A4h, and A4h + D0h = 174h, the offset of dip_switches.
  uint8_t unused_a4[0xd0];
  SwitchTable* dip_switches;
  uint8_t unused_178[0x4];
  SwitchTable* memory_switches;
  uint8_t unused_180[0xb0];
  FullscreenQuery* fullscreen_query;
  uint8_t unused_234[0x4];
  FullscreenTable* fullscreen_table;
  uint8_t unused_23c[0xb4];
  // Untyped here, so a user has to cast it to a table type that it and the publisher agree on.
  void* disk_service_table;
  uint8_t unused_2f4[0x3dc];
  AddSoundStreamFn add_sound_stream;
  // 6D4h + 1F940h = 20014h, which places screen in the last four bytes of the block.
  uint8_t unused_6d4[0x1f940];
  ScreenService* screen;
};
// Each named slot is checked by itself, so a wrong gap length fails at the first slot behind it.
// In the RYT_NATIVE_BENCH build these checks expand to nothing, as pointers there need not be 32
// bits wide.
WHW_LAYOUT_ASSERT(offsetof(HostBlock, machine_config) == 0x4);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, status_texts) == 0x8);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, add_status_item) == 0xC);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, set_out_handler) == 0x10);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, set_out_handler16) == 0x14);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, set_in_handler) == 0x1C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, map_memory_page) == 0x28);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, set_bios_handler) == 0x2C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, on_reset) == 0x30);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, on_bios_init) == 0x34);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, on_state_save) == 0x38);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, on_state_load) == 0x3C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, on_exit) == 0x40);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, on_tick) == 0x44);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, periodic_timer) == 0x48);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, on_host_key) == 0x4C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, bios_wait) == 0x54);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, read8_seg) == 0x58);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, read16_seg) == 0x5C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, read32_seg) == 0x60);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, write8_seg) == 0x64);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, write16_seg) == 0x68);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, write32_seg) == 0x6C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, read8) == 0x70);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, read16) == 0x74);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, read32) == 0x78);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, write8) == 0x7C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, write16) == 0x80);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, write32) == 0x84);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, pic) == 0x88);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, cpu_regs) == 0x8C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, action_queue) == 0x90);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, main_memory) == 0x94);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, place_rom_stub) == 0x98);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, show_message) == 0x9C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, scheduler) == 0xA0);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, dip_switches) == 0x174);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, memory_switches) == 0x17C);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, fullscreen_query) == 0x230);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, fullscreen_table) == 0x238);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, disk_service_table) == 0x2F0);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, add_sound_stream) == 0x6D0);
WHW_LAYOUT_ASSERT(offsetof(HostBlock, screen) == 0x20014);
WHW_LAYOUT_ASSERT(sizeof(HostBlock) == 0x20018);
