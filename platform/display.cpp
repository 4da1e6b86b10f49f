// The display's surface model, shared by both backends: memory surfaces
// with a padded pitch, blits, fills and flips done here, lost surfaces and
// injected faults, and the copy of every present. With the SDL backend each
// present is handed on to the GUI thread (display_sdl.cpp).
#include "platform/display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/bytes.h"
#include "platform/display_shrink.h"
#include "platform/host.h"
#include "platform/sdl_backend.h"

namespace {

// Surfaces larger than this are refused rather than allocated.
constexpr int MAX_SURFACE_SIDE = 16384;
// The side limit alone would still let through a surface of 1 GiB (16384 by 16384 at four bytes a
// pixel), so the total is bounded as well. display_create_surface does this sum in 64 bits.
constexpr uint64_t MAX_SURFACE_BYTES = 256u << 20;

}  // namespace

// Limits blits into the surfaces it is attached to. With a window set, only what falls inside that
// window's rectangle is written; without one, the destination may still reach past the surface's
// edges and is cut there.
struct DisplayClipper {
  WindowHandle window = 0;
};

// Callers hold plain pointers to these, while Device::surfaces owns them. A pointer is good until
// display_release_surface or the closing of the display, and owner and chain link surfaces that
// are freed together.
struct DisplaySurface {
  bool primary = false;
  bool has_memory = true;  // a primary in a window stands for the screen and has none
  int width = 0, height = 0, pitch = 0;
  DisplayPixelFormat format;
  std::vector<uint8_t> pixels;
  // Lock, fill, blit and flip refuse the surface while this is set. The memory is still allocated;
  // display_restore clears it to zero and takes the mark away.
  bool lost = false;
  // Set while a caller holds a raw pointer into pixels, outside the mutex. Fill, blit, flip and
  // the upload to the window all leave the surface alone until it is unlocked.
  bool locked = false;
  DisplaySurface* owner = nullptr;      // a back buffer: its primary
  std::vector<DisplaySurface*> chain;   // a primary: its back buffers, nearest first
  int rotation = 0;                     // a primary: flips since made, modulo the chain
  DisplayClipper* clipper = nullptr;
};

namespace {

// One mutex guards all of this. Functions whose names end in _locked expect the caller to hold it,
// and so do the small helpers that take a Device. It is not recursive, so no display function that
// locks may be called with it held.
struct Device {
  std::mutex mutex;
  DisplayHeadlessConfig config;
  bool configured = false;
  DisplayFaults faults;

  bool open = false;
  // Chosen by display_open and left as it is by display_close, so display_shutdown and
  // display_can_stretch can still read it afterwards.
  bool sdl = false;
  DisplayMode desktop;
  DisplayPixelFormat desktop_format;
  DisplayMode mode;
  DisplayPixelFormat mode_format;
  bool full_screen = false;
  bool full_screen_menu = false;  // the full-screen primary has a clipper: the menu shows over it
  // Held through unique_ptr so that a surface's address stays the same when this vector grows;
  // callers, owner, chain, shown and handed all keep that address.
  std::vector<std::unique_ptr<DisplaySurface>> surfaces;  // back buffers too
  std::vector<std::unique_ptr<DisplayClipper>> clippers;

  // The last present is kept by reference (the surface and the rectangles
  // it was shown with) and turned into a picture only when one is asked for
  // or the surface is about to go: a present copies nothing.
  DisplayPicture last;
  // Stays true after the display closes, so the last picture can still be asked for; only
  // display_headless_reset clears it.
  bool has_last = false;
  // Whoever frees or invalidates the surface this points at must call materialize_locked first, or
  // the picture would later be read from memory that is gone.
  const DisplaySurface* shown = nullptr;  // non-null: `last` is still to be made from it
  DisplayRect shown_from, shown_to, shown_clip;
  // SDL: the newest present, waiting for the GUI thread to upload it from
  // the surface itself.
  const DisplaySurface* handed = nullptr;
  DisplayRect handed_from, handed_to;
  bool handed_last = false;  // the GUI thread is to take `last` instead (drop_handed_locked)
  std::vector<uint8_t> shrunk;  // a frame shown smaller, made so for the GUI thread
  uint32_t presents = 0;
  uint32_t flips = 0;
  int logged_width = -1, logged_height = -1;
};

// Never destroyed: the emulation thread may still present while main ends.
Device& device() {
  static Device* d = new Device;
  return *d;
}

int bytes_per_pixel(const DisplayPixelFormat& format) { return format.bits_per_pixel / 8; }

// Passes on only real changes, so callers may repeat the same state freely. The window is told
// while the device mutex is held.
void set_full_screen_menu(Device& d, bool shown) {
  if (d.full_screen_menu == shown) return;
  d.full_screen_menu = shown;
  if (d.sdl) sdl_window_set_full_screen_menu(shown);
}

// Depth alone is not enough, because two formats of equal depth can place their channels
// differently. Blits copy bytes without converting them, so they depend on the masks matching too.
bool same_format(const DisplayPixelFormat& a, const DisplayPixelFormat& b) {
  return a.bits_per_pixel == b.bits_per_pixel && a.red_mask == b.red_mask && a.green_mask == b.green_mask &&
         a.blue_mask == b.blue_mask;
}

// The refresh rate counts: switching only from 60 to 75 Hz is a mode change and loses every
// surface.
bool same_mode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.bpp == b.bpp && a.hz == b.hz;
}

std::vector<DisplayMode> built_in_modes() {
  static constexpr int SIZES[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1280, 1024}, {1920, 1080}};
  std::vector<DisplayMode> modes;
  for (int bpp : {16, 32}) {
    for (const auto& size : SIZES) modes.push_back(DisplayMode{size[0], size[1], bpp, 60});
  }
  return modes;
}

std::vector<DisplayMode> modes_locked(Device& d) {
  std::vector<DisplayMode> modes;
  if (d.sdl) {
    // Any depth can be shown through a texture, so each size comes in both.
    for (const DisplayMode& m : sdl_display_modes()) {
      for (int bpp : {16, 32}) modes.push_back(DisplayMode{m.width, m.height, bpp, m.hz});
    }
  } else {
    modes = d.config.modes.empty() ? built_in_modes() : d.config.modes;
  }
  // Headless, display_set_mode accepts only modes from this list. Adding the desktop's own mode,
  // for example a 24-bit one that the built-in list lacks, keeps it possible to ask for that mode
  // by its numbers.
  if (d.open && std::none_of(modes.begin(), modes.end(), [&](const DisplayMode& m) { return same_mode(m, d.desktop); })) {
    modes.push_back(d.desktop);
  }
  return modes;
}

// Compares addresses only and never reads through the pointer, so a handle that has been released
// is refused instead of followed. Functions that take a surface call this before touching it.
bool is_known(Device& d, const DisplaySurface* surface) {
  if (!surface) return false;
  return std::any_of(d.surfaces.begin(), d.surfaces.end(), [&](const auto& s) { return s.get() == surface; });
}

