// The SDL main window: the guest picture in a streaming texture between the
// menu bar and the status bar that ImGui draws over it, message boxes, and
// the desktop's modes. Only the GUI thread calls SDL's video
// functions; other threads leave what they want here and wake it.
#include "platform/sdl_backend.h"
#include "platform/gui_internal.h"
#include "platform/imgui_monitor.h"
#include "platform/imgui_overlay.h"
#include "platform/input_sdl.h"

#ifdef RYT_HAVE_SDL

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef RYT_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// The window's place (x, y) is its outer frame's top left corner, as the
// settings keep it: the frame a window manager draws round the window, or,
// where none does, the one the program counts round it itself.
struct WantedWindow {
  bool exists = false;
  std::string title;
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool shown = false;
  bool full_screen = false;
  bool full_screen_menu = false;
};

struct Sdl {
  std::mutex mutex;  // guards what other threads hand over: wanted, pending, closing
  std::atomic<bool> started{false};
  std::thread::id gui_thread;
  WantedWindow wanted;
  bool has_pending = false;  // the display holds a new frame
  DisplayPicture closing;
  bool has_closing = false;
  std::atomic<uint32_t> frames_shown{0};
  // A window manager frames the window, its frame this wide on the left
  // and right and this high above and below (0 until it has said).
  bool managed = false;
  int frame[4] = {0, 0, 0, 0};  // left, right, top, bottom
  // Back from full screen under a window manager, until the manager shows
  // the window in its place again: where it is meanwhile is no place of the
  // user's.
  bool leaving_full_screen = false;
  bool has_usable = false;
  int usable[4] = {0, 0, 0, 0};  // the screen's part windows may take, as SDL last said

  // GUI thread only.
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_width = 0, texture_height = 0;
  Uint32 texture_format = SDL_PIXELFORMAT_UNKNOWN;
  WantedWindow applied;
  int leaving_places = 0;     // the places asked since full screen was left
  uint32_t leaving_since = 0; // when it was left (SDL ticks)
  bool has_frame = false;
  int bar_top = 0, bar_bottom = 0;  // the bars' heights around the guest picture
  uint32_t overlay_drawn_ms = 0;
};

// The bars are drawn again this often while no guest frame comes, so that
// what changes in their models shows.
constexpr uint32_t OVERLAY_REFRESH_MS = 100;
// While messages wait, the windows are drawn at most this often.
constexpr uint32_t BUSY_REDRAW_MS = 500;

Sdl& sdl() {
  static Sdl* s = new Sdl;
  return *s;
}

// The texture format of a surface format; pictures in a format SDL has no
// name for are converted to 32 bits first.
Uint32 texture_format_of(const DisplayPixelFormat& format) {
  return SDL_MasksToPixelFormatEnum(format.bits_per_pixel, format.red_mask, format.green_mask, format.blue_mask, 0);
}

void to_argb(const DisplayFrameView& in, DisplayPicture* out) {
  std::vector<uint8_t> bits;
  display_convert_to_dib(in.pixels, in.pitch, in.width, in.height, in.format, &bits);
  int row = (in.width * 3 + 3) & ~3;
  out->width = in.width;
  out->height = in.height;
  out->pitch = in.width * 4;
  out->format = DISPLAY_FORMAT_RGB32;
  out->pixels.resize(static_cast<size_t>(out->pitch) * in.height);
  for (int y = 0; y < in.height; ++y) {
    const uint8_t* from = &bits[static_cast<size_t>(in.height - 1 - y) * row];
    uint8_t* to = &out->pixels[static_cast<size_t>(y) * out->pitch];
    for (int x = 0; x < in.width; ++x) {
      to[4 * x + 0] = from[3 * x + 0];
      to[4 * x + 1] = from[3 * x + 1];
      to[4 * x + 2] = from[3 * x + 2];
      to[4 * x + 3] = 0xFF;
    }
  }
}

void draw(Sdl& s) {
  if (!s.renderer) return;
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
  int width = 0, height = 0;
  SDL_RenderGetLogicalSize(s.renderer, &width, &height);
  if (s.has_frame && s.texture && !s.applied.full_screen && width > 0) {
    // In a window the picture covers all of it but the bars: only their
    // bands are cleared under them, not the whole window every frame.
    const SDL_Rect bands[] = {{0, 0, width, s.bar_top}, {0, height - s.bar_bottom, width, s.bar_bottom}};
    SDL_RenderFillRects(s.renderer, bands, 2);
  } else {
    SDL_RenderClear(s.renderer);
  }
  if (s.has_frame && s.texture) {
    SDL_Rect picture{0, s.bar_top, width, height - s.bar_top - s.bar_bottom};
    SDL_RenderCopy(s.renderer, s.texture, nullptr, width > 0 ? &picture : nullptr);
  }
  // ImGui draws in window pixels, unscaled even when the picture is scaled.
  SDL_RenderSetViewport(s.renderer, nullptr);
  SDL_RenderSetScale(s.renderer, 1, 1);
  imgui_overlay_render();
  if (width > 0) SDL_RenderSetLogicalSize(s.renderer, width, height);
}

