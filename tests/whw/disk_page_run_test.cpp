// The disk plug-in's DISK page in whole host runs: an image chosen through
// the page's open dialog and one dropped on it reach the guest's BIOS 40
// ticks later, a saved state brings them back in a fresh host, and the page
// names them in the ini file when it closes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "support/hands.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"
#include "support/x_client.h"
#include "tests/whw/disk/image_builders.h"
#include "tests/whw/whw_host_run.h"

namespace disk_page_run_test {
namespace {

const std::string DISK = std::string(RYT_WHW_DIR) + "disk.whw";

std::vector<std::string> run_lines(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

// READ DATA of C 0, H 0, R 1 (N 3, 1,024 bytes) into 2000:0000 on drive
// DA, then the first eight bytes read.
std::string read_sector(const char* da) {
  return std::string("poke 0x20000 0xEE 0xEE 0xEE 0xEE 0xEE 0xEE 0xEE 0xEE\nint 1B AH=0x56 AL=") + da +
         " BX=1024 CX=0x0300 DX=0x0001 ES=0x2000 BP=0\ntick 2\npeek 0x20000 8\n";
}

// Two D88 images told apart by the first byte of R 1: C 0 in the first,
// C 9 in the second.
void write_told_apart(const std::string& first, const std::string& second) {
  write_file(first, img_d88({{0, img_track(0, 8, 3)}}, "FIRST"));
  ImgTracks other = {{0, img_track(0, 8, 3)}};
  other[0].sectors[0].c = 9;
  write_file(second, img_d88(other, "SECOND"));
}

TEST(DiskPageRun, ChosenAndDroppedImagesThroughThePage) {
  TempFolder folder;
  std::string chosen = folder.file("chosen.d88");
  std::string dropped = folder.file("dropped disk.d88");
  write_told_apart(chosen, dropped);
  std::string ini = folder.file("host.ini");
  std::string state = folder.file("state.bin");
  std::string script = "gui answer-file " + chosen + "\ngui dialog click 1009\ndrop 1010 " + dropped +
                       "\ntick 40\n" + read_sector("0x90") + read_sector("0x91") + "save " + state + "\n";
  WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " --page DISK " + shell_quote(DISK),
                                folder.file("script.txt"), script);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> sectors = {"20000: 00 00 01 00 00 00 01 01", "20000: 09 00 01 00 09 00 01 01"};
  EXPECT_EQ(run_lines(run.output, "peek\temu\t"), sectors) << run.output;
  ProfileFile saved(ini);
  EXPECT_EQ(saved.get_string("DISK", "DISK00", ""), chosen);
  EXPECT_EQ(saved.get_string("DISK", "DISK01", ""), dropped);
  EXPECT_EQ(saved.get_string("DISK", "LASTPATHFDD", ""), folder.with_slash());

  // A fresh host with an empty ini finds both again in the state.
  std::string fresh_ini = folder.file("fresh.ini");
  WhwHostRun again = run_whw_host("--ini " + shell_quote(fresh_ini) + " " + shell_quote(DISK),
                                  folder.file("again.txt"),
                                  "load " + state + "\n" + read_sector("0x90") + read_sector("0x91"));
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(run_lines(again.output, "peek\temu\t"), sectors) << again.output;
}

// An image dropped on the page while the host runs is what a host reset
// boots from and reads, not the one the ini named at the start: the page
// wrote it to the ini when it took it.
TEST(DiskPageRun, APageChoiceOutlivesAReset) {
  TempFolder folder;
  std::string first = folder.file("first.d88");
  std::string dropped = folder.file("dropped.d88");
  write_told_apart(first, dropped);
  std::string ini = folder.file("host.ini");
  write_file(ini, "[DISK]\r\nDISK00=" + first + "\r\n");
  std::string script = "drop 1009 " + dropped + "\ntick 40\nreset\n" + read_sector("0x90");
  WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " --page DISK " + shell_quote(DISK),
                                folder.file("script.txt"), script);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run_lines(run.output, "peek\temu\t"), std::vector<std::string>{"20000: 09 00 01 00 09 00 01 01"})
      << run.output;
}

// The run waits for what the page shows: the mounted image's path, then,
// once its Eject is clicked, an empty path.
TEST(DiskPageRun, AwaitTextWaitsForWhatThePageShows) {
  TempFolder folder;
  std::string image = folder.file("mounted.img");
  write_file(image, img_raw(160, 18, 2, false));
  std::string ini = folder.file("host.ini");
  write_file(ini, "[DISK]\r\nDISK00=" + image + "\r\n");
  WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " --page DISK " + shell_quote(DISK),
                                folder.file("script.txt"),
                                "await-text 1009 " + image + "\ngui dialog click 1001\nawait-text 1009\n");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("status\temu\tawait 1009 " + image + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("status\temu\tawait 1009 \n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("timed out"), std::string::npos) << run.output;
}

TEST(DiskPageRun, BadLinesAreRefused) {
  TempFolder folder;
  WhwHostRun run = run_whw_host("--page DISK " + shell_quote(DISK), folder.file("script.txt"),
                                "drop 1010\ndrop x " + folder.file("a") + "\ngui dialog click 4242\nawait-text x\n");
  EXPECT_EQ(run.status, 1) << run.output;
  for (const char* line : {"script line 1", "script line 2", "script line 3", "script line 4"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

// A pixel of a 24-bit bottom-up BMP file as 0xRRGGBB; -1 outside it.
long bmp_pixel(const std::string& bytes, int x, int y) {
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint8_t>(bytes[at + 3]) << 24);
  };
  if (bytes.size() < 54) return -1;
  int width = static_cast<int>(u32(18)), height = static_cast<int>(u32(22));
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  size_t row = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  size_t at = u32(10) + static_cast<size_t>(height - 1 - y) * row + static_cast<size_t>(x) * 3;
  if (at + 3 > bytes.size()) return -1;
  return static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at]);
}

