// MIDI through the host: the device lists, outputs and inputs over the
// headless backend or the ALSA sequencer (winmm_alsa.cpp).
#include "platform/winmm.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/gui.h"
#include "platform/winmm_alsa.h"

namespace {

constexpr const char* HEADLESS_OUT_NAME = "Headless MIDI Out";
constexpr const char* HEADLESS_IN_NAME = "Headless MIDI In";
// A new output reports FULL_VOLUME until one is set on it. NO_VOLUME_SET is what
// midi_headless_volume answers before a set reaches the headless backend.
constexpr uint32_t FULL_VOLUME = 0xFFFFFFFF;
constexpr uint32_t NO_VOLUME_SET = 0xFFFFFFFF;

// Bytes of a short message by its status.
uint32_t short_length(uint8_t status) {
  // Program change (Cn) and channel pressure (Dn) carry one data byte: 0x000005C1 goes out as C1
  // 05.
  if (status >= 0xC0 && status <= 0xDF) return 2;
  if (status == 0xF1 || status == 0xF3) return 2;
  // F4h-F7h (two undefined, tune request, end of exclusive) and the
  // real-time bytes are the status alone.
  if (status >= 0xF4) return 1;
  // Notes, controllers, pitch bend and song position (F2h) carry two data bytes: 0x00403C90 goes
  // out as 90 3C 40.
  return 3;
}

std::string hex_bytes(const uint8_t* bytes, uint32_t length) {
  std::string text;
  // Room for a space, two digits and the terminator.
  char digits[4];
  for (uint32_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// State of the headless backend, shared by every handle and guarded by mutex. It also holds the
// backend choice, which real() reads under the same lock.
struct Headless {
  std::mutex mutex;
  bool real = false;
  bool chosen = false;  // by a test, else by the GUI backend at first use
  std::vector<std::string> outputs{HEADLESS_OUT_NAME};
  std::vector<std::string> inputs{HEADLESS_IN_NAME};
  MidiHeadlessFaults faults;
  std::vector<std::vector<uint8_t>> sent;
  uint32_t volume = NO_VOLUME_SET;
  // The input midi_headless_inject delivers to. It is not owned here: the caller's handle is, and
  // midi_host_in_close clears this before freeing it.
  MidiHostIn* open_in = nullptr;
};

// Allocated once and never freed, so a thread still running while the program exits finds the
// mutex and lists intact.
Headless& headless() {
  static Headless* h = new Headless;
  return *h;
}

// The first call settles the backend and later ones keep it, so the GUI backend must be chosen
// before. It takes the mutex, which is not recursive: callers ask before they lock.
bool real() {
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.chosen) {
    h.real = !gui_is_headless();
    h.chosen = true;
  }
  return h.real;
}

// The lock ends before the log call, so the log never runs with the mutex held. Callers must not
// hold it either.
void record_sent(const uint8_t* bytes, uint32_t length) {
  Headless& h = headless();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.sent.emplace_back(bytes, bytes + length);
  }
  gui_log_fields("midi", {"out", hex_bytes(bytes, length)});
}

}  // namespace

// A set alsa marks a handle of the real backend, null a headless one. Calls on an open handle go
// by this and not by real(), so a later midi_host_use_real does not move it.
struct MidiHostOut {
  AlsaMidiOut* alsa = nullptr;
  uint32_t volume = FULL_VOLUME;
  int long_polls = 0;  // headless: polls left that answer "still playing"
};

struct MidiHostIn {
  AlsaMidiIn* alsa = nullptr;
  MidiHostInCallback callback = nullptr;
  bool started = false;
};

void midi_host_use_real(bool use) {
  Headless& h = headless();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.real = use;
  h.chosen = true;
}

bool midi_host_is_real() { return real(); }

int midi_host_out_count() {
  if (real()) return static_cast<int>(alsa_midi_outputs().size());
  std::lock_guard<std::mutex> lock(headless().mutex);
  return static_cast<int>(headless().outputs.size());
}

int midi_host_in_count() {
  if (real()) return static_cast<int>(alsa_midi_inputs().size());
  std::lock_guard<std::mutex> lock(headless().mutex);
  return static_cast<int>(headless().inputs.size());
}