// Needs no test for null: the list holds no null entries, so a null clipper is simply not found.
bool is_known_clipper(Device& d, const DisplayClipper* clipper) {
  return std::any_of(d.clippers.begin(), d.clippers.end(), [&](const auto& c) { return c.get() == clipper; });
}

void materialize_locked(Device& d);
void drop_handed_locked(Device& d);

// The picture and the waiting frame are settled before the marks are set, since
// display_take_handed_frame turns a lost surface away. Off-screen surfaces are lost along with the
// primary.
void lose_all_locked(Device& d) {
  materialize_locked(d);  // a lost surface's memory is not the picture any more
  drop_handed_locked(d);
  for (auto& surface : d.surfaces) surface->lost = true;
}

// A countdown that fires once when it reaches zero.
bool count_down(int* counter) {
  // Zero or less means switched off. A counter of 3 lets two calls pass, fires on the third and
  // then rests at 0, so it does not fire again until it is set anew.
  if (*counter <= 0) return false;
  return --*counter == 0;
}

DisplayRect whole(const DisplaySurface& s) { return DisplayRect{0, 0, s.width, s.height}; }

// Right and bottom are exclusive, so right may equal the width. Empty and reversed rectangles
// fail, which spares the copying code a source or destination of zero size.
bool rect_valid_in(const DisplayRect& r, const DisplaySurface& s) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= s.width &&
         r.bottom <= s.height;
}

DisplayRect intersect(const DisplayRect& a, const DisplayRect& b) {
  DisplayRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet would come out reversed, with left beyond right; a default
  // rectangle is returned in their place.
  if (r.left >= r.right || r.top >= r.bottom) return DisplayRect{};
  return r;
}

