// The video state: life cycle, chunk "VIDEOHW", and the read-outs for the
// rest of the program and the CRTC monitor.
#include "video/video.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "machine/board.h"
#include "machine/memory_map.h"
#include "machine/program_port.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/display.h"
#include "video/capture.h"
#include "video/crtc.h"
#include "video/scanout.h"

namespace {

// The save and the load both pass this name and the version below it, so a change to either must
// keep the two sides in step.
constexpr char VIDEO_CHUNK[] = "VIDEOHW";
constexpr uint8_t VIDEO_CHUNK_VERSION = 0;

// Serves three places that must agree: the initial value of the layer pitches, video_reset, and
// the fallback for a loaded pitch out of range.
constexpr uint32_t RESET_PITCH = 512;
constexpr uint32_t ALL_PLANES = 15;
constexpr uint32_t PLANE_MAX = 3;
constexpr int32_t RESET_LAYER_WIDTH = 640;
constexpr int32_t RESET_LAYER_LINES = 480;
constexpr uint32_t VRAM_MASK_ALL = 0xFFFFFFFF;
// 1 MiB. video_reset zeroes this many bytes from video_vram_base, so the block handed to
// video_init must be at least this long.
constexpr uint32_t VRAM_CLEARED_BYTES = 0x100000;

// Loaded values outside these ranges take their reset values.
constexpr uint32_t CRTC_REG_MASK = 0xFFFF;
constexpr uint32_t MASK_SELECT_MAX = 3;
constexpr uint32_t OUT_INDEX_MAX = 3;
constexpr uint32_t PALETTE_SELECT_MAX = 3;
constexpr int32_t ZOOM_RAW_MAX = 16;
// Twice ZOOM_RAW_MAX: a raw factor of 16 doubled gives 32, so the effective vertical zoom needs
// the wider range while the raw one keeps 16.
constexpr int32_t ZOOM_V_MAX = 32;  // doubled in the 15 kHz modes
constexpr uint32_t PITCH_MAX = 0x80000;  // the largest VRAM view

// Sizes of the "VIDEOHW" layout's gaps.
constexpr size_t GAP_AFTER_PLANAR = 1344;

// The CRTC monitor's frequencies in units of 10 Hz.
constexpr uint32_t HFREQ_24KHZ = 2437;
// 1573 units of 10 Hz are 15.73 kHz; video_monitor_info hands the number out unscaled.
constexpr uint32_t HFREQ_15KHZ = 1573;
constexpr uint32_t HFREQ_31KHZ = 3147;

// The second-CRTC block: created, zeroed or released with the CRTC's
// presence, under the lock that guards its life.
void crtc2_block_release() {
  std::lock_guard<std::mutex> life(video_crtc2_block_lock);
  // Deleting a null pointer does nothing, so this may be called when no block exists. Clearing the
  // pointer matters as much as the delete, because video_has_crtc2 and the save test it.
  delete[] video_crtc2_block;
  video_crtc2_block = nullptr;
}

// A new block is all zeros.
void crtc2_block_make() {
  std::lock_guard<std::mutex> life(video_crtc2_block_lock);
  // An existing block is kept with its contents. A failed allocation leaves the pointer null
  // instead of throwing, so callers must test video_crtc2_block afterwards.
  if (!video_crtc2_block) video_crtc2_block = new (std::nothrow) uint8_t[VIDEO_CRTC2_BLOCK_SIZE]();
}

void crtc2_block_provide() {
  // A reused block has to be wiped by hand to match a new one, which the allocation already
  // zeroes.
  if (video_crtc2_block) std::memset(video_crtc2_block, 0, VIDEO_CRTC2_BLOCK_SIZE);
  else crtc2_block_make();
}

// The caller must have checked that the block exists, and offset + 4 must stay within it. The copy
// avoids an aligned or aliased access to the byte array and takes the value in host byte order.
uint32_t read_block_u32(uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, video_crtc2_block + offset, sizeof value);
  return value;
}