namespace {

// The name is cleared first, so a false answer leaves it empty.
bool name_of(const std::vector<std::string>& list, int index, std::string* name) {
  name->clear();
  if (index < 0 || index >= static_cast<int>(list.size())) return false;
  *name = list[static_cast<size_t>(index)];
  return true;
}

// Returns a copy, because the lock ends with the call and midi_headless_set_devices may then
// replace the list.
std::vector<std::string> headless_list(bool outputs) {
  std::lock_guard<std::mutex> lock(headless().mutex);
  return outputs ? headless().outputs : headless().inputs;
}

}  // namespace

bool midi_host_out_name(int index, std::string* name) {
  return name_of(real() ? alsa_midi_outputs() : headless_list(true), index, name);
}

bool midi_host_in_name(int index, std::string* name) {
  return name_of(real() ? alsa_midi_inputs() : headless_list(false), index, name);
}

int midi_host_out_open(int device, MidiHostOut** out) {
  *out = nullptr;
  const int count = midi_host_out_count();
  // An empty list fails the mapper too. With two outputs, -1, 0 and 1 pass, and -2 and 2 fail.
  if (count == 0 || device >= count || device < MIDI_HOST_MAPPER) return MIDI_HOST_ERR_FAILED;
  const int index = device == MIDI_HOST_MAPPER ? 0 : device;  // the mapper plays on the first
  auto* opened = new MidiHostOut;
  if (real()) {
    opened->alsa = alsa_midi_out_open(index);
    if (!opened->alsa) {
      delete opened;
      return MIDI_HOST_ERR_FAILED;
    }
  } else {
    std::lock_guard<std::mutex> lock(headless().mutex);
    if (headless().faults.fail_out_open) {
      delete opened;
      return MIDI_HOST_ERR_FAILED;
    }
  }
  *out = opened;
  return MIDI_HOST_OK;
}

int midi_host_out_close(MidiHostOut* out) {
  if (!out) return MIDI_HOST_ERR_FAILED;
  // Null for a headless handle, which the ALSA side ignores.
  alsa_midi_out_close(out->alsa);
  delete out;
  return MIDI_HOST_OK;
}

int midi_host_out_reset(MidiHostOut* out) {
  if (!out) return MIDI_HOST_ERR_FAILED;
  if (out->alsa)
    alsa_midi_out_reset(out->alsa);
  else
    gui_log_effect("midi", "reset");
  return MIDI_HOST_OK;
}

int midi_host_out_short(MidiHostOut* out, uint32_t message) {
  if (!out) return MIDI_HOST_ERR_FAILED;
  const uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                            static_cast<uint8_t>(message >> 16)};
  // The unused high bytes of a shorter message are dropped here, so neither ALSA nor the record
  // sees them.
  const uint32_t length = short_length(bytes[0]);
  if (out->alsa) return alsa_midi_out_send(out->alsa, bytes, length) ? MIDI_HOST_OK : MIDI_HOST_ERR_FAILED;
  record_sent(bytes, length);
  return MIDI_HOST_OK;
}

int midi_host_out_long(MidiHostOut* out, const uint8_t* bytes, uint32_t length) {
  if (!out) return MIDI_HOST_ERR_FAILED;
  if (out->alsa) return alsa_midi_out_send(out->alsa, bytes, length) ? MIDI_HOST_OK : MIDI_HOST_ERR_FAILED;
  record_sent(bytes, length);
  // Locked only now, since record_sent takes the same mutex. The count replaces what an earlier
  // message left: with still_playing_polls at 2, midi_host_out_long_done answers "still playing"
  // twice, then OK.
  std::lock_guard<std::mutex> lock(headless().mutex);
  out->long_polls = headless().faults.still_playing_polls;
  return MIDI_HOST_OK;
}

int midi_host_out_long_done(MidiHostOut* out) {
  if (!out) return MIDI_HOST_ERR_FAILED;
  // Stays 0 on an ALSA handle, whose send has handed over its events before it returns, so the
  // first poll answers OK.
  if (out->long_polls > 0) {
    --out->long_polls;
    return MIDI_HOST_ERR_STILL_PLAYING;
  }
  return MIDI_HOST_OK;
}

int midi_host_out_get_volume(MidiHostOut* out, uint32_t* volume) {
  if (!out) return MIDI_HOST_ERR_FAILED;
  *volume = out->volume;
  return MIDI_HOST_OK;
}

