// Whole runs of ryt with drive Q on a disc image made by the test: a system
// ROM reads LBA 16 with command 0x22 over DMA channel 3 and prints it
// (tests/guest/cd_read.asm), on either CPU core; another sets the CD volume full and plays one
// second of the audio track, then a little more (tests/guest/cd_play.asm),
// into the WAV headless and through SDL's file-writing audio driver. States
// saved and loaded while a slow drive does not know its disc yet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/cd_images.h"
#include "support/file_watch.h"
#include "support/guest_machine.h"
#include "support/sdl_run.h"
#include "support/temp_state_file.h"
#include "support/wait_until.h"
#include "ui/menu.h"

namespace cdrom_e2e_test {
namespace {

constexpr char CD_SETTINGS[] =
    "[General]\r\nfirstboot=0\r\n[CDROM Emulation]\r\nEnableCDROMemulation=2\r\nIOCTRLdrive=16\r\n"
    "[Sound Emulation]\r\nSamplingRate=44100\r\n";

// A run of ryt with the guest program and drive Q on the image, headless
// unless the environment given says otherwise, on the CPU core given
// (CoreType).
ProgramResult run_with_disc(const TempFolder& folder, const std::string& guest_bin, const std::string& image,
                            std::vector<std::string> environment = {"RYT_BACKEND=headless",
                                                                    "RYT_HEADLESS_AUDIO=out.wav"},
                            int core = 0) {
  install_guest_machine(folder, guest_bin);
  cd_images::write_all(folder);
  write_file(folder / "host.ini", "[CD-ROM drives]\nQ = " + image + "\n");
  write_file(folder / "ryt.ini",
             std::string(CD_SETTINGS) + "[Intel 80386 Emulation]\r\nCoreType=" + std::to_string(core) + "\r\n");
  for (std::string& line : environment)
    if (line == "RYT_HEADLESS_AUDIO=out.wav") line = "RYT_HEADLESS_AUDIO=" + folder.file("out.wav");
  environment.push_back("RYT_HEADLESS_LOG=" + folder.file("log.txt"));
  return run_ryt(folder.path().string(), {}, environment, 60000);
}

// Where the track's second pair (left, right) shows in interleaved stereo
// samples: the play starts one pair before it (the track's first pair is
// silence).
size_t play_start(const std::vector<int16_t>& s, int16_t left = cd_images::audio_left(1),
                  int16_t right = cd_images::audio_right(1)) {
  size_t at = 0;
  while (at + 1 < s.size() && !(s[at] == left && s[at + 1] == right)) at += 2;
  return at < 2 ? s.size() : at - 2;
}

std::vector<int16_t> samples(const std::string& bytes, size_t header) {
  if (bytes.size() < header) return {};
  std::vector<int16_t> s((bytes.size() - header) / 2);
  std::memcpy(s.data(), bytes.data() + header, s.size() * 2);
  return s;
}

// The CD boot path runs to the same print on the interpreter (CoreType 0)
// and on the recompiler (CoreType 1).
TEST(CdRun, TheSectorReadOverDmaReachesThePrinter) {
  const std::vector<uint8_t> iso = cd_images::iso_bytes();
  const std::vector<uint8_t> sector(iso.begin() + 16 * cd_images::SECTOR, iso.begin() + 17 * cd_images::SECTOR);
  const std::vector<std::string> expected = {hex_bytes(sector)};
  for (int core : {0, 1}) {
    SCOPED_TRACE(core ? "the recompiler" : "the interpreter");
    TempFolder folder;
    ProgramResult result =
        run_with_disc(folder, "cd_read.bin", "disc.iso", {"RYT_BACKEND=headless", "RYT_HEADLESS_AUDIO=out.wav"}, core);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(log_lines(folder / "log.txt", "print"), expected);
  }
}

TEST(CdRun, OneSecondOfTheAudioTrackIsInTheWav) {
  TempFolder folder;
  ProgramResult result = run_with_disc(folder, "cd_play.bin", "disc.cue");
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::vector<int16_t> s = samples(read_file(folder / "out.wav"), 44);
  size_t at = play_start(s);
  ASSERT_LT(at, s.size()) << read_file(folder / "log.txt");
  ASSERT_GE(s.size(), at + 2 * 44100);
  for (int k = 0; k < 44100; ++k) {
    ASSERT_EQ(s[at + 2 * k], cd_images::audio_left(k)) << k;
    ASSERT_EQ(s[at + 2 * k + 1], cd_images::audio_right(k)) << k;
  }
}

// The guest plays track 2 of a CUE sheet whose track is a WAVE file of a
// known tone, on either core: the sound captured is the tone, sample for
// sample, not the file's bytes.
TEST(CdRun, AWaveTrackOfACueSheetPlaysItsTone) {
  using cd_images::TONE_LEFT, cd_images::TONE_RIGHT, cd_images::TONE_PAIRS, cd_images::tone;
  for (int core : {0, 1}) {
    SCOPED_TRACE(core ? "the recompiler" : "the interpreter");
    TempFolder folder;
    const std::vector<uint8_t> bin = cd_images::bin_bytes();
    write_file(folder / "data.bin",
               std::vector<uint8_t>(bin.begin(), bin.begin() + cd_images::DATA_SECTORS * cd_images::RAW));
    write_file(folder / "tone.wav", cd_images::wave_bytes(2 * TONE_PAIRS));
    write_file(folder / "tone.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                    "FILE \"tone.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    ProgramResult result = run_with_disc(folder, "cd_play.bin", "tone.cue",
                                         {"RYT_BACKEND=headless", "RYT_HEADLESS_AUDIO=out.wav"}, core);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    std::vector<int16_t> s = samples(read_file(folder / "out.wav"), 44);
    size_t at = play_start(s, tone(TONE_LEFT, 1), tone(TONE_RIGHT, 1));
    ASSERT_LT(at, s.size()) << read_file(folder / "log.txt");
    ASSERT_GE(s.size(), at + 2 * TONE_PAIRS);
    for (int k = 0; k < TONE_PAIRS; ++k) {
      ASSERT_EQ(s[at + 2 * k], tone(TONE_LEFT, k)) << k;
      ASSERT_EQ(s[at + 2 * k + 1], tone(TONE_RIGHT, k)) << k;
    }
  }
}

// The first status text in the log that is none of those a run shows on
// its way (`passing`): "" while there is none.
std::string first_told(const std::filesystem::path& log, const std::vector<std::string>& passing) {
  for (const std::string& line : log_lines(log, "status"))
    if (std::find(passing.begin(), passing.end(), line) == passing.end()) return line;
  return "";
}

// A drive that takes seconds to know its disc after the start (RYT_SLOW_CD):
// a state saved at once holds the disc's table of contents, and loaded as
// the machine's first act (-s) on such a drive, or on one that knows its
// disc at once, it finds that disc in the drive.
TEST(CdRun, AStateSavedOrLoadedBeforeTheDriveKnowsItsDiscHoldsThatDisc) {
  TempFolder folder;
  install_guest_machine(folder, "halt_rom.bin");
  cd_images::write_all(folder);
  write_file(folder / "host.ini", "[CD-ROM drives]\nQ = disc.iso\n");
  write_file(folder / "ryt.ini", CD_SETTINGS);
  const std::string state = folder.file("at_once.ryt");
  // What a run told of its save or load, once it told it; the run is then
  // closed.
  auto run = [&](const std::string& name, const std::string& script, const std::vector<std::string>& args,
                 bool slow) {
    const std::filesystem::path log = folder / (name + ".log");
    write_file(folder / (name + ".txt"), script);
    std::vector<std::string> environment = {"RYT_BACKEND=headless", "LANG=C", "RYT_HEADLESS_LOG=" + log.string(),
                                            "RYT_HEADLESS_SCRIPT=" + folder.file(name + ".txt")};
    if (slow) environment.push_back("RYT_SLOW_CD=3000");
    const std::vector<std::string> passing = {"Initializing FM TOWNS emulation engine...", "Paused", "",
                                              "Saving state...", "Restoring state..."};
    FileWatch written(log);
    ProgramRun program = start_ryt(folder.path().string(), args, environment);
    wait_until([&] { return !first_told(log, passing).empty(); }, written, std::chrono::seconds(60));
    signal_ryt(program, SIGTERM);
    EXPECT_EQ(wait_ryt(program, 60000).exit_status, 0);
    return first_told(log, passing);
  };
  EXPECT_EQ(run("saving", "answer-file " + state + "\ncommand " + std::to_string(MENU_CMD_SAVE_STATE) + "\n", {},
                true),
            "Save state completed");
  std::vector<StateChunk> chunks = state_chunks(read_file(state));
  const std::vector<uint8_t>& media = find_state_chunk(chunks, "MEDIACD").data;
  ASSERT_EQ(media.size(), 816u);
  // The disc's one track: the table's first and last track.
  EXPECT_EQ(media[8 + 2], 1);
  EXPECT_EQ(media[8 + 3], 1);
  for (bool slow : {true, false}) {
    SCOPED_TRACE(slow ? "a slow drive" : "a drive that knows its disc at once");
    EXPECT_EQ(run(slow ? "loading_slow" : "loading", "", {"-s", state}, slow), "Load state completed");
  }
}

// ryt with a sheet that once ended it, or a FIFO that once held its start
// for good, mapped in host.ini starts, says why the drive stays empty (the
// sheet and its line, or the file), and runs on: a sheet the script puts
// in is refused the same way, and the machine's time goes on past both to
// the script's close.
TEST(CdRun, ASheetThatCouldEndTheProgramIsRefusedAndTheRunGoesOn) {
  struct Case {
    const char* mapped;
    const char* inserted;
    std::string mapped_reason;
    std::string inserted_reason;
  };
  const Case cases[] = {
      {"form1.toc", "bare.cue", " line 2: a MODE2_FORM1 track that no FILE line with a length measures",
       " line 2: a TRACK line without its number and mode: TRACK"},
      {"pipe.iso", "fifo.cue", " is not a regular file", " line 1: names a file that is not a regular file: pipe.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapped);
    TempFolder folder;
    install_guest_machine(folder, "halt_rom.bin");
    cd_images::write_all(folder);
    write_file(folder / "form1.toc", "CD_ROM_XA\nTRACK MODE2_FORM1\nDATAFILE \"disc.bin\"\n");
    write_file(folder / "bare.cue", "FILE \"disc.bin\" BINARY\n  TRACK\n");
    write_file(folder / "fifo.cue", cd_images::cue_text("pipe.bin"));
    for (const char* fifo : {"pipe.iso", "pipe.bin"}) ASSERT_EQ(::mkfifo(folder.file(fifo).c_str(), 0600), 0);
    write_file(folder / "host.ini", std::string("[CD-ROM drives]\nQ = ") + c.mapped + "\n");
    write_file(folder / "ryt.ini", CD_SETTINGS);
    write_file(folder / "script.txt", std::string("wait time 200\ncd-insert Q ") + c.inserted + "\nwait time 400\nclose\n");
    ProgramResult result = run_ryt(folder.path().string(), {},
                                   {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                                    "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt")},
                                   60000);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    std::vector<std::string> status = log_lines(folder / "log.txt", "status");
    std::vector<std::string> refusals;
    for (const std::string& line : status)
      if (line.rfind("CD-ROM: ", 0) == 0) refusals.push_back(line);
    EXPECT_EQ(refusals, (std::vector<std::string>{"CD-ROM: " + folder.file(c.mapped) + c.mapped_reason,
                                                  "CD-ROM: " + folder.file(c.inserted) + c.inserted_reason}))
        << read_file(folder / "log.txt");
  }
}

// The real backend under a virtual X server: SDL's disk audio driver writes
// what reaches the audio device, and the track is there, sample for sample
// for as long as the device was fed without a gap.
TEST(CdSdl, TheAudioTrackReachesTheAudioDevice) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder folder;
  ProgramResult result = run_with_disc(folder, "cd_play.bin", "disc.cue",
                                       {"RYT_BACKEND=sdl", "SDL_AUDIODRIVER=disk",
                                        "SDL_DISKAUDIOFILE=" + folder.file("sdl.raw")});
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::vector<int16_t> s = samples(read_file(folder / "sdl.raw"), 0);
  size_t at = play_start(s);
  ASSERT_LT(at, s.size()) << s.size() << " samples";
  int matching = 0;
  while (at + 2 * matching + 1 < s.size() && matching < 44100 &&
         s[at + 2 * matching] == cd_images::audio_left(matching) &&
         s[at + 2 * matching + 1] == cd_images::audio_right(matching))
    ++matching;
  EXPECT_GE(matching, 4410) << "pairs of the track in order";
}

}  // namespace
}  // namespace cdrom_e2e_test
