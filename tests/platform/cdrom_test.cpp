#include "platform/cdrom.h"

#include <gtest/gtest.h>

#ifdef RYT_HAVE_SNDFILE
#include <sndfile.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/cd_images.h"
#include "support/ends_in_time.h"
#include "support/open_descriptors.h"
#include "support/temp_folder.h"
#include "support/without_file_override.h"

namespace cdrom_test {
namespace {

using namespace cd_images;
using namespace std::string_literals;

class CdDiscTest : public testing::Test {
 protected:
  void SetUp() override {
    write_all(dir_);
    host_set_program_folder(dir_.with_slash());
    cd_drive_forget_all();
    cd_notice_hook = [](const std::string& text) { notices().push_back(text); };
    notices().clear();
  }
  void TearDown() override {
    cd_notice_hook = nullptr;
    cd_fail_read(0);
    cd_drive_forget_all();
    host_set_program_folder(std::string());
  }
  static std::vector<std::string>& notices() {
    static std::vector<std::string> list;
    return list;
  }
  std::shared_ptr<CdDisc> open(const std::string& name) {
    std::string error;
    auto disc = cd_disc_open(dir_.file(name), &error);
    EXPECT_TRUE(disc) << error;
    return disc;
  }
  void set_host_ini(const std::string& text) {
    write_file(dir_.file("host.ini"), text);
    // A new modification time even within the file system's resolution.
    static int step = 0;
    std::filesystem::last_write_time(dir_.file("host.ini"), std::filesystem::file_time_type::clock::now() +
                                                               std::chrono::seconds(++step));
  }

