// The frame pipeline. The emulation thread owns VRAM, the layers and
// line_changed; at a drawn VSYNC it either composes and presents at once or,
// while the drawing thread is idle (its event not set), copies everything a
// composition reads into the thread's input and sets the event. The drawing
// thread composes and presents from that copy only, then resets the event.
// Captures and thumbnails read the frame bitmap under the lock composition
// and presentation hold.
#include "plugins/whw/display/present.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/display.h"
#include "platform/file.h"
#include "platform/gdi.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "platform/library.h"
#include "platform/module_thread.h"
#include "plugins/whw/display/compose.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/palette.h"
#include "plugins/whw/display/vidora_host.h"
#include "plugins/whw/display/vidora_setting.h"

namespace {

// These two limits size the SmoothMaps arrays; vid_smooth clips the picture to them before
// building the maps.
constexpr int MAX_FILTER_WIDTH = 2560;
constexpr int MAX_FILTER_HEIGHT = 1600;
constexpr int WINDOW_SCALE_MAX = 5;
constexpr int WINDOW_MOVE_PASSES = 10;
constexpr uint32_t WAIT_SLICE_MS = 1000;
// Halving drops each channel's lowest bit, so FFh averaged with FFh gives FEh; setting the bit
// again restores full white.
constexpr uint32_t LOW_BITS = 0x010101;
// The masks remove the bits that a shift of the whole pixel moves from one channel into the next.
constexpr uint32_t HALF_MASK = 0x7F7F7F;
constexpr uint32_t QUARTER_MASK = 0x3F3F3F;
constexpr uint32_t SIXTEENTH_MASK = 0x0F0F0F;
constexpr uint32_t KEY_SHIFT_BYTE = 0x53A;
constexpr uint8_t SHIFT_CAPS = 0x02;
constexpr uint8_t SHIFT_KANA = 0x04;
constexpr const char* SCALER_PATH = "device\\DispVantro.dll";
constexpr const char* SCALER_EXPORT = "VantroMemoryScreen";
constexpr const char* OVERLAY_FACE = "\xef\xbc\xad\xef\xbc\xb3 \xe3\x82\xb4\xe3\x82\xb7\xe3\x83\x83\xe3\x82\xaf";
constexpr int OVERLAY_FONT_HEIGHT = 16;
constexpr int SHIFTJIS_CHARSET = 128;
constexpr ColorRef OVERLAY_WHITE = gdi_rgb(0xFF, 0xFF, 0xFF);
constexpr ColorRef OVERLAY_GREY = gdi_rgb(0x60, 0x60, 0x70);
constexpr int OVERLAY_DARK_ROWS = 63;
constexpr int OVERLAY_HALF_ROWS = 2;
constexpr int THUMBNAIL_SCALE = 4;

struct Surface {
  BitmapHandle bitmap = 0;
  DcHandle dc = 0;
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;

