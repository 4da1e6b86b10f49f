#include "devices/cdrom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/notices.h"
#include "devices/cdc.h"
#include "devices/cdrom_backend.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/cdrom.h"
#include "platform/host.h"
#include "platform/msf.h"
#include "platform/winmm_cd.h"
#include "sound/mixer.h"
#include "ui/statusbar.h"
#include "support/cd_images.h"
#include "support/cdrom_bench.h"
#include "support/headless_log.h"
#include "support/interface_language.h"
#include "support/temp_state_file.h"

namespace cdrom_test {
namespace {

using namespace cd_images;
using Bytes = std::vector<uint8_t>;

// The common layer over either back-end.
class CdromTest : public CdromBench, public testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    CdromBench::SetUp();
    kind_ = GetParam();
  }
};
INSTANTIATE_TEST_SUITE_P(Backends, CdromTest, testing::Values(CD_BACKEND_SCSI, CD_BACKEND_VOLUME),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == CD_BACKEND_SCSI ? std::string("Scsi") : std::string("Volume");
                         });

class CdromVolumeTest : public CdromBench {};

TEST_P(CdromTest, ControllerReadsTheSectorOfEveryImageKind) {
  std::vector<uint8_t> iso = iso_bytes();
  for (const char* image : {"disc.iso", "disc.cue", "disc.toc"}) {
    SCOPED_TRACE(image);
    start(image);
    EXPECT_TRUE(cd_drive.disc_present);
    send(0x22, {0x00, 0x02, 0x16, 0x00, 0x02, 0x16}, 8);
    fire(SCHED_SLOT_CDC_COMMAND);
    EXPECT_EQ(0, std::memcmp(cdc_sector_buffer, &iso[16 * SECTOR], SECTOR));
  }
}

// A sector the drive cannot read leaves zeros in the controller's buffer,
// never the sector before it, and the first of each run of such sectors is
// told in the log with the file that should have held it.
TEST_P(CdromTest, AFailedReadLeavesZerosAndIsLoggedOncePerRun) {
  start("disc.iso", 0);
  std::filesystem::resize_file(dir_.file("disc.iso"), 10 * SECTOR);
  auto read_through_controller = [](int lba) {
    int a = lba + 150;
    uint8_t m = bcd(a / 4500), s = bcd(a / 75 % 60), f = bcd(a % 75);
    send(0x22, {m, s, f, m, s, f}, 8);
    fire(SCHED_SLOT_CDC_COMMAND);
    drain();
  };
  const std::string file = std::filesystem::canonical(dir_.file("disc.iso")).string();
  for (int lba : {9, 10, 11, 11, 12, 3, 13}) {
    SCOPED_TRACE(lba);
    std::fill(std::begin(cdc_sector_buffer), std::end(cdc_sector_buffer), 0x5A);
    read_through_controller(lba);
    if (lba < 10) {
      EXPECT_EQ(0, std::memcmp(cdc_sector_buffer, &iso_bytes()[static_cast<size_t>(lba) * SECTOR], SECTOR));
    } else {
      EXPECT_TRUE(std::all_of(std::begin(cdc_sector_buffer), std::end(cdc_sector_buffer),
                              [](uint8_t b) { return b == 0; }));
    }
  }
  std::string log = read_file(dir_ / "debug.log");
  auto told = [&](int lba, const char* msf) {
    return log.find("CD-ROM: cannot read sector " + std::to_string(lba) + " (" + msf + ") of " + file + "\n");
  };
  EXPECT_NE(told(10, "00:02:10"), std::string::npos) << log;
  EXPECT_NE(told(13, "00:02:13"), std::string::npos) << log;  // a run after a read that worked
  EXPECT_EQ(told(11, "00:02:11"), std::string::npos) << log;
  EXPECT_EQ(told(12, "00:02:12"), std::string::npos) << log;
}

TEST_P(CdromTest, CacheKeepsRepeatedReadsOffTheDrive) {
  for (int32_t mb : {1, 0}) {
    start("disc.iso", mb);
    uint32_t before = reads();
    EXPECT_EQ(read(5), 0);
    EXPECT_EQ(read(5), 0);
    EXPECT_EQ(reads() - before, mb ? 1u : 2u) << mb;
  }
}

