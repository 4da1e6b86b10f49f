// The emulation back-ends: the software chip, its outside FM library, and
// its rendering in step with emulated time.
#include "plugins/whw/soundboard/chip_backend.h"

#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "plugins/whw/soundboard/adpcm.h"
#include "plugins/whw/soundboard/board.h"
#include "plugins/whw/soundboard/dsout.h"
#include "plugins/whw/soundboard/tonelia_settings.h"

// Plays the board's register writes on a software chip, in one of two builds, and also hands FM
// registers to an outside library when one is loaded. Each build fills a ChipBackend table whose
// start entry adds a stream to the output; that stream's start call then sets up chip, library and
// volumes. The newer build is pulled at the chip rate by the output's converter and paced by
// softchip_tick, while the older one mixes straight into the output block. The chips, the
// emulation state and the older library's pointers are shared globals; volume requests cross
// threads through atomics.
OpnaChip softchip;
OpnaChip older_softchip(OpnaBuild::Older);

namespace {

constexpr uint32_t BANK1 = 0x100;
constexpr uint32_t MODE_START = 0;
constexpr uint32_t MODE_ADD = 1;
constexpr uint32_t FM_LIBRARY_FIRST = 0x22;  // exclusive
constexpr uint32_t FM_LIBRARY_END = 0xC0;
constexpr uint32_t BANK1_FM_FIRST = 0x30;
constexpr uint32_t TICK_US = 10;
constexpr double TICK_SECONDS = 10e-6;
constexpr double FIXED_ONE = 65536.0;
constexpr uint32_t FRACTION_MASK = 0xFFFF;
constexpr int FIXED_SHIFT = 16;
constexpr uint32_t ALL_FM_CHANNELS = 0x3F;
constexpr const char* OLDER_FM_LIBRARY = "genpfm.dll";

// What a software chip takes back before the image's FM part.
constexpr uint32_t REG_LFO = 0x22;
constexpr uint32_t REG_TIMER_CONTROL = 0x27;
constexpr uint8_t TIMER_MODE_BITS = 0xC0;
constexpr uint32_t REG_IRQ_ENABLE = 0x29;

using FmCreateFn = int (*)(void** instance, uint32_t clock, uint32_t rate);
using FmInstanceFn = void (*)(void* instance);
using FmSetVolFn = void (*)(void* instance, int half_db);
using FmSetRegFn = void (*)(void* instance, uint32_t reg, uint32_t value);
using FmGetPcmFn = void (*)(void* instance, int32_t* buffer, uint32_t frames);

// The outside FM library of Tonelia+, bound afresh at each output restart.
struct FmDllBinding {
  // Null also after a failed check or fm_create, so bound() tests this handle and not just whether
  // a binding exists.
  LibraryHandle library = nullptr;
  FmCreateFn fm_create = nullptr;
  FmInstanceFn fm_reset = nullptr;
  // Untyped because nothing here calls through it; the same holds for the other void pointers.
  // fm_getdllver serves only as a presence test.
  void* fm_setrate = nullptr;
  FmSetVolFn fm_setvolfm = nullptr;
  void* fm_setchannelmask = nullptr;
  FmGetPcmFn fm_getpcm = nullptr;
  FmSetRegFn fm_setreg = nullptr;
  void* fm_release = nullptr;
  void* fm_getstatus = nullptr;
  void* fm_getcaps = nullptr;
  void* fm_getdllver = nullptr;
};

// genpfm.dll of the older build: no instance handle.
using OldCreateFn = int (*)(uint32_t clock, uint32_t rate);
using OldVoidFn = void (*)();
using OldSetVolFn = void (*)(int half_db);
using OldSetRegFn = void (*)(uint32_t reg, uint32_t value);
using OldGetPcmFn = void (*)(int32_t* buffer, uint32_t frames);
// Callers test library alone before using a function: older_fm_load keeps the handle only when all
// six functions were found and clears the whole struct otherwise.
struct OlderFmLibrary {
  LibraryHandle library = nullptr;
  OldCreateFn fm_create = nullptr;
  OldVoidFn fm_reset = nullptr;
  OldSetVolFn fm_setvol = nullptr;
  OldSetRegFn fm_setreg = nullptr;
  OldGetPcmFn fm_getpcm = nullptr;
  OldVoidFn fm_release = nullptr;
};

struct Emulation {
  std::string sample_folder;
  PeriodicTimerFn periodic_timer = nullptr;
  uint32_t periodic_handle = 0;
  ModuleHandle module = nullptr;
  std::unique_ptr<FmDllBinding> binding;
  void* instance = nullptr;  // the library's, one per plug-in
  // Between ticks only the fraction remains, below 0x10000, because softchip_tick takes the whole
  // frames out.
  uint32_t accumulator = 0;  // 16.16 output frames due
};

Emulation emulation;
OlderFmLibrary older_fm;

// Volumes from the sheet, waiting for the emulation thread.
std::atomic<bool> volumes_requested{false};
// Stored before their flag is raised and read after it is taken, so a reader that sees the flag
// gets values at least as new as that request.
std::atomic<int> requested_fm{0}, requested_psg{0}, requested_rhythm{0};
std::atomic<bool> adpcm_requested{false};
std::atomic<int> requested_adpcm{0};

bool bound() { return emulation.binding && emulation.binding->library; }

template <typename Fn>
void resolve(LibraryHandle library, const char* name, Fn& to) {
  to = reinterpret_cast<Fn>(library_symbol(library, name));
}

// The library is closed by hand because destroying the binding frees only the struct with its
// pointers, not the handle. It may be called with nothing bound.
void release_binding() {
  if (emulation.binding && emulation.binding->library) library_close(emulation.binding->library);
  emulation.binding.reset();
}

// Start and stop commands pass the same handle variable, so that they refer to one timer. Without
// a timer function from softchip_set_host the command is dropped.
void periodic(uint32_t command) {
  if (emulation.periodic_timer) emulation.periodic_timer(&emulation.periodic_handle, command, 1, softchip_tick);
}

// The library named by "FMSynthDll", bound when it has fm_getdllver.
void bind_library() {
  release_binding();
  emulation.binding.reset(new (std::nothrow) FmDllBinding());
  // A failed allocation counts as no library: bound() stays false and the chip plays its own FM.
  if (!emulation.binding) return;
  FmDllBinding& b = *emulation.binding;
  b.library = library_open(tonelia.settings.fm_library, emulation.module);
  if (!b.library) return;
  resolve(b.library, "fm_create", b.fm_create);
  resolve(b.library, "fm_reset", b.fm_reset);
  resolve(b.library, "fm_setrate", b.fm_setrate);
  resolve(b.library, "fm_setvolfm", b.fm_setvolfm);
  resolve(b.library, "fm_setchannelmask", b.fm_setchannelmask);
  resolve(b.library, "fm_getpcm", b.fm_getpcm);
  resolve(b.library, "fm_setreg", b.fm_setreg);
  resolve(b.library, "fm_release", b.fm_release);
  resolve(b.library, "fm_getstatus", b.fm_getstatus);
  resolve(b.library, "fm_getcaps", b.fm_getcaps);
  resolve(b.library, "fm_getdllver", b.fm_getdllver);
  // The calls made later must be there too, or the library counts as absent.
  if (!b.fm_getdllver || !b.fm_create || !b.fm_reset || !b.fm_setvolfm || !b.fm_getpcm || !b.fm_setreg) {
    library_close(b.library);
    b.library = nullptr;
  }
}

// FM is left to the callers, since its level depends on who plays it. Each drum voice is set to 0,
// leaving the sheet's one rhythm level to govern them together.
void set_other_volumes(OpnaChip& chip) {
  const ToneliaSettings& s = tonelia.settings;
  ssg_set_volume(chip.ssg, s.psg);
  for (int i = 0; i < RHYTHM_VOICES; ++i) opna_set_rhythm_voice_volume(chip, i, 0);
  opna_set_rhythm_volume(chip, s.rhythm);
}

// The chip afresh at rate with the rhythm samples of the sample folder. A
// sample refused for its rate is told, or the drums would just go silent;
// missing samples are not.
void init_chip(OpnaChip& chip, uint32_t rate) {
  opna_init(chip, SOFTCHIP_CLOCK, rate, true, emulation.sample_folder);
  const RhythmRefusal& refused = chip.rhythm_refusal;
  // An empty file name means that no sample was refused.
  if (refused.file.empty()) return;
  const std::string text = "Rhythm: " + refused.file + " has a rate of " + std::to_string(refused.sample_rate) +
                           " Hz, which cannot be played; the drums stay silent";
  board_show_message(text.c_str());
}

// The chip starts afresh at each output restart; its sound reaches the
// output through the chip-rate source, not through this stream.
void WHW_CALL softchip_stream(uint32_t mode, int32_t*, uint32_t) {
  if (mode != MODE_START) return;
  bind_library();
  init_chip(softchip, SOFTCHIP_RATE);
  // Zero from fm_create means failure. Dropping the handle turns bound() false, so the test below
  // picks the chip's own FM at the sheet's level.
  if (bound() && !emulation.binding->fm_create(&emulation.instance, SOFTCHIP_CLOCK, SOFTCHIP_RATE)) {
    library_close(emulation.binding->library);
    emulation.binding->library = nullptr;
  }
  if (bound()) {
    // The chip still receives all FM writes, so without muting its FM each note would sound twice,
    // once from the library and once from the chip.
    emulation.binding->fm_setvolfm(emulation.instance, tonelia.settings.fm);
    opna_set_fm_volume(softchip, SOFTCHIP_FM_MUTED);
  } else {
    opna_set_fm_volume(softchip, tonelia.settings.fm);
  }
  set_other_volumes(softchip);
  emulation.accumulator = 0;
  periodic(PERIODIC_START_1);
  periodic(PERIODIC_START_0);
  periodic(PERIODIC_START_3);
}

void softchip_start() { dsout_add_stream(softchip_stream); }
// Fills the reset entry of both tables, where nothing is to be done: the chips are set up by their
// stream's start call.
void backend_no_reset() {}

// The library is reset while still bound and released last, after the stop command for the timer,
// because a tick can render and so reach fm_getpcm.
void softchip_shutdown() {
  opna_reset(softchip);
  if (bound()) emulation.binding->fm_reset(emulation.instance);
  periodic(PERIODIC_STOP);
  release_binding();
}

// Both bounds are exclusive: 0x23 to 0xBF go to the library, while 0x22 and everything from 0xC0
// up go to the chip alone.
bool to_library0(uint32_t reg) { return reg > FM_LIBRARY_FIRST && reg < FM_LIBRARY_END; }
bool to_library1(uint32_t reg) { return reg >= BANK1_FM_FIRST; }

void softchip_write0(uint32_t reg, uint8_t value) {
  if (to_library0(reg)) {
    // One frame is rendered from the old register state before the change. A key-off followed at
    // once by a key-on thus has a frame between them, as long as the mix has room; otherwise the
    // two could merge unheard.
    dsout_render(1);
    if (bound()) emulation.binding->fm_setreg(emulation.instance, reg, value);
  }
  // The chip takes every write, including those passed to the library, so its register state stays
  // complete.
  opna_write(softchip, reg, value);
}

void softchip_write1(uint32_t reg, uint8_t value) {
  if (to_library1(reg)) {
    dsout_render(1);
    // The library has one register space for both banks: bank 1's 0x30 arrives as 0x130.
    if (bound()) emulation.binding->fm_setreg(emulation.instance, BANK1 + reg, value);
  }
  opna_write(softchip, BANK1 + reg, value);
}

// The FM part of an image in replay order, to one receiver: the LFO, the
// timer mode bits and the interrupt enables first.
void replay_fm(const RegisterImage& image, ReplayPut put) {
  put(REG_LFO, image.reg[REG_LFO]);
  // Only the top two bits go out, so a replay does not load, enable or reset a timer in the
  // receiver: a saved 0x6A is sent as 0x40.
  put(REG_TIMER_CONTROL, image.reg[REG_TIMER_CONTROL] & TIMER_MODE_BITS);
  put(REG_IRQ_ENABLE, image.reg[REG_IRQ_ENABLE]);
  board_replay_fm(image, put);
}

void softchip_replay(const RegisterImage* image) {
  opna_reset(softchip);
  // ReplayPut is a plain function pointer, so these lambdas cannot capture and must reach their
  // receiver through globals.
  replay_fm(*image, [](uint32_t r, uint8_t v) { opna_write(softchip, r, v); });
  if (bound()) {
    emulation.binding->fm_reset(emulation.instance);
    replay_fm(*image, [](uint32_t r, uint8_t v) { emulation.binding->fm_setreg(emulation.instance, r, v); });
  }
  // Sent to the chip only, since the library plays nothing but FM.
  board_replay_ssg_rhythm(*image, true, [](uint32_t r, uint8_t v) { opna_write(softchip, r, v); });
}

// ---- the older build ----

// The chip and, before it, genpfm.dll's FM; the chip's FM channels are
// masked so that FM comes from the library alone.
void WHW_CALL older_stream(uint32_t mode, int32_t* buffer, uint32_t count) {
  if (mode == MODE_START) {
    // In start mode count is the output's sample rate, not a number of frames, and buffer is null.
    init_chip(older_softchip, count);
    if (older_fm.library && !older_fm.fm_create(SOFTCHIP_CLOCK, count)) {
      // Absent from now until the plug-in is unloaded; nothing was created
      // that needs releasing.
      library_close(older_fm.library);
      older_fm = {};
    }
    // The chip is freshly initialised here, so the mask is set again at each start.
    opna_set_channel_mask(older_softchip, ALL_FM_CHANNELS);
    opna_set_fm_volume(older_softchip, tonelia.settings.fm);
    if (older_fm.library) older_fm.fm_setvol(tonelia.settings.fm);
    set_other_volumes(older_softchip);
  } else if (mode == MODE_ADD) {
    if (older_fm.library) older_fm.fm_getpcm(buffer, count);
    opna_mix(older_softchip, buffer, static_cast<int>(count));
  }
}

void older_start() { dsout_add_stream(older_stream); }

void older_shutdown() {
  opna_reset(older_softchip);
  if (older_fm.library) older_fm.fm_reset();
}

void older_write0(uint32_t reg, uint8_t value) {
  if (to_library0(reg)) {
    // One frame of the old state first, as in softchip_write0.
    dsout_render(1);
    if (older_fm.library) older_fm.fm_setreg(reg, value);
  }
  opna_write(older_softchip, reg, value);
}

void older_write1(uint32_t reg, uint8_t value) {
  if (to_library1(reg)) {
    dsout_render(1);
    if (older_fm.library) older_fm.fm_setreg(BANK1 + reg, value);
  }
  opna_write(older_softchip, BANK1 + reg, value);
}

void older_replay(const RegisterImage* image) {
  opna_reset(older_softchip);
  if (older_fm.library) older_fm.fm_reset();
  replay_fm(*image, [](uint32_t r, uint8_t v) {
    opna_write(older_softchip, r, v);
    if (older_fm.library) older_fm.fm_setreg(r, v);
  });
  board_replay_ssg_rhythm(*image, true, [](uint32_t r, uint8_t v) { opna_write(older_softchip, r, v); });
}

}  // namespace

