// The cycle-based event scheduler: twenty one-shot slots with fixed owners.
#pragma once

#include <cstddef>
#include <cstdint>

using EventCallback = void (*)(int32_t argument);

struct EventSlot {
  int32_t due;             // cycles from the start of the current slice
  EventCallback callback;  // nullptr: disarmed
  int32_t argument;
};

constexpr int SCHED_SLOT_COUNT = 20;

// Slot numbers and their owners.
enum SchedSlot {
  SCHED_SLOT_PIT0 = 0,
  SCHED_SLOT_PIT1 = 1,
  SCHED_SLOT_TICK_1MS = 2,
  SCHED_SLOT_FDC = 4,
  SCHED_SLOT_SCSI = 5,
  SCHED_SLOT_CDC_TRANSFER = 6,
  SCHED_SLOT_CDC_COMMAND = 7,
  SCHED_SLOT_YM2612_A = 9,
  SCHED_SLOT_YM2612_B = 10,
  SCHED_SLOT_SPRITE = 11,
  SCHED_SLOT_VSYNC_END = 12,
  SCHED_SLOT_VSYNC = 13,
  SCHED_SLOT_MIDI_TX = 14,
  SCHED_SLOT_MIDI_TIMER = 15,
  SCHED_SLOT_PCM16 = 16,
  SCHED_SLOT_PAD1 = 17,
  SCHED_SLOT_PAD2 = 18,
  SCHED_SLOT_PIT_INTERVAL = 19,
};

extern EventSlot sched_slots[SCHED_SLOT_COUNT];
extern EventCallback sched_callbacks[SCHED_SLOT_COUNT];
extern uint32_t cpu_slice_cycles;
extern uint32_t cpu_slice_budget;
extern int32_t sched_cycles_per_second;
extern int32_t sched_cycles_per_ms;

int sched_init();
void sched_clear();
void sched_register(int slot, EventCallback callback);
int32_t sched_arm(int slot, double seconds, int32_t argument);
void sched_cancel(int slot);
void sched_run_target();
void sched_advance();
const EventSlot& sched_slot(int n);
int sched_save_state();
int sched_load_state();
// Whether the open state file's schedule arms the slot, for a device whose
// loaded state needs its event (the chunk read and checked as the load
// reads it; its error code otherwise).
int sched_state_slot_armed(int slot, bool* armed);

// The record of chunk "SCHEDULE": 20 slots x (due i32, armed u32, argument
// i32), little-endian.
constexpr size_t SCHED_STATE_SIZE = 240;
