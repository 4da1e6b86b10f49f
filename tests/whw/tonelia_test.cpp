// The sound-board plug-in Tonelia+ as the host loads it: its exports, its
// refusal of a host without a scheduler, its stream entry, and a whole run
// through the whw-host driver, whose virtual ms clock follows emulated time:
// FM, timer A's interrupt, ADPCM written, read back and played, and a
// stream of the host's.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "plugins/whw/include/whw_exports.h"
#include "plugins/whw/soundboard/rsmp_converter.h"
#include "sound/support/wave.h"
#include "soundboard/support/adpcm_reference.h"
#include "support/headless_log.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"
#include "tests/hosts/kvr_wren/kvr_wren_host.h"
#include "tests/whw/whw_host_run.h"

namespace tonelia_test {
namespace {

const std::string TONELIA = std::string(RYT_WHW_DIR) + "Tonelia+.whw";

constexpr uint32_t RATE = 55466;
constexpr size_t WAV_HEADER = 44;
constexpr int32_t CONSTANT = 1000;
constexpr uint32_t ADPCM_BYTES = 4096;
constexpr int ADPCM_LEVEL = 128;
constexpr int32_t ADPCM_VOLUME_PRODUCT = ADPCM_LEVEL * 64 >> 4;
constexpr int32_t ADPCM_STEP = 0x8000 / 32;
constexpr uint32_t TIMER_A_US = 18461;
constexpr double TONE_HZ = 16384.0 * RATE / (1 << 21);  // F-number 0x400, block 4
constexpr int32_t TONE_PEAK = 8168;

// Register writes through the address and data ports of bank 0 (0x188) or
// bank 1 (0x18C).
std::string writes(const std::vector<std::pair<int, int>>& registers, int base = 0x188) {
  std::ostringstream script;
  for (auto [reg, value] : registers) script << "out " << base << " " << reg << "\nout " << base + 2 << " " << value << "\n";
  return script.str();
}

// Channel 1 on algorithm 7 with op[3] alone (the others at TL 127): AR 31,
// RR 15, MUL 1, F-number 0x400 in block 4 (433.33 Hz). Not keyed.
std::vector<std::pair<int, int>> lone_operator(int c = 0) {
  std::vector<std::pair<int, int>> fm = {{0xB0 + c, 0x07}};
  for (int o = 0; o < 16; o += 4) {
    fm.push_back({0x30 + o + c, 0x01});
    fm.push_back({0x40 + o + c, o == 0x0C ? 0x00 : 0x7F});
    fm.push_back({0x50 + o + c, 0x1F});
    fm.push_back({0x80 + o + c, 0x0F});
  }
  fm.push_back({0xA4 + c, 0x24});
  fm.push_back({0xA0 + c, 0x00});
  return fm;
}

// The frames of a sound file: a RYT_HEADLESS_AUDIO WAV at the output rate,
// or SDL's raw output.
std::vector<int16_t> read_pcm(const std::string& path, size_t header, uint32_t rate = RATE) {
  std::string wav = read_file(path);
  EXPECT_GE(wav.size(), header);
  if (wav.size() < header) return {};
  if (header) {
    EXPECT_EQ(uint32_t(uint8_t(wav[24]) | uint8_t(wav[25]) << 8 | uint8_t(wav[26]) << 16), rate);
  }
  std::vector<int16_t> pcm((wav.size() - header) / 2);
  std::copy_n(wav.data() + header, 2 * pcm.size(), reinterpret_cast<char*>(pcm.data()));
  return pcm;
}

// The ADPCM bytes the guest writes.
std::vector<uint8_t> adpcm_bytes() {
  std::vector<uint8_t> bytes(ADPCM_BYTES);
  uint32_t seed = 12345;
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// The FM tone keyed while hold runs (by default 60 ticks) and released;
// then 4 KB of ADPCM written, read back and played on both sides; a stream
// adding a constant and timer A running all along.
std::string whole_script(bool with_adpcm, const std::string& hold = "tick 60") {
  std::ostringstream s;
  s << "ver Tonelia+.whw\nstream " << CONSTANT << "\n";
  s << writes({{0x24, 0}, {0x25, 0}, {0x27, 0x05}}) << writes(lone_operator()) << writes({{0x28, 0x80}});
  s << hold << "\n" << writes({{0x28, 0x00}}) << "tick 30\n";
  if (!with_adpcm) return s.str();
  s << writes({{0x10, 0x00}, {0x01, 0x00}, {0x0C, 0xFF}, {0x0D, 0xFF}, {0x04, 0xFF}, {0x05, 0x03}, {0x00, 0x60},
               {0x02, 0}, {0x03, 0}},
              0x18C);
  s << "out 0x18C 8\n";
  for (uint8_t b : adpcm_bytes()) s << "out 0x18E " << int(b) << "\n";
  s << writes({{0x00, 0x20}, {0x02, 0}, {0x03, 0}}, 0x18C) << "out 0x18C 8\n";
  for (uint32_t i = 0; i < ADPCM_BYTES + 2; ++i) s << "in 0x18E\n";
  s << writes({{0x01, 0xC0}, {0x0B, ADPCM_LEVEL}, {0x09, 0x00}, {0x0A, 0x80}, {0x00, 0x80}}, 0x18C) << "tick 90\n";
  return s.str();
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

// A stand-in host in folder, with or without a scheduler and its own
// add_sound_stream.
void start_host(const TempFolder& folder, bool scheduler, bool sound_streams) {
  KvrHostOptions options;
  options.base_directory = folder.with_slash();
  options.ini_path = folder.file("host.ini");
  options.scheduler = scheduler;
  options.sound_streams = sound_streams;
  kvr_host_start(options);
}

TEST(Tonelia, RefusesAHostWithoutAScheduler) {
  TempFolder folder;
  HeadlessLog log;
  start_host(folder, false, false);
  EXPECT_FALSE(kvr_host_load(TONELIA));
  EXPECT_EQ(kvr_host_plugin_count(), 0);
  kvr_host_stop();
  log.stop();
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"Tonelia\tCouldn't use 10th WDDK"});
}

void WHW_CALL silent_stream(uint32_t, int32_t*, uint32_t) {}

// The plug-in publishes its registry's entry only where the host has none.
TEST(Tonelia, PublishesItsStreamEntryOnlyIntoAnEmptySlot) {
  for (bool host_streams : {false, true}) {
    SCOPED_TRACE(host_streams);
    TempFolder folder;
    HeadlessLog log;
    start_host(folder, true, host_streams);
    ASSERT_TRUE(kvr_host_load(TONELIA));
    AddSoundStreamFn add = kvr_host_block()->add_sound_stream;
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(silent_stream), 1u);
    EXPECT_EQ(kvr_host_sound_streams().size(), host_streams ? 1u : 0u);
    kvr_host_stop();
  }
}

// What a plug-in registers, in order, through a block of recording
// services around the stand-in host's.
std::vector<std::string> registrations;
HostCallbackFn recorded_exit = nullptr;
void WHW_CALL record_reset(HostCallbackFn) { registrations.push_back("reset"); }
void WHW_CALL record_bios_init(HostCallbackFn) { registrations.push_back("bios init"); }
void WHW_CALL record_tick(HostCallbackFn) { registrations.push_back("tick"); }
void WHW_CALL record_exit(HostCallbackFn fn) {
  registrations.push_back("exit");
  recorded_exit = fn;
}
void WHW_CALL record_save(uint32_t size, StateWriterFn) { registrations.push_back("save " + std::to_string(size)); }
void WHW_CALL record_load(StateReaderFn) { registrations.push_back("load"); }
void WHW_CALL record_out(uint32_t port, PortOutFn) {
  char line[16];
  std::snprintf(line, sizeof line, "out %03X", port);
  registrations.push_back(line);
}
void WHW_CALL record_in(uint32_t port, PortInFn) {
  char line[16];
  std::snprintf(line, sizeof line, "in %03X", port);
  registrations.push_back(line);
}

TEST(Tonelia, RegistersItsCallbacksInOrder) {
  TempFolder folder;
  HeadlessLog log;
  start_host(folder, true, false);
  auto block = std::make_unique<HostBlock>(*kvr_host_block());
  block->on_reset = record_reset;
  block->on_bios_init = record_bios_init;
  block->on_tick = record_tick;
  block->on_exit = record_exit;
  block->on_state_save = record_save;
  block->on_state_load = record_load;
  block->set_out_handler = record_out;
  block->set_in_handler = record_in;
  void* plugin = dlopen(TONELIA.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  auto set_path = reinterpret_cast<SetPathFn>(dlsym(plugin, "SetPath"));
  auto entry = reinterpret_cast<DeviceEntryFn>(dlsym(plugin, "DeviceEntry"));
  ASSERT_NE(set_path, nullptr);
  ASSERT_NE(entry, nullptr);
  registrations.clear();
  set_path(folder.file("host.ini").c_str());
  EXPECT_EQ(entry(block.get()), 1);
  EXPECT_EQ(registrations, (std::vector<std::string>{"reset", "bios init", "out 188", "out 18A", "out 18C", "out 18E",
                                                     "in 188", "in 18A", "in 18C", "in 18E", "save 262780", "load",
                                                     "tick", "exit"}));
  ASSERT_NE(recorded_exit, nullptr);
  recorded_exit();
  dlclose(plugin);
  kvr_host_stop();
}

// Reference signals through a converter of their own.
std::vector<int32_t> reference_signal;
size_t reference_at = 0;
uint32_t reference_source(int32_t* buffer, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i, ++reference_at) {
    int32_t v = reference_at < reference_signal.size() ? reference_signal[reference_at] : 0;
    buffer[2 * i] = buffer[2 * i + 1] = v;
  }
  return frames;
}

// The values of the log lines that begin with prefix, after it.
std::vector<std::string> after_prefix(const std::string& output, const std::string& prefix) {
  std::vector<std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
  return values;
}

TEST(Tonelia, WholePluginThroughItsPorts) {
  TempFolder folder;
  std::string wav_path = folder.file("out.wav");
  WhwHostRun run = run_whw_host("--base " + shell_quote(folder.path().string()) + " " + shell_quote(TONELIA),
                                folder.file("script.txt"), whole_script(true),
                                "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
  ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
  EXPECT_NE(run.output.find("status\temu\tver Tonelia+.whw 22 TONELIA+ 11/09/05 ryt\n"), std::string::npos);
  EXPECT_NE(run.output.find("status\temu\tstream 1000 added\n"), std::string::npos);

  // Timer A at TA 0 raises INT5, slave line 4, every 18,461 us.
  std::vector<std::string> raised = after_prefix(run.output, "irq\temu\t");
  ASSERT_GE(raised.size(), 60u);
  for (size_t i = 0; i < raised.size(); ++i)
    ASSERT_EQ(raised[i], "slave 4 @" + std::to_string(TIMER_A_US * (i + 1))) << i;

  // The ADPCM memory reads back two reads behind.
  const std::vector<uint8_t> bytes = adpcm_bytes();
  std::vector<std::string> reads = after_prefix(run.output, "port\temu\tin 018E ");
  ASSERT_EQ(reads.size(), ADPCM_BYTES + 2);
  EXPECT_EQ(reads[0], "00");
  EXPECT_EQ(reads[1], "00");
  for (uint32_t i = 0; i < ADPCM_BYTES; ++i) {
    char want[4];
    std::snprintf(want, sizeof want, "%02X", bytes[i]);
    ASSERT_EQ(reads[i + 2], want) << i;
  }

  std::vector<int16_t> pcm = read_pcm(wav_path, WAV_HEADER);
  const size_t frames = pcm.size() / 2;
  auto left = [&](size_t n) { return pcm[2 * n] - CONSTANT; };
  auto right = [&](size_t n) { return pcm[2 * n + 1] - CONSTANT; };
  // The buffer's silence before the first half written, then the stream's
  // constant under everything.
  size_t n = 0;
  while (n < frames && pcm[2 * n] == 0 && pcm[2 * n + 1] == 0) ++n;
  ASSERT_LT(n, frames);
  EXPECT_EQ(left(n), 0);

  // The FM tone on both sides.
  while (n < frames && std::abs(left(n)) <= 100) ++n;
  const size_t tone = n + 1000, tone_end = n + 21000;
  ASSERT_LT(tone_end, frames);
  std::vector<int32_t> tone_left;
  for (size_t i = tone; i < tone_end; ++i) {
    ASSERT_EQ(right(i), left(i)) << i;
    tone_left.push_back(left(i));
  }
  EXPECT_NEAR(rising_crossing_frequency(tone_left.data(), 0, tone_left.size(), 1, RATE), TONE_HZ, TONE_HZ * 0.005);
  EXPECT_NEAR(*std::max_element(tone_left.begin(), tone_left.end()), TONE_PEAK, TONE_PEAK / 100);
  EXPECT_NEAR(*std::min_element(tone_left.begin(), tone_left.end()), -TONE_PEAK, TONE_PEAK / 100);

  // Released: the constant alone.
  size_t quiet = tone_end, run_length = 0;
  for (; quiet < frames && run_length < 2000; ++quiet) run_length = left(quiet) == 0 && right(quiet) == 0 ? run_length + 1 : 0;
  ASSERT_EQ(run_length, 2000u);

  // The ADPCM voice as the reference decoder gives it through a converter.
  reference_signal = adpcm_reference_play(adpcm_nibbles(bytes), ADPCM_VOLUME_PRODUCT, ADPCM_STEP);
  reference_signal.insert(reference_signal.begin(), 200, 0);
  RateConverter converter;
  ASSERT_TRUE(rsmp_open(converter, reference_source, 2000, RATE, RATE));
  std::vector<int32_t> converted(2 * (reference_signal.size() + 2400));
  rsmp_read(converter, converted.data(), static_cast<uint32_t>(converted.size() / 2));
  size_t ref = 0;
  while (ref < converted.size() / 2 && std::abs(converted[2 * ref]) <= 2) ++ref;
  size_t voice = quiet;
  while (voice < frames && std::abs(left(voice)) <= 2) ++voice;
  ASSERT_LT(voice + converted.size() / 2 - ref, frames) << "the WAV ends before the voice";
  for (size_t k = ref; k < converted.size() / 2; ++k) {
    ASSERT_NEAR(left(voice + k - ref), converted[2 * k], 2) << k - ref;
    ASSERT_NEAR(right(voice + k - ref), converted[2 * k + 1], 2) << k - ref;
  }
  EXPECT_EQ(left(frames - 1), 0);
}

// The chip's timers count with emulated time, 10 µs a tick, while its
// frames are rendered as that time passes: timer A at 0 overflows 18.46 ms
// (1,024 frames) after it starts, and its CSM key pulse starts channel 3
// (right only) that long after channel 4 (left only), keyed three
// forwarded writes (three frames) before the timer starts.
TEST(Tonelia, TheChipsTimersRunTheCsmKeyPulseInStep) {
  TempFolder folder;
  std::string script = "tick 30\n" + writes(lone_operator(2)) + writes({{0xB6, 0x40}}) +
                       writes(lone_operator(0), 0x18C) + writes({{0xB4, 0x80}}, 0x18C) +
                       writes({{0x29, 0x80}, {0x28, 0x84}, {0x24, 0x00}, {0x25, 0x00}, {0x27, 0x81}}) + "tick 30\n";
  std::string wav_path = folder.file("out.wav");
  WhwHostRun run = run_whw_host(shell_quote(TONELIA), folder.file("script.txt"), script,
                                "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
  ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
  std::vector<int16_t> pcm = read_pcm(wav_path, WAV_HEADER);
  const size_t frames = pcm.size() / 2;
  auto onset = [&](int side) {
    size_t n = 0;
    while (n < frames && std::abs(pcm[2 * n + side]) <= 200) ++n;
    return n;
  };
  const size_t left = onset(0), right = onset(1);
  ASSERT_LT(right, frames) << "the CSM key pulse never came";
  EXPECT_NEAR(static_cast<double>(right - left), 1024.0 + 3, 6.0);
  for (size_t n = 0; n + 40 < right; ++n) ASSERT_LE(std::abs(pcm[2 * n + 1]), 2) << n;
}

// The tone of an FM note as the settings make it: 44,100 Hz output, FM at
// -3 dB; with an outside FM library named, its tone instead of the chip's.
TEST(Tonelia, WholePluginWithItsSettings) {
  struct Case {
    const char* name;
    std::string library;
    double peak_low, peak_high;
  };
  const Case cases[] = {
      {"chip FM at -3 dB", "", 5782 * 0.99, 5782 * 1.01},
      {"outside library, no chip FM", std::string(RYT_FAKE_FM_DIR) + "fake_fm.so", 2800, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_file(folder.file("host.ini"), "[Tonelia]\r\nRATE=1\r\nbuffer=200\r\nromeo=false\r\nFM=-6\r\nFMSynthDll=" +
                                            c.library + "\r\n");
    std::string wav_path = folder.file("out.wav");
    WhwHostRun run = run_whw_host("--ini " + shell_quote(folder.file("host.ini")) + " " + shell_quote(TONELIA),
                                  folder.file("script.txt"), whole_script(false),
                                  "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
    ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
    std::vector<int16_t> pcm = read_pcm(wav_path, WAV_HEADER, 44100);
    const size_t frames = pcm.size() / 2;
    size_t n = 0;
    while (n < frames && pcm[2 * n] == 0) ++n;
    while (n < frames && std::abs(pcm[2 * n] - CONSTANT) <= 100) ++n;
    const size_t begin = n + 1000, end = n + 16000;
    ASSERT_LT(end, frames);
    std::vector<int32_t> tone;
    for (size_t i = begin; i < end; ++i) tone.push_back(pcm[2 * i] - CONSTANT);
    EXPECT_NEAR(rising_crossing_frequency(tone.data(), 0, tone.size(), 1, 44100), TONE_HZ, TONE_HZ * 0.005);
    const int32_t peak = *std::max_element(tone.begin(), tone.end());
    EXPECT_GE(peak, c.peak_low);
    EXPECT_LE(peak, c.peak_high);
  }
}

// A note keyed, timer A running and ADPCM memory written, saved mid-note;
// a fresh host loads the state: the same blob saves again, the note sounds,
// timer A goes on, and the memory reads back.
// A note keyed, timer A running and ADPCM memory written; the state saved
// mid-note to path.
std::string state_script(const std::string& path) {
  const std::vector<uint8_t> bytes = adpcm_bytes();
  std::ostringstream first;
  // The decay rates too: the image replays every operator register.
  first << writes({{0x24, 0}, {0x25, 0}, {0x27, 0x05}}) << writes(lone_operator())
        << writes({{0x60, 0}, {0x64, 0}, {0x68, 0}, {0x6C, 0}, {0x70, 0}, {0x74, 0}, {0x78, 0}, {0x7C, 0}})
        << writes({{0x28, 0x80}});
  first << writes({{0x10, 0x00}, {0x01, 0x00}, {0x0C, 0xFF}, {0x0D, 0xFF}, {0x04, 0xFF}, {0x05, 0x03}, {0x00, 0x60},
                   {0x02, 0}, {0x03, 0}},
                  0x18C)
        << "out 0x18C 8\n";
  for (uint8_t b : bytes) first << "out 0x18E " << int(b) << "\n";
  first << "tick 3\nsave " << path << "\ntick 3\n";
  return first.str();
}

TEST(Tonelia, StateCarriesTheBoardIntoAFreshHost) {
  TempFolder folder;
  const std::vector<uint8_t> bytes = adpcm_bytes();
  WhwHostRun run1 = run_whw_host(shell_quote(TONELIA), folder.file("script1.txt"), state_script(folder.file("first.bin")));
  ASSERT_EQ(run1.status, 0) << run1.output.substr(0, 4000);

  std::ostringstream second;
  second << "load " << folder.file("first.bin") << "\nsave " << folder.file("second.bin") << "\ntick 30\n";
  second << writes({{0x00, 0x20}, {0x02, 0}, {0x03, 0}}, 0x18C) << "out 0x18C 8\n";
  for (uint32_t i = 0; i < ADPCM_BYTES + 2; ++i) second << "in 0x18E\n";
  std::string wav_path = folder.file("out.wav");
  WhwHostRun run2 = run_whw_host(shell_quote(TONELIA), folder.file("script2.txt"), second.str(),
                                 "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
  ASSERT_EQ(run2.status, 0) << run2.output.substr(0, 4000);

  const std::string saved = read_file(folder.file("first.bin"));
  EXPECT_GE(saved.size(), 262780u);
  EXPECT_TRUE(read_file(folder.file("second.bin")) == saved) << "the state saves differently after a load";

  std::vector<std::string> raised = after_prefix(run2.output, "irq\temu\t");
  ASSERT_GE(raised.size(), 10u);
  for (size_t i = 0; i < raised.size(); ++i) ASSERT_EQ(raised[i], "slave 4 @" + std::to_string(TIMER_A_US * (i + 1))) << i;

  std::vector<std::string> reads = after_prefix(run2.output, "port\temu\tin 018E ");
  ASSERT_EQ(reads.size(), ADPCM_BYTES + 2);
  for (uint32_t i = 0; i < ADPCM_BYTES; ++i) {
    char want[4];
    std::snprintf(want, sizeof want, "%02X", bytes[i]);
    ASSERT_EQ(reads[i + 2], want) << i;
  }

  std::vector<int16_t> pcm = read_pcm(wav_path, WAV_HEADER);
  const size_t frames = pcm.size() / 2;
  size_t n = 0;
  while (n < frames && std::abs(pcm[2 * n]) <= 100) ++n;
  ASSERT_LT(n + 6000, frames) << "the note did not sound again";
  std::vector<int32_t> tone;
  for (size_t i = n + 500; i < n + 6000; ++i) tone.push_back(pcm[2 * i]);
  EXPECT_NEAR(rising_crossing_frequency(tone.data(), 0, tone.size(), 1, RATE), TONE_HZ, TONE_HZ * 0.005);
  EXPECT_NEAR(*std::max_element(tone.begin(), tone.end()), TONE_PEAK, TONE_PEAK / 100);
}

// A state file whose fields lie outside what the board can hold: the latch,
// the ADPCM unit's addresses, pipeline index, decoder values and phase. It
// loads held inside its ranges and the board plays on.
TEST(Tonelia, ACraftedStateLoadsHeldAndPlaysOn) {
  TempFolder folder;
  WhwHostRun run1 = run_whw_host(shell_quote(TONELIA), folder.file("script1.txt"), state_script(folder.file("first.bin")));
  ASSERT_EQ(run1.status, 0) << run1.output.substr(0, 4000);
  std::string state = read_file(folder.file("first.bin"));
  ASSERT_GE(state.size(), 4u + 262780u);
  auto put32 = [&](size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) state[4 + offset + i] = static_cast<char>(v >> (8 * i));
  };
  constexpr size_t ADPCM_PART = 552;
  put32(520, 0xFFFF);                   // latch
  put32(ADPCM_PART + 20, 0xFFFFFFFF);   // address
  put32(ADPCM_PART + 24, 0xFFFFFFFF);   // start
  put32(ADPCM_PART + 28, 0xFFFFFFFF);   // stop
  put32(ADPCM_PART + 32, 0xFFFFFFFF);   // limit
  put32(ADPCM_PART + 44, 0x7FFFFFFF);   // decoded sample
  put32(ADPCM_PART + 48, 0x7FFFFFFF);   // delta
  put32(ADPCM_PART + 52, 0x80000000);   // phase
  state[4 + ADPCM_PART + 77] = 0x20;    // playing
  state[4 + ADPCM_PART + 79] = 9;       // pipeline index
  write_file(folder.file("crafted.bin"), state);

  std::ostringstream second;
  second << "load " << folder.file("crafted.bin") << "\nin 0x18A\nin 0x18E\nin 0x18E\ntick 30\n";
  second << writes({{0x00, 0x20}, {0x02, 0}, {0x03, 0}}, 0x18C) << "out 0x18C 8\n";
  for (int i = 0; i < 4; ++i) second << "in 0x18E\n";
  std::string wav_path = folder.file("out.wav");
  WhwHostRun run2 = run_whw_host(shell_quote(TONELIA), folder.file("script2.txt"), second.str(),
                                 "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
  ASSERT_EQ(run2.status, 0) << run2.output.substr(0, 4000);
  // The memory reads back from its start, two reads behind.
  std::vector<std::string> reads = after_prefix(run2.output, "port\temu\tin 018E ");
  ASSERT_EQ(reads.size(), 6u);
  char first_byte[4];
  std::snprintf(first_byte, sizeof first_byte, "%02X", adpcm_bytes()[0]);
  EXPECT_EQ(reads[4], first_byte);

  // The note plays on.
  std::vector<int16_t> pcm = read_pcm(wav_path, WAV_HEADER);
  const size_t frames = pcm.size() / 2;
  size_t n = 0;
  while (n < frames && std::abs(pcm[2 * n + 1]) <= 100) ++n;
  ASSERT_LT(n + 6000, frames);
  std::vector<int32_t> tone;
  for (size_t i = n + 500; i < n + 6000; ++i) tone.push_back(pcm[2 * i + 1]);
  EXPECT_NEAR(rising_crossing_frequency(tone.data(), 0, tone.size(), 1, RATE), TONE_HZ, TONE_HZ * 0.005);
}

// The older build, copied with the platform library into a folder of its
// own: a 55,466 Hz output without FM; with the stand-in genpfm.dll beside
// it, that library's tone; and a reset empties the ADPCM memory.
TEST(Tonelia, TheOlderBuildTakesItsFmFromGenpfmBesideIt) {
  for (bool genpfm : {false, true}) {
    SCOPED_TRACE(genpfm);
    TempFolder folder;
    std::filesystem::copy_file(std::string(RYT_WHW_DIR) + "Tonelia.whw", folder / "Tonelia.whw");
    std::filesystem::copy_file(std::string(RYT_WHW_DIR) + "libryt_platform.so", folder / "libryt_platform.so");
    if (genpfm) std::filesystem::copy_file(std::string(RYT_FAKE_FM_DIR) + "genpfm.dll", folder / "genpfm.dll");
    std::ostringstream script;
    script << "ver Tonelia.whw\nstream " << CONSTANT << "\n";
    script << writes(lone_operator()) << writes({{0x28, 0x80}}) << "tick 30\n";
    script << writes({{0x10, 0x00}, {0x01, 0x00}, {0x0C, 0xFF}, {0x0D, 0xFF}, {0x04, 0xFF}, {0x05, 0x03},
                      {0x00, 0x60}, {0x02, 0}, {0x03, 0}},
                     0x18C)
           << "out 0x18C 8\n";
    for (int i = 0; i < 16; ++i) script << "out 0x18E " << 0x11 * (i + 1) % 256 << "\n";
    script << "reset\n" << writes({{0x00, 0x20}, {0x02, 0}, {0x03, 0}}, 0x18C) << "out 0x18C 8\n";
    for (int i = 0; i < 18; ++i) script << "in 0x18E\n";
    std::string wav_path = folder.file("out.wav");
    WhwHostRun run = run_whw_host(shell_quote(folder.file("Tonelia.whw")), folder.file("script.txt"), script.str(),
                                  "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
    ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
    EXPECT_NE(run.output.find("status\temu\tver Tonelia.whw 21 TONELIA 05/05/13 ryt\n"), std::string::npos);
    for (const std::string& read : after_prefix(run.output, "port\temu\tin 018E ")) EXPECT_EQ(read, "00");

    std::vector<int16_t> pcm = read_pcm(wav_path, WAV_HEADER);
    const size_t frames = pcm.size() / 2;
    size_t n = 0;
    while (n < frames && pcm[2 * n] == 0) ++n;
    ASSERT_LT(n + 10000, frames);
    std::vector<int32_t> left;
    for (size_t i = n; i < n + 10000; ++i) {
      ASSERT_EQ(pcm[2 * i + 1], pcm[2 * i]) << i;
      left.push_back(pcm[2 * i] - CONSTANT);
    }
    if (!genpfm) {
      EXPECT_EQ(*std::min_element(left.begin(), left.end()), 0);
      EXPECT_EQ(*std::max_element(left.begin(), left.end()), 0);
    } else {
      for (int32_t v : left) ASSERT_EQ(std::abs(v), 3000);
      EXPECT_NEAR(rising_crossing_frequency(left.data(), 0, left.size(), 1, RATE), TONE_HZ, TONE_HZ * 0.005);
    }
  }
}

void put_le(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// A mono 16-bit sample file at the chip rate, so a rhythm voice steps one
// sample a frame.
std::string sample_file(const std::vector<int16_t>& samples) {
  std::string s = "RIFF";
  put_le(s, 36 + 2 * static_cast<uint32_t>(samples.size()), 4);
  s += "WAVEfmt ";
  put_le(s, 16, 4);
  put_le(s, 1, 2);
  put_le(s, 1, 2);
  put_le(s, RATE, 4);
  put_le(s, 2 * RATE, 4);
  put_le(s, 2, 2);
  put_le(s, 16, 2);
  s += "data";
  put_le(s, 2 * static_cast<uint32_t>(samples.size()), 4);
  for (int16_t v : samples) put_le(s, static_cast<uint16_t>(v), 2);
  return s;
}

// SSG channel A on both sides, then the bass drum from the host's base
// folder on the left alone: the right holds the square, the difference of
// the sides the drum's samples at full level, through the converter.
TEST(Tonelia, SsgToneAndBassDrumFromTheSampleFolder) {
  TempFolder folder;
  constexpr int DRUM_SAMPLES = 300;
  std::vector<int16_t> drum(DRUM_SAMPLES);
  for (int n = 0; n < DRUM_SAMPLES; ++n) drum[n] = static_cast<int16_t>((n * 7919) % 20001 - 10000);
  for (const char* name : {"2608_bd.wav", "2608_sd.wav", "2608_top.wav", "2608_hh.wav", "2608_tom.wav", "2608_rym.wav"})
    write_file(folder / name, sample_file(drum));
  const std::string script = "tick 12\n" + writes({{0x00, 284 & 0xFF}, {0x01, 284 >> 8}, {0x08, 0x0F}, {0x07, 0xFE}}) +
                             "tick 12\n" + writes({{0x11, 0x3F}, {0x18, 0x9F}, {0x10, 0x01}}) + "tick 45\n";
  std::string wav_path = folder.file("out.wav");
  WhwHostRun run = run_whw_host("--base " + shell_quote(folder.path().string()) + " " + shell_quote(TONELIA),
                                folder.file("script.txt"), script, "RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
  ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
  std::vector<int16_t> pcm = read_pcm(wav_path, WAV_HEADER);
  const size_t frames = pcm.size() / 2;

  // The square: level 15 on its plateaus, 124,800 / 284 Hz.
  size_t n = 0;
  while (n < frames && pcm[2 * n + 1] == 0) ++n;
  ASSERT_LT(n + 5000, frames);
  std::vector<int32_t> square;
  int plateau = 0;
  for (size_t i = n + 100; i < n + 5000; ++i) {
    square.push_back(pcm[2 * i + 1]);
    if (std::abs(std::abs(pcm[2 * i + 1]) - 5461) <= 1) ++plateau;
  }
  EXPECT_GT(plateau, 500);
  EXPECT_NEAR(rising_crossing_frequency(square.data(), 0, square.size(), 1, RATE), 124800.0 / 284, 124800.0 / 284 * 0.005);

  // The drum, as a converter of the test's own gives its samples.
  reference_signal.assign(200, 0);
  for (int16_t v : drum) reference_signal.push_back(v * 4095 >> 12);
  reference_at = 0;
  RateConverter converter;
  ASSERT_TRUE(rsmp_open(converter, reference_source, 2000, RATE, RATE));
  std::vector<int32_t> converted(2 * (reference_signal.size() + 400));
  rsmp_read(converter, converted.data(), static_cast<uint32_t>(converted.size() / 2));
  size_t ref = 0;
  while (ref < converted.size() / 2 && std::abs(converted[2 * ref]) <= 2) ++ref;
  size_t hit = 0;
  while (hit < frames && std::abs(pcm[2 * hit] - pcm[2 * hit + 1]) <= 2) ++hit;
  ASSERT_LT(hit + converted.size() / 2, frames) << "no drum";
  for (size_t k = ref; k < converted.size() / 2; ++k)
    ASSERT_NEAR(pcm[2 * (hit + k - ref)] - pcm[2 * (hit + k - ref) + 1], converted[2 * k], 2) << k - ref;
}

// The settings sheet through the dialog model: the values the ini gives
// (selections & 3, half-dB shown in dB), the real chip's box disabled and
// unchecked without a card, and OK storing every value but the disabled
// box's, whose ini value stays. The older build has no rate combo box and
// writes no "RATE".
TEST(Tonelia, TheSettingsSheetStoresEveryValue) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older);
    const std::string name = older ? "Tonelia.whw" : "Tonelia+.whw";
    const std::string romeo = older ? "false" : "true";
    TempFolder folder;
    const std::string ini = folder.file("host.ini");
    write_file(ini, "[Tonelia]\r\nport=6\r\nirq=1\r\nRATE=1\r\nFM=-3\r\nPSG=4\r\nromeo=" + romeo + "\r\n");
    write_file(folder.file("gui.txt"), std::string("dialog dump\ndialog slider 1003 300\ndialog select 1000 0\n"
                                                   "dialog dump\ndialog tab 1\ndialog dump\ndialog slider 1007 0\n"
                                                   "dialog slider 1011 0\ndialog dump\ndialog ok\n"));
    WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " " + shell_quote(std::string(RYT_WHW_DIR) + name),
                                  folder.file("script.txt"), "config " + name + "\n",
                                  "RYT_HEADLESS_SCRIPT=" + shell_quote(folder.file("gui.txt")) +
                                      " RYT_HEADLESS_LOG=" + shell_quote(folder.file("gui.log")));
    ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
    const std::string log = read_file(folder.file("gui.log"));
    auto shows = [&](const std::string& line) { return log.find(line + "\n") != std::string::npos; };
    EXPECT_TRUE(shows("dialog\topen\t0\tConfigure...")) << log;
    EXPECT_TRUE(shows("control\t101\t1000\tComboBox\t1\t0\t2\t0288")) << log;
    EXPECT_TRUE(shows("control\t101\t1001\tComboBox\t1\t0\t1\tINT6"));
    EXPECT_EQ(shows("control\t101\t1007\tComboBox\t1\t0\t1\t44100"), !older);
    EXPECT_EQ(log.find("control\t101\t1007\t") != std::string::npos, !older);
    EXPECT_TRUE(shows("control\t101\t1002\tButton\t0\t0\t-1\tUse ROMEO")) << log;
    EXPECT_TRUE(shows("control\t101\t1004\tStatic\t1\t0\t-1\t200"));
    EXPECT_TRUE(shows("control\t101\t1004\tStatic\t1\t0\t-1\t300"));
    EXPECT_TRUE(shows("control\t102\t1008\tStatic\t1\t0\t-1\t-1.5"));
    EXPECT_TRUE(shows("control\t102\t1010\tStatic\t1\t0\t-1\t2.0"));
    EXPECT_TRUE(shows("control\t102\t1008\tStatic\t1\t0\t-1\t-20.0"));
    EXPECT_TRUE(shows("dialog\tend\t0\t1"));

    ProfileFile saved(ini);
    EXPECT_EQ(saved.get_string("Tonelia", "port", ""), "0");
    EXPECT_EQ(saved.get_string("Tonelia", "irq", ""), "1");
    EXPECT_EQ(saved.get_string("Tonelia", "RATE", ""), "1");  // kept from the file in the older build
    EXPECT_EQ(saved.get_string("Tonelia", "romeo", ""), romeo);
    EXPECT_EQ(saved.get_string("Tonelia", "buffer", ""), "300");
    EXPECT_EQ(saved.get_string("Tonelia", "ADPCM", ""), "64");
    EXPECT_EQ(saved.get_string("Tonelia", "FM", ""), "-40");
    EXPECT_EQ(saved.get_string("Tonelia", "PSG", ""), "4");
    EXPECT_EQ(saved.get_string("Tonelia", "Rhythm", ""), "-40");
  }
}

// Tonelia+'s sheet hands its volumes to the running chip: a tone keyed
// before the sheet plays on 20 dB lower once FM is set to its least.
TEST(Tonelia, TheSheetsFmVolumeReachesTheRunningChip) {
  TempFolder folder;
  const std::string ini = folder.file("host.ini");
  write_file(ini, std::string("[Tonelia]\r\n"));
  write_file(folder.file("gui.txt"), std::string("dialog tab 1\ndialog slider 1007 0\ndialog ok\n"));
  const std::string script = "ver Tonelia+.whw\n" + writes(lone_operator()) + writes({{0x28, 0x80}}) +
                             "tick 200\nconfig Tonelia+.whw\ntick 200\n";
  const std::string wav_path = folder.file("out.wav");
  WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " " + shell_quote(TONELIA), folder.file("script.txt"),
                                script,
                                "RYT_HEADLESS_SCRIPT=" + shell_quote(folder.file("gui.txt")) +
                                    " RYT_HEADLESS_AUDIO=" + shell_quote(wav_path));
  ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
  EXPECT_EQ(ProfileFile(ini).get_string("Tonelia", "FM", ""), "-40");
  std::vector<int16_t> pcm = read_pcm(wav_path, WAV_HEADER);
  const size_t frames = pcm.size() / 2;
  ASSERT_GT(frames, size_t{RATE / 4});
  auto peak = [&](size_t begin, size_t end) {
    int32_t most = 0;
    for (size_t i = begin; i < end; ++i) most = std::max(most, std::abs(int32_t{pcm[2 * i]}));
    return most;
  };
  // The output begins after its buffer's worth of silence.
  size_t start = 0;
  while (start < frames && std::abs(pcm[2 * start]) <= 100) ++start;
  ASSERT_LT(start + RATE / 5, frames);
  const int32_t before = peak(start, start + RATE / 10);
  const int32_t after = peak(frames - RATE / 10, frames);
  EXPECT_NEAR(before, TONE_PEAK, TONE_PEAK / 20);
  EXPECT_NEAR(after, TONE_PEAK / 10, TONE_PEAK / 100);
}

// The real backend, under a virtual X server, with SDL's file-writing audio
// driver: its raw output holds the tone. The note is held until the device
// has taken four stretches' worth since the key-on, so at least two whole
// stretches of the tone lie in what it took however slowly it pulls (the
// rest covers the buffer's lead).
TEST(WhwHostSdl, ToneliaPlaysTheTone) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder folder;
  std::string raw = folder.file("sdl.raw");
  const size_t window = 8192;
  const std::string hold = "await-played " + std::to_string(4 * window);
  WhwHostRun run = run_whw_host(shell_quote(TONELIA), folder.file("script.txt"), whole_script(false, hold),
                                "RYT_BACKEND=sdl SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shell_quote(raw));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("status\temu\tplayed " + std::to_string(4 * window) + "\n"), std::string::npos)
      << run.output.substr(0, 4000);
  std::vector<int16_t> pcm = read_pcm(raw, 0);
  // Some stretch of it holds the tone's pitch.
  int tone_windows = 0;
  for (size_t begin = 0; begin + window <= pcm.size() / 2; begin += window) {
    double hz = rising_crossing_frequency(pcm.data(), begin, begin + window, 2, RATE);
    if (std::abs(hz - TONE_HZ) < TONE_HZ * 0.02) ++tone_windows;
  }
  EXPECT_GT(tone_windows, 0) << pcm.size() / 2 << " frames";
}

}  // namespace
}  // namespace tonelia_test