bool rect_empty(const DisplayRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Remembers the size it logged so that present_locked writes a line only when the size changes.
// The fields start at -1, so the first present is always logged.
void log_size(Device& d, const char* kind, int width, int height) {
  char text[32];
  std::snprintf(text, sizeof text, "%dx%d", width, height);
  gui_log_effect(kind, text);
  d.logged_width = width;
  d.logged_height = height;
}

// Nearest-neighbour copy of src_rect onto dst_rect, writing only the part of
// dst_rect inside clip. Destination pixel (x, y) lands at
// out + (y - out_top) * out_pitch + (x - out_left) * bytes. The source
// column of each destination column is found once per call by stepping.
template <int BYTES>
void stretch_rows(const uint8_t* src, int src_pitch, const DisplayRect& src_rect, const DisplayRect& dst_rect,
                  const DisplayRect& clip, uint8_t* out, int out_pitch, int out_left, int out_top) {
  const int sw = src_rect.right - src_rect.left, sh = src_rect.bottom - src_rect.top;
  const int dw = dst_rect.right - dst_rect.left, dh = dst_rect.bottom - dst_rect.top;
  const int width = clip.right - clip.left;
  // Address of the clip's top left pixel in the output. The widening to ptrdiff_t comes before the
  // multiplication by the pitch, so large surfaces do not overflow an int.
  uint8_t* first = out + static_cast<ptrdiff_t>(clip.top - out_top) * out_pitch +
                   static_cast<ptrdiff_t>(clip.left - out_left) * BYTES;
  // Without scaling, whole rows are copied. The source start moves by as much as the clip cuts
  // off: with the destination at x 100 and the clip at x 110, reading begins 10 columns into the
  // source rectangle.
  if (sw == dw && sh == dh) {
    const uint8_t* from = src + static_cast<ptrdiff_t>(src_rect.top + clip.top - dst_rect.top) * src_pitch +
                          static_cast<ptrdiff_t>(src_rect.left + clip.left - dst_rect.left) * BYTES;
    for (int y = clip.top; y < clip.bottom; ++y, from += src_pitch, first += out_pitch) {
      std::memcpy(first, from, static_cast<size_t>(width) * BYTES);
    }
    return;
  }
  // Byte offsets into a source line, one per visible column. They are the same for every row, so
  // the divisions are not repeated row by row.
  std::vector<int> column(static_cast<size_t>(width));
  {
    // Column i of the clip reads source column (i + offset) * sw / dw.
    const int64_t start = static_cast<int64_t>(clip.left - dst_rect.left) * sw;
    // Quotient and remainder are kept apart so that each further column needs only additions.
    // Enlarging 2 columns to 5 gives the source columns 0, 0, 0, 1, 1, the same as i * 2 / 5
    // rounded down.
    int whole = static_cast<int>(start / dw), part = static_cast<int>(start % dw);
    for (int i = 0; i < width; ++i) {
      column[static_cast<size_t>(i)] = (src_rect.left + whole) * BYTES;
      // Several source columns may be passed in one step when shrinking: from 5 columns to 2, the
      // remainder goes from 0 to 5, two steps are taken off, and the second column reads source
      // column 2.
      part += sw;
      while (part >= dw) part -= dw, ++whole;
    }
  }
  const int64_t row_start = static_cast<int64_t>(clip.top - dst_rect.top) * sh;
  int sy = static_cast<int>(row_start / dh), sy_part = static_cast<int>(row_start % dh);
  const uint8_t* previous = nullptr;
  uint8_t* previous_out = nullptr;
  for (int y = clip.top; y < clip.bottom; ++y, first += out_pitch) {
    const uint8_t* line = src + static_cast<ptrdiff_t>(src_rect.top + sy) * src_pitch;
    // When enlarging, neighbouring rows often read the same source line, and the row already
    // written is copied again. This holds only while the output does not overlap the source, so
    // display_blit copies the source first when both are one surface.
    if (line == previous) {
      std::memcpy(first, previous_out, static_cast<size_t>(width) * BYTES);  // a repeated source line
    } else {
      uint8_t* target = first;
      // BYTES is a compile-time constant, so each memcpy has a fixed size, and it asks for no
      // alignment, which 3-byte pixels and padded pitches could not promise.
      for (int i = 0; i < width; ++i, target += BYTES) std::memcpy(target, line + column[static_cast<size_t>(i)], BYTES);
      previous = line;
      previous_out = first;
    }
    sy_part += sh;
    while (sy_part >= dh) sy_part -= dh, ++sy;
  }
}

// Turns the pixel size known at run time into the template's constant. Whatever is not 2 or 3 is
// copied as 4 bytes, so the caller must pass a size the surface really has.
void stretch_copy(const uint8_t* src, int src_pitch, const DisplayRect& src_rect, const DisplayRect& dst_rect,
                  const DisplayRect& clip, uint8_t* out, int out_pitch, int out_left, int out_top, int bytes) {
  switch (bytes) {
    case 2: stretch_rows<2>(src, src_pitch, src_rect, dst_rect, clip, out, out_pitch, out_left, out_top); break;
    case 3: stretch_rows<3>(src, src_pitch, src_rect, dst_rect, clip, out, out_pitch, out_left, out_top); break;
    default: stretch_rows<4>(src, src_pitch, src_rect, dst_rect, clip, out, out_pitch, out_left, out_top); break;
  }
}

// What a present shows of `from` of the surface on `to`: made smaller, it
// loses no row or column; else as a stretching blit copies it.
void show_copy(const DisplaySurface& s, const DisplayRect& from, const DisplayRect& to, const DisplayRect& clip,
               uint8_t* out, int out_pitch, int out_left, int out_top) {
  // Used only for pictures and frames to be shown. Blits between memory surfaces call stretch_copy
  // directly, so their pixels stay exact copies of source pixels even when they shrink.
  if (display_shrinks(from, to)) {
    display_shrink_copy(s.pixels.data(), s.pitch, s.format, from, to, clip, out, out_pitch, out_left, out_top);
  } else {
    stretch_copy(s.pixels.data(), s.pitch, from, to, clip, out, out_pitch, out_left, out_top,
                 bytes_per_pixel(s.format));
  }
}

// The picture the last present showed, made now from its surface.
void materialize_locked(Device& d) {
  // With nothing pending, `last` already holds the picture or there has been no present. Repeated
  // calls therefore cost nothing, and callers need not check first.
  if (!d.shown) return;
  const DisplaySurface& s = *d.shown;
  DisplayPicture& picture = d.last;
  // The picture covers just the visible clip. Its pixel (0, 0) is the clip's top left corner,
  // wherever on the screen that was, and its rows carry no padding.
  picture.width = d.shown_clip.right - d.shown_clip.left;
  picture.height = d.shown_clip.bottom - d.shown_clip.top;
  picture.pitch = picture.width * bytes_per_pixel(s.format);
  picture.format = s.format;
  picture.pixels.resize(static_cast<size_t>(picture.pitch) * picture.height);
  show_copy(s, d.shown_from, d.shown_to, d.shown_clip, picture.pixels.data(), picture.pitch, d.shown_clip.left,
            d.shown_clip.top);
  // From here on `last` stands by itself, and the surface may be changed or freed without touching
  // it.
  d.shown = nullptr;
}

// With SDL the source rectangle goes to the GUI thread, which uploads it
// straight from the surface and scales it onto the window: the present
// itself copies nothing.
void hand_locked(Device& d, const DisplaySurface& s, const DisplayRect& from, const DisplayRect& to) {
  // A frame still waiting is simply replaced, so the GUI thread gets the newest one and may skip
  // others. sdl_hand_frame runs with the mutex held and must not call back into a locking display
  // function on this thread.
  d.handed_last = false;
  d.handed = &s;
  d.handed_from = from;
  d.handed_to = to;
  sdl_hand_frame();
}

// A frame the GUI thread has not taken yet whose surface goes or loses its
// memory (the program ends, or the mode changes, right after a present):
// the window takes the picture made of it instead, so that it still shows
// the last frame presented.
void drop_handed_locked(Device& d) {
  if (!d.handed) return;
  materialize_locked(d);
  d.handed = nullptr;
  // Set only after materialize_locked has brought `last` up to date; display_take_handed_frame
  // then uploads that picture when no surface is waiting.
  d.handed_last = d.has_last;
}

void forget_handed_locked(Device& d, const DisplaySurface* s) {
  if (d.handed == s) drop_handed_locked(d);
}

// What is now on the screen: from of the surface, shown on to, of which
// clip is visible.
void present_locked(Device& d, const DisplaySurface& s, const DisplayRect& from, const DisplayRect& to,
                    const DisplayRect& clip) {
  ++d.presents;
  const int width = clip.right - clip.left, height = clip.bottom - clip.top;
  if (width != d.logged_width || height != d.logged_height) log_size(d, "present", width, height);
  if (d.sdl) hand_locked(d, s, from, to);
  // An earlier present that nobody asked to see is dropped here without its picture ever being
  // made.
  d.shown = &s;
  d.shown_from = from;
  d.shown_to = to;
  d.shown_clip = clip;
  d.has_last = true;
}

void present_surface_locked(Device& d, const DisplaySurface& s) {
  present_locked(d, s, whole(s), whole(s), whole(s));
}

// Lowest byte first: 0xF800 in two bytes is stored as 00 F8. Bits of the value above the pixel's
// size are ignored.
void store_pixel(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t load_pixel(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
  return value;
}

// A channel's value widened (or narrowed) to 8 bits; narrower channels
// repeat their bits downwards, so full scale stays full scale.
uint8_t channel_to_8(uint32_t pixel, uint32_t mask) {
  // __builtin_ctz is undefined for 0, so a channel the format lacks has to leave before it. The
  // bit count below also assumes that the mask's bits are contiguous.
  if (mask == 0) return 0;
  int shift = __builtin_ctz(mask);
  int bits = __builtin_popcount(mask);
  uint32_t value = (pixel & mask) >> shift;
  // Wider channels keep their top 8 bits; a 10-bit value is shifted right by 2.
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  uint32_t out = 0;
  // A 5-bit 31 gives 31 << 3 = 248 in the first round and 31 >> 2 = 7 in the second, together 255.
  // A 5-bit 16 gives 128 and 4, so 132. The loop also fills channels narrower than 4 bits, which
  // need more than two rounds.
  for (int filled = 0; filled < 8; filled += bits) {
    int room = 8 - filled;
    out |= room >= bits ? value << (room - bits) : value >> (bits - room);
  }
  return static_cast<uint8_t>(out);
}

// One flip: the surfaces stay; their memory moves one place along the chain.
void rotate_chain(DisplaySurface* primary) {
  // With buffers A in front and B, C behind, the first swap gives B, A, C and the loop then gives
  // B, C, A: the next buffer shows and the old front goes last. Swapping vectors moves no pixels.
  // The chain must not be empty.
  std::swap(primary->pixels, primary->chain[0]->pixels);
  for (size_t i = 0; i + 1 < primary->chain.size(); ++i) std::swap(primary->chain[i]->pixels, primary->chain[i + 1]->pixels);
  primary->rotation = (primary->rotation + 1) % static_cast<int>(primary->chain.size() + 1);
}

// Takes a primary's back buffers with it, because their owner pointers would otherwise be left
// dangling. The pending picture and the waiting frame must be settled before the erase, which
// frees the memory they are read from.
void release_locked(Device& d, DisplaySurface* surface) {
  std::vector<DisplaySurface*> doomed{surface};
  for (DisplaySurface* back : surface->chain) doomed.push_back(back);
  if (std::find(doomed.begin(), doomed.end(), d.shown) != doomed.end()) materialize_locked(d);
  for (const DisplaySurface* s : doomed) forget_handed_locked(d, s);
  d.surfaces.erase(std::remove_if(d.surfaces.begin(), d.surfaces.end(),
                                  [&](const auto& s) {
                                    return std::find(doomed.begin(), doomed.end(), s.get()) != doomed.end();
                                  }),
                   d.surfaces.end());
}

void read_desktop_locked(Device& d) {
  if (d.sdl && sdl_desktop_mode(&d.desktop, &d.desktop_format)) return;
  d.desktop = d.config.desktop;
  d.desktop_format = d.config.desktop_format;
  // The environment variable counts only while no configuration has been set from code. A missing
  // or non-numeric value reads as 0, for which there is no format, and the desktop's depth then
  // stays as configured.
  if (!d.configured) {
    const char* depth = std::getenv("RYT_HEADLESS_DEPTH");
    int bpp = depth ? std::atoi(depth) : 0;
    DisplayPixelFormat format = display_format_for_depth(bpp);
    if (format.bits_per_pixel) {
      d.desktop.bpp = bpp;
      d.desktop_format = format;
    }
  }
  // Last resort when the configuration names no size: the host's screen size is used.
  if (d.desktop.width <= 0 || d.desktop.height <= 0) host_screen_size(&d.desktop.width, &d.desktop.height);
}

// Message parameters follow WM_DISPLAYCHANGE: the depth in WParam, the height in the high and the
// width in the low half of LParam, so 1024 by 768 gives 0x03000400. Callers post it after
// releasing the device mutex. Without a main window nothing is sent.
void post_display_change(const DisplayMode& mode) {
  WindowHandle main = gui_main_window();
  if (main) {
    gui_post_message(main, WM_DISPLAYCHANGE, static_cast<WParam>(mode.bpp),
                     static_cast<LParam>((static_cast<uint32_t>(mode.height) << 16) | (mode.width & 0xFFFF)));
  }
}

// Switches the mode in force; true when it changed (every surface is lost).
bool change_mode_locked(Device& d, const DisplayMode& mode, const DisplayPixelFormat& format) {
  // Asking for the mode already in force must cost nothing, since a real change loses every
  // surface. The picture made in lose_all_locked uses the surface's own format, so it does not
  // matter that d.mode is already the new one.
  if (same_mode(d.mode, mode) && same_format(d.mode_format, format)) return false;
  d.mode = mode;
  d.mode_format = format;
  lose_all_locked(d);
  char text[48];
  std::snprintf(text, sizeof text, "%dx%dx%d", mode.width, mode.height, mode.bpp);
  gui_log_effect("mode", text);
  return true;
}

// The first two steps must come before the surfaces are cleared: they save the last present into
// `last`, from which it can still be uploaded or read once the display is closed.
void close_locked(Device& d) {
  materialize_locked(d);
  drop_handed_locked(d);
  d.surfaces.clear();
  d.clippers.clear();
  if (d.sdl && d.full_screen) sdl_window_set_full_screen(false);
  set_full_screen_menu(d, false);
  d.full_screen = false;
  d.open = false;
}

}  // namespace

// ---------------------------------------------------------------------------

DisplayPixelFormat display_format_for_depth(int bpp) {
  // An unknown depth yields a default format whose bits_per_pixel is zero; display_set_mode and
  // read_desktop_locked test that field to tell a refused depth.
  switch (bpp) {
    case 15: return DISPLAY_FORMAT_555;
    case 16: return DISPLAY_FORMAT_565;
    case 24: return DISPLAY_FORMAT_RGB24;
    case 32: return DISPLAY_FORMAT_RGB32;
    default: return DisplayPixelFormat{};
  }
}

bool display_open() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  // Opening twice succeeds and changes nothing, and opens are not counted: a single display_close
  // ends it.
  if (d.open) return true;
  if (d.faults.fail & DISPLAY_FAIL_OPEN) return false;
  // The backend is settled here for as long as the display stays open; starting SDL later has no
  // effect until the next open.
  d.sdl = !gui_is_headless() && sdl_is_started();
  read_desktop_locked(d);
  d.mode = d.desktop;
  d.mode_format = d.desktop_format;
  set_full_screen_menu(d, false);
  d.full_screen = false;
  d.open = true;
  return true;
}