template <typename T>
T in_range_or(T value, T low, T high, T reset) {
  // Both ends are inclusive, and a value outside is replaced rather than clamped: a raw zoom of 20
  // in the range 1 to 16 with reset value 1 becomes 1, not 16.
  return value >= low && value <= high ? value : reset;
}

// Only two page offsets are valid, so a range check would let through values between them.
uint32_t page_or_reset(uint32_t value) { return value == 0 || value == VIDEO_PAGE_OFFSET ? value : 0; }

// The raw palettes, component by component, as the chunk lays them out.
constexpr int PALETTE_COMPONENTS[3] = {PAL_BLUE, PAL_RED, PAL_GREEN};

// The fields of "VIDEOHW" that a load restores.
struct VideoRecord {
  // Indexed by layer, entry and component like the live palette, which apply_record fills with a
  // plain memcpy; the chunk itself groups the bytes by component, so read_record has to rearrange
  // them.
  uint8_t pal16[2][16][3];
  uint8_t pal256[256][3];
  uint8_t in_vsync;
  int32_t vsync_hz;
  // Not copied by apply_record: video_load_state hands it to video_set_crtc2_active once the block
  // is in place.
  int32_t crtc2_active;
  int32_t timing_class;
  uint32_t regs[VIDEO_CRTC_REG_COUNT];
  int32_t page_mode;
  int32_t layer_mode[2];
  int32_t zoom_h[2], zoom_v[2], zoom_h_raw[2], zoom_v_raw[2];
  uint8_t layer_shown[2];
  uint32_t pitch[2];
  uint8_t crtc_index, out_index, palette_select, priority, palette_index;
  uint32_t mask_select, mask;
  uint8_t memory_select;
  uint32_t display_page, access_page;
  uint32_t read_plane, write_mask;
  uint8_t crtc2_present;
  uint8_t crtc2_block[VIDEO_CRTC2_BLOCK_SIZE];
};

// Reads the fields in exactly the order video_save_state writes them, gaps included. A field
// added, dropped or widened on one side shifts everything after it, so both must change together.
// Nothing is checked here; validate_record does that next.
void read_record(StateReader& r, VideoRecord& v) {
  // The component loop is outside the entry loop: 16 blues, 16 reds, then 16 greens for layer 0,
  // and the same for layer 1, 96 bytes in all.
  for (auto& layer : v.pal16)
    for (int c : PALETTE_COMPONENTS)
      for (auto& entry : layer) entry[c] = r.u8();
  for (int c : PALETTE_COMPONENTS)
    for (auto& entry : v.pal256) entry[c] = r.u8();
  v.in_vsync = r.u8();
  // Pads the single byte to four. The palettes take 96 + 768 = 864 bytes, so the flag sits at 864
  // and the next word at 868, a multiple of four.
  r.skip(3);
  v.vsync_hz = r.i32();
  r.skip(4);  // the surface kind at save time
  v.crtc2_active = r.i32();
  v.timing_class = r.i32();
  for (uint32_t& reg : v.regs) reg = r.u32();
  v.page_mode = r.i32();
  v.layer_mode[0] = r.i32();
  v.layer_mode[1] = r.i32();
  for (int n = 0; n < 2; ++n) {
    v.zoom_h[n] = r.i32();
    v.zoom_v[n] = r.i32();
    v.zoom_h_raw[n] = r.i32();
    v.zoom_v_raw[n] = r.i32();
  }
  v.layer_shown[0] = r.u8();
  v.layer_shown[1] = r.u8();
  r.skip(2);
  v.pitch[0] = r.u32();
  v.pitch[1] = r.u32();
  v.crtc_index = r.u8();
  v.out_index = r.u8();
  v.palette_select = r.u8();
  v.priority = r.u8();
  v.palette_index = r.u8();
  // Five single bytes and three of padding make eight, which keeps the following words aligned in
  // the chunk.
  r.skip(3);
  v.mask_select = r.u32();
  v.mask = r.u32();
  v.memory_select = r.u8();
  r.skip(3);
  v.display_page = r.u32();
  v.access_page = r.u32();
  // The save writes a zero word here.
  r.skip(4);
  v.read_plane = r.u32();
  v.write_mask = r.u32();
  r.skip(GAP_AFTER_PLANAR);
  v.crtc2_present = r.u8();
  r.skip(3);
  // The block's bytes are read even when crtc2_present is 0, because the save fills their place
  // with zeros and the chunk's size stays fixed.
  r.bytes(v.crtc2_block, sizeof v.crtc2_block);
}