TEST_P(CdromTest, RawSectorsThroughHeaderSkip) {
  start("disc.iso");
  if (GetParam() == CD_BACKEND_SCSI) {
    // Raw sectors from the drive: the user data follows sync and header.
    cdrom_shutdown();
    settings.SectorSize = 2352;
    cdrom_init();
  }
  settings.HeaderSkip = 16;
  EXPECT_EQ(read(7), 0);
  EXPECT_EQ(0, std::memcmp(cdc_sector_buffer + 16, &iso_bytes()[7 * SECTOR], SECTOR));
}

TEST_P(CdromTest, BootSectorSubstitutedOnlyAtTheFirstSectorWithoutI) {
  Bytes ipl(SECTOR);
  for (int i = 0; i < SECTOR; ++i) ipl[static_cast<size_t>(i)] = static_cast<uint8_t>(0x80 + i);
  write_file(dir_.file("cdipl.bin"), ipl);
  write_file(dir_.file("boot.iso"), iso_bytes('I'));
  struct Case {
    const char* image;
    int lba;
    bool substituted;
  } cases[] = {{"disc.iso", 0, true}, {"boot.iso", 0, false}, {"disc.iso", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    start(c.image, 0);
    settings.SubstituteIPLwhenFailed = 1;
    read(c.lba);
    Bytes expected = ipl;
    expected[0x20] = IO_SYS_EXTENT & 0xFF;
    expected[0x21] = IO_SYS_EXTENT >> 8;
    EXPECT_EQ(Bytes(cdc_sector_buffer, cdc_sector_buffer + SECTOR) == expected, c.substituted);
  }
}

TEST_P(CdromTest, TocReplyHoldsEveryTrackInBcd) {
  start("disc.cue");
  send(0x25, {}, 8);
  Bytes expected = {0, 0, 0, 0, 0x16, 0, 0xA0, 0, 0x17, 0x01, 0, 0, 0x16, 0, 0xA1, 0, 0x17, 0x02, 0, 0,
                    0x16, 0, 0xA2, 0, 0x17, 0x00, 0x04, 0x24, 0x16, 0x41, 0x01, 0, 0x17, 0x00, 0x02, 0x00,
                    0x16, 0x10, 0x02, 0, 0x17, 0x00, 0x02, 0x24};
  EXPECT_EQ(drain(), expected);
}

TEST_P(CdromTest, SubQFollowsPlay) {
  start("disc.cue");
  send(0x26, {}, 8);
  Bytes idle = drain();
  ASSERT_EQ(idle.size(), 20u);
  EXPECT_EQ(idle[6], 0xAA);
  play(DATA_SECTORS, DATA_SECTORS + 150);
  std::vector<int16_t> out(2 * 588 * 10, 0);
  EXPECT_TRUE(cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100));
  host_advance_clock(200);
  send(0x26, {}, 8);
  Bytes playing = drain();
  EXPECT_EQ(playing[5], 1);
  EXPECT_EQ(playing[6], 0x02);
  EXPECT_EQ(Bytes(playing.begin() + 9, playing.begin() + 12), (Bytes{0x00, 0x00, 0x10}));
  EXPECT_EQ(playing[15], 0x02);  // absolute second 2
  EXPECT_EQ(playing[17], 0x34);  // absolute frame 24 + 10
}

