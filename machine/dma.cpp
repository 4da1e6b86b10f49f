// The DMA controller.
//
// Port handlers: 0xA0 to 0xAF (0xA9 and 0xAC/0xAD answer through the shared
// one-line handlers).
// State chunk: "DMA", version 0.
#include "machine/dma.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/recompiler/recompiler.h"
#include "devices/scsi.h"
#include "machine/memory_bus.h"
#include "machine/settings.h"
#include "machine/state.h"

const PortMapReadEntry DMA_PORT_READS[] = {
    {0xA0, dma_read_initialize},
    {0xA1, dma_read_channel_select},
    {0xA2, dma_read_count_low},
    {0xA3, dma_read_count_high},
    {0xA4, dma_read_address0},
    {0xA5, dma_read_address1},
    {0xA6, dma_read_address2},
    {0xA7, dma_read_address3},
    {0xA8, dma_read_device_control},
    {0xA9, io_read_zero},
    {0xAA, dma_read_mode},
    {0xAB, dma_read_status},
    {0xAC, io_read_ff},
    {0xAD, io_read_ff},
    {0xAE, dma_read_request},
    {0xAF, dma_read_mask},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry DMA_PORT_WRITES[] = {
    {0xA0, dma_write_initialize},
    {0xA1, dma_write_channel_select},
    {0xA2, dma_write_count_low},
    {0xA3, dma_write_count_high},
    {0xA4, dma_write_address0},
    {0xA5, dma_write_address1},
    {0xA6, dma_write_address2},
    {0xA7, dma_write_address3},
    {0xA8, dma_write_device_control},
    {0xA9, io_write_ignore},
    {0xAA, dma_write_mode},
    {0xAB, io_write_ignore},
    {0xAC, io_write_ignore},
    {0xAD, io_write_ignore},
    {0xAE, dma_write_request},
    {0xAF, dma_write_mask},
    {PORT_MAP_END, nullptr},
};

DmaState dma_state;

bool (*dma_scsi_pending_entry)() = scsi_dma_pending;
void (*dma_scsi_transfer_entry)() = scsi_dma_transfer;
void (*dma_invalidate_entry)(uint32_t address, uint32_t length) = rec_invalidate_range;

namespace {

constexpr char DMA_CHUNK[] = "DMA";
constexpr uint8_t DMA_CHUNK_VERSION = 0;
// The chunk has a slot per channel in each of its arrays, but older files
// hold channels 0 to 2 only, with nothing in channel 3's slots. These bytes
// after auto_init, zero in those files, mark a chunk whose channel 3 is
// saved too: the CD's channel, which the guest programs before it sends a
// read command and which every sector of the read then goes through.
constexpr uint32_t DMA_CHANNEL3_MARK_OFFSET = 0x6D;
constexpr uint8_t DMA_CHANNEL3_MARK[] = {'C', 'H', '3'};
constexpr uint32_t DMA_OLDER_SAVED_CHANNELS = 3;

constexpr uint32_t DMA_CHANNEL_MASK = 3;
constexpr uint32_t DMA_INIT_RESET = 0x01;          // port 0xA0
constexpr uint32_t DMA_INIT_ANSWER = 2;
constexpr uint32_t DMA_SELECT_BASE_ONLY = 0x04;    // port 0xA1
constexpr uint32_t DMA_SELECT_BASE_SHIFT = 2;      // base-only reads back in bit 4
constexpr uint32_t DMA_MODE_AUTO_INIT = 0x10;
constexpr uint32_t DMA_MODE_TRANSFER_SHIFT = 2;    // mode bits 2 and 3
constexpr uint32_t DMA_MODE_TRANSFER_MASK = 3;
constexpr uint32_t DMA_MASK_SCSI = 0x02;           // channel 1
constexpr uint32_t DMA_MASK_CHANNEL0 = 0x01;
constexpr uint32_t DMA_STATUS_TC0 = 0x01;
constexpr uint32_t DMA_COUNT_MASK = 0xFFFF;        // the count registers are 16 bits
constexpr uint32_t DMA_BYTE = 0xFF;

DmaState& d = dma_state;

uint32_t& selected_count() {
  return d.base_only ? d.base_count[d.channel] : d.cur_count[d.channel];
}
uint32_t selected_addr() { return d.base_only ? d.base_addr[d.channel] : d.cur_addr[d.channel]; }

// A count write reaches the base register, and the current one unless the
// guest selected base-only access.
template <typename Update>
void write_count(Update update) {
  d.base_count[d.channel] = update(d.base_count[d.channel]);
  if (!d.base_only) d.cur_count[d.channel] = update(d.cur_count[d.channel]);
}

// An address write replaces bits from shift upward, as many as the access
// is wide and the register still has.
void write_addr(uint32_t shift, uint32_t value, uint32_t size) {
  uint32_t bits = std::min(size * 8, 32 - shift);
  uint32_t field = (bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1) << shift;
  auto update = [&](uint32_t& reg) { reg = (reg & ~field) | ((value << shift) & field); };
  update(d.base_addr[d.channel]);
  if (!d.base_only) update(d.cur_addr[d.channel]);
}

uint32_t transfer_direction(uint32_t mode) {
  // Mode bits 2 and 3, less one: 0 writes memory; every other kind is
  // carried out as a memory read.
  uint32_t kind = ((mode >> DMA_MODE_TRANSFER_SHIFT) & DMA_MODE_TRANSFER_MASK) - 1;
  return kind == DMA_DEVICE_TO_MEMORY ? DMA_DEVICE_TO_MEMORY : DMA_MEMORY_TO_DEVICE;
}

}  // namespace

// Copies between guest memory and a host buffer: through the host store as
// far as it backs the guest range, byte by byte through the bus where none
// does, so a run past a region's end never leaves the region's store.
void dma_copy_to_guest(uint32_t address, const uint8_t* from, uint32_t length) {
  if (length) dma_invalidate_entry(address, length);
  while (length) {
    uint32_t run = std::min(mem_host_span(address), length);
    if (run) {
      std::memcpy(mem_host_ptr(address), from, run);
    } else {
      mem_write_byte(address, *from);
      run = 1;
    }
    address += run;
    from += run;
    length -= run;
  }
}

void dma_copy_from_guest(uint8_t* to, uint32_t address, uint32_t length) {
  while (length) {
    uint32_t run = std::min(mem_host_span(address), length);
    if (run) {
      std::memcpy(to, mem_host_ptr(address), run);
    } else {
      *to = static_cast<uint8_t>(mem_read(address, 1));
      run = 1;
    }
    address += run;
    to += run;
    length -= run;
  }
}

int dma_init() {
  d = DmaState{};
  dma_reset();
  return 0;
}

void dma_reset() {
  for (uint32_t ch = 0; ch < DMA_CHANNEL_COUNT; ++ch) {
    d.bytes_per_ms[ch] = DMA_BYTES_PER_MS;
    d.to_move[ch] = 0;
    d.mode[ch] = DMA_MODE_RESET;
    d.cur_count[ch] = 0;
    d.base_count[ch] = 0;
    d.cur_addr[ch] = 0;
    d.base_addr[ch] = 0;
  }
  d.channel = 0;
  d.base_only = 0;
  d.status = 0;
  d.request = 0;
  d.mask = DMA_MASK_ALL;
  d.auto_init = 0;
}

void dma_set_channel_callbacks(uint32_t channel, DmaProgressCallback progress, DmaDoneCallback done) {
  channel &= DMA_CHANNEL_MASK;
  d.progress_cb[channel] = progress;
  d.done_cb[channel] = done;
}

void dma_set_channel_buffer(uint32_t channel, uint8_t* buffer, uint32_t length) {
  channel &= DMA_CHANNEL_MASK;
  d.device_buffer[channel] = buffer;
  d.device_size[channel] = buffer ? length : 0;
}

void dma_channel_start(uint32_t ch, uint32_t length, uint8_t* buffer) {
  ch &= DMA_CHANNEL_MASK;
  if (!buffer) length = 0;
  if (d.auto_init) {
    d.cur_addr[ch] = d.base_addr[ch];
    d.cur_count[ch] = d.base_count[ch];
  }
  d.status |= DMA_STATUS_REQUEST0 << ch;
  d.direction[ch] = transfer_direction(d.mode[ch]);
  d.guest_addr[ch] = d.cur_addr[ch];
  // A buffer holds at least what any transfer through it moved: a shorter
  // transfer does not make a longer one saved earlier unloadable.
  d.device_size[ch] = buffer == d.device_buffer[ch] ? std::max(d.device_size[ch], length) : length;
  d.device_buffer[ch] = buffer;
  if (d.direction[ch] == DMA_DEVICE_TO_MEMORY) {
    d.to_move[ch] = length;
  } else {
    // The programmed count, but never more than the device's buffer holds.
    d.to_move[ch] = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{d.base_count[ch]} + 1, length));
  }
  d.moved[ch] = 0;
  d.bytes_per_ms[ch] = settings.FDspeedCompatible ? DMA_BYTES_PER_MS_COMPATIBLE : DMA_BYTES_PER_MS;
}

