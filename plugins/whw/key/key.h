// The keyboard plug-in: the host window's keys, turned into PC-98 key codes
// through a 256-entry map, delivered one per host tick through a model of
// the keyboard's 8251 (ports 41h, 43h) on master line 1; and the keyboard
// BIOS (key_bios.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "plugins/whw/include/host_block.h"

constexpr uint32_t KEY_RING_SIZE = 10;

// Shift-state bits (the plug-in's copy and the work area's byte 53Ah).
constexpr uint8_t SHIFT_SHIFT = 0x01;
constexpr uint8_t SHIFT_CAPS = 0x02;
constexpr uint8_t SHIFT_KANA = 0x04;
constexpr uint8_t SHIFT_GRPH = 0x08;
constexpr uint8_t SHIFT_CTRL = 0x10;
constexpr uint8_t SHIFT_SAVED = SHIFT_CAPS | SHIFT_KANA;  // kept in FLAGPTR

// 8251 status bits.
constexpr uint8_t STATUS_TXRDY = 0x01;
constexpr uint8_t STATUS_RXRDY = 0x02;
constexpr uint8_t STATUS_TXEMPTY = 0x04;
// 8251 command bits.
constexpr uint8_t COMMAND_TXEN = 0x01;
constexpr uint8_t COMMAND_INTERNAL_RESET = 0x40;
constexpr uint8_t COMMAND_AFTER_RESET = 0x16;
constexpr uint8_t REPLY_ACK = 0xFA;

constexpr uint8_t CODE_RELEASE = 0x80;
constexpr uint8_t CODE_MASK = 0x7F;
constexpr uint32_t CODE_STOP = 0x60;
constexpr uint32_t CODE_COPY = 0x61;
constexpr uint32_t CODE_CAPS = 0x71;
constexpr uint32_t CODE_KANA = 0x72;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_PAUSE = 0x13;

struct KeyPlugin {
  uint32_t key_map[256];
  // The event ring: the hook only advances write_index, the tick only
  // read_index; both count on freely, a slot being the count mod 10.
  uint32_t ring_code[KEY_RING_SIZE];
  uint32_t ring_down[KEY_RING_SIZE];
  std::atomic<uint32_t> write_index;
  std::atomic<uint32_t> read_index;
  // Held while a queued entry is rewritten and while the tick takes one.
  std::mutex ring_lock;

  uint8_t shift_state;
  uint8_t rx_data;
  uint8_t reply;
  uint8_t status;
  uint8_t command;
  std::atomic<uint32_t> tick_delay;
  // Test seam: called by the tick between reading the delay and taking it
  // down, where the host window's thread may clear it; null outside tests.
  void (*tick_delay_read)();
  uint32_t shift_fix_count;
  uint32_t pc98_keyboard;
  std::atomic<uint32_t> buffer_fresh;
  std::string ini_path;
  uint16_t stop_stub;
  uint16_t copy_stub;

  // The host services it keeps.
  HostBlock* host;
  CpuRegisterBlock* cpu_regs;
  ActionQueue* action_queue;
  uint8_t* main_memory;
  Read8SegFn read8_seg;
  Read16SegFn read16_seg;
  Write8SegFn write8_seg;
  Write16SegFn write16_seg;
  BiosWaitFn bios_wait;
  RaiseIrqFn raise_master_irq;
  AddTimedEventFn add_timed_event;  // null on older hosts
};

extern KeyPlugin key;

// The default map entry of a virtual-key code.
uint32_t key_default_code(uint32_t virtual_key);
// Section KEY: the map from TBL00-TBLF0; FLAGPTR as a hexadecimal byte.
void key_load_map();
void key_write_map();
uint8_t key_read_flagptr();

// The BIOS (key_bios.cpp).
void key_bios_install();
void WHW_CALL key_bios_init();
// The buffer word (AX: key code << 8 | character) of a code in a state
// index 0-7; FFFFh: none.
uint16_t key_buffer_word(uint32_t code, uint32_t state_index);
uint32_t key_state_index(uint8_t shift_state);