TEST_P(CdromTest, DiscChangeIsReportedOnceThenTheCacheIsEmpty) {
  start("disc.iso");
  send(0xA0, {}, 8);
  drain();
  read(3);
  uint32_t before = reads();
  write_file(dir_.file("host.ini"), "[CD-ROM drives]\nQ = disc.cue\n");
  std::filesystem::last_write_time(dir_.file("host.ini"),
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  settle();
  settle();
  cdrom_menu_recheck();
  send(0xA0, {}, 8);
  EXPECT_EQ(drain(), (Bytes{0x21, 0x08, 0, 0, 0, 0, 0, 0}));
  send(0xA0, {}, 8);
  EXPECT_EQ(drain(), (Bytes{0, 0, 0, 0}));
  before = reads();
  read(3);
  EXPECT_EQ(reads() - before, 1u);
}

// The worker builds the TOC on its own thread; the drive's copy, which the
// emulation thread reads, takes it only there, at a READ TOC.
// A disc sheet the drive refuses is told in the status bar and, while the
// bar is hidden (no bar is shown here), in a box.
TEST_F(CdromVolumeTest, ARefusedSheetIsToldInABoxWhileTheBarIsHidden) {
  write_file(dir_ / "bad.cue", "FILE \"../outside.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  InterfaceLanguage english(1);
  app_notices_reset_for_test();
  HeadlessLog log;
  start("bad.cue");
  GuiMessage waiting;
  gui_peek_message(&waiting, false);  // the GUI thread shows what it was told
  log.stop();
  std::vector<std::string> status = log.lines("status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].rfind("CD-ROM: ", 0), 0u) << status[0];
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"RYT window\t" + status[0]});
}

TEST_F(CdromVolumeTest, TheWorkersTocReachesTheDrivesCopyOnlyOnTheEmulationThread) {
  kind_ = CD_BACKEND_VOLUME;
  std::memset(cdrom_common.toc, 0, TOC_COPY_SIZE);
  start("disc.cue");
  EXPECT_TRUE(std::all_of(cdrom_common.toc, cdrom_common.toc + TOC_COPY_SIZE, [](uint8_t b) { return b == 0; }));
  send(0x25, {}, 8);
  drain();
  EXPECT_EQ(cdrom_common.toc[3], 2);  // the last track of disc.cue
}

TEST_F(CdromVolumeTest, QueueDropsWhenFullAndReplacesTheNewestOfTheSameKind) {
  start("disc.cue");
  cdrom_worker_enqueue(4, nullptr, nullptr);
  uint8_t a[3] = {0, 2, 30}, b[3] = {0, 3, 0};
  cdrom_worker_enqueue(2, a, b);
  EXPECT_EQ(cdrom_worker_queue_size(), 2u);
  cdrom_worker_enqueue(2, b, b);  // replaces the play waiting last
  EXPECT_EQ(cdrom_worker_queue_size(), 2u);
  cdrom_worker_enqueue(3, nullptr, nullptr);
  EXPECT_EQ(cdrom_worker_queue_size(), 3u);
  for (int i = 0; i < 8; ++i) cdrom_worker_enqueue(i % 2 ? 3 : 5, nullptr, nullptr);
  EXPECT_EQ(cdrom_worker_queue_size(), 8u);
}

// The menu's eject waits for the drive's worker; what the user does before
// the worker gets to it holds: a disc brought back by a re-check or put in
// through host.ini stays in, and an eject of the empty drive waits for no
// disc to throw out.
TEST_F(CdromVolumeTest, AnEjectTakesOutOnlyTheDiscItWasChosenFor) {
  enum Step { EJECT, WORKER_TURN, RECHECK, NEW_IMAGE };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool disc_in;
  };
  const Case cases[] = {
      {"the worker takes the eject", {EJECT, WORKER_TURN}, false},
      {"a re-check first", {EJECT, RECHECK, WORKER_TURN}, true},
      {"another image first", {EJECT, NEW_IMAGE, WORKER_TURN}, true},
      {"an eject of the empty drive, then a re-check", {EJECT, WORKER_TURN, EJECT, RECHECK, WORKER_TURN}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start("disc.iso");
    for (Step step : c.steps) {
      if (step == EJECT) cdrom_menu_eject();
      if (step == WORKER_TURN) cdrom_worker_turn();
      if (step == RECHECK) cdrom_menu_recheck();
      if (step == NEW_IMAGE) {
        write_file(dir_.file("host.ini"), "[CD-ROM drives]\nQ = disc.cue\n");
        std::filesystem::last_write_time(dir_.file("host.ini"),
                                         std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
      }
    }
    for (int i = 0; i < 3; ++i) settle();
    EXPECT_EQ(cd_drive_disc(16) != nullptr, c.disc_in);
    EXPECT_EQ(cdrom_media_present(), c.disc_in);
  }
}

TEST_P(CdromTest, StateWithAnotherDiscFailsWithWrongCd) {
  start("disc.cue");
  TempStateFile file;
  ASSERT_EQ(file.save(cdrom_save_state), STATE_OK);
  EXPECT_EQ(file.load(cdrom_load_state), STATE_OK);
  start("disc.iso");
  EXPECT_EQ(file.load(cdrom_load_state), STATE_ERR_WRONG_CD);
  cdrom_menu_eject();
  settle();
  EXPECT_EQ(file.load(cdrom_load_state), STATE_ERR_WRONG_CD);
}

// A drive started again without a back-end holds no disc, whatever the
// one before held, and its state says so.
TEST_P(CdromTest, ADriveStartedAgainWithoutABackEndHoldsNoDisc) {
  start("disc.iso");
  ASSERT_TRUE(cdrom_media_present());
  cdrom_shutdown();
  settings.EnableCDROMemulation = CD_BACKEND_NONE;
  cdrom_init();
  EXPECT_FALSE(cdrom_media_present());
  TempStateFile file;
  ASSERT_EQ(file.save(cdrom_save_state), STATE_OK);
  EXPECT_EQ(file.load(cdrom_load_state), STATE_OK);
}

TEST_P(CdromTest, AudioReachesTheMixSampleForSampleScaledAndSaturated) {
  start("disc.cue");
  play(DATA_SECTORS, DATA_SECTORS + 150);
  EXPECT_TRUE(cdrom_audio_playing());
  std::vector<int16_t> out(2 * 44100, 0);
  ASSERT_TRUE(cdrom_audio_mix(out.data(), 2 * 22050, 44100));
  mixer_set_cd_volume(50, 100);
  out[2 * 22050] = 32000;  // another source already there
  ASSERT_TRUE(cdrom_audio_mix(out.data() + 2 * 22050, 2 * 22000, 44100));  // to the middle of a sector
  for (int k = 0; k < 44050; k += 997) {
    int16_t left = audio_left(k), right = audio_right(k);
    if (k >= 22050) left = static_cast<int16_t>(left * 50 / 100);
    ASSERT_EQ(out[static_cast<size_t>(2 * k)], left) << k;
    ASSERT_EQ(out[static_cast<size_t>(2 * k + 1)], right) << k;
  }
  EXPECT_EQ(out[2 * 22050], std::min(32767, 32000 + audio_left(22050) / 2));
  // Pause keeps the position, resume goes on from the next pair.
  send(0x85, {}, 8);
  cdrom_worker_turn();
  std::vector<int16_t> more(2 * 588, 0);
  EXPECT_FALSE(cdrom_audio_mix(more.data(), 2 * 588, 44100));
  send(0x87, {}, 8);
  cdrom_worker_turn();
  mixer_set_cd_volume(100, 100);
  ASSERT_TRUE(cdrom_audio_mix(more.data(), 2 * 588, 44100));
  EXPECT_EQ(more[0], audio_left(44050));
  EXPECT_EQ(more[1], audio_right(44050));
}

TEST_P(CdromTest, EndOfPlayQueuesItsRecordOnceAlsoWhenSilent) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    start("disc.cue");
    play(DATA_SECTORS, DATA_SECTORS + 30);
    drain();
    std::vector<int16_t> out(2 * 588 * 40, 0);
    if (silent)
      cdrom_audio_advance(static_cast<int>(out.size()), 0);
    else
      cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100);
    settle();
    EXPECT_EQ(drain(), (Bytes{0x07, 0x01, 0, 0}));
    settle();
    EXPECT_EQ(cdc.status_left, 0);
    EXPECT_EQ(cd_drive.audio_state, CD_AUDIO_PAUSED);
  }
}

}  // namespace