void display_close() {
  Device& d = device();
  bool restored;
  DisplayMode desktop;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.open) return;
    // The desktop mode comes back before the surfaces are freed. It is also copied out, because
    // the message below is built after the lock is gone, when d.desktop may no longer be read.
    restored = change_mode_locked(d, d.desktop, d.desktop_format);
    desktop = d.desktop;
    close_locked(d);
  }
  if (restored) post_display_change(desktop);
}

bool display_is_open() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.open;
}

bool display_can_stretch() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.sdl || d.config.can_stretch;
}

bool display_get_mode(DisplayMode* mode, DisplayPixelFormat* format) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.open) return false;
  if (mode) *mode = d.mode;
  if (format) *format = d.mode_format;
  return true;
}

std::vector<DisplayMode> display_list_modes() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return modes_locked(d);
}

int display_set_cooperative_level(WindowHandle, bool full_screen) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.open) return DISPLAY_ERR_FAILED;
  if (d.faults.fail & DISPLAY_FAIL_COOPERATIVE) return DISPLAY_ERR_FAILED;
  // Only a real switch acts. It drops the menu flag in both directions; the flag comes back when a
  // clipper is attached to a primary in full screen, so the cooperative level has to be set before
  // the clipper.
  if (d.full_screen != full_screen) {
    d.full_screen = full_screen;
    set_full_screen_menu(d, false);
    gui_log_effect("screen", full_screen ? "full" : "window");
    if (d.sdl) sdl_window_set_full_screen(full_screen);
  }
  return DISPLAY_OK;
}

int display_set_mode(int width, int height, int bpp, int hz) {
  Device& d = device();
  DisplayMode mode;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.open) return DISPLAY_ERR_FAILED;
    if (d.faults.fail & DISPLAY_FAIL_SET_MODE) return DISPLAY_ERR_FAILED;
    DisplayPixelFormat format = display_format_for_depth(bpp);
    if (!format.bits_per_pixel || width <= 0 || height <= 0 || width > MAX_SURFACE_SIDE || height > MAX_SURFACE_SIDE) {
      return DISPLAY_ERR_INVALID;
    }
    mode = DisplayMode{width, height, bpp, hz};
    if (!d.sdl) {
      // Headless offers only its list; SDL scales any mode onto the screen.
      std::vector<DisplayMode> modes = modes_locked(d);
      // A rate of 0 means any: the first listed mode with the right size and depth is taken, and
      // its real rate goes into the mode, so that later comparisons with same_mode work on true
      // numbers.
      auto it = std::find_if(modes.begin(), modes.end(), [&](const DisplayMode& m) {
        return m.width == width && m.height == height && m.bpp == bpp && (hz == 0 || m.hz == hz);
      });
      if (it == modes.end()) return DISPLAY_ERR_FAILED;
      mode.hz = it->hz;
    } else if (mode.hz == 0) {
      // Filling in the desktop's rate keeps a request without a rate from looking like a change
      // when the desktop already has that size and depth.
      mode.hz = d.desktop.hz;
    }
    // Nothing changed, so no surface is lost and no message is posted.
    if (!change_mode_locked(d, mode, format)) return DISPLAY_OK;
  }
  post_display_change(mode);
  return DISPLAY_OK;
}