// Every index, size, divisor and mode either stands or takes its reset value.
void validate_record(VideoRecord& v) {
  v.in_vsync = v.in_vsync ? 1 : 0;
  // Just the two known rates are accepted; a rate between them is as wrong as one outside, hence
  // no range check.
  if (v.vsync_hz != VIDEO_VSYNC_HZ && v.vsync_hz != VIDEO_VSYNC_HZ_24K) v.vsync_hz = VIDEO_VSYNC_HZ;
  // Registers are cut to their low 16 bits instead of being reset, so 0x12345 becomes 0x2345.
  for (uint32_t& reg : v.regs) reg &= CRTC_REG_MASK;
  v.page_mode = in_range_or(v.page_mode, VIDEO_PAGE_MODE_SINGLE, VIDEO_PAGE_MODE_DOUBLE, VIDEO_PAGE_MODE_DOUBLE);
  for (int n = 0; n < 2; ++n) {
    v.layer_mode[n] = in_range_or<int32_t>(v.layer_mode[n], VIDEO_MODE_OFF, VIDEO_MODE_32K, VIDEO_MODE_16);
    // The lower bound of 1 turns a loaded zoom of 0 into 1.
    v.zoom_h[n] = in_range_or(v.zoom_h[n], 1, ZOOM_RAW_MAX, 1);
    v.zoom_v[n] = in_range_or(v.zoom_v[n], 1, ZOOM_V_MAX, 1);
    v.zoom_h_raw[n] = in_range_or(v.zoom_h_raw[n], 1, ZOOM_RAW_MAX, 1);
    v.zoom_v_raw[n] = in_range_or(v.zoom_v_raw[n], 1, ZOOM_RAW_MAX, 1);
    v.layer_shown[n] = v.layer_shown[n] ? 1 : 0;
    // A pitch of 0 passes, and so does PITCH_MAX itself; anything larger becomes 512.
    v.pitch[n] = in_range_or(v.pitch[n], 0u, PITCH_MAX, RESET_PITCH);
  }
  // Keeps the index inside video_crtc_regs. The explicit uint8_t is needed here and below: the
  // field would deduce uint8_t and the literals int, and the template would not resolve.
  v.crtc_index = in_range_or<uint8_t>(v.crtc_index, 0, VIDEO_CRTC_REG_COUNT - 1, 0);
  v.out_index = in_range_or<uint8_t>(v.out_index, 0, OUT_INDEX_MAX, 0);
  v.palette_select = in_range_or<uint8_t>(v.palette_select, 0, PALETTE_SELECT_MAX, 0);
  v.priority = in_range_or<uint8_t>(v.priority, 0, 1, 0);
  v.mask_select = in_range_or(v.mask_select, 0u, MASK_SELECT_MAX, 0u);
  v.memory_select = v.memory_select ? 1 : 0;
  v.display_page = page_or_reset(v.display_page);
  v.access_page = page_or_reset(v.access_page);
  v.read_plane = in_range_or(v.read_plane, 0u, PLANE_MAX, 0u);
  v.write_mask = in_range_or(v.write_mask, 0u, ALL_PLANES, ALL_PLANES);
}

