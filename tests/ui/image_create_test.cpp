#include "ui/image_create.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/notices.h"
#include "devices/fdc.h"
#include "platform/gui_dialog.h"
#include "machine/settings.h"
#include "support/device_bus.h"
#include "support/headless_log.h"
#include "support/interface_language.h"
#include "support/killed_mid_write.h"
#include "support/temp_folder.h"

namespace image_create_test {
namespace {

FloppyGeometry geometry(int32_t type) {
  FloppyGeometry g{type, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(ui_fd_image_geometry(&g));
  return g;
}

uint8_t at(const std::string& s, size_t offset) { return static_cast<uint8_t>(s[offset]); }

TEST(ImageCreate, GeometryTable) {
  struct Case {
    int32_t type, bytes, sectors, cylinders, total, fat;
    uint8_t media;
    int32_t root;
  };
  const Case cases[] = {
      {0, 512, 8, 80, 1280, 2, 0xFB, 112},
      {1, 1024, 8, 77, 1232, 2, 0xFE, 192},
      {2, 512, 9, 80, 1440, 3, 0xF9, 112},
      {3, 512, 18, 80, 2880, 9, 0xF0, 224},
  };
  for (const Case& c : cases) {
    FloppyGeometry g = geometry(c.type);
    EXPECT_EQ(g.bytes_per_sector, c.bytes);
    EXPECT_EQ(g.sectors_per_track, c.sectors);
    EXPECT_EQ(g.cylinders, c.cylinders);
    EXPECT_EQ(g.total_sectors, c.total);
    EXPECT_EQ(g.sectors_per_fat, c.fat);
    EXPECT_EQ(g.media_byte, c.media);
    EXPECT_EQ(g.root_entries, c.root);
  }
  FloppyGeometry bad{4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ui_fd_image_geometry(&bad));
  bad.type = -1;
  EXPECT_FALSE(ui_fd_image_geometry(&bad));
}

TEST(ImageCreate, FormattedRaw144) {
  TempFolder folder;
  // Over a larger file: exactly the new image remains.
  write_file(folder / "a.img", std::string(2000000, 'x'));
  ASSERT_TRUE(ui_fd_image_write(folder.file("a.img"), 3, false, true));
  std::string image = read_file(folder / "a.img");
  ASSERT_EQ(image.size(), 1474560u);
  const std::vector<std::pair<size_t, uint8_t>> boot = {{0x00, 0x00}, {0x0B, 0x00}, {0x0C, 0x02}, {0x0D, 1}, {0x0E, 1},
                                                        {0x10, 2}, {0x11, 0xE0}, {0x13, 0x40}, {0x14, 0x0B}, {0x15, 0xF0},
                                                        {0x16, 9}, {0x18, 18}, {0x1A, 2}, {0x1FE, 0}, {0x1FF, 0}};
  for (auto [offset, value] : boot) EXPECT_EQ(at(image, offset), value) << std::hex << offset;
  for (size_t sector : {1u, 10u}) {
    EXPECT_EQ(image.substr(sector * 512, 4), std::string("\xF0\xFF\xFF\x00", 4)) << sector;
    EXPECT_EQ(image.substr(sector * 512 + 4, 508), std::string(508, '\0'));
  }
  // The root directory: 14 sectors from track 1, sector 2.
  size_t root = (18 + 1) * 512;
  EXPECT_EQ(image.substr(root, 64), std::string(32, '\0') + '\0' + std::string(31, '\xF6'));
  EXPECT_EQ(at(image, root + 13 * 512 + 32), 0x00);
  EXPECT_EQ(at(image, root + 13 * 512 + 33), 0xF6);
  EXPECT_EQ(at(image, root + 14 * 512), 0xE5);
  EXPECT_EQ(image.substr(36 * 512), std::string(image.size() - 36 * 512, '\xE5'));

  // mtools reads it as an empty FAT volume.
  std::string command = "MTOOLS_SKIP_CHECK=1 mdir -i '" + folder.file("a.img") + "' :: 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char line[256];
  while (fgets(line, sizeof line, pipe)) listing += line;
  EXPECT_EQ(pclose(pipe), 0) << listing;
  EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
  EXPECT_NE(listing.find("bytes free"), std::string::npos) << listing;
}

TEST(ImageCreate, D88Images) {
  struct Case {
    int32_t type;
    size_t size;
    uint8_t media, n;
    int32_t sectors, sector_size;
  };
  const Case cases[] = {
      {1, 1281968, 0x20, 3, 8, 1024},
      {3, 688 + 160 * 18 * 528, 0x20, 2, 18, 512},
      {0, 688 + 160 * 8 * 528, 0x10, 2, 8, 512},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    ASSERT_TRUE(ui_fd_image_write(folder.file("a.d88"), c.type, true, false));
    std::string image = read_file(folder / "a.d88");
    ASSERT_EQ(image.size(), c.size) << c.type;
    EXPECT_EQ(at(image, 0x1B), c.media);
    EXPECT_EQ(static_cast<uint32_t>(at(image, 0x1C) | at(image, 0x1D) << 8 | at(image, 0x1E) << 16), c.size);
    size_t track_bytes = static_cast<size_t>(c.sectors) * (c.sector_size + 16);
    EXPECT_EQ(at(image, 0x20 + 4) | at(image, 0x21 + 4) << 8, static_cast<int>((688 + track_bytes) & 0xFFFF));
    for (size_t header = 688; header < image.size(); header += c.sector_size + 16) {
      ASSERT_EQ(at(image, header + 3), c.n) << header;
      ASSERT_EQ(at(image, header + 4), c.sectors);
      ASSERT_EQ(at(image, header + 14) | at(image, header + 15) << 8, c.sector_size);
      ASSERT_EQ(at(image, header + 16), 0xE5);
    }
    // The drive takes it as the type it was made as.
    ASSERT_FALSE(fdc_mount_image(folder.file("a.d88"), 0, false));
    EXPECT_EQ(fdc_drives[0].media_type, c.type);
    fdc_eject(0);
  }
}

TEST(ImageCreate, UnformattedRawIsAllEmpty) {
  TempFolder folder;
  const size_t sizes[] = {655360, 1261568, 737280, 1474560};
  for (int32_t type = 0; type < 4; ++type) {
    ASSERT_TRUE(ui_fd_image_write(folder.file("a.img"), type, false, false));
    std::string image = read_file(folder / "a.img");
    EXPECT_EQ(image, std::string(sizes[type], '\xE5')) << type;
    ASSERT_FALSE(fdc_mount_image(folder.file("a.img"), 1, false));
    EXPECT_EQ(fdc_drives[1].media_type, type);
    // A mounted image is its drive's: the next new one of the name waits for the eject.
    EXPECT_FALSE(ui_fd_image_write(folder.file("a.img"), type, false, false));
    fdc_eject(1);
  }
}

TEST(ImageCreate, HardDiskAndCardImages) {
  TempFolder folder;
  write_file(folder / "a.h0", std::string(12 * 1024 * 1024, 'x'));
  std::vector<uint32_t> progress;
  ASSERT_TRUE(ui_hd_image_write(folder.file("a.h0"), 5, [&](uint32_t done, uint32_t total) {
    EXPECT_EQ(total, 10u);
    progress.push_back(done);
    return true;
  }));
  EXPECT_EQ(read_file(folder / "a.h0"), std::string(10485760, '\0'));
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_EQ(progress.back(), 9u);
  EXPECT_FALSE(ui_hd_image_write(folder.file("b.h0"), 0, nullptr));
  EXPECT_FALSE(ui_hd_image_write(folder.file("b.h0"), 4097, nullptr));
  ASSERT_TRUE(ui_icm_image_write(folder.file("c.icm"), 16));
  EXPECT_EQ(read_file(folder / "c.icm"), std::string(16 * 1024 * 1024, '\xFF'));
  EXPECT_FALSE(ui_icm_image_write(folder.file("d.icm"), 12));
}

// A new hard-disk image killed half-way leaves its temporary; the next new
// image of that name removes it and leaves nothing but itself.
TEST(ImageWriters, TheNextNewImageOfANameRemovesWhatAKilledOneLeft) {
  TempFolder folder;
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
    return names;
  };
  ASSERT_TRUE(killed_mid_write(1024 * 1024, [&] { ui_hd_image_write(folder.file("new.h0"), 10, nullptr); }));
  std::vector<std::string> left = entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("new.h0.tmp.", 0), 0u) << left[0];
  ASSERT_TRUE(ui_hd_image_write(folder.file("new.h0"), 10, nullptr));
  EXPECT_EQ(entries(), std::vector<std::string>{"new.h0"});
  EXPECT_EQ(std::filesystem::file_size(folder / "new.h0"), 10u * 1024 * 1024);
}

// A new image that cannot be written is told in a box naming it and why.
TEST(ImageCreate, ANewImageThatCannotBeWrittenIsTold) {
  InterfaceLanguage english(1);
  app_notices_reset_for_test();
  TempFolder folder;
  HeadlessLog log;
  EXPECT_FALSE(ui_fd_image_write(folder.file("gone/a.d88"), 1, true, false));
  EXPECT_FALSE(ui_hd_image_write(folder.file("gone/b.h0"), 10, nullptr));
  app_show_notices();
  log.stop();
  const std::string reason = "\\nThe folder is not there (any more).";
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"RYT window\tThe new image could not be written.\\n" +
                                                      folder.file("gone/a.d88") + reason +
                                                      "\\n\\nThe new image could not be written.\\n" +
                                                      folder.file("gone/b.h0") + reason});
}