  // A size of zero or less leaves the surface empty with bits null, which render_frame and the
  // captures test for.
  void create(int w, int h) {
    free();
    if (w <= 0 || h <= 0) return;
    void* memory = nullptr;
    bitmap = gdi_create_dib_section(w, h, 32, nullptr, &memory);
    bits = static_cast<uint32_t*>(memory);
    dc = gdi_create_compatible_dc(0);
    gdi_select_bitmap(dc, bitmap);
    width = w;
    height = h;
  }
  void free() {
    // The DC goes first because GDI does not delete a bitmap while it is selected into a DC. The
    // reset afterwards means a second free finds nothing to delete.
    if (dc) gdi_delete_dc(dc);
    if (bitmap) gdi_delete_bitmap(bitmap);
    *this = Surface{};
  }
};

// Everything a composition on the drawing thread reads.
struct ThreadInput {
  uint8_t gfx[FRAME_WIDTH * LAYER_LINES];
  uint8_t text[TEXT_LAYER_SIZE];
  uint8_t changed[LAYER_LINES];
  uint32_t gfx_colours[256];
  uint32_t text_colours[TEXT_COLOURS];
  bool graphics_on;
  bool text_on;
  bool display_enable;
  uint8_t key_shift;
};

// The smoothing maps: source index per destination index, and whether it
// blends with the following one.
struct SmoothMaps {
  // No real size matches -1, so the first vid_smooth call builds the maps.
  int w = -1, h = -1, sw = -1, sh = -1;
  int rows[MAX_FILTER_HEIGHT];
  bool row_blend[MAX_FILTER_HEIGHT];
  int columns[MAX_FILTER_WIDTH];
  bool column_blend[MAX_FILTER_WIDTH];
};

struct Pipeline {
  int width = FRAME_WIDTH;
  int height = FRAME_HEIGHT_400;
  Surface frame;
  Surface client;
  Surface overlay;
  std::atomic<uint32_t> running{0};
  HostEvent event;
  ModuleThread thread = nullptr;
  std::mutex lock;  // composition and presentation; captures and thumbnails
  ThreadInput input;
  // The immediate path's own copy of the changed lines, which render_frame clears when it is done.
  uint8_t present_changed[LAYER_LINES];
  LibraryHandle scaler_library = nullptr;
  VantroMemoryScreenFn scaler = nullptr;
  SmoothMaps maps;
  // The window's position before full screen, or -1 when none is kept.
  int saved_x = -1;
  int saved_y = -1;
  uint32_t capture_count = 0;
  // Set by the menu click and consumed by vid_present_tick, which does the actual restart.
  std::atomic<bool> restart{false};
  // Tells a wake-up that brings a frame from the one vid_draw_stop sends, since both set the same
  // event.
  std::atomic<bool> frame_pending{false};
  FontHandle overlay_font = 0;
};

Pipeline* pipeline = nullptr;
Pipeline& pipe() {
  // Created on first use without a lock, and created anew if called after the detach has deleted
  // it.
  if (!pipeline) pipeline = new Pipeline;
  return *pipeline;
}

// At the plug-in's detach the pipeline stops and goes with it. The detach
// runs its drops last registered first: one registered after the drawing
// thread's start runs before the detach waits for that thread.
void release_at_detach() {
  // Registered twice in a run with the drawing thread; the later call finds pipeline null and
  // returns. vid_frame_free has to come before the delete because the thread holds a reference to
  // the pipeline.
  module_on_detach(vid_host.module, [] {
    if (!pipeline) return;
    vid_frame_free();
    delete pipeline;
    pipeline = nullptr;
  });
}

// ---- presentation ----

uint32_t half_sum(uint32_t a, uint32_t b) { return ((a >> 1) & HALF_MASK) + ((b >> 1) & HALF_MASK); }

// Maps each destination index to the nearest source index, or to a pair to blend where it falls
// almost exactly on one. From 400 to 600 rows, indexes 0 to 6 give 0, 1, 2, 2+3 blended, 3, 4, 4+5
// blended. Both axes pass the same sh and h, so columns use the vertical ratio.
void build_map(int count, int source_count, int sh, int h, int* map, bool* blend) {
  int last = source_count - 1;
  for (int i = 0; i < count; ++i) {
    double s = static_cast<double>(i) * sh / h;
    int j = static_cast<int>(s + 0.5);
    double r = s - j;
    int index = j;
    bool blends = false;
    if (r > 0.1)
      index = j + 1;
    else if (r >= -0.1)
      blends = i != 0;
    // A blend reads index + 1, so the last source index is used unblended and nothing past it is
    // read.
    if (index >= last || (blends && j + 1 > last)) {
      index = std::min(index, last);
      blends = false;
    }
    map[i] = index;
    blend[i] = blends;
  }
}

void present_client(DcHandle target) {
  Pipeline& p = pipe();
  gdi_bit_blt(target, 0, 0, p.client.width, p.client.height, p.client.dc, 0, 0, SRCCOPY);
}

// The client and overlay bitmaps follow the window's client size.
void fit_client(int dw, int dh) {
  Pipeline& p = pipe();
  // The bitmaps are recreated only when the size changes; otherwise their contents carry over,
  // which vid_smooth needs because it writes only changed rows.
  if (p.client.width == dw && p.client.height == dh) return;
  p.client.create(dw, dh);
  p.overlay.create(dw, dh);
}

// Fits the frame into the client area with its proportions kept, centred between bars. Target is
// the window's DC or, when status texts are shown, the overlay's.
void present(DcHandle target, int dw, int dh, const uint8_t* changed) {
  Pipeline& p = pipe();
  int sw = p.frame.width, sh = p.frame.height;
  if (dw == sw && dh == sh) {
    gdi_bit_blt(target, 0, 0, sw, sh, p.frame.dc, 0, 0, SRCCOPY);
    return;
  }
  double sx = static_cast<double>(dw) / sw, sy = static_cast<double>(dh) / sh;
  double scale;
  int x = 0, y = 0, w = dw, h = dh;
  // The smaller ratio decides. A 640×400 frame in a 1600×800 client has ratios 2.5 and 2, so it is
  // drawn 1280×800 at x = 160.
  if (sx >= sy) {
    scale = sy;
    w = static_cast<int>(sw * sy);
    x = (dw - w) / 2;
  } else {
    scale = sx;
    h = static_cast<int>(sh * sx);
    y = (dh - h) / 2;
  }
  if (p.scaler) {
    // The scaler writes into the client bitmap, not the target, so the result still has to be
    // copied out.
    p.scaler(changed, p.client.bits, p.client.width, p.client.height, x, y, w, h, p.frame.bits, sw, sh);
    present_client(target);
  } else if (scale == static_cast<int>(scale) || !vid_settings.smoothing) {
    // Whole-number scales need no blending, so GDI stretches straight to the target even with
    // smoothing on.
    gdi_stretch_blt(target, x, y, w, h, p.frame.dc, 0, 0, sw, sh, SRCCOPY);
  } else {
    vid_smooth(p.frame.bits, sw, sh, p.client.bits, p.client.width, p.client.height, x, y, w, h, changed);
    present_client(target);
  }
}

// Darkens the bottom of the overlay and writes the texts on it. Present must have redrawn the
// picture there first, or the darkening would add up from frame to frame.
void draw_status_texts(uint8_t key_shift) {
  Pipeline& p = pipe();
  int w = p.overlay.width, h = p.overlay.height;
  uint32_t* bits = p.overlay.bits;
  // Bottom-up: the bottom rows come first in memory.
  for (int row = 0; row < std::min(h, OVERLAY_DARK_ROWS + OVERLAY_HALF_ROWS); ++row) {
    // The lowest 63 rows drop to a quarter of their brightness, 80h to 20h, and the two above them
    // to half as a soft edge.
    uint32_t* line = bits + static_cast<size_t>(row) * w;
    for (int x = 0; x < w; ++x)
      line[x] = row < OVERLAY_DARK_ROWS ? (line[x] >> 2) & QUARTER_MASK : (line[x] >> 1) & HALF_MASK;
  }
  // Made at the first use and kept for later frames.
  if (!p.overlay_font) {
    FontParams params{OVERLAY_FONT_HEIGHT, 0, SHIFTJIS_CHARSET, OVERLAY_FACE};
    p.overlay_font = gdi_create_font(params);
  }
  gdi_select_font(p.overlay.dc, p.overlay_font);
  gdi_set_bk_mode(p.overlay.dc, BK_TRANSPARENT);
  const StatusTexts* texts = vid_host.status_texts;
  // Centres the text block, which is as wide as the frame; in a narrower window x0 is negative and
  // the left end is cut off.
  int x0 = (w - FRAME_WIDTH) / 2;
  struct Place {
    int x, y;
  };
  const Place places[3] = {{x0 + 4, h - 57}, {x0, h - 37}, {x0, h - 22}};
  gdi_set_text_color(p.overlay.dc, OVERLAY_WHITE);
  // strnlen bounds the read, so a text that fills its array without a terminator is still handled.
  for (int i = 0; i < 3; ++i)
    gdi_text_out(p.overlay.dc, places[i].x, places[i].y, std::string(texts->text[i], strnlen(texts->text[i], sizeof texts->text[i])));
  gdi_set_text_color(p.overlay.dc, (key_shift & SHIFT_CAPS) ? OVERLAY_WHITE : OVERLAY_GREY);
  gdi_text_out(p.overlay.dc, x0 + 604, h - 57, "CAPS");
  gdi_set_text_color(p.overlay.dc, (key_shift & SHIFT_KANA) ? OVERLAY_WHITE : OVERLAY_GREY);
  gdi_text_out(p.overlay.dc, x0 + 564, h - 57, "KANA");
}

// Composes the changed lines and presents them; the lock is held.
void render_frame(const ComposeSource& source, uint8_t key_shift) {
  Pipeline& p = pipe();
  // The frame surface is empty after vid_draw_stop, so there is nothing to draw into.
  if (!p.frame.bits) return;
  // Composition comes before the window checks, so the frame bitmap is up to date for captures
  // even when nothing can be shown.
  compose_lines(source, p.frame.bits, p.frame.height);
  WhwWindow window = vid_host.main_window;
  int rect[4];
  if (window && gui_get_window_rect(window, rect) && rect[2] > 0 && rect[3] > 0) {
    int dw = rect[2], dh = rect[3];
    fit_client(dw, dh);
    DcHandle window_dc = gdi_get_dc(window);
    if (window_dc) {
      const StatusTexts* texts = vid_host.status_texts;
      if (texts && texts->shown) {
        // Picture and texts are put together off screen and reach the window in one copy, so the
        // dark band never appears without its text.
        present(p.overlay.dc, dw, dh, source.changed);
        draw_status_texts(key_shift);
        gdi_bit_blt(window_dc, 0, 0, dw, dh, p.overlay.dc, 0, 0, SRCCOPY);
      } else {
        present(window_dc, dw, dh, source.changed);
      }
      gdi_release_dc(window, window_dc);
    }
  }
  // The flags are cleared only after compose_lines and present have both read them. The cast
  // relies on changed pointing at present_changed or the thread's input, both writable.
  std::memset(const_cast<uint8_t*>(source.changed), 0, LAYER_LINES);
}

void render_input() {
  Pipeline& p = pipe();
  ThreadInput& in = p.input;
  ComposeSource source{in.gfx, in.text, in.changed, in.gfx_colours, in.text_colours,
                       in.graphics_on, in.text_on, in.display_enable};
  std::lock_guard<std::mutex> guard(p.lock);
  render_frame(source, in.key_shift);
}

// A frame handed off before a stop is still drawn.
void draw_thread() {
  Pipeline& p = pipe();
  while (p.running.load()) {
    // The time limit only slices the wait; the loop goes on until the event is really set.
    while (!p.event.wait(WAIT_SLICE_MS)) {
    }
    // The exchange takes the frame once, so a wake-up from vid_draw_stop alone draws nothing.
    if (p.frame_pending.exchange(false) && vid_settings.draw_thread) render_input();
    // The reset comes last: an unset event tells vid_frame_end that it may overwrite the input.
    p.event.reset();
  }
}

// Without a host read function both key indicators show as off.
uint8_t key_shift_byte() { return vid_host.read8 ? vid_host.read8(KEY_SHIFT_BYTE) : 0; }

// The scaler in force: none unless the setting asks for it.
void load_scaler() {
  Pipeline& p = pipe();
  // The pointer is cleared before its library is closed. If the open or the symbol lookup fails it
  // stays null, and present uses its own scaling.
  p.scaler = nullptr;
  if (p.scaler_library) library_close(p.scaler_library);
  p.scaler_library = nullptr;
  if (!vid_settings.vantro_plugin) return;
  p.scaler_library = library_open(host_file_from_windows_path(vid_host.base_directory + SCALER_PATH), nullptr);
  if (p.scaler_library)
    p.scaler = reinterpret_cast<VantroMemoryScreenFn>(library_symbol(p.scaler_library, SCALER_EXPORT));
}

// ---- files ----

// An empty or relative capture folder lies under the base directory.
std::string capture_folder(std::string dir) {
  // A leading slash, a leading backslash or a drive such as D: counts as absolute. Nothing adds a
  // separator on joining, so base_directory has to end with one.
  bool absolute = !dir.empty() && (dir[0] == '/' || dir[0] == '\\' || (dir.size() > 1 && dir[1] == ':'));
  return absolute ? dir : vid_host.base_directory + dir;
}

}  // namespace