int display_restore_mode() {
  Device& d = device();
  DisplayMode desktop;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.open) return DISPLAY_ERR_FAILED;
    desktop = d.desktop;
    if (!change_mode_locked(d, d.desktop, d.desktop_format)) return DISPLAY_OK;
  }
  post_display_change(desktop);
  return DISPLAY_OK;
}

int display_create_primary(int back_buffers, DisplaySurface** primary) {
  *primary = nullptr;
  Device& d = device();
  // The configured hook is copied under the lock and run without it, so it may call display
  // functions itself. The checks that the display is open and has no primary come afterwards,
  // since the hook may have changed either.
  std::function<void()> meanwhile;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    meanwhile = d.config.on_create_primary;
  }
  if (meanwhile) meanwhile();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.open || (d.faults.fail & DISPLAY_FAIL_PRIMARY)) return DISPLAY_ERR_FAILED;
  if (back_buffers < 0 || back_buffers > 3) return DISPLAY_ERR_INVALID;
  if (back_buffers > 0 && !d.full_screen) return DISPLAY_ERR_FAILED;  // a flip chain needs the whole screen
  // One primary at a time: the old one must be released before another can be made, also after a
  // mode change.
  if (std::any_of(d.surfaces.begin(), d.surfaces.end(), [](const auto& s) { return s->primary; })) {
    return DISPLAY_ERR_FAILED;
  }
  auto make = [&](bool memory) {
    auto s = std::make_unique<DisplaySurface>();
    s->primary = true;
    s->has_memory = memory;
    s->width = d.mode.width;
    s->height = d.mode.height;
    s->format = d.mode_format;
    // The padding makes rows longer than their pixels: 800 pixels of 2 bytes with a padding of 32
    // give a pitch of 1632. Code that steps by the width instead of the pitch goes wrong at the
    // second row.
    s->pitch = s->width * bytes_per_pixel(s->format) + d.config.pitch_padding;
    if (memory) s->pixels.assign(static_cast<size_t>(s->pitch) * s->height, 0);
    return s;
  };
  // In a window the primary has no pixels of its own. A blit into it records the source surface as
  // the present, while lock and fill fail on it.
  auto front = make(d.full_screen);
  for (int i = 0; i < back_buffers; ++i) {
    auto back = make(true);
    // The raw pointer remains right when `front` is moved into the list below, because moving a
    // unique_ptr does not move the object it owns.
    back->owner = front.get();
    front->chain.push_back(back.get());
    d.surfaces.push_back(std::move(back));
  }
  *primary = front.get();
  d.surfaces.push_back(std::move(front));
  return DISPLAY_OK;
}

// The pointer stays valid across flips. Memory moves between the surfaces, so this one holds
// whichever buffer is next to be shown.
DisplaySurface* display_back_buffer(DisplaySurface* primary) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, primary) || primary->chain.empty()) return nullptr;
  return primary->chain.front();
}

int display_create_surface(int width, int height, const DisplayPixelFormat& format, DisplayMemory memory,
                           DisplaySurface** surface) {
  *surface = nullptr;
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.open) return DISPLAY_ERR_FAILED;
  int bpp = format.bits_per_pixel;
  if ((bpp != 16 && bpp != 24 && bpp != 32) || width <= 0 || height <= 0 || width > MAX_SURFACE_SIDE ||
      height > MAX_SURFACE_SIDE) {
    return DISPLAY_ERR_INVALID;
  }
  // The kind of memory only decides which fault applies; both kinds are allocated in the same way.
  uint32_t fault = memory == DisplayMemory::VIDEO ? DISPLAY_FAIL_VIDEO_MEMORY : DISPLAY_FAIL_SYSTEM_MEMORY;
  if (d.faults.fail & fault) return DISPLAY_ERR_FAILED;
  int pitch = width * (bpp / 8) + d.config.pitch_padding;
  // The padding counts. 8192 by 8192 at 32 bits without padding is exactly the limit and passes;
  // one more row is refused.
  if (static_cast<uint64_t>(pitch) * height > MAX_SURFACE_BYTES) return DISPLAY_ERR_FAILED;
  auto s = std::make_unique<DisplaySurface>();
  s->width = width;
  s->height = height;
  s->format = format;
  s->pitch = pitch;
  s->pixels.assign(static_cast<size_t>(pitch) * height, 0);
  *surface = s.get();
  d.surfaces.push_back(std::move(s));
  return DISPLAY_OK;
}

// Null, unknown and already released pointers are ignored, so releasing a surface twice does
// nothing the second time.
void display_release_surface(DisplaySurface* surface) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  // A back buffer goes only with its primary.
  if (!is_known(d, surface) || surface->owner) return;
  release_locked(d, surface);
}

bool display_surface_info(const DisplaySurface* surface, DisplaySurfaceInfo* info) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, surface)) return false;
  info->width = surface->width;
  info->height = surface->height;
  info->pitch = surface->pitch;
  info->format = surface->format;
  info->primary = surface->primary || surface->owner;
  info->back_buffers = static_cast<int>(surface->chain.size());
  return true;
}

int display_lock(DisplaySurface* surface, const DisplayRect* rect, uint32_t, uint8_t** pixels, int* pitch) {
  *pixels = nullptr;
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, surface)) return DISPLAY_ERR_INVALID;
  if (!surface->has_memory) return DISPLAY_ERR_FAILED;
  DisplayRect area = rect ? *rect : whole(*surface);
  if (!rect_valid_in(area, *surface)) return DISPLAY_ERR_INVALID;
  // The fault is counted only for calls with a valid surface and rectangle. It comes before the
  // test below so that the very call that triggers it reports the loss.
  if (count_down(&d.faults.lost_on_lock)) lose_all_locked(d);
  if (surface->lost) return DISPLAY_ERR_SURFACE_LOST;
  if (surface->locked) return DISPLAY_ERR_BUSY;
  // The pointer given out is to the area's top left pixel, but the pitch is that of the whole
  // surface. The flag covers the whole surface too: a second lock is refused even for a rectangle
  // elsewhere on it.
  surface->locked = true;
  *pixels = surface->pixels.data() + static_cast<size_t>(area.top) * surface->pitch +
            static_cast<size_t>(area.left) * bytes_per_pixel(surface->format);
  *pitch = surface->pitch;
  return DISPLAY_OK;
}

int display_unlock(DisplaySurface* surface) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, surface) || !surface->locked) return DISPLAY_ERR_INVALID;
  surface->locked = false;
  return DISPLAY_OK;
}

