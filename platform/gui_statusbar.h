// The status bar control: a child window along the bottom of its parent,
// split into parts by their right edges (-1: to the end). A part holds a
// text, or is owner-drawn: each change of an owner-drawn part makes the
// parent hear WM_DRAWITEM on the GUI thread. Parts and texts may be set
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gui.h"
#include "platform/gui_dialog.h"

constexpr const char* WC_STATUSBAR = "msctls_statusbar32";
constexpr int GUI_STATUSBAR_HEIGHT = 22;
constexpr uint32_t SBT_NOBORDERS = 0x0100;
constexpr uint32_t SBT_OWNERDRAW = 0x1000;
constexpr uint32_t ODT_STATIC = 5;

// What WM_DRAWITEM's lparam points at.
struct DrawItem {
  uint32_t control_type;
  uint32_t control_id;
  uint32_t item;  // the part
  WindowHandle window;
  DcHandle dc;
  int rect[4];  // left, top, right, bottom in the bar
  uintptr_t item_data;
};

// Hidden until shown; 0 when the parent is no window.
WindowHandle gui_statusbar_create(WindowHandle parent, int id);
// The status bar of a window; 0 when it has none.
WindowHandle gui_statusbar_of(WindowHandle parent);
void gui_statusbar_set_parts(WindowHandle bar, const std::vector<int>& right_edges);
std::vector<int> gui_statusbar_parts(WindowHandle bar);
// flags: SBT_OWNERDRAW and SBT_NOBORDERS; an owner-drawn part's text is its item data.
void gui_statusbar_set_text(WindowHandle bar, int part, const std::string& text, uint32_t flags);
std::string gui_statusbar_text(WindowHandle bar, int part);
// The rectangle of a part: left, top, right, bottom.
bool gui_statusbar_part_rect(WindowHandle bar, int part, int rect[4]);
// The number of WM_DRAWITEM sent for a part so far.
uint32_t gui_statusbar_draw_count(WindowHandle bar, int part);