// The dialogs, each answered by a list of actions on the open dialog.
class ImageDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // No window, message or quit another test left: a quit stops a write.
    gui_reset_for_test();
    ui_image_dialogs_register();
  }
  void TearDown() override { gui_set_dialog_driver(nullptr); }
  // Acts on the dialog when it opens; notes its id and caption.
  void answer(const std::vector<std::string>& actions) {
    gui_set_dialog_driver([this, actions](WindowHandle dialog) {
      opened_id = gui_dialog_id(dialog);
      for (const std::string& action : actions) {
        std::string error;
        EXPECT_TRUE(gui_dialog_act(action, &error)) << action << ": " << error;
        if (action.starts_with("spin")) spun_text = gui_dlg_text(dialog, 1137);
      }
    });
  }
  int opened_id = 0;
  std::string spun_text;
};

TEST_F(ImageDialogTest, FloppyTypesAndFormatGiveTheWritersImages) {
  struct Case {
    int english;
    std::vector<std::string> actions;
    bool d88;
    bool written;
    int32_t type;
    bool formatted;
  };
  const Case cases[] = {
      {1, {"click 1186", "click 1189", "ok"}, false, true, 3, true},
      // Every opening starts at 2HD 1.2 MB without the format.
      {0, {"ok"}, false, true, 1, false},
      {0, {"click 1187", "ok"}, true, true, 0, false},
      {1, {"click 1188", "click 1189", "ok"}, true, true, 2, true},
      {0, {"click 1189", "click 1188", "cancel"}, false, false, 0, false},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    app_ui_english = c.english;
    std::filesystem::remove(folder / "a.img");
    answer(c.actions);
    EXPECT_EQ(ui_fd_image_create(0, folder.file("a.img"), c.d88), c.written) << c.actions[0];
    EXPECT_EQ(opened_id, c.english ? 157 : 156);
    if (!c.written) {
      EXPECT_FALSE(std::filesystem::exists(folder / "a.img"));
      continue;
    }
    std::vector<uint8_t> golden = ui_fd_image_bytes(geometry(c.type), c.d88, c.formatted);
    std::string image = read_file(folder / "a.img");
    EXPECT_TRUE(image == std::string(golden.begin(), golden.end())) << c.actions[0];
  }
}