// An unknown surface counts as not lost, so false does not prove that the pointer is still good.
bool display_is_lost(const DisplaySurface* surface) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return is_known(d, surface) && surface->lost;
}

int display_restore(DisplaySurface* surface) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, surface)) return DISPLAY_ERR_INVALID;
  // A primary made for another mode cannot come back; it must be made anew.
  if ((surface->primary || surface->owner) &&
      (surface->width != d.mode.width || surface->height != d.mode.height ||
       !same_format(surface->format, d.mode_format))) {
    return DISPLAY_ERR_FAILED;
  }
  // The old contents do not come back: the memory is zeroed and the caller has to draw again. A
  // surface that was not lost keeps its pixels and also gets DISPLAY_OK.
  if (surface->lost) {
    std::fill(surface->pixels.begin(), surface->pixels.end(), 0);
    surface->lost = false;
  }
  return DISPLAY_OK;
}

int display_fill(DisplaySurface* surface, const DisplayRect* rect, uint32_t colour, uint32_t flags) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, surface)) return DISPLAY_ERR_INVALID;
  if (!surface->has_memory) return DISPLAY_ERR_FAILED;
  DisplayRect area = rect ? *rect : whole(*surface);
  if (!rect_valid_in(area, *surface)) return DISPLAY_ERR_INVALID;
  if (count_down(&d.faults.lost_on_blit)) lose_all_locked(d);
  if (surface->lost) return DISPLAY_ERR_SURFACE_LOST;
  if (surface->locked) return DISPLAY_ERR_BUSY;
  // With DISPLAY_WAIT the countdown is neither tested nor lowered, so it waits for a call that is
  // prepared to hear "still drawing". display_blit shares the same counter.
  if (!(flags & DISPLAY_WAIT) && count_down(&d.faults.still_drawing_on_blit)) return DISPLAY_ERR_STILL_DRAWING;
  const int bytes = bytes_per_pixel(surface->format);
  const size_t row = static_cast<size_t>(area.right - area.left) * bytes;
  uint8_t* first = surface->pixels.data() + static_cast<size_t>(area.top) * surface->pitch +
                   static_cast<size_t>(area.left) * bytes;
  // Zero is the same bytes at every depth, so the rows can be cleared without building a pixel.
  if (colour == 0) {
    for (int y = area.top; y < area.bottom; ++y, first += surface->pitch) std::memset(first, 0, row);
  } else {
    // One line of the colour, then copies of it.
    for (int x = area.left; x < area.right; ++x) store_pixel(first + (x - area.left) * bytes, colour, bytes);
    uint8_t* at = first + surface->pitch;
    // Each copy is as long as the area's row, not the pitch, so padding and pixels beside the
    // rectangle stay untouched.
    for (int y = area.top + 1; y < area.bottom; ++y, at += surface->pitch) std::memcpy(at, first, row);
  }
  if (surface->primary) present_surface_locked(d, *surface);  // the visible buffer changed
  return DISPLAY_OK;
}

int display_blit(DisplaySurface* dst, const DisplayRect* dst_rect, DisplaySurface* src, const DisplayRect* src_rect,
                 uint32_t flags) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, dst) || !is_known(d, src)) return DISPLAY_ERR_INVALID;
  // No conversion is done between formats. After a mode change of another depth, an off-screen
  // surface can be restored but no longer blitted to the new primary.
  if (!src->has_memory || !same_format(dst->format, src->format)) return DISPLAY_ERR_INVALID;
  DisplayRect from = src_rect ? *src_rect : whole(*src);
  DisplayRect to = dst_rect ? *dst_rect : whole(*dst);
  if (!rect_valid_in(from, *src) || to.left >= to.right || to.top >= to.bottom) return DISPLAY_ERR_INVALID;
  DisplayRect clip = whole(*dst);
  // A clipper relaxes the rule for the destination: it may hang over the edges and is cut. Without
  // one it must lie wholly inside the surface.
  if (dst->clipper) {
    int window[4];
    if (dst->clipper->window && gui_get_window_rect(dst->clipper->window, window)) {
      // The window comes as x, y, width and height and is turned into edges here. `to` itself is
      // never shortened, only the clip, so the scale stays the same when part of the window is
      // hidden.
      clip = intersect(clip, DisplayRect{window[0], window[1], window[0] + window[2], window[1] + window[3]});
    }
    clip = intersect(clip, to);
  } else {
    if (!rect_valid_in(to, *dst)) return DISPLAY_ERR_INVALID;
    clip = to;
  }
  if (count_down(&d.faults.lost_on_blit)) lose_all_locked(d);
  if (dst->lost || src->lost) return DISPLAY_ERR_SURFACE_LOST;
  if (dst->locked || src->locked) return DISPLAY_ERR_BUSY;
  if (!(flags & DISPLAY_WAIT) && count_down(&d.faults.still_drawing_on_blit)) return DISPLAY_ERR_STILL_DRAWING;
  // Wholly clipped away is a success that presents nothing. It is tested after the lost and busy
  // checks, so those are reported even for an invisible blit.
  if (rect_empty(clip)) return DISPLAY_OK;

  if (!dst->has_memory) {
    // Into the screen through a window: what lands there is the present.
    present_locked(d, *src, from, to, clip);
    return DISPLAY_OK;
  }
  int bytes = bytes_per_pixel(src->format);
  const uint8_t* source = src->pixels.data();
  int source_pitch = src->pitch;
  DisplayRect source_rect = from;
  std::vector<uint8_t> copy;
  // stretch_rows copies with memcpy, which must not overlap, and would read pixels it had already
  // overwritten. The copy holds only the source rectangle, packed without padding, and source_rect
  // is therefore moved to the origin.
  if (src == dst) {
    // Overlapping source and destination: read from a copy of the source.
    int row = (from.right - from.left) * bytes;
    copy.resize(static_cast<size_t>(row) * (from.bottom - from.top));
    for (int y = from.top; y < from.bottom; ++y) {
      std::memcpy(&copy[static_cast<size_t>(y - from.top) * row],
                  source + static_cast<size_t>(y) * source_pitch + static_cast<size_t>(from.left) * bytes, row);
    }
    source = copy.data();
    source_pitch = row;
    source_rect = DisplayRect{0, 0, from.right - from.left, from.bottom - from.top};
  }

  stretch_copy(source, source_pitch, source_rect, to, clip, dst->pixels.data(), dst->pitch, 0, 0, bytes);
  if (dst->primary) present_surface_locked(d, *dst);
  return DISPLAY_OK;
}