// Full screen shows the dialogs alone, or the menu bar too while it is
// asked for.
bool bars_shown(const Sdl& s) { return !s.applied.full_screen || s.applied.full_screen_menu; }

// A new frame of the bars and dialogs, drawn with the picture; what the
// user did in the frame is done afterwards.
void present(Sdl& s) {
  imgui_overlay_frame(bars_shown(s));
  sdl_slow_frame();
  draw(s);
  SDL_RenderPresent(s.renderer);
  s.overlay_drawn_ms = SDL_GetTicks();
}

bool read_back(Sdl& s, DisplayPicture* picture) {
  if (!s.renderer) return false;
  // A present first: a drawable that changed size takes its new size there.
  draw(s);
  SDL_RenderPresent(s.renderer);
  draw(s);
  SDL_Rect viewport;
  SDL_RenderGetViewport(s.renderer, &viewport);
  float scale_x = 1, scale_y = 1;
  SDL_RenderGetScale(s.renderer, &scale_x, &scale_y);
  int width = static_cast<int>(viewport.w * scale_x);
  int height = static_cast<int>(viewport.h * scale_y);
  if (width <= 0 || height <= 0) return false;
  picture->width = width;
  picture->height = height;
  picture->pitch = width * 4;
  picture->format = DISPLAY_FORMAT_RGB32;
  picture->pixels.assign(static_cast<size_t>(picture->pitch) * height, 0);
  bool ok = SDL_RenderReadPixels(s.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, picture->pixels.data(),
                                 picture->pitch) == 0;
  SDL_RenderPresent(s.renderer);
  return ok;
}

void destroy_window(Sdl& s) {
  if (!s.window) return;
  const char* frame = std::getenv("RYT_HEADLESS_FRAME");
  if (frame && *frame && s.has_frame) {
    // The window's last picture, kept for the frame file written at exit.
    DisplayPicture picture;
    if (read_back(s, &picture)) {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.closing = std::move(picture);
      s.has_closing = true;
    }
  }
  imgui_monitor_stop();
  imgui_overlay_stop();
  if (s.texture) SDL_DestroyTexture(s.texture);
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  SDL_DestroyWindow(s.window);
  s.texture = nullptr;
  s.renderer = nullptr;
  s.window = nullptr;
  s.has_frame = false;
  s.applied = WantedWindow{};
}

#ifdef RYT_HAVE_X11
void note_x_connection(SDL_Window* window);
#endif

#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
// The X display and window SDL made the window on; false off X.
bool x_window_of(SDL_Window* window, Display** display, ::Window* own) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *own = info.info.x11.window;
  return true;
}

// The first `count` longs of a window's property of that type (with
// up_to, as many as it holds up to count); empty when it has none.
std::vector<long> x_property(Display* display, ::Window window, const char* name, Atom type, long count,
                             bool up_to = false) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, count, False, type, &actual, &format,
                         &items, &after, &data) == Success &&
      actual == type && format == 32 && (up_to || items == static_cast<unsigned long>(count))) {
    const long* longs = reinterpret_cast<const long*>(data);
    values.assign(longs, longs + items);
  }
  if (data) XFree(data);
  return values;
}

// Whether the window manager holds the window in full screen.
bool x_full_screen_state(Display* display, ::Window window) {
  const std::vector<long> states = x_property(display, window, "_NET_WM_STATE", XA_ATOM, 64, true);
  const auto full_screen = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  return std::find(states.begin(), states.end(), full_screen) != states.end();
}

// The frame the window manager says it draws round the window: left,
// right, top and bottom; zeros where it has said none.
void x_frame_extents(Display* display, ::Window window, int frame[4]) {
  const std::vector<long> extents = x_property(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  for (size_t i = 0; i < 4; ++i) frame[i] = extents.empty() ? 0 : static_cast<int>(extents[i]);
}
#endif

// Whether a window manager runs: it names a window of its own on the root.
bool window_manager_runs(SDL_Window* window) {
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  ::Window own = 0;
  return x_window_of(window, &display, &own) &&
         !x_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1).empty();
#else
  (void)window;
  return false;
#endif
}

// The main window's menus and dialogs are drawn inside it, and the floating
// windows it owns stay above it (a window manager keeps them there): while
// a menu or a dialog of it is open they are hidden, so that every item and
// every control lies in reach. They show again where they were once it has
// closed and nothing may still open another: no message waits (the command
// chosen from the menu) and no procedure runs (the command, which may wait
// for the machine before its dialog opens).
void keep_menus_and_dialogs_clear(bool (*busy)()) {
  if (imgui_overlay_menu_open() || input_modal_dialog_open()) {
    imgui_monitor_hide(true);
  } else if (!busy() && !gui_in_procedure()) {
    imgui_monitor_hide(false);
  }
}

