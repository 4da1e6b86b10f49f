/*
 * Turns a copy of the sprite controller's register block into a column of labels and a column of
 * numbers. mon_sprite_fill takes the copy in one call and then reads from it alone: single bytes
 * for the two flags, field() for the 32-bit values.
 */
#include "ui/monitor_sprite.h"

#include <cstring>

#include "video/sprite.h"

namespace {

TextGrid grid;

// The controller's register block as it copies it.
constexpr size_t SPRITE_BLOCK_SIZE = 40;
constexpr size_t SPRITE_IN_PROGRESS = 0;
constexpr size_t SPRITE_DRAWING = 1;
constexpr size_t SPRITE_PAGE_TO_DRAW = 4;
constexpr size_t SPRITE_LIST = 12;
constexpr size_t SPRITE_H_OFFSET = 16;
constexpr size_t SPRITE_V_OFFSET = 20;
constexpr size_t SPRITE_PAGE_ON_STOP = 24;
constexpr int32_t SPRITE_CHIPS = 1024;
constexpr int32_t SPRITE_OFFSET_MASK = 0x1FF;

// Copies the bytes out because the block need not be aligned for an int32_t. The offset may be at
// most 36 in the 40-byte block.
int32_t field(const uint8_t* block, size_t offset) {
  int32_t value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

}  // namespace

const MonitorWindow mon_sprite_window = {
    5, "SPRITE", "RYT_MON_SPRITE", 26, 7, WS_CAPTION | WS_SYSMENU, 0, &grid, mon_sprite_fill, mon_sprite_wndproc,
    mon_sprite_handler};

void mon_sprite_fill(TextGrid& g) {
  uint8_t block[SPRITE_BLOCK_SIZE] = {};
  sprite_copy_registers(block);
  mon_put(g, 0, 0, "SPRITE DRAWING");
  mon_put(g, 15, 0, "%s", block[SPRITE_IN_PROGRESS] ? "IN PROGRESS" : "DISABLED   ");
  mon_put(g, 0, 1, "CHIPS TO DRAW\nDRAWING\nPAGE TO DRAW\nH-OFFSET\nV-OFFSET\nPAGE ON STOP");
  // The six values keep the order of the six labels above. A list position of 1000 leaves 1024 -
  // 1000 = 24 chips; the 9-bit mask shows an offset of -1 as 511.
  mon_put(g, 22, 1, "%4d\n%4d\n%4d\n%4d\n%4d\n%4d", SPRITE_CHIPS - field(block, SPRITE_LIST),
          block[SPRITE_DRAWING] ? 1 : 0, field(block, SPRITE_PAGE_TO_DRAW),
          field(block, SPRITE_H_OFFSET) & SPRITE_OFFSET_MASK, field(block, SPRITE_V_OFFSET) & SPRITE_OFFSET_MASK,
          field(block, SPRITE_PAGE_ON_STOP));
}

void mon_sprite_handler(int command) { mon_window_handle(mon_sprite_window, command); }

LResult mon_sprite_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return mon_window_proc(mon_sprite_window, window, message, wparam, lparam);
}
