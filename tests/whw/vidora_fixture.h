// The display plug-in's devices linked into the test, with the host
// services they call stood in for by the fixture, reset as a host reset
// does, with a font.rom made by the test in the base directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/gui.h"
#include "plugins/whw/display/cg.h"
#include "plugins/whw/display/compose.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/egc.h"
#include "plugins/whw/display/gdc.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/palette.h"
#include "plugins/whw/display/tvram.h"
#include "plugins/whw/display/vidora.h"
#include "plugins/whw/display/vidora_host.h"
#include "plugins/whw/display/vidora_setting.h"
#include "support/temp_folder.h"

namespace vidora_test {

constexpr uint32_t FONT_ROM_SIZE = 2048 + 4096 + 92 * 96 * 32;

// The test font: every byte tells its place.
inline uint8_t ank16_byte(int code, int row) { return static_cast<uint8_t>(code * 3 + row * 17 + 1); }
inline uint8_t ank8_byte(int code, int row) { return static_cast<uint8_t>(code * 5 + row * 29 + 2); }
inline uint8_t kanji_byte(uint32_t code, int index) { return static_cast<uint8_t>((code >> 8) * 7 + (code & 0xFF) * 13 + index * 31); }

inline std::vector<uint8_t> test_font_rom() {
  std::vector<uint8_t> rom;
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 8; ++r) rom.push_back(ank8_byte(c, r));
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 16; ++r) rom.push_back(ank16_byte(c, r));
  for (uint32_t code = 0x2100; code <= 0x7CFE; ++code) {
    if ((code & 0x80) || (code & 0xFF) < 0x20) continue;
    for (int i = 0; i < 32; ++i) rom.push_back(kanji_byte(code, i));
  }
  return rom;
}

struct Recorded {
  std::vector<uint32_t> irqs;
  std::vector<std::string> messages;
  uint8_t memory_switches[32] = {};
  uint8_t dip_switches[32] = {};
  uint8_t memory[0x1000] = {};
};
inline Recorded recorded;

inline void WHW_CALL record_irq(uint32_t line) { recorded.irqs.push_back(line); }
inline void WHW_CALL record_message(const char* text) { recorded.messages.push_back(text); }
inline uint8_t WHW_CALL memsw_read(uint32_t i) { return recorded.memory_switches[i & 31]; }
inline void WHW_CALL memsw_write(uint32_t i, uint8_t v) { recorded.memory_switches[i & 31] = v; }
inline uint8_t WHW_CALL dip_read(uint32_t i) { return recorded.dip_switches[i & 31]; }
inline uint8_t WHW_CALL mem_read8(uint32_t a) { return recorded.memory[a & 0xFFF]; }
inline void WHW_CALL mem_write8(uint32_t a, uint8_t v) { recorded.memory[a & 0xFFF] = v; }

inline LResult plain_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

class VidoraCore : public testing::Test {
 protected:
  void SetUp() override {
    recorded = Recorded{};
    write_file(folder.file("font.rom"), test_font_rom());
    vid_host = VidoraHost{};
    vid_host.raise_master_irq = record_irq;
    vid_host.show_message = record_message;
    vid_host.memory_switch_read = memsw_read;
    vid_host.memory_switch_write = memsw_write;
    vid_host.dip_switch_read = dip_read;
    vid_host.read8 = mem_read8;
    vid_host.write8 = mem_write8;
    vid_host.base_directory = folder.with_slash();
    vid_settings = VidoraSettings{};
    vid_settings.draw_thread = false;  // frames presented at once; the thread has tests of its own
    for (uint32_t i = 0; i < GRAPHICS_PAGE_COUNT; ++i) {
      pages[i] = MemoryPageRecord{};
      vid_gfx_pages[i] = &pages[i];
    }
    vid_reset();
  }
  void TearDown() override { vid_exit(); }

  // Guest memory as the host's pages reach it.
  MemoryPageRecord* page_of(uint32_t address) {
    uint32_t page = address / MEMORY_PAGE_SIZE;
    for (uint32_t i = 0; i < GRAPHICS_PAGE_COUNT; ++i)
      if (GRAPHICS_PAGE_NUMBERS[i] == page) return &pages[i];
    return nullptr;
  }
  uint8_t rd(uint32_t a) {
    if (a >= 0xA0000 && a < 0xA4000) return tvram_read8(a);
    if (a >= 0xA4000 && a < 0xA8000) return cg_window_read8(a);
    return page_of(a)->read8(a);
  }
  void wr(uint32_t a, uint8_t v) {
    if (a >= 0xA0000 && a < 0xA4000) return tvram_write8(a, v);
    if (a >= 0xA4000 && a < 0xA8000) return cg_window_write8(a, v);
    page_of(a)->write8(a, v);
  }
  uint16_t rd16(uint32_t a) { return page_of(a)->read16(a); }
  uint32_t rd32(uint32_t a) { return page_of(a)->read32(a); }
  void wr16(uint32_t a, uint16_t v) { page_of(a)->write16(a, v); }
  void wr32(uint32_t a, uint32_t v) { page_of(a)->write32(a, v); }