// Notes the manager's frame round the window as it last said it; zero
// while it has not, or draws none (full screen). A frame that changed (the
// first one the manager draws, a title bar of another height) changes the
// room the window's picture has on the screen: the main window hears of it.
void note_frame(Sdl& s) {
  int frame[4] = {0, 0, 0, 0};
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  ::Window own = 0;
  if (s.window && x_window_of(s.window, &display, &own)) x_frame_extents(display, own, frame);
#endif
  bool changed;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    changed = s.managed && !std::equal(frame, frame + 4, s.frame);
    std::copy(frame, frame + 4, s.frame);
  }
  WindowHandle main = gui_main_window();
  if (changed && main) gui_post_message(main, WM_WINDOWPOSCHANGED, 0, 0);
}

// Puts the window's outer frame's corner at (x, y). SDL places the inside,
// and moves a framed window by the frame it knows of: the manager then puts
// the frame's corner where it was asked, so that frame is added back. The
// frame SDL knows may be an old one (full screen had none), and the one the
// manager draws next is not known yet.
void place_window(Sdl& s, int x, int y) {
  int left = 0, top = 0;
  if (s.managed) {
    int above = 0, right = 0, below = 0;
    if (SDL_GetWindowBordersSize(s.window, &above, &left, &below, &right) != 0) left = above = 0;
    top = above;
  } else {
    gui_main_inside_offset(&left, &top);
  }
  SDL_SetWindowPosition(s.window, x + left, y + top);
}

// Where the window manager shows the frame's corner once it has taken the
// window out of full screen and laid it out at a windowed size; false until
// then (and without a manager).
bool corner_out_of_full_screen(Sdl& s, int corner[2]) {
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  ::Window own = 0;
  if (!s.managed || !x_window_of(s.window, &display, &own) || x_full_screen_state(display, own)) return false;
  XWindowAttributes attributes;
  SDL_Rect bounds;
  int index = SDL_GetWindowDisplayIndex(s.window);
  if (!XGetWindowAttributes(display, own, &attributes) ||
      SDL_GetDisplayBounds(index < 0 ? 0 : index, &bounds) != 0 ||
      (attributes.width >= bounds.w && attributes.height >= bounds.h)) {
    return false;
  }
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(display, own, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return false;
  int frame[4];
  x_frame_extents(display, own, frame);
  corner[0] = x - frame[0];
  corner[1] = y - frame[2];
  return true;
#else
  (void)s;
  (void)corner;
  return false;
#endif
}

// Asks the window manager to put the frame's corner at (x, y), the frame
// as the manager says it is now: the inside's place, told as such (static
// gravity), whatever SDL last knew of the frame.
void ask_frame_corner(Sdl& s, int x, int y) {
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  ::Window own = 0;
  if (!x_window_of(s.window, &display, &own)) return;
  int frame[4];
  x_frame_extents(display, own, frame);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = own;
  event.xclient.format = 32;
  event.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
  constexpr long kPlaceGiven = 1 << 8 | 1 << 9;  // x and y, not the size
  constexpr long kFromAnApplication = 1 << 12;
  event.xclient.data.l[0] = StaticGravity | kPlaceGiven | kFromAnApplication;
  event.xclient.data.l[1] = x + frame[0];
  event.xclient.data.l[2] = y + frame[2];
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
#else
  (void)s;
  (void)x;
  (void)y;
#endif
}

// Whether the event is the X server's word that the window was laid out
// (moved, resized or framed).
bool told_window_laid_out(Sdl& s, const SDL_Event& event) {
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  Display* display = nullptr;
  ::Window own = 0;
  const SDL_SysWMmsg* message = event.syswm.msg;
  return message && message->subsystem == SDL_SYSWM_X11 && message->msg.x11.event.type == ConfigureNotify &&
         x_window_of(s.window, &display, &own) && message->msg.x11.event.xconfigure.window == own;
#else
  (void)s;
  (void)event;
  return false;
#endif
}

// Back from full screen under a window manager, the window is put in its
// place again, each time the manager lays it out somewhere else, until the
// manager shows it there: a move asked while the manager still holds the
// window in full screen is laid out with no frame round it, and the
// manager's own way back may undo it. Moves meanwhile are no choice of the
// user's. A manager that never shows the window there is given up on after
// a few tries or a while.
void place_when_out_of_full_screen(Sdl& s) {
  constexpr int kTries = 16;
  constexpr uint32_t kGiveUpMs = 5000;
  int wanted[2];
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.leaving_full_screen) return;
    wanted[0] = s.wanted.x;
    wanted[1] = s.wanted.y;
  }
  int corner[2];
  bool out = corner_out_of_full_screen(s, corner);
  bool there = out && corner[0] == wanted[0] && corner[1] == wanted[1];
  if (there || (out && s.leaving_places >= kTries) || SDL_GetTicks() - s.leaving_since > kGiveUpMs) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.leaving_full_screen = false;
    return;
  }
  if (!out) return;
  ++s.leaving_places;
  ask_frame_corner(s, wanted[0], wanted[1]);
  s.applied.x = wanted[0];
  s.applied.y = wanted[1];
}

