// GDI as an in-memory model. Bitmaps are pixel buffers; contexts name the
// bitmap they draw into; every drawing call is recorded.
#include "platform/gdi.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/display.h"
#include "platform/gui_internal.h"
#include "platform/host.h"
#include "platform/text.h"

namespace {

// One fixed answer of gui_system_metric, which searches the table in order and gives 0 for an
// index found neither here nor among its screen sizes.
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

// Pixels live in one of two stores: pixels while dib_bits is 0, otherwise dib with its stride.
// pixel_get and pixel_set hide the difference and take y from the top in both cases, so drawing
// code should go through them.
struct Bitmap {
  Bitmap() = default;
  Bitmap(int w, int h, std::vector<ColorRef> p) : width(w), height(h), pixels(std::move(p)) {}
  int width = 0, height = 0;
  std::vector<ColorRef> pixels;  // plain bitmaps, top row first
  // DIB sections: 32 or 1 bits per pixel in dib, bottom-up.
  int dib_bits = 0;
  // Bytes from one dib row to the next, padding included; 0 for plain bitmaps.
  uint32_t stride = 0;
  std::vector<uint8_t> dib;
  // The colours that bits 0 and 1 stand for in a 1-bit section; a 32-bit one does not use them.
  ColorRef palette[2] = {0, 0xFFFFFF};
  // Only the drawing functions raise it. Bytes the caller stores through the pointer from
  // gdi_create_dib_section change the picture without changing this number.
  uint32_t version = 0;  // counts the changes of its pixels
};


// Swaps red and blue, since a DIB pixel has blue in its lowest byte and a ColorRef has red there:
// 0x00112233 becomes 0x00332211. The top byte is dropped.
ColorRef from_rgb32(uint32_t pixel) {
  return (pixel >> 16 & 0xFF) | (pixel & 0xFF00) | (pixel & 0xFF) << 16;
}
uint32_t to_rgb32(ColorRef color) { return (color >> 16 & 0xFF) | (color & 0xFF00) | (color & 0xFF) << 16; }

// The unweighted sum of the three channels, 0 to 765; it serves only to compare colours with each
// other.
int brightness(ColorRef c) { return static_cast<int>((c & 0xFF) + (c >> 8 & 0xFF) + (c >> 16 & 0xFF)); }

// Does no bounds check, so callers must clip x and y first. DIB rows are stored bottom-up: in a
// bitmap 10 high, y 0 reads stored row 9. In a 1-bit row the leftmost pixel is the highest bit, so
// x 10 is found in byte 1 after a shift by 5.
ColorRef pixel_get(const Bitmap& b, int x, int y) {
  if (!b.dib_bits) return b.pixels[static_cast<size_t>(y) * b.width + x];
  const uint8_t* row = &b.dib[static_cast<size_t>(b.height - 1 - y) * b.stride];
  if (b.dib_bits == 32) {
    uint32_t pixel;
    std::memcpy(&pixel, row + x * 4, sizeof pixel);
    return from_rgb32(pixel);
  }
  return b.palette[(row[x / 8] >> (7 - x % 8)) & 1];
}

// Has the same precondition as pixel_get: the position must already lie inside the bitmap. The
// version is left to the caller, which raises it once for a whole operation.
void pixel_set(Bitmap& b, int x, int y, ColorRef color) {
  if (!b.dib_bits) {
    b.pixels[static_cast<size_t>(y) * b.width + x] = color;
    return;
  }
  uint8_t* row = &b.dib[static_cast<size_t>(b.height - 1 - y) * b.stride];
  if (b.dib_bits == 32) {
    uint32_t pixel = to_rgb32(color);
    std::memcpy(row + x * 4, &pixel, sizeof pixel);
    return;
  }
  // The palette entry of that colour, else the one nearer in brightness.
  int index = color == b.palette[1]   ? 1
              : color == b.palette[0] ? 0
                                      : std::abs(brightness(color) - brightness(b.palette[1])) <
                                            std::abs(brightness(color) - brightness(b.palette[0]));
  uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  // Eight pixels share the byte, so only this one's bit is changed.
  row[x / 8] = static_cast<uint8_t>(index ? row[x / 8] | bit : row[x / 8] & ~bit);
}

// The main window's picture on the screen: a windowed primary with a
// clipper on the window, and an off-screen surface of the window's size.
struct ScreenPath {
  // Held through the whole of present_window, so pictures from several threads are shown one after
  // another. It is separate from the GDI state's mutex, which show_window gives up before it comes
  // here.
  std::mutex mutex;
  DisplaySurface* primary = nullptr;
  DisplayClipper* clipper = nullptr;
  DisplaySurface* surface = nullptr;
  // The size surface was created with; a picture of another size makes present_window build the
  // path anew.
  int width = 0, height = 0;
};

// The object is never deleted, so it stays valid for a thread that still draws while the process
// ends.
ScreenPath& screen_path() {
  static ScreenPath* path = new ScreenPath;
  return *path;
}

// The caller holds p.mutex. Clearing the pointers is what makes the next steps of present_window
// create everything again.
void drop_screen_path(ScreenPath& p) {
  display_release_surface(p.surface);
  display_release_surface(p.primary);
  display_release_clipper(p.clipper);
  p.surface = p.primary = nullptr;
  p.clipper = nullptr;
}

// An 8-bit channel narrowed into its mask.
uint32_t channel_into(uint32_t value8, uint32_t mask) {
  // Needed before the next line, because __builtin_ctz is undefined for 0.
  if (!mask) return 0;
  int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
  // Keeps the top bits of the channel: mask 0xF800 has shift 11 and 5 bits, so 0xFF becomes 31 and
  // lands as 0xF800. The mask must be contiguous and at most 8 bits wide, or the shift count goes
  // negative.
  return (value8 >> (8 - bits)) << shift;
}

void store_in_format(uint8_t* at, uint32_t rgb, const DisplayPixelFormat& format) {
  uint32_t pixel = channel_into(rgb >> 16 & 0xFF, format.red_mask) | channel_into(rgb >> 8 & 0xFF, format.green_mask) |
                   channel_into(rgb & 0xFF, format.blue_mask);
  // Writes the low byte first, as many bytes as the format has: a 16-bit pixel 0xF800 is stored as
  // 00 F8.
  for (int i = 0; i < format.bits_per_pixel / 8; ++i) at[i] = static_cast<uint8_t>(pixel >> (8 * i));
}

// Brings a finished picture to the screen: opens the display if need be, replaces lost or wrongly
// sized surfaces, converts the pixels into the off-screen surface and blits that to the window's
// place. Any step that fails ends the call silently; the bitmap in memory is unaffected, and the
// next blit to the window tries again.
void present_window(WindowHandle window, int width, int height, const std::vector<uint32_t>& rgb32) {
  ScreenPath& p = screen_path();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!display_is_open()) {
    if (!display_open()) return;
    display_set_cooperative_level(window, false);
    // The display was not open, so pointers kept from an earlier opening are forgotten rather than
    // released.
    p.primary = p.surface = nullptr;
    p.clipper = nullptr;
  }
  // Tested through surface, so when only the primary exists (creating the surface failed last
  // time) it is kept and just the surface is tried again.
  if (p.surface && (display_is_lost(p.surface) || display_is_lost(p.primary) || p.width != width ||
                    p.height != height)) {
    drop_screen_path(p);
  }
  if (!p.primary) {
    if (display_create_primary(0, &p.primary) != DISPLAY_OK) return;
    p.clipper = display_create_clipper();
    display_clipper_set_window(p.clipper, window);
    display_attach_clipper(p.primary, p.clipper);
  }
  // The surface takes the screen's format: a blit does not convert.
  DisplayPixelFormat format;
  if (!display_get_mode(nullptr, &format)) return;
  if (!p.surface) {
    if (display_create_surface(width, height, format, DisplayMemory::SYSTEM, &p.surface) != DISPLAY_OK) return;
    p.width = width;
    p.height = height;
  }
  uint8_t* pixels;
  int pitch;
  if (display_lock(p.surface, nullptr, DISPLAY_WAIT, &pixels, &pitch) != DISPLAY_OK) return;
  int bytes = format.bits_per_pixel / 8;
  for (int row = 0; row < height; ++row) {
    // Rows are stepped by the pitch the lock returned, which may be larger than width times bytes.
    uint8_t* line = pixels + static_cast<size_t>(row) * pitch;
    const uint32_t* from = &rgb32[static_cast<size_t>(row) * width];
    for (int x = 0; x < width; ++x) store_in_format(line + x * bytes, from[x], format);
  }
  display_unlock(p.surface);
  int rect[4];
  if (!gui_get_window_rect(window, rect)) return;
  // gui_get_window_rect gives position and size, of which only the position is used. The extent is
  // the picture's own, so source and destination have equal sizes and the blit does not stretch.
  DisplayRect to{rect[0], rect[1], rect[0] + width, rect[1] + height};
  display_blit(p.primary, &to, p.surface, nullptr, DISPLAY_WAIT);
}