void dma_service_channel0() {
  constexpr uint32_t ch = 0;
  if ((d.device_control & DMA_DEVICE_STOP) || d.to_move[ch] == 0 || (d.mask & DMA_MASK_CHANNEL0)) return;
  uint32_t n = std::min(d.bytes_per_ms[ch], d.to_move[ch] - d.moved[ch]);
  uint32_t guest = d.guest_addr[ch] + d.moved[ch];
  uint8_t* device = d.device_buffer[ch] + d.moved[ch];
  if (d.direction[ch] == DMA_DEVICE_TO_MEMORY)
    dma_copy_to_guest(guest, device, n);
  else
    dma_copy_from_guest(device, guest, n);
  d.cur_addr[ch] += n;
  d.cur_count[ch] -= n;
  d.moved[ch] += n;
  if (d.progress_cb[ch]) d.progress_cb[ch]();
  if (d.moved[ch] >= d.to_move[ch]) {
    d.status |= DMA_STATUS_TC0;
    uint32_t total = d.to_move[ch];
    // Cleared before the callback, so a transfer the device starts from
    // its terminal-count callback is not cancelled.
    d.to_move[ch] = 0;
    if (d.done_cb[ch]) d.done_cb[ch](total);
  }
}

uint32_t dma_read_initialize(uint32_t, uint32_t) { return DMA_INIT_ANSWER; }