void create_window(Sdl& s, const WantedWindow& wanted) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.managed = false;
    s.leaving_full_screen = false;
    std::fill(s.frame, s.frame + 4, 0);
  }
  // The window is the inside of the frame the settings count round it: it
  // opens at the size its first picture gives it, not a frame's width and a
  // caption's height larger (a window that changed its size a moment after
  // it showed would move its close box from under a click).
  int frame[4];
  gui_main_frame(frame);
  int width = wanted.width - frame[0] - frame[1];
  int height = wanted.height - frame[2] - frame[3];
  if (width <= 0) width = 640;
  if (height <= 0) height = 480;
  s.window = SDL_CreateWindow(wanted.title.c_str(), wanted.x + frame[0], wanted.y + frame[2], width, height,
                              SDL_WINDOW_HIDDEN);
  if (!s.window) {
    std::fprintf(stderr, "SDL: cannot create the window: %s\n", SDL_GetError());
    return;
  }
#ifdef RYT_HAVE_X11
  note_x_connection(s.window);
#endif
  // Vsync paces the presents to the display, as the blank waits would.
  s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!s.renderer) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  if (!s.renderer) std::fprintf(stderr, "SDL: cannot draw into the window: %s\n", SDL_GetError());
  if (s.renderer) imgui_overlay_start(s.window, s.renderer);
  // A window manager puts the frame where the window was made: the frame's
  // corner goes where the settings keep it, not the inside. (After the
  // renderer: SDL may make the window again for it, where it was made.)
  bool managed = window_manager_runs(s.window);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.managed = managed;
  }
  if (managed) place_window(s, wanted.x, wanted.y);
  s.applied.exists = true;
  s.applied.title = wanted.title;
  s.applied.x = wanted.x;
  s.applied.y = wanted.y;
  s.applied.width = width;
  s.applied.height = height;
}

void apply_wanted(Sdl& s) {
  WantedWindow wanted;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    wanted = s.wanted;
  }
  if (!wanted.exists) {
    destroy_window(s);
    return;
  }
  if (!s.window) create_window(s, wanted);
  if (!s.window) return;
  if (wanted.title != s.applied.title) {
    SDL_SetWindowTitle(s.window, wanted.title.c_str());
    s.applied.title = wanted.title;
  }
  if (wanted.full_screen != s.applied.full_screen) {
    SDL_Rect bounds;
    int display = SDL_GetWindowDisplayIndex(s.window);
    if (wanted.full_screen && SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) == 0) {
      // Cover the display ourselves first: without a window manager the
      // full-screen state alone does not resize the window.
      SDL_SetWindowBordered(s.window, SDL_FALSE);
      SDL_SetWindowPosition(s.window, bounds.x, bounds.y);
      SDL_SetWindowSize(s.window, bounds.w, bounds.h);
    }
    SDL_SetWindowFullscreen(s.window, wanted.full_screen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!wanted.full_screen) {
      // Back where it was before.
      SDL_SetWindowBordered(s.window, SDL_TRUE);
      SDL_SetWindowSize(s.window, s.applied.width, s.applied.height);
      place_window(s, wanted.x, wanted.y);
      s.applied.x = wanted.x;
      s.applied.y = wanted.y;
      if (s.managed) {
        s.leaving_places = 0;
        s.leaving_since = SDL_GetTicks();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.leaving_full_screen = true;
      }
    } else {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.leaving_full_screen = false;
    }
    s.applied.full_screen = wanted.full_screen;
    // The renderer learns the new size from the window's events.
    SDL_PumpEvents();
  }
  s.applied.full_screen_menu = wanted.full_screen_menu;
  if (!sdl_window_full_screen() && (wanted.x != s.applied.x || wanted.y != s.applied.y)) {
    place_window(s, wanted.x, wanted.y);
    s.applied.x = wanted.x;
    s.applied.y = wanted.y;
  }
  if (wanted.shown != s.applied.shown) {
    if (wanted.shown) {
      SDL_ShowWindow(s.window);
    } else {
      SDL_HideWindow(s.window);
    }
    s.applied.shown = wanted.shown;
  }
}