namespace {

using namespace cd_images;
using Bytes = std::vector<uint8_t>;

TEST_P(CdromTest, ReadsOfAudioOutsideTheDiscOrWithoutADiscFail) {
  start("disc.cue");
  EXPECT_EQ(read(3), 0);
  EXPECT_NE(read(DATA_SECTORS + 5), 0);  // audio has no cooked form
  EXPECT_NE(read(DATA_SECTORS + 5), 0);  // and a failed read is not kept
  EXPECT_NE(read(DATA_SECTORS + AUDIO_SECTORS + 10), 0);
  cdrom_menu_eject();
  settle();
  cdrom_on_device_removal(1u << 16);  // what the main window does with the host's notice
  settle();
  EXPECT_NE(read(4), 0);
}

// The menu ejects the disc while a read the guest began still runs: the
// drive's polls meanwhile do not bring the disc back, and a status says so.
TEST_P(CdromTest, AnEjectedDiscStaysOutWhileAReadRuns) {
  start("disc.iso");
  send(0x22, {0x00, 0x02, 0x10, 0x00, 0x02, 0x20}, 8);
  ASSERT_EQ(cd_drive.data_read_active, 1);
  cdrom_menu_eject();
  settle();
  cdrom_on_device_removal(1u << 16);
  settle();
  settle();
  ASSERT_EQ(cd_drive.data_read_active, 1);
  EXPECT_FALSE(cdrom_media_present());
  send(0xA0, {}, 8);
  EXPECT_EQ(drain(), (Bytes{0, 9, 0, 0}));
}

TEST_P(CdromTest, TocTrackNumbersAreBcd) {
  std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  for (int t = 2; t <= 12; ++t)
    cue += "  TRACK " + std::string(t < 10 ? "0" : "") + std::to_string(t) + " AUDIO\n    INDEX 01 00:00:" +
           std::to_string(24 + (t - 2) * 5) + "\n";
  write_file(dir_.file("many.cue"), cue);
  start("many.cue");
  send(0x25, {}, 8);
  Bytes reply = drain();
  ASSERT_EQ(reply.size(), 28u + 8 * 12);
  EXPECT_EQ(reply[17], 0x12);                  // last track
  EXPECT_EQ(reply[28 + 8 * 11 + 2], 0x12);     // track 12's own record
  EXPECT_EQ(reply[28 + 8 * 11 + 7], bcd(74));  // starts at 00:02:74
}

// The worker's turns until it has taken every queued command, one a turn
// (the queue holds eight; the SCSI back-end queues none of its own).
void run_worker_queue() {
  int turns = 0;
  do cdrom_worker_turn();
  while (cdrom_worker_queue_size() != 0 && ++turns < 8);
}

// The controller's and the drive's chunks, as a state file holds them.
int save_cd() {
  int result = cdc_save_state();
  return result == STATE_OK ? cdrom_save_state() : result;
}
int load_cd() {
  int result = cdc_load_state();
  return result == STATE_OK ? cdrom_load_state() : result;
}

// A loaded state's audio is what the file says, whatever the drive played
// before: a pause stays silent, over either back-end.
TEST_P(CdromTest, AudioAfterALoadIsInTheFilesState) {
  start("disc.cue");
  play(DATA_SECTORS, DATA_SECTORS + 150);
  send(0x85, {}, 8);  // pause
  cdrom_worker_turn();
  ASSERT_EQ(cd_drive.audio_state, CD_AUDIO_PAUSED);
  TempStateFile paused;
  ASSERT_EQ(paused.save(save_cd), STATE_OK);
  send(0x84, {}, 8);  // stop
  cdrom_worker_turn();
  TempStateFile idle;
  ASSERT_EQ(idle.save(save_cd), STATE_OK);

  struct Case {
    TempStateFile* file;
    int32_t state;
  };
  for (Case c : {Case{&paused, CD_AUDIO_PAUSED}, Case{&idle, CD_AUDIO_IDLE}}) {
    SCOPED_TRACE(c.state);
    play(DATA_SECTORS, DATA_SECTORS + 150);  // what the drive plays before the load
    ASSERT_EQ(c.file->load(load_cd), STATE_OK);
    for (int turn = 0; turn < 4; ++turn) cdrom_worker_turn();
    EXPECT_EQ(cd_drive.audio_state, c.state);
    EXPECT_NE(mci_cd_mode(17), MCI_MODE_PLAY);
    std::vector<int16_t> out(2 * 588, 0);
    EXPECT_FALSE(cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100));
  }
  // The paused state resumes where it was saved.
  ASSERT_EQ(paused.load(load_cd), STATE_OK);
  send(0x87, {}, 8);
  run_worker_queue();
  std::vector<int16_t> out(2 * 588, 0);
  EXPECT_TRUE(cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100));
}