const ChipBackend emulation_backend = {softchip_start, backend_no_reset, softchip_shutdown,
                                       softchip_write0, softchip_write1,  softchip_replay};
const ChipBackend older_emulation_backend = {older_start,  backend_no_reset, older_shutdown,
                                             older_write0, older_write1,     older_replay};

// The same trait decides in dsout_render whether sound comes through the converter, so the table
// chosen here and the output's path always match.
const ChipBackend& active_emulation_backend() {
  return tonelia_traits().rate_converter ? emulation_backend : older_emulation_backend;
}

// Only stores the values. They are read at the stream's start call, so this must run before the
// output is restarted.
void softchip_set_host(const std::string& sample_folder, PeriodicTimerFn periodic_timer, ModuleHandle module) {
  emulation.sample_folder = sample_folder;
  emulation.periodic_timer = periodic_timer;
  emulation.module = module;
}

void softchip_fm_pcm(int32_t* buffer, uint32_t n) {
  if (bound()) emulation.binding->fm_getpcm(emulation.instance, buffer, n);
}

bool softchip_fm_bound() { return bound(); }

void WHW_CALL softchip_tick() {
  opna_timer_count(softchip, TICK_US);
  // Adds one tick's share of frames in 16.16. At 55466 Hz that is 36350: the first tick yields no
  // frame, the second reaches 72700, renders one and keeps 7164. A closed output has rate 0 and
  // adds nothing.
  emulation.accumulator += static_cast<uint32_t>(dsout_view().rate * TICK_SECONDS * FIXED_ONE);
  const uint32_t due = emulation.accumulator >> FIXED_SHIFT;
  emulation.accumulator &= FRACTION_MASK;
  if (due) dsout_render(due);
}