// Refers to its bitmap and font by number and not by pointer, so deleting one that is still
// selected leaves no dangling reference: the next drawing call just does not find it. window is 0
// for a memory context.
struct Dc {
  WindowHandle window = 0;
  BitmapHandle bitmap = 0;
  FontHandle font = 0;
  ColorRef text = 0;
  ColorRef back = 0xFFFFFF;
  ColorRef brush = 0xFFFFFF;
  bool transparent = false;
};

struct GdiState {
  std::mutex mutex;  // guards everything below
  // Originals by module and id. gdi_load_bitmap hands out copies, so drawing never alters them.
  std::map<ModuleKey, Bitmap> registered;
  std::map<uintptr_t, Bitmap> bitmaps;
  std::map<uintptr_t, Dc> dcs;
  std::map<uintptr_t, FontParams> fonts;
  // The surface of each window, kept between contexts so that what was drawn is still there at the
  // next gdi_get_dc.
  std::map<WindowHandle, BitmapHandle> window_bitmaps;
  std::vector<GdiRecord> records;
  // Starts at 1, which leaves 0 free to mean "none" or failure.
  uintptr_t next = 1;  // one numbering for all objects
};

GdiState& gdi_state() {
  static GdiState* s = new GdiState;
  return *s;
}

using Lock = std::lock_guard<std::mutex>;