// The sector the drive stood at when file was saved (binary MSF in the
// drive's chunk), and whether it was saved as playing.
std::pair<int, bool> saved_position(TempStateFile& file) {
  const std::vector<uint8_t> bytes = file.bytes();
  for (const StateChunk& c : state_chunks(std::string(bytes.begin(), bytes.end())))
    if (c.name == "MEDIACD") return {(c.data[2] * 60 + c.data[3]) * 75 + c.data[4] - 150, c.data[1] != 0};
  ADD_FAILURE() << "no MEDIACD chunk";
  return {0, false};
}

// Ten sectors of the playing track through the mix, and the time they
// take: the drive reports its position at its own pace, not at each pair.
void play_ten_sectors() {
  std::vector<int16_t> out(2 * 588 * 10, 0);
  ASSERT_TRUE(cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100));
  host_advance_clock(10 * 1000 / 75 + 1);
}

// The next pair the mix gives is the one of sector's first sample.
void expect_audio_from(int sector) {
  std::vector<int16_t> out(2 * 588, 0);
  ASSERT_TRUE(cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100));
  const int k = (sector - DATA_SECTORS) * 588;
  EXPECT_EQ(out[0], audio_left(k));
  EXPECT_EQ(out[1], audio_right(k));
}

// A state saved while a track plays plays on after its load, from the
// position it was saved at, over either back-end, whichever saved it.
TEST_P(CdromTest, PlayGoesOnAfterALoadFromWhereItWasSaved) {
  for (int32_t saved_on : {CD_BACKEND_SCSI, CD_BACKEND_VOLUME}) {
    SCOPED_TRACE(saved_on);
    kind_ = saved_on;
    start("disc.cue");
    play(DATA_SECTORS, DATA_SECTORS + 150);
    play_ten_sectors();
    TempStateFile playing;
    ASSERT_EQ(playing.save(save_cd), STATE_OK);
    const auto [sector, was_playing] = saved_position(playing);
    ASSERT_TRUE(was_playing);
    ASSERT_GT(sector, DATA_SECTORS);

    kind_ = GetParam();
    start("disc.cue");
    ASSERT_EQ(cd_drive.audio_state, CD_AUDIO_IDLE);
    ASSERT_EQ(playing.load(load_cd), STATE_OK);
    run_worker_queue();
    EXPECT_EQ(cd_drive.audio_state, CD_AUDIO_PLAYING);
    expect_audio_from(sector);
  }
}

