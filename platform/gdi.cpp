// GDI as an in-memory model. Bitmaps are pixel buffers; contexts name the
// bitmap they draw into; every drawing call is recorded.
#include "platform/gdi.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/gui_internal.h"
#include "platform/host.h"
#include "platform/text.h"

namespace {

struct MetricRow {
  int index;
  int value;
};

// The frame, caption and menu sizes the window geometry was laid out for.
constexpr MetricRow METRICS[] = {
    {SM_CXDLGFRAME, 3},
    {SM_CYDLGFRAME, 3},
    {SM_CYCAPTION, 23},
    {SM_CYMENU, 20},
    {SM_CXEDGE, 2},
    {SM_CYEDGE, 2},
    {SM_CXFRAME, 4},
    {SM_CYFRAME, 4},
    {SM_CXVSCROLL, 17},
    {SM_CYHSCROLL, 17},
};

struct Bitmap {
  int width, height;
  std::vector<ColorRef> pixels;
};

struct Dc {
  WindowHandle window = 0;
  BitmapHandle bitmap = 0;
  FontHandle font = 0;
  ColorRef text = 0;
  ColorRef back = 0xFFFFFF;
  ColorRef brush = 0xFFFFFF;
};

struct GdiState {
  std::mutex mutex;  // guards everything below
  std::map<ModuleKey, Bitmap> registered;
  std::map<uintptr_t, Bitmap> bitmaps;
  std::map<uintptr_t, Dc> dcs;
  std::map<uintptr_t, FontParams> fonts;
  std::map<WindowHandle, BitmapHandle> window_bitmaps;
  std::vector<GdiRecord> records;
  uintptr_t next = 1;  // one numbering for all objects
};

GdiState& gdi_state() {
  static GdiState* s = new GdiState;
  return *s;
}

using Lock = std::lock_guard<std::mutex>;

Bitmap* bitmap_of(GdiState& s, BitmapHandle handle) {
  auto it = s.bitmaps.find(handle);
  return it == s.bitmaps.end() ? nullptr : &it->second;
}

Dc* dc_of(GdiState& s, DcHandle handle) {
  auto it = s.dcs.find(handle);
  return it == s.dcs.end() ? nullptr : &it->second;
}

BitmapHandle new_bitmap(GdiState& s, Bitmap bitmap) {
  BitmapHandle handle = s.next++;
  s.bitmaps[handle] = std::move(bitmap);
  return handle;
}

// Fills the part of the rectangle that lies inside the bitmap.
void fill(Bitmap* target, int x, int y, int width, int height, ColorRef color) {
  if (!target) return;
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + width, target->width), y1 = std::min(y + height, target->height);
  for (int row = y0; row < y1; ++row) {
    std::fill_n(target->pixels.begin() + row * target->width + x0, std::max(0, x1 - x0), color);
  }
}

}  // namespace

bool gdi_register_bitmap(ModuleHandle module, int id, const BitmapData& bitmap) {
  if (module == 0 || bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.pixels.size() < static_cast<size_t>(bitmap.width) * bitmap.height) {
    return false;
  }
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Bitmap copy{bitmap.width, bitmap.height,
              std::vector<ColorRef>(bitmap.pixels.begin(), bitmap.pixels.begin() + bitmap.width * bitmap.height)};
  return s.registered.emplace(ModuleKey{module, id}, std::move(copy)).second;
}

BitmapHandle gdi_load_bitmap(ModuleHandle module, int id) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  auto it = s.registered.find(ModuleKey{module, id});
  return it == s.registered.end() ? 0 : new_bitmap(s, it->second);
}

BitmapHandle gdi_create_bitmap(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  return new_bitmap(s, Bitmap{width, height, std::vector<ColorRef>(static_cast<size_t>(width) * height, 0)});
}

void gdi_delete_bitmap(BitmapHandle bitmap) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  s.bitmaps.erase(bitmap);
}

bool gdi_bitmap_size(BitmapHandle bitmap, int size[2]) { return gdi_bitmap_pixels(bitmap, size, nullptr); }

ColorRef gdi_bitmap_pixel(BitmapHandle bitmap, int x, int y) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Bitmap* b = bitmap_of(s, bitmap);
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
  return b->pixels[y * b->width + x];
}

bool gdi_bitmap_pixels(BitmapHandle bitmap, int size[2], std::vector<ColorRef>* pixels) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Bitmap* b = bitmap_of(s, bitmap);
  if (!b) return false;
  size[0] = b->width;
  size[1] = b->height;
  if (pixels) *pixels = b->pixels;
  return true;
}

DcHandle gdi_get_dc(WindowHandle window) {
  int rect[4];
  if (!gui_get_window_rect(window, rect)) return 0;
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  BitmapHandle& surface = s.window_bitmaps[window];
  Bitmap* b = bitmap_of(s, surface);
  int width = std::max(rect[2], 1), height = std::max(rect[3], 1);
  if (!b || b->width != width || b->height != height) {
    s.bitmaps.erase(surface);
    surface = new_bitmap(s, Bitmap{width, height, std::vector<ColorRef>(static_cast<size_t>(width) * height, 0)});
  }
  DcHandle dc = s.next++;
  s.dcs[dc] = Dc{window, surface};
  return dc;
}

