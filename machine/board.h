// What the board takes from the program that runs it: the request word
// between the GUI thread and the emulation thread, the emulated time, the
// model and RAM size the host blocks were made for, the speed and FAST
// modes, the serial ROM record, the power switch and the diagnostic log.
// The program defines them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

constexpr uint32_t EMU_REQ_RESET = 0x01;
constexpr uint32_t EMU_REQ_PAUSE_SYSTEM = 0x02;
constexpr uint32_t EMU_REQ_PAUSE_USER = 0x04;
constexpr uint32_t EMU_REQ_PAUSE = EMU_REQ_PAUSE_SYSTEM | EMU_REQ_PAUSE_USER;
constexpr uint32_t EMU_REQ_SAVE = 0x08;
constexpr uint32_t EMU_REQ_LOAD = 0x10;
constexpr uint32_t EMU_REQ_BUSY = 0x20;
constexpr uint32_t EMU_REQ_REDRAW = 0x40;
constexpr uint32_t EMU_REQ_CPU_RESET = 0x80;

extern std::atomic<uint32_t> emu_requests;

// Atomic changes of the request word.
inline void emu_request_set(uint32_t bits) { emu_requests.fetch_or(bits); }
inline void emu_request_clear(uint32_t bits) { emu_requests.fetch_and(~bits); }
inline void emu_request_toggle(uint32_t bits) { emu_requests.fetch_xor(bits); }

// Emulated milliseconds, counted by the emulation thread.
extern uint32_t emu_ms_elapsed;

extern int32_t emu_ram_mb;    // main RAM size in MB
extern int32_t emu_is_marty;  // 1 on the FM TOWNS MARTY
extern bool emu_fast_mode;
// The speed the user chose: 0 normal, 1 CPU full speed, 2 free run (the
// speed key's turbo, held, stays out of it).
extern int32_t emu_speed_mode;

// Enters or leaves FAST mode: the status-bar indicator, the CPU clock of the
// mode and the clock menu's check mark follow.
void emu_set_fast_mode(bool on);

extern uint8_t sys_serial_rom[32];
extern bool sys_serial_rom_from_file;
extern int32_t sys_serial_rom_model;

// The guest switched the machine off: the program ends.
void app_power_off();

// Appends one line (the text carries its own "\n") to debug.log.
void app_debug_log(const std::string& text);
