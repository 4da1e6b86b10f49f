// The sprite controller: registers and ports, the per-frame start at VSYNC,
// the pacing of the drawing through scheduler slot 11, the page handshake
// with the CRTC, chunk "SPRITE" and chunk "SPRLATCH" of the values latched
// for the list in progress.
#include "video/sprite.h"

#include <cstring>
#include <vector>

#include "machine/program_port.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "video/sprite_renderer.h"
#include "video/video.h"

const PortMapReadEntry SPRITE_PORT_READS[] = {
    {0x044C, sprite_read_status},
    {0x0450, sprite_read_index},
    {0x0452, sprite_read_data},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry SPRITE_PORT_WRITES[] = {
    {0x0450, sprite_write_index},
    {0x0452, sprite_write_data},
    {PORT_MAP_END, nullptr},
};

SpriteRegs sprite_regs;
uint8_t* sprite_layer_vram;
uint8_t* sprite_ram;
uint8_t* sprite_page_addr;
uint32_t sprite_latched_start;
uint32_t sprite_latched_hoff;
uint32_t sprite_latched_voff;

namespace {

constexpr char SPRITE_CHUNK[] = "SPRITE";
constexpr uint8_t SPRITE_CHUNK_VERSION = 0;
constexpr char LATCH_CHUNK[] = "SPRLATCH";
constexpr uint8_t LATCH_CHUNK_VERSION = 0;

// Drawing pace: 26 entries every 1/600 s, or with SpriteBoost the whole
// list in one go 1/240 s after the retrace.
constexpr double SPRITE_BATCH_SECONDS = 1.0 / 600;
constexpr int32_t SPRITE_BATCH = 26;
constexpr double SPRITE_BOOST_SECONDS = 1.0 / 240;
constexpr int32_t SPRITE_BOOST_BATCH = 9999;

// Registers behind port 0x452.
enum SpriteRegister : uint32_t {
  SPRITE_REG_START_LOW = 0,
  SPRITE_REG_START_HIGH = 1,
  SPRITE_REG_HOFF_LOW = 2,
  SPRITE_REG_HOFF_HIGH = 3,
  SPRITE_REG_VOFF_LOW = 4,
  SPRITE_REG_VOFF_HIGH = 5,
  SPRITE_REG_PAGE = 6,
};
constexpr uint32_t SPRITE_INDEX_MASK = 7;
constexpr uint32_t START_HIGH_BITS = 0x03;   // register 1 bits 0-1: list_start bits 8-9
constexpr uint32_t START_ENABLE = 0x80;      // register 1 bit 7
constexpr uint32_t PAGE_SELECT_BIT = 0x80;   // register 6 bit 7
constexpr uint32_t PAGE_SELECT_READ = 0x10;  // register 6 reads it back in bit 4
constexpr uint32_t OFFSET_LOW_KEEP = 0x100;  // a low-byte write keeps bit 8
constexpr uint32_t OFFSET_BIT8 = 0x100;

// Port 0x44C.
constexpr uint32_t STATUS_PORT_PAGE1 = 0x01;
constexpr uint32_t STATUS_PORT_BUSY = 0x02;

// Field widths of a loaded record.
constexpr uint32_t LIST_START_MASK = 0x3FF;
constexpr uint32_t OFFSET_MASK = 0xFFFF;
constexpr uint32_t STATUS_MASK = 0x03;

uint32_t low_byte(uint32_t value) { return value & 0xFF; }

// Register 2 or 4: bits 0-7, bit 8 kept, the bits above cleared.
void write_offset_low(uint32_t& offset, uint32_t v) { offset = (offset & OFFSET_LOW_KEEP) | v; }
// Register 3 or 5: bits 8-15, bits 0-7 kept.
void write_offset_high(uint32_t& offset, uint32_t v) { offset = (offset & 0xFF) | (v << 8); }

void set_draw_page(uint32_t page) {
  sprite_regs.draw_page = page;
  sprite_page_addr = sprite_layer_vram + page * SPRITE_PAGE_SIZE;
}

}  // namespace

void sprite_init(uint8_t* layer_vram, uint8_t* sprite_ram_block) {
  sched_register(SCHED_SLOT_SPRITE, sprite_draw_event);
  sprite_layer_vram = layer_vram;
  sprite_ram = sprite_ram_block;
  sprite_page_addr = layer_vram;
  sprite_set_position(0, 0);
  sprite_build_tables(host_cpu_features);
  sprite_reset();
}

void sprite_reset() {
  const uint32_t pos = sprite_regs.list_pos, done = sprite_regs.list_done;
  sprite_regs = SpriteRegs{};
  sprite_regs.list_pos = pos;
  sprite_regs.list_done = done;
}

int sprite_save_state() {
  sprite_get_position(&sprite_regs.list_pos, &sprite_regs.list_done);
  StateWriter w;
  w.u8(sprite_regs.enabled);
  w.u8(sprite_regs.busy);
  w.zeros(2);
  w.u32(sprite_regs.draw_page);
  w.u32(sprite_regs.status);
  w.u32(sprite_regs.list_start);
  w.u32(sprite_regs.h_offset);
  w.u32(sprite_regs.v_offset);
  w.u32(sprite_regs.page_select);
  w.u32(sprite_regs.reg_index);
  w.u32(sprite_regs.list_pos);
  w.u32(sprite_regs.list_done);
  int result = w.write_chunk(SPRITE_CHUNK, SPRITE_CHUNK_VERSION);
  if (result != STATE_OK) return result;
  StateWriter latched;
  latched.u32(sprite_latched_start);
  latched.u32(sprite_latched_hoff);
  latched.u32(sprite_latched_voff);
  return latched.write_chunk(LATCH_CHUNK, LATCH_CHUNK_VERSION);
}

// Every field is cut to its width; a walk position that is no entry of the
// table, or a count beyond a whole list, is refused with nothing changed.
// A state without the latched values (of an older build) draws the rest of
// a list with those latched before the load.
int sprite_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(SPRITE_CHUNK, SPRITE_STATE_SIZE, SPRITE_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  StateReader r(record);
  SpriteRegs s{};
  s.enabled = r.u8() & 1;
  s.busy = r.u8() & 1;
  r.skip(2);
  s.draw_page = r.u32() & 1;
  s.status = r.u32() & STATUS_MASK;
  s.list_start = r.u32() & LIST_START_MASK;
  s.h_offset = r.u32() & OFFSET_MASK;
  s.v_offset = r.u32() & OFFSET_MASK;
  s.page_select = r.u32() & 1;
  s.reg_index = r.u32() & SPRITE_INDEX_MASK;
  s.list_pos = r.u32();
  s.list_done = r.u32();
  if (s.list_pos % SPRITE_ENTRY_SIZE != 0 || s.list_pos > SPRITE_TABLE_END || s.list_done > SPRITE_ENTRY_COUNT) {
    return state_chunk_failed(SPRITE_CHUNK, STATE_ERR_INTERNAL);
  }
  // A list in progress is finished only by its drawing event: a controller
  // busy without it would draw forever and never swap pages again.
  if (s.busy) {
    bool armed = false;
    result = sched_state_slot_armed(SCHED_SLOT_SPRITE, &armed);
    if (result != STATE_OK) return result;
    if (!armed) return state_chunk_failed(SPRITE_CHUNK, STATE_ERR_INTERNAL);
  }
  std::vector<uint8_t> latched;
  result = state_read_optional_record(LATCH_CHUNK, SPRITE_LATCH_STATE_SIZE, LATCH_CHUNK_VERSION, &latched);
  if (result != STATE_OK || state_checking()) return result;
  sprite_regs = s;
  set_draw_page(s.draw_page);
  sprite_set_position(s.list_pos, s.list_done);
  if (!latched.empty()) {
    StateReader l(latched);
    sprite_latched_start = l.u32() & LIST_START_MASK;
    sprite_latched_hoff = l.u32() & OFFSET_MASK;
    sprite_latched_voff = l.u32() & OFFSET_MASK;
  }
  return STATE_OK;
}

void sprite_copy_registers(uint8_t* dest) {
  uint8_t* d = dest;
  auto put32 = [&d](uint32_t v) {
    std::memcpy(d, &v, 4);
    d += 4;
  };
  d[0] = sprite_regs.enabled;
  d[1] = sprite_regs.busy;
  d[2] = d[3] = 0;
  d += 4;
  for (uint32_t v : {sprite_regs.draw_page, sprite_regs.status, sprite_regs.list_start, sprite_regs.h_offset,
                     sprite_regs.v_offset, sprite_regs.page_select, sprite_regs.reg_index, sprite_regs.list_pos,
                     sprite_regs.list_done}) {
    put32(v);
  }
}

bool sprite_enabled() { return sprite_regs.enabled != 0; }

void sprite_on_vsync() {
  SpriteRegs& s = sprite_regs;
  if (!s.enabled) {
    // Stopped: a list that finished meanwhile gives way to the chosen page,
    // once.
    if (s.status & SPRITE_STATUS_WAITING) {
      s.status &= ~SPRITE_STATUS_WAITING;
      video_set_sprite_page(s.page_select);
    }
    return;
  }
  if (s.busy) return;  // the previous list is still being drawn: no swap
  s.status &= SPRITE_STATUS_PAGE;
  video_set_sprite_page(s.status);
  set_draw_page(1 - s.draw_page);
  s.busy = 1;
  sprite_latched_start = s.list_start;
  sprite_latched_hoff = s.h_offset;
  sprite_latched_voff = s.v_offset;
  sprite_begin_frame();
  if (settings.SpriteBoost) {
    sched_arm(SCHED_SLOT_SPRITE, SPRITE_BOOST_SECONDS, SPRITE_BOOST_BATCH);
  } else {
    sched_arm(SCHED_SLOT_SPRITE, SPRITE_BATCH_SECONDS, SPRITE_BATCH);
  }
}

void sprite_draw_event(int32_t batch) {
  if (!(sprite_render_batch(batch) & SPRITE_LIST_FINISHED)) {
    sched_arm(SCHED_SLOT_SPRITE, SPRITE_BATCH_SECONDS, batch);
    return;
  }
  sprite_regs.status = sprite_regs.draw_page | SPRITE_STATUS_WAITING;
  sprite_regs.busy = 0;
}

uint32_t sprite_read_status(uint32_t, uint32_t) {
  return (sprite_regs.draw_page == 1 ? STATUS_PORT_PAGE1 : 0) | (sprite_regs.busy ? STATUS_PORT_BUSY : 0);
}

uint32_t sprite_read_index(uint32_t, uint32_t) { return sprite_regs.reg_index; }

void sprite_write_index(uint32_t, uint32_t value, uint32_t) { sprite_regs.reg_index = value & SPRITE_INDEX_MASK; }

uint32_t sprite_read_data(uint32_t, uint32_t) {
  const SpriteRegs& s = sprite_regs;
  switch (s.reg_index) {
    case SPRITE_REG_START_LOW: return s.list_start & 0xFF;
    case SPRITE_REG_START_HIGH: return ((s.list_start >> 8) & START_HIGH_BITS) | (s.enabled ? START_ENABLE : 0);
    case SPRITE_REG_HOFF_LOW: return s.h_offset & 0xFF;
    case SPRITE_REG_HOFF_HIGH: return (s.h_offset & OFFSET_BIT8) >> 8;
    case SPRITE_REG_VOFF_LOW: return s.v_offset & 0xFF;
    case SPRITE_REG_VOFF_HIGH: return (s.v_offset & OFFSET_BIT8) >> 8;
    case SPRITE_REG_PAGE: return s.page_select ? PAGE_SELECT_READ : 0;
    default: return 0;
  }
}

void sprite_write_data(uint32_t, uint32_t value, uint32_t) {
  SpriteRegs& s = sprite_regs;
  const uint32_t v = low_byte(value);
  switch (s.reg_index) {
    case SPRITE_REG_START_LOW: s.list_start = (s.list_start & 0x300) | v; break;
    case SPRITE_REG_START_HIGH:
      s.list_start = (s.list_start & 0xFF) | ((v & START_HIGH_BITS) << 8);
      s.enabled = (v & START_ENABLE) ? 1 : 0;
      break;
    case SPRITE_REG_HOFF_LOW: write_offset_low(s.h_offset, v); break;
    case SPRITE_REG_HOFF_HIGH: write_offset_high(s.h_offset, v); break;
    case SPRITE_REG_VOFF_LOW: write_offset_low(s.v_offset, v); break;
    case SPRITE_REG_VOFF_HIGH: write_offset_high(s.v_offset, v); break;
    case SPRITE_REG_PAGE: s.page_select = (v & PAGE_SELECT_BIT) ? 1 : 0; break;
    default: break;
  }
}