int display_flip(DisplaySurface* primary, uint32_t) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, primary) || primary->chain.empty()) return DISPLAY_ERR_INVALID;
  if (primary->lost) return DISPLAY_ERR_SURFACE_LOST;
  if (primary->locked) return DISPLAY_ERR_BUSY;
  // Every buffer in the chain must be free before rotating. The memory of all of them changes
  // place, so a pointer from display_lock would end up inside a different surface.
  for (DisplaySurface* back : primary->chain) {
    if (back->lost) return DISPLAY_ERR_SURFACE_LOST;
    if (back->locked) return DISPLAY_ERR_BUSY;
  }
  rotate_chain(primary);
  ++d.flips;
  present_surface_locked(d, *primary);
  return DISPLAY_OK;
}

int display_flip_to_gdi(DisplaySurface* primary) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, primary) || !primary->primary) return DISPLAY_ERR_INVALID;
  if (primary->lost) return DISPLAY_ERR_SURFACE_LOST;
  // The rotation is 0 when the buffer that was in front at creation is there again. With two back
  // buffers and a rotation of 1, two more turns reach it. These turns do not add to the flip
  // count, and if none are needed nothing is presented.
  if (primary->chain.empty() || primary->rotation == 0) return DISPLAY_OK;
  while (primary->rotation != 0) rotate_chain(primary);
  present_surface_locked(d, *primary);
  return DISPLAY_OK;
}

// The device owns the clipper; the pointer is good until display_release_clipper or until the
// display closes. Null means closed or an injected fault.
DisplayClipper* display_create_clipper() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.open || (d.faults.fail & DISPLAY_FAIL_CLIPPER)) return nullptr;
  d.clippers.push_back(std::make_unique<DisplayClipper>());
  return d.clippers.back().get();
}

void display_clipper_set_window(DisplayClipper* clipper, WindowHandle window) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (is_known_clipper(d, clipper)) clipper->window = window;
}

int display_attach_clipper(DisplaySurface* surface, DisplayClipper* clipper) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known(d, surface) || (clipper && !is_known_clipper(d, clipper))) return DISPLAY_ERR_INVALID;
  surface->clipper = clipper;
  // Detaching, by passing null, hides the menu again. In a window the flag is left alone.
  if (surface->primary && d.full_screen) set_full_screen_menu(d, clipper != nullptr);
  return DISPLAY_OK;
}

bool display_full_screen_menu() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.full_screen_menu;
}

void display_release_clipper(DisplayClipper* clipper) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!is_known_clipper(d, clipper)) return;
  // Surfaces let go of the clipper before it is freed, since display_blit follows their pointer
  // without looking it up.
  for (auto& s : d.surfaces) {
    if (s->clipper == clipper) s->clipper = nullptr;
  }
  d.clippers.erase(std::remove_if(d.clippers.begin(), d.clippers.end(), [&](const auto& c) { return c.get() == clipper; }),
                   d.clippers.end());
}

namespace {

int refresh_hz() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  int hz = d.open ? d.mode.hz : 0;
  // Callers divide by this, so it may not be 0, and above 1000 a period would be shorter than the
  // clock's millisecond. Such rates and a closed display count as 60.
  return hz > 0 && hz <= 1000 ? hz : 60;
}

}  // namespace

// The blank is taken as the first millisecond of each refresh period on the
// millisecond clock (virtual in tests).
bool display_in_vertical_blank() {
  uint64_t hz = static_cast<uint64_t>(refresh_hz());
  // At 60 Hz, millisecond 17 gives 1020, remainder 20, which is below 60 and so in the blank; 16
  // gives 960 and 18 gives 80, both outside it.
  return (host_time_ms() * hz) % 1000 < hz;
}

void display_wait_vertical_blank() {
  uint64_t hz = static_cast<uint64_t>(refresh_hz());
  uint64_t now = host_time_ms();
  uint64_t frame = now * hz / 1000;
  // Rounded up to the first whole millisecond of the next period: at 60 Hz and time 5 the frame is
  // 0, next is 1059 / 60 = 17, and the sleep is 12 ms. It always lies after now, so a call made
  // during a blank waits for the following one.
  uint64_t next = ((frame + 1) * 1000 + hz - 1) / hz;
  host_sleep_ms(static_cast<uint32_t>(next - now));
}

bool display_take_handed_frame(const std::function<void(const DisplayFrameView&)>& upload) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  const DisplaySurface* s = d.handed;
  // A waiting surface goes before the saved picture. upload runs with the mutex held, which keeps
  // the pixels in place during the call; it must not call a locking display function or keep the
  // view's pointer afterwards.
  if (!s && d.handed_last) {
    d.handed_last = false;
    const DisplayPicture& p = d.last;
    upload(DisplayFrameView{p.pixels.data(), p.pitch, p.width, p.height, p.format, p.width, p.height});
    return true;
  }
  // A locked surface may be half drawn. The frame stays handed over, so a later call can still
  // take it.
  if (!s || s->locked || s->lost || !s->has_memory) return false;
  const DisplayRect& from = d.handed_from;
  const int bytes = bytes_per_pixel(s->format);
  const int shown_width = d.handed_to.right - d.handed_to.left, shown_height = d.handed_to.bottom - d.handed_to.top;
  d.handed = nullptr;
  if (display_shrinks(from, d.handed_to)) {
    // Made smaller here, losing no row or column: the window's own scaling
    // would drop whole ones.
    const DisplayRect shown{0, 0, shown_width, shown_height};
    // The buffer is kept in the device and reused, so frames of a steady size allocate nothing.
    d.shrunk.resize(static_cast<size_t>(shown_width) * bytes * shown_height);
    show_copy(*s, from, shown, shown, d.shrunk.data(), shown_width * bytes, 0, 0);
    upload(DisplayFrameView{d.shrunk.data(), shown_width * bytes, shown_width, shown_height, s->format, shown_width,
                            shown_height});
    return true;
  }
  // Nothing is copied here: the view points into the surface with the surface's own pitch. Its
  // first size is that of the source, its second the size to show it at, and the scaling between
  // them is left to the receiver.
  upload(DisplayFrameView{
      s->pixels.data() + static_cast<size_t>(from.top) * s->pitch + static_cast<size_t>(from.left) * bytes, s->pitch,
      from.right - from.left, from.bottom - from.top, s->format, shown_width, shown_height});
  return true;
}

bool display_last_present(DisplayPicture* picture) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.has_last) return false;
  // The pixels are brought together only now, on request, and the caller gets a copy of its own.
  // Without a present since the last reset the function returns false and leaves the argument
  // alone.
  materialize_locked(d);
  *picture = d.last;
  return true;
}

uint32_t display_present_count() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.presents;
}

uint32_t display_flip_count() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.flips;
}

