// Two-second renders of whole features, each first measured (pitch by its
// zero crossings, peak level) and then held to its SHA-256, so that any
// change of a sample shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "plugins/whw/soundboard/opna_chip.h"
#include "soundboard/support/opna_fixture.h"
#include "support/sha256.h"
#include "support/temp_folder.h"

namespace opna_golden_test {
namespace {

constexpr int FRAMES = 2 * OPNA_TEST_RATE;
// A call of 1,024 frames lasts 18,461.76 us.
constexpr uint32_t CALL_US = 18462;
constexpr double FNUM_400_BLOCK_4 = 16384.0 * OPNA_TEST_RATE / (1 << 21);  // 433.33 Hz

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}

// A 441 Hz sine at 44,100 Hz, amplitude 20,000, two seconds.
std::string sine_wav() {
  const uint32_t rate = 44100, samples = 2 * rate;
  std::string s = "RIFF";
  put16(s, 0), put16(s, 0);
  s += "WAVEfmt ";
  put16(s, 16), put16(s, 0), put16(s, 1), put16(s, 1);
  put16(s, rate & 0xFFFF), put16(s, rate >> 16), put16(s, (2 * rate) & 0xFFFF), put16(s, (2 * rate) >> 16);
  put16(s, 2), put16(s, 16);
  s += "data";
  put16(s, (2 * samples) & 0xFFFF), put16(s, (2 * samples) >> 16);
  for (uint32_t n = 0; n < samples; ++n)
    put16(s, static_cast<uint16_t>(static_cast<int16_t>(std::lround(20000 * std::sin(2 * M_PI * 441 * n / rate)))));
  return s;
}

// The pitch of the left side from its periods between rising
// passes from -2 or below to 2 or above: steady under an envelope that
// leaves some cycles too quiet to count, and under the table's small-value
// steps around zero.
double median_period_frequency(const std::vector<int32_t>& out) {
  std::vector<int> periods;
  bool armed = false;
  int last = -1;
  for (int n = 0; n < FRAMES; ++n) {
    int32_t v = out[2 * n];
    if (v <= -2) armed = true;
    if (armed && v >= 2) {
      if (last >= 0) periods.push_back(n - last);
      last = n;
      armed = false;
    }
  }
  if (periods.size() < 3) return 0;
  std::vector<int> sorted = periods;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted[sorted.size() / 2];
  // Periods near the median, summed: a missed cycle falls out, whole-sample
  // periods average out over many cycles.
  double sum = 0;
  int count = 0;
  for (int p : periods)
    if (p > 0.75 * median && p < 1.25 * median) sum += p, ++count;
  return OPNA_TEST_RATE * count / sum;
}

struct Golden {
  std::string name;
  std::function<void(OpnaChip&)> set_up;
  bool count_timers;
  // Hz, from the registers; 0 where the sound is too short to measure (type
  // 12 sounds only for a few samples at the end of each repetition).
  double pitch;
  double tolerance;  // relative
  int32_t peak_low, peak_high;
  const char* sha256;
};

std::vector<Golden> goldens() {
  std::vector<Golden> list = {
      {"feedback", [](OpnaChip& chip) {
         opna_test_lone_operator(chip, 0, 0x00, 3 << 3 | 7);
         opna_write(chip, OPNA_REG_KEY, 0x10);
       }, false, FNUM_400_BLOCK_4, 0.005, 7000, 8192, "8080d4b70a94b55d5739acbb645465ee849773221eb9b33bb0478fb6613340b9"},
      {"LFO", [](OpnaChip& chip) {
         opna_test_lone_operator(chip, 0, 0x0C);
         opna_write(chip, 0x6C, 0x80);           // AM on
         opna_write(chip, 0xB4, 0xC0 | 0x37);    // AMS 3, PMS 7
         opna_write(chip, OPNA_REG_LFO, 0x0B);
         opna_write(chip, OPNA_REG_KEY, 0x80);
       }, false, FNUM_400_BLOCK_4, 0.01, 7000, 8192, "83916989c48a7730265dac7ae9f96e45eacdac4ceb56f209cec31cd2f41a4b20"},
      {"CSM", [](OpnaChip& chip) {
         opna_test_lone_operator(chip, 2, 0x0C);
         opna_write(chip, 0x6E, 0x14);           // DR 20
         opna_write(chip, 0x8E, 0x55);           // SL 5
         opna_write(chip, OPNA_REG_TIMER_A_HIGH, 0x80);
         opna_write(chip, OPNA_REG_TIMER_A_LOW, 0x00);
         opna_write(chip, OPNA_REG_TIMER_CONTROL, 0x81);
       }, true, FNUM_400_BLOCK_4, 0.02, 7000, 8192, "7e4c2a8106847cef768db0798fc1890896e7cce9dcbc2e191bc2f49ac2c5cbfc"},
      {"channel-3 special mode", [](OpnaChip& chip) {
         opna_test_lone_operator(chip, 2, 0x08);           // op[1], which follows 0xAA
         opna_write(chip, 0xAE, 0x22);
         opna_write(chip, 0xAA, 0x6A);
         opna_write(chip, OPNA_REG_TIMER_CONTROL, 0x40);
         opna_write(chip, OPNA_REG_KEY, 0xF2);
       }, false, (0x26A << 4) * double(OPNA_TEST_RATE) / (1 << 21), 0.002, 7000, 8192, "2c7c739db32eaa661e52f08df9946447dd7826356ecddb077e0fed72364a1635"},
      {"SSG envelope", [](OpnaChip& chip) {
         opna_write(chip, 0x00, 284 & 0xFF);
         opna_write(chip, 0x01, 284 >> 8);
         opna_write(chip, 0x08, 0x10);
         opna_write(chip, 0x07, 0xFE);
         opna_write(chip, 0x0C, 0x04);
         opna_write(chip, 0x0D, 0x0D);           // up, then held high
       }, false, 124800.0 / 284, 0.002, 5461, 5461, "5b637ace8c58ee4f6ed83b21a3629ce3438fd3fff0c16383887d598f86857a45"},
      {"rhythm", [](OpnaChip& chip) {
         opna_write(chip, OPNA_REG_RHYTHM_TOTAL, 0x3F);
         opna_write(chip, OPNA_REG_RHYTHM_VOICE, 0xDF);
         opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x01);
       }, false, 441.0 * (814.0 * OPNA_TEST_RATE) / (1024.0 * 44100), 0.001, 19900, 19996, "ff48a484632067918956e9f74b5a338c3a911212a57b50fd48e922c5e557a039"},
  };
  const char* ssg_eg[8] = {
      "149dea32d6a5654f509b1bf23f5b4343849f7acdfd7b4e1805b2986773ff75f6",
      "c419bf8c8df5f8043f4779dbc7db645418e59b95f77b679ddb49f7b91f6118a8",
      "b3f80e10a1fa0fd314b6eb0999872facde40cc9b348da77d99a55cfbdafe00f3",
      "c9c3e4340762e19da8a6ffd2286d34b1a383948a90404332ef8e1c7ab76540b6",
      "19957f45d9ba05838a97a16aadc100ede7ae70c39bb66d8f9747d79c6c2f1687",
      "fef7707b50596805fd6dd909cb345b590d868d21e19eff001e2a5b68b90bae91",
      "816dd699175c0e162b669782210520f29ac270e6a61ef49c248d212ff7906f27",
      "f151a519cacdb98e6221801a1e8eb3ecc6386f33a1f95c914acf6903bd831fa9",
  };
  for (uint8_t type = 8; type < 16; ++type)
    list.push_back({"SSG-EG type " + std::to_string(type), [type](OpnaChip& chip) {
                      opna_test_lone_operator(chip, 0, 0x0C);
                      opna_write(chip, 0x5C, 0x1F);  // AR 31
                      opna_write(chip, 0x6C, 0x14);  // DR 20
                      opna_write(chip, 0x7C, 0x12);  // SR 18
                      opna_write(chip, 0x8C, 0x35);  // SL 3, RR 5
                      opna_write(chip, 0x9C, type);
                      opna_write(chip, OPNA_REG_KEY, 0x80);
                    }, false, type == 12 ? 0 : FNUM_400_BLOCK_4, 0.005, 1, 8192, ssg_eg[type - 8]});
  return list;
}

