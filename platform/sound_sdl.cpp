// The SDL audio device behind the sound output: 16-bit stereo at the
// buffer's rate, its callback pulling the ring of the sound model every few
// milliseconds. Play and stop pause the device.
#include "platform/sdl_backend.h"

#ifdef RYT_HAVE_SDL

#include <SDL.h>

#include <mutex>

namespace {

constexpr int PERIOD_MS_MAX = 5;

struct Audio {
  std::mutex mutex;  // guards the fields below (not held inside the callback)
  bool subsystem = false;
  SDL_AudioDeviceID id = 0;
  std::string name;
  int rate = 0;
  uint32_t period_bytes = 0;
};

Audio& audio() {
  static Audio* a = new Audio;
  return *a;
}

void SDLCALL fill(void*, Uint8* stream, int bytes) { sound_sdl_fill(stream, bytes); }

// The largest power of two of frames that lasts at most PERIOD_MS_MAX.
Uint16 period_frames(int rate) {
  int most = rate * PERIOD_MS_MAX / 1000;
  Uint16 frames = 16;
  while (frames * 2 <= most && frames < 0x4000) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

bool start_subsystem(Audio& a) {
  if (a.subsystem) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  a.subsystem = true;
  return true;
}

void close_locked(Audio& a) {
  if (a.id) SDL_CloseAudioDevice(a.id);
  a.id = 0;
  a.rate = 0;
}

}  // namespace

std::vector<std::string> sdl_audio_devices() {
  Audio& a = audio();
  std::lock_guard<std::mutex> lock(a.mutex);
  std::vector<std::string> names;
  if (!start_subsystem(a)) return names;
  int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    if (name) names.emplace_back(name);
  }
  return names;
}

bool sdl_audio_open(const std::string& name, int rate) {
  Audio& a = audio();
  std::lock_guard<std::mutex> lock(a.mutex);
  if (a.id && a.name == name && a.rate == rate) return true;
  close_locked(a);
  if (!start_subsystem(a)) return false;
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = period_frames(rate);
  want.callback = fill;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
  if (id == 0) return false;
  a.id = id;
  a.name = name;
  a.rate = rate;
  a.period_bytes = static_cast<uint32_t>(have.samples) * 4u;
  return true;
}

void sdl_audio_pause(bool paused) {
  Audio& a = audio();
  std::lock_guard<std::mutex> lock(a.mutex);
  if (a.id) SDL_PauseAudioDevice(a.id, paused ? 1 : 0);
}

void sdl_audio_close() {
  Audio& a = audio();
  std::lock_guard<std::mutex> lock(a.mutex);
  close_locked(a);
  if (a.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  a.subsystem = false;
}

uint32_t sdl_audio_period_bytes() {
  Audio& a = audio();
  std::lock_guard<std::mutex> lock(a.mutex);
  return a.period_bytes;
}

#else

std::vector<std::string> sdl_audio_devices() { return {}; }
bool sdl_audio_open(const std::string&, int) { return false; }
void sdl_audio_pause(bool) {}
void sdl_audio_close() {}
uint32_t sdl_audio_period_bytes() { return 0; }

#endif