  // One text partition: rows of 16 lines from text VRAM 0; the graphics
  // one: 400 lines, no line repeat.
  static void text_area(uint32_t lines = 400, uint16_t sad = 0) {
    gdc_master_command(0x70);
    gdc_master_param(static_cast<uint8_t>(sad));
    gdc_master_param(static_cast<uint8_t>(sad >> 8));
    gdc_master_param(static_cast<uint8_t>(lines << 4));
    gdc_master_param(static_cast<uint8_t>(lines >> 4));
  }
  static void graphics_area(uint32_t lines = 400, bool repeat = false) {
    gdc_slave_command(0x70);
    gdc_slave_param(0);
    gdc_slave_param(0);
    gdc_slave_param(static_cast<uint8_t>(lines << 4));
    gdc_slave_param(static_cast<uint8_t>((lines >> 4) | (repeat ? 0 : 0x40)));
  }
  void text_cell(int column, int row, uint8_t c1, uint8_t c2, uint8_t attribute) {
    uint32_t offset = static_cast<uint32_t>(row * 160 + column * 2);
    wr(0xA0000 + offset, c1);
    wr(0xA0000 + offset + 1, c2);
    wr(0xA2000 + offset, attribute);
  }

  // A frame as a drawn VSYNC renders it, all lines composed; 0x00RRGGBB,
  // top row first.
  struct Frame {
    int height;
    std::vector<uint32_t> bits;
    uint32_t at(int x, int y) const { return bits[static_cast<size_t>(height - 1 - y) * FRAME_WIDTH + x]; }
  };
  static Frame draw() {
    compose_render_graphics();
    compose_render_text();
    compose_mark_all_lines();
    Frame frame{compose_height(), {}};
    frame.bits.assign(static_cast<size_t>(FRAME_WIDTH) * frame.height + 2 * FRAME_WIDTH, 0xA5A5A5A5);
    compose_frame(frame.bits.data(), frame.height);
    return frame;
  }

  TempFolder folder;
  MemoryPageRecord pages[GRAPHICS_PAGE_COUNT];
};

// The plug-in's devices with the host's memory services behind them: main
// memory below A0000h and from C0000h on, text VRAM, the CG window and the
// graphics pages, as a machine reaches them. Main memory starts zeroed, so a
// stray write shows as a non-zero byte.
class VidoraMachine : public VidoraCore {
 protected:
  void SetUp() override {
    VidoraCore::SetUp();
    machine = this;
    main.assign(MAIN_SIZE, 0);
    vid_host.read8 = route_read8;
    vid_host.write8 = route_write8;
    vid_host.read8_seg = seg_read8;
    vid_host.write8_seg = seg_write8;
    vid_host.read16_seg = seg_read16;
    vid_host.write16_seg = seg_write16;
  }

  static constexpr uint32_t MAIN_SIZE = 0x110000;
  static bool is_vram(uint32_t a) {
    return (a >= 0xA0000 && a < 0xC0000) || (a >= 0xE0000 && a < 0xE8000);
  }
  static uint8_t WHW_CALL route_read8(uint32_t a) {
    a %= MAIN_SIZE;
    return is_vram(a) ? machine->rd(a) : machine->main[a];
  }
  static void WHW_CALL route_write8(uint32_t a, uint8_t v) {
    a %= MAIN_SIZE;
    if (is_vram(a))
      machine->wr(a, v);
    else
      machine->main[a] = v;
  }
  static uint32_t linear(uint32_t s, uint32_t o) { return s * 16 + (o & 0xFFFF); }
  static uint8_t WHW_CALL seg_read8(uint32_t s, uint32_t o) { return route_read8(linear(s, o)); }
  static void WHW_CALL seg_write8(uint32_t s, uint32_t o, uint8_t v) { route_write8(linear(s, o), v); }
  static uint16_t WHW_CALL seg_read16(uint32_t s, uint32_t o) {
    return static_cast<uint16_t>(seg_read8(s, o) | seg_read8(s, o + 1) << 8);
  }
  static void WHW_CALL seg_write16(uint32_t s, uint32_t o, uint16_t v) {
    seg_write8(s, o, static_cast<uint8_t>(v));
    seg_write8(s, o + 1, static_cast<uint8_t>(v >> 8));
  }
  // Main memory's non-zero bytes outside [first, last).
  size_t stray_bytes(uint32_t first = 0, uint32_t last = 0) const {
    size_t count = 0;
    for (uint32_t a = 0; a < MAIN_SIZE; ++a)
      if (main[a] && !(a >= first && a < last)) ++count;
    return count;
  }
  static uint8_t plane(uint32_t n, uint32_t offset, uint32_t page = 0) {
    return dm.planes[page * GRAPHICS_PAGE_SIZE + n * PLANE_SIZE + (offset & 0x7FFF)];
  }
  // The set dots of a plane of page 0 at 80 bytes a line, as (x, y).
  static std::vector<std::pair<int, int>> dots(uint32_t n) {
    std::vector<std::pair<int, int>> out;
    for (uint32_t offset = 0; offset < PLANE_SIZE; ++offset)
      for (int bit = 0; bit < 8; ++bit)
        if (plane(n, offset) & (0x80 >> bit))
          out.emplace_back(static_cast<int>(offset % 80 * 8 + bit), static_cast<int>(offset / 80));
    return out;
  }

  inline static VidoraMachine* machine = nullptr;
  std::vector<uint8_t> main;
};

}  // namespace vidora_test