TEST(OpnaGolden, Renders) {
  TempFolder folder;
  std::string wav = sine_wav();
  for (const char* name : RHYTHM_FILE_NAMES) write_file(folder / name, wav);
  for (const Golden& g : goldens()) {
    OpnaChip chip;
    opna_test_init(chip, folder.with_slash());
    g.set_up(chip);
    std::vector<int32_t> out(2 * FRAMES, 0);
    for (int done = 0; done < FRAMES; done += OPNA_TEST_CALL) {
      if (g.count_timers) opna_timer_count(chip, CALL_US);
      opna_mix(chip, out.data() + 2 * done, std::min(OPNA_TEST_CALL, FRAMES - done));
    }
    double pitch = median_period_frequency(out);
    if (g.pitch > 0) {
      EXPECT_NEAR(pitch, g.pitch, g.pitch * g.tolerance) << g.name;
    }
    int32_t peak = 0;
    for (int n = 0; n < FRAMES; ++n) peak = std::max(peak, std::abs(out[2 * n]));
    EXPECT_GE(peak, g.peak_low) << g.name;
    EXPECT_LE(peak, g.peak_high) << g.name;
    std::string hash = sha256_hex(out.data(), out.size() * sizeof(int32_t));
    std::string first;
    for (int i = 0; i < 16; ++i) first += " " + std::to_string(out[i]);
    EXPECT_EQ(hash, g.sha256) << g.name << ", first 16 samples:" << first;
  }
}

TEST(OpnaGolden, Sha256OfKnownMessages) {
  EXPECT_EQ(sha256_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string long_message(1000, 'a');
  EXPECT_EQ(sha256_hex(long_message.data(), long_message.size()),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

}  // namespace
}  // namespace opna_golden_test
