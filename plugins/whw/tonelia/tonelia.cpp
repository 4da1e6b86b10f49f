// The sound-board plug-in: entry, the host's callbacks and the stream of
// emulated time that runs the chip's timers and its output.
//
// Ports (board.cpp): 0x188-0x18E.
// Callbacks: on_reset board_reset, on_exit board_exit;
//            timed event board_stream_event every 1,000 µs.
#include "plugins/whw/tonelia/tonelia.h"

#include <cstdio>
#include <cstring>

#include "platform/gui.h"
#include "plugins/whw/include/whw_exports.h"
#include "plugins/whw/tonelia/board.h"
#include "plugins/whw/tonelia/dsout.h"

ToneliaPlugin tonelia;

namespace {

constexpr const char* VERSION_TEXT = "TONELIA+ 11/09/05 ryt";
constexpr const char* NO_SCHEDULER_TEXT = "Couldn't use 10th WDDK";
constexpr const char* CAPTION = "Tonelia";
constexpr uint32_t CHIP_CLOCK = 7987200;
constexpr uint32_t OUTPUT_RATE = 55466;
constexpr uint32_t BUFFER_MS = 200;
constexpr uint32_t STREAM_EVENT_US = 1000;
constexpr uint32_t US_PER_MS = 1000;
constexpr uint32_t MS_PER_SECOND = 1000;

// Interim until the board's timers and the periodic stream: each millisecond counts the chip's timers and plays its frames.
void WHW_CALL board_stream_event(uint32_t id) {
  if (id != tonelia.stream_event_id) return;
  opna_timer_count(tonelia.chip, STREAM_EVENT_US);
  tonelia.stream_ms += STREAM_EVENT_US / US_PER_MS;
  uint64_t due = tonelia.stream_ms * OUTPUT_RATE / MS_PER_SECOND - tonelia.frames_streamed;
  dsout_render(static_cast<uint32_t>(due));
  tonelia.frames_streamed += due;
  tonelia.add_timed_event(id, STREAM_EVENT_US, board_stream_event);
}

// Interim until the register image and the back-ends: the chip starts afresh and its stream with it.
void WHW_CALL board_reset() {
  dsout_restart();
  opna_init(tonelia.chip, CHIP_CLOCK, OUTPUT_RATE, true, tonelia.base_directory);
  opna_reset(tonelia.chip);
  tonelia.stream_ms = 0;
  tonelia.frames_streamed = 0;
  tonelia.add_timed_event(++tonelia.stream_event_id, STREAM_EVENT_US, board_stream_event);
}

// Interim until the back-ends: only the output closes.
void WHW_CALL board_exit() { dsout_close(); }

}  // namespace

// Interim until the settings: the path is only kept.
WHW_EXPORT int SetPath(const char* ini_path) {
  tonelia.ini_path = ini_path ? ini_path : "";
  return static_cast<int>(tonelia.ini_path.size()) + 1;
}

// Interim until the settings, the register image and the back-ends: the chip on the default ports, played at 55,466 Hz.
WHW_EXPORT int DeviceEntry(HostBlock* host) {
  if (!host->scheduler) {
    gui_message_box(host->machine_config->main_window, NO_SCHEDULER_TEXT, CAPTION, MB_OK);
    return 0;
  }
  tonelia.main_window = host->machine_config->main_window;
  const char* base = host->machine_config->base_directory;
  tonelia.base_directory.assign(base, strnlen(base, MACHINE_CONFIG_PATH_SIZE));
  tonelia.add_timed_event = host->scheduler->add_timed_event;
  host->on_reset(board_reset);
  board_register_ports(host, BOARD_PORT_BASE_DEFAULT);
  host->on_exit(board_exit);
  return dsout_open(tonelia.main_window, OUTPUT_RATE, BUFFER_MS) ? 1 : 0;
}

// Interim until the property sheet: nothing to set.
WHW_EXPORT int DeviceConfig(WhwWindow) { return 0; }

WHW_EXPORT int DeviceVer(char* out) {
  std::snprintf(out, DEVICE_VER_SIZE, "%s", VERSION_TEXT);
  return static_cast<int>(std::strlen(out)) + 1;
}