// Redraws only rows whose source lines changed, in two passes: rows taken from one source row
// first, then blended rows, which may average the finished rows around them.
void vid_smooth(const uint32_t* frame, int sw, int sh, uint32_t* client, int cw, int ch, int x, int y, int w, int h,
                const uint8_t* changed) {
  // Width and height are cut to the maps' size and to what is left of the client bitmap right of x
  // and below y.
  w = std::min({w, MAX_FILTER_WIDTH, cw - x});
  h = std::min({h, MAX_FILTER_HEIGHT, ch - y});
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || sw <= 0 || sh <= 0) return;
  SmoothMaps& m = pipe().maps;
  // The maps depend only on the four sizes, so they are kept until one of them changes.
  if (m.w != w || m.h != h || m.sw != sw || m.sh != sh) {
    build_map(h, sh, sh, h, m.rows, m.row_blend);
    build_map(w, sw, sh, h, m.columns, m.column_blend);
    m.w = w;
    m.h = h;
    m.sw = sw;
    m.sh = sh;
  }
  // Bitmaps are stored bottom-up: picture row 0 at y = 0 in an 800-row client is memory row 799.
  auto dest_row = [&](int i) { return client + static_cast<size_t>(ch - 1 - (y + i)) * cw + x; };
  // A source row through the column map: a blended column averages the
  // pixel with its right neighbour.
  auto source_pixel = [&](int j, int k) {
    const uint32_t* src = frame + static_cast<size_t>(sh - 1 - j) * sw;
    int c = m.columns[k];
    // Reading c + 1 stays inside the row because build_map never blends the last column.
    return m.column_blend[k] ? half_sum(src[c], src[c + 1]) : src[c];
  };
  for (int i = 0; i < h; ++i) {
    if (m.row_blend[i] || !changed[m.rows[i]]) continue;
    uint32_t* out = dest_row(i);
    for (int k = 0; k < w; ++k) out[k] = source_pixel(m.rows[i], k) | LOW_BITS;
  }
  // A blended row between two rows built from the source is their average;
  // one at an edge or beside another blended row (a picture of half the
  // source's size or less) averages its two source rows itself, so every
  // row is built at every size.
  for (int i = 0; i < h; ++i) {
    if (!m.row_blend[i]) continue;
    int j = m.rows[i];
    // A blended row depends on two source rows, so a change in either one redraws it.
    if (!changed[j] && !(j + 1 < sh && changed[j + 1])) continue;
    uint32_t* out = dest_row(i);
    // The first pass must be finished before this, since the row below is read as well. At 400 to
    // 600 rows, row 3 averages rows 2 and 4, which show source rows 2 and 3.
    if (i > 0 && i < h - 1 && !m.row_blend[i - 1] && !m.row_blend[i + 1]) {
      const uint32_t* above = dest_row(i - 1);
      const uint32_t* below = dest_row(i + 1);
      for (int k = 0; k < w; ++k) out[k] = half_sum(above[k], below[k]) | LOW_BITS;
    } else {
      for (int k = 0; k < w; ++k) out[k] = half_sum(source_pixel(j, k), source_pixel(j + 1, k)) | LOW_BITS;
    }
  }
}