// The frame the display holds for the window, uploaded from the surface it
// was presented from into the texture (made again when its size or format
// changed); false when there was none or no texture.
bool upload_handed(Sdl& s, int* target_width, int* target_height) {
  bool uploaded = false;
  display_take_handed_frame([&](const DisplayFrameView& frame) {
    Uint32 format = texture_format_of(frame.format);
    DisplayPicture converted;
    const uint8_t* pixels = frame.pixels;
    int pitch = frame.pitch;
    if (format == SDL_PIXELFORMAT_UNKNOWN) {
      to_argb(frame, &converted);
      pixels = converted.pixels.data();
      pitch = converted.pitch;
      format = SDL_PIXELFORMAT_ARGB8888;
    }
    if (!s.texture || s.texture_width != frame.width || s.texture_height != frame.height ||
        s.texture_format != format) {
      if (s.texture) SDL_DestroyTexture(s.texture);
      s.texture = SDL_CreateTexture(s.renderer, format, SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
      s.texture_width = frame.width;
      s.texture_height = frame.height;
      s.texture_format = format;
      if (!s.texture) return;
    }
    SDL_UpdateTexture(s.texture, nullptr, pixels, pitch);
    const bool sized = frame.target_width > 0 && frame.target_height > 0;
    *target_width = sized ? frame.target_width : frame.width;
    *target_height = sized ? frame.target_height : frame.height;
    uploaded = true;
  });
  return uploaded;
}

// SDL's resize of a window the user cannot resize also puts it back at the
// last place SDL heard of, which lags a move the user has just made while
// its event is still on the way. On X the server is held while SDL is told
// where the window really is and the window is resized, so the place sent
// back is where the window is and no move of the user's comes between. No
// event is read while the server is held: an input method answering
// through the server could not answer then.
void resize_in_place(SDL_Window* window, int width, int height) {
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  Display* display = nullptr;
  ::Window own = 0;
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    display = info.info.x11.display;
    own = info.info.x11.window;
  }
  if (display) {
    XGrabServer(display);
    int x = 0, y = 0, known_x = 0, known_y = 0;
    ::Window child = 0;
    if (XTranslateCoordinates(display, own, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
      SDL_GetWindowPosition(window, &known_x, &known_y);
      if (x != known_x || y != known_y) {
        SDL_SetWindowPosition(window, x, y);
        // SDL drops its own word of the user's move once its record holds
        // the place already: the move is told as SDL would have told it.
        SDL_Event moved{};
        moved.window.type = SDL_WINDOWEVENT;
        moved.window.timestamp = SDL_GetTicks();
        moved.window.windowID = SDL_GetWindowID(window);
        moved.window.event = SDL_WINDOWEVENT_MOVED;
        moved.window.data1 = x;
        moved.window.data2 = y;
        SDL_PushEvent(&moved);
      }
    }
  }
#endif
  SDL_SetWindowSize(window, width, height);
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  if (display) {
    XUngrabServer(display);
    XFlush(display);
  }
#endif
}

void show_pending(Sdl& s) {
  bool full_screen;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.has_pending) return;
    full_screen = s.applied.full_screen;
    s.has_pending = false;
  }
  if (!s.renderer) return;
  int target_width = 0, target_height = 0;
  if (!upload_handed(s, &target_width, &target_height)) return;
  // In a window the menu bar and the status bar take their room above and
  // below the picture; full screen shows the picture alone.
  s.bar_top = s.bar_bottom = 0;
  if (!full_screen) imgui_overlay_bars(&s.bar_top, &s.bar_bottom);
  target_height += s.bar_top + s.bar_bottom;
  // The renderer scales the texture onto the target size.
  int logical_width = 0, logical_height = 0;
  SDL_RenderGetLogicalSize(s.renderer, &logical_width, &logical_height);
  if (logical_width != target_width || logical_height != target_height) {
    SDL_RenderSetLogicalSize(s.renderer, target_width, target_height);
  }
  // In a window the window is the inner area: it takes the target size.
  if (!full_screen && (s.applied.width != target_width || s.applied.height != target_height)) {
    resize_in_place(s.window, target_width, target_height);
    s.applied.width = target_width;
    s.applied.height = target_height;
    SDL_PumpEvents();
  }
  s.has_frame = true;
  present(s);
  s.frames_shown.fetch_add(1);
}

#ifdef RYT_HAVE_X11
// The X server went away (the session ended, the server was killed): the
// window is gone with it. Xlib's own handler calls exit(), whose clean-up
// runs under the program's other threads and may hang or abort; a program
// that lingers keeps the display's single-instance socket, and the next
// start on a display of that number finds it and gives way. It ends here,
// at once.
int display_lost(Display*) {
  static const char message[] = "ryt: the connection to the X display was lost\n";
  ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
  (void)written;
  _exit(1);
}

// The X connection's socket, once a window has been made on it.
std::atomic<int> x_connection{-1};

// Xlib meets a connection that another library on it found broken (the GL
// driver speaks to the server on the same connection) with a failed
// assertion instead of the handler above, and the abort would end the
// program with no word of the lost display. An abort while the server has
// hung up is told as the lost display; any other takes its own course.
void abort_with_display_gone(int) {
  int fd = x_connection.load();
  if (fd >= 0) {
    pollfd hung{fd, POLLIN, 0};
    char byte;
    if (poll(&hung, 1, 0) == 1) {
      ssize_t got = (hung.revents & (POLLHUP | POLLERR)) ? 0 : recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == ENOTCONN || errno == EPIPE))) display_lost(nullptr);
    }
  }
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

void note_x_connection(SDL_Window* window) {
#ifdef SDL_VIDEO_DRIVER_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    x_connection.store(ConnectionNumber(info.info.x11.display));
  }
#else
  (void)window;
#endif
}
#endif

// Whether a close of the main window waits among the window system's
// events (SDL's poll reads them afresh only once it has given those it read
// before).
bool close_queued(uint32_t main_id) {
  SDL_PumpEvents();
  SDL_Event events[64];
  int count = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  for (int i = 0; i < count; ++i) {
    if (events[i].window.event == SDL_WINDOWEVENT_CLOSE && events[i].window.windowID == main_id) return true;
  }
  return false;
}