void older_fm_load(ModuleHandle module) {
  // Releases a library from an earlier load first, so that its handle is not lost.
  older_fm_unload();
  older_fm.library = library_open(OLDER_FM_LIBRARY, module);
  if (!older_fm.library) return;
  resolve(older_fm.library, "fm_create", older_fm.fm_create);
  resolve(older_fm.library, "fm_reset", older_fm.fm_reset);
  resolve(older_fm.library, "fm_setvol", older_fm.fm_setvol);
  resolve(older_fm.library, "fm_setreg", older_fm.fm_setreg);
  resolve(older_fm.library, "fm_getpcm", older_fm.fm_getpcm);
  resolve(older_fm.library, "fm_release", older_fm.fm_release);
  // fm_release is required as well, because older_fm_unload calls it unchecked.
  if (!older_fm.fm_create || !older_fm.fm_reset || !older_fm.fm_setvol || !older_fm.fm_setreg ||
      !older_fm.fm_getpcm || !older_fm.fm_release) {
    library_close(older_fm.library);
    older_fm = {};
  }
}

void older_fm_unload() {
  if (!older_fm.library) return;
  // Must come before the close, after which the pointer no longer leads to loaded code. Clearing
  // the struct then makes a second unload do nothing.
  older_fm.fm_release();
  library_close(older_fm.library);
  older_fm = {};
}

bool older_fm_loaded() { return older_fm.library != nullptr; }

void softchip_request_volumes(int fm, int psg, int rhythm) {
  requested_fm = fm;
  requested_psg = psg;
  requested_rhythm = rhythm;
  // Raised last, so that the three values are in place before the emulation thread can see it.
  // Several requests before a tick merge into the latest.
  volumes_requested = true;
}

void softchip_request_adpcm_volume(int volume) {
  requested_adpcm = volume;
  adpcm_requested = true;
}

void softchip_apply_requests() {
  // The flag is taken before the values are read. A request arriving in between raises it again,
  // so its values are applied in full on the next call.
  if (volumes_requested.exchange(false)) {
    // FM volume goes to whichever source is audible; with a library bound the chip's own FM has to
    // stay muted.
    if (bound())
      emulation.binding->fm_setvolfm(emulation.instance, requested_fm);
    else
      opna_set_fm_volume(softchip, requested_fm);
    ssg_set_volume(softchip.ssg, requested_psg);
    opna_set_rhythm_volume(softchip, requested_rhythm);
  }
  if (adpcm_requested.exchange(false)) adpcm_set_volume(adpcm, requested_adpcm);
}
