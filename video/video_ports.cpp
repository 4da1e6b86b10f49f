// The video-output, display-control, page, VRAM-mask and sync-status ports.
#include "video/video_ports.h"

#include "machine/memory_map.h"
#include "machine/memory_regions.h"
#include "machine/pic.h"
#include "video/crtc.h"
#include "video/palette.h"
#include "video/video.h"

// These port tables and handlers turn guest port accesses into the shared video state that the
// renderer reads. The output registers work as a pair: the index must be selected first, then the
// data write decodes into layer modes, priority and palette selection. The VRAM mask works alike,
// with a select port choosing the 16-bit half that the data ports then read or write, and each
// change is passed on to the memory map. Status reads combine the retrace flag with a horizontal
// sync simulated by counting reads.
const PortMapReadEntry VIDEO_PORT_READS[] = {
    {0x0442, crtc_read_status},
    {0x0458, video_read_vram_mask_select},
    {0x045A, video_read_vram_mask_low},
    {0x045B, video_read_vram_mask_high},
    {0xFD96, palette_read_green},
    {0xFDA0, video_read_sync_status},
    {0xFF86, video_read_ff86},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry VIDEO_PORT_WRITES[] = {
    {0x0443, crtc_write_high},
    {0x044A, video_out_write},
    {0x0458, video_write_vram_mask_select},
    {0x045A, video_write_vram_mask_low},
    {0x045B, video_write_vram_mask_high},
    {0x05CA, video_write_vsync_irq_clear},
    {0xFD96, palette_write_green},
    {0xFDA0, video_write_display_control},
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr uint32_t OUT_INDEX_MASK = 3;
constexpr uint32_t OUT_REG_CONTROL = 0;
constexpr uint32_t OUT_REG_PRIORITY = 1;

// Output register 0: bit 4 two layers; CL0 bits 0-1, CL1 bits 2-3.
constexpr uint32_t OUT_CTRL_TWO_LAYERS = 0x10;
constexpr uint32_t OUT_CTRL_CL_MASK = 3;
constexpr uint32_t OUT_CTRL_CL1_SHIFT = 2;
// Indexed by a 2-bit CL field. For example, value 0x15 has bit 4 set and CL0 = CL1 = 1, so both
// layers get 16 colours; value 0x0A has bit 4 clear and CL0 = 2, giving 256 colours.
constexpr int32_t SINGLE_LAYER_MODES[4] = {VIDEO_MODE_OFF, VIDEO_MODE_OFF, VIDEO_MODE_256, VIDEO_MODE_32K};
constexpr int32_t DOUBLE_LAYER_MODES[4] = {VIDEO_MODE_OFF, VIDEO_MODE_16, VIDEO_MODE_OFF, VIDEO_MODE_32K};

// Output register 1: bit 0 priority, bits 4-5 palette selection.
constexpr uint32_t OUT_PRIO_LAYER1_FRONT = 0x01;
constexpr uint32_t OUT_PRIO_PALETTE_SHIFT = 4;
constexpr uint32_t OUT_PRIO_PALETTE_MASK = 3;

// Port 0xFDA0: display enable of layer 0 (bits 2-3) and layer 1 (bits 0-1);
// read: bit 0 VSYNC, bit 1 HSYNC.
constexpr uint32_t DISPLAY_LAYER0 = 0x0C;
constexpr uint32_t DISPLAY_LAYER1 = 0x03;
constexpr uint32_t SYNC_VSYNC = 0x01;
constexpr uint32_t SYNC_HSYNC = 0x02;

// Port 0xFF86.
constexpr uint32_t FF86_IN_VSYNC = 0x14;
constexpr uint32_t FF86_OUTSIDE = 0x10;
constexpr uint32_t FF86_HSYNC = 0x80;

// Two of every four reads outside the retrace show the horizontal sync.
constexpr uint32_t HSYNC_COUNTER_MASK = 3;
constexpr uint32_t HSYNC_COUNTER_ON = 2;

constexpr uint32_t MEMORY_CTRL_RAM = 0x80;  // port 0x404 bit 7
constexpr uint32_t PAGE_BIT = 0x10;         // ports 0xFF82, 0xFF83 bit 4
constexpr uint32_t PAGE_SCALE = 0x2000;

constexpr uint32_t MASK_SELECT_MASK = 3;
constexpr uint32_t MASK_HIGH_HALF_SHIFT = 16;
constexpr uint32_t HALF_MASK = 0xFFFF;

// Each status port keeps its own counter, so polling one does not shift the phase seen on the
// other.
uint32_t sync_status_reads;
uint32_t ff86_reads;

// Counter values 0 and 1 give false, 2 and 3 give true, then it wraps to 0. It advances during the
// vertical retrace too, though the result is then false, so a loop polling for either level ends.
bool hsync_shown(uint32_t& counter) {
  bool shown = (counter & HSYNC_COUNTER_ON) && !video_in_vsync;
  counter = (counter + 1) & HSYNC_COUNTER_MASK;
  return shown;
}

uint32_t mask_half_shift() { return video_vram_mask_select ? MASK_HIGH_HALF_SHIFT : 0; }
uint32_t mask_half() { return (video_vram_mask >> mask_half_shift()) & HALF_MASK; }

// The bits argument is relative to the selected half. With select 1, writing 0x12 to the high port
// arrives as bits 0xFF00 and value 0x1200, and only bits 24-31 of the mask become 0x12. The memory
// map must be told of each change.
void set_mask_bits(uint32_t bits, uint32_t value) {
  uint32_t shift = mask_half_shift();
  video_vram_mask = (video_vram_mask & ~(bits << shift)) | ((value & bits) << shift);
  mem_vram_mask_set(video_vram_mask);
}

}  // namespace

void video_out_select(uint32_t, uint32_t value, uint32_t) {
  video_out_index = static_cast<uint8_t>(value & OUT_INDEX_MASK);
}

void video_out_write(uint32_t, uint32_t value, uint32_t) {
  // Runs for every index, even 2 and 3, which change no state here.
  video_invalidate();
  if (video_out_index == OUT_REG_CONTROL) {
    uint32_t cl0 = value & OUT_CTRL_CL_MASK;
    uint32_t cl1 = (value >> OUT_CTRL_CL1_SHIFT) & OUT_CTRL_CL_MASK;
    if (value & OUT_CTRL_TWO_LAYERS) {
      video_page_mode = VIDEO_PAGE_MODE_DOUBLE;
      video_layer_mode[0] = DOUBLE_LAYER_MODES[cl0];
      video_layer_mode[1] = DOUBLE_LAYER_MODES[cl1];
    } else {
      video_page_mode = VIDEO_PAGE_MODE_SINGLE;
      // CL1 is ignored with a single layer; both entries hold the same mode.
      video_layer_mode[0] = video_layer_mode[1] = SINGLE_LAYER_MODES[cl0];
    }
  } else if (video_out_index == OUT_REG_PRIORITY) {
    video_priority = (value & OUT_PRIO_LAYER1_FRONT) ? 1 : 0;
    video_palette_select = static_cast<uint8_t>((value >> OUT_PRIO_PALETTE_SHIFT) & OUT_PRIO_PALETTE_MASK);
  }
}

void video_write_display_control(uint32_t, uint32_t value, uint32_t) {
  video_layer_shown[0] = (value & DISPLAY_LAYER0) ? 1 : 0;
  video_layer_shown[1] = (value & DISPLAY_LAYER1) ? 1 : 0;
  video_full_redraw = 1;
}

uint32_t video_read_sync_status(uint32_t, uint32_t) {
  uint32_t status = video_in_vsync ? SYNC_VSYNC : 0;
  if (hsync_shown(sync_status_reads)) status |= SYNC_HSYNC;
  return status;
}

uint32_t video_read_ff86(uint32_t, uint32_t) {
  // The horizontal bit is never set during the retrace, so reads give 0x14, 0x10 or 0x90.
  uint32_t status = video_in_vsync ? FF86_IN_VSYNC : FF86_OUTSIDE;
  if (hsync_shown(ff86_reads)) status |= FF86_HSYNC;
  return status;
}

void video_write_memory_control(uint32_t, uint32_t value, uint32_t) {
  video_memory_select = (value & MEMORY_CTRL_RAM) ? 0 : 1;
}

void video_write_ff82(uint32_t, uint32_t value, uint32_t) {
  // Bit 4 is worth 0x10, and 0x10 * 0x2000 = 0x20000, which is VIDEO_PAGE_OFFSET; otherwise the
  // page is 0.
  uint32_t page = (value & PAGE_BIT) * PAGE_SCALE;
  if (page != video_display_page) vram_layer_dirty[0] = 1;
  video_display_page = page;
}

void video_write_ff83(uint32_t, uint32_t value, uint32_t) {
  uint32_t page = (value & PAGE_BIT) * PAGE_SCALE;
  // Rewriting the current page skips the switch notice, which is sent only after the new page is
  // stored.
  if (page == video_access_page) return;
  video_access_page = page;
  mem_planar_page_switched();
}

void video_write_vram_mask_select(uint32_t, uint32_t value, uint32_t) {
  video_vram_mask_select = value & MASK_SELECT_MASK;
}

uint32_t video_read_vram_mask_select(uint32_t, uint32_t) { return video_vram_mask_select; }

void video_write_vram_mask_low(uint32_t, uint32_t value, uint32_t size) {
  // A byte access leaves bits 8-15 of the half alone; wider ones replace all 16 bits and drop
  // anything above.
  set_mask_bits(size == 1 ? 0x00FF : HALF_MASK, value);
}

void video_write_vram_mask_high(uint32_t, uint32_t value, uint32_t) { set_mask_bits(0xFF00, value << 8); }

uint32_t video_read_vram_mask_low(uint32_t, uint32_t size) { return size == 1 ? mask_half() & 0xFF : mask_half(); }
uint32_t video_read_vram_mask_high(uint32_t, uint32_t) { return mask_half() >> 8; }

void video_write_vsync_irq_clear(uint32_t, uint32_t, uint32_t) { pic_lower_irq(VIDEO_VSYNC_IRQ); }
