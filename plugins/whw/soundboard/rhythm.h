// The YM2608's six rhythm voices (bass drum, snare drum, top cymbal,
// hi-hat, tom-tom, rim shot), played from 16-bit mono WAV samples found in
// a sample folder. The chip's rhythm calls (opna_load_rhythm and the
// rhythm registers, mix and volumes) are declared with the chip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int RHYTHM_VOICES = 6;
// Positions and sizes count samples in 1/1024 steps.
constexpr int RHYTHM_POSITION_SHIFT = 10;
constexpr uint32_t RHYTHM_MAX_SAMPLES = 1u << 20;
constexpr uint32_t RHYTHM_NOT_LOADED = 0xFFFFFFFF;

struct RhythmVoice {
  uint8_t pan = 0;    // bit 1 left, bit 0 right
  uint8_t level = 0;  // attenuation 0-31
  int32_t volume = 0;  // attenuation from the setting
  std::vector<int16_t> sample;
  uint32_t size = 0;
  uint32_t position = 0;
  uint32_t step = 0;  // sample rate x 1024 / output rate
  uint32_t sample_rate = 0;
  std::string file;  // the name of the sample file
};

// A sample the voices could not take at the output rate, its step being 0
// or past 32 bits: the rhythm then plays none. No file: none was refused.
struct RhythmRefusal {
  std::string file;
  uint32_t sample_rate = 0;
};

// The sample file names in voice order; the rim shot also answers to the
// second name.
inline constexpr const char* RHYTHM_FILE_NAMES[RHYTHM_VOICES] = {"2608_BD.WAV", "2608_SD.WAV", "2608_TOP.WAV",
                                                                 "2608_HH.WAV", "2608_TOM.WAV", "2608_RIM.WAV"};
inline constexpr const char* RHYTHM_RIM_ALTERNATE_NAME = "2608_RYM.WAV";
