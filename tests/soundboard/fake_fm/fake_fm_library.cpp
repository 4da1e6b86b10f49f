// Stand-ins for the outside FM libraries: every call is appended as a line
// to the file RYT_FAKE_FM_LOG names, and fm_getpcm adds a known tone, a
// square of +-FAKE_FM_LEVEL with a period of 128 frames (433.33 Hz at
// 55,466 Hz). RYT_FAKE_FM_FAIL makes fm_create fail. Built with the older
// call set (no instance handle) as genpfm.dll, and without fm_getdllver.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t FAKE_FM_LEVEL = 3000;
constexpr uint32_t HALF_PERIOD = 64;

uint32_t phase;
int instance_tag;

void log_call(const char* format, ...) {
  const char* path = std::getenv("RYT_FAKE_FM_LOG");
  if (!path) return;
  FILE* file = std::fopen(path, "a");
  if (!file) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputc('\n', file);
  std::fclose(file);
}

void add_tone(int32_t* buffer, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i, ++phase) {
    const int32_t v = (phase / HALF_PERIOD) % 2 ? -FAKE_FM_LEVEL : FAKE_FM_LEVEL;
    buffer[2 * i] += v;
    buffer[2 * i + 1] += v;
  }
}

bool create_fails() { return std::getenv("RYT_FAKE_FM_FAIL") != nullptr; }

__attribute__((destructor)) void fake_unloaded() { log_call("unloaded"); }

}  // namespace

#ifdef FAKE_FM_OLDER

FAKE_EXPORT int fm_create(uint32_t clock, uint32_t rate) {
  log_call("fm_create %u %u", clock, rate);
  return create_fails() ? 0 : 1;
}
FAKE_EXPORT void fm_reset() { log_call("fm_reset"); }
FAKE_EXPORT void fm_setvol(int half_db) { log_call("fm_setvol %d", half_db); }
FAKE_EXPORT void fm_setreg(uint32_t reg, uint32_t value) { log_call("fm_setreg %03X %02X", reg, value); }
FAKE_EXPORT void fm_getpcm(int32_t* buffer, uint32_t frames) { add_tone(buffer, frames); }
FAKE_EXPORT void fm_release() { log_call("fm_release"); }

#else

namespace {
const char* tag(void* instance) { return instance == &instance_tag ? "" : " (not the instance)"; }
}  // namespace

FAKE_EXPORT int fm_create(void** instance, uint32_t clock, uint32_t rate) {
  log_call("fm_create %u %u", clock, rate);
  if (create_fails()) return 0;
  *instance = &instance_tag;
  return 1;
}
FAKE_EXPORT void fm_reset(void* instance) { log_call("fm_reset%s", tag(instance)); }
FAKE_EXPORT void fm_setvolfm(void* instance, int half_db) { log_call("fm_setvolfm %d%s", half_db, tag(instance)); }
FAKE_EXPORT void fm_setreg(void* instance, uint32_t reg, uint32_t value) {
  log_call("fm_setreg %03X %02X%s", reg, value, tag(instance));
}
FAKE_EXPORT void fm_getpcm(void*, int32_t* buffer, uint32_t frames) { add_tone(buffer, frames); }
// Looked up, never called.
FAKE_EXPORT void fm_setrate() { log_call("fm_setrate"); }
FAKE_EXPORT void fm_setchannelmask() { log_call("fm_setchannelmask"); }
FAKE_EXPORT void fm_release() { log_call("fm_release"); }
FAKE_EXPORT void fm_getstatus() { log_call("fm_getstatus"); }
FAKE_EXPORT void fm_getcaps() { log_call("fm_getcaps"); }
#ifndef FAKE_FM_NO_VERSION
FAKE_EXPORT void fm_getdllver() { log_call("fm_getdllver"); }
#endif

#endif
