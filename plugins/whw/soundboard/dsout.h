// The board's sound output: the shared registry of sound streams, the mix
// buffer at the output rate fed through the rate converter by the chip-rate
// source (ADPCM voice and software chip), and one looping 16-bit stereo
// buffer of the sound device whose halves the pump fills in turn.
#pragma once

#include <cstdint>

#include "plugins/whw/include/host_block.h"

constexpr uint32_t DSOUT_MAX_STREAMS = 16;
// Output rates by the "RATE" setting.
constexpr uint32_t DSOUT_RATES[] = {22050, 44100, 55466, 88200};
constexpr uint32_t DSOUT_RATE_INDEX_DEFAULT = 2;
constexpr uint8_t DSOUT_FILLED_NONE = 0xFF;

// The state of the output, as tests look at it.
struct DsoutView {
  uint32_t rate;           // 0 while closed
  uint32_t half_frames;    // H
  uint32_t reserve;        // R
  uint32_t capacity;       // K = H + R
  uint32_t write_frame;    // into the mix buffer
  uint32_t free;           // frames that may still be rendered
  uint8_t fill_state;      // 0 or 1: the half last written; DSOUT_FILLED_NONE
  bool mmx;                // conversion in packs of four
  const int32_t* mix;
  uint32_t stream_count;
};
DsoutView dsout_view();

void dsout_clear_streams();
// Appends a stream; 0 when 16 exist (the registry's public entry).
uint32_t WHW_CALL dsout_add_stream(SoundStreamFn stream);
// Opens the default device at the rate of the "RATE" index (2 when outside
// 0-3) with a buffer of buffer_ms (held to 40-1000); false leaves it closed
// after a message box for the primary buffer, the secondary buffer or the
// mix buffer.
bool dsout_open(WhwWindow owner, uint32_t rate_index, int32_t buffer_ms);
void dsout_close();
// Every stream starts again; the buffer plays from its start, silent.
void dsout_restart();
// The host's tick: fills the half the play cursor has left.
void WHW_CALL dsout_pump();
// Renders up to n frames into the mix buffer, as far as it has room.
void dsout_render(uint32_t n);
// The converter's source: n chip-rate frames (overwritten).
uint32_t dsout_chip_source(int32_t* buffer, uint32_t n);
// 16-bit frames of the mix: scalar, or in packs of four as the MMX path
// does; the same bytes either way.
void dsout_convert(const int32_t* mix, int16_t* out, uint32_t samples, bool packs);

// Test seam: the next mix-buffer allocation fails.
void dsout_fail_next_allocation();