// Expects a record that validate_record has been through, since the values go into the live state
// unchecked. The memory bus mask, the redraw flags, the second CRTC's active state and the derived
// palettes are left to video_load_state, which sets them afterwards.
void apply_record(const VideoRecord& v) {
  // The length is that of the live array, so the record's array must have the same shape; the same
  // holds for the 256-colour palette and the registers.
  std::memcpy(video_pal16, v.pal16, sizeof video_pal16);
  std::memcpy(video_pal256, v.pal256, sizeof video_pal256);
  video_in_vsync = v.in_vsync;
  video_vsync_hz = v.vsync_hz;
  video_timing_class = v.timing_class;
  std::memcpy(video_crtc_regs, v.regs, sizeof video_crtc_regs);
  video_page_mode = v.page_mode;
  for (int n = 0; n < 2; ++n) {
    video_layer_mode[n] = v.layer_mode[n];
    video_zoom_h[n] = v.zoom_h[n];
    video_zoom_v[n] = v.zoom_v[n];
    video_zoom_h_raw[n] = v.zoom_h_raw[n];
    video_zoom_v_raw[n] = v.zoom_v_raw[n];
    video_layer_shown[n] = v.layer_shown[n];
    vram_layer_pitch[n] = v.pitch[n];
  }
  video_crtc_index = v.crtc_index;
  video_out_index = v.out_index;
  video_palette_select = v.palette_select;
  video_priority = v.priority;
  video_palette_index = v.palette_index;
  video_vram_mask_select = v.mask_select;
  video_vram_mask = v.mask;
  video_memory_select = v.memory_select;
  video_display_page = v.display_page;
  video_access_page = v.access_page;
  video_planar_read_plane = v.read_plane;
  video_planar_write_mask = v.write_mask;

  // A state without the second CRTC leaves none behind; one with it brings
  // its block (or runs without it when the block cannot be made).
  if (v.crtc2_present) {
    // Keeps a block that is already there, whose old contents the copy below replaces in full.
    crtc2_block_make();
    if (video_crtc2_block) {
      std::memcpy(video_crtc2_block, v.crtc2_block, VIDEO_CRTC2_BLOCK_SIZE);
      // Must follow the copy, as it works from the bytes just loaded.
      video_crtc2_restore_block();
    }
  } else {
    crtc2_block_release();
  }
  // Presence follows the pointer and not the record's flag, so a failed allocation ends up as
  // absent.
  video_crtc2_present = video_crtc2_block ? 1 : 0;
}

// Formats one line with a printf pattern, so the values must match its conversions in type and
// number. The buffer holds 159 characters and the terminator; a longer line is cut short.
std::string log_line(const char* pattern, auto... values) {
  char line[160];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

uint32_t colour_count(int32_t mode) {
  if (mode == VIDEO_MODE_16) return 16;
  if (mode == VIDEO_MODE_32K) return 32768;
  // Every other mode lands here, so a layer that is off also reports 256 colours.
  return 256;
}

uint32_t horizontal_frequency() {
  if (video_timing_class == VIDEO_TIMING_24K) return HFREQ_24KHZ;
  if (video_timing_is_15khz(video_timing_class)) return HFREQ_15KHZ;
  // The fallback for each timing class that is neither 24 kHz nor one of the 15 kHz ones.
  return HFREQ_31KHZ;
}

}  // namespace

// ---------------------------------------------------------------- state

uint8_t video_crtc_index;
uint32_t video_crtc_regs[VIDEO_CRTC_REG_COUNT];
int32_t video_timing_class;
int32_t video_vsync_hz = VIDEO_VSYNC_HZ;
uint8_t video_in_vsync;
uint8_t video_out_index;
int32_t video_page_mode = VIDEO_PAGE_MODE_DOUBLE;
int32_t video_layer_mode[2] = {VIDEO_MODE_16, VIDEO_MODE_16};
uint8_t video_priority;
uint8_t video_palette_select;
uint8_t video_palette_index;
uint8_t video_layer_shown[2];
int32_t video_zoom_h[2] = {1, 1}, video_zoom_v[2] = {1, 1};
int32_t video_zoom_h_raw[2] = {1, 1}, video_zoom_v_raw[2] = {1, 1};
uint32_t vram_layer_pitch[2] = {RESET_PITCH, RESET_PITCH};
uint32_t video_display_page;
uint32_t video_access_page;
uint8_t video_memory_select = 1;
uint32_t video_vram_mask = VRAM_MASK_ALL;
uint32_t video_vram_mask_select;
uint32_t video_planar_write_mask = ALL_PLANES;
uint32_t video_planar_read_plane;

