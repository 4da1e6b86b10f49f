// The board's face to the guest: the YM2608's four ports at base, base + 2
// (bank 0 address and data), base + 4 and base + 6 (bank 1), a register
// image of everything the guest wrote, the two interval timers on the host's
// scheduler and the interrupt line chosen by the board setting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/whw/include/host_block.h"
#include "plugins/whw/soundboard/chip_backend.h"

constexpr uint32_t BOARD_PORT_BASE = 0x088;
constexpr uint32_t BOARD_PORT_STEP = 0x100;
constexpr uint32_t BOARD_BANK1 = 0x100;
// The saved image: registers, key-on bytes, latch and timers.
constexpr size_t REGISTER_IMAGE_SIZE = 552;

constexpr uint8_t BOARD_TIMER_A = 0x01;
constexpr uint8_t BOARD_TIMER_B = 0x02;

struct RegisterImage {
  uint8_t reg[0x200];  // bank 0, then bank 1
  uint8_t key_on[8];   // the last 0x28 write for each channel number
  uint32_t latch;      // 0x100 added for bank 1
  uint8_t last_data;   // the last byte written to any port
  uint8_t bank1_reg;
  uint8_t timer_status;
  uint32_t event_id;  // the latest timer event scheduled
  uint32_t interval;  // of that event, microseconds
  uint32_t timer_a_period;
  uint32_t timer_b_period;
  uint32_t timer_a_remaining;  // 0: stopped
  uint32_t timer_b_remaining;
};

// The host services the board calls.
struct BoardHost {
  AddTimedEventFn add_timed_event = nullptr;
  RaiseIrqFn raise_master_irq = nullptr;
  RaiseIrqFn raise_slave_irq = nullptr;
  ShowMessageFn show_message = nullptr;
};

// The services and the interrupt setting (0-3: INT0, INT6, INT4, INT5).
void board_init(const BoardHost& host, uint8_t irq_setting);
void board_register_ports(HostBlock* host, uint32_t base);
// One line in the host's message area.
void board_show_message(const char* text);
// Makes table the active back-end and starts it.
void board_select_backend(const ChipBackend& table);
void board_reset_registers();
void board_backend_shutdown();
void board_save_registers(uint8_t* blob);
void board_load_registers(const uint8_t* blob);

// Where a replay sends each register (0x100 added for bank 1).
using ReplayPut = void (*)(uint32_t reg, uint8_t value);
// The FM part of an image in the order every sound source takes it back:
// each bank's operator registers and its channels' frequency, feedback and
// pan registers, then the saved key-ons.
void board_replay_fm(const RegisterImage& image, ReplayPut put);
// The SSG registers and the rhythm levels. Only the software chip needs
// the envelope shape (0x0D after 0x0C) to take its envelope curve back.
void board_replay_ssg_rhythm(const RegisterImage& image, bool envelope_shape, ReplayPut put);

void WHW_CALL opn_addr0_write(uint8_t value);
void WHW_CALL opn_data0_write(uint8_t value);
void WHW_CALL opn_addr1_write(uint8_t value);
void WHW_CALL opn_data1_write(uint8_t value);
uint8_t WHW_CALL opn_status_read();
uint8_t WHW_CALL opn_data0_read();
uint8_t WHW_CALL opn_data1_read();
void WHW_CALL opn_timer_event(uint32_t id);
