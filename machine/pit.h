// The interval timers: two 8253-type chips (ports 0x40-0x46, 0x50-0x56), the
// timer interrupt control at port 0x60 and, on the later models, the
// 1-microsecond interval timer at ports 0x68, 0x6A and 0x6B.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

// Input clock of the timer chips: one count is 1/307,200 s.
constexpr uint32_t PIT_INPUT_HZ = 307200;
constexpr uint32_t PIT_DEFAULT_OUTPUT_RATE = 44100;
constexpr uint32_t PIT_RESET_BEEP_PERIOD = 1200;

// Chunk "PIT": the record below, 128 bytes, little-endian.
constexpr uint32_t PIT_STATE_SIZE = 128;

// The host sound output rate (samples per second) and half a beep period in
// output samples, which the sound stream reads.
extern uint32_t pit_output_rate;
extern uint32_t snd_beep_period;

int pit_init();
void pit_reset();
int pit_save_state();
int pit_load_state();
// Called by the sound stream when it opens; 0 means the default rate.
void pit_set_output_rate(uint32_t rate);
// Called by the 1-ms tick.
void pit_advance_1ms();

// Scheduler callbacks of slots 0, 1 and 19.
void pit_timer0_event(int32_t argument);
void pit_timer1_event(int32_t argument);
void pit_interval_event(int32_t argument);

// The timers' rows of the static port lists (the interval timer's ports are
// installed by pit_init on the models that have it).
extern const PortMapReadEntry PIT_PORT_READS[];
extern const PortMapWriteEntry PIT_PORT_WRITES[];

uint32_t pit_read_counter0(uint32_t port, uint32_t size);
uint32_t pit_read_counter1(uint32_t port, uint32_t size);
uint32_t pit_read_counter2(uint32_t port, uint32_t size);
uint32_t pit_read_counter3(uint32_t port, uint32_t size);
uint32_t pit_read_counter4(uint32_t port, uint32_t size);
uint32_t pit_read_counter5(uint32_t port, uint32_t size);
void pit_write_counter0(uint32_t port, uint32_t value, uint32_t size);
void pit_write_counter1(uint32_t port, uint32_t value, uint32_t size);
void pit_write_counter2(uint32_t port, uint32_t value, uint32_t size);
void pit_write_counter3(uint32_t port, uint32_t value, uint32_t size);
void pit_write_counter4(uint32_t port, uint32_t value, uint32_t size);
void pit_write_counter5(uint32_t port, uint32_t value, uint32_t size);
void pit_write_control(uint32_t port, uint32_t value, uint32_t size);
void pit_write_control2(uint32_t port, uint32_t value, uint32_t size);
// The second chip's counters; index 0 to 2.
uint32_t pit_read_chip2_counter(uint32_t index);
void pit_write_chip2_counter(uint32_t index, uint32_t value);
uint32_t pit_read_irq_status(uint32_t port, uint32_t size);
void pit_write_irq_control(uint32_t port, uint32_t value, uint32_t size);
uint32_t pit_read_interval_status(uint32_t port, uint32_t size);
void pit_write_interval_control(uint32_t port, uint32_t value, uint32_t size);
uint32_t pit_read_interval_low(uint32_t port, uint32_t size);
void pit_write_interval_low(uint32_t port, uint32_t value, uint32_t size);
uint32_t pit_read_interval_high(uint32_t port, uint32_t size);
void pit_write_interval_high(uint32_t port, uint32_t value, uint32_t size);

// Where the beeper's switches go: bit 7 set for the timer's gate (port
// 0x60), clear for port 0xFF98; bit 0 on or off. snd_set_beep, replaceable
// for tests.
using BeepOutput = void (*)(uint32_t value);
extern BeepOutput pit_beep_output;