int32_t video_surface_width, video_surface_height;
int32_t video_surface_width_narrow;
uint8_t video_autoswitch_16bpp;
int32_t video_surface_kind;
uint8_t* video_vram_base;

int32_t video_host_bytes_per_pixel = 2;
// 640 pixels of two bytes give 1280 bytes a line; the two defaults belong together.
int32_t video_host_pitch = RESET_LAYER_WIDTH * 2;
// Default host format: a 16-bit 5-6-5 surface; the guest's 5-bit green goes
// into the top five of the six green bits.
int32_t video_host_format = 565;
// Green starts at bit 6 and not 5, so a full guest green of 31 becomes 0x07C0 and the lowest green
// bit stays clear.
int32_t video_shift_r = 11, video_shift_g = 6, video_shift_b = 0;
// These are complements: ANDing a pixel with one clears that channel and keeps the other two.
uint32_t video_mask_not_r = ~DISPLAY_FORMAT_565.red_mask, video_mask_not_g = ~DISPLAY_FORMAT_565.green_mask,
         video_mask_not_b = ~DISPLAY_FORMAT_565.blue_mask;

// Null until video_select_line_ops first runs, which video_reset does near its end.
const LayerScanoutTables* video_scanout_table;

uint8_t video_layout_changed = 1;
uint8_t video_full_redraw = 1;
uint32_t vram_layer_dirty[2] = {1, 1};
uint8_t video_palette_changed[2] = {1, 1};
int32_t video_clear_needed;
VideoLayerBlitter video_layer_blitter[2];
// Back, front and the in-front flags describe one ordering three ways, here layer 0 over layer 1.
// Code that swaps the layers has to change them together.
int32_t video_back_layer = 1, video_front_layer = 0;
uint8_t video_layer_in_front[2] = {1, 0};
uint8_t* video_surface_base;
// One bit for each tracked line, 32 to a word.
uint32_t vram_dirty_lines[VRAM_DIRTY_LINE_COUNT / 32];

int32_t video_layer_width[2] = {RESET_LAYER_WIDTH, RESET_LAYER_WIDTH};
int32_t video_layer_lines[2] = {RESET_LAYER_LINES, RESET_LAYER_LINES};
int32_t video_layer_dst_x[2];
int32_t video_layer_dst_y[2];
int32_t video_layer_top[2];
int32_t video_layer_hadj[2];
int32_t video_layer_vadj[2];
int32_t video_layer_vcentre[2];

// ---------------------------------------------------------------- life cycle

void video_init(uint8_t* vram_block, int32_t surface_width, int32_t surface_height) {
  // Stores the surface size and the VRAM block, then lets video_reset bring up the rest. The block
  // stays the caller's: video_free does not release it.
  video_surface_width = surface_width;
  video_surface_height = surface_height;
  // Seven eighths of the width, with any fraction dropped: 640 gives 560.
  video_surface_width_narrow = static_cast<int32_t>(surface_width * 0.875);
  video_autoswitch_16bpp = settings.AutoSwitchTo16bpp ? 1 : 0;
  video_crtc2_present = settings.EnableCRTC2 ? 1 : 0;
  // Zero before video_reset, which would otherwise ask the user interface to change the display
  // mode during start-up.
  video_surface_kind = 0;
  video_color_table = {nullptr, nullptr};
  crtc2_block_release();
  // Set before video_reset, because the reset clears VRAM through this pointer and skips the
  // clearing when it is null.
  video_vram_base = vram_block;
  video_reset();
  video_capture_reset();
}