  TempFolder dir_;
};

// Each image kind gives the same data sectors, its tracks and lead-out.
TEST_F(CdDiscTest, EveryImageKindReadsTheSameDisc) {
  std::vector<uint8_t> iso = iso_bytes();
  for (const char* name : {"disc.iso", "disc.cue", "disc.toc"}) {
    SCOPED_TRACE(name);
    auto disc = open(name);
    ASSERT_TRUE(disc);
    bool sheet = std::string(name) != "disc.iso";
    ASSERT_EQ(disc->tracks().size(), sheet ? 2u : 1u);
    EXPECT_FALSE(disc->tracks()[0].audio);
    EXPECT_EQ(disc->tracks()[0].start, 0);
    EXPECT_EQ(disc->leadout(), sheet ? DATA_SECTORS + AUDIO_SECTORS : DATA_SECTORS);
    uint8_t sector[SECTOR];
    for (int lba : {0, 16, DATA_SECTORS - 1}) {
      ASSERT_TRUE(disc->read_cooked(lba, sector));
      EXPECT_EQ(0, std::memcmp(sector, &iso[static_cast<size_t>(lba) * SECTOR], SECTOR)) << lba;
    }
    uint8_t raw[RAW];
    ASSERT_TRUE(disc->read_raw(17, raw));
    const uint8_t header[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x17, 1};
    EXPECT_EQ(0, std::memcmp(raw, header, 16));
    EXPECT_EQ(0, std::memcmp(raw + 16, &iso[17 * SECTOR], SECTOR));
    EXPECT_FALSE(disc->read_cooked(disc->leadout(), sector));
    if (sheet) {
      EXPECT_TRUE(disc->tracks()[1].audio);
      EXPECT_EQ(disc->tracks()[1].start, DATA_SECTORS);
      EXPECT_FALSE(disc->read_cooked(DATA_SECTORS, sector));  // audio has no cooked form
      int16_t samples[588 * 2];
      ASSERT_TRUE(disc->read_audio(DATA_SECTORS + 3, samples));
      EXPECT_EQ(samples[0], audio_left(3 * 588));
      EXPECT_EQ(samples[2 * 587 + 1], audio_right(3 * 588 + 587));
      EXPECT_FALSE(disc->read_audio(0, samples));
    }
  }
}

TEST_F(CdDiscTest, InjectedFailureHitsTheNthReadOnly) {
  auto disc = open("disc.iso");
  uint8_t sector[SECTOR];
  cd_fail_read(2);
  EXPECT_TRUE(disc->read_cooked(1, sector));
  EXPECT_FALSE(disc->read_cooked(1, sector));
  EXPECT_TRUE(disc->read_cooked(1, sector));
}

// Bad input: a clear reason, no disc, no crash, no wait: a FIFO as an
// image or a sheet, or named by one, is refused, never opened.
TEST_F(CdDiscTest, BadImagesAreRefusedWithAReason) {
  std::vector<uint8_t> bin = bin_bytes();
  write_file(dir_.file("short.bin"), std::vector<uint8_t>(bin.begin(), bin.begin() + 30 * RAW + 1000));
  write_file(dir_.file("half.bin"), std::vector<uint8_t>(bin.begin(), bin.begin() + 10 * RAW));
  for (const char* fifo : {"pipe.iso", "pipe.cue", "pipe.toc", "pipe.bin"})
    ASSERT_EQ(::mkfifo(dir_.file(fifo).c_str(), 0600), 0) << fifo;
  // Longer than a CD, without taking the room: 1,828,232 sectors.
  write_file(dir_.file("huge.bin"), "");
  std::filesystem::resize_file(dir_.file("huge.bin"), 4300001664);
  std::filesystem::create_directory(dir_ / "sub");
  // Sound files that cannot be played: another rate, six channels, bytes
  // that are no sound (the same bytes every run).
  write_file(dir_.file("rate.wav"), wave_bytes(TONE_PAIRS, 2, 48000));
  write_file(dir_.file("six.wav"), wave_bytes(TONE_PAIRS, 6));
  write_file(dir_.file("tone.wav"), wave_bytes(TONE_PAIRS));
  std::mt19937 noise(101);
  std::vector<uint8_t> noise_bytes(50000);
  for (uint8_t& b : noise_bytes) b = static_cast<uint8_t>(noise());
  write_file(dir_.file("noise.mp3"), noise_bytes);
  auto sound_cue = [](const std::string& file_line) {
    return "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n" + file_line +
           "\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  };
  struct Case {
    const char* name;
    std::string text;  // the sheet or image, unless the test made it above
    std::string reason;
    bool decoded = false;  // the reason is the decoder's, where a build has one
  } cases[] = {
      {"rate.cue", sound_cue("FILE \"rate.wav\" WAVE"), "line 4: names sound at 48000 Hz, where only 44100 Hz is played: rate.wav", true},
      {"six.cue", sound_cue("FILE \"six.wav\" WAVE"), "line 4: names sound of 6 channels, where one or two are played: six.wav", true},
      {"noise.cue", sound_cue("FILE \"noise.mp3\" MP3"), "line 4: names a file that cannot be decoded as sound: noise.mp3", true},
      {"type.cue", sound_cue("FILE \"tone.wav\" WMA"), "line 4: a file of a type that is not read: FILE \"tone.wav\" WMA"},
      {"untyped.cue", sound_cue("FILE \"tone.wav\""), "line 4: a FILE line without its type: FILE \"tone.wav\""},
      {"wave1.cue", "FILE \"tone.wav\" WAVE\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
       "line 2: a data track in a file of type WAVE, which holds only sound: TRACK 01 MODE1/2352", true},
      {"motorola1.cue", "FILE \"disc.bin\" MOTOROLA\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n",
       "line 2: a data track in a file of type MOTOROLA, which holds only sound: TRACK 01 MODE1/2048"},
      {"index0.cue", cue_text() + "    INDEX 00 00:00:30\n", "line 4: track 2 has its INDEX 00 after its INDEX 01"},
      {"index00first.cue", cue_text() + "    INDEX 00 00:00:00\n", "line 4: track 2 starts before the one before it"},
      {"index00.cue", cue_text() + "    INDEX 00 00:00:99\n", "line 6: a time that is no minute:second:frame: INDEX 00 00:00:99"},
      {"pregap.cue", cue_text() + "  PREGAP\n", "line 6: a PREGAP line without its length: PREGAP"},
      {"postgap.cue", "POSTGAP 00:00:02\n" + cue_text(), "line 1: a line before the first track: POSTGAP 00:00:02"},
      {"wave.toc", "CD_DA\nTRACK AUDIO\nAUDIOFILE \"tone.wav\" 0\n",
       "line 3: a WAVE file, which the reader would read as frames, its header too: AUDIOFILE \"tone.wav\" 0"},
      {"wave1.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK MODE1_RAW\nFILE \"tone.wav\" 0\n",
       "line 5: a WAVE file in a data track, which holds only sound: FILE \"tone.wav\" 0"},
      {"missing.cue", cue_text("nothing.bin"), "line 1: names a missing file: nothing.bin"},
      {"absolute.cue", cue_text(dir_.file("disc.bin")), "outside"},
      {"sub/up.cue", cue_text("../disc.bin"), "outside"},
      {"backslash.cue", cue_text("\\etc\\disc.bin"), "outside"},
      {"past.cue", cue_text("half.bin"), "line 4: track 2 lies past the end of its file"},
      {"truncated.cue", "FILE \"short.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
       "line 2: track 1 lies in a file that is cut short"},
      {"empty.cue", "", "no tracks"},
      {"large.cue", cue_text() + std::string(1 << 20, ' '), "too large for a sheet"},
      {"empty.iso", "", "2048"},
      {"odd.iso", std::string(3000, 'x'), "2048"},
      {"garbage.cue", "FILE \"disc.bin\" BINARY\n\x01\x02 TRACK zz\nINDEX 99:99:99\n", ""},
      {"garbage.toc", "TRACK TRACK {{{ DATAFILE \"disc.bin\" 77\n", ""},
      {"missing.toc", "CD_ROM\nTRACK AUDIO\nFILE \"gone.bin\" 0 00:01:00\n", "missing"},
      {"past.toc", "CD_ROM\nTRACK AUDIO\nFILE \"disc.bin\" 0 09:00:00\n", "line 3: names more than its file holds"},
      {"far.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.bin\" 09:00:00\n", "line 3: names more than its file holds"},
      {"longer.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\" 00:00:25\n", "line 3: names more than its file holds"},
      {"later.toc", "CD_ROM\nTRACK MODE1\nFILE \"disc.iso\" 00:00:01 00:00:24\n", "line 3: names more than its file holds"},
      {"cut.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\" #100\n", "line 3: names a file that is cut short"},
      {"other.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nFIFO \"pipe\" 100\n",
       "line 4: a line that is not read beside a MODE1 track"},
      {"late.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nSTART 00:00:24\n", "line 2: track 1 holds no sector after its start"},
      {"mode2.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK MODE2\nFILE \"disc.bin\" 0 00:00:01\n",
       "line 4: a track of a mode that is not read beside a MODE1 track"},
      {"pipe.iso", "", dir_.file("pipe.iso") + " is not a regular file"},
      {"pipe.cue", "", dir_.file("pipe.cue") + " is not a regular file"},
      {"pipe.toc", "", dir_.file("pipe.toc") + " is not a regular file"},
      {"fifo.cue", cue_text("pipe.bin"), "line 1: names a file that is not a regular file: pipe.bin"},
      {"fifo.toc", "CD_DA\nTRACK AUDIO\nFILE \"pipe.bin\" 0\n", "line 3: names a file that is not a regular file: pipe.bin"},
      {"fifo1.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"pipe.bin\"\n",
       "line 3: names a file that is not a regular file: pipe.bin"},
      {"raw.toc", "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"short.bin\"\n",
       "line 3: names a file that is cut short: DATAFILE \"short.bin\""},
      {"rest.toc", "CD_ROM\nTRACK MODE1_RAW\nFILE \"short.bin\" 00:00:20\n",
       "line 3: names a file that is cut short: FILE \"short.bin\" 00:00:20"},
      {"form1.toc", "CD_ROM_XA\nTRACK MODE2_FORM1\nFILE \"short.bin\" 0\n",
       "line 3: names a file that is cut short: FILE \"short.bin\" 0"},
      {"mixed.toc", "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"short.bin\"\nTRACK AUDIO\nFILE \"disc.bin\" 00:00:24 00:00:10\n",
       "line 3: names a file that is cut short: DATAFILE \"short.bin\""},
      {"huge.toc", "CD_DA\nTRACK AUDIO\nFILE \"huge.bin\" 0\n", dir_.file("huge.toc") + " is longer than a CD can be"},
      {"huge.cue", "FILE \"huge.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       dir_.file("huge.cue") + " is longer than a CD can be"},
      // Sheets the reader would read past their files, or elsewhere in them.
      {"over.toc", "CD_ROM\nTRACK MODE1_RAW\nFILE \"half.bin\" 0 00:00:11\n", "line 3: names more than its file holds"},
      {"part.toc", "CD_ROM\nTRACK MODE1_RAW\nFILE \"short.bin\" 0 00:00:31\n", "line 3: names more than its file holds"},
      {"gap.toc", "TRACK AUDIO\nDATAFILE \"disc.iso\" 00:00:19\nZERO 00:01:00\nTRACK MODE1_RAW\nFILE \"disc.iso\" 0 00:00:05\n"
                  "DATAFILE \"./disc.iso\" 00:00:04\n", "line 3: zeros, which the reader would read from its file"},
      {"two.toc", "TRACK AUDIO\nDATAFILE \"disc.iso\" 00:00:19\nTRACK MODE1_RAW\nFILE \"half.bin\" 0 00:00:05\n",
       "line 4: a second file, which the reader would not read"},
      {"skip.toc", "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"half.bin\" #2352\n", "line 3: a place in its file other than its place"},
      {"skip2.toc", "CD_ROM_XA\nTRACK MODE2_RAW\nDATAFILE \"half.bin\" #2352\n", "line 3: a place in its file other than its place"},
      {"rw.toc", "CD_ROM\nTRACK MODE1_RAW RW_RAW\nDATAFILE \"disc.bin\" 00:00:24\n", "line 2: a track with sub-channel data"},
      {"rw1.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK AUDIO RW\nFILE \"disc.bin\" 00:00:24 00:00:10\n",
       "line 4: a track with sub-channel data"},
  };
  // A refused sheet leaves none of its files open, and a disc already open
  // on one of them keeps its own descriptor.
  auto held = open("disc.toc");
  int before = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::filesystem::exists(dir_.file(c.name))) write_file(dir_.file(c.name), c.text);
    std::string error;
    std::shared_ptr<CdDisc> disc;
    ASSERT_TRUE(ends_in_time(std::string("the open of ") + c.name, [&] { disc = cd_disc_open(dir_.file(c.name), &error); },
                             dir_.path()));
    EXPECT_FALSE(disc);
#ifdef RYT_HAVE_SNDFILE
    const std::string reason = c.reason;
#else
    // Without a decoder every sound file is refused alike.
    const std::string reason = c.decoded ? "cannot be decoded as sound: this build has no decoder (libsndfile)" : c.reason;
#endif
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(open_descriptors(), before);
  std::vector<uint8_t> sector(2048);
  EXPECT_TRUE(held->read_cooked(16, sector.data()));
  std::string error;
  EXPECT_FALSE(cd_disc_open(dir_.file("nowhere.iso"), &error));
  EXPECT_FALSE(error.empty());
}

// An audio track's file whose last sector is cut short reads as far as the
// file goes and silence after it, through every reader; past it the disc
// ends. A quoted name is a name, braces and all. No read answers with bytes
// that are not the image's.
TEST_F(CdDiscTest, AnAudioFileCutShortEndsInSilence) {
  constexpr int WHOLE = 20, PART = 704;
  std::vector<uint8_t> bin = bin_bytes();
  const uint8_t* audio = &bin[static_cast<size_t>(DATA_SECTORS) * RAW];
  write_file(dir_.file("cut.bin"), std::vector<uint8_t>(audio, audio + WHOLE * RAW + PART));
  std::filesystem::copy_file(dir_.file("disc.iso"), dir_.file("a{b.iso"));
  struct Case {
    const char* name;
    std::string text;
    int32_t audio_start;  // where the file's first frame lies
  };
  const Case cases[] = {
      {"cut.cue", "FILE \"cut.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 0},
      {"cut.toc", "CD_DA\nTRACK AUDIO\nFILE \"cut.bin\" 0\n", 0},
      {"mode1.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"a{b.iso\"\nTRACK AUDIO\nFILE \"cut.bin\" 0\n", DATA_SECTORS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.file(c.name), c.text);
    auto disc = open(c.name);
    ASSERT_TRUE(disc);
    ASSERT_EQ(disc->tracks().back().start, c.audio_start);
    ASSERT_EQ(disc->leadout(), c.audio_start + WHOLE + 1);
    std::vector<uint8_t> raw(RAW, 0xEE);
    for (int n : {0, WHOLE - 1, WHOLE}) {
      SCOPED_TRACE(n);
      std::vector<uint8_t> want(RAW, 0);
      std::memcpy(want.data(), audio + static_cast<size_t>(n) * RAW, n < WHOLE ? RAW : PART);
      std::fill(raw.begin(), raw.end(), 0xEE);
      ASSERT_TRUE(disc->read_raw(c.audio_start + n, raw.data()));
      EXPECT_EQ(raw, want);
      std::vector<int16_t> samples(588 * 2, 0x5555);
      ASSERT_TRUE(disc->read_audio(c.audio_start + n, samples.data()));
      EXPECT_EQ(0, std::memcmp(samples.data(), want.data(), RAW));
    }
    EXPECT_FALSE(disc->read_raw(disc->leadout(), raw.data()));
    if (c.audio_start > 0) {
      std::vector<uint8_t> iso = iso_bytes(), sector(SECTOR);
      ASSERT_TRUE(disc->read_cooked(DATA_SECTORS - 1, sector.data()));
      EXPECT_EQ(0, std::memcmp(sector.data(), &iso[(DATA_SECTORS - 1) * SECTOR], SECTOR));
    }
  }
}

// A TOC sheet's MODE1 track holds 2048-byte sectors: over a plain data
// file it reads sector n from byte 2048 x n after the file's start, and its
// length counts those sectors, as a CUE sheet's MODE1/2048 track over the
// same file does, whether the sheet gives the length or not, and beside an
// audio track.
TEST_F(CdDiscTest, ATocMode1TrackReadsItsFileIn2048ByteSectors) {
  constexpr int SECTORS = 300, SKIPPED = 2;
  std::vector<uint8_t> data(static_cast<size_t>(SECTORS + SKIPPED) * SECTOR);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / SECTOR * 13 + i % 241);
  write_file(dir_.file("skip.iso"), data);
  write_file(dir_.file("d.iso"), std::vector<uint8_t>(data.begin() + SKIPPED * SECTOR, data.end()));
  write_file(dir_.file("d.cue"), "FILE \"d.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  std::vector<uint8_t> bin = bin_bytes();
  write_file(dir_.file("audio.bin"), std::vector<uint8_t>(bin.begin() + DATA_SECTORS * RAW, bin.end()));
  write_file(dir_.file("mixed.cue"), "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                     "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  struct Case {
    const char* name;
    const char* text;
    const char* same_as;
  };
  const Case cases[] = {
      {"plain.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"d.iso\"\n", "d.cue"},
      {"exact.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"d.iso\" 00:04:00\n", "d.cue"},
      {"file.toc", "CD_ROM\nTRACK MODE1\nFILE \"d.iso\" 0 00:04:00\n", "d.cue"},
      {"start.toc", "CD_ROM\nTRACK MODE1\nFILE \"skip.iso\" 00:00:02 00:04:00\n", "d.cue"},
      {"offset.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"skip.iso\" #4096\n", "d.cue"},
      {"mixed.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK AUDIO\nFILE \"audio.bin\" 0\n",
       "mixed.cue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.file(c.name), c.text);
    auto toc = open(c.name);
    auto cue = open(c.same_as);
    ASSERT_TRUE(toc && cue);
    ASSERT_EQ(toc->tracks().size(), cue->tracks().size());
    for (size_t t = 0; t < cue->tracks().size(); ++t) {
      EXPECT_EQ(toc->tracks()[t].start, cue->tracks()[t].start) << t;
      EXPECT_EQ(toc->tracks()[t].audio, cue->tracks()[t].audio) << t;
    }
    ASSERT_EQ(toc->leadout(), cue->leadout());
    uint8_t a[RAW], b[RAW];
    for (int lba = 0; lba < cue->leadout(); ++lba) {
      ASSERT_TRUE(cue->read_raw(lba, b)) << lba;
      ASSERT_TRUE(toc->read_raw(lba, a)) << lba;
      ASSERT_EQ(0, std::memcmp(a, b, RAW)) << lba;
    }
    EXPECT_FALSE(toc->read_raw(toc->leadout(), a));
  }
  // The CUE sheet's sectors are the file's.
  auto cue = open("d.cue");
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->leadout(), SECTORS);
  uint8_t sector[SECTOR];
  for (int lba : {0, 7, 100, SECTORS - 1}) {
    ASSERT_TRUE(cue->read_cooked(lba, sector));
    EXPECT_EQ(0, std::memcmp(sector, &data[static_cast<size_t>(lba + SKIPPED) * SECTOR], SECTOR)) << lba;
  }
}

// Such a sheet's lines lay its tracks out one after another: PREGAP,
// ZERO and SILENCE lines are zeros on the disc, a PREGAP or a START puts
// the track's start that far into it, a CD_TEXT block is passed over, and a
// DATAFILE's bytes are frames whatever its name.
TEST_F(CdDiscTest, ATocSheetWithAMode1TrackLaysOutItsLines) {
  std::vector<uint8_t> bin = bin_bytes();
  write_file(dir_.file("audio.bin"), std::vector<uint8_t>(bin.begin() + DATA_SECTORS * RAW, bin.end()));
  std::filesystem::copy_file(dir_.file("audio.bin"), dir_.file("audio.wav"));
  std::vector<uint8_t> iso = iso_bytes();
  struct Read {
    int32_t lba;
    char kind;  // 'd': disc.iso's sector n, 'a': audio.bin's frame n, '0': zeros, 'z': a frame of zeros
    int n;
  };
  struct Case {
    const char* text;
    std::vector<int32_t> starts;
    int32_t leadout;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {"CD_ROM\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"A disc\"\n  }\n}\nTRACK MODE1\nDATAFILE \"disc.iso\"\n"
       "TRACK AUDIO\nPREGAP 00:00:10\nFILE \"audio.bin\" 0\n",
       {0, 34}, 184, {{23, 'd', 23}, {24, '0', 0}, {33, '0', 0}, {34, 'a', 0}, {183, 'a', 149}}},
      {"CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK MODE1\nZERO MODE1 00:00:05\n"
       "DATAFILE \"disc.iso\" 00:00:10\nSTART 00:00:05\n",
       {0, 29}, 39, {{24, '0', 0}, {28, '0', 0}, {29, 'd', 0}, {38, 'd', 9}}},
      {"CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\" 00:00:04\nSTART\nDATAFILE \"disc.iso\" 00:00:20\n",
       {4}, 24, {{4, 'd', 0}, {23, 'd', 19}}},
      {"CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK AUDIO\nSILENCE 00:00:02\nFILE \"audio.bin\" 0 00:00:03\n",
       {0, 24}, 29, {{24, 'z', 0}, {25, 'z', 0}, {26, 'a', 0}, {28, 'a', 2}}},
      // audio.bin as audio.wav.
      {"CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK AUDIO\nDATAFILE \"audio.wav\"\n",
       {0, 24}, 174, {{24, 'a', 0}, {173, 'a', 149}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir_.file("laid.toc"), c.text);
    auto disc = open("laid.toc");
    ASSERT_TRUE(disc);
    std::vector<int32_t> starts;
    for (const CdTrack& track : disc->tracks()) starts.push_back(track.start);
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(disc->leadout(), c.leadout);
    for (const Read& r : c.reads) {
      SCOPED_TRACE(r.lba);
      std::vector<uint8_t> got(r.kind == 'a' || r.kind == 'z' ? RAW : SECTOR, 0xEE);
      std::vector<uint8_t> want(got.size(), 0);
      if (r.kind == 'd') want.assign(&iso[static_cast<size_t>(r.n) * SECTOR], &iso[static_cast<size_t>(r.n + 1) * SECTOR]);
      if (r.kind == 'a') {
        const uint8_t* frame = &bin[static_cast<size_t>(DATA_SECTORS + r.n) * RAW];
        want.assign(frame, frame + RAW);
      }
      ASSERT_TRUE(got.size() == RAW ? disc->read_raw(r.lba, got.data()) : disc->read_cooked(r.lba, got.data()));
      EXPECT_EQ(got, want);
    }
  }
}

// The ISO's sectors as a raw Mode 2 Form 1 image: sync, header, the
// subheader twice, the user data and an empty tail.
std::vector<uint8_t> mode2_bin() {
  std::vector<uint8_t> iso = iso_bytes();
  std::vector<uint8_t> bin(static_cast<size_t>(DATA_SECTORS) * RAW);
  for (int s = 0; s < DATA_SECTORS; ++s) {
    uint8_t* raw = &bin[static_cast<size_t>(s) * RAW];
    raw_header(raw, s, 2);
    raw[18] = raw[22] = 0x08;  // data
    std::memcpy(raw + 24, &iso[static_cast<size_t>(s) * SECTOR], SECTOR);
  }
  return bin;
}

// Sheets that once ended the program (a line the reader of C strings read
// otherwise, a TRACK without its words, a Mode 2 track the reader could not
// measure) are refused, each naming the sheet and its line, and the next
// sheet opens.
TEST_F(CdDiscTest, SheetsThatCouldEndTheProgramAreRefusedByLine) {
  write_file(dir_.file("m2.bin"), mode2_bin());
  std::string pairs;
  for (int i = 0; i < 101; ++i) pairs += "TRACK\0AUDIO\n"s + "FILE \"disc.bin\" 00:00:00 00:00:01\n";
  struct Case {
    std::string name;
    std::string text;
    int line;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"bare.cue", "FILE \"disc.bin\" BINARY\n  TRACK\n", 2, "a TRACK line without its number and mode: TRACK"},
      {"number.cue", "FILE \"disc.bin\" BINARY\n\tTRACK 01\n    INDEX 01 00:00:00\n", 2,
       "a TRACK line without its number and mode: TRACK 01"},
      {"file.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\nFILE\n", 4,
       "a FILE line without its file"},
      {"bare.toc", "CD_ROM\nTRACK\nDATAFILE \"disc.bin\"\n", 2, "a track without its mode: TRACK"},
      {"nul.toc", "CD_ROM\nTRACK AUDIO\nTRACK\0\nDATAFILE \"disc.bin\"\n"s, 3, "a control byte (00h)"},
      {"pairs.toc", pairs, 1, "a control byte (00h)"},
  };
  for (const char* mode : {"MODE2", "MODE2_FORM1", "MODE2_FORM2"})
    for (const char* data : {"DATAFILE \"m2.bin\"", "DATAFILE \"m2.bin\" 00:00:00", "DATAFILE \"m2.bin\" 00:00:10",
                             "SILENCE 00:00:10"})
      cases.push_back({std::string(mode) + ".toc", std::string("CD_ROM_XA\nTRACK ") + mode + "\n" + data + "\n", 2,
                       std::string("a ") + mode + " track that no FILE line with a length measures"});
  cases.push_back({"second.toc", "CD_ROM_XA\nTRACK AUDIO\nFILE \"disc.bin\" 0 00:00:24\nTRACK MODE2\nDATAFILE \"m2.bin\"\n", 4,
                   "a MODE2 track that no FILE line with a length measures"});
  for (const char* data : {"DATAFILE \"disc.bin\"", "PREGAP 00:00:02\nDATAFILE \"disc.bin\" #2352"})
    cases.push_back({"after.toc", std::string("CD_ROM_XA\nTRACK MODE2_FORM2\nFILE \"m2.bin\" 0 00:00:24\nTRACK MODE1\n") + data + "\n",
                     std::strchr(data, '\n') ? 6 : 5,
                     std::string("a DATAFILE without a length right after a MODE2_FORM2 track: ") + (std::strrchr(data, '\n') ? std::strrchr(data, '\n') + 1 : data)});
  cases.push_back({"empty.toc", "CD_ROM_XA\nTRACK MODE2_FORM1\nFILE \"m2.bin\" 00:00:24\n", 3,
                   "a track with nothing in its file after its start: FILE \"m2.bin\" 00:00:24"});
  // A control byte in every kind of line: comment, header, TRACK, a file's
  // line, INDEX, a blank line.
  const std::vector<std::string> cue = {"REM made by a test", "FILE \"disc.bin\" BINARY", "  TRACK 01 MODE1/2352",
                                        "    INDEX 01 00:00:00", "", "  TRACK 02 AUDIO", "    INDEX 01 00:00:24"};
  const std::vector<std::string> toc = {"// made by a test", "CD_ROM", "TRACK MODE1_RAW", "DATAFILE \"disc.bin\" 00:00:24",
                                        "", "TRACK AUDIO", "FILE \"disc.bin\" 00:00:24 00:02:00"};
  const char controls[] = {'\0', '\x01', '\x08', '\x0B', '\x0C', '\x1B', '\x1F', '\x7F'};
  int n = 0;
  for (const auto* sheet : {&cue, &toc}) {
    std::string ext = sheet == &cue ? ".cue" : ".toc";
    std::string whole;
    for (const std::string& line : *sheet) whole += line + "\n";
    write_file(dir_.file("whole" + ext), whole);
    ASSERT_TRUE(open("whole" + ext));  // the sheet is good without the byte
    for (size_t k = 0; k < sheet->size(); ++k) {
      for (size_t at : {size_t{0}, (*sheet)[k].size() / 2, (*sheet)[k].size()}) {
        char control = controls[n++ % sizeof controls];
        std::string text;
        for (size_t j = 0; j < sheet->size(); ++j)
          text += (j == k ? (*sheet)[j].substr(0, at) + control + (*sheet)[j].substr(at) : (*sheet)[j]) + "\n";
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(control));
        cases.push_back({"control" + std::to_string(n) + ext, text, static_cast<int>(k + 1),
                         std::string("a control byte (") + hex + "h)"});
      }
    }
  }
  int before = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.reason);
    write_file(dir_.file(c.name), c.text);
    std::string error;
    EXPECT_FALSE(cd_disc_open(dir_.file(c.name), &error));
    EXPECT_EQ(error, dir_.file(c.name) + " line " + std::to_string(c.line) + ": " + c.reason);
  }
  EXPECT_EQ(open_descriptors(), before);
  for (const char* good : {"disc.cue", "disc.toc"}) EXPECT_TRUE(open(good));
}

// A Mode 2 track opens with an explicit length, and without one it takes the
// rest of its file; its data sectors read.
TEST_F(CdDiscTest, Mode2TracksOpenAndRead) {
  write_file(dir_.file("m2.bin"), mode2_bin());
  std::vector<uint8_t> iso = iso_bytes();
  for (const char* mode : {"MODE2", "MODE2_FORM1", "MODE2_FORM2"}) {
    for (const char* file : {"FILE \"m2.bin\" 0 00:00:24", "FILE \"m2.bin\" 00:00:00 00:00:24", "FILE \"m2.bin\" 0",
                             "FILE \"m2.bin\"", "AUDIOFILE \"m2.bin\" 0 00:00:00", "FILE \"m2.bin\" 0 // 00:00:05"}) {
      SCOPED_TRACE(std::string(mode) + " " + file);
      write_file(dir_.file("m2.toc"), std::string("CD_ROM_XA // a comment\nTRACK ") + mode + "\n" + file + "\n");
      auto disc = open("m2.toc");
      ASSERT_TRUE(disc);
      ASSERT_EQ(disc->tracks().size(), 1u);
      EXPECT_FALSE(disc->tracks()[0].audio);
      EXPECT_EQ(disc->leadout(), DATA_SECTORS);
      uint8_t sector[SECTOR];
      for (int lba : {0, 16, DATA_SECTORS - 1}) {
        ASSERT_TRUE(disc->read_cooked(lba, sector));
        EXPECT_EQ(0, std::memcmp(sector, &iso[static_cast<size_t>(lba) * SECTOR], SECTOR)) << lba;
      }
    }
  }
}

// The reader takes each line's file in whole frames, in every mode it takes
// and whichever line names it, user data after the header of the track's
// mode: ten frames read to the last. Over a file a byte short of that, a
// length is refused rather than read past the file, and so is the rest of
// a data file that ends inside a frame (an audio file's ends in silence).
// A mode it cannot read, or cannot measure, is refused with its line, and so
// is a line it would not read as the line names it.
TEST_F(CdDiscTest, TheReaderTakesEveryModeInWholeFrames) {
  std::vector<uint8_t> frames(10 * RAW);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<uint8_t>(i / RAW * 29 + i % 253);
  write_file(dir_.file("ten.bin"), frames);
  write_file(dir_.file("short.bin"), std::vector<uint8_t>(frames.begin(), frames.end() - 1));
  struct Mode {
    const char* name;
    int data;  // where the user data starts in a frame; -1 audio
    bool measured;  // a DATAFILE alone is refused
  };
  const Mode modes[] = {
      {"MODE1_RAW", 16, false}, {"MODE2_RAW", 24, false}, {"MODE2_FORM_MIX", 24, false}, {"MODE2", 24, true},
      {"MODE2_FORM1", 24, true}, {"MODE2_FORM2", 24, true}, {"AUDIO", -1, false}, {"MODE0", 0, false},
  };
  for (const Mode& mode : modes) {
    for (std::string line : {"FILE \"%s\" 0 00:00:10", "DATAFILE \"%s\" 00:00:10", "DATAFILE \"%s\""}) {
      for (std::string file : {"ten.bin", "short.bin"}) {
        bool datafile = line[0] == 'D', length = line.back() == '0', whole = file == "ten.bin";
        std::string text = line.substr(0, line.find('%')) + file + line.substr(line.find('%') + 2);
        SCOPED_TRACE(std::string(mode.name) + " " + text);
        std::string refused;
        if (std::string(mode.name) == "MODE0")
          refused = "line 2: a track of a mode that is not read: TRACK MODE0";
        else if (datafile && mode.measured)
          refused = "line 2: a " + std::string(mode.name) + " track that no FILE line with a length measures";
        else if (!whole && length)
          refused = "line 3: names more than its file holds: " + text;
        else if (!whole && mode.data >= 0)
          refused = "line 3: names a file that is cut short: " + text;
        else if (datafile && length)  // the reader starts such a track at its length, past a file this short
          refused = "line 3: the reader would not read what the line names";
        write_file(dir_.file("mode.toc"), std::string("CD_ROM_XA\nTRACK ") + mode.name + "\n" + text + "\n");
        std::string error;
        auto disc = cd_disc_open(dir_.file("mode.toc"), &error);
        if (!refused.empty()) {
          EXPECT_FALSE(disc);
          EXPECT_EQ(error, dir_.file("mode.toc") + " " + refused);
          continue;
        }
        ASSERT_TRUE(disc) << error;
        ASSERT_EQ(disc->leadout(), 10);
        std::vector<uint8_t> last(&frames[9 * RAW], &frames[10 * RAW]), got(RAW);
        if (!whole) last.back() = 0;  // silence after the file's end
        if (mode.data < 0) {
          ASSERT_TRUE(disc->read_raw(9, got.data()));
          EXPECT_EQ(got, last);
        } else {
          got.resize(SECTOR);
          ASSERT_TRUE(disc->read_cooked(9, got.data()));
          EXPECT_EQ(got, std::vector<uint8_t>(last.begin() + mode.data, last.begin() + mode.data + SECTOR));
        }
        EXPECT_FALSE(disc->read_raw(10, got.data()));
      }
    }
  }
}

// The same lines of MODE1_RAW and AUDIO tracks read alike through the reader
// and, with a MODE1 track after them, directly: the same tracks, sectors and
// bytes. Lines the reader would read elsewhere than they name are refused
// by their line, and read directly all the same.
TEST_F(CdDiscTest, TheReaderAndTheDirectReadingAgreeOnEverySector) {
  std::vector<uint8_t> bin = bin_bytes();
  write_file(dir_.file("audio.bin"), std::vector<uint8_t>(bin.begin() + DATA_SECTORS * RAW, bin.end()));
  struct Case {
    const char* lines;
    const char* refused;  // by the reader, with its line; nullptr: read alike
  };
  const Case cases[] = {
      {"TRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:24\nTRACK AUDIO\nFILE \"disc.bin\" 00:00:24 00:02:00\n", nullptr},
      {"TRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:24\n", nullptr},
      {"TRACK AUDIO\nFILE \"disc.bin\" 0\n", nullptr},
      {"TRACK AUDIO\nFILE \"disc.bin\" 0 00:00:05\nAUDIOFILE \"disc.bin\" 00:00:05 00:00:03\nTRACK AUDIO\n"
       "FILE \"disc.bin\" 00:00:08 00:00:03\nSTART 00:00:01\n", nullptr},
      {"TRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:10\nTRACK MODE1_RAW\nFILE \"disc.bin\" 00:00:10 00:00:14\n"
       "TRACK AUDIO\nAUDIOFILE \"disc.bin\" 00:00:24\n", nullptr},
      {"TRACK MODE1_RAW\nDATAFILE \"disc.bin\" #2352 00:00:10\n", "line 3: a place in its file other than its place"},
      {"TRACK AUDIO\nFILE \"disc.bin\" 00:00:02 00:00:05\n", "line 3: a place in its file other than its place"},
      {"TRACK AUDIO\nPREGAP 00:00:02\nFILE \"disc.bin\" 0 00:00:05\n", "line 3: zeros"},
      {"TRACK AUDIO\nFILE \"disc.bin\" 0 00:00:05\nTRACK AUDIO\nFILE \"audio.bin\" 0\n", "line 5: a second file"},
      {"TRACK MODE1_RAW\nFILE \"disc.bin\" 0 00:00:05\nFILE \"disc.bin\" 00:00:05 00:00:03\n",
       "line 3: the reader would not read what the line names"},
      {"TRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:10\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" #23520 00:00:14\n",
       "line 4: track 2 starts elsewhere to the reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    write_file(dir_.file("reader.toc"), std::string("CD_ROM\n") + c.lines);
    write_file(dir_.file("direct.toc"), std::string("CD_ROM\n") + c.lines + "TRACK MODE1\nDATAFILE \"disc.iso\"\n");
    auto direct = open("direct.toc");
    ASSERT_TRUE(direct);
    std::string error;
    auto reader = cd_disc_open(dir_.file("reader.toc"), &error);
    if (c.refused) {
      EXPECT_FALSE(reader);
      EXPECT_EQ(error.find(dir_.file("reader.toc") + " " + c.refused), 0u) << error;
      continue;
    }
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(direct->leadout(), reader->leadout() + DATA_SECTORS);
    ASSERT_EQ(direct->tracks().size(), reader->tracks().size() + 1);
    EXPECT_EQ(direct->tracks().back().start, reader->leadout());
    for (size_t t = 0; t < reader->tracks().size(); ++t) {
      EXPECT_EQ(reader->tracks()[t].start, direct->tracks()[t].start) << t;
      EXPECT_EQ(reader->tracks()[t].audio, direct->tracks()[t].audio) << t;
    }
    for (int32_t lba = 0; lba < reader->leadout(); ++lba) {
      std::vector<uint8_t> a(RAW, 0xEE), b(RAW, 0x11);
      bool audio = reader->track_at(lba) && reader->track_at(lba)->audio;
      ASSERT_TRUE(audio ? reader->read_raw(lba, a.data()) : reader->read_cooked(lba, a.data())) << lba;
      ASSERT_TRUE(audio ? direct->read_raw(lba, b.data()) : direct->read_cooked(lba, b.data())) << lba;
      if (!audio) a.resize(SECTOR), b.resize(SECTOR);
      ASSERT_EQ(a, b) << lba;
    }
    std::vector<uint8_t> past(RAW, 0xEE);
    EXPECT_FALSE(reader->read_raw(reader->leadout(), past.data()));
  }
}

// A sector whose file was cut after the disc opened fails to read, through
// every reader, naming that file; the sectors before the cut still read.
TEST_F(CdDiscTest, ASectorPastItsFileNowFailsToReadAndNamesTheFile) {
  std::vector<uint8_t> bin = bin_bytes();
  struct Case {
    const char* name;
    std::string text;
    const char* file;
    int keep;  // bytes of a sector in the file
  };
  const Case cases[] = {
      {"cut.iso", "", "cut.iso", SECTOR},
      {"cut.cue", cue_text("cut.bin"), "cut.bin", RAW},
      {"cut.toc", "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"cut.bin\" 00:00:24\nTRACK AUDIO\nFILE \"cut.bin\" 00:00:24 00:02:00\n",
       "cut.bin", RAW},
      {"cut1.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"cut.iso\"\nTRACK AUDIO\nFILE \"cut.bin\" 00:00:24 00:02:00\n", "cut.iso",
       SECTOR},
  };
  constexpr int KEPT = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.file("cut.iso"), iso_bytes());
    write_file(dir_.file("cut.bin"), bin);
    if (!c.text.empty()) write_file(dir_.file(c.name), c.text);
    auto disc = open(c.name);
    ASSERT_TRUE(disc);
    std::filesystem::resize_file(dir_.file(c.file), static_cast<uintmax_t>(KEPT) * c.keep);
    std::vector<uint8_t> sector(RAW, 0xEE);
    EXPECT_TRUE(disc->read_cooked(KEPT - 1, sector.data()));
    EXPECT_FALSE(disc->read_cooked(KEPT, sector.data()));
    EXPECT_EQ(cd_read_failure(KEPT), std::filesystem::canonical(dir_.file(c.file)).string());
    EXPECT_EQ(cd_read_failure(KEPT + 1), "");
    EXPECT_FALSE(disc->read_raw(KEPT + 1, sector.data()));
    // An audio sector wholly past its file is no silence.
    int32_t audio = disc->tracks().back().start;
    if (disc->tracks().back().audio) {
      std::filesystem::resize_file(dir_.file("cut.bin"), static_cast<uintmax_t>(audio) * RAW);
      EXPECT_FALSE(disc->read_raw(audio, sector.data()));
      EXPECT_EQ(cd_read_failure(audio), std::filesystem::canonical(dir_.file("cut.bin")).string());
    }
    EXPECT_TRUE(disc->read_cooked(0, sector.data()) || disc->tracks()[0].audio);
    EXPECT_EQ(cd_read_failure(0), "");
  }
}

// A file that cannot be opened, or reached (in a folder the user may not
// enter, or through a loop of links), is named with the system's reason,
// and by the line of the sheet that names it, through every reader.
TEST_F(CdDiscTest, AnUnreadableFileIsNamedWithTheReason) {
  std::filesystem::copy_file(dir_.file("disc.iso"), dir_.file("unread.iso"));
  std::filesystem::copy_file(dir_.file("disc.bin"), dir_.file("unread.bin"));
  std::filesystem::copy_file(dir_.file("disc.cue"), dir_.file("unread.cue"));
  std::filesystem::create_directory(dir_ / "locked");
  std::filesystem::copy_file(dir_.file("disc.bin"), dir_.file("locked/x.bin"));
  std::filesystem::create_symlink("loop.bin", dir_ / "loop.bin");
  const std::string iso = std::filesystem::canonical(dir_.file("unread.iso")).string();
  const std::string bin = std::filesystem::canonical(dir_.file("unread.bin")).string();
  const std::string locked = (std::filesystem::canonical(dir_.path()) / "locked/x.bin").string();
  const std::string loop = (std::filesystem::canonical(dir_.path()) / "loop.bin").string();
  struct Case {
    const char* name;
    std::string text;  // the sheet, unless the test made it above
    std::string error;
  };
  const std::string denied = ": permission denied";
  const Case cases[] = {
      {"unread.iso", "", "cannot open " + dir_.file("unread.iso") + denied},
      {"unread.cue", "", "cannot open " + dir_.file("unread.cue") + denied},
      {"u.cue", cue_text("unread.bin"), dir_.file("u.cue") + " line 1: cannot open " + bin + denied},
      {"u1.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"unread.iso\"\n", dir_.file("u1.toc") + " line 3: cannot open " + iso + denied},
      {"u2.toc", "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:24\nTRACK AUDIO\nFILE \"unread.bin\" 00:00:24 00:00:10\n",
       dir_.file("u2.toc") + " line 5: cannot open " + bin + denied},
      {"locked.cue", cue_text("locked/x.bin"), dir_.file("locked.cue") + " line 1: cannot open " + locked + denied},
      {"locked.toc", "CD_DA\nTRACK AUDIO\nFILE \"locked/x.bin\" 0\n",
       dir_.file("locked.toc") + " line 3: cannot open " + locked + denied},
      {"loop.cue", cue_text("loop.bin"),
       dir_.file("loop.cue") + " line 1: cannot open " + loop + ": too many levels of symbolic links"},
      {"loop.toc", "CD_ROM\nTRACK MODE1\nDATAFILE \"loop.bin\"\n",
       dir_.file("loop.toc") + " line 3: cannot open " + loop + ": too many levels of symbolic links"},
  };
  for (const char* name : {"unread.iso", "unread.bin", "unread.cue", "locked"})
    std::filesystem::permissions(dir_.file(name), std::filesystem::perms::none);
  WithoutFileOverride plain_user;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.text.empty()) write_file(dir_.file(c.name), c.text);
    std::string error;
    EXPECT_FALSE(cd_disc_open(dir_.file(c.name), &error));
    EXPECT_EQ(error, c.error);
  }
  std::filesystem::permissions(dir_.file("locked"), std::filesystem::perms::owner_all);
}