void apply_now_if_gui_thread() {
  if (sdl_on_gui_thread()) {
    apply_wanted(sdl());
  } else {
    gui_wake_gui_thread();
  }
}

}  // namespace

bool sdl_start(std::string* error) {
  Sdl& s = sdl();
  if (s.started) return true;
  // The gui takes SIGINT and SIGTERM itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    *error = SDL_GetError();
    return false;
  }
  // Where no window system answers, SDL goes on with windows nobody sees
  // (its offscreen driver) and says nothing: that is no display at all,
  // unless SDL_VIDEODRIVER asked for it.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  bool unseen = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  if (unseen && !(asked && std::strstr(asked, driver))) {
    const char* display = std::getenv("DISPLAY");
    *error = std::string("cannot open the display") + (display && *display ? std::string(" ") + display : "");
    SDL_Quit();
    return false;
  }
#ifdef RYT_HAVE_X11
  XSetIOErrorHandler(display_lost);
  signal(SIGABRT, abort_with_display_gone);
#endif
  s.gui_thread = std::this_thread::get_id();
  input_sdl_take_system_events();
  s.started = true;
  return true;
}

void sdl_stop() {
  Sdl& s = sdl();
  if (!s.started || !sdl_on_gui_thread()) return;
  destroy_window(s);
  input_sdl_stop();
#ifdef RYT_HAVE_X11
  x_connection.store(-1);
#endif
  SDL_Quit();
  s.started = false;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.wanted = WantedWindow{};
  s.has_pending = false;
}

bool sdl_is_started() { return sdl().started; }

bool sdl_on_gui_thread() {
  Sdl& s = sdl();
  return s.started && std::this_thread::get_id() == s.gui_thread;
}

void sdl_window_create(const std::string& title, int x, int y, int width, int height) {
  Sdl& s = sdl();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wanted = WantedWindow{};
    s.wanted.exists = true;
    s.wanted.title = title;
    s.wanted.x = x;
    s.wanted.y = y;
    s.wanted.width = width;
    s.wanted.height = height;
  }
  apply_now_if_gui_thread();
}

void sdl_window_move(int x, int y) {
  Sdl& s = sdl();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wanted.x = x;
    s.wanted.y = y;
  }
  apply_now_if_gui_thread();
}

void sdl_window_moved(int x, int y) {
  Sdl& s = sdl();
  if (sdl_on_gui_thread()) note_frame(s);
  int left = 0, top = 0;
  gui_main_inside_offset(&left, &top);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.wanted.x = s.applied.x = x - left;
  s.wanted.y = s.applied.y = y - top;
}

bool sdl_window_frame(int frame[4]) {
  Sdl& s = sdl();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.managed) return false;
  std::copy(s.frame, s.frame + 4, frame);
  return true;
}

bool sdl_window_full_screen() {
  Sdl& s = sdl();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.wanted.full_screen || s.applied.full_screen || s.leaving_full_screen;
}

void sdl_window_destroy() {
  Sdl& s = sdl();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wanted.exists = false;
    s.has_pending = false;
  }
  apply_now_if_gui_thread();
}

void sdl_window_set_title(const std::string& title) {
  Sdl& s = sdl();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wanted.title = title;
  }
  apply_now_if_gui_thread();
}

void sdl_window_show(bool shown) {
  Sdl& s = sdl();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wanted.shown = shown;
  }
  apply_now_if_gui_thread();
}

void sdl_window_set_full_screen(bool full_screen) {
  Sdl& s = sdl();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wanted.full_screen = full_screen;
  }
  apply_now_if_gui_thread();
}

void sdl_window_set_full_screen_menu(bool shown) {
  Sdl& s = sdl();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wanted.full_screen_menu = shown;
  }
  apply_now_if_gui_thread();
}

void sdl_own_by_main_window(SDL_Window* window) {
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  Sdl& s = sdl();
  Display* display = nullptr;
  Display* its_display = nullptr;
  ::Window main = 0, owned = 0;
  if (!s.window || !x_window_of(s.window, &display, &main) || !x_window_of(window, &its_display, &owned)) return;
  // Transient for the main window, and no more: SDL's modal windows are
  // also _NET_WM_STATE_MODAL, which a manager takes as a block on the main
  // window's input.
  XSetTransientForHint(its_display, owned, main);
  XFlush(its_display);
#else
  (void)window;
#endif
}

void sdl_show_owned(SDL_Window* window, bool shown) {
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  Sdl& s = sdl();
  Display* display = nullptr;
  ::Window own = 0;
  if (window && x_window_of(window, &display, &own)) {
    if (shown) {
      // SDL's show also takes the focus where no window manager runs: the
      // window is mapped alone here, above the program's other windows. A
      // user time of 0 asks a window manager not to focus it either.
      long never = 0;
      XChangeProperty(display, own, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&never), 1);
      XMapRaised(display, own);
      XFlush(display);
      return;
    }
    ::Window focus = None, main = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    SDL_HideWindow(window);
    bool managed;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      managed = s.managed;
    }
    // A hidden window's focus would go nowhere where no window manager
    // hands it on: the main window takes it.
    if (focus == own && !managed && s.window && x_window_of(s.window, &display, &main)) {
      XSetInputFocus(display, main, RevertToParent, CurrentTime);
      XFlush(display);
    }
    return;
  }
