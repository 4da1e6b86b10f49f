// The 16-bit PCM device.
//
// Ports: 0x510-0x51F. Scheduler slot: 16 (pcm16_dma_event). State chunks:
// "PCM16" and "PCM16b", version 0.
#include "sound/pcm16.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/bytes.h"
#include "sound/resample.h"

bool pcm16_active;
bool pcm16_present;
int32_t pcm16_buffered;
int32_t pcm16_rate10 = 480000;  // rate index 0
int32_t pcm16_rate_index;
int32_t pcm16_format;
int32_t pcm16_control;
int32_t pcm16_linear = 1;  // format 0
int32_t pcm16_channels = 1;
int32_t pcm16_bytes = 1;
int32_t pcm16_format_low;
int32_t pcm16_control_bit4;
int32_t pcm16_irq_line = 4;  // control 0
bool pcm16_irq_pending;
bool pcm16_block_done;
bool pcm16_irq_enable;
bool pcm16_stopped;
bool pcm16_paused;
int32_t pcm16_select;
bool pcm16_reload;
uint32_t pcm16_addr_reload;
uint32_t pcm16_addr;
uint32_t pcm16_count_reload;
uint32_t pcm16_count;

const PortMapReadEntry PCM16_PORT_READS[] = {
    {0x0510, pcm16_read_status},
    {0x0511, pcm16_read_flags},
    {0x0512, pcm16_read_counter_a},
    {0x0513, pcm16_read_port_0513},
    {0x0514, pcm16_read_counter_b},
    {0x0515, pcm16_read_port_0513},
    {0x0516, pcm16_read_port_0513},
    {0x0517, pcm16_read_port_0513},
    {0x0518, pcm16_read_rate},
    {0x0519, pcm16_read_format},
    {0x051A, pcm16_read_irq_control},
    {0x051B, io_read_zero},
    {0x051C, io_read_zero},
    {0x051D, io_read_zero},
    {0x051E, io_read_zero},
    {0x051F, io_read_zero},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry PCM16_PORT_WRITES[] = {
    {0x0510, pcm16_write_select},
    {0x0511, pcm16_write_flags},
    {0x0512, pcm16_write_counter_a},
    {0x0514, pcm16_write_counter_b},
    {0x0518, pcm16_write_rate},
    {0x0519, pcm16_write_format},
    {0x051A, pcm16_write_irq_control},
    {0x051B, io_write_ignore},
    {0x051C, pcm16_write_play_control},
    {0x051D, io_write_ignore},
    {0x051E, io_write_ignore},
    {0x051F, io_write_ignore},
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr char CHUNK[] = "PCM16";
constexpr char CHUNK_BUFFER[] = "PCM16b";
constexpr uint8_t CHUNK_VERSION = 0;
// Where the record keeps the count of buffered bytes, which the buffer
// chunk must match.
constexpr size_t RECORD_BUFFERED_AT = 4;

// Port 0x518, low 4 bits: the sample rate x 10 in Hz.
constexpr int32_t RATE10_TABLE[16] = {
    480000,  // 48000
    441000,  // 44100
    320000,  // 32000
    220500,  // 22050
    192000,  // 19200
    160000,  // 16000
    110250,  // 11025
    96000,   // 9600
    80000,   // 8000
    55125,   // 5512.5
    240000,  // 24000
    120000,  // 12000
    192000,  // 12-15: 19200
    192000,
    192000,
    192000,
};
constexpr uint32_t RATE_INDEX_MASK = 0x0F;

// Port 0x51A bits 2-0: the interrupt line.
constexpr int32_t IRQ_LINE_TABLE[8] = {4, 5, 10, 14, 15, PCM16_NO_IRQ, PCM16_NO_IRQ, PCM16_NO_IRQ};
constexpr uint32_t CONTROL_LINE = 0x07;
constexpr uint32_t CONTROL_BIT4 = 0x10;
constexpr uint32_t CONTROL_RESET = 0x80;
constexpr int32_t CONTROL_READ_MASK = 0x7F;

constexpr uint32_t FORMAT_SIGN_MAGNITUDE = 0x20;  // 8-bit sign-magnitude mono
constexpr uint32_t FORMAT_STEREO = 0x10;
constexpr uint32_t FORMAT_16BIT = 0x08;
constexpr uint32_t FORMAT_LOW = 0x07;

constexpr uint32_t STATUS_SELECT = 0x01;
constexpr uint32_t STATUS_IRQ = 0x10;
constexpr uint32_t FLAG_BLOCK_DONE = 0x01;
constexpr uint32_t FLAG_IRQ_ENABLE = 0x02;
constexpr uint32_t FLAG_RELOAD = 0x10;
constexpr uint32_t PLAY_PAUSED = 0x01;
constexpr uint32_t PLAY_STOPPED = 0x02;

constexpr uint32_t BYTE_MASK = 0xFF;
constexpr uint32_t ABSENT = 0xFF;
constexpr double FETCH_DELAY = 0.0001;
constexpr int32_t REFILL_BELOW = 500;
constexpr int32_t SAMPLE_SCALE = 32;  // 8-bit samples to the 16-bit range
constexpr int32_t UNSIGNED_ZERO = 128;
constexpr uint8_t SAMPLE_POSITIVE = 0x80;
constexpr uint8_t SAMPLE_MAGNITUDE = 0x7F;
constexpr int32_t DEFAULT_OUTPUT_RATE = 44100;

std::vector<uint8_t> buffer(PCM16_BUFFER_BYTES);
int32_t output_rate10 = DEFAULT_OUTPUT_RATE * 10;
// How far into the first buffered frame the stream has played, in
// 1 / output_rate10 of a frame: the fraction a mix call leaves over for the
// following one. It belongs to the buffered bytes and goes with them.
int64_t frame_fraction;

void empty_buffer() {
  pcm16_buffered = 0;
  frame_fraction = 0;
}

int16_t word_at(size_t at) { return static_cast<int16_t>(le_get16(&buffer[at])); }

// One frame of the buffered samples, frame index i; false past the bytes
// that are buffered, which play as silence.
bool frame_at(int64_t i, int32_t* left, int32_t* right) {
  const int64_t frame_bytes = pcm16_bytes * pcm16_channels;
  if ((i + 1) * frame_bytes > pcm16_buffered) return false;
  const size_t at = static_cast<size_t>(i * frame_bytes);
  if (!pcm16_linear) {
    const uint8_t b = buffer[at];
    const int32_t s = b & SAMPLE_POSITIVE ? b & SAMPLE_MAGNITUDE : -(b & SAMPLE_MAGNITUDE);
    *left = *right = s * SAMPLE_SCALE;
  } else if (pcm16_bytes == 1) {
    *left = (buffer[at] - UNSIGNED_ZERO) * SAMPLE_SCALE;
    *right = pcm16_channels == 2 ? (buffer[at + 1] - UNSIGNED_ZERO) * SAMPLE_SCALE : *left;
  } else {
    *left = word_at(at);
    *right = pcm16_channels == 2 ? word_at(at + 2) : *left;
  }
  return true;
}

// Copies bytes of guest memory from address: through the host memory that
// backs the address as far as it reaches, the rest through the memory bus.
void copy_from_guest(uint32_t address, uint8_t* out, uint32_t bytes) {
  const uint32_t direct = std::min(bytes, mem_host_span(address));
  if (direct) std::memcpy(out, mem_host_ptr(address), direct);
  for (uint32_t i = direct; i < bytes; ++i) out[i] = static_cast<uint8_t>(mem_read(address + i, 1));
}

// Takes the current block into the buffer; true when bytes were added. A
// block that would overflow the buffer is skipped; the address still moves
// on and the interrupt still comes. Sizes are 64-bit so that a huge length
// is dropped rather than wrapped into a small one.
bool fetch_block() {
  if (pcm16_count == 0 || pcm16_stopped || pcm16_paused) return false;
  const uint64_t n = 2 * static_cast<uint64_t>(pcm16_count) + 2;
  const bool taken = static_cast<uint64_t>(pcm16_buffered) + n < PCM16_BUFFER_BYTES;
  if (taken) {
    copy_from_guest(pcm16_addr, buffer.data() + pcm16_buffered, static_cast<uint32_t>(n));
    pcm16_buffered += static_cast<int32_t>(n);
    pcm16_active = true;
  }
  pcm16_addr += static_cast<uint32_t>(n);
  pcm16_count = 0;
  pcm16_block_done = true;
  if (pcm16_irq_enable) {
    pcm16_irq_pending = true;
    if (pcm16_irq_line != PCM16_NO_IRQ) pic_raise_irq(static_cast<uint32_t>(pcm16_irq_line));
  }
  if (pcm16_reload) {
    pcm16_addr = pcm16_addr_reload;
    pcm16_count = pcm16_count_reload;
  } else {
    pcm16_stopped = true;
  }
  return taken;
}

// Plays count samples' worth of frames into block (nothing is added without
// one) and drops the whole frames that were played. One call may cover tens
// of milliseconds: blocks the guest keeps waiting are taken first, until the
// buffer holds every frame the call reads, so a fed stream never plays past
// its bytes into silence. After the call the following block is asked for
// once fewer than 500 bytes are left.
void play(int32_t* block, int count) {
  const int frames = (count + 1) / 2;
  const int64_t frame_bytes = pcm16_bytes * pcm16_channels;
  const int64_t needed = resample_reach(pcm16_rate10, output_rate10, frame_fraction, frames) * frame_bytes;
  while (pcm16_buffered < needed && fetch_block()) {
  }
  if (pcm16_buffered == 0) return;
  int64_t fraction = frame_fraction;
  const int64_t passed = resample(pcm16_rate10, output_rate10, fraction, frames, [&](int f, int64_t frame) {
    int32_t left, right;
    if (block && frame_at(frame, &left, &right)) {
      block[2 * f] += left;
      if (2 * f + 1 < count) block[2 * f + 1] += right;
    }
  });
  const int64_t consumed = passed * frame_bytes;
  const int64_t left_over = pcm16_buffered - consumed;
  if (left_over <= 0) {
    empty_buffer();
    pcm16_active = false;
  } else {
    std::memmove(buffer.data(), buffer.data() + consumed, static_cast<size_t>(left_over));
    pcm16_buffered = static_cast<int32_t>(left_over);
    frame_fraction = fraction;
    if (left_over >= REFILL_BELOW) return;
  }
  if (!pcm16_stopped && !pcm16_paused && pcm16_count != 0) sched_arm(SCHED_SLOT_PCM16, FETCH_DELAY, 0);
}

void set_format(uint32_t value) {
  pcm16_format = static_cast<int32_t>(value & BYTE_MASK);
  pcm16_format_low = static_cast<int32_t>(value & FORMAT_LOW);
  if (value & FORMAT_SIGN_MAGNITUDE) {
    pcm16_linear = 0;
    pcm16_channels = pcm16_bytes = 1;
  } else {
    pcm16_linear = 1;
    pcm16_channels = value & FORMAT_STEREO ? 2 : 1;
    pcm16_bytes = value & FORMAT_16BIT ? 2 : 1;
  }
}

void set_control(uint32_t value) {
  pcm16_control = static_cast<int32_t>(value & BYTE_MASK);
  pcm16_control_bit4 = (value & CONTROL_BIT4) ? 1 : 0;
  pcm16_irq_line = IRQ_LINE_TABLE[value & CONTROL_LINE];
}

}  // namespace

uint8_t* pcm16_buffer() { return buffer.data(); }

void pcm16_init() {
  sched_register(SCHED_SLOT_PCM16, pcm16_dma_event);
  pcm16_reset();
}

void pcm16_reset() {
  pcm16_present = settings.PCM16enable != 0;
  pcm16_active = pcm16_block_done = pcm16_irq_enable = pcm16_irq_pending = false;
  empty_buffer();
  pcm16_stopped = pcm16_paused = true;
}

// The carried fraction counts in the old rate's units: it starts over.
void pcm16_set_output_rate(int32_t rate) {
  output_rate10 = (rate > 0 ? rate : DEFAULT_OUTPUT_RATE) * 10;
  frame_fraction = 0;
}

void pcm16_mix(int32_t* block, int count) { play(block, count); }

void pcm16_advance_silent(int count) { play(nullptr, count); }

void pcm16_dma_event(int32_t) { fetch_block(); }

uint32_t pcm16_read_status(uint32_t, uint32_t) {
  if (!pcm16_present) return ABSENT;
  return static_cast<uint32_t>(pcm16_select) | (pcm16_irq_pending ? STATUS_IRQ : 0);
}

void pcm16_write_select(uint32_t, uint32_t value, uint32_t) {
  pcm16_irq_pending = false;
  pcm16_select = static_cast<int32_t>(value & STATUS_SELECT);
}

uint32_t pcm16_read_flags(uint32_t, uint32_t) {
  if (!pcm16_present) return ABSENT;
  return (pcm16_block_done ? FLAG_BLOCK_DONE : 0) | (pcm16_irq_enable ? FLAG_IRQ_ENABLE : 0) |
         (pcm16_reload ? FLAG_RELOAD : 0);
}

void pcm16_write_flags(uint32_t, uint32_t value, uint32_t) {
  pcm16_irq_enable = (value & FLAG_IRQ_ENABLE) != 0;
  pcm16_reload = (value & FLAG_RELOAD) != 0;
  if (value & FLAG_BLOCK_DONE) pcm16_block_done = false;
}

uint32_t pcm16_read_counter_a(uint32_t, uint32_t) {
  if (!pcm16_present) return ABSENT;
  return pcm16_select ? pcm16_count_reload : pcm16_count;
}

void pcm16_write_counter_a(uint32_t, uint32_t value, uint32_t) {
  pcm16_count_reload = value;
  if (!pcm16_select) pcm16_count = value;
}

uint32_t pcm16_read_counter_b(uint32_t, uint32_t) {
  if (!pcm16_present) return ABSENT;
  return pcm16_select ? pcm16_addr_reload : pcm16_addr;
}

void pcm16_write_counter_b(uint32_t, uint32_t value, uint32_t) {
  pcm16_addr_reload = value;
  if (!pcm16_select) pcm16_addr = value;
}

uint32_t pcm16_read_port_0513(uint32_t, uint32_t) { return pcm16_present ? 0 : ABSENT; }

uint32_t pcm16_read_rate(uint32_t, uint32_t) {
  if (!pcm16_present) return ABSENT;
  return static_cast<uint32_t>(pcm16_rate_index);
}

// A new rate drops everything buffered.
void pcm16_write_rate(uint32_t, uint32_t value, uint32_t) {
  pcm16_rate_index = static_cast<int32_t>(value & BYTE_MASK);
  pcm16_rate10 = RATE10_TABLE[value & RATE_INDEX_MASK];
  empty_buffer();
}

uint32_t pcm16_read_format(uint32_t, uint32_t) { return static_cast<uint32_t>(pcm16_format); }

void pcm16_write_format(uint32_t, uint32_t value, uint32_t) { set_format(value); }

// Reading drops bit 7 from the register itself.
uint32_t pcm16_read_irq_control(uint32_t, uint32_t) {
  pcm16_control &= CONTROL_READ_MASK;
  return static_cast<uint32_t>(pcm16_control);
}

void pcm16_write_irq_control(uint32_t, uint32_t value, uint32_t) {
  if (value & CONTROL_RESET) pcm16_reset();
  set_control(value);
}

void pcm16_write_play_control(uint32_t, uint32_t value, uint32_t) {
  pcm16_stopped = (value & PLAY_STOPPED) != 0;
  pcm16_paused = (value & PLAY_PAUSED) != 0;
  if (!pcm16_stopped && !pcm16_paused && pcm16_count != 0) sched_arm(SCHED_SLOT_PCM16, FETCH_DELAY, 0);
}

int pcm16_save_state() {
  StateWriter w;
  w.u8(pcm16_active);
  w.u8(pcm16_present);
  w.zeros(2);
  w.i32(pcm16_buffered);
  w.i32(pcm16_rate10);
  w.i32(pcm16_rate_index);
  w.i32(pcm16_format);
  w.i32(pcm16_control);
  w.i32(pcm16_linear);
  w.i32(pcm16_channels);
  w.i32(pcm16_bytes);
  w.i32(pcm16_format_low);
  w.i32(pcm16_control_bit4);
  w.i32(pcm16_irq_line);
  w.u8(pcm16_irq_pending);
  w.u8(pcm16_block_done);
  w.u8(pcm16_irq_enable);
  w.u8(pcm16_stopped);
  w.u8(pcm16_paused);
  w.zeros(3);
  w.i32(pcm16_select);
  w.u8(pcm16_reload);
  w.zeros(3);
  w.u32(pcm16_addr_reload);
  w.u32(pcm16_addr);
  w.u32(pcm16_count_reload);
  w.u32(pcm16_count);
  int result = w.write_chunk(CHUNK, CHUNK_VERSION);
  if (result != STATE_OK || pcm16_buffered <= 0) return result;
  return state_write_chunk(CHUNK_BUFFER, buffer.data(), static_cast<uint32_t>(pcm16_buffered), CHUNK_VERSION);
}

// Every field is masked as the ports would have made it; the buffer chunk
// must hold exactly the bytes the record says are buffered.
int pcm16_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(CHUNK, PCM16_STATE_SIZE, CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  StateReader buffered_field(record);
  buffered_field.skip(RECORD_BUFFERED_AT);
  const int32_t buffered = std::clamp<int32_t>(buffered_field.i32(), 0, PCM16_BUFFER_BYTES);
  if (buffered > 0) {
    StateChunkHeader header;
    int error = STATE_OK;
    if (!state_find_chunk(CHUNK_BUFFER, &header, &error)) return error;
    if (header.length != static_cast<uint32_t>(buffered)) return state_chunk_failed(CHUNK_BUFFER, STATE_ERR_INTERNAL);
    if (header.version != CHUNK_VERSION) return state_chunk_failed(CHUNK_BUFFER, STATE_ERR_CHUNK_VERSION);
  }
  if (state_checking()) return STATE_OK;
  StateReader r(record);
  pcm16_active = r.u8() & 1;
  pcm16_present = r.u8() & 1;
  r.skip(2);
  r.skip(4);  // the buffered count, above
  pcm16_buffered = buffered;
  frame_fraction = 0;  // not saved: a loaded stream starts on a whole frame
  r.skip(4);  // the rate follows from its index
  pcm16_rate_index = static_cast<int32_t>(r.u32() & BYTE_MASK);
  pcm16_rate10 = RATE10_TABLE[pcm16_rate_index & RATE_INDEX_MASK];
  pcm16_format = static_cast<int32_t>(r.u32() & BYTE_MASK);
  pcm16_control = static_cast<int32_t>(r.u32() & BYTE_MASK);
  pcm16_linear = r.i32() & 1;
  pcm16_channels = r.i32() == 2 ? 2 : 1;
  pcm16_bytes = r.i32() == 2 ? 2 : 1;
  pcm16_format_low = static_cast<int32_t>(r.u32() & FORMAT_LOW);
  pcm16_control_bit4 = r.i32() & 1;
  r.skip(4);  // the interrupt line: from the control register
  pcm16_irq_line = IRQ_LINE_TABLE[pcm16_control & CONTROL_LINE];
  pcm16_irq_pending = r.u8() & 1;
  pcm16_block_done = r.u8() & 1;
  pcm16_irq_enable = r.u8() & 1;
  pcm16_stopped = r.u8() & 1;
  pcm16_paused = r.u8() & 1;
  r.skip(3);
  pcm16_select = r.i32() & 1;
  pcm16_reload = r.u8() & 1;
  r.skip(3);
  pcm16_addr_reload = r.u32();
  pcm16_addr = r.u32();
  pcm16_count_reload = r.u32();
  pcm16_count = r.u32();
  if (pcm16_buffered == 0) return STATE_OK;
  result = state_read_chunk(CHUNK_BUFFER, buffer.data(), static_cast<uint32_t>(pcm16_buffered), CHUNK_VERSION);
  if (result != STATE_OK) {
    empty_buffer();
    pcm16_active = false;
  }
  return result;
}