// Creates the surfaces and lets frames through; it does nothing while already running. The drawing
// thread itself starts later, in vid_frame_end.
void vid_draw_start() {
  static bool release_registered = false;
  if (!release_registered) release_at_detach();
  release_registered = true;
  Pipeline& p = pipe();
  if (p.running.load()) return;
  p.frame.create(p.width, p.height);
  // The rectangle stays zero without a window, which leaves the client and overlay surfaces empty.
  int rect[4] = {0, 0, 0, 0};
  if (vid_host.main_window) gui_get_window_rect(vid_host.main_window, rect);
  p.client.create(rect[2], rect[3]);
  p.overlay.create(rect[2], rect[3]);
  // The new frame bitmap holds no picture yet, so each line has to be composed once.
  compose_mark_all_lines();
  load_scaler();
  p.event.reset();
  // Set last, because vid_frame_end starts drawing as soon as it sees this.
  p.running.store(1);
}

void vid_draw_stop() {
  Pipeline& p = pipe();
  // Cleared before the event is set, so the woken thread sees 0 and leaves its loop instead of
  // waiting again.
  p.running.store(0);
  p.event.set();
  if (p.thread) {
    // Waits without limit for the thread to end; only then may the surfaces it draws into be
    // freed.
    while (!module_thread_wait(p.thread, WAIT_SLICE_MS)) {
    }
    module_thread_close(p.thread);
    p.thread = nullptr;
  }
  // Left set, the event would make vid_frame_end take the pipeline for busy after the next start.
  p.event.reset();
  // A capture or thumbnail may still be reading the frame bitmap, so freeing waits for the lock.
  std::lock_guard<std::mutex> guard(p.lock);
  p.frame.free();
  p.client.free();
  p.overlay.free();
}

