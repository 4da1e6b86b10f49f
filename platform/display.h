// The display: modes, a primary surface (with a flip chain in full screen),
// off-screen surfaces you lock for a pointer and a pitch, blits with stretch,
// colour fills, flips, a clipper and the vertical blank.
//
// Two backends share one surface model (surfaces are memory with a padded
// pitch): headless, where every present is kept for tests and faults can be
// injected, and SDL, where each present is also handed to the GUI thread,
// which shows it in the main window.
//
// Thread safety: every call may come from any thread (the renderer presents
// on the emulation thread, repaints and captures run on the GUI thread); the
// calls are serialised inside. A locked surface's memory belongs to the
// locker until unlock: blits and fills that touch it meanwhile get
// DISPLAY_ERR_BUSY.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui.h"

// Results. Everything but DISPLAY_OK is a failure.
constexpr int DISPLAY_OK = 0;
constexpr int DISPLAY_ERR_FAILED = 1;         // creation or mode change refused, or not supported
constexpr int DISPLAY_ERR_INVALID = 2;        // bad rectangle, format or argument
constexpr int DISPLAY_ERR_SURFACE_LOST = 3;   // the memory is gone: restore or re-create
constexpr int DISPLAY_ERR_STILL_DRAWING = 4;  // an asynchronous blit could not start now
constexpr int DISPLAY_ERR_BUSY = 5;           // the surface is locked

// Blit, fill and flip flags.
constexpr uint32_t DISPLAY_WAIT = 0x1;  // wait for the blitter instead of failing with still drawing

// Storage bits per pixel (16, 24 or 32) and the channel masks of a pixel
// read as a little-endian number.
struct DisplayPixelFormat {
  int bits_per_pixel = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
};
constexpr DisplayPixelFormat DISPLAY_FORMAT_565{16, 0xF800, 0x07E0, 0x001F};
constexpr DisplayPixelFormat DISPLAY_FORMAT_555{16, 0x7C00, 0x03E0, 0x001F};
constexpr DisplayPixelFormat DISPLAY_FORMAT_RGB24{24, 0xFF0000, 0x00FF00, 0x0000FF};
constexpr DisplayPixelFormat DISPLAY_FORMAT_RGB32{32, 0xFF0000, 0x00FF00, 0x0000FF};

// A display mode. bpp is the mode's depth: 15 (555), 16 (565), 24 or 32;
// hz 0 means "any" when setting a mode.
struct DisplayMode {
  int width = 0, height = 0, bpp = 0, hz = 0;
};
// The pixel format of a mode's depth (15 and 16 both store 16 bits).
DisplayPixelFormat display_format_for_depth(int bpp);

// left, top inclusive; right, bottom exclusive.
struct DisplayRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct DisplaySurface;  // opaque
struct DisplayClipper;  // opaque

struct DisplaySurfaceInfo {
  int width = 0, height = 0;
  int pitch = 0;  // bytes from one line to the next
  DisplayPixelFormat format;
  bool primary = false;
  int back_buffers = 0;  // primary only: the flip chain's length behind the front
};

// Where an off-screen surface should live; each can be refused on its own.
enum class DisplayMemory { VIDEO, SYSTEM };

// The device: opened once; closing it releases every surface and clipper,
// restores the desktop mode and leaves full screen.
bool display_open();
void display_close();
bool display_is_open();
// The driver stretches in blits (always true here; headless can say no).
bool display_can_stretch();

// The mode in force (the desktop's until a mode is set) and its format.
bool display_get_mode(DisplayMode* mode, DisplayPixelFormat* format);
// Every mode the display offers, with refresh rates.
std::vector<DisplayMode> display_list_modes();
// Full screen (exclusive) or a normal window sharing the desktop.
int display_set_cooperative_level(WindowHandle window, bool full_screen);
// Sets a mode (from the list; hz 0 any). A change of mode loses every
// surface and posts WM_DISPLAYCHANGE (wparam bpp, lparam height << 16 | width)
// to the main window.
int display_set_mode(int width, int height, int bpp, int hz);
// Back to the desktop's mode.
int display_restore_mode();