// The reader gets only what the checker read: a word it would read
// otherwise, or a line it would take as two, is refused by line; a line the
// reader itself refuses is named too.
TEST_F(CdDiscTest, TocWordsTheReaderWouldReadOtherwiseAreRefusedByLine) {
  std::filesystem::path deep = dir_.path();
  for (int i = 0; i < 3; ++i) deep /= std::string(200, 'd');
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(dir_.file("disc.bin"), deep / "disc.bin");
  std::string deep_name = std::filesystem::relative(deep / "disc.bin", dir_.path()).string();
  struct Case {
    const char* name;
    std::string line;  // the third line, after CD_ROM and TRACK AUDIO
    std::string reason;
  } cases[] = {
      {"open.toc", "FILE \"disc.bin 00:00:24 00:02:00", "a quote that the line does not close: FILE \"disc.bin 00:00:24 00:02:00"},
      {"backslash.toc", "CATALOG \"123456789012\\3\"", "a word the reader would read otherwise: 123456789012\\3"},
      {"slashes.toc", "CATALOG \"1234567//89012\"", "a word the reader would read otherwise: 1234567//89012"},
      {"quote.toc", "CATALOG\"1234567890123\"", "a word the reader would read otherwise: CATALOG\"1234567890123\""},
      {"long.toc", "FILE \"" + deep_name + "\" 0 00:00:24",
       "a line longer than the reader takes (511 bytes, its file's full name counted)"},
      {"reader.toc", "CD_ROM", "the reader refuses it: word CD_ROM only allowed in global section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.file(c.name), "CD_ROM\nTRACK AUDIO\n" + c.line + "\nFILE \"disc.bin\" 0 00:00:01\n");
    std::string error;
    EXPECT_FALSE(cd_disc_open(dir_.file(c.name), &error));
    EXPECT_EQ(error, dir_.file(c.name) + " line 3: " + c.reason);
  }
}