void dma_write_initialize(uint32_t, uint32_t value, uint32_t) {
  if (value & DMA_INIT_RESET) dma_reset();
}

uint32_t dma_read_channel_select(uint32_t, uint32_t) {
  return (1u << (d.select_value & DMA_CHANNEL_MASK)) | ((d.select_value & DMA_SELECT_BASE_ONLY) << DMA_SELECT_BASE_SHIFT);
}

void dma_write_channel_select(uint32_t, uint32_t value, uint32_t) {
  d.select_value = value;
  d.channel = value & DMA_CHANNEL_MASK;
  d.base_only = (value & DMA_SELECT_BASE_ONLY) ? 1 : 0;
}

uint32_t dma_read_count_low(uint32_t, uint32_t) { return selected_count(); }
uint32_t dma_read_count_high(uint32_t, uint32_t) { return selected_count() >> 8; }

void dma_write_count_low(uint32_t, uint32_t value, uint32_t size) {
  if (size == 1)
    write_count([value](uint32_t count) { return (count & (DMA_BYTE << 8)) | (value & DMA_BYTE); });
  else
    write_count([value](uint32_t) { return value & DMA_COUNT_MASK; });
}

void dma_write_count_high(uint32_t, uint32_t value, uint32_t) {
  write_count([value](uint32_t count) { return (count & DMA_BYTE) | ((value & DMA_BYTE) << 8); });
}

uint32_t dma_read_address0(uint32_t, uint32_t) { return selected_addr(); }
uint32_t dma_read_address1(uint32_t, uint32_t) { return selected_addr() >> 8; }
uint32_t dma_read_address2(uint32_t, uint32_t) { return selected_addr() >> 16; }
uint32_t dma_read_address3(uint32_t, uint32_t) { return selected_addr() >> 24; }

void dma_write_address0(uint32_t, uint32_t value, uint32_t size) { write_addr(0, value, size); }
void dma_write_address1(uint32_t, uint32_t value, uint32_t size) { write_addr(8, value, size); }
void dma_write_address2(uint32_t, uint32_t value, uint32_t size) { write_addr(16, value, size); }
void dma_write_address3(uint32_t, uint32_t value, uint32_t size) { write_addr(24, value, size); }

uint32_t dma_read_device_control(uint32_t, uint32_t) { return d.device_control; }
void dma_write_device_control(uint32_t, uint32_t value, uint32_t) { d.device_control = value; }

uint32_t dma_read_mode(uint32_t, uint32_t) { return d.mode[d.channel]; }

void dma_write_mode(uint32_t, uint32_t value, uint32_t) {
  d.mode[d.channel] = value;
  d.auto_init = (value & DMA_MODE_AUTO_INIT) ? 1 : 0;
}

// Reading the status acknowledges the terminal counts; requests stay.
uint32_t dma_read_status(uint32_t, uint32_t) {
  uint32_t status = d.status;
  d.status &= ~DMA_STATUS_TC_MASK;
  return status;
}

