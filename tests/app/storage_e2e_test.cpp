// A whole run of ryt with a system ROM that copies floppy sector 1 to
// sector 2 and reads SCSI block 0, all over DMA, then prints both blocks
// over DMA and powers off (tests/guest/storage_dma.asm). The log's print
// lines must hold both blocks, and the image's sector 2 must equal sector 1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "machine/program_port.h"
#include "support/cd_images.h"
#include "support/file_watch.h"
#include "support/guest_machine.h"
#include "support/headless_log.h"
#include "support/machine_media.h"
#include "support/wait_until.h"

namespace storage_e2e_test {
namespace {

std::string block(uint8_t seed, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 31 + seed + (i >> 9) * 7);
  return s;
}

TEST(StorageRun, FloppyAndScsiBlocksReachThePrinter) {
  TempFolder folder;
  install_guest_machine(folder, "storage_dma.bin");
  const std::string floppy = block(3, 1474560);
  const std::string disk = block(101, 1024 * 1024);
  write_file(folder / "disk.img", floppy);
  write_file(folder / "hd.h0", disk);
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n[Harddisk Units]\r\nImagePath0=" + folder.file("hd.h0") + "\r\n");

  ProgramResult result = run_ryt(folder.path().string(), {"-f0", folder.file("disk.img")},
                                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt")}, 120000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::vector<std::string> printed = log_lines(folder / "log.txt", "print");
  ASSERT_EQ(printed.size(), 2u) << read_file(folder / "log.txt");
  EXPECT_EQ(printed[0], hex_bytes(floppy.substr(0, 512)));
  EXPECT_EQ(printed[1], hex_bytes(disk.substr(0, 512)));

  std::string after = read_file(folder / "disk.img");
  ASSERT_EQ(after.size(), floppy.size());
  EXPECT_EQ(after.substr(512, 512), floppy.substr(0, 512));
  EXPECT_EQ(after.substr(1024), floppy.substr(1024));
}


// A state saved with one image in drive 0 and another in the card slot,
// loaded in a run started with the two the other way round: each goes back
// where the state had it, and the load says it completed. Loaded again
// once the drive's image is gone, the drive stays empty, the card still
// comes back, and the word that names the missing file stays on screen (in
// a box, the status bar being hidden) in place of the word of success.
TEST(StorageRun, AStateLoadPutsSwappedMediaBackAndNamesAMissingOne) {
  TempFolder folder;
  install_guest_machine(folder, "halt_rom.bin");
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n");
  write_file(folder / "script.txt", "wait halt\nclose\n");
  const std::string x = folder.file("x.img"), y = folder.file("y.img"), state = folder.file("media.ryt");
  for (const std::string& path : {x, y}) write_file(path, std::string(1474560, '\0'));
  // The run's log: its media and status lines, and its boxes.
  auto run = [&](const std::vector<std::string>& args, const std::string& name, bool save) {
    std::vector<std::string> env = {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file(name),
                                    "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt")};
    if (save) env.push_back("RYT_HEADLESS_STATE=" + state);
    ProgramResult result = run_ryt(folder.path().string(), args, env, 120000);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text << read_file(folder / name);
    return folder / name;
  };
  // The last name each medium showed: drive 0 and the card slot.
  auto last_names = [](const std::filesystem::path& log) {
    std::string drive = "?", card = "?";
    for (const std::string& line : log_lines(log, "media")) {
      if (line.rfind("0\t", 0) == 0) drive = line.substr(2);
      if (line.rfind("2\t", 0) == 0) card = line.substr(2);
    }
    return std::vector<std::string>{drive, card};
  };
  run({"-f0", x, "-icm", y}, "save.log", true);
  ASSERT_TRUE(std::filesystem::exists(state));

  std::filesystem::path swapped = run({"-f0", y, "-icm", x, "-s", state}, "swapped.log", false);
  EXPECT_EQ(last_names(swapped), (std::vector<std::string>{"x.img", "y.img"})) << read_file(swapped);
  std::vector<std::string> status = log_lines(swapped, "status");
  ASSERT_FALSE(status.empty());
  EXPECT_NE(std::find(status.begin(), status.end(), "Load state completed"), status.end()) << read_file(swapped);
  EXPECT_EQ(read_file(swapped).find("already in"), std::string::npos) << read_file(swapped);
  EXPECT_TRUE(log_lines(swapped, "box").empty()) << read_file(swapped);

  std::filesystem::remove(x);
  std::filesystem::path missing = run({"-f0", y, "-s", state}, "missing.log", false);
  EXPECT_EQ(last_names(missing), (std::vector<std::string>{"", "y.img"})) << read_file(missing);
  const std::string told = "The image file for drive 0 is not there: " + x;
  status = log_lines(missing, "status");
  EXPECT_NE(std::find(status.begin(), status.end(), told), status.end()) << read_file(missing);
  EXPECT_EQ(std::find(status.begin(), status.end(), "Load state completed"), status.end()) << read_file(missing);
  EXPECT_NE(read_file(missing).find("box\tRYT window\t" + told + "\n"), std::string::npos) << read_file(missing);
}

// The guest reads the CD and a floppy for ever (tests/guest/media_stress.asm)
// while the menu ejects and re-checks the CD and ejects and inserts the
// floppy a few hundred times: the program stands it, every read of the
// guest ends (with data or as no disc), and once the media are back the
// reads find them again.
TEST(StorageRun, MediaComeAndGoWhileTheGuestReads) {
  TempFolder folder;
  install_guest_machine(folder, "media_stress.bin");
  cd_images::write_all(folder);
  write_file(folder / "disk.img", std::string(1474560, '\x42'));
  write_file(folder / "host.ini", "[CD-ROM drives]\nQ = disc.iso\n");
  write_file(folder / "ryt.ini",
             "[General]\r\nfirstboot=0\r\nFullSpeed=2\r\n[CDROM Emulation]\r\nEnableCDROMemulation=2\r\n"
             "IOCTRLdrive=16\r\nCacheSize=0\r\nAccessSpeed=20000\r\n");
  constexpr int CD_CYCLES = 80, FLOPPY_CYCLES = 26, STEP_MS = 25, START_MS = 300;
  std::string script;
  int at = START_MS;
  // Lines run in the order of their times, each waiting for the one before.
  auto line = [&](const std::string& action) { script += "after " + std::to_string(at) + " " + action + "\n"; };
  for (int i = 0; i < CD_CYCLES; ++i) {
    // The changes race the guest's reads at a real-time pace, but each
    // cycle begins only once the guest has made one more turn, so that a
    // slow host meets as many changes between reads as a fast one.
    line("wait log print " + std::to_string(2 * (i + 1)));
    line("command 40071");  // eject the CD
    at += STEP_MS;
    line("command 40013");  // re-check: the disc is back
    at += STEP_MS;
    // Drive 0 goes empty for one of three cycles, FLOPPY_CYCLES times.
    if (i % 3 == 0 && i / 3 < FLOPPY_CYCLES) line("command 40007");
    if (i % 3 == 1 && i / 3 < FLOPPY_CYCLES) {
      script += "answer-file " + folder.file("disk.img") + "\n";
      line("command 40005");
    }
  }
  // The changes end on a re-check. The guest's next status tells of the
  // change (a first "01"), but the disc counts as present again only once
  // the drive's media poll has seen it: a second "01" is a turn that found
  // it.
  line("wait line print 01");
  line("wait line print 01");
  // Then each medium goes once for as long as the guest needs to see it
  // gone, however slow the host: a turn without a disc, one without a
  // floppy, and both found again.
  line("command 40071");
  line("wait line print 4E");
  line("command 40007");
  line("wait line print 80");
  script += "answer-file " + folder.file("disk.img") + "\n";
  line("command 40005");
  line("wait line print 00");
  line("command 40013");
  line("wait line print 01");
  line("wait line print 01");
  // The run ends on a whole turn that found both: its floppy byte too.
  line("wait line print 00");
  line("close");
  write_file(folder / "script.txt", script);

  ProgramResult result = run_ryt(folder.path().string(), {"-f0", folder.file("disk.img")},
                                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                                  "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt")},
                                 120000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  std::vector<std::string> printed = log_lines(folder / "log.txt", "print");
  ASSERT_GE(printed.size(), 100u) << read_file(folder / "log.txt");
  size_t no_disc = 0, no_floppy = 0;
  for (size_t i = 0; i + 1 < printed.size(); i += 2) {
    // The CD's byte: no disc, or sector 16's first byte (its descriptor type).
    EXPECT_TRUE(printed[i] == "4E" || printed[i] == "01") << i << ": " << printed[i];
    // The floppy's status: read, or no disk.
    EXPECT_TRUE(printed[i + 1] == "00" || printed[i + 1] == "80") << i << ": " << printed[i + 1];
    no_disc += printed[i] == "4E";
    no_floppy += printed[i + 1] == "80";
  }
  std::printf("%zu turns, %zu without a disc, %zu without a floppy\n", printed.size() / 2, no_disc, no_floppy);
  EXPECT_GT(no_disc, 0u);
  EXPECT_GT(no_floppy, 0u);
  // The last turns, after the last change, found both media.
  ASSERT_GE(printed.size(), 4u);
  size_t last = printed.size() / 2 * 2 - 2;
  EXPECT_EQ(printed[last], "01");
  EXPECT_EQ(printed[last + 1], "00");
}

