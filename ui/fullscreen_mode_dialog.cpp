// The full-screen mode dialog: the host's display modes that can show the
// guest, each packed into its list item's data, for one of three slots.
#include <cstdio>

#include "machine/settings.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "video/display_geometry.h"
#include "video/presentation.h"

namespace {

// A mode's fields in the item data.
constexpr uint32_t PACK_HEIGHT_MASK = 0xFFF;  // height / 4, bits 0-11
constexpr int PACK_WIDTH_SHIFT = 12;          // width / 8, bits 12-22
constexpr uint32_t PACK_WIDTH_MASK = 0x7FF;
constexpr int PACK_HZ_SHIFT = 23;  // bits 23-29
constexpr uint32_t PACK_HZ_MASK = 0x7F;
constexpr uint32_t PACK_DEPTH_24 = 1u << 30;
constexpr uint32_t PACK_DEPTH_32 = 1u << 31;

constexpr int32_t FALLBACK_WIDTH = 640;
constexpr int32_t FALLBACK_HEIGHT = 480;
constexpr int32_t FALLBACK_HZ = 60;

// Pointers to members let one dialog edit three separate sets of fields; the index into SLOTS is
// the slot number.
struct ModeSlot {
  int32_t Settings::*width;
  int32_t Settings::*height;
  int32_t Settings::*depth;
  int32_t Settings::*hz;
};
constexpr ModeSlot SLOTS[] = {
    {&Settings::FullScreenWidth, &Settings::FullScreenHeight, &Settings::FullScreenDepth, &Settings::FullScreenHerz},
    {&Settings::FullScreenWidthH, &Settings::FullScreenHeightH, &Settings::FullScreenDepthH, &Settings::FullScreenHerzH},
    {&Settings::FullScreenWidthF, &Settings::FullScreenHeightF, &Settings::FullScreenDepthF, &Settings::FullScreenHerzF},
};

void add_mode(WindowHandle dialog, int32_t width, int32_t height, int32_t bpp, int32_t hz) {
  char text[64];
  std::snprintf(text, sizeof text, "%d x %d   (%dbpp, %dHz)", width, height, bpp, hz);
  gui_dlg_add_row(dialog, ID_MODE_LIST, {text}, static_cast<LParam>(ui_display_mode_pack(width, height, bpp, hz)));
}

intptr_t mode_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  static int slot = 0;
  switch (message) {
    case WM_INITDIALOG: {
      slot = static_cast<int>(*reinterpret_cast<int*>(lparam));
      gui_dlg_clear_rows(dialog, ID_MODE_LIST);
      // The list is global and enumeration fills it, so modes from an earlier opening have to go
      // first.
      ui_display_modes.clear();
      dd_enum_display_modes();
      // One more than the chosen row, so that 0 can mean no match yet. The row count is read
      // before the mode is added: a match after two rows gives 3, and 3 - 1 selects row 2.
      int select = 0;
      for (const UiDisplayMode& mode : ui_display_modes) {
        if (mode.width == *ui_fullscreen_slot_field(slot, 0) && mode.height == *ui_fullscreen_slot_field(slot, 1) &&
            mode.bpp == *ui_fullscreen_slot_field(slot, 2) && mode.hz == *ui_fullscreen_slot_field(slot, 3) &&
            select == 0) {
          select = gui_dlg_row_count(dialog, ID_MODE_LIST) + 1;
        }
        add_mode(dialog, mode.width, mode.height, mode.bpp, mode.hz);
      }
      // An empty enumeration still leaves one row to choose, 640 x 480 at 60 Hz in the current
      // depth.
      if (ui_display_modes.empty()) add_mode(dialog, FALLBACK_WIDTH, FALLBACK_HEIGHT, dd_current_bpp, FALLBACK_HZ);
      gui_dlg_set_sel(dialog, ID_MODE_LIST, select > 0 ? select - 1 : 0);
      ui_dialog_center(dialog);
      return FALSE;
    }
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      if (id == IDOK) {
        int sel = gui_dlg_sel(dialog, ID_MODE_LIST);
        // The slot's settings change here and not earlier, so Cancel has nothing to undo. Without
        // a selection the slot keeps its mode.
        if (sel >= 0) {
          uint32_t data = static_cast<uint32_t>(gui_dlg_row_data(dialog, ID_MODE_LIST, sel));
          ui_display_mode_unpack(data, ui_fullscreen_slot_field(slot, 0), ui_fullscreen_slot_field(slot, 1),
                                 ui_fullscreen_slot_field(slot, 2), ui_fullscreen_slot_field(slot, 3));
        }
      }
      if (id == IDOK || id == IDCANCEL) gui_end_dialog(dialog, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// field counts 0 width, 1 height, 2 depth, 3 refresh rate. Callers must keep slot within 0 to 2
// and field within 0 to 3.
int32_t* ui_fullscreen_slot_field(int slot, int field) {
  const ModeSlot& s = SLOTS[slot];
  int32_t Settings::*const fields[] = {s.width, s.height, s.depth, s.hz};
  return &(settings.*fields[field]);
}

// 640 x 480, 32 bpp, 60 Hz packs as 120 | 80 << 12 | 60 << 23 | 1 << 31 = 0x9E050078. The round
// trip is exact for widths in multiples of 8 up to 16376, heights in multiples of 4 up to 16380
// and rates up to 127; 15 and 16 bpp both set no depth bit.
uint32_t ui_display_mode_pack(int32_t width, int32_t height, int32_t bpp, int32_t hz) {
  uint32_t depth = bpp == 24 ? PACK_DEPTH_24 : bpp == 32 ? PACK_DEPTH_32 : 0;
  return (static_cast<uint32_t>(height / 4) & PACK_HEIGHT_MASK) |
         (static_cast<uint32_t>(width / 8) & PACK_WIDTH_MASK) << PACK_WIDTH_SHIFT |
         (static_cast<uint32_t>(hz) & PACK_HZ_MASK) << PACK_HZ_SHIFT | depth;
}

// Shifts bind tighter than &, so width and rate are moved down before they are masked: 0x9E050078
// gives 80 * 8 = 640, 120 * 4 = 480, 60 Hz and 32 bpp.
void ui_display_mode_unpack(uint32_t data, int32_t* width, int32_t* height, int32_t* bpp, int32_t* hz) {
  *width = static_cast<int32_t>(data >> PACK_WIDTH_SHIFT & PACK_WIDTH_MASK) * 8;
  *height = static_cast<int32_t>(data & PACK_HEIGHT_MASK) * 4;
  *hz = static_cast<int32_t>(data >> PACK_HZ_SHIFT & PACK_HZ_MASK);
  // A 15-bit mode comes back as 16.
  *bpp = data & PACK_DEPTH_32 ? 32 : data & PACK_DEPTH_24 ? 24 : 16;
}

int ui_fullscreen_mode_dialog_show(WindowHandle owner, int slot) {
  if (slot < 0 || slot > 2) return 0;
  ui_dialog_run(DLG_FULLSCREEN_MODE, owner, mode_proc, &slot);
  return 0;
}
