// The plug-in's life: host reset, BIOS init, exit, and the state blob.
#include "plugins/whw/display/vidora.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/state_fields.h"
#include "plugins/whw/display/cg.h"
#include "plugins/whw/display/compose.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/egc.h"
#include "plugins/whw/display/gdc.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/palette.h"
#include "plugins/whw/display/present.h"
#include "plugins/whw/display/tvram.h"
#include "plugins/whw/display/vidora_bios.h"
#include "plugins/whw/display/vidora_host.h"
#include "plugins/whw/display/vidora_setting.h"

namespace {

// MachineConfig's byte of the state slot being saved.
constexpr size_t MACHINE_CONFIG_STATE_SLOT = 8;

// The state blob.
constexpr char STATE_TAG[] = "020215";
// One part of the blob. Saving cuts the output to size and leaves zeros after a shorter one;
// loading hands the reader exactly size bytes.
struct Section {
  uint32_t offset;
  uint32_t size;
  void (*save)(StateWriter&);
  void (*load)(StateReader&);
};
void singles_save(StateWriter& out);
void singles_load(StateReader& in);
void cg_ram_save(StateWriter& out) { out.bytes(cg.ram, sizeof cg.ram); }
void cg_ram_load(StateReader& in) { in.bytes(cg.ram, sizeof cg.ram); }
// The parts lie back to back: 16 + 876576 = 876592, where the next begins. Resizing one moves all
// later offsets and makes older blobs unreadable unless STATE_TAG changes too.
constexpr Section SECTIONS[] = {
    {16, 876576, gvram_save, gvram_load},
    {876592, 40, grcg_save, grcg_load},
    {876632, 204, egc_save, egc_load},
    {876836, 44, crt_save, crt_load},
    {876880, 28, mode_flags_save, mode_flags_load},
    {876908, 560, gdc_text_save, gdc_text_load},
    {877468, 596, gdc_gfx_save, gdc_gfx_load},
    {878064, 932, palette_save, palette_load},
    {878996, 20, singles_save, singles_load},
    {879016, 1048576, cg_ram_save, cg_ram_load},
};

// From display_enable to the GDC clock byte.
void singles_save(StateWriter& out) {
  // Four 32-bit flags and four single bytes make the 20 bytes of this section. singles_load must
  // read them in the same order and widths.
  out.u32(vid_regs.display_enable);
  out.u32(vid_regs.vsync_irq_armed);
  out.u8(vid_regs.ff1_readback);
  out.u8(vid_regs.ff2_readback);
  out.u32(vid_regs.mode_locked);
  out.u8(vid_regs.mode_status);
  out.u32(vid_regs.memsw_write_enable);
  out.u8(vid_regs.gdc_clock);
}

void singles_load(StateReader& in) {
  // Flags are brought back to 0 or 1, so a stored 7 loads as 1.
  vid_regs.display_enable = in.u32() ? 1 : 0;
  vid_regs.vsync_irq_armed = in.u32() ? 1 : 0;
  vid_regs.ff1_readback = in.u8();
  vid_regs.ff2_readback = in.u8();
  vid_regs.mode_locked = in.u32() ? 1 : 0;
  vid_regs.mode_status = in.u8();
  vid_regs.memsw_write_enable = in.u32() ? 1 : 0;
  // Only bits 0 and 4 survive: 0x3F loads as 0x11.
  vid_regs.gdc_clock = in.u8() & (0x01 | 0x10);
}

void frame_resize_for_mode() {
  vid_frame_resize(FRAME_WIDTH, vid_regs.mode_flags[MODE_480_LINES] ? FRAME_HEIGHT_480 : FRAME_HEIGHT_400);
}

}  // namespace

void WHW_CALL vid_reset() {
  // Cleared along with the return to a 400-line frame below, so that flag and frame height agree.
  vid_regs.mode_flags[MODE_480_LINES] = 0;
  compose_reset();
  vid_frame_resize(FRAME_WIDTH, FRAME_HEIGHT_400);
  gvram_clear();
  grcg_reset();
  egc_reset();
  vid_vram_install_plain();
  display_regs_reset();
  gdc_reset();
  palette_reset();
  vid_load_font();
  vid_frameskip_message();
}

void WHW_CALL vid_bios_init() {
  std::memset(dm.planes, 0, sizeof dm.planes);
  std::memset(dm.vram256, 0, sizeof dm.vram256);
  // Every entry is marked dirty, so the planes cleared just above are drawn again.
  std::memset(dm.dirty, 1, sizeof dm.dirty);
  vid_request_redraw();
  tvram_bios_init();
  // Keeps the bits in keep and ORs in value. With 0xFF, a 0x03 at 0x45C becomes 0x43; with 0, the
  // old byte is replaced outright. The host's read8 and write8 must be set by now.
  auto update = [](uint32_t address, uint8_t value, uint8_t keep) {
    vid_host.write8(address, static_cast<uint8_t>((vid_host.read8(address) & keep) | value));
  };
  update(0x45C, 0x40, 0xFF);
  update(0x480, 0x40, 0xFF);
  update(0x53B, 0x0F, 0);
  update(0x53C, 0x80, 0);
  update(0x54C, 0x4F, 0);
  // Bit 7 of DIP switch 2 picks the byte. Without a switch reader the value is 0, which gives
  // 0x58.
  update(0x54D, (vid_read_dip_switch(2) & 0x80) ? 0x79 : 0x58, 0);
  update(0x597, 0x84, 0);
  vid_write_lio_table();
}

void WHW_CALL vid_exit() { vid_frame_free(); }

void WHW_CALL vid_state_save(uint8_t* buffer) {
  // Zeroing first gives fixed contents to the bytes between tag and first section and to any
  // section that comes out short. The buffer must hold VIDORA_STATE_SIZE bytes.
  std::memset(buffer, 0, VIDORA_STATE_SIZE);
  std::memcpy(buffer, STATE_TAG, sizeof STATE_TAG);
  for (const Section& section : SECTIONS) {
    StateWriter out;
    section.save(out);
    std::memcpy(buffer + section.offset, out.data().data(), std::min<size_t>(out.data().size(), section.size));
  }
  const MachineConfig* config = vid_host.block ? vid_host.block->machine_config : nullptr;
  // The thumbnail is a side product for the slot being saved; without a machine config it is left
  // out and the blob is still complete.
  if (config) vid_write_thumbnail(reinterpret_cast<const uint8_t*>(config)[MACHINE_CONFIG_STATE_SLOT]);
}

uint32_t WHW_CALL vid_state_load(const uint8_t* buffer) {
  // The comparison includes the terminating zero. A mismatch returns 0 before any state has
  // changed.
  if (std::memcmp(buffer, STATE_TAG, sizeof STATE_TAG) != 0) return 0;
  std::vector<uint8_t> copy(buffer, buffer + VIDORA_STATE_SIZE);
  for (const Section& section : SECTIONS) {
    StateReader in(copy.data() + section.offset, section.size);
    section.load(in);
  }
  vid_vram_install_for_mode();  // the EGC's shifter was rebuilt as it loaded
  cg_select_glyph();
  // A load replaces memory and registers behind the drawing code's back, so text, palette and all
  // lines are flagged as changed.
  vid_request_redraw();
  crt.text_changed = 1;
  palette.palette_changed = 1;
  compose_mark_all_lines();
  // Must follow the section loop, because the height depends on the mode flags just loaded.
  frame_resize_for_mode();
  return 1;
}

