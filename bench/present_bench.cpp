// Render plus present of a 640 x 480 frame of two 16-colour layers, redrawn
// whole every frame, with a client area of the picture's size, with one
// twice as large and with one smaller: through the headless display, then through the SDL
// backend into a window (SDL's software renderer on its offscreen video
// driver; and, for information only, on the X display when DISPLAY names
// one). In a window each frame is shown before the next is drawn: the GUI
// thread uploads it and draws the window. Prints "<backend>, <client>: N
// frames/s".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "machine/settings.h"
#include "platform/display.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "video/crtc.h"
#include "video/display_geometry.h"
#include "video/palette.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/video.h"

namespace {

constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;
constexpr uint32_t VRAM_BYTES = 0x202000;
constexpr double SECONDS = 2.0;

LResult quiet_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

// Two 16-colour layers of 640 x 480 in timing class 4, both shown.
void program_crtc() {
  video_timing_class = VIDEO_TIMING_31K;
  video_page_mode = VIDEO_PAGE_MODE_DOUBLE;
  video_layer_mode[0] = video_layer_mode[1] = VIDEO_MODE_16;
  video_layer_shown[0] = video_layer_shown[1] = 1;
  const struct {
    uint32_t reg, value;
  } regs[] = {
      {CRTC_HDS0, 138}, {CRTC_HDE0, 778}, {CRTC_HDS1, 138}, {CRTC_HDE1, 778}, {CRTC_VDS0, 70},
      {CRTC_VDE0, 1030}, {CRTC_VDS1, 70}, {CRTC_VDE1, 1030}, {CRTC_HAJ0, 138}, {CRTC_HAJ1, 138},
      {CRTC_LO0, 0x80}, {CRTC_LO1, 0x80},
  };
  for (const auto& r : regs) video_crtc_regs[r.reg] = r.value;
  video_invalidate();
}

// The client is the picture's size times scale / 8.
void measure(const char* backend, const char* client, int scale) {
  ui_client_width = WIDTH * scale / 8;
  ui_client_height = HEIGHT * scale / 8;
  gui_set_window_size(app_main_window, ui_client_width + 6, ui_client_height + 49);
  const bool window = !gui_is_headless();
  GuiMessage message;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  double elapsed = 0;
  long frames = 0;
  while (elapsed < SECONDS) {
    vram_layer_dirty[0] = vram_layer_dirty[1] = 1;
    if (video_render_frame() == 0) ++frames;
    // This thread is the GUI thread too: its pump shows the frame.
    if (window)
      while (gui_peek_message(&message, true)) gui_dispatch_message(message);
    elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  }
  std::printf("%s, %s: %.0f frames/s\n", backend, client, frames / elapsed);
}

struct Backend {
  const char* key;           // the argument that runs it
  const char* name;
  const char* backend;       // RYT_BACKEND
  const char* video_driver;  // SDL_VIDEODRIVER, or null
};

const Backend BACKENDS[] = {
    {"headless", "headless", "headless", nullptr},
    {"offscreen", "SDL offscreen", "sdl", "offscreen"},
    {"x11", "SDL on the X display (information only)", "sdl", "x11"},
};

// One backend's two runs, from a fresh start of the layer to its end.
int run_backend(const Backend& b) {
  setenv("RYT_BACKEND", b.backend, 1);
  if (b.video_driver) {
    // SDL's software renderer, presenting into the video driver's own
    // frame buffer (not through a GL renderer of its own).
    setenv("SDL_VIDEODRIVER", b.video_driver, 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  }
  cfg_set_defaults();
  host_set_screen_size(1920, 1080);
  host_cpu_features[0] = 1;
  DisplayHeadlessConfig config;
  config.desktop = DisplayMode{1920, 1080, 32, 60};
  display_headless_configure(config);
  gui_init();
  if (b.video_driver && gui_is_headless()) {
    std::printf("%s: no window (SDL not built or not started)\n", b.name);
    return 1;
  }
  gui_register_class(WindowClass{"PresentBench", quiet_proc, 0, 0, 0});
  app_main_window = gui_create_window("PresentBench", "RYT", 0, 0, 0, WIDTH + 6, HEIGHT + 49, 0);
  gui_show_window(app_main_window, 1);
  ui_client_width = WIDTH;
  ui_client_height = HEIGHT;

  std::vector<uint8_t> vram(VRAM_BYTES);
  std::mt19937 rng(1);
  for (auto& v : vram) v = static_cast<uint8_t>(rng());
  video_init(vram.data(), WIDTH, HEIGHT);
  if (dd_init()) {
    std::printf("%s: no display\n", b.name);
    return 1;
  }
  video_build_color_tables();
  video_select_line_ops();
  for (auto& l : video_pal16)
    for (auto& e : l)
      for (auto& c : e) c = static_cast<uint8_t>(rng());
  video_rebuild_palettes();
  program_crtc();
  measure(b.name, "1x client", 8);
  measure(b.name, "2x client", 16);
  // Shown smaller: in a window each frame is averaged down on the GUI thread.
  measure(b.name, "7/8 client", 7);
  dd_shutdown();
  gui_shutdown();
  return 0;
}

}  // namespace

// With an argument, the backend it names; without, each backend in a
// process of its own (a process has one main window, which the SDL window
// belongs to), started through the emulator this build runs its 32-bit
// programs with, if any. The X display's run only where DISPLAY names one.
// A backend that cannot run says why and makes the whole run fail.
int main(int argc, char** argv) {
  if (argc > 1) {
    for (const Backend& b : BACKENDS)
      if (std::strcmp(argv[1], b.key) == 0) return run_backend(b);
    std::fprintf(stderr, "present_bench: no backend %s\n", argv[1]);
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  const std::string emulator = RYT_EMULATOR;
  int failed = 0;
  for (const Backend& b : BACKENDS) {
    if (std::strcmp(b.key, "x11") == 0 && !(display && *display)) continue;
    std::vector<std::string> command = {argv[0], b.key};
    if (!emulator.empty()) command.insert(command.begin(), emulator);
    std::fflush(stdout);
    int status = host_run_program(command, nullptr);
    if (status == -1) {
      std::printf("%s: could not start %s\n", b.name, command[0].c_str());
    } else if (status != 0) {
      std::printf("%s: ended with status %d\n", b.name, status);
    }
    failed += status != 0;
  }
  return failed ? 1 : 0;
}
