// The sound sources behind the board: every register write the board does
// not keep for itself goes to the active back-end's table. The emulation
// back-end plays the software chip, with its FM taken from an outside FM
// library when one is bound.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/whw/include/host_block.h"
#include "plugins/whw/soundboard/opna_chip.h"
#include "platform/library.h"

struct RegisterImage;

struct ChipBackend {
  void (*start)();
  void (*reset)();
  void (*shutdown)();
  void (*write_bank0)(uint32_t reg, uint8_t value);
  void (*write_bank1)(uint32_t reg, uint8_t value);
  void (*replay)(const RegisterImage* image);
};

constexpr uint32_t SOFTCHIP_CLOCK = 7987200;
constexpr uint32_t SOFTCHIP_RATE = 55466;
// The chip's own FM while an outside library plays it instead.
constexpr int SOFTCHIP_FM_MUTED = -200;

// The software chip of each build.
extern OpnaChip softchip;
extern OpnaChip older_softchip;

// The emulation back-ends of Tonelia+ and of the older Tonelia.
extern const ChipBackend emulation_backend;
extern const ChipBackend older_emulation_backend;
const ChipBackend& active_emulation_backend();

// What the back-end needs of the host and the plug-in: the rhythm samples'
// folder (the host's base directory), the periodic timer and the plug-in
// module, beside which a library named without a folder is looked for.
void softchip_set_host(const std::string& sample_folder, PeriodicTimerFn periodic_timer, ModuleHandle module);

// The outside library's FM added into n chip-rate frames; nothing when no
// library is bound.
void softchip_fm_pcm(int32_t* buffer, uint32_t n);
bool softchip_fm_bound();
// Every 10 µs of emulated time while the output runs.
void WHW_CALL softchip_tick();

// The older build's genpfm.dll: loaded beside the plug-in when it is loaded,
// released when it is unloaded.
void older_fm_load(ModuleHandle module);
void older_fm_unload();
bool older_fm_loaded();

// Volumes changed on the settings sheet (the GUI thread) reach the sound at
// the next host tick (the emulation thread).
void softchip_request_volumes(int fm, int psg, int rhythm);
void softchip_request_adpcm_volume(int volume);
void softchip_apply_requests();
