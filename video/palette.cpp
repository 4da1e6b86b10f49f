// The palettes. A palette write converts the entry into the host format at
// once, so drawing is one table lookup per pixel (two pixels per lookup for
// 16-colour layers through the byte-pair tables).
#include "video/palette.h"

#include <algorithm>
#include <cstring>

#include "machine/settings.h"
#include "video/video.h"

uint8_t video_pal256[256][3];
uint8_t video_pal16[2][16][3];
VideoHostPal16 video_host_pal16;
VideoHostPair16 video_host_pair16;
VideoHostPal256 video_host_pal256;
VideoColorTable video_color_table;
VideoColorSingle video_color_single;
uint32_t video_channel_tables[3][256];
VideoChaseBands video_chase_bands;
VideoChaseDraw video_chase_draw;
int32_t video_chase_counts[16];

namespace {

// The last step is 31 instead of 30, so that the top raw value reaches full intensity on a 16-bit
// host.
constexpr std::array<int16_t, 16> RAMP5_BASE = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 31};
constexpr std::array<int32_t, 16> RAMP8_BASE = {0,   32,  48,  64,  80,  96,  112, 128,
                                                144, 160, 176, 192, 208, 224, 240, 255};
// 174 and 188 are the hardware's own steps, not 176 and 190.
constexpr std::array<int32_t, 32> RAMP32_BASE = {0,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,
                                                 96,  104, 112, 120, 128, 136, 144, 152, 160, 168, 174,
                                                 182, 188, 196, 204, 212, 220, 228, 236, 244, 255};

constexpr std::array<uint8_t, 256> identity_bytes() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  return table;
}

// The index port keeps 8 bits for the 256-colour palette, else 4.
constexpr uint32_t PAL_SELECT_256 = 0x01;
constexpr uint32_t PAL_SELECT_LAYER1 = 0x02;
constexpr uint32_t PAL16_INDEX_MASK = 0x0F;
constexpr uint8_t PAL16_RESET_COMPONENT = 1;

constexpr int32_t RAMP5_MAX = 31;
constexpr int32_t RAMP8_MAX = 255;
constexpr uint32_t GUEST_CHANNEL_MAX = 31;
constexpr int32_t WIDE_BRIGHTNESS_STEP = 8;
// Keeps chase_record inside its bands: the last accepted count is 2, which fills bands 2 to 4 of
// the five.
constexpr int32_t CHASE_COUNT_LIMIT = 3;

// The 32768-colour tables live here for the program's life; "released" means
// their pointer is null.
uint32_t color_table_w16_store[VIDEO_COLOR_TABLE_ENTRIES];
uint32_t color_table_w32_store[VIDEO_COLOR_TABLE_ENTRIES][2];

// A brightness level below 0 would turn dark colours white in the 16-bit
// colour table's unsigned comparison; it is taken as 0.
int32_t brightness_level(int32_t level) { return std::max(level, 0); }

int32_t shift_of(int component) {
  if (component == PAL_BLUE) return video_shift_b;
  if (component == PAL_RED) return video_shift_r;
  return video_shift_g;
}

uint32_t mask_not_of(int component) {
  if (component == PAL_BLUE) return video_mask_not_b;
  if (component == PAL_RED) return video_mask_not_r;
  return video_mask_not_g;
}

// A raw component as a host channel value.
uint32_t channel16(bool sixteen_colours, uint8_t raw) {
  // A 16-colour component keeps its high nibble as a ramp index, so 0x80 gives step 8, 16 of 31 at
  // brightness 0. A 256-colour component passes the 8-bit brightness table first and then loses
  // its low three bits: 0xFF becomes 31.
  return sixteen_colours ? static_cast<uint32_t>(video_ramp5[raw >> 4]) : video_bright[raw] >> 3;
}
uint32_t channel32(bool sixteen_colours, uint8_t raw) {
  return sixteen_colours ? static_cast<uint32_t>(video_ramp8[raw >> 4]) : video_bright[raw];
}

uint32_t channel(bool sixteen_colours, uint8_t raw) {
  return video_host_is_wide() ? channel32(sixteen_colours, raw) : channel16(sixteen_colours, raw);
}

// Replaces one channel of a host colour, keeping the others' bits.
uint32_t replace_channel(uint32_t colour, int component, uint32_t value) {
  // The value must already fit the channel, because nothing is masked after the shift and excess
  // bits would spill into the neighbour.
  return (colour & mask_not_of(component)) | (value << shift_of(component));
}

