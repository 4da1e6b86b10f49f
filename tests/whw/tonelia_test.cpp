// The sound-board plug-in Tonelia+ as the host loads it: its exports, its
// refusal of a host without a scheduler, and its sound through the whw-host
// driver, whose virtual ms clock follows emulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/whw/soundboard/opna_tables.h"
#include "sound/support/wave.h"
#include "support/headless_log.h"
#include "support/temp_folder.h"
#include "tests/hosts/kvr_wren/kvr_wren_host.h"
#include "tests/whw/whw_host_run.h"

namespace {

const std::string TONELIA = std::string(RYT_WHW_DIR) + "Tonelia+.whw";

constexpr uint32_t RATE = 55466;
constexpr uint32_t TICK_US = 8333;
constexpr int32_t SSG_LEVEL_15 = 5461;
constexpr size_t WAV_HEADER = 44;
constexpr int DRUM_SAMPLES = 300;

// The frames the plug-in has made after ticks host ticks: one millisecond's
// worth at each whole millisecond of emulated time.
size_t frames_after(uint32_t ticks) { return uint64_t{ticks} * TICK_US / 1000 * RATE / 1000; }

void put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// A mono 16-bit sample file at the output rate, so a voice steps one
// sample a frame.
std::string sample_file(const std::vector<int16_t>& samples) {
  std::string s = "RIFF";
  put(s, 36 + 2 * static_cast<uint32_t>(samples.size()), 4);
  s += "WAVEfmt ";
  put(s, 16, 4);
  put(s, 1, 2);
  put(s, 1, 2);
  put(s, RATE, 4);
  put(s, 2 * RATE, 4);
  put(s, 2, 2);
  put(s, 16, 2);
  s += "data";
  put(s, 2 * static_cast<uint32_t>(samples.size()), 4);
  for (int16_t v : samples) put(s, static_cast<uint16_t>(v), 2);
  return s;
}

std::vector<int16_t> drum() {
  std::vector<int16_t> v(DRUM_SAMPLES);
  for (int n = 0; n < DRUM_SAMPLES; ++n) v[n] = static_cast<int16_t>((n * 7919) % 20001 - 10000);
  return v;
}

// Register writes through the address and data ports of bank 0 (0x188) or
// bank 1 (0x18C).
std::string writes(const std::vector<std::pair<int, int>>& registers, int base = 0x188) {
  std::ostringstream script;
  for (auto [reg, value] : registers) script << "out " << base << " " << reg << "\nout " << base + 2 << " " << value << "\n";
  return script.str();
}

// Channel c on algorithm 7 with op[3] alone (the others at TL 127): AR 31,
// MUL 1, F-number 0x400 in block 4 (433.33 Hz). Not keyed.
std::vector<std::pair<int, int>> lone_operator(int c) {
  std::vector<std::pair<int, int>> fm = {{0xB0 + c, 0x07}};
  for (int o = 0; o < 16; o += 4) {
    fm.push_back({0x30 + o + c, 0x01});
    fm.push_back({0x40 + o + c, o == 0x0C ? 0x00 : 0x7F});
    fm.push_back({0x50 + o + c, 0x1F});
  }
  fm.push_back({0xA4 + c, 0x24});
  fm.push_back({0xA0 + c, 0x00});
  return fm;
}

// Sample n after the key-on of lone_operator.
int32_t lone_operator_sample(size_t n) {
  opna_tables_build();
  return fm_exp_table[fm_sine_table[(8 * n) % 1024]];
}

// The frames of a RYT_HEADLESS_AUDIO file at the output rate.
std::vector<int16_t> read_pcm(const std::string& path) {
  std::string wav = read_file(path);
  EXPECT_GE(wav.size(), WAV_HEADER);
  if (wav.size() < WAV_HEADER) return {};
  EXPECT_EQ(uint32_t(uint8_t(wav[24]) | uint8_t(wav[25]) << 8 | uint8_t(wav[26]) << 16), RATE);
  std::vector<int16_t> pcm((wav.size() - WAV_HEADER) / 2);
  std::copy_n(wav.data() + WAV_HEADER, 2 * pcm.size(), reinterpret_cast<char*>(pcm.data()));
  return pcm;
}

TEST(Tonelia, ExportsExactlyItsFourNames) {
  FILE* pipe = popen((std::string(RYT_NM) + " -D --defined-only " + shell_quote(TONELIA)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream words(line);
    std::string word, last;
    while (words >> word) last = word;
    names.insert(last);
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"DeviceConfig", "DeviceEntry", "DeviceVer", "SetPath"}));
}

TEST(Tonelia, RefusesAHostWithoutAScheduler) {
  TempFolder folder;
  HeadlessLog log;
  KvrHostOptions options;
  options.base_directory = folder.with_slash();
  options.ini_path = folder.file("host.ini");
  options.scheduler = false;
  kvr_host_start(options);
  EXPECT_FALSE(kvr_host_load(TONELIA));
  EXPECT_EQ(kvr_host_plugin_count(), 0);
  kvr_host_stop();
  log.stop();
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"Tonelia\tCouldn't use 10th WDDK"});
}