// A play queued behind another command while the previous play ends by
// itself is no end: the worker leaves it to run.
TEST_F(CdromVolumeTest, APlayQueuedAsThePreviousEndsIsNotEnded) {
  start("disc.cue");
  play(DATA_SECTORS, DATA_SECTORS + 1);
  std::vector<int16_t> out(2 * 588 * 2, 0);
  ASSERT_TRUE(cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100));
  ASSERT_EQ(mci_cd_mode(17), MCI_MODE_STOP);  // the play ran out; the worker has not looked
  send(0x87, {}, 8);  // resume: nothing to resume
  send(0x04, {0x00, 0x02, 0x30, 0x00, 0x04, 0x24, 0}, 8);
  cdrom_worker_turn();
  cdrom_worker_turn();
  EXPECT_EQ(cd_drive.audio_state, CD_AUDIO_PLAYING);
  EXPECT_TRUE(cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100));
}

// A disc going and coming starts the autorun suppression's countdown: the
// seconds after removal or after insertion, in milliseconds.
TEST_F(CdromVolumeTest, DiscChangesStartTheAutorunCountdown) {
  start("disc.iso");
  settings.IgnoreAutorunBefore = 30;
  settings.IgnoreAutorunAfter = 10;
  for (uint8_t ignore : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(ignore));
    settings.IgnoreAutorun = ignore;
    app_autorun_countdown = 0;
    cd_drive_eject(16);
    settle();
    ASSERT_FALSE(cd_drive.disc_present);
    EXPECT_EQ(app_autorun_countdown.load(), ignore ? 30000 : 0);
    app_autorun_countdown = 0;
    cd_drive_recheck(16);
    settle();
    ASSERT_TRUE(cd_drive.disc_present);
    EXPECT_EQ(app_autorun_countdown.load(), ignore ? 10000 : 0);
  }
  app_autorun_countdown = 0;
}

// The access lamp is lit from the read command until its last sector.
TEST_P(CdromTest, TheAccessLampIsLitWhileAReadRuns) {
  start("disc.iso");
  ui_lamp_access(STATUS_PART_CD, false);
  send(0x22, {0x00, 0x02, 0x10, 0x00, 0x02, 0x11}, 8);
  Bytes records;
  for (int step = 0; step < 8 && records.size() < 16; ++step) {
    // Lit until the last sector's record is taken.
    if (records.size() < 12) {
      EXPECT_EQ(ui_statusbar_stores().access[STATUS_PART_CD], 1) << step;
    }
    fire(SCHED_SLOT_CDC_COMMAND);
    Bytes more = drain();
    records.insert(records.end(), more.begin(), more.end());
  }
  ASSERT_EQ(records.size(), 16u);
  EXPECT_EQ(records[12], 0x06);  // read finished
  EXPECT_EQ(ui_statusbar_stores().access[STATUS_PART_CD], 0);
}

// A pause saved over one back-end is the pause loaded over the other: at
// its position, and a resume goes on from there.
TEST_F(CdromVolumeTest, MediaStateLoadsAcrossBackEnds) {
  kind_ = CD_BACKEND_SCSI;
  start("disc.cue");
  play(DATA_SECTORS, DATA_SECTORS + 150);
  play_ten_sectors();
  send(0x85, {}, 8);  // pause
  cdrom_worker_turn();
  TempStateFile file;
  ASSERT_EQ(file.save(save_cd), STATE_OK);
  const int sector = saved_position(file).first;
  ASSERT_GT(sector, DATA_SECTORS);
  kind_ = CD_BACKEND_VOLUME;
  start("disc.cue");
  EXPECT_EQ(file.load(load_cd), STATE_OK);
  run_worker_queue();
  EXPECT_EQ(cd_drive.audio_state, CD_AUDIO_PAUSED);
  const int at = sector + 150;
  EXPECT_EQ(std::vector<uint8_t>(cdrom_common.pause_pos, cdrom_common.pause_pos + 3),
            (std::vector<uint8_t>{bcd(at / 4500), bcd(at / 75 % 60), bcd(at % 75)}));
  send(0x87, {}, 8);  // resume
  run_worker_queue();
  expect_audio_from(sector);
}