// The primary surface: in a window it stands for the screen (it has no
// memory of its own; blits into it present through its clipper); in full
// screen it is the visible buffer of the mode's size, with back_buffers
// buffers behind it (full screen only).
int display_create_primary(int back_buffers, DisplaySurface** primary);
// The first back buffer of a primary's flip chain, or nullptr.
DisplaySurface* display_back_buffer(DisplaySurface* primary);
// An off-screen surface; format.bits_per_pixel must be 16, 24 or 32.
int display_create_surface(int width, int height, const DisplayPixelFormat& format, DisplayMemory memory,
                           DisplaySurface** surface);
// Releasing a primary releases its flip chain. nullptr is ignored.
void display_release_surface(DisplaySurface* surface);
bool display_surface_info(const DisplaySurface* surface, DisplaySurfaceInfo* info);

// Lock: the first byte of the surface (or of rect) and the pitch. Fails with
// DISPLAY_ERR_SURFACE_LOST on a lost surface and DISPLAY_ERR_BUSY when locked.
int display_lock(DisplaySurface* surface, const DisplayRect* rect, uint32_t flags, uint8_t** pixels, int* pitch);
int display_unlock(DisplaySurface* surface);
bool display_is_lost(const DisplaySurface* surface);
// Gives a lost surface its memory back; the contents are undefined (zero here).
int display_restore(DisplaySurface* surface);

// Fills rect (nullptr: the whole surface) with a pixel value.
int display_fill(DisplaySurface* surface, const DisplayRect* rect, uint32_t colour, uint32_t flags);
// Copies src_rect of src onto dst_rect of dst (nullptr: the whole surface),
// stretching by nearest neighbour; source and destination may be the same
// surface and overlap. Both surfaces must have the same pixel format.
// Rectangles must lie within their surfaces, except that a destination with
// a clipper is clipped to the clipper's window. Into the primary it presents.
int display_blit(DisplaySurface* dst, const DisplayRect* dst_rect, DisplaySurface* src, const DisplayRect* src_rect,
                 uint32_t flags);
// Shows the first back buffer: the chain's buffers rotate one place.
int display_flip(DisplaySurface* primary, uint32_t flags);
// Shows the buffer that was visible when the primary was made (the one the
// window system draws on), so a menu can be drawn over full screen.
int display_flip_to_gdi(DisplaySurface* primary);

// A clipper clips blits into the surface it is attached to to the client
// area of its window.
DisplayClipper* display_create_clipper();
void display_clipper_set_window(DisplayClipper* clipper, WindowHandle window);
// nullptr detaches. In full screen a clipper on the primary shows the
// window's menu bar over the picture until it is detached again.
int display_attach_clipper(DisplaySurface* primary, DisplayClipper* clipper);
bool display_full_screen_menu();
void display_release_clipper(DisplayClipper* clipper);

// The vertical blank of the mode in force.
bool display_in_vertical_blank();
// Returns at the beginning of the following vertical blank.
void display_wait_vertical_blank();

// A picture in a surface format, top-down.
struct DisplayPicture {
  int width = 0, height = 0, pitch = 0;
  DisplayPixelFormat format;
  std::vector<uint8_t> pixels;
};
// The last presented picture: in a window the destination rectangle (clipped),
// in full screen the whole visible buffer. False when nothing was presented.
bool display_last_present(DisplayPicture* picture);
uint32_t display_present_count();
uint32_t display_flip_count();

// A bottom-up 24-bit DIB of a picture in any surface format (rows blue,
// green, red, padded to 4 bytes); channels narrower than 8 bits are widened
// by bit replication.
void display_convert_to_dib(const uint8_t* pixels, int pitch, int width, int height, const DisplayPixelFormat& format,
                            std::vector<uint8_t>* bits);