#ifdef RYT_HAVE_SNDFILE
// The left and right samples of the sectors from start on, read last
// sector first, so that the decoder seeks for each, or first sector first.
// Each sector is read twice, as the sound stream reads the one under the
// play position at every mix, and reads the same both times.
std::vector<int16_t> track_samples(CdDisc& disc, int32_t start, int sectors, bool backwards = true) {
  std::vector<int16_t> samples(static_cast<size_t>(sectors) * 588 * 2);
  for (int n = 0; n < sectors; ++n) {
    int s = backwards ? sectors - 1 - n : n;
    int16_t* sector = &samples[static_cast<size_t>(s) * 588 * 2];
    int16_t again[588 * 2];
    if (!disc.read_audio(start + s, sector) || !disc.read_audio(start + s, again)) ADD_FAILURE() << "sector " << s;
    if (std::memcmp(sector, again, sizeof again) != 0) ADD_FAILURE() << "sector " << s << " read again differs";
  }
  return samples;
}

// One side of a lossy copy of the tone: its level (root mean square) within
// 10 % of the tone's, and its frequency (rising zero crossings) within 2 %,
// over the second without its first and last 2048 pairs.
void expect_tone_side(const std::vector<int16_t>& samples, int side, const ToneSide& tone) {
  constexpr int EDGE = 2048, PAIRS = TONE_PAIRS - 2 * EDGE;
  double power = 0;
  int rises = 0;
  for (int k = EDGE; k < EDGE + PAIRS; ++k) {
    double v = samples[static_cast<size_t>(2 * k + side)];
    power += v * v;
    rises += samples[static_cast<size_t>(2 * (k - 1) + side)] < 0 && v >= 0;
  }
  double rms = std::sqrt(power / PAIRS), want_rms = tone.level / std::sqrt(2.0);
  double want_rises = tone.hz * PAIRS / TONE_RATE;
  EXPECT_NEAR(rms, want_rms, want_rms * 0.1) << "side " << side;
  EXPECT_NEAR(rises, want_rises, want_rises * 0.02) << "side " << side;
}

