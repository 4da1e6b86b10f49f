// The sound-board plug-ins Tonelia+ and, built with TONELIA_OLDER, the older
// Tonelia (what sets them apart: tonelia_build.cpp): their exports, their
// load and unload, and the host's callbacks.
// The board's ports and timers are in board.cpp, the ADPCM voice in
// adpcm.cpp, the output in dsout.cpp, the sound sources in chip_backend.cpp
// and romeo.cpp, the settings in tonelia_settings.cpp and their sheet in
// tonelia_sheet.cpp.
//
// Callbacks: on_reset board_reset, on_bios_init board_nop, on_state_save
//            board_state_save, on_state_load board_state_load, on_tick
//            dsout_pump, on_exit board_exit.
// Published: add_sound_stream dsout_add_stream, when the slot is empty.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gui.h"
#include "platform/module.h"
#include "plugins/whw/include/whw_exports.h"
#include "plugins/whw/soundboard/adpcm.h"
#include "plugins/whw/soundboard/board.h"
#include "plugins/whw/soundboard/chip_backend.h"
#include "plugins/whw/soundboard/dsout.h"
#include "plugins/whw/soundboard/romeo.h"
#include "plugins/whw/soundboard/tonelia_settings.h"
#include "plugins/whw/soundboard/tonelia_sheet.h"

namespace {

#ifdef TONELIA_OLDER
constexpr ToneliaBuild BUILD = ToneliaBuild::Older;
#else
constexpr ToneliaBuild BUILD = ToneliaBuild::Plus;
#endif
constexpr const char* NO_SCHEDULER_TEXT = "Couldn't use 10th WDDK";
constexpr const char* CAPTION = "Tonelia";
constexpr uint32_t STATE_SIZE = REGISTER_IMAGE_SIZE + ADPCM_STATE_SIZE;

ModuleHandle module;
WhwWindow main_window = 0;

void WHW_CALL board_reset() {
  dsout_restart();
  board_reset_registers();
}

void WHW_CALL board_nop() {}

void WHW_CALL board_exit() {
  dsout_close();
  board_backend_shutdown();
}

void WHW_CALL board_state_save(uint8_t* blob) {
  board_save_registers(blob);
  adpcm_save(adpcm, blob + REGISTER_IMAGE_SIZE);
}

uint32_t WHW_CALL board_state_load(const uint8_t* blob) {
  board_load_registers(blob);
  adpcm_load(adpcm, blob + REGISTER_IMAGE_SIZE);
  return 1;
}

// Load and unload of the plug-in: the card is looked for once, and the
// older build binds genpfm.dll beside itself.
__attribute__((constructor)) void tonelia_load() {
  module = module_attach(reinterpret_cast<const void*>(&tonelia_load));
  romeo_probe(module_folder(module));
  if (!tonelia_build_traits(BUILD).rate_converter) older_fm_load(module);
}

__attribute__((destructor)) void tonelia_unload() {
  if (!tonelia_build_traits(BUILD).rate_converter) older_fm_unload();
  romeo_release();
}

}  // namespace

WHW_EXPORT int SetPath(const char* ini_path) {
  // Here rather than at load: the record's own initialisation may come
  // after the load's.
  tonelia.build = BUILD;
  tonelia.ini_path = ini_path ? ini_path : "";
  tonelia.settings = tonelia_read_settings(tonelia.ini_path, BUILD);
  return static_cast<int>(tonelia.ini_path.size()) + 1;
}

WHW_EXPORT int DeviceEntry(HostBlock* host) {
  if (!host->scheduler) {
    gui_message_box(host->machine_config->main_window, NO_SCHEDULER_TEXT, CAPTION, MB_OK);
    return 0;
  }
  tonelia.build = BUILD;
  const ToneliaSettings& settings = tonelia.settings;
  main_window = host->machine_config->main_window;
  const char* base = host->machine_config->base_directory;
  BoardHost services;
  services.add_timed_event = host->scheduler->add_timed_event;
  services.raise_master_irq = host->pic->raise_master_irq;
  services.raise_slave_irq = host->pic->raise_slave_irq;
  services.show_message = host->show_message;
  board_init(services, settings.irq);

  host->on_reset(board_reset);
  host->on_bios_init(board_nop);
  board_register_ports(host, BOARD_PORT_BASE + BOARD_PORT_STEP * (settings.port & 3));
  host->on_state_save(STATE_SIZE, board_state_save);
  host->on_state_load(board_state_load);
  host->on_tick(dsout_pump);
  const ToneliaBuildTraits& build = tonelia_traits();
  const PeriodicTimerFn periodic_timer = build.rate_converter ? host->periodic_timer : nullptr;
  host->on_exit(board_exit);
  softchip_set_host(std::string(base, strnlen(base, MACHINE_CONFIG_PATH_SIZE)), periodic_timer, module);

  dsout_clear_streams();
  if (!host->add_sound_stream) host->add_sound_stream = dsout_add_stream;
  if (!dsout_open(main_window, settings.rate, settings.buffer)) return 0;

  romeo_set_delay(settings.buffer);
  board_select_backend(romeo_available() && settings.romeo ? romeo_backend : active_emulation_backend());
  if (build.rate_converter) {
    adpcm_set_rate(adpcm, ADPCM_BOARD_RATE);
  } else {
    // The voice follows the chip in the registry and gets its rate there.
    dsout_add_stream(old_adpcm_stream);
  }
  adpcm_set_volume(adpcm, settings.adpcm);
  return 1;
}

WHW_EXPORT int DeviceConfig(WhwWindow owner) { return tonelia_sheet_run(module, owner); }

WHW_EXPORT int DeviceVer(char* out) {
  std::snprintf(out, DEVICE_VER_SIZE, "%s", tonelia_build_traits(BUILD).version_text);
  return static_cast<int>(std::strlen(out)) + 1;
}
