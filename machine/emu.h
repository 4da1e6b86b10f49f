// The emulation thread: requests from the GUI thread, emulated milliseconds,
// pacing against the host clock, the machine reset, the 1-ms tick, the status
// thread, the CPU clock and the process priority.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t EMU_REQ_RESET = 0x01;
constexpr uint32_t EMU_REQ_PAUSE_SYSTEM = 0x02;
constexpr uint32_t EMU_REQ_PAUSE_USER = 0x04;
constexpr uint32_t EMU_REQ_PAUSE = EMU_REQ_PAUSE_SYSTEM | EMU_REQ_PAUSE_USER;
constexpr uint32_t EMU_REQ_SAVE = 0x08;
constexpr uint32_t EMU_REQ_LOAD = 0x10;
constexpr uint32_t EMU_REQ_BUSY = 0x20;
constexpr uint32_t EMU_REQ_REDRAW = 0x40;
constexpr uint32_t EMU_REQ_CPU_RESET = 0x80;

using CpuRunEntry = void (*)();

extern std::atomic<uint32_t> emu_requests;
extern uint32_t emu_ms_elapsed;
extern bool emu_ms_flag;
extern CpuRunEntry emu_cpu_run;
extern bool emu_fast_mode;
extern int32_t emu_speed_mode;

void emu_start_thread();
// The thread body; tests drive it one turn at a time instead.
void emu_thread_main();
void emu_loop_begin();
// One turn of the loop (a request or one emulated millisecond and its
// pacing); false when the thread is to end.
bool emu_loop_turn();
void emu_wait_thread_end();
// True when the emulation thread ended in time (or never started).
bool emu_thread_ended();

bool emu_set_pause(bool on);
void emu_machine_reset();
void emu_tick_1ms(int32_t argument);
void emu_set_cpu_clock(int32_t clock);
// Enters or leaves FAST mode: the status-bar indicator, the CPU clock of the
// mode and the clock menu's check mark follow.
void emu_set_fast_mode(bool on);
void app_set_process_priority(int32_t value);
void app_start_status_thread();
void app_status_thread();
void app_join_status_thread();

// Atomic changes of the request word.
inline void emu_request_set(uint32_t bits) { emu_requests.fetch_or(bits); }
inline void emu_request_clear(uint32_t bits) { emu_requests.fetch_and(~bits); }
inline void emu_request_toggle(uint32_t bits) { emu_requests.fetch_xor(bits); }