// The tone in a sound file libsndfile writes exactly (PCM) or as it codes
// it: as 16-bit samples, or where FLOATS is set as floats, GAIN times as
// loud, full scale at 1.0 and beyond it unclipped.
void write_sound(const std::string& path, int format, bool floats = false, int gain = 1) {
  SF_INFO info{};
  info.samplerate = TONE_RATE;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(file) << path << ": " << sf_strerror(nullptr);
  std::vector<int16_t> samples;
  std::vector<float> scaled;
  for (int k = 0; k < TONE_PAIRS; ++k) {
    for (const ToneSide& side : {TONE_LEFT, TONE_RIGHT}) {
      samples.push_back(tone(side, k));
      scaled.push_back(tone(side, k) * gain / 32768.0f);
    }
  }
  EXPECT_EQ(floats ? sf_writef_float(file, scaled.data(), TONE_PAIRS) : sf_writef_short(file, samples.data(), TONE_PAIRS),
            TONE_PAIRS);
  sf_close(file);
}
#endif

const std::string TONE_MP3 = RYT_TEST_SOURCE_DIR "/platform/data/tone.mp3";

// A sheet's audio track in a sound file plays the file's sound: a second of
// the tone, 75 sectors, sample for sample from WAVE (also of floats), FLAC
// (also in a file typed WAVE), AIFF and big-endian raw samples, within a
// tolerance from OGG and MP3; a mono file on both sides; sound louder than
// full scale, in floats and from OGG's decoder, at full scale. A TOC
// sheet's .wav file reads from its sound, after its header.
TEST_F(CdDiscTest, SoundFilesOfASheetPlayTheirSound) {
#ifndef RYT_HAVE_SNDFILE
  GTEST_SKIP() << "this build has no decoder (libsndfile), and refuses every sound file";
#else
  std::vector<uint8_t> bin = bin_bytes();
  write_file(dir_.file("data.bin"), std::vector<uint8_t>(bin.begin(), bin.begin() + DATA_SECTORS * RAW));
  write_file(dir_.file("tone.wav"), wave_bytes(TONE_PAIRS));
  write_file(dir_.file("mono.wav"), wave_bytes(TONE_PAIRS, 1));
  write_sound(dir_.file("tone.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  write_sound(dir_.file("flac.wav"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  write_sound(dir_.file("tone.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
  write_sound(dir_.file("tone.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  constexpr int LOUD = 8;
  write_sound(dir_.file("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, true);
  write_sound(dir_.file("loud.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, LOUD);
  write_sound(dir_.file("loud.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, LOUD);
  std::filesystem::copy_file(TONE_MP3, dir_.file("tone.mp3"));
  std::vector<uint8_t> motorola;
  for (int k = 0; k < TONE_PAIRS; ++k)
    for (int16_t v : {tone(TONE_LEFT, k), tone(TONE_RIGHT, k)})
      motorola.insert(motorola.end(), {static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8), static_cast<uint8_t>(v)});
  write_file(dir_.file("tone.raw"), motorola);
  auto cue = [](const std::string& file_line) {
    return "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n" + file_line +
           "\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  };
  struct Case {
    std::string name;
    std::string text;
    bool exact;
    bool mono;
    int gain = 1;  // the tone that many times as loud
  };
  const Case cases[] = {
      {"wave.cue", cue("FILE \"tone.wav\" WAVE"), true, false},
      {"float.cue", cue("FILE \"float.wav\" WAVE"), true, false},
      {"flac.cue", cue("FILE \"tone.flac\" FLAC"), true, false},
      {"flacwave.cue", cue("FILE \"flac.wav\" WAVE"), true, false},
      {"aiff.cue", cue("FILE \"tone.aiff\" AIFF"), true, false},
      {"motorola.cue", cue("FILE \"tone.raw\" MOTOROLA"), true, false},
      {"mono.cue", cue("file \"mono.wav\" wave"), true, true},
      {"ogg.cue", cue("FILE \"tone.ogg\" OGG"), false, false},
      {"mp3.cue", cue("FILE \"tone.mp3\" MP3"), false, false},
      {"loud.cue", cue("FILE \"loud.wav\" WAVE"), true, false, LOUD},
      {"loudogg.cue", cue("FILE \"loud.ogg\" OGG"), false, false, LOUD},
      {"audiofile.toc", "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"data.bin\"\nTRACK AUDIO\nAUDIOFILE \"tone.wav\" 0\n"
                        "TRACK MODE1\nDATAFILE \"disc.iso\"\n", true, false},
      {"file.toc", "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"data.bin\"\nTRACK AUDIO\nFILE \"tone.wav\" 00:00:00 00:01:00\n"
                   "TRACK MODE1\nDATAFILE \"disc.iso\"\n", true, false},
  };
  constexpr int SECTORS = TONE_PAIRS / 588;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.file(c.name), c.text);
    auto disc = open(c.name);
    ASSERT_TRUE(disc);
    ASSERT_GE(disc->tracks().size(), 2u);
    ASSERT_EQ(disc->tracks()[1].start, DATA_SECTORS);
    ASSERT_EQ(disc->tracks().size() > 2 ? disc->tracks()[2].start : disc->leadout(), DATA_SECTORS + SECTORS);
    std::vector<int16_t> samples = track_samples(*disc, DATA_SECTORS, SECTORS);
    // The tone as the file holds it, and as heard: full scale beyond it.
    auto held = [&](int side, int k) {
      return static_cast<long>(tone(side == 0 || c.mono ? TONE_LEFT : TONE_RIGHT, k)) * c.gain;
    };
    auto heard = [&](int side, int k) { return static_cast<int16_t>(std::clamp(held(side, k), -32768L, 32767L)); };
    if (c.exact) {
      for (bool backwards : {true, false}) {
        SCOPED_TRACE(backwards ? "last sector first" : "first sector first");
        if (!backwards) samples = track_samples(*disc, DATA_SECTORS, SECTORS, false);
        for (int k = 0; k < TONE_PAIRS; ++k) {
          ASSERT_EQ(samples[static_cast<size_t>(2 * k)], heard(0, k)) << k;
          ASSERT_EQ(samples[static_cast<size_t>(2 * k + 1)], heard(1, k)) << k;
        }
      }
    } else if (c.gain == 1) {
      expect_tone_side(samples, 0, TONE_LEFT);
      expect_tone_side(samples, 1, TONE_RIGHT);
    } else {
      // Well beyond full scale the decoder's small errors stay beyond it.
      for (int k = 0; k < TONE_PAIRS; ++k) {
        for (int side : {0, 1}) {
          if (std::abs(held(side, k)) >= 40000) {
            ASSERT_EQ(samples[static_cast<size_t>(2 * k + side)], heard(side, k)) << k;
          }
        }
      }
    }
  }
#endif
}

// An MP3 without its gapless tag states only an estimate of its length: the
// track holds what the decoder yields, every MPEG frame's 1152 pairs, in
// whole sectors, the last one ending in silence. Of the fixture's frames
// without its tag, 26 make 50.9 sectors, which the estimate makes 51.05.
TEST_F(CdDiscTest, AnMp3WithoutItsGaplessTagIsAsLongAsItsDecoderYields) {
#ifndef RYT_HAVE_SNDFILE
  GTEST_SKIP() << "this build has no decoder (libsndfile), and refuses every sound file";
#else
  std::string mp3 = read_file(TONE_MP3);
  // MPEG-1 layer III frames: 144 x bit rate / 44100 bytes and the padding byte.
  auto frame_bytes = [&](size_t at) {
    static const int KBPS[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    if (at + 4 > mp3.size() || static_cast<uint8_t>(mp3[at]) != 0xFF || (static_cast<uint8_t>(mp3[at + 1]) & 0xFE) != 0xFA)
      return size_t{0};
    auto b = static_cast<uint8_t>(mp3[at + 2]);
    return static_cast<size_t>(144 * KBPS[b >> 4] * 1000 / 44100 + (b >> 1 & 1));
  };
  constexpr int FRAMES = 26, PAIRS = FRAMES * 1152, SECTORS = (PAIRS + 587) / 588;
  const size_t tag = frame_bytes(0);
  ASSERT_GT(tag, 0u);
  ASSERT_NE(mp3.substr(0, tag).find("Info"), std::string::npos) << "the fixture's first frame is its gapless tag";
  size_t end = tag;
  for (int n = 0; n < FRAMES; ++n) {
    ASSERT_GT(frame_bytes(end), 0u) << n;
    end += frame_bytes(end);
  }
  write_file(dir_.file("bare.mp3"), mp3.substr(tag, end - tag));
  SF_INFO info{};
  SNDFILE* header = sf_open(dir_.file("bare.mp3").c_str(), SFM_READ, &info);
  ASSERT_TRUE(header);
  sf_close(header);
  ASSERT_GT(info.frames, SECTORS * 588) << "the header's estimate reaches into another sector";
  write_file(dir_.file("bare.cue"), "FILE \"bare.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  auto disc = open("bare.cue");
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->leadout(), SECTORS);
  std::vector<int16_t> samples = track_samples(*disc, 0, SECTORS);
  int heard = 0;
  for (int k = (SECTORS - 1) * 588; k < PAIRS; ++k) heard += samples[static_cast<size_t>(2 * k)] != 0;
  EXPECT_GT(heard, 0) << "the last sector's sound";
  for (int k = PAIRS; k < SECTORS * 588; ++k) {
    ASSERT_EQ(samples[static_cast<size_t>(2 * k)], 0) << k;
    ASSERT_EQ(samples[static_cast<size_t>(2 * k + 1)], 0) << k;
  }
  int16_t past[588 * 2];
  EXPECT_FALSE(disc->read_audio(SECTORS, past));
#endif
}

// A gapless tag that counts more MPEG frames than the file holds states a
// length seconds past its end: the end is looked for further and further
// back, and the track holds what the decoder yields from the start.
TEST_F(CdDiscTest, AnMp3WhoseTagCountsTooManyFramesIsAsLongAsItsDecoderYields) {
#ifndef RYT_HAVE_SNDFILE
  GTEST_SKIP() << "this build has no decoder (libsndfile), and refuses every sound file";
#else
  std::string mp3 = read_file(TONE_MP3);
  // The tag's flags, then its frame count (flag 1), high byte first.
  const size_t tag = mp3.find("Info");
  ASSERT_NE(tag, std::string::npos) << "the fixture's gapless tag";
  ASSERT_TRUE(mp3[tag + 7] & 1) << "the tag counts its frames";
  constexpr uint32_t FRAMES = 170;  // the file holds 40
  for (int b = 0; b < 4; ++b) mp3[tag + 8 + b] = static_cast<char>(FRAMES >> (24 - 8 * b));
  write_file(dir_.file("long.mp3"), mp3);
  SF_INFO info{};
  SNDFILE* decoder = sf_open(dir_.file("long.mp3").c_str(), SFM_READ, &info);
  ASSERT_TRUE(decoder);
  int64_t yielded = 0;
  std::vector<int16_t> chunk(4096 * 2);
  for (sf_count_t got; (got = sf_readf_short(decoder, chunk.data(), 4096)) > 0;) yielded += got;
  sf_close(decoder);
  ASSERT_GT(yielded, 0);
  ASSERT_GT(info.frames - 2 * TONE_RATE, yielded) << "the first two looks back lie past the end";
  write_file(dir_.file("long.cue"), "FILE \"long.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  auto disc = open("long.cue");
  ASSERT_TRUE(disc);
  EXPECT_EQ(disc->leadout(), (yielded + 587) / 588);
  int16_t samples[588 * 2];
  EXPECT_TRUE(disc->read_audio(disc->leadout() - 1, samples));
  EXPECT_FALSE(disc->read_audio(disc->leadout(), samples));
#endif
}

// A CUE sheet's gaps lie where the TOC reader puts the same gaps: PREGAP is
// silence in no file, before the track's start; INDEX 00 starts the track's
// pregap in its own file, whose sectors read from there; POSTGAP is silence
// after the track. The same tracks, lead-out and sectors.
TEST_F(CdDiscTest, ACueSheetsGapsLieWhereTheTocReaderPutsThem) {
  std::vector<uint8_t> bin = bin_bytes();
  write_file(dir_.file("audio.bin"), std::vector<uint8_t>(bin.begin() + DATA_SECTORS * RAW, bin.end()));
  write_file(dir_.file("tail.bin"), std::vector<uint8_t>(bin.end() - 10 * RAW, bin.end()));
  const std::string iso_track = "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  struct Case {
    const char* what;
    std::string cue;
    std::string toc;
    std::vector<int32_t> starts;
    int32_t leadout;
  };
  const Case cases[] = {
      {"a PREGAP before a track's own file",
       iso_track + "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n",
       "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK AUDIO\nPREGAP 00:02:00\nFILE \"audio.bin\" 0\n", {0, 174}, 324},
      {"a PREGAP inside one file",
       "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    PREGAP 00:00:10\n"
       "    INDEX 01 00:00:24\nFILE \"disc.iso\" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n",
       "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:24\nTRACK AUDIO\nPREGAP 00:00:10\n"
       "FILE \"disc.bin\" 00:00:24 00:02:00\nTRACK MODE1\nDATAFILE \"disc.iso\"\n", {0, 34, 184}, 208},
      {"INDEX 00 at the start of each track's own file",
       iso_track + "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n"
                   "FILE \"tail.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n",
       "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nTRACK AUDIO\nFILE \"audio.bin\" 0\nSTART 00:00:10\n"
       "TRACK AUDIO\nFILE \"tail.bin\" 0\nSTART 00:00:02\n", {0, 34, 176}, 184},
      {"INDEX 00 inside one file",
       "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n"
       "    INDEX 01 00:00:24\nFILE \"disc.iso\" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n",
       "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:20\nTRACK AUDIO\nFILE \"disc.bin\" 00:00:20 00:02:04\n"
       "START 00:00:04\nTRACK MODE1\nDATAFILE \"disc.iso\"\n", {0, 24, 174}, 198},
      {"POSTGAP after a data and an audio track",
       iso_track + "    POSTGAP 00:00:05\nFILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                   "    POSTGAP 00:00:03\n",
       "CD_ROM\nTRACK MODE1\nDATAFILE \"disc.iso\"\nZERO MODE1 00:00:05\nTRACK AUDIO\nFILE \"audio.bin\" 0\n"
       "SILENCE 00:00:03\n", {0, 29}, 182},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_.file("gaps.cue"), c.cue);
    write_file(dir_.file("gaps.toc"), c.toc);
    auto cue = open("gaps.cue");
    auto toc = open("gaps.toc");
    ASSERT_TRUE(cue && toc);
    std::vector<int32_t> starts;
    for (size_t t = 0; t < cue->tracks().size(); ++t) {
      starts.push_back(cue->tracks()[t].start);
      ASSERT_LT(t, toc->tracks().size());
      EXPECT_EQ(cue->tracks()[t].start, toc->tracks()[t].start) << t;
      EXPECT_EQ(cue->tracks()[t].audio, toc->tracks()[t].audio) << t;
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(toc->tracks().size(), cue->tracks().size());
    ASSERT_EQ(cue->leadout(), c.leadout);
    ASSERT_EQ(toc->leadout(), c.leadout);
    std::vector<uint8_t> a(RAW), b(RAW);
    for (int32_t lba = 0; lba < c.leadout; ++lba) {
      ASSERT_TRUE(cue->read_raw(lba, a.data())) << lba << " from " << cd_read_failure(lba);
      ASSERT_TRUE(toc->read_raw(lba, b.data())) << lba;
      ASSERT_EQ(a, b) << lba;
    }
  }
}

TEST_F(CdDiscTest, SheetMayNameFilesBelowItsFolder) {
  std::filesystem::create_directory(dir_ / "tracks");
  std::filesystem::copy_file(dir_.file("disc.bin"), dir_.file("tracks/disc.bin"));
  write_file(dir_.file("below.cue"), cue_text("tracks/../tracks/disc.bin"));
  EXPECT_TRUE(open("below.cue"));
}

TEST_F(CdDiscTest, HostIniMapsLettersAndAChangeIsARemovalAndAnArrival) {
  set_host_ini("[CD-ROM drives]\nQ = disc.iso\nr = disc.cue\nS = broken.cue\n");
  EXPECT_EQ(cd_drive_list(), (std::vector<int>{16, 17, 18}));
  EXPECT_FALSE(cd_drive_mapped(0));
  auto changes = cd_drive_changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].index == 16 && changes[0].arrived);
  EXPECT_TRUE(changes[1].index == 17 && changes[1].arrived);
  EXPECT_EQ(notices().size(), 1u);  // S cannot be read
  EXPECT_FALSE(cd_drive_disc(18));
  EXPECT_TRUE(cd_drive_changes().empty());

  set_host_ini("[CD-ROM drives]\nQ = disc.toc\nR = disc.cue\n");
  changes = cd_drive_changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].index == 16 && !changes[0].arrived);
  EXPECT_TRUE(changes[1].index == 16 && changes[1].arrived);
  EXPECT_EQ(cd_drive_disc(16)->tracks().size(), 2u);

  cd_drive_eject(17);
  changes = cd_drive_changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].index == 17 && !changes[0].arrived);
  EXPECT_FALSE(cd_drive_disc(17));
  cd_drive_recheck(17);
  EXPECT_TRUE(cd_drive_disc(17));
}

// A refused sheet leaves its drive empty and says why, by line, however it
// came in: host.ini at the first look and after a change, the script's
// insertion, the user's re-check.
TEST_F(CdDiscTest, EveryWayInRefusesABadSheetByLine) {
  write_file(dir_.file("bare.cue"), "FILE \"disc.bin\" BINARY\n  TRACK\n");
  write_file(dir_.file("nul.toc"), "CD_ROM\nTRACK AUDIO\nTRACK\0\nDATAFILE \"disc.bin\"\n"s);
  write_file(dir_.file("nul.cue"), "FILE \"disc.bin\" BINARY\n  TRACK\0 01 AUDIO\n"s);
  const std::string bare = "CD-ROM: " + dir_.file("bare.cue") + " line 2: a TRACK line without its number and mode: TRACK";
  const std::string nul_toc = "CD-ROM: " + dir_.file("nul.toc") + " line 3: a control byte (00h)";
  const std::string nul_cue = "CD-ROM: " + dir_.file("nul.cue") + " line 2: a control byte (00h)";
  set_host_ini("[CD-ROM drives]\nQ = nul.toc\n");
  EXPECT_FALSE(cd_drive_disc(16));
  cd_drive_insert(16, "bare.cue");
  EXPECT_FALSE(cd_drive_disc(16));
  cd_drive_recheck(16);
  set_host_ini("[CD-ROM drives]\nQ = nul.cue\n");
  EXPECT_FALSE(cd_drive_disc(16));
  EXPECT_EQ(notices(), (std::vector<std::string>{nul_toc, bare, bare, nul_cue}));
  cd_drive_insert(16, "disc.cue");
  EXPECT_TRUE(cd_drive_disc(16));
}

TEST_F(CdDiscTest, InsertionHoldsUntilHostIniChanges) {
  set_host_ini("[CD-ROM drives]\nQ = disc.iso\n");
  cd_drive_insert(16, "disc.cue");
  EXPECT_EQ(cd_drive_disc(16)->tracks().size(), 2u);
  EXPECT_EQ(cd_drive_disc(16)->tracks().size(), 2u);
  set_host_ini("[CD-ROM drives]\nQ = disc.iso\n");
  EXPECT_EQ(cd_drive_disc(16)->tracks().size(), 1u);
}

}  // namespace
}  // namespace cdrom_test
