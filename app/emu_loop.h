// The emulation thread: requests from the GUI thread, emulated milliseconds,
// pacing against the host clock, the 1-ms tick, the CPU clock and the
// process priority.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "machine/board.h"
#include "machine/cpu_facade.h"

extern bool emu_ms_flag;
extern CpuRunEntry emu_cpu_run;

void emu_start_thread();
// The thread body; tests drive it one turn at a time instead.
void emu_thread_main();
void emu_loop_begin();
// The machine's clock events from their start: the retrace and the 1-ms
// tick registered and armed, the frame counts cleared.
void emu_clocks_start();
// One turn of the loop (a request or one emulated millisecond and its
// pacing); false when the thread is to end.
bool emu_loop_turn();
// How long the GUI thread waits for the emulation thread to end (10 s; tests
// shorten it).
extern int32_t emu_thread_end_limit_ms;
// Waits for the emulation thread to end; a save or a load asked before the
// close that it left undone is then done, or told when it did not end or
// the guest had switched the machine off.
void emu_wait_thread_end();
// True when the emulation thread ended in time (or never started).
bool emu_thread_ended();

// Sets or clears the system pause; setting it waits until the emulation
// thread stands in the pause (emu_wait_paused).
bool emu_set_pause(bool on);
// Waits until the emulation thread stands in a pause it entered after this
// call began: no port handler or transfer runs until the pause ends. At once
// when the thread does not run, or on the thread itself. What other threads
// send the calling thread meanwhile is still served.
void emu_wait_paused();
// A change of the machine's media from the GUI thread (open, close,
// eject): it runs with the emulation thread standing in the system pause,
// which is given back as it was.
void emu_run_paused(const std::function<void()>& change);
void emu_tick_1ms(int32_t argument);
void emu_set_cpu_clock(int32_t clock);
void app_set_process_priority(int32_t value);