void video_reset() {
  // Overrides what video_init put here: on a Marty the second CRTC stays absent even when the
  // setting asks for it.
  video_crtc2_present = settings.EnableCRTC2 && !emu_is_marty ? 1 : 0;

  video_palette_reset();

  std::memset(video_crtc_regs, 0, sizeof video_crtc_regs);
  for (int n = 0; n < 2; ++n) {
    vram_layer_pitch[n] = RESET_PITCH;
    video_layer_width[n] = RESET_LAYER_WIDTH;
    video_layer_lines[n] = RESET_LAYER_LINES;
    video_layer_mode[n] = VIDEO_MODE_16;
    video_zoom_h[n] = video_zoom_v[n] = video_zoom_h_raw[n] = video_zoom_v_raw[n] = 1;
    video_layer_dst_x[n] = 0;
  }
  video_page_mode = VIDEO_PAGE_MODE_DOUBLE;

  // Everything is marked as changed, so that nothing worked out from the earlier state is taken as
  // current.
  video_layout_changed = video_full_redraw = 1;
  video_palette_changed[0] = video_palette_changed[1] = 1;
  vram_layer_dirty[0] = vram_layer_dirty[1] = 1;
  video_clear_needed = 0;
  video_layer_blitter[0] = video_layer_blitter[1] = nullptr;
  video_front_layer = 0;
  video_back_layer = 1;
  video_layer_in_front[0] = 1;
  video_layer_in_front[1] = 0;

  video_layer_shown[0] = video_layer_shown[1] = 0;
  video_vram_mask_select = 0;
  video_vram_mask = VRAM_MASK_ALL;
  // The memory bus masks with the register's value, so both return to all
  // ones together (a power-control reset does not reset the bus itself).
  mem_vram_mask_reset();
  video_memory_select = 1;
  video_display_page = video_access_page = 0;
  video_planar_read_plane = 0;
  video_planar_write_mask = ALL_PLANES;
  video_vsync_hz = VIDEO_VSYNC_HZ;
  video_palette_index = 0;
  video_palette_select = 0;

  if (video_crtc2_present) {
    crtc2_block_provide();
    // The block could not be allocated, so the machine carries on without a second CRTC.
    if (!video_crtc2_block) video_crtc2_present = 0;
  } else {
    crtc2_block_release();
  }

  // Cleared before video_select_line_ops runs below, as that choice depends on it.
  video_crtc2_active = 0;
  if (video_surface_kind != 0) {
    // The window takes the normal size again.
    video_surface_kind = 0;
    // The kind is already 0 at this point, so a call to video_surface_mode from within the mode
    // change sees the normal surface.
    ui_apply_display_mode();
  }

  video_select_line_ops();
  if (video_vram_base) std::memset(video_vram_base, 0, VRAM_CLEARED_BYTES);
}

void video_free() {
  crtc2_block_release();
  video_color_table = {nullptr, nullptr};
}

// Writes the live state in the layout read_record expects and returns the result of write_chunk.
// Padding is written as explicit zeros, and palettes go out component by component.
int video_save_state() {
  StateWriter w;
  for (const auto& layer : video_pal16)
    for (int c : PALETTE_COMPONENTS)
      for (const auto& entry : layer) w.u8(entry[c]);
  for (int c : PALETTE_COMPONENTS)
    for (const auto& entry : video_pal256) w.u8(entry[c]);
  w.u8(video_in_vsync);
  w.zeros(3);
  w.i32(video_vsync_hz);
  // Stored to hold its place in the layout; a load skips it and leaves the current surface kind
  // alone.
  w.i32(video_surface_kind);
  w.i32(video_crtc2_active);
  w.i32(video_timing_class);
  for (uint32_t reg : video_crtc_regs) w.u32(reg);
  w.i32(video_page_mode);
  w.i32(video_layer_mode[0]);
  w.i32(video_layer_mode[1]);
  for (int n = 0; n < 2; ++n) {
    w.i32(video_zoom_h[n]);
    w.i32(video_zoom_v[n]);
    w.i32(video_zoom_h_raw[n]);
    w.i32(video_zoom_v_raw[n]);
  }
  w.u8(video_layer_shown[0]);
  w.u8(video_layer_shown[1]);
  w.zeros(2);
  w.u32(vram_layer_pitch[0]);
  w.u32(vram_layer_pitch[1]);
  w.u8(video_crtc_index);
  w.u8(video_out_index);
  w.u8(video_palette_select);
  w.u8(video_priority);
  w.u8(video_palette_index);
  w.zeros(3);
  w.u32(video_vram_mask_select);
  w.u32(video_vram_mask);
  w.u8(video_memory_select);
  w.zeros(3);
  w.u32(video_display_page);
  w.u32(video_access_page);
  w.u32(0);
  w.u32(video_planar_read_plane);
  w.u32(video_planar_write_mask);
  w.zeros(GAP_AFTER_PLANAR);
  w.u8(video_crtc2_present);
  w.zeros(3);
  if (video_crtc2_block) {
    w.bytes(video_crtc2_block, VIDEO_CRTC2_BLOCK_SIZE);
  } else {
    // Without a block its place is still filled, so the chunk has the same size either way.
    w.zeros(VIDEO_CRTC2_BLOCK_SIZE);
  }
  return w.write_chunk(VIDEO_CHUNK, VIDEO_CHUNK_VERSION);
}