// Windows that redraw for ever (the monitors every 20 ms) must not make the
// record grow without end: past this many the older half is dropped.
constexpr size_t RECORDS_KEPT = 1 << 16;

// The caller holds the lock. At 65536 records the oldest 32768 go at once, so the cost of moving
// the rest falls on few calls instead of on each one past the limit.
void record(GdiState& s, GdiRecord r) {
  if (s.records.size() >= RECORDS_KEPT) s.records.erase(s.records.begin(), s.records.begin() + RECORDS_KEPT / 2);
  s.records.push_back(std::move(r));
}

// The pointer is good only while the state stays locked and the entry is not erased; adding other
// bitmaps does not move it, as a std::map keeps its nodes in place.
Bitmap* bitmap_of(GdiState& s, BitmapHandle handle) {
  auto it = s.bitmaps.find(handle);
  return it == s.bitmaps.end() ? nullptr : &it->second;
}

Dc* dc_of(GdiState& s, DcHandle handle) {
  auto it = s.dcs.find(handle);
  return it == s.dcs.end() ? nullptr : &it->second;
}

// The caller holds the lock.
BitmapHandle new_bitmap(GdiState& s, Bitmap bitmap) {
  BitmapHandle handle = s.next++;
  s.bitmaps[handle] = std::move(bitmap);
  return handle;
}

// Fills the part of the rectangle that lies inside the bitmap.
void fill(Bitmap* target, int x, int y, int width, int height, ColorRef color) {
  if (!target) return;
  // Clips once for the whole rectangle: x -5 and width 20 on a bitmap 10 wide leave columns 0 to
  // 9. A zero or negative size leaves the loops empty.
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + width, target->width), y1 = std::min(y + height, target->height);
  // Raised even when the clipped rectangle is empty, so a new version means "may have changed".
  ++target->version;
  for (int row = y0; row < y1; ++row)
    for (int col = x0; col < x1; ++col) pixel_set(*target, col, row, color);
}

}  // namespace