// The real window: the page's four rows are drawn, and a click on the
// first floppy's Eject empties its path while the host ticks.
TEST(WhwHostSdl, TheDiskPageEjectsAClickedFloppy) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  std::string image = folder.file("mounted.img");
  write_file(image, img_raw(160, 18, 2, false));
  std::string ini = folder.file("host.ini");
  write_file(ini, "[DISK]\r\nDISK00=" + image + "\r\n");
  std::string shot = folder.file("shot.bmp");
  // The shot once the page is made (the shot draws the window itself).
  write_file(folder.file("gui.txt"), "wait log dialog\nscreenshot " + shot + "\n");
  // The Eject button of the first row, in the window's client area, once
  // the shot is taken. A busy host draws the page late and may miss a
  // click: clicked again, as a person would click again, while the run
  // goes on (an empty drive's Eject is disabled). The run lasts until the
  // row's path button shows the drive empty.
  Hands hands([&](Hands& hands) {
    std::string gui_log = folder.file("gui.log");
    auto shot_taken = [&] { return ("\n" + read_file(gui_log)).find("\nscreenshot") != std::string::npos; };
    if (!hands.file_holds(gui_log, shot_taken)) return;
    std::string window = hands.window("^whw-host disk[.]whw$");
    if (window.empty()) return;
    hands.until(window, [&] { hands.act("mousemove --window " + window + " 405 38 click 1"); }, gui_log,
                [] { return false; });
  });
  WhwHostRun run = run_whw_host("--ini " + shell_quote(ini) + " --page DISK " + shell_quote(DISK),
                                folder.file("script.txt"), "await-text 1009\n",
                                "RYT_BACKEND=sdl RYT_HEADLESS_SCRIPT=" + shell_quote(folder.file("gui.txt")) +
                                    " RYT_HEADLESS_LOG=" + shell_quote(folder.file("gui.log")));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("status\temu\tawait 1009 \n"), std::string::npos) << run.output;
  std::string bmp = read_file(shot);
  // Each row's path button is a blue bar (lighter under the pointer) on
  // the page's dark ground, which shows between the rows.
  long ground = bmp_pixel(bmp, 20, 66);
  ASSERT_GE(ground, 0);
  for (int y : {38, 94, 150, 206}) {
    long bar = bmp_pixel(bmp, 20, y);
    EXPECT_NE(bar, ground) << y;
    EXPECT_GT(bar & 0xFF, (bar >> 16) & 0xFF) << y;  // more blue than red
  }
  EXPECT_EQ(bmp_pixel(bmp, 20, 122), ground);
  ProfileFile saved(ini);
  EXPECT_EQ(saved.get_string("DISK", "DISK00", "unwritten"), "") << read_file(folder.file("gui.log"));
}

// How many times text stands in the file.
size_t times_in(const std::string& path, const std::string& text) {
  std::string bytes = read_file(path);
  size_t count = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
  return count;
}

