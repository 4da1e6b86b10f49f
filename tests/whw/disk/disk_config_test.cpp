// Section DISK, the DISK SETTING dialog, the floppy status items and the
// state block.
#include <gtest/gtest.h>

#include <thread>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gui_dialog.h"
#include "platform/profile.h"
#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/disk/fdd_real.h"
#include "plugins/whw/include/whw_exports.h"
#include "support/ends_in_time.h"
#include "tests/whw/disk/disk_fixture.h"
#include "tests/whw/disk/image_builders.h"

extern "C" int DeviceConfig(WhwWindow parent);

namespace disk_config_test {
namespace {

using DiskConfigTest = DiskTest;

// Drive 0 has no keys at all and so shows the defaults, while drive 1 has each of its three keys
// set away from them. The lower-case q also proves that the letter is raised to a capital on
// reading.
TEST_F(DiskConfigTest, DefaultsForMissingKeys) {
  write_file(folder.file("host.ini"), "[DISK]\r\nDISK01=/x/b.d88\r\nszFdd01=q\r\nbyType01=1\r\nblnImage01=0\r\n"
                                      "FDWAIT=2\r\n");
  DiskConfig config;
  disk_config_read(config, folder.file("host.ini"));
  EXPECT_EQ(config.image_paths[0], "");
  EXPECT_EQ(config.image_paths[1], "/x/b.d88");
  EXPECT_EQ(config.drives[0].image_mode, 1u);  // blnImage00 missing: image mode
  EXPECT_EQ(config.drives[0].drive_letter, "A");
  EXPECT_EQ(config.drives[0].drive_kind, 0);
  EXPECT_EQ(config.drives[1].image_mode, 0u);
  EXPECT_EQ(config.drives[1].drive_letter, "Q");
  EXPECT_EQ(config.drives[1].drive_kind, 1);
  EXPECT_EQ(config.fd_wait, 1u);  // any first character but '0'
  EXPECT_EQ(config.quillmar_path, "");
}

// Only the first character counts, raised to a capital: "Z:" gives Z. Anything that does not begin
// with a letter falls back to A, so the device path of C: gives A and not C, because it begins
// with a backslash.
TEST_F(DiskConfigTest, DriveLettersAreLettersOnly) {
  for (auto [value, letter] : std::vector<std::pair<std::string, std::string>>{
           {"", "A"}, {"b", "B"}, {"Z:", "Z"}, {"1", "A"}, {"\\\\.\\C:", "A"}, {"/dev/fd0", "A"}})
    EXPECT_EQ(disk_config_drive_letter(value), letter) << value;
}

// The callback edits a config that already holds the file's values or the defaults, and the whole
// section is then written. Drive 0 is left alone here and still comes out as blnImage00=1,
// szFdd00=A, byType00=0.
TEST_F(DiskConfigTest, WritesEveryKeyInOrder) {
  ASSERT_TRUE(disk_config_update(folder.file("host.ini"), [](DiskConfig& config) {
    config.image_paths[2] = "/h/a.whd";
    config.last_path_fdd = "/f/";
    config.quillmar_path = "q.exe";
    config.drives[1] = DiskConfigDrive{0, "C", 1};
    config.fd_wait = 1;
  }));
  EXPECT_EQ(read_file(folder.file("host.ini")),
            "[DISK]\r\nDISK00=\r\nDISK01=\r\nDISK02=/h/a.whd\r\nDISK03=\r\nLASTPATHFDD=/f/\r\nLASTPATHHDD=\r\n"
            "QUILLMAR=q.exe\r\nblnImage00=1\r\nszFdd00=A\r\nbyType00=0\r\nblnImage01=0\r\nszFdd01=C\r\n"
            "byType01=1\r\nFDWAIT=1\r\n");
}

// Two writers of one ini file, as two plug-ins of one host: the disk's
// settings edited in place while another plug-in adds keys of its own. A
// few hundred rounds each, and no key of either is lost.
TEST_F(DiskConfigTest, TwoWritersOfOneFileLoseNothing) {
  // Each round is a complete read, change and write of the file on both threads, so an update that
  // is not exclusive would sooner or later write back a copy without the other's newest key.
  constexpr int ROUNDS = 200;
  std::string ini = folder.file("host.ini");
  std::thread other([&] {
    // A new key name each round makes a loss countable: one dropped write leaves 199 keys instead
    // of 200.
    for (int i = 0; i < ROUNDS; ++i) profile_write_string("KEY", "K" + std::to_string(i), "1", ini);
  });
  for (int i = 0; i < ROUNDS; ++i)
    disk_config_update(ini, [&](DiskConfig& config) { config.image_paths[0] = "/fd/" + std::to_string(i); });
  // Both writers must be done before the file is read, or the counts below would depend on timing.
  other.join();
  ProfileFile file(ini);
  EXPECT_EQ(file.keys("KEY").size(), static_cast<size_t>(ROUNDS));
  EXPECT_EQ(file.get_string("DISK", "DISK00", ""), "/fd/" + std::to_string(ROUNDS - 1));
  // Four DISK paths, two LASTPATH keys, QUILLMAR, three keys for each of two drives and FDWAIT
  // make 14; more would mean duplicated keys.
  EXPECT_EQ(file.keys("DISK").size(), 14u);
}

// A bare or relative value is resolved against the folder of the ini file, with backslashes turned
// into slashes. A leading backslash alone does not make a path absolute, but a drive letter or a
// leading slash does, and such a value is returned unchanged. Empty stays empty rather than
// becoming the folder.
TEST_F(DiskConfigTest, QuillmarPathResolution) {
  std::string folder_path = folder.file("conf");
  mkdir(folder_path.c_str(), 0755);
  struct Case {
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\Tools\\q.exe", "C:\\Tools\\q.exe"},
      {"/opt/q/q.exe", "/opt/q/q.exe"},
      {"q.exe", folder_path + "/q.exe"},
      {"\\q.exe", folder_path + "/q.exe"},
      {"tools\\q.exe", folder_path + "/tools/q.exe"},
  };
  for (const Case& c : cases) {
    DiskConfig config;
    config.ini_path = folder_path + "/host.ini";
    config.quillmar_path = c.value;
    EXPECT_EQ(disk_config_quillmar_path(config), c.expected) << c.value;
  }
}

// The dialog is driven as a user would: each case acts on the open dialog.
struct SettingCase {
  const char* name;
  // Commands for gui_dialog_act, naming controls by number: 1036 and 1037 choose the source of
  // drives 0 and 1, 1038 and 1039 their kind, 1040 holds the QUILLMAR path, 1041 browses for it
  // and 1042 is the FDWAIT check box.
  std::vector<std::string> actions;
  int result;
};

TEST_F(DiskConfigTest, SettingDialog) {
  const std::string ini = folder.file("host.ini");
  // Most keys are missing on purpose: a save would add them, so even an unchanged save after
  // Cancel would show up in the byte comparison.
  const std::string before = "[DISK]\r\nDISK00=/keep.d88\r\nblnImage01=0\r\nszFdd01=D\r\nbyType01=1\r\n";
  std::vector<std::string> dumps;
  const SettingCase cases[] = {
      {"save", {"select 1036 3", "select 1039 0", "text 1040 /opt/q", "click 1042", "ok"}, IDOK},
      {"image file again", {"select 1037 0", "ok"}, IDOK},
      {"browse", {"click 1041", "ok"}, IDOK},
      {"cancel", {"select 1036 5", "click 1042", "cancel"}, IDCANCEL},
      {"close", {"select 1036 5", "close"}, IDCANCEL},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for each case, so that what one case saves is not the starting point of the next.
    write_file(ini, before);
    SetPath(ini.c_str());
    // Guards against an empty pass: if the dialog never opened, none of the expectations inside
    // the driver would run.
    bool seen = false;
    gui_set_dialog_driver([&](WindowHandle dialog) {
      seen = true;
      // What the dialog shows at first.
      EXPECT_EQ(gui_dlg_row_count(dialog, 1036), 27);
      // Row 0 is the image choice and the letters follow, so there are 1 + 26 = 27 rows and a
      // letter's row is its place in the alphabet: D is 4, Z is 26.
      EXPECT_EQ(gui_dlg_row_text(dialog, 1036, 0, 0), "Image File");
      EXPECT_EQ(gui_dlg_row_text(dialog, 1036, 26, 0), "Z");
      EXPECT_EQ(gui_dlg_sel(dialog, 1036), 0);
      EXPECT_EQ(gui_dlg_sel(dialog, 1037), 4);  // D
      // The kind matters only for a real drive, so its list is disabled while the drive is set to
      // an image file.
      EXPECT_FALSE(gui_dlg_enabled(dialog, 1038));
      EXPECT_TRUE(gui_dlg_enabled(dialog, 1039));
      EXPECT_EQ(gui_dlg_sel(dialog, 1039), 1);
      EXPECT_FALSE(gui_dlg_checked(dialog, 1042));
      for (const std::string& action : c.actions) {
        std::string error;
        EXPECT_TRUE(gui_dialog_act(action, &error)) << action << ": " << error;
        // The kind list must follow the choice at once, while the dialog is still open, not just
        // after OK.
        if (action == "select 1036 3") {
          EXPECT_TRUE(gui_dlg_enabled(dialog, 1038));
        }
        if (action == "select 1037 0") {
          EXPECT_FALSE(gui_dlg_enabled(dialog, 1039));
        }
        if (action == "click 1041") {
          GuiFileDialog asked = gui_last_file_dialog();
          EXPECT_EQ(asked.name, "Quillmar.exe");
          EXPECT_EQ(asked.filters, (std::vector<std::pair<std::string, std::string>>{{"EXE FILES", "*.EXE"},
                                                                                      {"ALL FILES", "*.*"}}));
        }
      }
    });
    if (std::string(c.name) == "browse") {
      // The answer has to be queued before DeviceConfig runs, because the click on 1041 asks for a
      // file from inside the driver.
      ASSERT_TRUE(gui_queue_answers("answer-file /chosen/Q.EXE"));
    }
    EXPECT_EQ(DeviceConfig(0), c.result);
    // The driver captures this round's locals by reference, so it must be removed before they go
    // out of scope.
    gui_set_dialog_driver(nullptr);
    EXPECT_TRUE(seen);
    std::string after = read_file(ini);
    ProfileFile saved(ini);
    if (c.result == IDCANCEL) {
      EXPECT_EQ(after, before);
    } else if (std::string(c.name) == "save") {
      EXPECT_EQ(saved.get_string("DISK", "blnImage00", ""), "0");
      EXPECT_EQ(saved.get_string("DISK", "szFdd00", ""), "C");
      EXPECT_EQ(saved.get_string("DISK", "byType01", ""), "0");
      EXPECT_EQ(saved.get_string("DISK", "QUILLMAR", ""), "/opt/q");
      EXPECT_EQ(saved.get_string("DISK", "FDWAIT", ""), "1");
      // The dialog has no field for image paths, yet a save must carry them over from the file.
      EXPECT_EQ(saved.get_string("DISK", "DISK00", ""), "/keep.d88");
    } else if (std::string(c.name) == "image file again") {
      EXPECT_EQ(saved.get_string("DISK", "blnImage01", ""), "1");
      // Going back to an image file also resets the stored letter, which was D before.
      EXPECT_EQ(saved.get_string("DISK", "szFdd01", ""), "A");
    } else {
      EXPECT_EQ(saved.get_string("DISK", "QUILLMAR", ""), "/chosen/Q.EXE");
    }
  }
}

TEST_F(DiskConfigTest, DeviceConfigKeepsTheMountedImages) {
  const std::string ini = folder.file("host.ini");
  write_file(ini, "[DISK]\r\nDISK00=/a.d88\r\n");
  SetPath(ini.c_str());
  // Gives the test something to lose: applying the new settings must not close a drive whose own
  // settings did not change.
  fdd_real_open(drive(0), 1, 0);  // a medium in the drive
  gui_set_dialog_driver([](WindowHandle) {
    std::string error;
    // Drive 1 starts on an image file, so its letter is chosen first; that is what enables the
    // kind list used next.
    EXPECT_TRUE(gui_dialog_act("select 1037 2", &error)) << error;
    EXPECT_TRUE(gui_dialog_act("select 1039 1", &error)) << error;
    EXPECT_TRUE(gui_dialog_act("ok", &error)) << error;
  });
  write_file(ini, "[DISK]\r\nDISK00=/other.d88\r\n");  // changed meanwhile: paths are not taken
  DeviceConfig(0);
  gui_set_dialog_driver(nullptr);
  // Memory still holds the path read before the file changed, while the choices for drive 1 below
  // are taken over.
  EXPECT_EQ(disk.image_path[0], "/a.d88");
  EXPECT_TRUE(fdd_has_medium(drive(0)));
  EXPECT_EQ(disk.settings[1].image_mode, 0u);
  EXPECT_EQ(disk.settings[1].drive_letter, "B");
  EXPECT_EQ(disk.settings[1].drive_kind, 1);
}

// Each text is padded to six characters. An image drive shows dashes, and a real drive offers Set
// or Eject depending on real_media.
TEST_F(DiskConfigTest, StatusItems) {
  char text[16];
  disk_fdd_item_text<0>(text);
  EXPECT_STREQ(text, "  --  ");
  disk.settings[1].image_mode = 0;
  disk_fdd_item_text<1>(text);
  EXPECT_STREQ(text, "Set   ");
  disk.settings[1].real_media = 1;
  disk_fdd_item_text<1>(text);
  EXPECT_STREQ(text, "Eject ");
}

// A block as disk_state_save writes it.
struct StateBlock {
  // Layout: a 7-byte tag, four 260-byte paths from offset 7, then from 7 + 4 × 260 = 1047 two
  // cylinders, two heads and two slots, one byte each.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(DISK_STATE_SIZE, 0);
  // Seven bytes for six characters: the closing NUL belongs to the tag.
  StateBlock() { std::memcpy(bytes.data(), "000808", 7); }
  // Copies the characters without a NUL and leaves the rest of the field as it was. The path must
  // be shorter than 260 bytes, and a shorter path written over a longer one would keep the old
  // tail.
  void path(uint32_t i, const std::string& p) { std::memcpy(bytes.data() + 7 + i * 260, p.data(), p.size()); }
  void drive(uint32_t i, uint8_t c, uint8_t h, uint8_t slot) {
    bytes[1047 + i] = c;
    bytes[1049 + i] = h;
    bytes[1051 + i] = slot;
  }
};

TEST_F(DiskConfigTest, StateSaveWritesPathsAndPositions) {
  disk.image_path[1] = "/b/image.d88";
  disk.image_path[3] = "/h/disk.whd";
  drive(0).cylinder = 5, drive(0).head = 1, drive(0).slot = 7;
  drive(1).cylinder = 79, drive(1).head = 0, drive(1).slot = 17;
  // The 0xAA filling shows that the save writes the whole block, including the zeros behind each
  // path.
  std::vector<uint8_t> saved(DISK_STATE_SIZE, 0xAA);
  disk_state_save(saved.data());
  StateBlock expected;
  expected.path(1, "/b/image.d88");
  expected.path(3, "/h/disk.whd");
  expected.drive(0, 5, 1, 7);
  expected.drive(1, 79, 0, 17);
  EXPECT_EQ(saved, expected.bytes);
}

TEST_F(DiskConfigTest, StateWithAnotherTagIsRefused) {
  disk.image_path[0] = "/kept.d88";
  drive(0).cylinder = 3;
  disk.bios_ready = 0;
  StateBlock block;
  // Damages only the tag's NUL, which must be compared too; it is put back before the first
  // character is tried, so each refusal has a single cause.
  block.bytes[6] = '1';
  EXPECT_EQ(disk_state_load(block.bytes.data()), 0u);
  block.bytes[6] = 0;
  block.bytes[0] = '1';
  EXPECT_EQ(disk_state_load(block.bytes.data()), 0u);
  // A refused block changes nothing: had it been loaded, its empty path and zero position would
  // have replaced these values.
  EXPECT_EQ(disk.image_path[0], "/kept.d88");
  EXPECT_EQ(drive(0).cylinder, 3);
  EXPECT_EQ(disk.bios_ready, 0u);
}

TEST_F(DiskConfigTest, CraftedStatesLoadSafely) {
  std::string fifo = folder.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string regular = folder.file("plain.bin");
  write_file(regular, std::string(100, 'x'));
  StateBlock block;
  // The next field starts right behind it, so reading on to a NUL would run into the folder's
  // path.
  std::memset(block.bytes.data() + 7, 'p', 260);  // a field without its NUL
  block.path(1, folder.path().string());          // a folder
  block.path(2, fifo);
  block.path(3, folder.file("missing.whd"));
  block.drive(0, 200, 7, 255);
  block.drive(1, 2, 1, 3);
  disk.bios_ready = 0;
  uint32_t loaded = 0;
  // Opening a FIFO to read normally waits for a writer, and none comes here, so a load that opened
  // it could hang the whole test run.
  ASSERT_TRUE(ends_in_time("the load of a state naming a FIFO", [&] { loaded = disk_state_load(block.bytes.data()); },
                           folder.path()));
  EXPECT_EQ(loaded, 1u);
  // An unusable path is emptied on its own; the load still succeeds and takes the positions.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(disk.image_path[i], "") << i;
  // The block said 7, but a drive has only heads 0 and 1. Cylinder 200 and slot 255 are kept as
  // given.
  EXPECT_EQ(drive(0).head, 1);
  EXPECT_EQ(drive(0).cylinder, 200);
  EXPECT_EQ(drive(1).slot, 3);
  EXPECT_EQ(disk.bios_ready, 1u);
  // A valid block comes out after.
  std::vector<uint8_t> saved(DISK_STATE_SIZE);
  disk_state_save(saved.data());
  StateBlock expected;
  expected.drive(0, 200, 1, 255);
  expected.drive(1, 2, 1, 3);
  EXPECT_EQ(saved, expected.bytes);
  // A regular file is taken.
  block.path(2, regular);
  EXPECT_EQ(disk_state_load(block.bytes.data()), 1u);
  EXPECT_EQ(disk.image_path[2], regular);
}

// Images that change places across a load all mount in their new places:
// every unit and drive lets go of its own first.
TEST_F(DiskConfigTest, StateImagesThatChangePlacesAllMount) {
  const std::vector<std::string> paths = {folder.file("f0.img"), folder.file("f1.img"), folder.file("h0.whd"),
                                          folder.file("h1.whd")};
  for (uint32_t i = 0; i < 4; ++i) {
    std::vector<uint8_t> bytes = i < 2 ? img_raw(160, 18, 2, false) : img_hd(HdKind::Whd, {4, 2, 4, 256});
    write_file(paths[i], std::string(bytes.begin(), bytes.end()));
  }
  ASSERT_TRUE(fdd_open_image(drive(0), paths[0]));
  ASSERT_TRUE(fdd_open_image(drive(1), paths[1]));
  ASSERT_TRUE(hdd_open_image(*disk.hd_units[0], paths[2]));
  ASSERT_TRUE(hdd_open_image(*disk.hd_units[1], paths[3]));
  StateBlock block;
  // i ^ 1 swaps 0 with 1 and 2 with 3, so floppy images stay with floppy drives and hard disk
  // images with hard disk units.
  for (uint32_t i = 0; i < 4; ++i) block.path(i, paths[i ^ 1]);
  kvr_host_clear_log();
  EXPECT_EQ(disk_state_load(block.bytes.data()), 1u);
  EXPECT_EQ(log_of("message"), std::vector<std::string>{});
  EXPECT_TRUE(host_file_is(drive(0).medium, paths[1]));
  EXPECT_TRUE(host_file_is(drive(1).medium, paths[0]));
  EXPECT_TRUE(host_file_is(disk.hd_units[0]->file, paths[3]));
  EXPECT_TRUE(host_file_is(disk.hd_units[1]->file, paths[2]));
}

TEST_F(DiskConfigTest, StateKeepsARealDrivesLetter) {
  disk.settings[0].image_mode = 0;
  disk.settings[0].drive_letter = "A";
  disk.settings[0].drive_kind = 1;
  StateBlock block;
  // For a real drive the path field holds its letter. No such image file exists, so the path check
  // that empties missing files must not be applied here.
  block.path(0, "A");
  block.drive(0, 1, 1, 4);
  EXPECT_EQ(disk_state_load(block.bytes.data()), 1u);
  EXPECT_EQ(disk.image_path[0], "A");
  EXPECT_TRUE(fdd_has_medium(drive(0)));
  // Track 159 is cylinder 79, head 1 (79 × 2 + 1), so the load has filled the sector tables up to
  // the last track of an 80-cylinder medium.
  EXPECT_EQ(fdd_sector_count(drive(0), 159), 18u);
  EXPECT_EQ(drive(0).cylinder, 1);
  EXPECT_EQ(drive(0).slot, 4);
}

}  // namespace
}  // namespace disk_config_test