// The first registration of a module and id wins: emplace leaves an existing entry alone and the
// answer is then false. Pixels beyond width times height are not copied.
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

// Each call makes a new bitmap with its own handle and pixels, to be deleted by its caller; 0 when
// the pair is not registered.
BitmapHandle gdi_load_bitmap(ModuleHandle module, int id) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  auto it = s.registered.find(ModuleKey{module, id});
  return it == s.registered.end() ? 0 : new_bitmap(s, it->second);
}

BitmapHandle gdi_create_dib_section(int width, int height, int bits_per_pixel, const ColorRef palette[2],
                                    void** bits) {
  if (bits) *bits = nullptr;
  if (width <= 0 || height <= 0 || (bits_per_pixel != 32 && bits_per_pixel != 1)) return 0;
  Bitmap bitmap(width, height, {});
  bitmap.dib_bits = bits_per_pixel;
  // Rows are padded to whole 32-bit words: 33 pixels at 1 bit take 2 words, 8 bytes, and at 32
  // bits 132 bytes.
  bitmap.stride = ((static_cast<uint32_t>(width) * bits_per_pixel + 31) / 32) * 4;
  bitmap.dib.assign(static_cast<size_t>(bitmap.stride) * height, 0);
  if (palette) {
    bitmap.palette[0] = palette[0];
    bitmap.palette[1] = palette[1];
  }
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  BitmapHandle handle = new_bitmap(s, std::move(bitmap));
  // Taken from the stored bitmap after the move into the map. The buffer is not resized later, so
  // the pointer holds until the bitmap is deleted or the state is reset.
  if (bits) *bits = bitmap_of(s, handle)->dib.data();
  return handle;
}

BitmapHandle gdi_create_bitmap(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  return new_bitmap(s, Bitmap{width, height, std::vector<ColorRef>(static_cast<size_t>(width) * height, 0)});
}

// Contexts that have the bitmap selected keep its number; drawing through them is still recorded
// but changes no pixels. An unknown handle is ignored.
void gdi_delete_bitmap(BitmapHandle bitmap) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  s.bitmaps.erase(bitmap);
}

bool gdi_bitmap_size(BitmapHandle bitmap, int size[2]) { return gdi_bitmap_pixels(bitmap, size, nullptr); }

// Answers 0 for an unknown bitmap or a position outside it, which cannot be told from a black
// pixel.
ColorRef gdi_bitmap_pixel(BitmapHandle bitmap, int x, int y) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Bitmap* b = bitmap_of(s, bitmap);
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
  return pixel_get(*b, x, y);
}

// Meant for comparing with an earlier answer; 0 is given both for an unknown bitmap and for one
// not drawn on yet.
uint32_t gdi_bitmap_version(BitmapHandle bitmap) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Bitmap* b = bitmap_of(s, bitmap);
  return b ? b->version : 0;
}

// Gives a DIB section in the same form as a plain bitmap: top row first, one ColorRef per pixel,
// without row padding. size is written only when the bitmap exists, and a null pixels asks for the
// size alone.
bool gdi_bitmap_pixels(BitmapHandle bitmap, int size[2], std::vector<ColorRef>* pixels) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Bitmap* b = bitmap_of(s, bitmap);
  if (!b) return false;
  size[0] = b->width;
  size[1] = b->height;
  if (!pixels) return true;
  if (!b->dib_bits) {
    *pixels = b->pixels;
    return true;
  }
  pixels->resize(static_cast<size_t>(b->width) * b->height);
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x) (*pixels)[static_cast<size_t>(y) * b->width + x] = pixel_get(*b, x, y);
  return true;
}

DcHandle gdi_get_dc(WindowHandle window) {
  int rect[4];
  if (!gui_get_window_rect(window, rect)) return 0;
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  // For a window seen for the first time this creates an entry of 0, which bitmap_of does not
  // find, so first use and a changed size take the same path below.
  BitmapHandle& surface = s.window_bitmaps[window];
  Bitmap* b = bitmap_of(s, surface);
  // At least one pixel each way, so a window of no size still has a bitmap to draw into.
  int width = std::max(rect[2], 1), height = std::max(rect[3], 1);
  if (!b || b->width != width || b->height != height) {
    // A changed size starts a new black surface under a new handle. Contexts obtained earlier
    // still name the erased one and no longer reach the window's pixels.
    s.bitmaps.erase(surface);
    surface = new_bitmap(s, Bitmap{width, height, std::vector<ColorRef>(static_cast<size_t>(width) * height, 0)});
  }
  DcHandle dc = s.next++;
  s.dcs[dc] = Dc{window, surface};
  return dc;
}