uint32_t dma_read_request(uint32_t, uint32_t) { return d.request; }
void dma_write_request(uint32_t, uint32_t value, uint32_t) { d.request = value; }

uint32_t dma_read_mask(uint32_t, uint32_t) { return d.mask; }

// Unmasking channel 1 lets a SCSI data phase that waited for it go on now.
void dma_write_mask(uint32_t, uint32_t value, uint32_t) {
  d.mask = value;
  if (!(value & DMA_MASK_SCSI) && dma_scsi_pending_entry()) dma_scsi_transfer_entry();
}

int dma_save_state() {
  StateWriter w;
  auto channels = [&w](const uint32_t (&field)[DMA_CHANNEL_COUNT]) {
    for (uint32_t value : field) w.u32(value);
  };
  w.u32(d.select_value);
  w.u32(d.base_only);
  channels(d.cur_addr);
  channels(d.base_addr);
  w.u32(d.device_control);
  channels(d.base_count);
  channels(d.cur_count);
  channels(d.mode);
  w.u32(d.status);
  w.u32(d.request);
  w.u32(d.mask);
  w.u32(d.channel);
  w.u8(d.auto_init);
  w.bytes(DMA_CHANNEL3_MARK, sizeof DMA_CHANNEL3_MARK);
  w.zeros(16);  // host pointers of the source side: meaningless in another run
  w.zeros(16);  // and of the destination side
  channels(d.direction);
  channels(d.to_move);
  channels(d.moved);
  return w.write_chunk(DMA_CHUNK, DMA_CHUNK_VERSION);
}

// The callbacks and the block sizes keep what the machine reset before the
// load gave them, and so does channel 3 when the chunk does not hold it. A
// running transfer resumes through the buffer its device started last in
// this run; when that buffer is unknown or shorter than the transfer, the
// transfer cannot go on and is dropped.
int dma_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(DMA_CHUNK, DMA_STATE_SIZE, DMA_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  const bool with_channel3 = std::equal(std::begin(DMA_CHANNEL3_MARK), std::end(DMA_CHANNEL3_MARK),
                                         record.begin() + DMA_CHANNEL3_MARK_OFFSET);
  const uint32_t saved = with_channel3 ? DMA_CHANNEL_COUNT : DMA_OLDER_SAVED_CHANNELS;
  StateReader r(record);
  DmaState s = d;
  auto channels = [&r, saved](uint32_t (&field)[DMA_CHANNEL_COUNT]) {
    for (uint32_t ch = 0; ch < saved; ++ch) field[ch] = r.u32();
    r.skip(4 * (DMA_CHANNEL_COUNT - saved));
  };
  s.select_value = r.u32();
  s.base_only = r.u32() & 1;
  channels(s.cur_addr);
  channels(s.base_addr);
  s.device_control = r.u32();
  channels(s.base_count);
  channels(s.cur_count);
  channels(s.mode);
  s.status = r.u32();
  s.request = r.u32();
  s.mask = r.u32();
  s.channel = r.u32() & DMA_CHANNEL_MASK;
  s.auto_init = r.u8() & 1;
  r.skip(3 + 16 + 16);
  channels(s.direction);
  channels(s.to_move);
  channels(s.moved);
  // Only a running transfer bounds what it moved: one that ended keeps its
  // count while its length is back at 0.
  for (uint32_t ch = 0; ch < saved; ++ch)
    if (s.to_move[ch] != 0 && s.moved[ch] > s.to_move[ch]) return state_chunk_failed(DMA_CHUNK, STATE_ERR_INTERNAL);
  if (state_checking()) return STATE_OK;
  for (uint32_t ch = 0; ch < saved; ++ch) {
    s.base_count[ch] &= DMA_COUNT_MASK;
    s.direction[ch] = s.direction[ch] == DMA_DEVICE_TO_MEMORY ? DMA_DEVICE_TO_MEMORY : DMA_MEMORY_TO_DEVICE;
    s.guest_addr[ch] = s.cur_addr[ch] - s.moved[ch];
    if (!s.device_buffer[ch] || s.to_move[ch] > s.device_size[ch]) s.to_move[ch] = 0;
  }
  d = s;
  // What a memory-to-device transfer had already moved is in guest memory,
  // loaded before this: the device's buffer gets it again.
  for (uint32_t ch = 0; ch < saved; ++ch) {
    if (d.to_move[ch] && d.direction[ch] == DMA_MEMORY_TO_DEVICE) dma_copy_from_guest(d.device_buffer[ch], d.guest_addr[ch], d.moved[ch]);
  }
  return STATE_OK;
}
