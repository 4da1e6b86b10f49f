// Whole runs of ryt with a system ROM that plays one FM note, then the beep
// through counter 2, then a square wave on a PCM channel, a tone block on
// the 16-bit PCM device and two MIDI messages, and powers the machine off
// (tests/guest/fm_beep.asm). It times each part by blocks of silence the
// 16-bit device plays, so what it asks for is mixed however the host paces
// the run. The sound written out must be silence, the note, silence again,
// the beep's square wave, the PCM wave and the tone.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "sound/support/wave.h"
#include "support/temp_folder.h"
#include "support/sdl_run.h"

namespace sound_e2e_test {
namespace fs = std::filesystem;

namespace {

constexpr double RATE = 44100.0;
constexpr double NOTE_HZ = 1038 * 55544.444444444445 / 131072.0;  // F-number x 2^(block - 21) x clock / 144
constexpr int16_t NOTE_PEAK = 12252;                                // 8168 x 1.5
constexpr int BEEP_HALF_PERIOD = 22;                                // 44100 / 1000 / 2 frames
constexpr int SILENT_GAP = 200;                                     // frames of silence that end the note
// The PCM channel: FD 0x800 gives 1934 / 2048 wave bytes per pair of frames,
// a 64-byte period 64 x 2048 / 1934 pairs; 100 x 4207 >> 5 = 13146, x 1.5.
constexpr double PCM_HZ = RATE / 2 / (64 * 2048.0 / 1934);
constexpr int16_t PCM_HIGH = 19719;
constexpr int16_t PCM_LOW = -19721;
constexpr double PCM_SECONDS = 2 * 4096 * 2048.0 / 1934 * 2 / RATE;  // two 4 KB crossings
constexpr double TONE_HZ = 441.0;
constexpr int16_t TONE_PEAK = 12000;  // 8000 x 1.5
constexpr double TONE_SECONDS = 10000 / RATE;

std::vector<int16_t> left_channel(const std::string& pcm, size_t from) {
  std::vector<int16_t> left;
  for (size_t at = from; at + 4 <= pcm.size(); at += 4)
    left.push_back(static_cast<int16_t>(static_cast<uint8_t>(pcm[at]) | static_cast<uint8_t>(pcm[at + 1]) << 8));
  return left;
}

// The first index from which count samples in a row are zero.
size_t zero_run(const std::vector<int16_t>& s, size_t from, size_t count) {
  size_t run = 0;
  for (size_t i = from; i < s.size(); ++i) {
    run = s[i] == 0 ? run + 1 : 0;
    if (run == count) return i + 1 - count;
  }
  return s.size();
}

class SoundRun : public testing::Test {
 protected:
  void SetUp() override {
    install_ryt(folder_.path().string());
    fs::copy_file(fs::path(RYT_GUEST_BIN_DIR) / "fm_beep.bin", folder_ / "fmt_sys.rom");
    write_file(folder_ / "fmt_fnt.rom", std::string(256 * 1024, '\0'));
    write_file(folder_ / "fmt_dos.rom", std::string(512 * 1024, '\0'));
    write_file(folder_ / "fmt_dic.rom", std::string(512 * 1024, '\0'));
    write_file(folder_ / "ryt.ini", INI);
  }
  void enable_midi() { write_file(folder_ / "ryt.ini", std::string(INI) + "MIDIenable=1\r\n"); }
  static constexpr const char* INI = "[General]\r\nfirstboot=0\r\n[Sound Emulation]\r\nSamplingRate=44100\r\nPCM16enable=1\r\n";
  // With held_back the program is stopped for 150 ms of every 200 until it
  // ends, as a busy host holds a process back: the emulation then catches
  // up in bursts, far ahead of the sound output.
  ProgramResult run(const std::string& backend, const std::vector<std::string>& more, bool held_back = false) {
    std::vector<std::string> env{"RYT_BACKEND=" + backend, "RYT_HEADLESS_LOG=" + (folder_ / "log.txt").string()};
    env.insert(env.end(), more.begin(), more.end());
    ProgramRun run = start_ryt(folder_.path().string(), {}, env);
    constexpr int HOLD_TURNS = 600;  // 120 s: the limit of a hung run
    for (int turn = 0; held_back && turn < HOLD_TURNS; ++turn) {
      // An ended program stays unreaped until wait_ryt, so its id is still its own.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
      signal_ryt(run, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      signal_ryt(run, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return wait_ryt(run, 120000);
  }
  // A headless run that writes out.wav and log.txt afresh, once paced by
  // the host alone and once held back now and then, each checked by expect.
  void run_each_pacing(void (SoundRun::*expect)()) {
    for (bool held_back : {false, true}) {
      SCOPED_TRACE(held_back ? "held back" : "paced by the host");
      fs::remove(folder_ / "out.wav");
      fs::remove(folder_ / "log.txt");
      ProgramResult result = run("headless", {"RYT_HEADLESS_AUDIO=" + (folder_ / "out.wav").string()}, held_back);
      ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
      (this->*expect)();
    }
  }
  TempFolder folder_;

 public:
  // What a run's output must hold (for run_each_pacing).
  void expect_note_and_beep();
  void expect_pcm_tone_and_midi();
};

TEST_F(SoundRun, TheWavHoldsSilenceTheNoteSilenceAndTheBeep) { run_each_pacing(&SoundRun::expect_note_and_beep); }

// The WAV's header and log line, the note after silence, and the beep.
void SoundRun::expect_note_and_beep() {
  std::string wav = read_file(folder_ / "out.wav");
  ASSERT_GT(wav.size(), 44u) << read_file(folder_ / "log.txt");
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  std::string log = read_file(folder_ / "log.txt");
  EXPECT_NE(log.find("audio\t44100 Hz, " + std::to_string(wav.size() - 44) + " bytes\n"), std::string::npos) << log;

  std::vector<int16_t> s = left_channel(wav, 44);
  size_t note = std::find_if(s.begin(), s.end(), [](int16_t x) { return x != 0; }) - s.begin();
  ASSERT_LT(note, s.size());
  size_t note_end = zero_run(s, note, SILENT_GAP);
  ASSERT_LT(note_end, s.size());
  ASSERT_GT(note_end - note, static_cast<size_t>(RATE * 0.2));  // about 300 ms of the note
  auto [lo, hi] = std::minmax_element(s.begin() + note, s.begin() + note_end);
  EXPECT_EQ(*hi, NOTE_PEAK);
  EXPECT_EQ(*lo, -NOTE_PEAK);
  EXPECT_NEAR(rising_crossing_frequency(s.data(), note, note_end, 1, RATE), NOTE_HZ, NOTE_HZ * 0.005);

  // The beep: a square wave of +4608 and -4610 that turns over every 22 frames.
  size_t beep = std::find_if(s.begin() + note_end, s.end(), [](int16_t x) { return x != 0; }) - s.begin();
  ASSERT_LT(beep, s.size());
  size_t beep_end = zero_run(s, beep, SILENT_GAP);
  std::vector<size_t> runs;
  size_t run = 1;
  for (size_t i = beep + 1; i < beep_end; ++i) {
    ASSERT_TRUE(s[i] == 4608 || s[i] == -4610) << i << ": " << s[i];
    if (s[i] == s[i - 1]) {
      ++run;
    } else {
      runs.push_back(run);
      run = 1;
    }
  }
  ASSERT_GT(runs.size(), 20u);
  for (size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r], static_cast<size_t>(BEEP_HALF_PERIOD)) << r;
}

// The stretch from the first sound after from to the following silence.
std::pair<size_t, size_t> next_sound(const std::vector<int16_t>& s, size_t from) {
  size_t begin = std::find_if(s.begin() + from, s.end(), [](int16_t x) { return x != 0; }) - s.begin();
  return {begin, zero_run(s, begin, SILENT_GAP)};
}

TEST_F(SoundRun, ThePcmChannelAndThe16BitDeviceFollowTheBeepAndMidiIsSent) {
  enable_midi();
  run_each_pacing(&SoundRun::expect_pcm_tone_and_midi);
}

// The PCM wave after the beep, the tone after it, and the two MIDI messages.
void SoundRun::expect_pcm_tone_and_midi() {
  std::vector<int16_t> s = left_channel(read_file(folder_ / "out.wav"), 44);
  auto [note, note_end] = next_sound(s, 0);
  auto [beep, beep_end] = next_sound(s, note_end);
  auto [pcm, pcm_end] = next_sound(s, beep_end);
  ASSERT_LT(pcm_end, s.size());
  auto [lo, hi] = std::minmax_element(s.begin() + pcm, s.begin() + pcm_end);
  EXPECT_EQ(*hi, PCM_HIGH);
  EXPECT_EQ(*lo, PCM_LOW);
  EXPECT_NEAR(rising_crossing_frequency(s.data(), pcm, pcm_end, 1, RATE), PCM_HZ, PCM_HZ * 0.005);
  EXPECT_NEAR((pcm_end - pcm) / RATE, PCM_SECONDS, 0.02);

  auto [tone, tone_end] = next_sound(s, pcm_end);
  ASSERT_LT(tone, s.size());
  auto [tlo, thi] = std::minmax_element(s.begin() + tone, s.begin() + tone_end);
  EXPECT_EQ(*thi, TONE_PEAK);
  EXPECT_EQ(*tlo, -TONE_PEAK);
  EXPECT_NEAR(rising_crossing_frequency(s.data(), tone, tone_end, 1, RATE), TONE_HZ, TONE_HZ * 0.005);
  EXPECT_NEAR((tone_end - tone) / RATE, TONE_SECONDS, 0.005);

  std::string log = read_file(folder_ / "log.txt");
  EXPECT_NE(log.find("midi\tout\t90 3C 40\n"), std::string::npos) << log;
  EXPECT_NE(log.find("midi\tout\tF0 7E 7F 09 01 F7\n"), std::string::npos) << log;
}

// The real backend, under a virtual X server, with SDL's file-writing
// audio driver: its raw output holds the tone.
class SoundSdl : public SoundRun {};

TEST_F(SoundSdl, TheDiskDriverHoldsTheTone) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  unsetenv("SDL_AUDIODRIVER");
  std::string raw = (folder_ / "sdl.raw").string();
  ProgramResult result = run("sdl", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  std::vector<int16_t> s = left_channel(read_file(raw), 0);
  long loud = std::count_if(s.begin(), s.end(), [](int16_t x) { return x > 12000 || x < -12000; });
  EXPECT_GT(loud, 100) << s.size() << " samples";
}

}  // namespace
}  // namespace sound_e2e_test