// Removes only the context; the window's surface stays in window_bitmaps for the next one.
void gdi_release_dc(WindowHandle, DcHandle dc) { gdi_delete_dc(dc); }

BitmapHandle gdi_window_bitmap(WindowHandle window) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  auto it = s.window_bitmaps.find(window);
  return it == s.window_bitmaps.end() ? 0 : it->second;
}

// The model context is ignored and no bitmap is selected, so blits to or from the new context move
// no pixels until gdi_select_bitmap is called.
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

// Returns the bitmap selected before, so that a caller can put it back; 0 means either that there
// was none or that the context is unknown. The new handle is not checked here, only when something
// is drawn.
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

// A context that still has the font selected then records its text without drawing it.
void gdi_delete_font(FontHandle font) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  s.fonts.erase(font);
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

void gdi_set_bk_mode(DcHandle dc, int mode) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  // Any mode other than BK_TRANSPARENT counts as opaque.
  if (Dc* d = dc_of(s, dc)) d->transparent = mode == BK_TRANSPARENT;
}

void gdi_set_brush_color(DcHandle dc, ColorRef color) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  if (Dc* d = dc_of(s, dc)) d->brush = color;
}

namespace {

// Lets a test stop window blits and see how many are stopped. It has a mutex of its own, so the
// test can ask and release while blits wait.
struct BlitLatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  int waiting = 0;
};

BlitLatch& blit_latch() {
  static BlitLatch* latch = new BlitLatch;
  return *latch;
}

// A blit into a window waits here while a test holds them.
void pass_latch(GdiState& s, DcHandle dst) {
  {
    // The state is locked only for this look and freed before the wait; holding it longer would
    // stall the other GDI calls for as long as the blits are held.
    Lock lock(s.mutex);
    Dc* d = dc_of(s, dst);
    if (!d || d->window == 0) return;
  }
  BlitLatch& latch = blit_latch();
  std::unique_lock<std::mutex> lock(latch.mutex);
  if (!latch.hold) return;
  ++latch.waiting;
  latch.changed.notify_all();
  // The condition is checked again after each wake-up, so a notification sent while hold is still
  // set does not let the blit through.
  latch.changed.wait(lock, [&] { return !latch.hold; });
  --latch.waiting;
}

// Shows a main-window DC's surface after a blit changed it; called with the
// state locked, which it gives up to show the surface.
void show_window(std::unique_lock<std::mutex>& lock, Dc* d, Bitmap* target) {
  // Contexts of other windows and memory contexts end here, with the lock still held.
  if (d->window == 0 || d->window != gui_main_window()) return;
  WindowHandle window = d->window;
  int w = target->width, h = target->height;
  // The picture is copied while the state is locked, because another thread may draw on or delete
  // the bitmap as soon as it is not.
  std::vector<uint32_t> rgb32(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) rgb32[static_cast<size_t>(row) * w + col] = to_rgb32(pixel_get(*target, col, row));
  // From here on d and target must not be used. Unlocking first lets other threads go on with GDI
  // calls while the display waits.
  lock.unlock();
  present_window(window, w, h, rgb32);
}

}  // namespace

// Clearing hold wakes the blits that wait in pass_latch; setting it stops only those that come
// later.
void gdi_hold_window_blits(bool hold) {
  BlitLatch& latch = blit_latch();
  std::lock_guard<std::mutex> lock(latch.mutex);
  latch.hold = hold;
  latch.changed.notify_all();
}

int gdi_held_blits() {
  BlitLatch& latch = blit_latch();
  std::lock_guard<std::mutex> lock(latch.mutex);
  return latch.waiting;
}

