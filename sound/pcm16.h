// The 16-bit PCM device: a sample player at ports 0x510-0x51F that fetches
// blocks of guest memory into a 256 KB buffer, raises its interrupt as each
// block is taken, and is played by the mixer at its own sample rate.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

constexpr uint32_t PCM16_BUFFER_BYTES = 0x40000;
constexpr int32_t PCM16_NO_IRQ = -1;

// The device state; the first 80 bytes of the "PCM16" chunk in this order.
extern bool pcm16_active;  // samples wait: the mixer calls pcm16_mix only while set
extern bool pcm16_present;
extern int32_t pcm16_buffered;
extern int32_t pcm16_rate10;
extern int32_t pcm16_rate_index;
extern int32_t pcm16_format;
extern int32_t pcm16_control;
extern int32_t pcm16_linear;
extern int32_t pcm16_channels;
extern int32_t pcm16_bytes;
extern int32_t pcm16_format_low;
extern int32_t pcm16_control_bit4;
extern int32_t pcm16_irq_line;  // PCM16_NO_IRQ for selections 5-7
extern bool pcm16_irq_pending;
extern bool pcm16_block_done;
extern bool pcm16_irq_enable;
extern bool pcm16_stopped;
extern bool pcm16_paused;
extern int32_t pcm16_select;
extern bool pcm16_reload;
extern uint32_t pcm16_addr_reload;
extern uint32_t pcm16_addr;
extern uint32_t pcm16_count_reload;
extern uint32_t pcm16_count;

// The buffered samples start at the buffer's beginning.
uint8_t* pcm16_buffer();

extern const PortMapReadEntry PCM16_PORT_READS[];
extern const PortMapWriteEntry PCM16_PORT_WRITES[];

void pcm16_init();
void pcm16_reset();
// The host output rate (0 reads as 44100).
void pcm16_set_output_rate(int32_t rate);
// Adds the buffered samples into count interleaved int32 samples.
void pcm16_mix(int32_t* block, int count);
// Takes what count samples would have played, without sound.
void pcm16_advance_silent(int count);
// Scheduler slot 16: takes the current block.
void pcm16_dma_event(int32_t argument);

uint32_t pcm16_read_status(uint32_t port, uint32_t size);
void pcm16_write_select(uint32_t port, uint32_t value, uint32_t size);
uint32_t pcm16_read_flags(uint32_t port, uint32_t size);
void pcm16_write_flags(uint32_t port, uint32_t value, uint32_t size);
uint32_t pcm16_read_counter_a(uint32_t port, uint32_t size);
void pcm16_write_counter_a(uint32_t port, uint32_t value, uint32_t size);
uint32_t pcm16_read_counter_b(uint32_t port, uint32_t size);
void pcm16_write_counter_b(uint32_t port, uint32_t value, uint32_t size);
uint32_t pcm16_read_port_0513(uint32_t port, uint32_t size);
uint32_t pcm16_read_rate(uint32_t port, uint32_t size);
void pcm16_write_rate(uint32_t port, uint32_t value, uint32_t size);
uint32_t pcm16_read_format(uint32_t port, uint32_t size);
void pcm16_write_format(uint32_t port, uint32_t value, uint32_t size);
uint32_t pcm16_read_irq_control(uint32_t port, uint32_t size);
void pcm16_write_irq_control(uint32_t port, uint32_t value, uint32_t size);
void pcm16_write_play_control(uint32_t port, uint32_t value, uint32_t size);

// Chunks "PCM16" (80 bytes) and "PCM16b" (the buffered bytes), version 0.
constexpr uint32_t PCM16_STATE_SIZE = 80;
int pcm16_save_state();
int pcm16_load_state();