TEST_F(ImageDialogTest, HardDiskSizeIsTypedOrSpun) {
  struct Case {
    int english;
    std::vector<std::string> actions;
    size_t size;  // 0: cancelled
  };
  const Case cases[] = {
      {1, {"text 1137 5", "ok"}, 10485760},
      {0, {"text 1137 abc", "ok", "cancel"}, 0},
      {1, {"text 1137 0", "ok"}, 0},
      {0, {"text 1137 12", "spin 1138 +1", "cancel"}, 0},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    app_ui_english = c.english;
    std::filesystem::remove(folder / "a.h0");
    answer(c.actions);
    EXPECT_EQ(ui_hd_image_create(0, folder.file("a.h0")), c.size != 0) << c.actions[0];
    EXPECT_EQ(opened_id, c.english ? 145 : 144);
    if (c.size) {
      EXPECT_EQ(read_file(folder / "a.h0"), std::string(c.size, '\0'));
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder / "a.h0")) << c.actions[0];
    }
  }
  // The spin counts on from the typed number, and shows where it is.
  EXPECT_EQ(spun_text, "13");
}

// A size below the minimum becomes it; a number outside 1 to the maximum
// is refused; anything else is no number (refused as well).
TEST(ImageCreate, TypedHardDiskSizes) {
  struct Case {
    const char* text;
    TypedNumber kind;
    uint32_t megabytes;
  };
  const Case cases[] = {
      {"40", TypedNumber::IN_RANGE, 40},       {" 100 ", TypedNumber::IN_RANGE, 100},
      {"5", TypedNumber::IN_RANGE, 10},        {"1", TypedNumber::IN_RANGE, 10},
      {"4096", TypedNumber::IN_RANGE, 4096},   {"0", TypedNumber::OUT_OF_RANGE, 0},
      {"-20", TypedNumber::OUT_OF_RANGE, 0},   {"4097", TypedNumber::OUT_OF_RANGE, 0},
      {"99999", TypedNumber::OUT_OF_RANGE, 0}, {"99999999999999999999", TypedNumber::OUT_OF_RANGE, 0},
      {"", TypedNumber::NOT_A_NUMBER, 0},      {"abc", TypedNumber::NOT_A_NUMBER, 0},
      {"12MB", TypedNumber::NOT_A_NUMBER, 0},  {"1.5", TypedNumber::NOT_A_NUMBER, 0},
  };
  for (const Case& c : cases) {
    uint32_t megabytes = 0;
    EXPECT_EQ(ui_hd_image_size_from_text(c.text, &megabytes), c.kind) << c.text;
    EXPECT_EQ(megabytes, c.megabytes) << c.text;
  }
}