// The load of a state file while the drive's worker turns without a break
// on a thread of its own, the load on the real clock as in the program.
int load_with_worker_thread(TempStateFile& file) {
  std::atomic<bool> turning{false}, loaded{false};
  std::thread worker([&] {
    do {
      cdrom_worker_turn();
      turning = true;
    } while (!loaded);
  });
  while (!turning) std::this_thread::yield();
  const uint32_t now = host_time_ms();
  host_use_real_clock();
  const int result = file.load(load_cd);
  host_use_virtual_clock(now);
  loaded = true;
  worker.join();
  return result;
}

// The load of a state file while the worker takes each command the moment
// it is queued, before the load goes on.
int load_with_eager_worker(TempStateFile& file) {
  cdrom_worker_eager = true;
  const int result = file.load(load_cd);
  cdrom_worker_eager = false;
  return result;
}

// A paused state loads as the pause it was saved in, whenever the drive's
// worker takes the load's commands: no play starts, so none ends and tells
// the guest it finished, and the controller's and the drive's chunks saved
// again are the file's. After a reset the drive stands paused with no play
// end: there is nothing to play at all.
TEST_P(CdromTest, APausedStateLoadsAsItWasWhenTheWorkerTurnsDuringTheLoad) {
  struct Schedule {
    const char* what;
    int (*load)(TempStateFile&);
  };
  const Schedule schedules[] = {{"worker thread", load_with_worker_thread},
                                {"eager worker", load_with_eager_worker}};
  struct Case {
    const char* what;
    std::function<void()> pause;
    bool empty;  // the play saved ends where it stands, or before
  };
  const Case cases[] = {
      {"after a reset", [] { cdrom_reset(); }, true},
      {"in a track",
       [this] {
         play(DATA_SECTORS, DATA_SECTORS + 150);
         play_ten_sectors();
         send(0x85, {}, 8);
       },
       false},
  };
  for (const Schedule& schedule : schedules) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(schedule.what) + ", " + c.what);
      start("disc.cue");
      c.pause();
      run_worker_queue();
      drain();
      ASSERT_EQ(cd_drive.audio_state, CD_AUDIO_PAUSED);
      TempStateFile paused;
      ASSERT_EQ(paused.save(save_cd), STATE_OK);
      const std::vector<uint8_t> file = paused.bytes();
      const std::vector<StateChunk> saved = state_chunks(std::string(file.begin(), file.end()));
      ASSERT_EQ(saved.size(), 2u);
      const uint8_t* media = saved[1].data.data();  // playing, position, end
      ASSERT_EQ(media[1], 0);
      ASSERT_EQ(msf_to_lba(media[5], media[6], media[7]) <= msf_to_lba(media[2], media[3], media[4]), c.empty);

      play(DATA_SECTORS + 20, DATA_SECTORS + 150);  // what the drive plays before the load
      ASSERT_EQ(schedule.load(paused), STATE_OK);
      run_worker_queue();
      TempStateFile again;
      ASSERT_EQ(again.save(save_cd), STATE_OK);
      const std::vector<uint8_t> again_file = again.bytes();
      const std::vector<StateChunk> again_chunks = state_chunks(std::string(again_file.begin(), again_file.end()));
      ASSERT_EQ(again_chunks.size(), saved.size());
      for (size_t n = 0; n < saved.size(); ++n) EXPECT_EQ(again_chunks[n].data, saved[n].data) << saved[n].name;
      EXPECT_EQ(drain(), Bytes{});
    }
  }
}