void gdi_release_dc(WindowHandle, DcHandle dc) { gdi_delete_dc(dc); }

BitmapHandle gdi_window_bitmap(WindowHandle window) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  auto it = s.window_bitmaps.find(window);
  return it == s.window_bitmaps.end() ? 0 : it->second;
}

DcHandle gdi_create_compatible_dc(DcHandle) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  DcHandle dc = s.next++;
  s.dcs[dc] = Dc{};
  return dc;
}

void gdi_delete_dc(DcHandle dc) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  s.dcs.erase(dc);
}

BitmapHandle gdi_select_bitmap(DcHandle dc, BitmapHandle bitmap) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dc);
  if (!d) return 0;
  return std::exchange(d->bitmap, bitmap);
}

FontHandle gdi_create_font(const FontParams& params) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  FontHandle font = s.next++;
  s.fonts[font] = params;
  return font;
}

bool gdi_font_params(FontHandle font, FontParams* params) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  auto it = s.fonts.find(font);
  if (it == s.fonts.end()) return false;
  *params = it->second;
  return true;
}

FontHandle gdi_select_font(DcHandle dc, FontHandle font) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dc);
  return d ? std::exchange(d->font, font) : 0;
}

void gdi_set_text_color(DcHandle dc, ColorRef color) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  if (Dc* d = dc_of(s, dc)) d->text = color;
}

void gdi_set_bk_color(DcHandle dc, ColorRef color) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  if (Dc* d = dc_of(s, dc)) d->back = color;
}

void gdi_set_brush_color(DcHandle dc, ColorRef color) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  if (Dc* d = dc_of(s, dc)) d->brush = color;
}

bool gdi_bit_blt(DcHandle dst, int x, int y, int width, int height, DcHandle src, int sx, int sy, uint32_t rop) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dst);
  Dc* from = dc_of(s, src);
  if (!d || !from) return false;
  s.records.push_back(GdiRecord{GdiRecord::BIT_BLT, dst, d->bitmap, x, y, width, height, from->bitmap, sx, sy, rop,
                                0, 0, std::string()});
  Bitmap* target = bitmap_of(s, d->bitmap);
  Bitmap* source = bitmap_of(s, from->bitmap);
  if (!target || !source || rop != SRCCOPY) return true;
  for (int row = 0; row < height; ++row) {
    int ty = y + row, fy = sy + row;
    if (ty < 0 || ty >= target->height || fy < 0 || fy >= source->height) continue;
    for (int col = 0; col < width; ++col) {
      int tx = x + col, fx = sx + col;
      if (tx < 0 || tx >= target->width || fx < 0 || fx >= source->width) continue;
      target->pixels[ty * target->width + tx] = source->pixels[fy * source->width + fx];
    }
  }
  return true;
}

bool gdi_pat_blt(DcHandle dc, int x, int y, int width, int height, uint32_t rop) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dc);
  if (!d) return false;
  ColorRef color = rop == BLACKNESS ? 0 : rop == WHITENESS ? 0xFFFFFF : d->brush;
  s.records.push_back(
      GdiRecord{GdiRecord::PAT_BLT, dc, d->bitmap, x, y, width, height, 0, 0, 0, rop, color, 0, std::string()});
  if (rop == PATCOPY || rop == BLACKNESS || rop == WHITENESS) fill(bitmap_of(s, d->bitmap), x, y, width, height, color);
  return true;
}

bool gdi_fill_rect(DcHandle dc, const int rect[4], ColorRef color) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dc);
  if (!d) return false;
  int width = rect[2] - rect[0], height = rect[3] - rect[1];
  s.records.push_back(GdiRecord{GdiRecord::FILL_RECT, dc, d->bitmap, rect[0], rect[1], width, height, 0, 0, 0, 0,
                                color, 0, std::string()});
  fill(bitmap_of(s, d->bitmap), rect[0], rect[1], width, height, color);
  return true;
}

bool gdi_text_out(DcHandle dc, int x, int y, const std::string& bytes) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dc);
  if (!d) return false;
  auto font = s.fonts.find(d->font);
  bool cp932 = font != s.fonts.end() && font->second.charset == SHIFTJIS_CHARSET;
  std::string text = cp932 ? text_cp932_to_utf8_lossy(bytes) : bytes;
  s.records.push_back(
      GdiRecord{GdiRecord::TEXT_OUT, dc, d->bitmap, x, y, 0, 0, 0, 0, 0, 0, d->text, d->back, std::move(text)});
  return true;
}

std::vector<GdiRecord> gdi_records() {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  return s.records;
}

void gdi_clear_records() {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  s.records.clear();
}

int gui_system_metric(int index) {
  int width = 0, height = 0;
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
      host_screen_size(&width, &height);
      return width;
    case SM_CYSCREEN:
      host_screen_size(&width, &height);
      return height;
    case SM_CYFULLSCREEN:
      host_screen_size(&width, &height);
      return height - gui_system_metric(SM_CYCAPTION);
    default:
      break;
  }
  for (const MetricRow& row : METRICS) {
    if (row.index == index) return row.value;
  }
  return 0;
}

void gdi_drop_module(ModuleHandle module) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  std::erase_if(s.registered, [&](const auto& entry) { return entry.first.module == module; });
}