bool gdi_bit_blt(DcHandle dst, int x, int y, int width, int height, DcHandle src, int sx, int sy, uint32_t rop) {
  GdiState& s = gdi_state();
  // Must come before the state is locked: pass_latch locks the same mutex, which is not recursive.
  // The contexts are looked up afterwards, since they may change during the wait.
  pass_latch(s, dst);
  std::unique_lock<std::mutex> lock(s.mutex);
  Dc* d = dc_of(s, dst);
  Dc* from = dc_of(s, src);
  if (!d || !from) return false;
  // Recorded before the bitmaps are checked, so a blit that moves no pixels appears in the records
  // too.
  record(s, GdiRecord{GdiRecord::BIT_BLT, dst, d->bitmap, x, y, width, height, from->bitmap, sx, sy, rop,
                                0, 0, std::string()});
  Bitmap* target = bitmap_of(s, d->bitmap);
  Bitmap* source = bitmap_of(s, from->bitmap);
  // Only SRCCOPY moves pixels; other operations are recorded and answered with true.
  if (!target || !source || rop != SRCCOPY) return true;
  ++target->version;
  for (int row = 0; row < height; ++row) {
    int ty = y + row, fy = sy + row;
    // A row outside either bitmap is skipped, not shifted, so the remaining pixels keep their
    // places: with x -2 the first column drawn is source column sx + 2.
    if (ty < 0 || ty >= target->height || fy < 0 || fy >= source->height) continue;
    for (int col = 0; col < width; ++col) {
      int tx = x + col, fx = sx + col;
      if (tx < 0 || tx >= target->width || fx < 0 || fx >= source->width) continue;
      pixel_set(*target, tx, ty, pixel_get(*source, fx, fy));
    }
  }
  show_window(lock, d, target);
  return true;
}

bool gdi_stretch_blt(DcHandle dst, int x, int y, int width, int height, DcHandle src, int sx, int sy, int swidth,
                     int sheight, uint32_t rop) {
  GdiState& s = gdi_state();
  pass_latch(s, dst);
  std::unique_lock<std::mutex> lock(s.mutex);
  Dc* d = dc_of(s, dst);
  Dc* from = dc_of(s, src);
  if (!d || !from) return false;
  GdiRecord r{GdiRecord::STRETCH_BLT, dst, d->bitmap, x, y, width, height, from->bitmap, sx, sy, rop,
              0, 0, std::string()};
  r.swidth = swidth;
  r.sheight = sheight;
  record(s, r);
  Bitmap* target = bitmap_of(s, d->bitmap);
  Bitmap* source = bitmap_of(s, from->bitmap);
  if (!target || !source || rop != SRCCOPY || width <= 0 || height <= 0) return true;
  ++target->version;
  for (int row = 0; row < height; ++row) {
    int ty = y + row;
    // Picks the nearest source row at or before the exact place: 2 source rows stretched to 4 are
    // read as 0, 0, 1, 1. The 64-bit product keeps large sizes from overflowing.
    int fy = sy + static_cast<int>(static_cast<int64_t>(row) * sheight / height);
    if (ty < 0 || ty >= target->height || fy < 0 || fy >= source->height) continue;
    for (int col = 0; col < width; ++col) {
      int tx = x + col;
      int fx = sx + static_cast<int>(static_cast<int64_t>(col) * swidth / width);
      if (tx < 0 || tx >= target->width || fx < 0 || fx >= source->width) continue;
      pixel_set(*target, tx, ty, pixel_get(*source, fx, fy));
    }
  }
  show_window(lock, d, target);
  return true;
}

// Fills with black, white or the context's brush, depending on rop; any other operation is
// recorded with the brush colour but draws nothing. Unlike the blits it neither waits at the latch
// nor shows the window, so a fill of a window's surface reaches the screen with a later blit.
bool gdi_pat_blt(DcHandle dc, int x, int y, int width, int height, uint32_t rop) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dc);
  if (!d) return false;
  ColorRef color = rop == BLACKNESS ? 0 : rop == WHITENESS ? 0xFFFFFF : d->brush;
  record(s, 
      GdiRecord{GdiRecord::PAT_BLT, dc, d->bitmap, x, y, width, height, 0, 0, 0, rop, color, 0, std::string()});
  if (rop == PATCOPY || rop == BLACKNESS || rop == WHITENESS) fill(bitmap_of(s, d->bitmap), x, y, width, height, color);
  return true;
}