// A state saved at once after a load holds the pause the load asked for,
// though the drive's worker, on its own thread, takes one command a turn
// and has not got to it: the save waits until it has.
TEST_F(CdromVolumeTest, ASaveAtOnceAfterALoadHoldsThePauseLoaded) {
  start("disc.cue");
  play(DATA_SECTORS, DATA_SECTORS + 150);
  play_ten_sectors();
  send(0x85, {}, 8);
  run_worker_queue();
  TempStateFile paused;
  ASSERT_EQ(paused.save(save_cd), STATE_OK);
  ASSERT_GT(saved_position(paused).first, DATA_SECTORS);

  cdrom_worker_threaded = true;
  start("disc.cue");  // the drive stands at its first block
  ASSERT_EQ(paused.load(load_cd), STATE_OK);
  TempStateFile again;
  ASSERT_EQ(again.save(save_cd), STATE_OK);
  EXPECT_EQ(saved_position(again), saved_position(paused));
}

TEST_F(CdromVolumeTest, FailedReadIsTriedAgainButNotPastTheEnd) {
  start("disc.iso", 0);
  uint32_t t0 = host_time_ms();
  cd_fail_read(1);
  EXPECT_EQ(read(4), 0);
  EXPECT_EQ(host_time_ms() - t0, 100u);
  cd_fail_read(0);
  t0 = host_time_ms();
  EXPECT_NE(read(DATA_SECTORS), 0);
  EXPECT_EQ(host_time_ms(), t0);
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;

TEST_P(CdromTest, RepeatedPlayOfTheRunningStartDoesNothing) {
  start("disc.cue");
  const Bytes params = {0x00, 0x02, 0x24, 0x00, 0x04, 0x24, 0};
  send(0x44, params, 8);
  cdrom_worker_turn();
  std::vector<int16_t> out(2 * 588 * 5, 0);
  ASSERT_TRUE(cdrom_audio_mix(out.data(), static_cast<int>(out.size()), 44100));
  host_advance_clock(600);
  send(0x44, params, 8);
  cdrom_worker_turn();
  EXPECT_EQ(cdc.status_left, 0);
  uint8_t position[3];
  ASSERT_TRUE(cdrom_play_position(position));
  EXPECT_EQ(position[2], 0x29);  // 00:02:24 and 5 sectors on, not started again
  send(0x44, {0x00, 0x02, 0x30, 0x00, 0x04, 0x24, 0}, 8);
  cdrom_worker_turn();
  host_advance_clock(600);
  ASSERT_TRUE(cdrom_play_position(position));
  EXPECT_EQ(position[2], 0x30);
}

}  // namespace

namespace {

TEST_P(CdromTest, BootSectorFileOnlyFromABootableDiscAtRest) {
  write_file(dir_.file("boot.iso"), cd_images::iso_bytes('I'));
  struct Case {
    const char* image;
    bool play;
    bool made;
  } cases[] = {{"boot.iso", false, true}, {"disc.iso", false, false}, {"disc.cue", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    std::filesystem::remove(dir_.file("cdipl.bin"));
    start(c.image);
    if (c.play) play(cd_images::DATA_SECTORS, cd_images::DATA_SECTORS + 100);
    // A sector the guest has yet to copy out stays in the controller's buffer.
    std::fill(std::begin(cdc_sector_buffer), std::end(cdc_sector_buffer), 0x5A);
    EXPECT_EQ(cdrom_create_ipl_file(), c.made);
    EXPECT_TRUE(std::all_of(std::begin(cdc_sector_buffer), std::end(cdc_sector_buffer),
                            [](uint8_t b) { return b == 0x5A; }));
    std::vector<uint8_t> iso = cd_images::iso_bytes('I');
    EXPECT_EQ(read_file(dir_.file("cdipl.bin")), c.made ? std::string(iso.begin(), iso.begin() + 2048) : "");
  }
}

TEST_F(CdromVolumeTest, ScanListsATargetPerMappedLetter) {
  write_file(dir_.file("host.ini"), "[CD-ROM drives]\nR = disc.iso\nQ = disc.cue\n");
  cd_drive_forget_all();
  cdrom_aspi_scan_devices();
  EXPECT_EQ(cdrom_aspi_device_name(0).substr(0, 6), "0-0-0:");
  EXPECT_EQ(cdrom_aspi_device_name(1).substr(0, 6), "0-1-0:");
  EXPECT_EQ(cdrom_aspi_device_name(2), "");
  uint8_t adapter, target, lun;
  EXPECT_TRUE(cdrom_aspi_device_address(1, &adapter, &target, &lun));
  EXPECT_EQ(target, 1);
  EXPECT_FALSE(cdrom_aspi_device_address(2, &adapter, &target, &lun));
  EXPECT_EQ(adapter, 255);
}

}  // namespace
}  // namespace cdrom_test
