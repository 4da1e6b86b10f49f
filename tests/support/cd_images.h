// Small CD images made by the tests: an ISO 9660 volume of a few sectors
// with IO.SYS;1 in its root, and a BIN of a MODE1/2352 data track holding
// the same sectors followed by a 2-second audio track of a known waveform,
// with CUE and TOC sheets.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace cd_images {

constexpr int DATA_SECTORS = 24;
constexpr int AUDIO_SECTORS = 150;
constexpr int SECTOR = 2048;
constexpr int RAW = 2352;
constexpr int ROOT_SECTOR = 18;     // the root directory
constexpr int IO_SYS_EXTENT = 0x1234;

// Data sector n: every byte names the sector and its offset, except the
// volume descriptor and the root directory.
inline std::vector<uint8_t> iso_bytes(uint8_t first_byte = 'X') {
  std::vector<uint8_t> iso(static_cast<size_t>(DATA_SECTORS) * SECTOR);
  for (size_t i = 0; i < iso.size(); ++i) iso[i] = static_cast<uint8_t>(i / SECTOR * 7 + i % 251);
  iso[0] = first_byte;
  uint8_t* pvd = &iso[16 * SECTOR];
  std::memset(pvd, 0, SECTOR);
  std::memcpy(pvd, "\x01" "CD001\x01", 7);
  uint8_t* root = &iso[ROOT_SECTOR * SECTOR];
  std::memset(root, 0, SECTOR);
  auto record = [&](size_t at, const char* name, uint8_t name_len, uint32_t extent) {
    uint8_t* r = root + at;
    r[0] = static_cast<uint8_t>(33 + name_len + (name_len % 2 == 0 ? 1 : 0));
    for (int b = 0; b < 4; ++b) r[2 + b] = static_cast<uint8_t>(extent >> (8 * b));
    r[32] = name_len;
    std::memcpy(r + 33, name, name_len);
    return at + r[0];
  };
  size_t at = record(0, "\0", 1, ROOT_SECTOR);
  at = record(at, "\1", 1, ROOT_SECTOR);
  record(at, "IO.SYS;1", 8, IO_SYS_EXTENT);
  return iso;
}

// The audio track's sample pair k: left rises by 3, right falls by 5.
inline int16_t audio_left(int k) { return static_cast<int16_t>(k * 3); }
inline int16_t audio_right(int k) { return static_cast<int16_t>(-k * 5); }

inline uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// The sync and header of data sector s in mode 1 or 2, at the start of raw.
inline void raw_header(uint8_t* raw, int s, uint8_t mode) {
  std::memset(raw + 1, 0xFF, 10);
  int a = s + 150;
  raw[12] = bcd(a / 4500);
  raw[13] = bcd(a / 75 % 60);
  raw[14] = bcd(a % 75);
  raw[15] = mode;
}

inline std::vector<uint8_t> bin_bytes() {
  std::vector<uint8_t> iso = iso_bytes();
  std::vector<uint8_t> bin(static_cast<size_t>(DATA_SECTORS + AUDIO_SECTORS) * RAW);
  for (int s = 0; s < DATA_SECTORS; ++s) {
    uint8_t* raw = &bin[static_cast<size_t>(s) * RAW];
    raw_header(raw, s, 1);
    std::memcpy(raw + 16, &iso[static_cast<size_t>(s) * SECTOR], SECTOR);
  }
  uint8_t* audio = &bin[static_cast<size_t>(DATA_SECTORS) * RAW];
  for (int k = 0; k < AUDIO_SECTORS * 588; ++k) {
    uint16_t l = static_cast<uint16_t>(audio_left(k)), r = static_cast<uint16_t>(audio_right(k));
    audio[4 * k] = static_cast<uint8_t>(l);
    audio[4 * k + 1] = static_cast<uint8_t>(l >> 8);
    audio[4 * k + 2] = static_cast<uint8_t>(r);
    audio[4 * k + 3] = static_cast<uint8_t>(r >> 8);
  }
  return bin;
}

inline std::string cue_text(const std::string& bin = "disc.bin") {
  return "FILE \"" + bin + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:00:24\n";
}

inline std::string toc_text() {
  return "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:24\n"
         "TRACK AUDIO\nFILE \"disc.bin\" 00:00:24 00:02:00\n";
}

// A known tone for the sheets' sound files, a sine on each side: 441 Hz at
// level 9000 on the left, 630 Hz at level 5000 on the right; a mono file
// holds the left side. The committed MP3 (tests/platform/data/tone.mp3) is
// its first second.
struct ToneSide {
  double hz;
  double level;
};
constexpr ToneSide TONE_LEFT{441, 9000}, TONE_RIGHT{630, 5000};
constexpr int TONE_RATE = 44100;
constexpr int TONE_PAIRS = TONE_RATE;  // a second
inline int16_t tone(const ToneSide& side, int64_t k) {
  return static_cast<int16_t>(std::lround(side.level * std::sin(2 * M_PI * side.hz * static_cast<double>(k) / TONE_RATE)));
}

// A WAVE file of the tone's first pairs: 16-bit samples, one channel or two,
// at the rate given.
inline std::vector<uint8_t> wave_bytes(int pairs, int channels = 2, int rate = TONE_RATE) {
  std::vector<uint8_t> out;
  auto u16 = [&](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const uint32_t data = static_cast<uint32_t>(pairs * channels * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  u32(36 + data);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);  // PCM
  u16(static_cast<uint32_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint32_t>(channels * 2));
  u16(16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  u32(data);
  for (int k = 0; k < pairs; ++k)
    for (int c = 0; c < channels; ++c) u16(static_cast<uint16_t>(tone(c == 0 ? TONE_LEFT : TONE_RIGHT, k)));
  return out;
}

// Writes disc.iso, disc.bin, disc.cue and disc.toc into the folder.
inline void write_all(const TempFolder& dir) {
  write_file(dir.file("disc.iso"), iso_bytes());
  write_file(dir.file("disc.bin"), bin_bytes());
  write_file(dir.file("disc.cue"), cue_text());
  write_file(dir.file("disc.toc"), toc_text());
}

}  // namespace cd_images