bool gdi_fill_rect(DcHandle dc, const int rect[4], ColorRef color) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dc);
  if (!d) return false;
  // The rectangle holds left, top, right and bottom, the last two exclusive: {10, 10, 30, 20}
  // fills 20 by 10 pixels.
  int width = rect[2] - rect[0], height = rect[3] - rect[1];
  record(s, GdiRecord{GdiRecord::FILL_RECT, dc, d->bitmap, rect[0], rect[1], width, height, 0, 0, 0, 0,
                                color, 0, std::string()});
  fill(bitmap_of(s, d->bitmap), rect[0], rect[1], width, height, color);
  return true;
}

namespace {

// Shared by both text calls. The selected font's charset decides how the bytes are read: as code
// page 932 for SHIFTJIS_CHARSET, otherwise as they are, and the converted text is what gets
// recorded. Without a valid font nothing is drawn, but the call is still recorded and succeeds.
bool draw_text(GdiRecord::Kind kind, DcHandle dc, int x, int y, int width, int height, const std::string& bytes) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  Dc* d = dc_of(s, dc);
  if (!d) return false;
  auto font = s.fonts.find(d->font);
  bool cp932 = font != s.fonts.end() && font->second.charset == SHIFTJIS_CHARSET;
  std::string text = cp932 ? text_cp932_to_utf8_lossy(bytes) : bytes;
  Bitmap* target = bitmap_of(s, d->bitmap);
  if (target && font != s.fonts.end()) {
    // Every face is answered with the CJK font at the asked height.
    bool drawn = gdi_draw_text_pixels(x, y, text, std::abs(font->second.height), d->text, d->back,
                                      [target](int px, int py, ColorRef color) {
                                        // The glyph pixels may fall outside the bitmap, and
                                        // pixel_set does not check.
                                        if (px >= 0 && py >= 0 && px < target->width && py < target->height)
                                          pixel_set(*target, px, py, color);
                                      },
                                      d->transparent);
    if (drawn) ++target->version;
  }
  record(s, GdiRecord{kind, dc, d->bitmap, x, y, width, height, 0, 0, 0, 0, d->text, d->back, std::move(text)});
  return true;
}

}  // namespace

bool gdi_text_out(DcHandle dc, int x, int y, const std::string& bytes) {
  // This call has no rectangle, so its record carries a width and height of 0.
  return draw_text(GdiRecord::TEXT_OUT, dc, x, y, 0, 0, bytes);
}

bool gdi_draw_text(DcHandle dc, const std::string& bytes, const int rect[4]) {
  // Only the first line is used: "Ab\r\nCd" draws "Ab". Searching bytes before the conversion
  // cannot split a character, as the second byte of a code page 932 pair is never below 0x40.
  size_t end = bytes.find_first_of("\r\n");
  return draw_text(GdiRecord::DRAW_TEXT, dc, rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1],
                   bytes.substr(0, end == std::string::npos ? bytes.size() : end));
}

// Returns a copy, so the caller can go through it while other threads keep drawing.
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
      // The screen height less the caption from the table: 600 gives 577.
      return height - gui_system_metric(SM_CYCAPTION);
    default:
      break;
  }
  for (const MetricRow& row : METRICS) {
    if (row.index == index) return row.value;
  }
  return 0;
}

// Numbering starts again at 1, so a handle kept from before may name a new object, and pointers to
// DIB bits are no longer valid. The blit latch and the screen path are not touched.
void gdi_reset_for_test() {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  s.registered.clear();
  s.bitmaps.clear();
  s.dcs.clear();
  s.fonts.clear();
  s.window_bitmaps.clear();
  s.records.clear();
  s.next = 1;
}

// Bitmaps already loaded from the module are copies and stay usable until they are deleted.
void gdi_drop_module(ModuleHandle module) {
  GdiState& s = gdi_state();
  Lock lock(s.mutex);
  std::erase_if(s.registered, [&](const auto& entry) { return entry.first.module == module; });
}