// A run that reads its floppy holds its images, the floppy's, its hard
// disk's and its card's: each medium of this program is refused them, with
// the message that another program uses them, until the run has ended.
TEST(StorageRun, TheImagesARunHoldsAreRefusedToAnotherProgram) {
  TempFolder folder;
  install_guest_machine(folder, "media_stress.bin");
  write_file(folder / "disk.img", std::string(1474560, '\x42'));
  write_file(folder / "hd.h0", std::string(1024 * 1024, '\0'));
  write_file(folder / "card.icm", std::string(1024 * 1024, '\xFF'));
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\nFullSpeed=2\r\n[Harddisk Units]\r\nImagePath0=" +
                                     folder.file("hd.h0") + "\r\n");
  ProgramRun run = start_ryt(folder.path().string(), {"-f0", folder.file("disk.img"), "-icm", folder.file("card.icm")},
                             {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt")});
  FileWatch written(folder / "log.txt");
  // A turn of the guest that read the floppy.
  ASSERT_TRUE(wait_until([&] { return read_file(folder / "log.txt").find("print\t00") != std::string::npos; }, written,
                         std::chrono::seconds(60)))
      << read_file(folder / "log.txt");
  const int32_t language = app_ui_english;
  app_ui_english = 1;
  TempFolder here;
  app_folder = here.with_slash();  // this program's log
  for (std::string& path : settings.ImagePath) path.clear();
  fdc_init();
  icm_init();
  scsi_init();
  const std::pair<MachineMedium, std::string> media[] = {
      {machine_drive(0), folder.file("disk.img")},
      {machine_hard_disk(0), folder.file("hd.h0")},
      {machine_card(), folder.file("card.icm")},
  };
  for (const auto& [medium, path] : media) {
    SCOPED_TRACE(medium.name);
    HeadlessLog log;
    EXPECT_FALSE(medium.mount(path));
    log.stop();
    EXPECT_EQ(log.lines("status"), std::vector<std::string>{"The image is in use by another program: " + path});
    medium.eject();
  }
  signal_ryt(run, SIGTERM);
  EXPECT_EQ(wait_ryt(run, 120000).exit_status, 0);
  for (const auto& [medium, path] : media) {
    SCOPED_TRACE(medium.name);
    HeadlessLog log;
    EXPECT_TRUE(medium.mount(path));
    medium.eject();
  }
  app_ui_english = language;
}

// Two runs of ryt -f0p on one file the user may write both mount it and
// read it: write-protected mounts share the file. A mount that would write
// it is refused beside them, and so is turning the protection off in one of
// them while the other holds the file: two writers never hold one image.
TEST(StorageRun, WriteProtectedRunsShareTheirImage) {
  TempFolder folder;
  write_file(folder / "disk.img", std::string(1474560, '\x42'));
  const std::string disk = folder.file("disk.img");
  struct Run {
    TempFolder home;
    ProgramRun program;
    std::string log() const { return home.file("log.txt"); }
  };
  Run runs[2];
  for (Run& run : runs) {
    install_guest_machine(run.home, "media_stress.bin");
    write_file(run.home / "ryt.ini", "[General]\r\nfirstboot=0\r\nFullSpeed=2\r\n");
  }
  // The second run turns drive 0's protection off once its guest has read
  // the floppy, then ends when the refusal is on its status bar (after the
  // text of its start).
  write_file(runs[1].home / "script.txt", "wait line print 00\ncommand 40009\nwait log status 2\nclose\n");
  auto read_the_floppy = [](const Run& run) {
    FileWatch written(run.log());
    return wait_until([&] { return read_file(run.log()).find("print\t00") != std::string::npos; }, written,
                      std::chrono::seconds(60));
  };
  runs[0].program = start_ryt(runs[0].home.path().string(), {"-f0p", disk},
                              {"RYT_BACKEND=headless", "LANG=C", "RYT_HEADLESS_LOG=" + runs[0].log()});
  ASSERT_TRUE(read_the_floppy(runs[0])) << read_file(runs[0].log());
  runs[1].program = start_ryt(runs[1].home.path().string(), {"-f0p", disk},
                              {"RYT_BACKEND=headless", "LANG=C", "RYT_HEADLESS_LOG=" + runs[1].log(),
                               "RYT_HEADLESS_SCRIPT=" + runs[1].home.file("script.txt")});
  ProgramResult second = wait_ryt(runs[1].program, 120000);
  EXPECT_EQ(second.exit_status, 0) << second.stderr_text;
  EXPECT_NE(read_file(runs[1].log()).find("print\t00"), std::string::npos) << read_file(runs[1].log());
  const std::vector<std::string> shown = log_lines(runs[1].log(), "status");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "The image is in use by another program: " + disk);
  // A writer beside the first run, in this program.
  const int32_t language = app_ui_english;
  app_ui_english = 1;
  TempFolder here;
  app_folder = here.with_slash();
  fdc_init();
  {
    HeadlessLog log;
    EXPECT_TRUE(fdc_mount_image(disk, 0, false));
    log.stop();
    EXPECT_EQ(log.lines("status"), std::vector<std::string>{"The image is in use by another program: " + disk});
  }
  signal_ryt(runs[0].program, SIGTERM);
  EXPECT_EQ(wait_ryt(runs[0].program, 120000).exit_status, 0);
  {
    HeadlessLog log;
    EXPECT_FALSE(fdc_mount_image(disk, 0, false));
    fdc_eject(0);
  }
  app_ui_english = language;
}

}  // namespace
}  // namespace storage_e2e_test