int video_load_state() {
  std::vector<uint8_t> data;
  int result = state_read_record(VIDEO_CHUNK, VIDEO_STATE_SIZE, VIDEO_CHUNK_VERSION, &data);
  // A failed read, or a pass in which state_checking() holds, ends here before any live state has
  // been touched.
  if (result != STATE_OK || state_checking()) return result;
  // On the heap because the record carries a whole copy of the second CRTC's block.
  auto record = std::make_unique<VideoRecord>();
  StateReader reader(data);
  read_record(reader, *record);
  validate_record(*record);
  apply_record(*record);
  // The bus keeps its own copy of the mask, which has to follow the restored register.
  mem_vram_mask_set(video_vram_mask);
  video_invalidate();
  // Comes after apply_record, which decides whether a block exists. A record that says active is
  // still refused when there is none.
  video_set_crtc2_active(video_crtc2_block && record->crtc2_active ? 1 : 0);
  // Needs the raw palettes that apply_record has just copied in.
  video_rebuild_palettes();
  return STATE_OK;
}

// ---------------------------------------------------------------- accessors

void video_set_sprite_page(uint32_t page) {
  uint32_t& fa1 = video_crtc_regs[CRTC_FA1];
  // Replaces the sprite page bit alone; the register's other bits stand. Any non-zero page sets
  // the bit, so the argument is a choice between two pages and not an offset.
  fa1 = (fa1 & ~CRTC_FA1_SPRITE_PAGE) | (page ? CRTC_FA1_SPRITE_PAGE : 0);
  vram_layer_dirty[1] = 1;
}

void video_invalidate() {
  video_full_redraw = 1;
  video_layout_changed = 1;
}

int32_t video_surface_mode() { return video_surface_kind; }

// Tests the block itself and not video_crtc2_present, so true means there is memory to read.
bool video_has_crtc2() { return video_crtc2_block != nullptr; }

int32_t video_layout_index() {
  // The block test protects the reads that follow; without a block the first CRTC's modes decide.
  if (video_crtc2_active && video_crtc2_block) {
    uint32_t layers = read_block_u32(CRTC2_LAYER_COUNT);
    uint32_t mode = read_block_u32(CRTC2_LAYER0_MODE);
    // With a single layer its mode picks the index: 4 gives 4, 3 gives 0, 2 gives 3, and any other
    // gives 5.
    if (layers == 1) {
      if (mode == 4) return 4;
      if (mode == 3) return 0;
      if (mode == 2) return 3;
      return 5;
    }
    // Reached for every layer count other than 1; the first layer's mode alone decides between 3
    // and 5.
    return mode == 1 ? 3 : 5;
  }
  if (video_page_mode == VIDEO_PAGE_MODE_SINGLE) return video_layer_mode[0] == VIDEO_MODE_256 ? 0 : 1;
  // In the double page mode layer 0 decides, and layer 1's mode has no influence.
  return video_layer_mode[0] == VIDEO_MODE_16 ? 0 : 5;
}

void video_select_line_ops() {
  // The table is picked once and kept, so this must run again whenever the host's pixel size or
  // the second CRTC's active state changes.
  video_scanout_table = scanout_table_for(video_host_bytes_per_pixel, video_crtc2_active != 0);
}

// Hands out the live array, not a snapshot, so later register writes show through the pointer.
const uint32_t* video_crtc_registers() { return video_crtc_regs; }

