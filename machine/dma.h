// The DMA controller: four channels at ports 0xA0 to 0xAF (0 floppy,
// 1 SCSI, 2 printer, 3 CD-ROM). It keeps the registers the guest programs
// for every channel; only channel 0 moves data itself, a block every
// emulated millisecond between its device's buffer and guest memory. The
// other devices read and update their channel's registers in dma_state and
// copy by themselves.
#pragma once

#include "machine/io_bus.h"

#include <cstdint>

constexpr uint32_t DMA_CHANNEL_COUNT = 4;

// Block sizes of the millisecond service.
constexpr uint32_t DMA_BYTES_PER_MS = 256;
constexpr uint32_t DMA_BYTES_PER_MS_COMPATIBLE = 62;  // FDspeedCompatible

// Transfer directions.
constexpr uint32_t DMA_DEVICE_TO_MEMORY = 0;
constexpr uint32_t DMA_MEMORY_TO_DEVICE = 1;

// status: bits 0 to 3 terminal count, bits 4 to 7 request of channels 0 to 3.
constexpr uint32_t DMA_STATUS_TC_MASK = 0x0F;
constexpr uint32_t DMA_STATUS_REQUEST0 = 0x10;
// device_control bit 2 stops every transfer.
constexpr uint32_t DMA_DEVICE_STOP = 0x04;
// After a reset: every channel masked, the mode of every channel.
constexpr uint32_t DMA_MASK_ALL = 0x0F;
constexpr uint32_t DMA_MODE_RESET = 0x54;

using DmaProgressCallback = void (*)();
using DmaDoneCallback = void (*)(uint32_t total);

struct DmaState {
  DmaDoneCallback done_cb[DMA_CHANNEL_COUNT];
  DmaProgressCallback progress_cb[DMA_CHANNEL_COUNT];
  uint32_t bytes_per_ms[DMA_CHANNEL_COUNT];
  uint32_t moved[DMA_CHANNEL_COUNT];
  uint32_t to_move[DMA_CHANNEL_COUNT];  // 0: no transfer
  uint32_t direction[DMA_CHANNEL_COUNT];
  // The running transfer's two sides. The guest side is an address: its
  // bytes are reached through the bus block by block, because one host
  // pointer covers only the region that holds the first byte. The device
  // side is the buffer of the channel's latest start, and how many bytes
  // that buffer is known to hold (its registered size, or the longest
  // transfer started through it); a state load resumes a transfer through
  // it.
  uint32_t guest_addr[DMA_CHANNEL_COUNT];
  uint8_t* device_buffer[DMA_CHANNEL_COUNT];
  uint32_t device_size[DMA_CHANNEL_COUNT];
  uint8_t auto_init;
  uint32_t channel;
  uint32_t mask;
  uint32_t request;
  uint32_t status;
  uint32_t mode[DMA_CHANNEL_COUNT];
  uint32_t cur_count[DMA_CHANNEL_COUNT];
  uint32_t base_count[DMA_CHANNEL_COUNT];
  uint32_t device_control;
  uint32_t base_addr[DMA_CHANNEL_COUNT];
  uint32_t cur_addr[DMA_CHANNEL_COUNT];
  uint32_t base_only;
  uint32_t select_value;
};

extern DmaState dma_state;

// What the mask write asks of the SCSI controller, and how a copy into
// guest memory tells the recompiler which bytes it overwrites. Replaceable
// so a test can watch the calls.
extern bool (*dma_scsi_pending_entry)();
extern void (*dma_scsi_transfer_entry)();
extern void (*dma_invalidate_entry)(uint32_t address, uint32_t length);

int dma_init();
void dma_reset();

void dma_set_channel_callbacks(uint32_t channel, DmaProgressCallback progress, DmaDoneCallback done);
// The device buffer of a channel that a state load resumes a transfer
// through, before the device has started one in this run.
void dma_set_channel_buffer(uint32_t channel, uint8_t* buffer, uint32_t length);
// Starts a transfer between the device's buffer of length bytes and guest
// memory at the channel's current address; a running one is replaced.
void dma_channel_start(uint32_t channel, uint32_t length, uint8_t* buffer);
// The 1-ms tick: moves one block of channel 0.
void dma_service_channel0();

// Copies between guest memory and a device's host buffer: through the host
// store as far as it backs the guest range, through the bus where none
// does. A copy into guest memory discards the translations of the bytes it
// overwrites as it overwrites them (a floppy transfer's blocks arrive one
// millisecond apart, and code may run from the buffer in between).
void dma_copy_to_guest(uint32_t address, const uint8_t* from, uint32_t length);
void dma_copy_from_guest(uint8_t* to, uint32_t address, uint32_t length);

// Chunk "DMA".
constexpr uint32_t DMA_STATE_SIZE = 192;
int dma_save_state();
int dma_load_state();

// The controller's rows of the static port lists.
extern const PortMapReadEntry DMA_PORT_READS[];
extern const PortMapWriteEntry DMA_PORT_WRITES[];

// Port handlers, on the channel selected through port 0xA1.
uint32_t dma_read_initialize(uint32_t port, uint32_t size);
uint32_t dma_read_channel_select(uint32_t port, uint32_t size);
uint32_t dma_read_count_low(uint32_t port, uint32_t size);
uint32_t dma_read_count_high(uint32_t port, uint32_t size);
uint32_t dma_read_address0(uint32_t port, uint32_t size);
uint32_t dma_read_address1(uint32_t port, uint32_t size);
uint32_t dma_read_address2(uint32_t port, uint32_t size);
uint32_t dma_read_address3(uint32_t port, uint32_t size);
uint32_t dma_read_device_control(uint32_t port, uint32_t size);
uint32_t dma_read_mode(uint32_t port, uint32_t size);
uint32_t dma_read_status(uint32_t port, uint32_t size);
uint32_t dma_read_request(uint32_t port, uint32_t size);
uint32_t dma_read_mask(uint32_t port, uint32_t size);
void dma_write_initialize(uint32_t port, uint32_t value, uint32_t size);
void dma_write_channel_select(uint32_t port, uint32_t value, uint32_t size);
void dma_write_count_low(uint32_t port, uint32_t value, uint32_t size);
void dma_write_count_high(uint32_t port, uint32_t value, uint32_t size);
void dma_write_address0(uint32_t port, uint32_t value, uint32_t size);
void dma_write_address1(uint32_t port, uint32_t value, uint32_t size);
void dma_write_address2(uint32_t port, uint32_t value, uint32_t size);
void dma_write_address3(uint32_t port, uint32_t value, uint32_t size);
void dma_write_device_control(uint32_t port, uint32_t value, uint32_t size);
void dma_write_mode(uint32_t port, uint32_t value, uint32_t size);
void dma_write_request(uint32_t port, uint32_t value, uint32_t size);
void dma_write_mask(uint32_t port, uint32_t value, uint32_t size);