// Builds the colour from all three raw components at once; palette_write instead swaps one channel
// of the stored colour, which works only while that colour matches the current format and ramps.
uint32_t host_colour(bool sixteen_colours, const uint8_t raw[3]) {
  uint32_t colour = 0;
  for (int c = PAL_BLUE; c <= PAL_GREEN; ++c) colour |= channel(sixteen_colours, raw[c]) << shift_of(c);
  return colour;
}

// Stores colour as entry i of layer n's 16-colour palette and in the halves
// of the byte-pair table that hold nibble i.
void set_pal16_entry(int layer, int i, uint32_t colour) {
  if (video_host_is_wide()) {
    video_host_pal16.w32[layer][i][0] = video_host_pal16.w32[layer][i][1] = colour;
  } else {
    video_host_pal16.w16[layer][i] = static_cast<uint16_t>(colour);
  }
  video_set_pair16_entry(layer, i, colour);
}

uint32_t pal16_entry(int layer, int i) {
  return video_host_is_wide() ? video_host_pal16.w32[layer][i][0] : video_host_pal16.w16[layer][i];
}

void set_pal256_entry(int i, uint32_t colour) {
  if (video_host_is_wide()) {
    video_host_pal256.w32[i][0] = video_host_pal256.w32[i][1] = colour;
  } else {
    video_host_pal256.w16[i] = colour & 0xFFFF;
  }
}

uint32_t pal256_entry(int i) { return video_host_is_wide() ? video_host_pal256.w32[i][0] : video_host_pal256.w16[i]; }

// The first three settings of an entry in a frame go into the bands drawn
// from then on; later ones wait for the following VSYNC.
void chase_record(int i, uint32_t colour) {
  // The count is also the first band to fill. Three settings A, B, C of one entry write bands 0-2,
  // 1-3 and 2-4, which leaves A in band 0, B in band 1 and C in bands 2 to 4.
  int32_t count = video_chase_counts[i];
  if (count >= CHASE_COUNT_LIMIT) return;
  for (int band = count; band < count + VIDEO_CHASE_DRAWN; ++band) {
    if (video_host_is_wide()) {
      video_chase_bands.w32[band][i][0] = video_chase_bands.w32[band][i][1] = colour;
    } else {
      video_chase_bands.w16[band][i] = static_cast<uint16_t>(colour);
    }
  }
  video_chase_counts[i] = count + 1;
}

void palette_write(int component, uint32_t value) {
  auto byte = static_cast<uint8_t>(value);
  // While the second CRTC makes the picture the host forms are its own;
  // these are converted again when the picture comes back.
  const bool convert = !video_crtc2_active;
  if (video_palette_select & PAL_SELECT_256) {
    int i = video_palette_index;
    uint8_t& raw = video_pal256[i][component];
    if (raw == byte) return;
    raw = byte;
    if (convert) set_pal256_entry(i, replace_channel(pal256_entry(i), component, channel(false, byte)));
    // This palette belongs to no single layer, so both are flagged, and that happens even while
    // conversion is held back.
    video_palette_changed[0] = video_palette_changed[1] = 1;
    return;
  }
  int layer = (video_palette_select & PAL_SELECT_LAYER1) ? 1 : 0;
  // The index may have been latched with all 8 bits while the 256-colour palette was selected, so
  // it is cut again here: 0x35 addresses entry 5.
  int i = video_palette_index & PAL16_INDEX_MASK;
  uint8_t& raw = video_pal16[layer][i][component];
  if (raw == byte) return;
  // The raw byte is kept even when conversion is skipped, because video_rebuild_palettes later
  // derives the host colours from it.
  raw = byte;
  if (!convert) return;
  uint32_t colour = replace_channel(pal16_entry(layer, i), component, channel(true, byte));
  set_pal16_entry(layer, i, colour);
  video_palette_changed[layer] = 1;
  // An entry is written blue, red, green: the green write completes it.
  if (component == PAL_GREEN && layer == 0 && settings.ChaseHQmode) chase_record(i, colour);
}

uint8_t palette_read(int component) {
  if (video_palette_select & PAL_SELECT_256) return video_pal256[video_palette_index][component];
  int layer = (video_palette_select & PAL_SELECT_LAYER1) ? 1 : 0;
  return video_pal16[layer][video_palette_index & PAL16_INDEX_MASK][component];
}

}  // namespace