// Writes a picture as a 24-bit BMP file.
bool display_write_bmp(const std::string& path, const DisplayPicture& picture);
// The one writer of BMP files: bottom-up 24-bit DIB rows (as
// display_convert_to_dib makes them, each padded to 4 bytes) behind a
// 14-byte file header and the 40-byte info header, the file created or
// replaced. size_image: biSizeImage holds the pixel bytes, else 0 as
// uncompressed pictures allow. False when the file cannot be written.
constexpr uint32_t DISPLAY_BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t DISPLAY_BMP_INFO_HEADER_SIZE = 40;
// A bottom-up row's bytes, padded to whole 32-bit words.
uint32_t display_dib_row_bytes(int width, int bits_per_pixel);
void display_dib_info_header(uint8_t* header, int width, int height, int bits_per_pixel, bool size_image);
// The file header of a BMP whose info header and pixel bytes (image_bytes
// of them) follow it.
void display_bmp_file_header(uint8_t* header, uint32_t image_bytes);
bool display_write_dib_file(const std::string& path, const uint8_t* rows, int width, int height, bool size_image);

// At program end: when RYT_HEADLESS_FRAME names a file, writes the last
// presented picture there as a BMP (with the SDL backend: the main window's
// pixels read back through SDL just before it closed), logs the counts as
// "display<TAB>N presents, M flips", then closes the device.
void display_shutdown();

// SDL backend: renders the last frame again and reads the window's pixels
// back (32-bit, DISPLAY_FORMAT_RGB32). False with the headless backend or
// without a window. Runs on the GUI thread (asks it when called elsewhere).
bool display_read_window(DisplayPicture* picture);
// What the main window shows now: with SDL its pixels read back, bars and
// dialogs included; headless the last presented picture.
bool display_window_picture(DisplayPicture* picture);

// ---------------------------------------------------------------------------
// Headless controls for tests. Settings apply to what is created after them.

struct DisplayHeadlessConfig {
  DisplayMode desktop{0, 0, 32, 60};  // width/height 0: host_screen_size
  DisplayPixelFormat desktop_format = DISPLAY_FORMAT_RGB32;
  int pitch_padding = 0;  // bytes added to every surface line
  std::vector<DisplayMode> modes;  // empty: the built-in list
  bool can_stretch = true;
  // Called as a primary surface is asked for, before it is made: a test's
  // stand-in for another thread that draws at that moment.
  std::function<void()> on_create_primary;
};
// Also read at display_open: RYT_HEADLESS_DEPTH=15|16|24|32 sets the desktop
// depth of a whole headless run.
void display_headless_configure(const DisplayHeadlessConfig& config);
// Closes the device and forgets everything a run left behind: the settings,
// the faults, the last present and the counts.
void display_headless_reset();
// The desktop changes under the program (another program switched modes):
// every surface is lost and the main window gets WM_DISPLAYCHANGE.
void display_headless_change_desktop(const DisplayMode& mode, const DisplayPixelFormat& format);

// Creation faults, each on until cleared.
constexpr uint32_t DISPLAY_FAIL_OPEN = 0x01;
constexpr uint32_t DISPLAY_FAIL_PRIMARY = 0x02;
constexpr uint32_t DISPLAY_FAIL_VIDEO_MEMORY = 0x04;
constexpr uint32_t DISPLAY_FAIL_SYSTEM_MEMORY = 0x08;
constexpr uint32_t DISPLAY_FAIL_CLIPPER = 0x10;
constexpr uint32_t DISPLAY_FAIL_SET_MODE = 0x20;
constexpr uint32_t DISPLAY_FAIL_COOPERATIVE = 0x40;
struct DisplayFaults {
  uint32_t fail = 0;            // DISPLAY_FAIL_* bits
  int lost_on_lock = 0;         // the n-th lock from now (1: the next) loses every surface
  int lost_on_blit = 0;         // the n-th blit or fill from now loses every surface
  int still_drawing_on_blit = 0;  // the n-th asynchronous blit from now reports still drawing
};
void display_headless_set_faults(const DisplayFaults& faults);
// Every surface lost at once, as a screen saver or a mode switch elsewhere does.
void display_headless_lose_surfaces();