// The caller provides the array: kind 0 fills eight words, kinds 1 to 3 fill six. Any other kind
// writes nothing and leaves the array as it was.
void video_monitor_info(int32_t kind, uint32_t* out) {
  if (kind == 0) {
    // In hundredths of the stored rate's unit: a rate of 60 reads as 6000. The horizontal
    // frequency next to it uses a different scale, 10 Hz.
    out[0] = static_cast<uint32_t>(video_vsync_hz * 100);
    out[1] = horizontal_frequency();
    out[2] = video_memory_select != 0;
    out[3] = video_display_page != 0;
    out[4] = video_vram_mask;
    out[5] = static_cast<uint32_t>(video_page_mode);
    out[6] = video_priority;
    // Bit 0 stands for layer 0 and bit 1 for layer 1, so 3 means both are shown.
    out[7] = (video_layer_shown[0] ? 1u : 0u) | (video_layer_shown[1] ? 2u : 0u);
  } else if (kind == 1 || kind == 2) {
    // Kinds 1 and 2 select layers 0 and 1.
    int n = kind - 1;
    out[0] = colour_count(video_layer_mode[n]);
    out[1] = static_cast<uint32_t>(video_layer_width[n]);
    out[2] = static_cast<uint32_t>(video_layer_lines[n]);
    out[3] = vram_layer_pitch[n];
    out[4] = static_cast<uint32_t>(video_layer_dst_x[n]);
    out[5] = static_cast<uint32_t>(video_layer_dst_y[n]);
  } else if (kind == 3) {
    out[0] = static_cast<uint32_t>(video_shift_r);
    out[1] = static_cast<uint32_t>(video_shift_g);
    out[2] = static_cast<uint32_t>(video_shift_b);
    out[3] = video_mask_not_r;
    out[4] = video_mask_not_g;
    out[5] = video_mask_not_b;
  }
}

void video_dump_registers() {
  app_debug_log("***** Video emulation condition and registers\n");
  app_debug_log(log_line("video card specific : bpp:%x pitch:%x\n", video_host_bytes_per_pixel, video_host_pitch));
  app_debug_log(log_line("     bitshift : R:%x G:%x B:%x\n", video_shift_r, video_shift_g, video_shift_b));
  app_debug_log(log_line("     bitmask : R:%x G:%x B:%x\n", video_mask_not_r, video_mask_not_g, video_mask_not_b));
  app_debug_log(log_line("blitter type : front:%x back:%x\n", video_front_layer, video_back_layer));
  app_debug_log(log_line("044a pmode : %x\n", video_page_mode - 1));
  app_debug_log(log_line("044a ctrl : l0:%x l1:%x\n", video_layer_mode[0], video_layer_mode[1]));
  app_debug_log(log_line("044a priority : %x\n", video_priority));
  app_debug_log(log_line("fda0 layer0 disp : %x\n", video_layer_shown[0] ? 1 : 0));
  app_debug_log(log_line("fda0 layer1 disp : %x\n", video_layer_shown[1] ? 1 : 0));
  app_debug_log(log_line("surface: w:%d h:%d\n", video_surface_width, video_surface_height));
  for (int n = 0; n < 2; ++n) {
    app_debug_log(log_line("l%d: w:%d h:%d pitch:%x hst:%d vst:%d hadj:%x vadj:%x\n", n, video_layer_width[n],
                         video_layer_lines[n], vram_layer_pitch[n], video_layer_dst_x[n], video_layer_dst_y[n],
                         video_layer_hadj[n], video_layer_vadj[n]));
  }
  // Four registers go on a line and r + 3 is read without a check, so VIDEO_CRTC_REG_COUNT has to
  // be a multiple of four.
  for (uint32_t r = 0; r < VIDEO_CRTC_REG_COUNT; r += 4) {
    app_debug_log(log_line("reg : %02x:%04x %02x:%04x %02x:%04x %02x:%04x\n", r, video_crtc_regs[r], r + 1,
                         video_crtc_regs[r + 1], r + 2, video_crtc_regs[r + 2], r + 3, video_crtc_regs[r + 3]));
  }
  video_crtc2_dump_registers();
}

