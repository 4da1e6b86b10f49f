// The status bar and the title text. Devices store bytes and counters; the
// status thread turns them into part redraws and the window title every
// 200 ms; the parts are drawn on the GUI thread.
#include "ui/statusbar.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/app.h"
#include "app/notices.h"
#include "devices/mouse.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "platform/gui_menu.h"
#include "platform/gui_statusbar.h"
#include "ui/menu.h"
#include "video/display_geometry.h"
#include "video/video.h"

namespace {

// Keeps one Bar record between the code that reports activity and the code that paints it. Setters
// such as ui_lamp_access, ui_indicator_fast and ui_sound_level store values; ui_statusbar_update
// compares them with what was last shown and posts the parts that differ; ui_statusbar_draw_item
// then paints from the settled state. The title takes its own path, through title_dirty and
// ui_update_title. Reported values are atomics, while the media names are strings guarded by
// names_mutex. ui_statusbar_init must come before ui_statusbar_show, which does nothing without a
// window.
constexpr int POSITIONS = 6;
constexpr int LAMP_POSITIONS = 5;
constexpr int TILE = 16;
constexpr int BAND = 18;  // the drawing band inside a part
constexpr int METER_WIDTH = 60;
constexpr int METER_STRIP = 4;
constexpr int32_t METER_MAX = 10;
// One above METER_MAX, so it cannot equal a target and the next update has to redraw.
constexpr int32_t METER_FORCE = 11;
constexpr int32_t METER_FALL = 2;
constexpr int32_t METER_DIVISOR = 2000;
constexpr uintptr_t MESSAGE_TIMER = 2;
constexpr size_t TITLE_MAX = 1024;
constexpr ColorRef BUTTON_FACE = gdi_rgb(192, 192, 192);
constexpr ColorRef WINDOW_TEXT = gdi_rgb(0, 0, 0);

// Where each position is shown: separate parts, compact parts.
constexpr int PART_SEPARATE[POSITIONS] = {1, 2, 4, 3, 3, 4};
// Several positions may share a part, so a change to one repaints its neighbours too. The drawing
// code must agree with both tables: separate part 3 paints HD and CD, compact part 1 paints four
// lamps.
constexpr int PART_COMPACT[POSITIONS] = {1, 1, 2, 1, 1, 2};

// access holds the last reported state, so that a steady signal counts once; counter collects
// accesses until the next update; shown is the lamp state last chosen and picks the picture to
// draw.
struct Position {
  std::atomic<bool> access{false};
  std::atomic<int32_t> counter{0};
  std::atomic<bool> media{false};
  std::atomic<int32_t> shown{0};
};

// value is what was reported and shadow what the last update saw; a difference causes one redraw
// of the indicator part.
struct Indicator {
  std::atomic<bool> value{false};
  bool shadow = false;
};

struct Bar {
  WindowHandle window = 0;
  std::atomic<bool> shown{false};
  int offset = 0;
  bool separate = false;
  Position positions[POSITIONS];
  std::mutex names_mutex;
  std::string names[3];
  uintptr_t message_timer = 0;
  bool message_timed = false;  // the text shown goes when the message timer fires
  Indicator mouse, fast, windrv;
  std::atomic<int32_t> meter_target{0};
  std::atomic<int32_t> meter_shown{0};
  std::atomic<int32_t> fps{0}, speed{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> title_dirty{false};
  std::atomic<bool> layout_pending{false};
  std::string prefix;
  BitmapHandle bitmaps[7] = {};
};

Bar bar;

constexpr int BITMAP_IDS[7] = {BITMAP_FD0_LAMP, BITMAP_FD1_LAMP, BITMAP_HD_LAMP, BITMAP_CD_LAMP,
                               BITMAP_METER2,   BITMAP_METER1,   BITMAP_INDICATORS};
enum BitmapIndex { FD0, FD1, HD, CD, METER2, METER1, INDICATORS };

constexpr const char* NO_DISK = "No disk";

int part_of(int pos) { return bar.separate ? PART_SEPARATE[pos] : PART_COMPACT[pos]; }

void post_part(int part) { gui_statusbar_set_text(bar.window, part, "", SBT_OWNERDRAW); }

void layout() {
  // Leaving here keeps layout_pending set, so a request made in full screen is carried out by a
  // later update.
  if (!bar.shown || ui_fullscreen) return;
  int w = ui_client_width;
  int e = gui_system_metric(SM_CXEDGE);
  bar.separate = settings.StatusAppearance & LOOK_FD_NAMES;
  std::vector<int> edges;
  if (bar.separate) {
    int k = w * 7 / 32;  // x 0.21875
    // The last two lamps need 2 * 16 pixels plus an edge on either side. With w = 640 and e = 2, k
    // is 140 and the edges are 260, 400, 540, 576 and -1, where -1 means up to the right end; 576
    // - 540 = 36 fits the lamps exactly.
    edges = {w - 2 * e - 96 - 2 * k, w - 2 * e - 96 - k, w - 2 * e - 96, w - 64, -1};
  } else {
    // Four lamps need 64 pixels plus the two edges, which is the distance from here to w - 64.
    edges = {w - 2 * e - 128, w - 64, -1};
  }
  gui_statusbar_set_parts(bar.window, edges);
  gui_statusbar_set_text(bar.window, 0, "", SBT_NOBORDERS);
  for (int part = 1; part < static_cast<int>(edges.size()); ++part) post_part(part);
  int rect[4];
  gui_statusbar_part_rect(bar.window, 1, rect);
  int h = rect[3] - rect[1];
  // Centres the band: a part 20 high gives an offset of 1, and a part lower than the band gives 0.
  bar.offset = h > BAND ? (h - BAND) / 2 : 0;
  bar.layout_pending = false;
}

// The main window grows or shrinks by the bar's height, so the room left for the picture stays the
// same.
void resize_main(int delta) {
  int rect[4];
  if (!gui_get_window_rect(app_main_window, rect)) return;
  gui_set_window_size(app_main_window, rect[2], rect[3] + delta);
}

// A message shown without a time since the timer began stays.
void clear_message(WindowHandle window, uint32_t, uintptr_t id, uint32_t) {
  if (bar.message_timed) gui_statusbar_set_text(bar.window, 0, "", SBT_NOBORDERS);
  // One firing ends the timer, and the zero in message_timer lets the next timed message start a
  // new one.
  gui_kill_timer(window, id);
  bar.message_timer = 0;
  bar.message_timed = false;
}

// One blit from a bar bitmap.
void blit(DcHandle dc, DcHandle memory, BitmapIndex bitmap, int x, int y, int width, int height, int sx, int sy) {
  gdi_select_bitmap(memory, bar.bitmaps[bitmap]);
  gdi_bit_blt(dc, x, y, width, height, memory, sx, sy, SRCCOPY);
}

void draw_lamp(DcHandle dc, DcHandle memory, BitmapIndex bitmap, int pos, int x, int y) {
  // The lamp pictures stand side by side, 16 wide, so state 2 is taken from x = 32.
  blit(dc, memory, bitmap, x, y, TILE, TILE, bar.positions[pos].shown.load() * TILE, 0);
}

void draw_name(DcHandle dc, int pos, int x, int y) {
  if (!bar.positions[pos].media) return;
  std::string name;
  {
    // The name is copied under the lock and drawn after it is released, so a slow drawing call
    // does not hold up a media change.
    std::lock_guard<std::mutex> lock(bar.names_mutex);
    name = bar.names[pos];
  }
  gdi_set_bk_color(dc, BUTTON_FACE);
  gdi_set_text_color(dc, WINDOW_TEXT);
  gdi_text_out(dc, x, y, name);
}

void draw_indicators(DcHandle dc, DcHandle memory, const int rect[4]) {
  int left = rect[0], top = rect[1] + bar.offset;
  int32_t level = bar.meter_shown.load();
  level = std::clamp(level, 0, METER_MAX);
  bool meter = settings.StatusAppearance & (LOOK_METER1 | LOOK_METER2);
  if (settings.StatusAppearance & LOOK_METER1) {
    // This bitmap has one strip for two levels, the other one strip for each: level 7 reads from y
    // = 3 * 4 = 12 here and from 7 * 4 = 28 there.
    blit(dc, memory, METER1, left, rect[3] - METER_STRIP, METER_WIDTH, METER_STRIP, 0, level / 2 * METER_STRIP);
  } else if (settings.StatusAppearance & LOOK_METER2) {
    blit(dc, memory, METER2, left, rect[3] - METER_STRIP, METER_WIDTH, METER_STRIP, 0, level * METER_STRIP);
  }
  // Without a meter, 4 centres the 10-high pictures in the 18-high band; with one they move up to
  // leave the bottom strip to it.
  int band = top + (meter ? 1 : 4);
  blit(dc, memory, INDICATORS, left, band, 10, 10, mouse_is_captured() ? 26 : 38, 0);
  if (bar.positions[STATUS_PART_ICM].media) {
    blit(dc, memory, INDICATORS, left + 14, band, 16, 10, 0, 14);
  } else if (bar.windrv.shadow) {
    blit(dc, memory, INDICATORS, left + 14, band, 16, 10, 16, 14);
  }
  blit(dc, memory, INDICATORS, rect[2] - 28, band + 1, 26, 7, 0, emu_fast_mode ? 0 : 7);
}

// A path without a separator comes back whole, and one that ends in a separator gives an empty
// name.
std::string file_name(const std::string& path) {
  // Both separators: a name may come from a Windows-style path.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void ui_statusbar_init() {
  for (int i = 0; i < 7; ++i) bar.bitmaps[i] = gdi_load_bitmap(gui_module_main(), BITMAP_IDS[i]);
  bar.window = gui_statusbar_create(app_main_window, STATUSBAR_ID);
  bar.shown = false;
  bar.prefix = std::string(app_ui_english ? APP_TITLE_ENGLISH : APP_TITLE_JAPANESE) + " ";
  {
    std::lock_guard<std::mutex> lock(bar.names_mutex);
    for (std::string& name : bar.names) name = NO_DISK;
  }
  for (Position& p : bar.positions) {
    p.access = false;
    p.counter = 0;
    p.media = false;
    p.shown = 0;
  }
  bar.fast.value = false;
  bar.fast.shadow = false;
  bar.windrv.value = false;
  bar.windrv.shadow = false;
  bar.mouse.value = false;
  bar.mouse.shadow = false;
  bar.meter_target = 0;
  bar.meter_shown = 0;
  bar.fps = 0;
  bar.speed = 0;
  bar.paused = false;
  bar.layout_pending = false;
  bar.message_timer = 0;
  bar.message_timed = false;
  bar.title_dirty = true;
}

void ui_statusbar_shutdown() {
  if (bar.message_timer) gui_kill_timer(app_main_window, MESSAGE_TIMER);
  bar.message_timer = 0;
  if (bar.window) gui_destroy_window(bar.window);
  bar.window = 0;
  bar.shown = false;
  for (BitmapHandle& bitmap : bar.bitmaps) {
    gdi_delete_bitmap(bitmap);
    bitmap = 0;
  }
}

void ui_statusbar_show() {
  if (bar.shown || !bar.window || ui_fullscreen) return;
  gui_show_window(bar.window, 1);
  // The bar takes the main window's width, which may have changed while hidden.
  gui_post_message(bar.window, WM_SIZE, 0, 0);
  resize_main(GUI_STATUSBAR_HEIGHT);
  // This must come before layout, which returns at once while shown is false.
  bar.shown = true;
  layout();
}

void ui_statusbar_hide() {
  if (!bar.shown || ui_fullscreen) return;
  gui_show_window(bar.window, 0);
  resize_main(-GUI_STATUSBAR_HEIGHT);
  bar.shown = false;
}

void ui_statusbar_reset() {
  for (int pos = 0; pos < LAMP_POSITIONS; ++pos) {
    bar.positions[pos].counter = 0;
    bar.positions[pos].access = false;
  }
}

int32_t ui_statusbar_height() { return bar.window ? GUI_STATUSBAR_HEIGHT : 0; }
bool ui_statusbar_shown() { return bar.shown; }
void ui_statusbar_request_layout() { bar.layout_pending = true; }
void ui_meter_force_redraw() { bar.meter_shown = METER_FORCE; }

void ui_status_message(const std::string& text, int32_t milliseconds) {
  // The line a person would read; recorded so whole runs can be checked.
  gui_log_effect("status", text);
  if (!bar.shown) return;
  gui_statusbar_set_text(bar.window, 0, text, SBT_NOBORDERS);
  bar.message_timed = milliseconds >= 1;
  // A timer that is already running is not restarted, so a second timed message shares the time
  // left of the first.
  if (bar.message_timer == 0 && milliseconds >= 1) {
    bar.message_timer = gui_set_timer(app_main_window, MESSAGE_TIMER, static_cast<uint32_t>(milliseconds), clear_message);
  }
}

void ui_status_failure(const std::string& text, int32_t milliseconds, const std::string& box_text) {
  ui_status_message(text, milliseconds);
  // With the bar hidden the message was merely logged, so a notice takes its place, with the
  // longer text if there is one.
  if (!bar.shown) app_notice(box_text.empty() ? text : box_text);
}

void ui_status_clear_lasting() {
  // A timed message shown since (a refused image, say) stays its time.
  if (bar.message_timed && bar.message_timer) return;
  ui_status_message("", 0);
}

void ui_set_media_name(int pos, const std::string& path) {
  if (pos < 0 || pos > 2) return;
  // The headless log records the name (empty on eject) so whole runs can be checked.
  gui_log_fields("media", {std::to_string(pos), path.empty() ? std::string() : file_name(path)});
  MenuHandle menu = static_cast<MenuHandle>(app_main_menu);
  int item = MENU_CMD_MEDIA_NAME + pos;
  if (!path.empty()) {
    std::string name = file_name(path);
    {
      std::lock_guard<std::mutex> lock(bar.names_mutex);
      bar.names[pos] = name;
    }
    gui_set_menu_item_text(menu, item, name);
    gui_enable_menu_item(menu, item, true);
    bar.positions[pos].media = true;
    // Makes the next update see a difference even when the lamp state is the same as before;
    // otherwise swapping one disk for another could leave the old name on the bar.
    bar.positions[pos].shown = -1;
  } else {
    // The card at position 2 keeps its old string; the title tests the media flag before it uses
    // the name.
    if (pos < 2) {
      std::lock_guard<std::mutex> lock(bar.names_mutex);
      bar.names[pos] = NO_DISK;
    }
    gui_set_menu_item_text(menu, item, pos < 2 ? MENU_NO_DISK : MENU_NO_CARD);
    gui_enable_menu_item(menu, item, false);
    bar.positions[pos].media = false;
  }
  gui_draw_menu_bar(app_main_window);
  bar.title_dirty = true;
}

void ui_statusbar_draw_item(const DrawItem* item) {
  // The memory context lives for this one call, and the blits select their bitmap into it, so it
  // has to be deleted on the way out.
  DcHandle memory = gdi_create_compatible_dc(item->dc);
  const int* rect = item->rect;
  int left = rect[0], top = rect[1] + bar.offset;
  DcHandle dc = item->dc;
  if (bar.separate) {
    switch (item->item) {
      case 1:
        draw_lamp(dc, memory, FD0, STATUS_PART_FD0, left, top);
        draw_name(dc, STATUS_PART_FD0, left + 22, top + 2);
        break;
      case 2:
        draw_lamp(dc, memory, FD1, STATUS_PART_FD1, left, top);
        draw_name(dc, STATUS_PART_FD1, left + 22, top + 2);
        break;
      case 3:
        draw_lamp(dc, memory, HD, STATUS_PART_HD, left, top);
        draw_lamp(dc, memory, CD, STATUS_PART_CD, left + TILE, top);
        break;
      case 4: draw_indicators(dc, memory, rect); break;
      default: break;
    }
  } else if (item->item == 1) {
    draw_lamp(dc, memory, FD0, STATUS_PART_FD0, left, top);
    draw_lamp(dc, memory, FD1, STATUS_PART_FD1, left + TILE, top);
    draw_lamp(dc, memory, HD, STATUS_PART_HD, left + 2 * TILE, top);
    draw_lamp(dc, memory, CD, STATUS_PART_CD, left + 3 * TILE, top);
  } else if (item->item == 2) {
    draw_indicators(dc, memory, rect);
  }
  gdi_delete_dc(memory);
}

void ui_statusbar_invalidate_part(int pos) {
  if (bar.shown && pos >= 0 && pos < POSITIONS) post_part(part_of(pos));
}

void ui_update_title() {
  // The flag is cleared before the values are read, so a change that arrives while the title is
  // being built sets it again and the next call picks it up.
  if (!bar.title_dirty.exchange(false)) return;
  std::string title = bar.prefix;
  int32_t look = settings.StatusAppearance;
  if (!bar.paused) {
    char rates[64] = "";
    bool fps = look & LOOK_TITLE_FPS, speed = look & LOOK_TITLE_SPEED;
    if (fps && speed) {
      std::snprintf(rates, sizeof rates, "- %dFPS : %d%%   ", bar.fps.load(), bar.speed.load());
    } else if (fps) {
      std::snprintf(rates, sizeof rates, "- %dFPS   ", bar.fps.load());
    } else if (speed) {
      std::snprintf(rates, sizeof rates, "- %d%%   ", bar.speed.load());
    }
    title += rates;
    if (!settings.StatusBar && (look & LOOK_TITLE_NAMES)) {
      std::lock_guard<std::mutex> lock(bar.names_mutex);
      for (int drive = 0; drive < 2; ++drive) {
        if (bar.positions[drive].media) title += "[" + std::to_string(drive) + "]" + bar.names[drive] + "   ";
      }
      if (bar.positions[STATUS_PART_ICM].media) title += "[ICM]" + bar.names[STATUS_PART_ICM];
    }
  }
  if (title.size() > TITLE_MAX) title.resize(TITLE_MAX);
  gui_set_window_text(app_main_window, title);
}

void ui_statusbar_update() {
  if (!bar.shown) return;
  if (bar.layout_pending) {
    // The new layout posts the parts itself; lamp changes wait for the next pass.
    layout();
    return;
  }
  for (int pos = 0; pos < LAMP_POSITIONS; ++pos) {
    Position& p = bar.positions[pos];
    int32_t counter = p.counter.load();
    int32_t state;
    if (!p.media) {
      state = LAMP_OFF;
      if (pos <= STATUS_PART_FD1 && counter > 0) {
        state = LAMP_ACCESS;  // the guest looked into an empty drive
        p.counter = 0;
      }
    } else if (counter < 0 && pos == STATUS_PART_CD) {
      // The counter is not cleared here: the pending state lasts until ui_lamp_cd(false) or
      // another change of the counter.
      state = LAMP_CD_PENDING;
    } else if (counter != 0) {
      state = LAMP_ACCESS;
      // Clearing makes the access light last one pass unless a new access is counted in the
      // meantime.
      p.counter = 0;
    } else {
      state = LAMP_MEDIA;
    }
    if (state != p.shown) {
      p.shown = state;
      post_part(part_of(pos));
      // The lamp a person sees change; recorded so whole runs can be checked.
      gui_log_fields("lamp", {std::to_string(pos), std::to_string(state)});
    }
  }
  bool changed = false;
  for (Indicator* indicator : {&bar.mouse, &bar.fast, &bar.windrv}) {
    bool value = indicator->value;
    if (value != indicator->shadow) {
      indicator->shadow = value;
      changed = true;
    }
  }
  int32_t shown = bar.meter_shown, target = bar.meter_target;
  if (shown != target) {
    // A rise is shown at once, a fall in steps of 2: from 10 to a target of 3 the meter passes 8,
    // 6 and 4 before it reaches 3. After METER_FORCE with target 0 it runs down through 9, 7, 5, 3
    // and 1.
    bar.meter_shown = shown > target + METER_FALL ? shown - METER_FALL : target;
    post_part(part_of(STATUS_PART_INDICATORS));
  } else if (changed) {
    post_part(part_of(STATUS_PART_INDICATORS));
  }
}

void ui_lamp_access(int pos, bool on) {
  if (pos < 0 || pos >= LAMP_POSITIONS) return;
  Position& p = bar.positions[pos];
  if (p.access == on) return;
  p.access = on;
  // Counts changes from off to on, and just while the bar is shown, so accesses do not pile up
  // behind a hidden bar. The order is relaxed because the count publishes no other data.
  if (on && bar.shown) p.counter.fetch_add(1, std::memory_order_relaxed);
}

void ui_lamp_media(int pos, bool present) {
  if (pos >= 0 && pos < LAMP_POSITIONS) bar.positions[pos].media = present;
}

void ui_lamp_cd(bool on) {
  std::atomic<int32_t>& counter = bar.positions[STATUS_PART_CD].counter;
  if (on) {
    counter = -1;
  } else if (counter < 0) {
    counter = 0;
  }
}

void ui_indicator_mouse(bool on) { bar.mouse.value = on; }
void ui_indicator_fast(bool on) { bar.fast.value = on; }
void ui_indicator_windrv(bool on) { bar.windrv.value = on; }

void ui_sound_level(const int16_t* block, uint32_t bytes) {
  if (!(settings.StatusAppearance & (LOOK_METER1 | LOOK_METER2))) return;
  constexpr uint32_t STRIDE = 16;  // 16-bit samples: every eighth stereo frame
  uint32_t steps = (bytes / 4 + 15) / 16;
  uint32_t samples = bytes / 2;
  int32_t a = 0;
  // Halving the sum at each step makes later samples weigh more than earlier ones. The cast to 32
  // bits comes before abs, so -32768 becomes 32768. An empty block takes no step and gives level
  // 0.
  for (uint32_t i = 0; i < steps && i * STRIDE < samples; ++i) a = (a + std::abs(static_cast<int32_t>(block[i * STRIDE]))) / 2;
  // An average of 9000 gives level 4; from 20000 upwards the level stays at 10.
  bar.meter_target = std::min(a / METER_DIVISOR, METER_MAX);
}

void ui_set_speed(int32_t frames_per_second, int32_t vsync_count) {
  // A negative rate asks for a new title and leaves the stored numbers alone.
  if (frames_per_second < 0) {
    bar.title_dirty = true;
    return;
  }
  int32_t hz = video_vsync_hz > 0 ? video_vsync_hz : 60;
  // Speed is a percentage of the display's rate: 30 vertical syncs at 60 Hz give 50. An unknown
  // rate counts as 60, which also avoids a division by zero.
  int32_t speed = vsync_count * 100 / hz;
  int32_t look = settings.StatusAppearance;
  // Both values are stored before the title options are tested, so an option turned on later finds
  // current numbers.
  bool fps_changed = bar.fps.exchange(frames_per_second) != frames_per_second;
  bool speed_changed = bar.speed.exchange(speed) != speed;
  if (((look & LOOK_TITLE_FPS) && fps_changed) || ((look & LOOK_TITLE_SPEED) && speed_changed)) {
    bar.title_dirty = true;
  }
}

void ui_set_paused(bool on) {
  // A pause request still pending in emu_requests keeps the title in its paused form even when on
  // is false.
  bar.paused = on || (emu_requests.load() & EMU_REQ_PAUSE) != 0;
  bar.title_dirty = true;
}

WindowHandle ui_statusbar_window() { return bar.window; }
int32_t ui_lamp_shown(int pos) { return pos >= 0 && pos < POSITIONS ? bar.positions[pos].shown.load() : 0; }
int32_t ui_meter_shown() { return bar.meter_shown; }
int ui_status_part_of(int pos) { return pos >= 0 && pos < POSITIONS ? part_of(pos) : 0; }

StatusBarStores ui_statusbar_stores() {
  StatusBarStores stores{};
  for (int pos = 0; pos < POSITIONS; ++pos) {
    stores.access[pos] = bar.positions[pos].access;
    stores.media[pos] = bar.positions[pos].media;
  }
  stores.indicator_mouse = bar.mouse.value;
  stores.indicator_windrv = bar.windrv.value;
  std::lock_guard<std::mutex> lock(bar.names_mutex);
  for (int pos = 0; pos < 3; ++pos) stores.media_name[pos] = bar.names[pos];
  return stores;
}
