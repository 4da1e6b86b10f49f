// The sound board's settings, section "Tonelia" of the host's ini file, and
// which build of the board this plug-in is (tonelia_build.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/profile.h"
#include "plugins/whw/soundboard/tonelia_build.h"

constexpr const char* TONELIA_SECTION = "Tonelia";

struct ToneliaSettings {
  uint8_t port = 1;     // base 0x088 + 0x100 x (port & 3)
  uint8_t irq = 3;      // INT0, INT6, INT4, INT5
  bool romeo = true;    // exactly "true"
  int32_t buffer = 200;  // ms, as the ini file has it
  int adpcm = 64;       // 0-128
  uint32_t rate = 2;    // index into 22050, 44100, 55466, 88200
  int fm = 0;           // half-dB, -40 to +20
  int psg = 0;
  int rhythm = 0;
  std::string fm_library;  // "FMSynthDll"
};

struct ToneliaConfig {
  ToneliaBuild build = ToneliaBuild::Plus;
  std::string ini_path;
  ToneliaSettings settings;
};

// The plug-in's one record.
extern ToneliaConfig tonelia;
// The row of the record's build.
const ToneliaBuildTraits& tonelia_traits();

// Reads every setting of the build from ini_path (defaults where missing).
ToneliaSettings tonelia_read_settings(const std::string& ini_path, ToneliaBuild build);
// The "buffer" setting as the output's buffer and the real chip's delay
// take it: 40 to 1000 ms, a negative value the shortest.
constexpr int32_t TONELIA_BUFFER_MS_MIN = 40;
constexpr int32_t TONELIA_BUFFER_MS_MAX = 1000;
uint32_t tonelia_buffer_ms(int32_t buffer);
// Puts one integer key as "%d".
void tonelia_put_int(ProfileFile& ini, const char* key, int value);
