// The CRTC. A register write that changes what the picture looks like sets
// the redraw flags; the renderer acts on them at the following drawn frame.
#include "video/crtc.h"

#include "video/sprite.h"
#include "video/video.h"

namespace {

constexpr uint32_t CRTC_INDEX_MASK = 0x1F;
constexpr uint32_t BYTE_MASK = 0xFF;

// Register 0 values with a timing class of their own; any other value is its
// own class.
struct TimingRow {
  uint32_t value;
  int32_t timing_class;
  int32_t vsync_hz;
};
constexpr TimingRow TIMING_CLASSES[] = {
    {0x40, VIDEO_TIMING_24K, VIDEO_VSYNC_HZ_24K},
    {0x60, VIDEO_TIMING_31K, VIDEO_VSYNC_HZ},
    {0x72, VIDEO_TIMING_15K_A, VIDEO_VSYNC_HZ},
    {0x86, VIDEO_TIMING_15K_A, VIDEO_VSYNC_HZ},
    {0x74, VIDEO_TIMING_15K_B, VIDEO_VSYNC_HZ},
};

// Status byte of ports 0x442/0x443: fixed in the retrace; outside it every
// other read shows the horizontal sync.
constexpr uint32_t STATUS_IN_VSYNC = 0x34;
constexpr uint32_t STATUS_ODD_READ = 0xCA;
constexpr uint32_t STATUS_EVEN_READ = 0xF0;
constexpr uint32_t STATUS_DATA_PORT = 0x442;

uint32_t crtc_status_reads;

void set_timing(uint32_t value) {
  video_vsync_hz = VIDEO_VSYNC_HZ;
  video_timing_class = static_cast<int32_t>(value);
  for (const TimingRow& row : TIMING_CLASSES) {
    if (row.value != value) continue;
    video_timing_class = row.timing_class;
    video_vsync_hz = row.vsync_hz;
  }
}

// The 15 kHz modes double the lines and halve the pixels.
void set_zoom(int layer, uint32_t byte) {
  int32_t v = static_cast<int32_t>(byte >> 4) + 1;
  int32_t h = static_cast<int32_t>(byte & 15) + 1;
  video_zoom_v_raw[layer] = video_zoom_v[layer] = v;
  video_zoom_h_raw[layer] = video_zoom_h[layer] = h;
  if (video_timing_is_15khz(video_timing_class)) {
    video_zoom_v[layer] = v * 2;
    video_zoom_h[layer] = h / 2 ? h / 2 : 1;
  }
  video_invalidate();
  vram_layer_dirty[layer] = 1;
}

void register_effect(uint32_t reg, bool high_byte, uint32_t byte) {
  switch (reg) {
    case CRTC_HSW1:
      set_timing(video_crtc_regs[reg]);
      video_invalidate();
      break;
    case CRTC_EET:
    case CRTC_HDS0:
    case CRTC_HDE0:
    case CRTC_HDS1:
    case CRTC_HDE1:
    case CRTC_VDS0:
    case CRTC_VDE0:
    case CRTC_VDS1:
    case CRTC_VDE1:
    case CRTC_LO0:
    case CRTC_LO1:
      video_invalidate();
      break;
    case CRTC_FA0:
    case CRTC_HAJ0:
      vram_layer_dirty[0] = 1;
      break;
    case CRTC_FA1:
    case CRTC_HAJ1:
      vram_layer_dirty[1] = 1;
      break;
    case CRTC_ZOOM:
      set_zoom(high_byte ? 1 : 0, byte);
      break;
    default:
      break;
  }
}

void store(bool high_byte, uint32_t value, uint32_t byte) {
  uint32_t reg = video_crtc_index & CRTC_INDEX_MASK;
  if (video_crtc_regs[reg] == value) return;
  video_crtc_regs[reg] = value;
  register_effect(reg, high_byte, byte);
}

}  // namespace

void crtc_select_register(uint32_t, uint32_t value, uint32_t) {
  video_crtc_index = static_cast<uint8_t>(value & CRTC_INDEX_MASK);
}

void crtc_write_low(uint32_t, uint32_t value, uint32_t) {
  uint32_t old = video_crtc_regs[video_crtc_index & CRTC_INDEX_MASK];
  uint32_t byte = value & BYTE_MASK;
  store(false, (old & 0xFF00) | byte, byte);
}

// While the sprite controller runs, it alone owns the sprite page bit.
void crtc_write_high(uint32_t, uint32_t value, uint32_t) {
  uint32_t reg = video_crtc_index & CRTC_INDEX_MASK;
  uint32_t old = video_crtc_regs[reg];
  uint32_t byte = value & BYTE_MASK;
  uint32_t updated = (old & 0xFF) | (byte << 8);
  if (reg == CRTC_FA1 && sprite_enabled()) updated = ((byte & 0x7F) << 8) | (old & (CRTC_FA1_SPRITE_PAGE | 0xFF));
  store(true, updated, byte);
}

uint32_t crtc_read_status(uint32_t port, uint32_t size) {
  uint32_t status = STATUS_IN_VSYNC;
  if (!video_in_vsync) status = (crtc_status_reads & 1) ? STATUS_ODD_READ : STATUS_EVEN_READ;
  ++crtc_status_reads;
  if (port == STATUS_DATA_PORT && size != 1) return status << 8;
  return status;
}