// An FM tone, then SSG channel A over it, then the bass drum on the left
// alone: the WAV holds the tone exactly on both sides, the square added on
// both, and the drum's samples as the difference of the two sides.
TEST(Tonelia, WholePluginPlaysFmSsgAndDrum) {
  TempFolder folder;
  const char* names[] = {"2608_bd.wav", "2608_sd.wav", "2608_top.wav", "2608_hh.wav", "2608_tom.wav", "2608_rym.wav"};
  for (const char* name : names) write_file(folder / name, sample_file(drum()));
  // Channel 1 keyed; the bank-1 address between an address and its data
  // leaves bank 0's selection alone.
  std::string script = "ver Tonelia+.whw\nin 0x188\nin 0x18C\nout 0x188 0xFF\nin 0x18A\nin 0x18E\n" +
                       writes(lone_operator(0)) +
                       "out 0x188 0x28\nout 0x18C 0x00\nout 0x18A 0x80\nin 0x18A\ntick 3\n" +
                       writes({{0x00, 284 & 0xFF}, {0x01, 284 >> 8}, {0x08, 0x0F}, {0x07, 0xFE}}) + "tick 60\n" +
                       writes({{0x11, 0x3F}, {0x18, 0x9F}, {0x10, 0x01}}) + "tick 3\n";
  std::string wav_path = folder.file("out.wav");
  WhwHostRun run = run_whw_host("--base " + shell_quote(folder.path().string()) + " " + shell_quote(TONELIA),
                                folder.file("script.txt"), script, "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("status\temu\tver Tonelia+.whw 22 TONELIA+ 11/09/05 ryt\n"), std::string::npos);
  EXPECT_NE(run.output.find("port\temu\tin 0188 00\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("port\temu\tin 018C 00\n"), std::string::npos);
  EXPECT_NE(run.output.find("port\temu\tin 018A 01\n"), std::string::npos);
  EXPECT_NE(run.output.find("port\temu\tin 018A FF\n"), std::string::npos);
  EXPECT_NE(run.output.find("port\temu\tin 018E FF\n"), std::string::npos);

  std::vector<int16_t> pcm = read_pcm(wav_path);
  const size_t frames = pcm.size() / 2, ssg_on = frames_after(3), drum_on = frames_after(63);
  ASSERT_EQ(frames, frames_after(66));

  const std::vector<int16_t> drum_samples = drum();
  std::vector<int32_t> square(frames - ssg_on);
  for (size_t n = 0; n < frames; ++n) {
    int32_t tone = lone_operator_sample(n);
    int32_t left = pcm[2 * n], right = pcm[2 * n + 1];
    if (n < ssg_on) ASSERT_EQ(right, tone) << "frame " << n;
    else square[n - ssg_on] = right - tone;
    int32_t want_drum = n >= drum_on && n - drum_on < DRUM_SAMPLES ? drum_samples[n - drum_on] * 4095 >> 12 : 0;
    ASSERT_EQ(left - right, want_drum) << "frame " << n;
  }
  EXPECT_NE(square[0], 0);
  EXPECT_EQ(*std::max_element(square.begin(), square.end()), SSG_LEVEL_15);
  EXPECT_EQ(*std::min_element(square.begin(), square.end()), -SSG_LEVEL_15);
  double want = 124800.0 / 284;
  EXPECT_NEAR(rising_crossing_frequency(square.data(), 0, square.size(), 1, RATE), want, want * 0.001);
}

// The chip's timers run with emulated time, counted each millisecond before
// its frames are made: timer A at 0 overflows after 18.47 ms, and its CSM key
// pulse starts channel 3 with the frames of the 19th millisecond. Channel 4
// (six channels admitted), set up through bank 1 on the left alone, plays
// from the start.
TEST(Tonelia, TimersRunTheCsmKeyPulse) {
  TempFolder folder;
  std::string script = writes(lone_operator(2)) + writes(lone_operator(0), 0x18C) + writes({{0xB4, 0x80}}, 0x18C) +
                       writes({{0x29, 0x80}, {0x28, 0x84}, {0x24, 0x00}, {0x25, 0x00}, {0x27, 0x81}}) + "tick 3\n";
  std::string wav_path = folder.file("out.wav");
  WhwHostRun run = run_whw_host(shell_quote(TONELIA), folder.file("script.txt"), script,
                                "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<int16_t> pcm = read_pcm(wav_path);
  ASSERT_EQ(pcm.size() / 2, frames_after(3));
  const size_t key_on = 18 * RATE / 1000;
  for (size_t n = 0; n < pcm.size() / 2; ++n) {
    int32_t csm = n < key_on ? 0 : lone_operator_sample(n - key_on);
    ASSERT_EQ(pcm[2 * n], csm + lone_operator_sample(n)) << "frame " << n;
    ASSERT_EQ(pcm[2 * n + 1], csm) << "frame " << n;
  }
}

}  // namespace