// A size that is no whole number in range is refused with a box that names
// the range, and the dialog stays for another; one below the minimum is
// written as the minimum, which the box then shows.
TEST_F(ImageDialogTest, ASizeThatIsNoWholeNumberInRangeIsRefusedAndTheDialogStays) {
  const char* refused[] = {"99999", "0", "abc", "", "40.5", "100MB", "1 GB"};
  InterfaceLanguage english(1);
  HeadlessLog log;
  TempFolder folder;
  std::string shown;
  gui_set_dialog_driver([&](WindowHandle dialog) {
    std::string error;
    for (const char* text : refused) {
      EXPECT_TRUE(gui_dialog_act(std::string("text 1137 ") + text, &error));
      EXPECT_TRUE(gui_dialog_act("ok", &error));
      EXPECT_EQ(gui_top_dialog(), dialog) << text;  // still open
      EXPECT_FALSE(std::filesystem::exists(folder / "a.h0")) << text;
    }
    EXPECT_TRUE(gui_dialog_act("text 1137 5", &error));
    EXPECT_TRUE(gui_dialog_act("ok", &error));
    shown = gui_dlg_text(dialog, 1137);
  });
  EXPECT_TRUE(ui_hd_image_create(0, folder.file("a.h0")));
  log.stop();
  EXPECT_EQ(log.lines("box"),
            std::vector<std::string>(std::size(refused), "RYT window\tType a number from 10 to 4096."));
  EXPECT_EQ(shown, "10");
  EXPECT_EQ(std::filesystem::file_size(folder / "a.h0"), 10u << 20);
}

// While the image is written the bar shows and the window's messages are
// served.
LResult probe_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_USER) {
    WindowHandle dialog = gui_top_dialog();
    *reinterpret_cast<int*>(lparam) = gui_dlg_enabled(dialog, 1139) && gui_dlg_enabled(dialog, 1140) ? 1 : 2;
    return 0;
  }
  return gui_def_window_proc(window, message, wparam, lparam);
}

TEST_F(ImageDialogTest, TheWriteShowsItsProgressAndServesMessages) {
  gui_register_class(WindowClass{"Probe", probe_proc, 0, 0, 0});
  WindowHandle probe = gui_create_window("Probe", "", 0, 0, 0, 10, 10, 0);
  int seen = 0;
  gui_set_dialog_driver([&](WindowHandle dialog) {
    EXPECT_FALSE(gui_dlg_enabled(dialog, 1140));
    gui_post_message(probe, WM_USER, 0, reinterpret_cast<LParam>(&seen));
    std::string error;
    EXPECT_TRUE(gui_dialog_act("text 1137 10", &error));
    EXPECT_TRUE(gui_dialog_act("ok", &error));
  });
  TempFolder folder;
  EXPECT_TRUE(ui_hd_image_create(0, folder.file("a.h0")));
  EXPECT_EQ(seen, 1);
}

