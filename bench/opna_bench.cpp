// The sound board's software YM2608 at 55,466 Hz in calls of 1,024 frames:
// six FM channels with the LFO on, each of the eight algorithms in turn,
// three SSG tones with noise and the envelope, and the six rhythm voices
// keyed again every call. Prints "N x real time" (sound seconds per second
// of processor time). Built by the 32-bit configure and by the native one
// (RYT_NATIVE_BENCH).
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "plugins/whw/soundboard/opna_chip.h"

namespace {

constexpr uint32_t CLOCK = 7987200;
constexpr uint32_t RATE = 55466;
constexpr int CALL_FRAMES = 1024;
constexpr int SECONDS_PER_ALGORITHM = 2;
constexpr int SAMPLE_FRAMES = 22000;

void put(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i)));
}

// A decaying noisy tone as a mono 16-bit WAV.
bool write_sample(const std::filesystem::path& path, uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  put(out, 36 + 2 * SAMPLE_FRAMES, 4);
  out << "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 1, 2);
  put(out, 44100, 4);
  put(out, 88200, 4);
  put(out, 2, 2);
  put(out, 16, 2);
  out << "data";
  put(out, 2 * SAMPLE_FRAMES, 4);
  for (int n = 0; n < SAMPLE_FRAMES; ++n) {
    seed = seed * 1103515245 + 12345;
    int32_t v = static_cast<int32_t>((seed >> 16) & 0x7FFF) - 0x4000;
    put(out, static_cast<uint32_t>(v * (SAMPLE_FRAMES - n) / SAMPLE_FRAMES), 2);
  }
  return static_cast<bool>(out);
}

void set_up_fm(OpnaChip& chip, uint32_t algorithm) {
  opna_write(chip, OPNA_REG_LFO, 0x0B);
  opna_write(chip, OPNA_REG_IRQ_ENABLE, 0x9F);
  for (int c = 0; c < 6; ++c) {
    uint32_t bank = c >= 3 ? 0x100 : 0;
    uint32_t ch = static_cast<uint32_t>(c % 3);
    opna_write(chip, bank + 0xB0 + ch, static_cast<uint8_t>(5 << 3 | algorithm));
    opna_write(chip, bank + 0xB4 + ch, 0xC0 | 3 << 4 | 7);  // both sides, AMS 3, PMS 7
    for (uint32_t slot = 0; slot < 4; ++slot) {
      uint32_t o = ch + 4 * slot;
      opna_write(chip, bank + 0x30 + o, static_cast<uint8_t>(0x10 * slot + 1 + slot));
      opna_write(chip, bank + 0x40 + o, static_cast<uint8_t>(0x10 + 4 * slot));
      opna_write(chip, bank + 0x50 + o, 0x5F);
      opna_write(chip, bank + 0x60 + o, 0x85);  // AM on
      opna_write(chip, bank + 0x70 + o, 0x03);
      opna_write(chip, bank + 0x80 + o, 0x27);
    }
    opna_write(chip, bank + 0xA4 + ch, 4 << 3 | 2);
    opna_write(chip, bank + 0xA0 + ch, static_cast<uint8_t>(0x40 + 0x10 * c));
    opna_write(chip, OPNA_REG_KEY, static_cast<uint8_t>(0xF0 | (c >= 3 ? 4 : 0) | ch));
  }
}

void set_up_ssg(OpnaChip& chip) {
  const uint32_t periods[3] = {284, 190, 127};
  for (uint32_t i = 0; i < 3; ++i) {
    opna_write(chip, 2 * i, static_cast<uint8_t>(periods[i] & 0xFF));
    opna_write(chip, 2 * i + 1, static_cast<uint8_t>(periods[i] >> 8));
    opna_write(chip, 8 + i, 0x10);  // on the envelope
  }
  opna_write(chip, 0x06, 7);
  opna_write(chip, 0x07, 0x00);  // tones and noise on every channel
  opna_write(chip, 0x0B, 0x00);
  opna_write(chip, 0x0C, 0x04);
  opna_write(chip, 0x0D, 0x0E);
}

void set_up_rhythm(OpnaChip& chip) {
  opna_write(chip, OPNA_REG_RHYTHM_TOTAL, 0x3F);
  for (uint32_t i = 0; i < RHYTHM_VOICES; ++i) opna_write(chip, OPNA_REG_RHYTHM_VOICE + i, 0xDF);
}

}  // namespace

int main() {
  std::error_code error;
  std::filesystem::path folder =
      std::filesystem::temp_directory_path(error) / ("ryt-opna-bench-" + std::to_string(std::time(nullptr)));
  std::filesystem::create_directories(folder, error);
  for (int i = 0; i < RHYTHM_VOICES; ++i)
    if (!write_sample(folder / RHYTHM_FILE_NAMES[i], 1234u + i)) {
      std::fprintf(stderr, "cannot write the samples in %s\n", folder.c_str());
      return 1;
    }
  static OpnaChip chip;
  bool ready = opna_init(chip, CLOCK, RATE, false, folder.string() + "/");
  std::filesystem::remove_all(folder, error);
  if (!ready || chip.rhythm[0].sample.empty()) {
    std::fprintf(stderr, "the chip did not start with its samples\n");
    return 1;
  }
  std::vector<int32_t> buffer(2 * CALL_FRAMES);
  int64_t frames = 0;
  int64_t checksum = 0;
  // Processor time of this program: what one core spends, whatever else
  // the machine runs meanwhile.
  std::clock_t start = std::clock();
  for (uint32_t algorithm = 0; algorithm < 8; ++algorithm) {
    set_up_fm(chip, algorithm);
    set_up_ssg(chip);
    set_up_rhythm(chip);
    for (int n = 0; n < SECONDS_PER_ALGORITHM * static_cast<int>(RATE) / CALL_FRAMES; ++n) {
      opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x3F);
      std::fill(buffer.begin(), buffer.end(), 0);
      opna_mix(chip, buffer.data(), CALL_FRAMES);
      checksum += buffer[0] + buffer[2 * CALL_FRAMES - 1];
      frames += CALL_FRAMES;
    }
  }
  double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("%.0f x real time (%d-bit, %lld)\n", frames / static_cast<double>(RATE) / seconds,
              static_cast<int>(8 * sizeof(void*)), static_cast<long long>(checksum & 0xFF));
  return 0;
}