// Working copies of the base ramps. The bases stay constant, so changing the brightness twice
// doesn't add both offsets.
std::array<int16_t, 16> video_ramp5 = RAMP5_BASE;
std::array<int32_t, 16> video_ramp8 = RAMP8_BASE;
std::array<int32_t, 32> video_ramp32 = RAMP32_BASE;
std::array<uint8_t, 256> video_bright = identity_bytes();

void video_palette_reset() {
  std::memset(video_pal16, PAL16_RESET_COMPONENT, sizeof video_pal16);
  std::memset(video_pal256, 0, sizeof video_pal256);
  std::memset(video_host_pal16.w16, 0, sizeof video_host_pal16.w16);
  std::memset(video_host_pair16.w16, 0, sizeof video_host_pair16.w16);
  std::memset(&video_host_pal256, 0, sizeof video_host_pal256);
  std::memset(video_chase_counts, 0, sizeof video_chase_counts);
}

// Needs the shifts of the current host format, and on wide hosts also video_ramp32 as left by
// video_set_brightness. The 16-bit form reads the brightness setting itself. Run it again after
// either changes.
void video_build_color_tables() {
  if (video_host_is_wide()) {
    video_color_table = {nullptr, &color_table_w32_store[0][0]};
  } else {
    video_color_table = {color_table_w16_store, nullptr};
  }
  uint32_t level = static_cast<uint32_t>(brightness_level(settings.Brightness));
  for (uint32_t c = 0; c < 32768; ++c) {
    uint32_t b = c & 31, r = (c >> 5) & 31, g = (c >> 10) & 31;
    if (video_host_is_wide()) {
      uint32_t colour = static_cast<uint32_t>(video_ramp32[b]) << video_shift_b |
                        static_cast<uint32_t>(video_ramp32[r]) << video_shift_r |
                        static_cast<uint32_t>(video_ramp32[g]) << video_shift_g;
      // The second part repeats the first, so bit 15 of an index makes no difference; the third
      // part, from 65536, is black.
      for (uint32_t part = 0; part < 2; ++part) {
        color_table_w32_store[c + part * 32768][0] = color_table_w32_store[c + part * 32768][1] = colour;
        video_color_single.w32[c + part * 32768] = colour;
      }
      color_table_w32_store[c + 65536][0] = color_table_w32_store[c + 65536][1] = 0;
      video_color_single.w32[c + 65536] = 0;
    } else {
      // Brightness saturates instead of wrapping into the next channel: component 30 at level 4
      // gives 31.
      uint32_t colour = std::min(b + level, GUEST_CHANNEL_MAX) << video_shift_b |
                        std::min(r + level, GUEST_CHANNEL_MAX) << video_shift_r |
                        std::min(g + level, GUEST_CHANNEL_MAX) << video_shift_g;
      colour &= 0xFFFF;
      // Two equal pixels fill one u32, so a single store draws a doubled pixel: 0x001F becomes
      // 0x001F001F.
      color_table_w16_store[c] = color_table_w16_store[c + 32768] = colour | colour << 16;
      color_table_w16_store[c + 65536] = 0;
      video_color_single.w16[c] = video_color_single.w16[c + 32768] = static_cast<uint16_t>(colour);
      video_color_single.w16[c + 65536] = 0;
    }
  }
  for (uint32_t v = 0; v < 256; ++v) {
    for (int c = PAL_BLUE; c <= PAL_GREEN; ++c) {
      // Example for 16-bit hosts: blue 255 with shift 0 gives 31, stored as 0x001F0000; the low
      // three bits of v are dropped.
      video_channel_tables[c][v] = video_host_is_wide() ? v << shift_of(c) : ((v >> 3) << shift_of(c)) << 16;
    }
  }
}

uint32_t video_palette_host_colour(bool sixteen_colours, const uint8_t raw[3]) {
  return host_colour(sixteen_colours, raw);
}

void video_set_pair16_entry(int layer, int i, uint32_t colour) {
  if (video_host_is_wide()) {
    // Nibble i occurs in 16 bytes as the low half and in 16 as the high half. For i = 3 the first
    // pixel is set in entries 0x03, 0x13 up to 0xF3 and the second in 0x30 to 0x3F; entry 0x33
    // gets both.
    for (int k = 0; k < 16; ++k) {
      video_host_pair16.w32[layer][i + 16 * k][0] = colour;
      video_host_pair16.w32[layer][16 * i + k][1] = colour;
    }
  } else {
    auto pixel = static_cast<uint16_t>(colour);
    for (int k = 0; k < 16; ++k) {
      video_host_pair16.w16[layer][i + 16 * k][0] = pixel;
      video_host_pair16.w16[layer][16 * i + k][1] = pixel;
    }
  }
}

