// Whole runs of ryt with drive Q on a disc image made by the test: a system
// ROM reads LBA 16 with command 0x22 over DMA channel 3 and prints it
// (tests/guest/cd_read.asm); another sets the CD volume full and plays one
// second of the audio track, then a little more (tests/guest/cd_play.asm).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/cd_images.h"
#include "support/guest_machine.h"

namespace {

constexpr char CD_SETTINGS[] =
    "[General]\r\nfirstboot=0\r\n[CDROM Emulation]\r\nEnableCDROMemulation=2\r\nIOCTRLdrive=16\r\n"
    "[Sound Emulation]\r\nSamplingRate=44100\r\n";

// A run of ryt with the guest program and drive Q on the image.
ProgramResult run_with_disc(const TempFolder& folder, const std::string& guest_bin, const std::string& image) {
  install_guest_machine(folder, guest_bin);
  cd_images::write_all(folder);
  write_file(folder / "host.ini", "[CD-ROM drives]\nQ = " + image + "\n");
  write_file(folder / "ryt.ini", CD_SETTINGS);
  return run_ryt(folder.path().string(), {},
                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                  "RYT_HEADLESS_AUDIO=" + folder.file("out.wav")},
                 60000);
}

TEST(CdRun, TheSectorReadOverDmaReachesThePrinter) {
  TempFolder folder;
  ProgramResult result = run_with_disc(folder, "cd_read.bin", "disc.iso");
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  const std::vector<uint8_t> iso = cd_images::iso_bytes();
  const std::vector<uint8_t> sector(iso.begin() + 16 * cd_images::SECTOR, iso.begin() + 17 * cd_images::SECTOR);
  const std::vector<std::string> expected = {hex_bytes(sector)};
  EXPECT_EQ(log_lines(folder / "log.txt", "print"), expected);
}

TEST(CdRun, OneSecondOfTheAudioTrackIsInTheWav) {
  TempFolder folder;
  ProgramResult result = run_with_disc(folder, "cd_play.bin", "disc.cue");
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::string wav = read_file(folder / "out.wav");
  ASSERT_GT(wav.size(), 44u);
  std::vector<int16_t> s((wav.size() - 44) / 2);
  std::memcpy(s.data(), wav.data() + 44, s.size() * 2);
  // The track's second pair (3, -5) is where the play shows; the pairs
  // before it are silence, the track's first pair included.
  size_t at = 0;
  while (at + 1 < s.size() && !(s[at] == cd_images::audio_left(1) && s[at + 1] == cd_images::audio_right(1))) at += 2;
  ASSERT_GE(at, 2u) << read_file(folder / "log.txt");
  at -= 2;
  ASSERT_GE(s.size(), at + 2 * 44100);
  for (int k = 0; k < 44100; ++k) {
    ASSERT_EQ(s[at + 2 * k], cd_images::audio_left(k)) << k;
    ASSERT_EQ(s[at + 2 * k + 1], cd_images::audio_right(k)) << k;
  }
}

}  // namespace