#endif
  if (shown) {
    SDL_ShowWindow(window);
  } else {
    SDL_HideWindow(window);
  }
}

void sdl_slow_frame() {
  static const uint32_t delay = [] {
    const char* ms = std::getenv("RYT_SLOW_FRAMES");
    return ms ? static_cast<uint32_t>(std::strtoul(ms, nullptr, 10)) : 0u;
  }();
  if (delay) SDL_Delay(delay);
}

void sdl_pump(void (*on_close)(), bool (*busy)(), bool (*closing)()) {
  Sdl& s = sdl();
  if (!sdl_on_gui_thread()) return;
  SDL_Event event;
  bool redraw = false;
  bool owed = false;  // the overlay took an event that needs a frame of its own
  while (SDL_PollEvent(&event)) {
    if (input_sdl_system_event(event)) {
      if (told_window_laid_out(s, event)) place_when_out_of_full_screen(s);
      continue;
    }
    input_sdl_count_clicks(&event);
    // The floating windows have their own events.
    if (imgui_monitor_handle_event(event)) continue;
    // ImGui's windows take the pointer over them and the keys while one of
    // them has the keyboard; the guest gets the rest.
    if (event.type != SDL_WINDOWEVENT) redraw = true;
    if (imgui_overlay_handle_event(event)) {
      // ImGui sees which keys and buttons are down, and where the pointer
      // is, at each frame: a key it takes gets a frame of its own before its
      // release is read, and a button's press or release one before the
      // pointer moves on (else the release lands where the move left it).
      // The system's repeats of a held key share the next frame: one each
      // would pile up behind slow frames and play on long after the release.
      // Text typed into a box gets a frame of its own too: ImGui drops the
      // text of a frame in which a click takes the box's focus away.
      bool press = event.type == SDL_KEYDOWN && !event.key.repeat;
      if (press || event.type == SDL_TEXTINPUT || event.type == SDL_MOUSEBUTTONDOWN ||
          event.type == SDL_MOUSEBUTTONUP) {
        owed = true;
        break;
      }
      continue;
    }
    if (input_sdl_handle_event(event)) {
      // A modal dialog's keys reach it through ImGui alone (the input model
      // holds them back): a press there gets a frame of its own as well. So
      // does a button the guest took, which ImGui heard too: else its
      // release and a next press would merge in ImGui's next frame.
      bool button = event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP;
      if (button || (event.type == SDL_KEYDOWN && !event.key.repeat && input_modal_dialog_open())) {
        owed = true;
        break;
      }
      continue;
    }
    if (event.type != SDL_WINDOWEVENT) continue;
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        if (on_close) on_close();
        break;
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        redraw = true;
        break;
      default: break;
    }
  }
  apply_wanted(s);
  // While a close waits, behind the input read so far or for its
  // procedure, nothing is shown (on a slow host showing a frame is what
  // takes long): the input before it still gets the frames it is owed, in
  // order, unshown.
  if (closing() || (owed && s.window && close_queued(SDL_GetWindowID(s.window)))) {
    if (owed) {
      imgui_overlay_frame(bars_shown(s));
      imgui_overlay_run_actions();
    }
    return;
  }
  // A popup asked for shows before any window is drawn again, and a dialog
  // opened since the last frame is drawn with nothing over it.
  if (s.window) {
    imgui_monitor_popup();
    keep_menus_and_dialogs_clear(busy);
  }
  if (!owed && busy() && SDL_GetTicks() - s.overlay_drawn_ms < BUSY_REDRAW_MS) return;
  bool pending;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    pending = s.has_pending;
  }
  if (pending) {
    show_pending(s);
  } else if (s.renderer && (owed || redraw || SDL_GetTicks() - s.overlay_drawn_ms >= OVERLAY_REFRESH_MS)) {
    present(s);
  }
  imgui_overlay_run_actions();
  if (s.window) {
    keep_menus_and_dialogs_clear(busy);
    imgui_monitor_pump();
  }
}

void sdl_hand_frame() {
  Sdl& s = sdl();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.wanted.exists) return;
    // Only the newest frame matters: the display keeps that one alone.
    s.has_pending = true;
  }
  gui_wake_gui_thread();
}

bool sdl_read_window(DisplayPicture* picture) {
  Sdl& s = sdl();
  if (!sdl_on_gui_thread()) return false;
  apply_wanted(s);
  show_pending(s);
  // What the user did in this frame is done by the window's loop, after
  // the picture went to whoever asked: a dialog it opens must not hold the
  // asker until it closes.
  imgui_overlay_frame(bars_shown(s));
  return read_back(s, picture);
}

