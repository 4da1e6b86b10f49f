// The sound board's settings.
#include "plugins/whw/soundboard/tonelia_settings.h"

#include <algorithm>

#include "platform/profile.h"
#include "plugins/whw/soundboard/opna_chip.h"

ToneliaConfig tonelia;

namespace {

constexpr int ADPCM_MAX = 128;
constexpr int ADPCM_OUT_OF_RANGE = 64;
constexpr size_t ROMEO_TEXT_MAX = 15;
constexpr size_t PATH_MAX_CHARS = 260;

}  // namespace

const ToneliaBuildTraits& tonelia_traits() { return tonelia_build_traits(tonelia.build); }

// The defaults are the member initialisers of ToneliaSettings. A build without the converter keeps
// the default rate and an empty library name, whatever the ini file says.
ToneliaSettings tonelia_read_settings(const std::string& path, ToneliaBuild build) {
  ToneliaSettings s;
  const ProfileFile ini(path);
  // The cast keeps the low byte, and DeviceEntry uses port & 3, so 5 selects the same base as 1.
  s.port = static_cast<uint8_t>(ini.get_int(TONELIA_SECTION, "port", s.port));
  s.irq = static_cast<uint8_t>(ini.get_int(TONELIA_SECTION, "irq", s.irq));
  // The comparison is exact: "TRUE" or "1" counts as false, while a missing key falls back to
  // true.
  s.romeo = ini.get_string(TONELIA_SECTION, "romeo", "true").substr(0, ROMEO_TEXT_MAX) == "true";
  s.buffer = ini.get_int(TONELIA_SECTION, "buffer", s.buffer);
  s.adpcm = ini.get_int(TONELIA_SECTION, "ADPCM", s.adpcm);
  // A value outside 0-128 goes to the middle and not to the nearest end: 200 gives 64, where the
  // volumes below are clamped.
  if (s.adpcm < 0 || s.adpcm > ADPCM_MAX) s.adpcm = ADPCM_OUT_OF_RANGE;
  // The volumes are multiplied out: held to the range the sheet offers.
  s.fm = std::clamp(ini.get_int(TONELIA_SECTION, "FM", s.fm), OPNA_MIN_VOLUME, OPNA_MAX_VOLUME);
  s.psg = std::clamp(ini.get_int(TONELIA_SECTION, "PSG", s.psg), OPNA_MIN_VOLUME, OPNA_MAX_VOLUME);
  s.rhythm = std::clamp(ini.get_int(TONELIA_SECTION, "Rhythm", s.rhythm), OPNA_MIN_VOLUME, OPNA_MAX_VOLUME);
  if (tonelia_build_traits(build).rate_converter) {
    s.rate = static_cast<uint32_t>(ini.get_int(TONELIA_SECTION, "RATE", static_cast<int>(s.rate)));
    s.fm_library = ini.get_string(TONELIA_SECTION, "FMSynthDll", "").substr(0, PATH_MAX_CHARS - 1);
  }
  return s;
}

uint32_t tonelia_buffer_ms(int32_t buffer) {
  return static_cast<uint32_t>(std::clamp(buffer, TONELIA_BUFFER_MS_MIN, TONELIA_BUFFER_MS_MAX));
}

void tonelia_put_int(ProfileFile& ini, const char* key, int value) {
  ini.set_string(TONELIA_SECTION, key, std::to_string(value));
}