void display_convert_to_dib(const uint8_t* pixels, int pitch, int width, int height, const DisplayPixelFormat& format,
                            std::vector<uint8_t>* bits) {
  // Rows of a bitmap are padded to 4 bytes: 5 pixels take 15 bytes and get a row of 16. The buffer
  // is zeroed first, so the padding bytes are 0.
  int row = (width * 3 + 3) & ~3;
  bits->assign(static_cast<size_t>(row) * height, 0);
  int bytes = bytes_per_pixel(format);
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = pixels + static_cast<size_t>(y) * pitch;
    uint8_t* to = bits->data() + static_cast<size_t>(height - 1 - y) * row;  // bottom-up
    for (int x = 0; x < width; ++x, from += bytes, to += 3) {
      uint32_t pixel = load_pixel(from, bytes);
      // Bitmap pixels are stored blue, green, red.
      to[0] = channel_to_8(pixel, format.blue_mask);
      to[1] = channel_to_8(pixel, format.green_mask);
      to[2] = channel_to_8(pixel, format.red_mask);
    }
  }
}

bool display_write_bmp(const std::string& path, const DisplayPicture& picture) {
  std::vector<uint8_t> bits;
  display_convert_to_dib(picture.pixels.data(), picture.pitch, picture.width, picture.height, picture.format, &bits);
  return display_write_dib_file(path, bits.data(), picture.width, picture.height, true);
}

constexpr int DIB_BITS = 24;

// Bits rounded up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, so 4 units or 16 bytes.
// At 24 bits this equals the row length of display_convert_to_dib, on which display_write_bmp
// relies.
uint32_t display_dib_row_bytes(int width, int bits_per_pixel) {
  return (static_cast<uint32_t>(width) * static_cast<uint32_t>(bits_per_pixel) + 31) / 32 * 4;
}

void display_dib_info_header(uint8_t* header, int width, int height, int bits_per_pixel, bool size_image) {
  // Fields not set below stay 0, which for the compression field means uncompressed. A positive
  // height marks the rows as bottom-up, the order display_convert_to_dib writes.
  std::memset(header, 0, DISPLAY_BMP_INFO_HEADER_SIZE);
  le_put32(header + 0, DISPLAY_BMP_INFO_HEADER_SIZE);
  le_put32(header + 4, static_cast<uint32_t>(width));
  le_put32(header + 8, static_cast<uint32_t>(height));
  le_put16(header + 12, 1);  // planes
  le_put16(header + 14, static_cast<uint32_t>(bits_per_pixel));
  if (size_image) le_put32(header + 20, display_dib_row_bytes(width, bits_per_pixel) * static_cast<uint32_t>(height));
}

void display_bmp_file_header(uint8_t* header, uint32_t image_bytes) {
  constexpr uint32_t offset = DISPLAY_BMP_FILE_HEADER_SIZE + DISPLAY_BMP_INFO_HEADER_SIZE;
  std::memset(header, 0, DISPLAY_BMP_FILE_HEADER_SIZE);
  header[0] = 'B';
  header[1] = 'M';
  le_put32(header + 2, offset + image_bytes);
  le_put32(header + 10, offset);
}

// `rows` must hold height rows of the padded length, bottom row first; exactly that many bytes are
// read from it. An empty size is refused before any file is created.
bool display_write_dib_file(const std::string& path, const uint8_t* rows, int width, int height, bool size_image) {
  if (width <= 0 || height <= 0) return false;
  uint32_t image = display_dib_row_bytes(width, DIB_BITS) * static_cast<uint32_t>(height);
  std::vector<uint8_t> file(DISPLAY_BMP_FILE_HEADER_SIZE + DISPLAY_BMP_INFO_HEADER_SIZE, 0);
  display_bmp_file_header(file.data(), image);
  display_dib_info_header(&file[DISPLAY_BMP_FILE_HEADER_SIZE], width, height, DIB_BITS, size_image);
  file.insert(file.end(), rows, rows + image);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // A file that could not be opened leaves the stream failed as well, so this one test covers both
  // opening and writing.
  return static_cast<bool>(out);
}

void display_shutdown() {
  Device& d = device();
  const char* path = std::getenv("RYT_HEADLESS_FRAME");
  if (path && *path) {
    DisplayPicture picture;
    bool have;
    bool sdl;
    {
      std::lock_guard<std::mutex> lock(d.mutex);
      // Only the flag is read under the lock. The picture functions below may take the mutex
      // themselves and would deadlock if it were still held.
      sdl = d.sdl;
    }
    // The picture has to be fetched before display_close at the end. With SDL the closing picture
    // is tried first, and the window's current content is the fallback.
    have = (sdl && sdl_closing_picture(&picture)) || display_window_picture(&picture);
    if (have && !display_write_bmp(path, picture)) std::fprintf(stderr, "RYT_HEADLESS_FRAME: cannot write %s\n", path);
  }
  bool was_open;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    was_open = d.open;
  }
  if (was_open) {
    char text[64];
    std::snprintf(text, sizeof text, "%u presents, %u flips", display_present_count(), display_flip_count());
    gui_log_effect("display", text);
  }
  display_close();
}

bool display_read_window(DisplayPicture* picture) {
  if (gui_is_headless() || !sdl_is_started()) return false;
  // The window is read on the GUI thread. Any other thread passes the read over and waits for it,
  // which is what lets the lambda use `ok` and `picture` by reference.
  if (sdl_on_gui_thread()) return sdl_read_window(picture);
  bool ok = false;
  gui_call_blocking([&] { ok = sdl_read_window(picture); });
  return ok;
}

bool display_window_picture(DisplayPicture* picture) {
  return gui_is_headless() ? display_last_present(picture) : display_read_window(picture);
}

void display_headless_configure(const DisplayHeadlessConfig& config) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  // A desktop set here takes effect at the next display_open, whereas modes, padding and
  // can_stretch are read from the configuration whenever they are needed.
  d.config = config;
  d.configured = true;
}

void display_headless_reset() {
  // Closing comes first and outside the lock, because it locks for itself. It may also save a last
  // picture and mark it for upload, which the lines below then discard.
  display_close();
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.config = DisplayHeadlessConfig{};
  d.configured = false;
  d.faults = DisplayFaults{};
  d.last = DisplayPicture{};
  d.has_last = false;
  d.handed_last = false;
  d.shown = nullptr;
  d.presents = d.flips = 0;
  d.logged_width = d.logged_height = -1;
}

void display_headless_change_desktop(const DisplayMode& mode, const DisplayPixelFormat& format) {
  Device& d = device();
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.config.desktop = mode;
    d.config.desktop_format = format;
    d.configured = true;
    if (!d.open) return;
    // Has to be decided before the desktop is overwritten. A program that runs in the desktop's
    // mode follows it to the new one, while one that set a mode of its own keeps that mode; the
    // surfaces are lost in both cases.
    bool was_desktop = same_mode(d.mode, d.desktop);
    d.desktop = mode;
    d.desktop_format = format;
    if (was_desktop) {
      d.mode = mode;
      d.mode_format = format;
    }
    lose_all_locked(d);
  }
  post_display_change(mode);
}

void display_headless_set_faults(const DisplayFaults& faults) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  // Replaces the whole set, so countdowns already under way start again from the new values.
  d.faults = faults;
}

void display_headless_lose_surfaces() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  lose_all_locked(d);
}
