// The status bar as a model. Changes may come from any thread; the drawing
// they ask for is posted to the bar and sent on to the parent by the GUI
// thread.
#include "platform/gui_statusbar.h"

#include <map>
#include <mutex>

#include "platform/gui_internal.h"

namespace {

constexpr uint32_t MSG_DRAW_PART = WM_USER + 1;  // wparam: the part
// The band the parts draw in, below the bar's top line.
constexpr int PART_TOP = 2;
// The height of the control's own font, which the context of an owner-drawn
// part holds: an owner's text is drawn with it.
constexpr int BAR_FONT_HEIGHT = 12;

struct Part {
  std::string text;
  uint32_t flags = 0;
  uint32_t draws = 0;
};

struct Bar {
  WindowHandle parent;
  int id;
  std::vector<int> edges;
  std::map<int, Part> parts;
};

struct BarState {
  std::mutex mutex;
  std::map<WindowHandle, Bar> bars;
  bool registered = false;
};

BarState& bar_state() {
  static BarState* s = new BarState;
  return *s;
}

// Texts on the bar are the host's (file names): UTF-8, not CP932.
FontHandle bar_font() {
  static FontHandle font = gdi_create_font(FontParams{-BAR_FONT_HEIGHT, 0, ANSI_CHARSET, "MS UI Gothic"});
  return font;
}

bool part_rect_locked(const Bar& bar, int part, int rect[4]) {
  if (part < 0 || part >= static_cast<int>(bar.edges.size())) return false;
  int parent[4] = {0, 0, 0, 0};
  gui_get_window_rect(bar.parent, parent);
  rect[0] = part == 0 ? 0 : bar.edges[part - 1];
  rect[1] = PART_TOP;
  rect[2] = bar.edges[part] < 0 ? parent[2] : bar.edges[part];
  rect[3] = GUI_STATUSBAR_HEIGHT;
  return true;
}

// WM_SIZE: the bar takes its parent's width, as the common control does,
// and draws its owner-drawn parts again on the surface of the new size.
void fit_to_parent(WindowHandle window) {
  BarState& s = bar_state();
  std::vector<int> owner_drawn;
  WindowHandle parent;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.bars.find(window);
    if (it == s.bars.end()) return;
    parent = it->second.parent;
    for (const auto& [part, model] : it->second.parts)
      if (model.flags & SBT_OWNERDRAW) owner_drawn.push_back(part);
  }
  int rect[4];
  if (!gui_get_window_rect(parent, rect)) return;
  gui_set_window_size(window, rect[2], GUI_STATUSBAR_HEIGHT);
  for (int part : owner_drawn) gui_post_message(window, MSG_DRAW_PART, static_cast<WParam>(part), 0);
}

LResult statusbar_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_SIZE) {
    fit_to_parent(window);
    return 0;
  }
  if (message != MSG_DRAW_PART) return gui_def_window_proc(window, message, wparam, lparam);
  BarState& s = bar_state();
  DrawItem item{ODT_STATIC, 0, static_cast<uint32_t>(wparam), window, 0, {0, 0, 0, 0}, 0};
  WindowHandle parent;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.bars.find(window);
    if (it == s.bars.end() || !part_rect_locked(it->second, static_cast<int>(wparam), item.rect)) return 0;
    Part& part = it->second.parts[static_cast<int>(wparam)];
    if (!(part.flags & SBT_OWNERDRAW)) return 0;
    ++part.draws;
    item.control_id = static_cast<uint32_t>(it->second.id);
    parent = it->second.parent;
  }
  item.dc = gdi_get_dc(window);
  gdi_select_font(item.dc, bar_font());
  gui_send_message(parent, WM_DRAWITEM, item.control_id, reinterpret_cast<LParam>(&item));
  gdi_release_dc(window, item.dc);
  return 0;
}

}  // namespace

WindowHandle gui_statusbar_create(WindowHandle parent, int id) {
  BarState& s = bar_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.registered) s.registered = gui_register_class(WindowClass{WC_STATUSBAR, statusbar_proc, 0, 0, 0});
  }
  int rect[4];
  if (!gui_get_window_rect(parent, rect)) return 0;
  WindowHandle bar = gui_create_window(WC_STATUSBAR, "", 0, 0, 0, rect[2], GUI_STATUSBAR_HEIGHT, parent);
  if (!bar) return 0;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.bars[bar] = Bar{parent, id, {-1}, {}};
  return bar;
}

void gui_statusbar_set_parts(WindowHandle bar, const std::vector<int>& right_edges) {
  BarState& s = bar_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.bars.find(bar);
    if (it == s.bars.end() || right_edges.empty() || it->second.edges == right_edges) return;
    it->second.edges = right_edges;
  }
  // New parts begin blank, as on a fresh surface: what the old ones drew
  // (a lamp where a name now goes) is not left behind.
  int rect[4];
  if (!gui_get_window_rect(bar, rect)) return;
  DcHandle dc = gdi_get_dc(bar);
  const int all[4] = {0, 0, rect[2], rect[3]};
  gdi_fill_rect(dc, all, 0);
  gdi_release_dc(bar, dc);
}

WindowHandle gui_statusbar_of(WindowHandle parent) {
  BarState& s = bar_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& [bar, model] : s.bars) {
    if (model.parent == parent && gui_is_window(bar)) return bar;
  }
  return 0;
}

std::vector<int> gui_statusbar_parts(WindowHandle bar) {
  BarState& s = bar_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.bars.find(bar);
  return it == s.bars.end() ? std::vector<int>() : it->second.edges;
}

void gui_statusbar_set_text(WindowHandle bar, int part, const std::string& text, uint32_t flags) {
  BarState& s = bar_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.bars.find(bar);
    if (it == s.bars.end()) return;
    Part& p = it->second.parts[part];
    p.text = text;
    p.flags = flags;
  }
  if (flags & SBT_OWNERDRAW) gui_post_message(bar, MSG_DRAW_PART, static_cast<WParam>(part), 0);
}

std::string gui_statusbar_text(WindowHandle bar, int part) {
  BarState& s = bar_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.bars.find(bar);
  if (it == s.bars.end()) return std::string();
  auto p = it->second.parts.find(part);
  return p == it->second.parts.end() ? std::string() : p->second.text;
}

bool gui_statusbar_part_rect(WindowHandle bar, int part, int rect[4]) {
  BarState& s = bar_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.bars.find(bar);
  return it != s.bars.end() && part_rect_locked(it->second, part, rect);
}

uint32_t gui_statusbar_draw_count(WindowHandle bar, int part) {
  BarState& s = bar_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.bars.find(bar);
  if (it == s.bars.end()) return 0;
  auto p = it->second.parts.find(part);
  return p == it->second.parts.end() ? 0 : p->second.draws;
}

void gui_statusbar_reset_for_test() {
  BarState& s = bar_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.bars.clear();
  s.registered = false;
}
