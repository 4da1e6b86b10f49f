// The RF5C68 PCM channels.
//
// Ports: 0x4F0-0x4F6 and 0x4F8 (channel registers), 0x4EA (bank interrupt
// enables), 0x4EB (bank interrupt flags); 0x4F7 reaches pcm_write_control
// through the system ports, which also keep the wave window's bank.
// State: every field goes into the "SOUNDHW" chunk, which the sound ports
// write (sound_ports.cpp); the channels' share of it is written and read here.
#include "sound/pcm.h"

#include <algorithm>

#include "machine/program_port.h"
#include "machine/settings.h"
#include "sound/sound_ports.h"
#include "sound/sound_stream.h"

PcmChannels pcm_ch;
PcmStepFractions pcm_step_fraction;
bool pcm_master_on;
int32_t pcm_cur_channel;
int32_t pcm_cur_bank;
int32_t pcm_irq_mask;
int32_t pcm_bank_irq_enable[PCM_CHANNELS];
int32_t pcm_bank_irq_flag[PCM_CHANNELS];
bool pcm_irq_pending;

const PortMapReadEntry PCM_PORT_READS[] = {
    {0x04EA, pcm_read_irq_mask},
    {0x04EB, pcm_read_irq_flags},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry PCM_PORT_WRITES[] = {
    {0x04EA, pcm_write_irq_mask},
    {0x04F0, pcm_write_envelope},
    {0x04F1, pcm_write_pan},
    {0x04F2, pcm_write_step_low},
    {0x04F3, pcm_write_step_high},
    {0x04F4, pcm_write_loop_low},
    {0x04F5, pcm_write_loop_high},
    {0x04F6, pcm_write_start},
    {0x04F8, pcm_write_channel_off},
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr double PCM_CHIP_RATE = 20833.333333;

constexpr int ADDR_FRACTION_BITS = 11;       // play positions count 1/2048 byte
constexpr int32_t ADDR_MASK = 0x7FFFFFF;     // 64 KB of positions
constexpr uint32_t WAVE_MASK = 0xFFFF;       // wave memory byte addresses
constexpr uint8_t LOOP_MARKER = 0xFF;
constexpr uint32_t CROSSING_MASK = 0xFFF;    // a bank interrupt at each 4 KB boundary
constexpr int32_t CROSSING_BYTES = 0x1000;
constexpr int PART_SHIFT = 13;               // interrupts are enabled per 8 KB part
constexpr int STEP_FRACTION_BITS = 16;
constexpr uint32_t STEP_FRACTION_MASK = (1u << STEP_FRACTION_BITS) - 1;
constexpr int VOLUME_SHIFT = 5;
constexpr uint8_t SAMPLE_POSITIVE = 0x80;
constexpr uint8_t SAMPLE_MAGNITUDE = 0x7F;
constexpr int SAMPLES_PER_PAIR = 4;          // two stereo frames per chip sample
constexpr int HOST_FEATURE_MMX = 0;

constexpr uint32_t VALUE_MASK = 0xFF;        // the chip's registers are bytes
constexpr uint32_t CTRL_MASTER_ON = 0x80;
constexpr uint32_t CTRL_CHANNEL_SELECT = 0x40;
constexpr uint32_t CTRL_CHANNEL = 0x07;
constexpr uint32_t CTRL_BANK = 0x0F;
constexpr uint32_t PAN_LEFT = 0x0F;
constexpr int PAN_RIGHT_SHIFT = 4;

// Field widths a "SOUNDHW" load masks to.
constexpr int32_t LOAD_BYTE = 0xFF;
constexpr int32_t LOAD_NIBBLE = 0x0F;
constexpr int32_t LOAD_WORD = 0xFFFF;
constexpr int32_t LOAD_BIT = 1;
constexpr int32_t LOAD_ALL = -1;
constexpr int32_t LOAD_VOLUME_MAX = 255 * 15 + 255 * 15 / 10;  // envelope 255, pan 15

// The last output of each channel, one pair per mixing path.
struct Previous {
  int32_t left, right;
};
Previous previous_mmx[PCM_CHANNELS];
Previous previous_portable[PCM_CHANNELS];

uint8_t wave_byte(int32_t addr) { return snd_wave_ram[static_cast<uint32_t>(addr) >> ADDR_FRACTION_BITS & WAVE_MASK]; }
uint32_t byte_of(int32_t addr) { return static_cast<uint32_t>(addr) >> ADDR_FRACTION_BITS; }
int part_of(uint32_t byte) { return static_cast<int>((byte & WAVE_MASK) >> PART_SHIFT); }

// The part's interrupt when it is enabled; true when it was raised.
bool raise_part(int part) {
  if (!pcm_bank_irq_enable[part]) return false;
  pcm_bank_irq_flag[part] = 1;
  return true;
}

void recompute_volumes(int c) {
  pcm_ch.vol_left[c] = pcm_volume(pcm_ch.env[c], pcm_ch.pan_left[c]);
  pcm_ch.vol_right[c] = pcm_volume(pcm_ch.env[c], pcm_ch.pan_right[c]);
}

// The step from FD at this run's rate, its fraction beside it.
void set_step(int c) {
  const int64_t fine = pcm_fine_step_for(pcm_ch.fd[c], snd_output_rate);
  pcm_ch.step[c] = static_cast<int32_t>(fine >> STEP_FRACTION_BITS);
  pcm_step_fraction.step[c] = static_cast<uint32_t>(fine) & STEP_FRACTION_MASK;
}

void recompute_step(int c) {
  pcm_ch.fd[c] = pcm_ch.fd_high[c] * 256 + pcm_ch.fd_low[c];
  set_step(c);
}

// How far a channel moves over one pair of frames: its step, and one more
// 1/2048 byte whenever the fractions it gathered make one.
int32_t next_step(int c) {
  uint32_t& gathered = pcm_step_fraction.gathered[c];
  gathered += pcm_step_fraction.step[c];
  const int32_t carry = static_cast<int32_t>(gathered >> STEP_FRACTION_BITS);
  gathered &= STEP_FRACTION_MASK;
  return pcm_ch.step[c] + carry;
}

void recompute_loop(int c) { pcm_ch.loop_addr[c] = (pcm_ch.loop_high[c] * 256 + pcm_ch.loop_low[c]) << ADDR_FRACTION_BITS; }

void restart(int c) {
  pcm_ch.addr[c] = pcm_ch.start[c] * 256 << ADDR_FRACTION_BITS;
  pcm_ch.bank_count[c] = 0;
  if (wave_byte(pcm_ch.addr[c]) == LOOP_MARKER) pcm_ch.addr[c] += 1 << ADDR_FRACTION_BITS;
  pcm_ch.on[c] = 1;
}

// A move of the position from byte from on by bytes crosses a 4 KB
// boundary: the 8 KB part of from raises its interrupt when enabled.
bool cross(uint32_t from, int32_t bytes) {
  if (static_cast<int32_t>(from & CROSSING_MASK) + bytes < CROSSING_BYTES) return false;
  return raise_part(part_of(from));
}

// At a marker the position goes to the loop address; the jump counts as one
// byte on from the marker. False when the loop address holds a marker too:
// the channel is held there.
bool take_marker(int c, int32_t& addr, bool& irq) {
  const uint32_t marker = byte_of(addr);
  addr = pcm_ch.loop_addr[c] & ADDR_MASK;
  if (wave_byte(addr) == LOOP_MARKER) return false;
  irq |= cross(marker, 1);
  return true;
}

// Moves channel c on from addr by the chip samples that fall within one pair
// of frames, a whole FD each: the chip's own walk, so that the position lands
// on the bytes the chip reads and, over the pairs, the channel keeps its
// exact pitch. bank_count gathers what the pairs moved until it makes an FD.
// The chip reads each byte it lands on: a marker on a chip sample that the
// pair passes over sends it to the loop address at once (a marker there too
// holds it); the byte where the pair ends is the next pair's to read. True
// when a 4 KB crossing raised an interrupt.
bool walk_pair(int c, int32_t addr) {
  const int32_t fd = pcm_ch.fd[c];
  int32_t& gathered = pcm_ch.bank_count[c];
  gathered += next_step(c);
  bool irq = false;
  while (fd > 0 && gathered >= fd) {
    gathered -= fd;
    irq |= cross(byte_of(addr), static_cast<int32_t>(byte_of(addr + fd) - byte_of(addr)));
    addr = (addr + fd) & ADDR_MASK;
    if (gathered >= fd && wave_byte(addr) == LOOP_MARKER && !take_marker(c, addr, irq)) break;
  }
  pcm_ch.addr[c] = addr;
  return irq;
}

// One channel over pairs of frames; true when it raised an interrupt. Each
// pair reads the byte at the position (a marker there sends it to the loop
// address first), then walks on. With a block the byte sounds into it: the
// MMX path reads 0x00 as -1 and halves by shifting; the portable path reads
// it as no sample and halves toward zero. Without one the channel walks
// alike, silent, so the guest sees the same interrupts with or without a
// sound output.
template <bool MMX>
bool play_channel(int c, int32_t* block, int pairs) {
  Previous& prev = MMX ? previous_mmx[c] : previous_portable[c];
  const int32_t vol_left = pcm_ch.vol_left[c], vol_right = pcm_ch.vol_right[c];
  bool irq = false;
  for (int pair = 0; pair < pairs; ++pair) {
    int32_t addr = pcm_ch.addr[c];
    if (wave_byte(addr) == LOOP_MARKER && !take_marker(c, addr, irq)) {
      pcm_ch.addr[c] = addr;
      if (MMX) irq |= raise_part(part_of(byte_of(addr)));
      break;
    }
    if (block) {
      const uint8_t b = wave_byte(addr);
      int32_t left, right;
      if (!MMX && b == 0) {
        left = prev.left;
        right = prev.right;
      } else {
        int32_t s;
        if (b & SAMPLE_POSITIVE)
          s = b & SAMPLE_MAGNITUDE;
        else
          s = MMX ? -(b + 1) : -(b & SAMPLE_MAGNITUDE);
        left = s * vol_left >> VOLUME_SHIFT;
        right = s * vol_right >> VOLUME_SHIFT;
      }
      int32_t* out = block + pair * SAMPLES_PER_PAIR;
      out[0] += MMX ? (prev.left + left) >> 1 : (prev.left + left) / 2;
      out[1] += MMX ? (prev.right + right) >> 1 : (prev.right + right) / 2;
      out[2] += left;
      out[3] += right;
      prev = {left, right};
    }
    irq |= walk_pair(c, addr);
  }
  return irq;
}

// The playing channels over count samples, into block or, without one,
// silent; an interrupt is then marked waiting and raised, in the order of
// the path that moved them.
void play_channels(int32_t* block, int count) {
  const bool mmx = host_cpu_features[HOST_FEATURE_MMX] != 0;
  const int pairs = count / SAMPLES_PER_PAIR;
  bool irq = false;
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    if (!pcm_ch.on[c]) continue;
    irq |= mmx ? play_channel<true>(c, block, pairs) : play_channel<false>(c, block, pairs);
  }
  if (!irq) return;
  // The MMX path raises the line before it marks the interrupt waiting.
  if (mmx) {
    snd_raise_irq();
    pcm_irq_pending = true;
  } else {
    pcm_irq_pending = true;
    snd_raise_irq();
  }
}

}  // namespace