void vid_frame_resize(int width, int height) {
  Pipeline& p = pipe();
  // The same size is ignored only while running; a stopped pipeline is started again through
  // vid_resize_window.
  if (p.running.load() && p.width == width && p.height == height) return;
  vid_draw_stop();
  p.width = width;
  p.height = height;
  vid_resize_window();
}

void vid_frame_end() {
  Pipeline& p = pipe();
  if (!p.running.load()) return;
  if (!vid_settings.draw_thread) {
    // Flags are moved to a private copy and cleared at once, so lines changed from here on count
    // for the next frame.
    std::memcpy(p.present_changed, layers.line_changed, LAYER_LINES);
    std::memset(layers.line_changed, 0, LAYER_LINES);
    ComposeSource source = compose_source();
    source.changed = p.present_changed;
    uint8_t shift = key_shift_byte();
    std::lock_guard<std::mutex> guard(p.lock);
    render_frame(source, shift);
    return;
  }
  // The flags in line_changed are not cleared on this path, so the dropped frame's lines go out
  // with the next one.
  if (p.event.wait(0)) return;  // busy: this frame is dropped
  // The thread starts with the first frame handed to it.
  if (!p.thread) {
    p.thread = module_thread_start(vid_host.module, draw_thread);
    // A failed start also leaves the flags alone, and the next frame tries again.
    if (!p.thread) return;
    release_at_detach();
  }
  ThreadInput& in = p.input;
  std::memcpy(in.changed, layers.line_changed, LAYER_LINES);
  std::memset(layers.line_changed, 0, LAYER_LINES);
  ComposeSource source = compose_source();
  // Both layers are copied whole because emulation goes on changing them while the thread
  // composes.
  std::memcpy(in.gfx, source.gfx, sizeof in.gfx);
  std::memcpy(in.text, source.text, sizeof in.text);
  std::memcpy(in.gfx_colours, gfx_colours, sizeof in.gfx_colours);
  std::memcpy(in.text_colours, text_colours, sizeof in.text_colours);
  in.graphics_on = source.graphics_on;
  in.text_on = source.text_on;
  in.display_enable = source.display_enable;
  in.key_shift = key_shift_byte();
  // Has to precede the event, or the thread could wake, see no frame and skip it.
  p.frame_pending.store(true);
  p.event.set();
}