// The real window: New FD image and New HD image over an image that is
// there, as a person makes them: New, START, the image clicked in the file
// dialog's list, Save. The dialog asks first; No brings the file dialog
// back and leaves the image as it was, to its last byte; Save and Yes make
// the new image in its place, and the row shows it. The host is not
// started: hard disks take new images only then.
TEST(WhwHostSdl, ANewImageOverAnImageThatIsThereIsAskedFirst) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  TempFolder folder;
  std::vector<uint8_t> wfd = img_wfd_r1({{0, img_track(0, 2, 2)}}, "KEPT");
  std::vector<uint8_t> whd = img_hd(HdKind::Whd, HdGeometry{2, 2, 4, 256});
  // A row of the page: its New button and its dialog's START, in the
  // window's client area (the dialog stands centred over the page), the
  // file dialog's title, the image there, and the row's path button.
  struct Row {
    const char* what;
    int new_y, start_y;
    std::string title, path, bytes;
    int path_id;
  };
  const Row rows[] = {
      {"New FD image", 38, 169, "FD IMAGE(*.WFD)", folder.file("kept.WFD"), std::string(wfd.begin(), wfd.end()), 1009},
      {"New HD image", 150, 146, "HD IMAGE(*.WHD)", folder.file("kept.WHD"), std::string(whd.begin(), whd.end()), 1011},
  };
  for (const Row& row : rows) write_file(row.path, row.bytes);
  std::string ini = folder.file("host.ini");
  write_file(ini, "[DISK]\r\nLASTPATHFDD=" + folder.with_slash() + "\r\nLASTPATHHDD=" + folder.with_slash() + "\r\n");
  std::string gui_log = folder.file("gui.log");
  bool kept[2] = {false, false};
  Hands hands([&](Hands& hands) {
    std::string window = hands.window("^whw-host disk[.]whw$");
    int place[4];
    if (window.empty() || !x_geometry(window, place)) return;
    auto click = [&](int x, int y) {
      hands.act("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    };
    // Acts until the log holds text `count` times; an act the host missed
    // is given again. A text that never comes ends the run, saying so.
    auto until = [&](const std::function<void()>& act, const std::string& text, size_t count) {
      if (hands.until(window, act, gui_log, [&] { return times_in(gui_log, text) >= count; })) return true;
      if (!hands.stopped()) hands.fail(window, "the log held " + text + " fewer than " + std::to_string(count) + " times");
      return false;
    };
    // Save brings the box that asks, or the file dialog's end: the hands go
    // on only once the box stands on the screen (a click sent before it
    // reaches what was there), and a dialog that ended without asking ends
    // the run, saying so.
    auto until_asked = [&](const std::function<void()>& act, const std::string& title, const std::string& asked,
                           size_t count) {
      if (!until(act, "\t" + title + "\t", count)) return false;
      if (times_in(gui_log, asked) != count) {
        hands.fail(window, "the file dialog ended without its question, the log line " + asked);
        return false;
      }
      std::string shown = "imgui\tbox shown\t" + title + "\n";
      if (hands.file_holds(gui_log, [&] { return times_in(gui_log, shown) >= count; })) return true;
      if (!hands.stopped()) hands.fail(window, "the box was never shown, the log line " + shown);
      return false;
    };
    // The file dialog (480 x 360) and the box stand centred in the window:
    // the list's second entry (the image, after ".."), Save, and the box's
    // Yes and No. No gives the dialog back, its name box taking the keys
    // again, before Save is clicked anew: a click sent sooner is lost as the
    // name box takes them.
    int left = place[2] / 2 - 240, top = place[3] / 2 - 180;
    for (size_t i = 0; i < 2; ++i) {
      const Row& row = rows[i];
      std::string asked = "box\t" + row.title + "\t" + row.path.substr(row.path.rfind('/') + 1) +
                          " already exists.\\nDo you want to replace it?\n";
      size_t opened = times_in(gui_log, "dialog\topen\t");
      if (!until([&] { click(472, row.new_y); }, "dialog\topen\t", opened + 1) ||
          !until([&] { click(328, row.start_y); }, "imgui\tname box\t" + row.title + "\n", 1) ||
          !until_asked([&] {
            click(left + 100, top + 74);
            click(left + 48, top + 342);
          }, row.title, asked, 1) ||
          !until([&] { click(place[2] / 2 - 45, place[3] / 2 + 28); }, "imgui\tname box\t" + row.title + "\n", 2) ||
          !until_asked([&] { click(left + 48, top + 342); }, row.title, asked, 2))
        return;
      kept[i] = read_file(row.path) == row.bytes;
      if (!until([&] { click(place[2] / 2 - 133, place[3] / 2 + 28); }, "filedialog\t" + row.title + "\t" + row.path + "\n", 1))
        return;
    }
  });
  WhwHostRun run = run_whw_host("--off --ini " + shell_quote(ini) + " --page DISK " + shell_quote(DISK),
                                folder.file("script.txt"),
                                "await-text 1009 " + rows[0].path + "\nawait-text 1011 " + rows[1].path + "\n",
                                "RYT_BACKEND=sdl RYT_HEADLESS_LOG=" + shell_quote(gui_log));
  ASSERT_EQ(hands.failure(), "") << run.output << read_file(gui_log);
  ASSERT_EQ(run.status, 0) << run.output;
  std::string log = read_file(gui_log);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_NE(run.output.find("status\temu\tawait " + std::to_string(rows[i].path_id) + " " + rows[i].path + "\n"),
              std::string::npos)
        << run.output << log;
    EXPECT_TRUE(kept[i]) << log;
    EXPECT_TRUE(read_file(rows[i].path) != rows[i].bytes);
  }
  std::vector<uint8_t> made_fd = img_wfd_r0({}, "New FD Image");
  EXPECT_TRUE(read_file(rows[0].path) == std::string(made_fd.begin(), made_fd.end()));
  std::string made_hd = read_file(rows[1].path);
  EXPECT_EQ(made_hd.size(), 512u + 80u * 8 * 131072);  // the dialog's 80 MB
  EXPECT_EQ(made_hd.substr(16, 13), std::string("New HD Image", 13));
}

}  // namespace
}  // namespace disk_page_run_test