void pcm_reset() {
  int32_t fd[PCM_CHANNELS];
  for (int c = 0; c < PCM_CHANNELS; ++c) fd[c] = pcm_ch.fd[c];
  pcm_ch = PcmChannels{};
  pcm_step_fraction = PcmStepFractions{};
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    pcm_ch.fd[c] = fd[c];
    pcm_ch.pan_left[c] = pcm_ch.pan_right[c] = PCM_PAN_RESET;
    pcm_bank_irq_enable[c] = pcm_bank_irq_flag[c] = 0;
    previous_mmx[c] = previous_portable[c] = {0, 0};
  }
  pcm_irq_mask = 0;
  pcm_irq_pending = false;
  pcm_cur_channel = pcm_cur_bank = 0;
  pcm_master_on = false;
}

// One step covers two output frames: 4096 = 2 x 2048. Without an output
// the channels still move, at the rate a listener would have had.
int64_t pcm_fine_step_for(int32_t fd, int32_t output_rate) {
  if (output_rate <= 0) output_rate = PCM_SILENT_RATE;
  return static_cast<int64_t>(PCM_CHIP_RATE / output_rate * (fd / 2048.0) * 4096.0 * (1 << STEP_FRACTION_BITS));
}

int32_t pcm_step_for(int32_t fd, int32_t output_rate) {
  return static_cast<int32_t>(pcm_fine_step_for(fd, output_rate) >> STEP_FRACTION_BITS);
}