void vid_frame_free() {
  // The thread may be inside the scaler, so it has to end before the library is closed.
  vid_draw_stop();
  Pipeline& p = pipe();
  p.scaler = nullptr;
  if (p.scaler_library) library_close(p.scaler_library);
  p.scaler_library = nullptr;
}

void vid_resize_window() {
  Pipeline& p = pipe();
  WhwWindow window = vid_host.main_window;
  if (window) {
    int k = std::clamp(vid_settings.window_scale, 0, WINDOW_SCALE_MAX);
    // Sizes go in half steps: scale 0 is 1×, 1 is 1.5× and 5 is 3.5×.
    int cw = (k + 2) * FRAME_WIDTH / 2, ch = (k + 2) * p.height / 2;
    int desktop_w = 0, desktop_h = 0;
    host_screen_size(&desktop_w, &desktop_h);
    int rect[4];
    if (vid_settings.fullscreen) {
      // Saved only when no position is held, so a second call in full screen does not replace it
      // with 0, 0.
      if (gui_get_window_rect(window, rect) && p.saved_x < 0) {
        p.saved_x = rect[0];
        p.saved_y = rect[1];
      }
      gui_set_window_pos(window, 0, 0);
      gui_set_window_size(window, desktop_w, desktop_h);
    } else {
      int before[4] = {-1, -1, -1, -1};
      // Repeats until two passes report the same rectangle, at most ten times, because the size
      // the window takes may differ from the one asked for.
      for (int pass = 0; pass < WINDOW_MOVE_PASSES; ++pass) {
        if (p.saved_x >= 0) gui_set_window_pos(window, p.saved_x, p.saved_y);
        gui_set_window_size(window, cw, ch);
        if (!gui_get_window_rect(window, rect) || std::equal(rect, rect + 4, before)) break;
        std::copy(rect, rect + 4, before);
      }
      if (gui_get_window_rect(window, rect)) {
        int x = rect[0], y = rect[1];
        // A window at x = 1500, 960 wide, on a 1920-wide desktop moves to 960. The clamp to 0
        // comes after, so a window larger than the desktop keeps its top left corner visible.
        if (x + rect[2] > desktop_w) x = desktop_w - rect[2];
        if (y + rect[3] > desktop_h) y = desktop_h - rect[3];
        x = std::max(x, 0);
        y = std::max(y, 0);
        if (x != rect[0] || y != rect[1]) gui_set_window_pos(window, x, y);
      }
      // Forgotten once used, so the next change to full screen saves a fresh position.
      p.saved_x = p.saved_y = -1;
    }
  }
  if (window) display_set_cooperative_level(window, vid_settings.fullscreen);
  ScreenService* screen = vid_host.block ? vid_host.block->screen : nullptr;
  if (screen && screen->set_full_screen) screen->set_full_screen(vid_settings.fullscreen ? 1 : 0);
  vid_draw_start();
}