bool sdl_closing_picture(DisplayPicture* picture) {
  Sdl& s = sdl();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.has_closing) return false;
  *picture = s.closing;
  return true;
}

uint32_t sdl_frames_shown() { return sdl().frames_shown.load(); }

bool sdl_desktop_mode(DisplayMode* mode, DisplayPixelFormat* format) {
  if (!sdl().started) return false;
  SDL_DisplayMode m;
  if (SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
  int bpp;
  Uint32 r, g, b, a;
  if (!SDL_PixelFormatEnumToMasks(m.format, &bpp, &r, &g, &b, &a)) return false;
  format->bits_per_pixel = SDL_BYTESPERPIXEL(m.format) * 8;
  format->red_mask = r;
  format->green_mask = g;
  format->blue_mask = b;
  mode->width = m.w;
  mode->height = m.h;
  mode->bpp = format->bits_per_pixel == 16 && g == 0x03E0 ? 15 : format->bits_per_pixel;
  mode->hz = m.refresh_rate > 0 ? m.refresh_rate : 60;
  return true;
}

bool sdl_usable_bounds(int area[4]) {
  Sdl& s = sdl();
  if (!s.started) return false;
  SDL_Rect bounds;
  // SDL asks the window system, on the connection the GUI thread reads.
  bool asked = sdl_on_gui_thread() && SDL_GetDisplayUsableBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (asked) {
    s.usable[0] = bounds.x, s.usable[1] = bounds.y, s.usable[2] = bounds.w, s.usable[3] = bounds.h;
    s.has_usable = true;
  }
  if (!s.has_usable) return false;
  std::copy(s.usable, s.usable + 4, area);
  return true;
}

std::vector<DisplayMode> sdl_display_modes() {
  std::vector<DisplayMode> modes;
  if (!sdl().started) return modes;
  int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
    DisplayMode mode{m.w, m.h, 0, m.refresh_rate > 0 ? m.refresh_rate : 60};
    bool seen = false;
    for (const DisplayMode& other : modes) {
      seen = seen || (other.width == mode.width && other.height == mode.height && other.hz == mode.hz);
    }
    if (!seen) modes.push_back(mode);
  }
  return modes;
}

int sdl_message_box(const std::string& text, const std::string& caption, uint32_t type, int default_result) {
  std::span<const MessageBoxButton> buttons = gui_message_box_buttons(type);
  int count = static_cast<int>(buttons.size());
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  switch (type & 0xF0) {
    case MB_ICONERROR: flags = SDL_MESSAGEBOX_ERROR; break;
    case MB_ICONWARNING: flags = SDL_MESSAGEBOX_WARNING; break;
    default: break;
  }
  // Escape answers the last button: Cancel, or No when there is no Cancel.
  int escape = buttons.back().id;
  SDL_MessageBoxButtonData data[3];
  for (int i = 0; i < count; ++i) {
    data[i].flags = 0;
    if (buttons[i].id == default_result) data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (buttons[i].id == escape) data[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data[i].buttonid = buttons[i].id;
    data[i].text = buttons[i].label;
  }
  Sdl& s = sdl();
  SDL_MessageBoxData box = {};
  box.flags = flags;
  box.window = sdl_on_gui_thread() ? s.window : nullptr;
  box.title = caption.c_str();
  box.message = text.c_str();
  box.numbuttons = count;
  box.buttons = data;
  int pressed = -1;
  if (SDL_ShowMessageBox(&box, &pressed) != 0) {
    // No box could be shown (no fonts, say): the text must not be lost.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return default_result;
  }
  return pressed < 0 ? escape : pressed;
}

#else  // no SDL in this build: the gui never starts this backend

bool sdl_start(std::string* error) {
  *error = "built without SDL";
  return false;
}
void sdl_stop() {}
bool sdl_is_started() { return false; }
bool sdl_on_gui_thread() { return false; }
void sdl_window_create(const std::string&, int, int, int, int) {}
void sdl_window_move(int, int) {}
void sdl_window_moved(int, int) {}
bool sdl_window_frame(int*) { return false; }
bool sdl_window_full_screen() { return false; }
void sdl_window_destroy() {}
void sdl_window_set_title(const std::string&) {}
void sdl_window_show(bool) {}
void sdl_window_set_full_screen(bool) {}
void sdl_window_set_full_screen_menu(bool) {}
void sdl_own_by_main_window(SDL_Window*) {}
void sdl_show_owned(SDL_Window*, bool) {}
void sdl_pump(void (*)(), bool (*)(), bool (*)()) {}
void sdl_slow_frame() {}
void sdl_hand_frame() {}
bool sdl_read_window(DisplayPicture*) { return false; }
bool sdl_closing_picture(DisplayPicture*) { return false; }
uint32_t sdl_frames_shown() { return 0; }
bool sdl_desktop_mode(DisplayMode*, DisplayPixelFormat*) { return false; }
bool sdl_usable_bounds(int*) { return false; }
std::vector<DisplayMode> sdl_display_modes() { return {}; }
int sdl_message_box(const std::string&, const std::string&, uint32_t, int default_result) { return default_result; }

#endif