int32_t pcm_volume(int32_t env, int32_t pan) { return env * pan + env * pan / 10; }

void pcm_mix(int32_t* block, int count) {
  int32_t saved_left[PCM_CHANNELS], saved_right[PCM_CHANNELS];
  const uint8_t mute = settings.pcm_mute_mask;
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    saved_left[c] = pcm_ch.vol_left[c];
    saved_right[c] = pcm_ch.vol_right[c];
    if (mute & 1u << c) pcm_ch.vol_left[c] = pcm_ch.vol_right[c] = 0;
  }
  play_channels(block, count);
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    pcm_ch.vol_left[c] = saved_left[c];
    pcm_ch.vol_right[c] = saved_right[c];
  }
}

void pcm_advance_silent(int count) { play_channels(nullptr, count); }

void pcm_write_envelope(uint32_t, uint32_t value, uint32_t) {
  const int c = pcm_cur_channel;
  value &= VALUE_MASK;
  pcm_ch.env[c] = value == 1 ? 0 : static_cast<int32_t>(value);
  recompute_volumes(c);
}

void pcm_write_pan(uint32_t, uint32_t value, uint32_t) {
  const int c = pcm_cur_channel;
  pcm_ch.pan_left[c] = static_cast<int32_t>(value & PAN_LEFT);
  pcm_ch.pan_right[c] = static_cast<int32_t>(value >> PAN_RIGHT_SHIFT & PAN_LEFT);
  recompute_volumes(c);
}