void vid_present_tick() {
  Pipeline& p = pipe();
  // The exchange clears the request as it reads it, so several clicks before a tick cause one
  // restart.
  if (!p.restart.exchange(false)) return;
  vid_draw_stop();
  vid_resize_window();
}

bool vid_capture_bmp(const uint32_t* bits, int width, int height, const std::string& path) {
  if (!bits || width <= 0 || height <= 0) return false;
  // The converter takes rows top first.
  std::vector<uint32_t> top_down(static_cast<size_t>(width) * height);
  // Copies the rows in reverse, so callers must pass a bottom-up bitmap.
  for (int row = 0; row < height; ++row)
    std::memcpy(&top_down[static_cast<size_t>(row) * width], bits + static_cast<size_t>(height - 1 - row) * width,
                static_cast<size_t>(width) * 4);
  std::vector<uint8_t> rows;
  display_convert_to_dib(reinterpret_cast<const uint8_t*>(top_down.data()), width * 4, width, height,
                         DISPLAY_FORMAT_RGB32, &rows);
  return display_write_dib_file(path, rows.data(), width, height, false);
}

void vid_write_thumbnail(uint32_t slot) {
  // The slot becomes a single digit in the name, hence the limit of 9.
  if (slot > 9 || vid_host.thumbnail_path.empty()) return;
  std::string path = vid_host.thumbnail_path;
  size_t dot = path.rfind(".bmp");
  if (dot == std::string::npos) return;
  // The digit goes before the extension: slot 3 turns shot.bmp into shot3.bmp.
  path.insert(dot, 1, static_cast<char>('0' + slot));
  Pipeline& p = pipe();
  std::vector<uint32_t> small;
  int tw, th;
  {
    // The lock covers only the shrinking; the file is written after it is released, so drawing
    // does not wait for the disk.
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.frame.bits) return;
    tw = p.frame.width / THUMBNAIL_SCALE;
    th = p.frame.height / THUMBNAIL_SCALE;
    small.assign(static_cast<size_t>(tw) * th, 0);
    for (int ty = 0; ty < th; ++ty)
      for (int tx = 0; tx < tw; ++tx) {
        uint32_t sum = 0;
        for (int dy = 0; dy < THUMBNAIL_SCALE; ++dy)
          for (int dx = 0; dx < THUMBNAIL_SCALE; ++dx) {
            // Rows are taken in memory order, so the small picture stays bottom-up as
            // vid_capture_bmp expects.
            uint32_t pixel = p.frame.bits[static_cast<size_t>(ty * THUMBNAIL_SCALE + dy) * p.frame.width +
                                          tx * THUMBNAIL_SCALE + dx];
            // Dividing by 16 before adding keeps channels apart: sixteen pixels give at most 16 ×
            // 15 = F0h.
            sum += (pixel >> 4) & SIXTEENTH_MASK;
          }
        // Adding the high nibble again stretches the range, so white comes out as F0h + 0Fh = FFh.
        small[static_cast<size_t>(ty) * tw + tx] = sum + ((sum >> 4) & SIXTEENTH_MASK);
      }
  }
  vid_capture_bmp(small.data(), tw, th, host_file_from_windows_path(path));
}