// The sequencer has no volume: the value is kept and changes nothing.
int midi_host_out_set_volume(MidiHostOut* out, uint32_t volume) {
  if (!out) return MIDI_HOST_ERR_FAILED;
  // Kept for both backends, so midi_host_out_get_volume gives back the last value set on this
  // handle.
  out->volume = volume;
  if (out->alsa) return MIDI_HOST_OK;
  // Eight digits and the terminator fit: left 0x4000 with right 0x8000 is logged as 80004000.
  char text[12];
  std::snprintf(text, sizeof text, "%08X", volume);
  gui_log_fields("midi", {"volume", text});
  std::lock_guard<std::mutex> lock(headless().mutex);
  headless().volume = volume;
  return MIDI_HOST_OK;
}

int midi_host_in_open(int device, MidiHostInCallback callback, MidiHostIn** in) {
  *in = nullptr;
  // Inputs have no mapper, so -1 is refused like any other negative index.
  if (device < 0 || device >= midi_host_in_count()) return MIDI_HOST_ERR_FAILED;
  auto* opened = new MidiHostIn;
  opened->callback = callback;
  if (real()) {
    opened->alsa = alsa_midi_in_open(device, callback);
    if (!opened->alsa) {
      delete opened;
      return MIDI_HOST_ERR_FAILED;
    }
  } else {
    std::lock_guard<std::mutex> lock(headless().mutex);
    if (headless().faults.fail_in_open) {
      delete opened;
      return MIDI_HOST_ERR_FAILED;
    }
    // The newest headless input takes over as the target of midi_headless_inject.
    headless().open_in = opened;
  }
  *in = opened;
  return MIDI_HOST_OK;
}

int midi_host_in_close(MidiHostIn* in) {
  if (!in) return MIDI_HOST_ERR_FAILED;
  // Joins the ALSA input's thread, so no callback comes after it. A callback must therefore not
  // close its own input: the thread would wait for itself.
  alsa_midi_in_close(in->alsa);
  {
    std::lock_guard<std::mutex> lock(headless().mutex);
    // A later open may have replaced this input as the target; that one must stay.
    if (headless().open_in == in) headless().open_in = nullptr;
  }
  delete in;
  return MIDI_HOST_OK;
}

namespace {

// Start, stop and reset only switch this flag. An ALSA input's thread goes on reading while
// stopped and drops what arrives, so old messages do not pile up for the next start.
int set_started(MidiHostIn* in, bool started) {
  if (!in) return MIDI_HOST_ERR_FAILED;
  std::lock_guard<std::mutex> lock(headless().mutex);
  in->started = started;
  if (in->alsa) alsa_midi_in_set_started(in->alsa, started);
  return MIDI_HOST_OK;
}

}  // namespace

int midi_host_in_start(MidiHostIn* in) { return set_started(in, true); }
int midi_host_in_stop(MidiHostIn* in) { return set_started(in, false); }
int midi_host_in_reset(MidiHostIn* in) { return set_started(in, false); }

void midi_headless_set_devices(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  std::lock_guard<std::mutex> lock(headless().mutex);
  headless().outputs = outputs;
  headless().inputs = inputs;
}

void midi_headless_set_faults(const MidiHeadlessFaults& faults) {
  std::lock_guard<std::mutex> lock(headless().mutex);
  headless().faults = faults;
}

bool midi_headless_inject(uint32_t message) {
  MidiHostInCallback callback;
  {
    std::lock_guard<std::mutex> lock(headless().mutex);
    MidiHostIn* in = headless().open_in;
    if (!in || !in->started) return false;
    // Copied so that the callback runs without the mutex and may itself call midi_host functions.
    // The handle is not touched after the lock ends.
    callback = in->callback;
  }
  // Runs off the caller's thread, as with a real input. The join makes the call synchronous, so
  // the caller must hold no lock the callback needs.
  std::thread backend([callback, message] { callback(MIDI_HOST_IN_DATA, message); });
  backend.join();
  return true;
}

std::vector<std::vector<uint8_t>> midi_headless_sent() {
  std::lock_guard<std::mutex> lock(headless().mutex);
  return headless().sent;
}

uint32_t midi_headless_volume() {
  std::lock_guard<std::mutex> lock(headless().mutex);
  return headless().volume;
}

// The backend choice and an open input stay as they are; handles remain the caller's to close.
void midi_headless_reset() {
  std::lock_guard<std::mutex> lock(headless().mutex);
  Headless& h = headless();
  h.outputs = {HEADLESS_OUT_NAME};
  h.inputs = {HEADLESS_IN_NAME};
  h.faults = {};
  h.sent.clear();
  h.volume = NO_VOLUME_SET;
}