void pcm_write_step_low(uint32_t, uint32_t value, uint32_t) {
  pcm_ch.fd_low[pcm_cur_channel] = static_cast<int32_t>(value & VALUE_MASK);
  recompute_step(pcm_cur_channel);
}

void pcm_write_step_high(uint32_t, uint32_t value, uint32_t) {
  pcm_ch.fd_high[pcm_cur_channel] = static_cast<int32_t>(value & VALUE_MASK);
  recompute_step(pcm_cur_channel);
}

void pcm_write_loop_low(uint32_t, uint32_t value, uint32_t) {
  pcm_ch.loop_low[pcm_cur_channel] = static_cast<int32_t>(value & VALUE_MASK);
  recompute_loop(pcm_cur_channel);
}

void pcm_write_loop_high(uint32_t, uint32_t value, uint32_t) {
  pcm_ch.loop_high[pcm_cur_channel] = static_cast<int32_t>(value & VALUE_MASK);
  recompute_loop(pcm_cur_channel);
}

// Takes effect at once, also while the channel plays.
void pcm_write_start(uint32_t, uint32_t value, uint32_t) {
  const int c = pcm_cur_channel;
  pcm_ch.start[c] = static_cast<int32_t>(value & VALUE_MASK);
  pcm_ch.addr[c] = pcm_ch.start[c] * 256 << ADDR_FRACTION_BITS;
  pcm_ch.bank_count[c] = 0;
}

void pcm_write_control(uint32_t, uint32_t value, uint32_t) {
  pcm_master_on = (value & CTRL_MASTER_ON) != 0;
  if (value & CTRL_CHANNEL_SELECT)
    pcm_cur_channel = static_cast<int32_t>(value & CTRL_CHANNEL);
  else
    pcm_cur_bank = static_cast<int32_t>(value & CTRL_BANK);
}

// A set bit switches its channel off; a clear bit restarts a channel that is
// off and leaves a playing one alone.
void pcm_write_channel_off(uint32_t, uint32_t value, uint32_t) {
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    if (value & 1u << c)
      pcm_ch.on[c] = 0;
    else if (!pcm_ch.on[c])
      restart(c);
  }
}

void pcm_write_irq_mask(uint32_t, uint32_t value, uint32_t) {
  pcm_irq_mask = static_cast<int32_t>(value & VALUE_MASK);
  for (int b = 0; b < PCM_CHANNELS; ++b) pcm_bank_irq_enable[b] = pcm_irq_mask >> b & 1;
}

uint32_t pcm_read_irq_mask(uint32_t, uint32_t) { return static_cast<uint32_t>(pcm_irq_mask); }

uint32_t pcm_read_irq_flags(uint32_t, uint32_t) {
  uint32_t flags = 0;
  for (int b = 0; b < PCM_CHANNELS; ++b) {
    if (pcm_bank_irq_flag[b]) flags |= 1u << b;
    pcm_bank_irq_flag[b] = 0;
  }
  pcm_irq_pending = false;
  return flags;
}