void WHW_CALL vid_disp_item_click() {
  VidoraSettings settings = vid_config_read(vid_host.ini_path);
  settings.fullscreen = !settings.fullscreen;
  // Only the full-screen choice goes live; other values read from the file are written back
  // without being applied.
  vid_settings.fullscreen = settings.fullscreen;
  vid_config_write(vid_host.ini_path, settings);
  pipe().restart.store(true);
}

int WHW_CALL vid_disp_item_text(char* out) {
  const char* text = vid_settings.fullscreen ? " full " : "window";
  std::strcpy(out, text);
  // The length returned counts the terminator: both texts have six characters, so out needs seven
  // bytes.
  return static_cast<int>(std::strlen(text)) + 1;
}

void WHW_CALL vid_capture_click() {
  VidoraSettings settings = vid_config_read(vid_host.ini_path);
  HostLocalTime t = host_local_time();
  char name[32];
  // The name resolves to one second, so two captures within the same second share a file name.
  std::snprintf(name, sizeof name, "%02d%02d%02d_%02d%02d%02d.bmp", t.year % 100, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string path = host_file_from_windows_path(capture_folder(settings.capture_dir) + name);
  Pipeline& p = pipe();
  bool written;
  {
    // Held through the file write, because the frame bitmap is read directly; a stopped pipeline
    // has null bits and the capture reports failure.
    std::lock_guard<std::mutex> guard(p.lock);
    written = vid_capture_bmp(p.frame.bits, p.frame.width, p.frame.height, path);
  }
  // Only a file written counts; one that could not be says so.
  if (!written) {
    vid_show_message(("  Capture failed : " + path).c_str());
    return;
  }
  ++p.capture_count;
}

int WHW_CALL vid_capture_text(char* out) {
  // A count of 12 gives 000012 and returns 7, terminator included.
  return std::sprintf(out, "%06u", static_cast<unsigned>(pipe().capture_count)) + 1;
}
