// The sound-board plug-in Tonelia+: its exports and the host's callbacks.
// The board's ports and timers are in board.cpp, the ADPCM voice in
// adpcm.cpp, the output in dsout.cpp, the sound sources in chip_backend.cpp.
//
// Callbacks: on_reset board_reset, on_bios_init board_nop, on_tick
//            dsout_pump, on_exit board_exit.
// Published: add_sound_stream dsout_add_stream, when the slot is empty.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gui.h"
#include "plugins/whw/include/whw_exports.h"
#include "plugins/whw/tonelia/adpcm.h"
#include "plugins/whw/tonelia/board.h"
#include "plugins/whw/tonelia/chip_backend.h"
#include "plugins/whw/tonelia/dsout.h"

namespace {

constexpr const char* VERSION_TEXT = "TONELIA+ 11/09/05 ryt";
constexpr const char* NO_SCHEDULER_TEXT = "Couldn't use 10th WDDK";
constexpr const char* CAPTION = "Tonelia";

// Interim until the settings: the built-in values of "port", "irq", "RATE", "buffer" and "ADPCM".
struct Settings {
  uint8_t port = 1;
  uint8_t irq = 3;
  uint32_t rate = DSOUT_RATE_INDEX_DEFAULT;
  uint32_t buffer = 200;
  int adpcm = ADPCM_VOLUME_DEFAULT;
};

struct Plugin {
  std::string ini_path;
  Settings settings;
  WhwWindow main_window = 0;
  PeriodicTimerFn periodic_timer = nullptr;
};

Plugin plugin;

void WHW_CALL board_reset() {
  dsout_restart();
  board_reset_registers();
}

void WHW_CALL board_nop() {}

void WHW_CALL board_exit() {
  dsout_close();
  board_backend_shutdown();
}

}  // namespace

// Interim until the settings: the path is only kept.
WHW_EXPORT int SetPath(const char* ini_path) {
  plugin.ini_path = ini_path ? ini_path : "";
  return static_cast<int>(plugin.ini_path.size()) + 1;
}

WHW_EXPORT int DeviceEntry(HostBlock* host) {
  if (!host->scheduler) {
    gui_message_box(host->machine_config->main_window, NO_SCHEDULER_TEXT, CAPTION, MB_OK);
    return 0;
  }
  const Settings& settings = plugin.settings;
  plugin.main_window = host->machine_config->main_window;
  const char* base = host->machine_config->base_directory;
  softchip_set_sample_folder(std::string(base, strnlen(base, MACHINE_CONFIG_PATH_SIZE)));
  BoardHost services;
  services.add_timed_event = host->scheduler->add_timed_event;
  services.raise_master_irq = host->pic->raise_master_irq;
  services.raise_slave_irq = host->pic->raise_slave_irq;
  board_init(services, settings.irq);

  host->on_reset(board_reset);
  host->on_bios_init(board_nop);
  board_register_ports(host, BOARD_PORT_BASE + BOARD_PORT_STEP * (settings.port & 3));
  host->on_tick(dsout_pump);
  plugin.periodic_timer = host->periodic_timer;
  host->on_exit(board_exit);

  dsout_clear_streams();
  if (!host->add_sound_stream) host->add_sound_stream = dsout_add_stream;
  if (!dsout_open(plugin.main_window, settings.rate, settings.buffer)) return 0;

  board_select_backend(emulation_backend);
  adpcm_set_rate(adpcm, ADPCM_BOARD_RATE);
  adpcm_set_volume(adpcm, settings.adpcm);
  return 1;
}

// Interim until the property sheet: nothing to set.
WHW_EXPORT int DeviceConfig(WhwWindow) { return 0; }

WHW_EXPORT int DeviceVer(char* out) {
  std::snprintf(out, DEVICE_VER_SIZE, "%s", VERSION_TEXT);
  return static_cast<int>(std::strlen(out)) + 1;
}