void video_rebuild_palettes() {
  // The host forms are the second CRTC's while it makes the picture, so its own rebuild runs and
  // the layer palettes stay unconverted until a later call.
  if (video_crtc2_active && video_crtc2_block) {
    video_crtc2_rebuild_palettes();
    return;
  }
  // Starting from the raw components rather than the stored colours lets the format or the ramps
  // change without loss.
  for (int i = 0; i < 256; ++i) set_pal256_entry(i, host_colour(false, video_pal256[i]));
  for (int layer = 0; layer < 2; ++layer)
    for (int i = 0; i < 16; ++i) set_pal16_entry(layer, i, host_colour(true, video_pal16[layer][i]));
}

// Changes only the ramps: colours already converted keep the old brightness until
// video_build_color_tables and video_rebuild_palettes run.
void video_set_brightness(int32_t level) {
  // A level of 2 moves the ramps by 16 on a wide host and by 2 on a 16-bit one.
  int32_t offset = brightness_level(level) * (video_host_is_wide() ? WIDE_BRIGHTNESS_STEP : 1);
  for (size_t i = 0; i < video_ramp5.size(); ++i)
    video_ramp5[i] = static_cast<int16_t>(std::clamp(RAMP5_BASE[i] + offset, 0, RAMP5_MAX));
  for (size_t i = 0; i < video_ramp8.size(); ++i) video_ramp8[i] = std::clamp(RAMP8_BASE[i] + offset, 0, RAMP8_MAX);
  for (size_t i = 0; i < video_ramp32.size(); ++i)
    video_ramp32[i] = std::clamp(RAMP32_BASE[i] + offset, 0, RAMP8_MAX);
  for (int i = 0; i < 256; ++i) video_bright[i] = static_cast<uint8_t>(std::min(i + offset, RAMP8_MAX));
  video_layout_changed = 1;
}

void video_palette_snapshot() {
  // The sizes are those of the smaller destination, so just bands 0 to 2 of the five are copied.
  std::memcpy(video_chase_draw.w16, video_chase_bands.w16, sizeof video_chase_draw.w16);
  std::memcpy(video_chase_draw.w32, video_chase_bands.w32, sizeof video_chase_draw.w32);
}

void video_palette_replicate() {
  // Clearing the counts opens a new frame for chase_record. Copying band 0 over the rest makes an
  // entry that isn't written again show one colour in all bands.
  std::memset(video_chase_counts, 0, sizeof video_chase_counts);
  for (int band = 1; band < VIDEO_CHASE_BANDS; ++band) {
    std::memcpy(video_chase_bands.w16[band], video_chase_bands.w16[0], sizeof video_chase_bands.w16[0]);
    std::memcpy(video_chase_bands.w32[band], video_chase_bands.w32[0], sizeof video_chase_bands.w32[0]);
  }
}

// Refreshes band 0 alone, from layer 0; the other bands get these colours at the next
// video_palette_replicate.
void video_palette_reload() {
  std::memcpy(video_chase_bands.w16[0], video_host_pal16.w16[0], sizeof video_chase_bands.w16[0]);
  std::memcpy(video_chase_bands.w32[0], video_host_pal16.w32[0], sizeof video_chase_bands.w32[0]);
}

void palette_select(uint32_t, uint32_t value, uint32_t) {
  // The width of the index follows the selection at the time of this write; without the 256-colour
  // bit, 0x35 is stored as 5.
  video_palette_index = static_cast<uint8_t>(value & (video_palette_select & PAL_SELECT_256 ? 0xFF : PAL16_INDEX_MASK));
}

uint32_t palette_read_index(uint32_t, uint32_t) { return video_palette_index; }
void palette_write_blue(uint32_t, uint32_t value, uint32_t) { palette_write(PAL_BLUE, value); }
uint32_t palette_read_blue(uint32_t, uint32_t) { return palette_read(PAL_BLUE); }
void palette_write_red(uint32_t, uint32_t value, uint32_t) { palette_write(PAL_RED, value); }
uint32_t palette_read_red(uint32_t, uint32_t) { return palette_read(PAL_RED); }
void palette_write_green(uint32_t, uint32_t value, uint32_t) { palette_write(PAL_GREEN, value); }
uint32_t palette_read_green(uint32_t, uint32_t) { return palette_read(PAL_GREEN); }