void pcm_save_channels(StateWriter& w) {
  auto eight = [&](const int32_t* a) {
    for (int i = 0; i < PCM_CHANNELS; ++i) w.i32(a[i]);
  };
  w.u8(pcm_master_on);
  w.zeros(3);
  w.i32(pcm_cur_channel);
  w.i32(pcm_cur_bank);
  eight(pcm_ch.addr);
  eight(pcm_ch.on);
  eight(pcm_ch.env);
  eight(pcm_ch.pan_right);
  eight(pcm_ch.pan_left);
  eight(pcm_ch.vol_right);
  eight(pcm_ch.vol_left);
  eight(pcm_ch.fd_low);
  eight(pcm_ch.fd_high);
  eight(pcm_ch.loop_low);
  eight(pcm_ch.loop_high);
  eight(pcm_ch.loop_addr);
  eight(pcm_ch.start);
  eight(pcm_ch.step);
  eight(pcm_ch.fd);
  eight(pcm_ch.bank_count);
  eight(pcm_bank_irq_flag);
  eight(pcm_bank_irq_enable);
}

void pcm_load_channels(StateReader& r) {
  auto eight = [&](int32_t* a, int32_t mask) {
    for (int i = 0; i < PCM_CHANNELS; ++i) a[i] = r.i32() & mask;
  };
  pcm_master_on = r.u8() & LOAD_BIT;
  r.skip(3);
  pcm_cur_channel = r.i32() & static_cast<int32_t>(CTRL_CHANNEL);
  pcm_cur_bank = r.i32() & static_cast<int32_t>(CTRL_BANK);
  eight(pcm_ch.addr, ADDR_MASK);
  eight(pcm_ch.on, LOAD_BIT);
  eight(pcm_ch.env, LOAD_BYTE);
  eight(pcm_ch.pan_right, LOAD_NIBBLE);
  eight(pcm_ch.pan_left, LOAD_NIBBLE);
  eight(pcm_ch.vol_right, LOAD_WORD);
  eight(pcm_ch.vol_left, LOAD_WORD);
  eight(pcm_ch.fd_low, LOAD_BYTE);
  eight(pcm_ch.fd_high, LOAD_BYTE);
  eight(pcm_ch.loop_low, LOAD_BYTE);
  eight(pcm_ch.loop_high, LOAD_BYTE);
  eight(pcm_ch.loop_addr, ADDR_MASK);
  eight(pcm_ch.start, LOAD_BYTE);
  eight(pcm_ch.step, LOAD_ALL);
  eight(pcm_ch.fd, LOAD_WORD);
  eight(pcm_ch.bank_count, LOAD_WORD);
  eight(pcm_bank_irq_flag, LOAD_BIT);
  eight(pcm_bank_irq_enable, LOAD_BIT);
  // Volumes follow from envelope and pan; the steps from FD at this run's rate.
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    pcm_ch.vol_left[c] = std::min(pcm_ch.vol_left[c], LOAD_VOLUME_MAX);
    pcm_ch.vol_right[c] = std::min(pcm_ch.vol_right[c], LOAD_VOLUME_MAX);
    set_step(c);
    pcm_step_fraction.gathered[c] = 0;
  }
}

void pcm_save_irq(StateWriter& w) {
  w.u8(pcm_irq_pending);
  w.zeros(1);
  w.i32(pcm_irq_mask);
}

void pcm_load_irq(StateReader& r) {
  pcm_irq_pending = r.u8() & LOAD_BIT;
  r.skip(1);
  pcm_irq_mask = r.i32() & LOAD_BYTE;
}

bool pcm_monitor_registers(int which, int32_t* out) {
  const int32_t* source;
  switch (which) {
    case 1: source = pcm_ch.on; break;
    case 2: source = pcm_ch.env; break;
    case 3: source = pcm_ch.pan_right; break;
    case 4: source = pcm_ch.pan_left; break;
    case 5: source = pcm_ch.fd_low; break;
    case 6: source = pcm_ch.fd_high; break;
    case 7: source = pcm_ch.loop_addr; break;
    case 8: source = pcm_ch.loop_high; break;
    case 9: source = pcm_ch.start; break;
    case 10: source = pcm_ch.fd; break;
    case 11: source = pcm_bank_irq_enable; break;
    default: source = pcm_ch.addr; break;
  }
  for (int c = 0; c < PCM_CHANNELS; ++c) out[c] = source[c];
  return pcm_master_on;
}