// Cancel, the close box or the program's end while a large image is
// written: the write stops at once, no file is left, the bar stays where
// the write got to and the dialog ends as cancelled.
LResult stop_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_USER) {
    // What chooses the image is shut while it is written: no second write
    // starts inside the first.
    EXPECT_FALSE(gui_dlg_enabled(gui_top_dialog(), IDOK));
    EXPECT_FALSE(gui_dlg_enabled(gui_top_dialog(), 1137));
    if (wparam == 0) gui_post_quit_message(0);
    std::string error;
    if (wparam != 0) {
      EXPECT_TRUE(gui_dialog_act(wparam == 1 ? "cancel" : "close", &error)) << error;
    }
    *reinterpret_cast<int*>(lparam) = gui_dlg_pos(gui_top_dialog(), 1140);
    return 0;
  }
  return gui_def_window_proc(window, message, wparam, lparam);
}

TEST_F(ImageDialogTest, CancellingTheWriteStopsItAndLeavesNoFile) {
  gui_register_class(WindowClass{"Stopper", stop_proc, 0, 0, 0});
  WindowHandle stopper = gui_create_window("Stopper", "", 0, 0, 0, 10, 10, 0);
  for (WParam how : {1, 2, 0}) {  // Cancel, the close box, the program's end
    TempFolder folder;
    int bar_at_stop = -1, bar_at_end = -1;
    gui_set_dialog_driver([&](WindowHandle dialog) {
      // Answered while the first blocks are written.
      gui_post_message(stopper, WM_USER, how, reinterpret_cast<LParam>(&bar_at_stop));
      std::string error;
      EXPECT_TRUE(gui_dialog_act("text 1137 100", &error));
      EXPECT_TRUE(gui_dialog_act("ok", &error));
      bar_at_end = gui_dlg_pos(dialog, 1140);
    });
    EXPECT_FALSE(ui_hd_image_create(0, folder.file("a.h0"))) << how;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << how;
    EXPECT_EQ(bar_at_end, bar_at_stop) << how;
    EXPECT_LT(bar_at_end, 100) << how;
    GuiMessage quit;
    while (gui_peek_message(&quit, true)) {
    }
  }
}

TEST_F(ImageDialogTest, CardSizeChoice) {
  struct Case {
    int english;
    std::vector<std::string> actions;
    uint32_t megabytes;
  };
  const Case cases[] = {
      {1, {"ok"}, 8},
      {0, {"click 1231", "ok"}, 16},
      {1, {"click 1231", "click 1230", "ok"}, 8},
      {0, {"click 1231", "cancel"}, 0},
  };
  for (const Case& c : cases) {
    app_ui_english = c.english;
    answer(c.actions);
    EXPECT_EQ(ui_icm_size_choice(), c.megabytes) << c.actions[0];
    EXPECT_EQ(opened_id, c.english ? 191 : 190);
  }
}

// A new formatted D88 disk reads back its boot sector through the drive.
class ImageCreateRead : public DeviceBusTest {};

TEST_F(ImageCreateRead, FormattedD88BootSector) {
  TempFolder folder;
  ASSERT_TRUE(ui_fd_image_write(folder.file("a.d88"), 3, true, true));
  settings.FDspeedCompatible = 0;
  fdc_init();
  ASSERT_FALSE(fdc_mount_image(folder.file("a.d88"), 0, false));
  io_out(0x20C, 1, 0x11);  // drive 0, motor on
  io_out(0x208, 1, 0);     // high density, side 0
  dma_state.mode[0] = 0x44;
  dma_state.cur_addr[0] = 0x8000;
  dma_state.mask = 0x0E;
  io_out(0x204, 1, 1);
  io_out(0x200, 1, 0x80);
  ASSERT_EQ(io_in(0x200, 1) & 0xFF, 0x01u);
  while (dma_state.to_move[0]) dma_service_channel0();
  EXPECT_EQ(ram(0x8000)[0x0C], 2);
  EXPECT_EQ(ram(0x8000)[0x11], 0xE0);
  EXPECT_EQ(ram(0x8000)[0x15], 0xF0);
  EXPECT_EQ(ram(0x8000)[0x18], 18);
  fdc_eject(0);
}

}  // namespace
}  // namespace image_create_test
