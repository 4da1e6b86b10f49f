// The DISK page on the headless window layer: its rows, its buttons, the
// open dialog, dropped files, the lamps, dialogs 105, 106 and 107, the
// paths written when it closes and the Quillmar start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gui_dialog.h"
#include "platform/host.h"
#include "platform/profile.h"
#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/disk/disk_page.h"
#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/disk/upd765.h"
#include "tests/whw/disk/image_builders.h"

namespace disk_page_test {
namespace {

// Exercises the DISK page by sending it control commands, status item clicks and dropped files,
// then checks its controls, the shared disk state, the floppy controller's status and the files
// written. SetUp puts a live page on a tab control. State that a test writes straight into disk
// reaches the controls only through disk_page_refresh. Dialogs run inside the click that opens
// them, so queued answers or a dialog driver must be in place before it. Inserting a floppy only
// starts a countdown; the medium appears after host ticks.
class DiskPageTest : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    tab = gui_create_tab_control(0, 0, 0, 640, 400);
    page = disk_fast_gui(tab, 0);
    ASSERT_NE(page, 0u);
  }
  void TearDown() override {
    // The order matters. The driver goes first because it may hold references to locals of the
    // finished test. The page closes before the tab that carries it, and the base fixture goes
    // last because closing still writes image paths to host.ini in its folder.
    gui_set_dialog_driver(nullptr);
    disk_page_close();
    gui_destroy_window(tab);
    pump();
    DiskTest::TearDown();
  }
  // Runs what waits in this thread's queue.
  static void pump() {
    GuiMessage message;
    // Passing true takes each message off the queue, so the loop ends when the queue is empty. A
    // WM_QUIT is dropped, not dispatched, and does not stop the messages behind it.
    while (gui_peek_message(&message, true))
      if (message.message != WM_QUIT) gui_dispatch_message(message);
  }
  void click(int id) {
    // Hands the control id straight to the page's command handler; the pump then delivers whatever
    // the command posted, so checks after click() see the finished state.
    disk_page_command(id);
    pump();
  }
  std::string text(int id) const { return gui_dlg_text(page, id); }
  bool enabled(int id) const { return gui_dlg_enabled(page, id); }
  std::string make(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = folder.file(name);
    write_file(path, bytes);
    return path;
  }
  // A 1.44 MB raw image in the drive, as a mount would leave it.
  std::string mount_raw(uint32_t drive_index, const std::string& name) {
    // 160 tracks of 18 sectors with size code 2 (512 bytes) give 1,474,560 bytes. The medium and
    // the path are set separately because the page reads image_path while the controller works on
    // the drive; with just one of them set the two would disagree.
    std::string path = make(name, img_raw(160, 18, 2, false));
    EXPECT_TRUE(fdd_open_image(drive(drive_index), path));
    disk.image_path[drive_index] = path;
    return path;
  }

  WindowHandle tab = 0;
  WindowHandle page = 0;
};

std::vector<uint8_t> whd(const std::string& comment) {
  // Two cylinders: byte 276 (the cylinders' low byte) is 2, never what a
  // write-protect byte would be.
  std::vector<uint8_t> b(512 + 2 * 8 * 32 * 512, 0);
  // Copies 15 bytes: the 14 characters and their terminating zero. The comment starts at 16 and
  // must stay within 256 bytes, since the next field begins at 0x110 (272).
  std::memcpy(&b[0], "KvrHDDIMAGE.R0", 15);
  std::memcpy(&b[16], comment.data(), comment.size());
  // The header's own length, 512, followed by the four factors of the body size: 2 * 8 * 32 * 512
  // = 262,144 bytes. A change to the vector's size above needs the same change here.
  img_put32(b, 0x110, 512);
  img_put32(b, 0x114, 2);
  img_put16(b, 0x118, 8);
  img_put16(b, 0x11A, 32);
  img_put16(b, 0x11C, 512);
  return b;
}

TEST_F(DiskPageTest, TheTabAndThePage) {
  EXPECT_EQ(gui_tab_items(tab), std::vector<std::string>{"DISK"});
  // The handle that disk_fast_gui returned and the one the page keeps for itself must be the same
  // window.
  EXPECT_EQ(disk_page_window(), page);
  EXPECT_EQ(gui_dialog_id(page), 101);
}

TEST_F(DiskPageTest, LabelsOfImages) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* label;
  };
  // A D88 header holds the image's total size at 0x1C. With 5 there it no longer matches the file,
  // so the name "NAMED" must not be shown although its bytes are intact.
  std::vector<uint8_t> no_size = img_d88({{0, img_track(0, 1, 2)}}, "NAMED");
  img_put32(no_size, 0x1C, 5);
  const Case cases[] = {
      {"a.wfd", img_wfd_r0({}, "Tom & Jerry"), "Tom && Jerry"},
      {"b.wfd", img_wfd_r1({}, ""), "No Information"},
      {"c.d88", img_d88({{0, img_track(0, 1, 2)}}, "NAMED"), "NAMED"},
      {"d.d88", no_size, "No Information"},
      {"e.d88", img_d88({{0, img_track(0, 1, 2)}}, ""), "No Information"},
      {"f.img", img_raw(160, 8, 2, false), "No Information"},
      {"g.bin", std::vector<uint8_t>(20, 'x'), "No Information"},
      {"h.whd", whd("Hard & disk"), "Hard && disk"},
  };
  // All cases go through row 0, the .whd included, so the label follows from the file and not from
  // the row. The doubled & is needed because a single one in a control's text would mark the next
  // letter as a shortcut.
  for (const Case& c : cases) {
    disk.image_path[0] = make(c.name, c.bytes);
    disk_page_refresh();
    EXPECT_EQ(text(1005), c.label) << c.name;
  }
  // A file that cannot be opened leaves the label and the path button empty, unlike a readable
  // file without a name, which shows "No Information".
  disk.image_path[0] = folder.file("missing.wfd");
  disk_page_refresh();
  EXPECT_EQ(text(1005), "");
  EXPECT_EQ(text(1009), "");
}

// What a row shows, by its kind and whether the machine runs.
struct RowCase {
  const char* name;
  uint32_t row;
  int kind;  // 0 image, 1 no image, 2 real drive without medium, 3 real drive with medium
  bool ready;
  // Just the file name is compared, since the test folder in front of it varies.
  const char* path_text;
  const char* eject_text;
  const char* new_text;
  // The expected enabled states of the path, eject, New/Setting and editor buttons. edit_on is
  // checked for rows 2 and 3 alone, the hard disks.
  bool path_on, eject_on, new_on, edit_on;
};

TEST_F(DiskPageTest, RowsByKind) {
  std::string fd = make("a.wfd", img_wfd_r0({}, "FD"));
  std::string hd = make("h.whd", whd("HD"));
  std::string quillmar = make("q.sh", std::vector<uint8_t>{'#', '!'});
  ProfileFile ini(folder.file("host.ini"));
  // The editor button needs a configured program that exists, so a real file is named here;
  // without it "hd image stopped" could not expect edit_on.
  ini.set_string("DISK", "QUILLMAR", quillmar);
  ASSERT_TRUE(ini.save());
  const RowCase cases[] = {
      {"fd image", 1, 0, true, "a.wfd", "Eject", "Setting", true, true, true, false},
      {"fd image stopped", 1, 0, false, "a.wfd", "Eject", "Setting", true, true, true, false},
      {"fd none", 0, 1, true, "", "Eject", "New", true, false, true, false},
      {"fd none stopped", 0, 1, false, "", "Eject", "New", true, false, true, false},
      {"fd real", 0, 2, true, "", "Set", "Setting", false, true, false, false},
      {"fd real medium", 1, 3, false, "", "Eject", "Setting", false, true, true, false},
      {"hd image", 2, 0, true, "h.whd", "Remove", "Setting", false, false, true, false},
      {"hd image stopped", 3, 0, false, "h.whd", "Remove", "Setting", true, true, true, true},
      {"hd none", 2, 1, true, "", "Remove", "New", false, false, false, false},
      {"hd none stopped", 3, 1, false, "", "Remove", "New", true, false, true, false},
  };
  // Each case sets the whole state of its row before the refresh, so leftovers of an earlier case
  // in that row do not count. The table's rule for hard disks: while the machine runs, path and
  // eject are off, and Setting stays on only if there is an image.
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    int r = static_cast<int>(c.row);
    disk.bios_ready = c.ready;
    disk.image_path[c.row] = c.kind == 0 ? (c.row < 2 ? fd : hd) : "";
    // Rows 0 and 1 alone have drive settings; a hard disk row is described by its path. Kinds 0
    // and 1 are image mode, 2 and 3 a real drive, and only 3 has a medium.
    if (c.row < 2) {
      disk.settings[c.row].image_mode = c.kind < 2;
      disk.settings[c.row].drive_letter = "B";
      disk.settings[c.row].drive_kind = 1;
      disk.settings[c.row].real_media = c.kind == 3;
    }
    disk_page_refresh();
    std::string path = text(1009 + r);
    EXPECT_EQ(path.empty() ? "" : path.substr(path.find_last_of('/') + 1), c.path_text);
    EXPECT_EQ(text(1001 + r), c.eject_text);
    EXPECT_EQ(text(DISK_PAGE_NEW[c.row]), c.new_text);
    EXPECT_EQ(enabled(1009 + r), c.path_on);
    EXPECT_EQ(enabled(1001 + r), c.eject_on);
    EXPECT_EQ(enabled(DISK_PAGE_NEW[c.row]), c.new_on);
    if (c.row >= 2) {
      // Row 2 maps to control 1022 and row 3 to 1023.
      EXPECT_EQ(enabled(1022 + r - 2), c.edit_on);
    }
    if (c.kind >= 2) {
      EXPECT_EQ(text(1005 + r), "FD Drive - B ( 1.44M )");
    }
  }
  // Without the program the editor stays off.
  unlink(quillmar.c_str());
  disk.bios_ready = 0;
  disk.image_path[3] = hd;
  disk_page_refresh();
  EXPECT_FALSE(enabled(1023));
}

TEST_F(DiskPageTest, EjectWhileRunningReportsTheReadyChange) {
  mount_raw(1, "b.img");
  disk_page_refresh();
  // Cleared before the click so that the interrupt list at the end holds nothing older than this
  // eject.
  kvr_host_clear_log();
  click(1002);
  EXPECT_EQ(disk.image_path[1], "");
  EXPECT_FALSE(fdd_has_medium(drive(1)));
  // 0xC9 is 0xC0, ended by a ready change, plus 0x08, not ready, plus unit 1. The interrupt itself
  // follows within 4 ticks.
  EXPECT_EQ(fdc().st0, 0xC9);
  EXPECT_EQ(fdc().unit, 1u);
  EXPECT_EQ(text(1010), "");
  EXPECT_FALSE(enabled(1002));
  kvr_host_tick(4);
  EXPECT_EQ(slave_irqs(), std::vector<std::string>{"slave 3"});
}

TEST_F(DiskPageTest, RealDriveSetAndEject) {
  disk.settings[0].image_mode = 0;
  disk.settings[0].drive_letter = "A";
  // On a real drive, Set opens no dialog: it marks the medium as present, stores the drive letter
  // where an image path would stand, and starts the insert countdown.
  click(1001);  // Set
  EXPECT_EQ(disk.settings[0].real_media, 1u);
  EXPECT_EQ(disk.insert_delay[0], DISK_INSERT_DELAY);
  EXPECT_EQ(disk.image_path[0], "A");
  EXPECT_EQ(text(1001), "Eject");
  char item[8];
  disk_fdd_item_text<0>(item);
  EXPECT_STREQ(item, "Eject ");
  // Opens the drive by hand in place of running the countdown, so that the eject below has a
  // medium to remove.
  fdd_open_image(drive(0), "A");
  kvr_host_click("FDD1");  // the item's click is the Eject button's
  pump();
  EXPECT_EQ(disk.settings[0].real_media, 0u);
  EXPECT_EQ(disk.image_path[0], "");
  EXPECT_FALSE(fdd_has_medium(drive(0)));
  // 0xC0 for the ready change, 0x08 for not ready, unit 0.
  EXPECT_EQ(fdc().st0, 0xC8);
  EXPECT_EQ(text(1001), "Set");
}

TEST_F(DiskPageTest, OpenDialogTakesTheChosenImage) {
  std::string images = folder.file("images");
  mkdir(images.c_str(), 0755);
  std::string image = images + "/new.d88";
  write_file(image, img_d88({{0, img_track(0, 8, 3)}}, "NEWDISK"));
  ProfileFile ini(folder.file("host.ini"));
  ini.set_string("DISK", "LASTPATHFDD", folder.with_slash());
  // Not touched by this dialog. It is here to show, further down, that saving the last folder
  // keeps the other keys of the section.
  ini.set_string("DISK", "DISK03", "/kept.whd");
  ASSERT_TRUE(ini.save());
  // Queued before the click because the dialog opens and returns within it.
  ASSERT_TRUE(gui_queue_answers("answer-file " + image));
  kvr_host_click("FDD2");  // image mode: the item's click is the path button's
  pump();
  GuiFileDialog asked = gui_last_file_dialog();
  EXPECT_FALSE(asked.save);
  EXPECT_EQ(asked.folder, folder.with_slash());
  ASSERT_EQ(asked.filters.size(), 7u);
  EXPECT_EQ(asked.filters[0].first, "ALL SUPPORTED FD IMAGE");
  EXPECT_EQ(asked.filters[0].second,
            "*.WFD;*.KFD;*.D88;*.D98;*.HDM;*.HD4;*.HD5;*.HD9;*.DD6;*.DD9;*.HDB;*.DDB;*.HDB;*.H01;*.XDF;*.DUP;*.FLP;*.FDI");
  EXPECT_EQ(asked.filters[5].second, ";*.HDM;*.HD4;*.HD5;*.HD9;*.DD6;*.DD9;*.HDB;*.DDB;*.HDB;*.H01;*.XDF;*.DUP;*.FLP");
  EXPECT_EQ(asked.filters[6], (std::pair<std::string, std::string>{"ALL FILES", "*.*"}));
  EXPECT_EQ(disk.image_path[1], image);
  EXPECT_EQ(disk.insert_delay[1], DISK_INSERT_DELAY);
  EXPECT_EQ(text(1006), "NEWDISK");
  // The running machine finds the disk 40 ticks later, with a ready change.
  kvr_host_clear_log();
  // Splits the countdown at its last tick: after 39 the drive is still empty, and the 40th mounts
  // the image. 0xC1 is then a ready change for unit 1 without the not-ready bit 0x08.
  kvr_host_tick(39);
  EXPECT_FALSE(fdd_has_medium(drive(1)));
  kvr_host_tick(1);
  EXPECT_TRUE(fdd_has_medium(drive(1)));
  EXPECT_EQ(fdc().st0, 0xC1);
  kvr_host_tick(4);
  EXPECT_EQ(slave_irqs(), std::vector<std::string>{"slave 3"});
  ProfileFile saved(folder.file("host.ini"));
  // The folder of the chosen file replaces the one the dialog started in, with its closing slash.
  EXPECT_EQ(saved.get_string("DISK", "LASTPATHFDD", ""), images + "/");
  EXPECT_EQ(saved.get_string("DISK", "DISK03", ""), "/kept.whd");
  // A hard disk's dialog starts in its own folder with its own filters.
  ASSERT_TRUE(gui_queue_answers("answer-file " + image));
  // A hard disk's path button is off while the machine runs, so the machine is stopped before
  // control 1011, row 2, is pressed.
  disk.bios_ready = 0;
  click(1011);
  asked = gui_last_file_dialog();
  EXPECT_EQ(asked.filters.size(), 5u);
  EXPECT_EQ(asked.filters[0].second, "*.WHD;*.KHD;*.HDI");
  EXPECT_EQ(disk.image_path[2], image);
  // Choosing a hard disk image sets its path but starts no floppy countdown.
  EXPECT_EQ(disk.insert_delay[0], 0u);
}

// A global counter and plain functions, because the query table holds bare function pointers that
// cannot carry a test's locals.
int redraws = 0;
void WHW_CALL count_redraw() { ++redraws; }
uint32_t WHW_CALL query_full() { return 1; }

TEST_F(DiskPageTest, CancelInFullScreenEjects) {
  mount_raw(0, "a.img");
  redraws = 0;
  disk.fullscreen_query.redraw = count_redraw;
  // No answer is queued, so the dialog comes back as cancelled. The redraw hook still runs once
  // for each dialog, in a window as in full screen, hence the count of 1 here and 2 below.
  click(1009);  // cancelled, in a window: nothing changes
  EXPECT_TRUE(fdd_has_medium(drive(0)));
  EXPECT_EQ(redraws, 1);
  disk.fullscreen_query.is_full = query_full;
  click(1009);
  // Emptied at once so that nothing later, TearDown's closing of the page included, still sees a
  // full screen or counts a redraw.
  disk.fullscreen_query = FullscreenQuery{};
  EXPECT_EQ(redraws, 2);
  EXPECT_FALSE(fdd_has_medium(drive(0)));
  EXPECT_EQ(disk.image_path[0], "");
  EXPECT_EQ(fdc().st0, 0xC8);
}

// A path the 260-byte fields cannot hold is refused with a message, when
// chosen, dropped or given for a new image.
TEST_F(DiskPageTest, APathTooLongIsRefused) {
  // 1 + 259 = 260 characters. With the terminating zero that needs 261 bytes, one more than the
  // field has, so this is the shortest path that must be refused.
  std::string longer = "/" + std::string(259, 'x');
  std::string kept = mount_raw(0, "a.img");
  // The message takes the answer 7; a box left unshown would leave it for
  // the probe after.
  auto shown = [] { return gui_message_box(0, "probe", "", MB_OKCANCEL) != 7; };
  ASSERT_TRUE(gui_queue_answers("answer-file " + longer + "\nanswer 7"));
  click(1009);
  EXPECT_TRUE(shown());
  ASSERT_TRUE(gui_queue_answers("answer 7"));
  // Dropping takes another way in than the dialog but must meet the same limit, and the disk
  // already mounted must stay.
  gui_drop_files(gui_dlg_item(page, 1009), {longer}, 0, 0);
  pump();
  EXPECT_TRUE(shown());
  EXPECT_EQ(disk.image_path[0], kept);
  EXPECT_TRUE(fdd_has_medium(drive(0)));
  // The 258 characters alone would fit; with the 4 of ".WFD" they make 262.
  ASSERT_TRUE(gui_queue_answers("answer-file " + longer.substr(0, 258) + "\nanswer 7"));  // ".WFD" makes it too long
  // The refused create leaves dialog 107 open, so the driver must also press 1031, or the click on
  // 1018 would not come back.
  gui_set_dialog_driver([&](WindowHandle) {
    std::string error;
    EXPECT_TRUE(gui_dialog_act("click 1030", &error)) << error;
    EXPECT_TRUE(gui_dialog_act("click 1031", &error)) << error;
  });
  click(1018);
  EXPECT_TRUE(shown());
  EXPECT_EQ(disk.image_path[1], "");
}

TEST_F(DiskPageTest, DroppedFiles) {
  std::string image = make("dropped.d88", img_d88({{0, img_track(0, 8, 3)}}, "DROP"));
  WindowHandle button = gui_dlg_item(page, 1010);
  ASSERT_NE(button, 0u);
  // Of several files the first is taken. The second does not exist on disk, so using it would show
  // up.
  gui_drop_files(button, {image, folder.file("second.d88")}, 4, 4);
  pump();
  EXPECT_EQ(disk.image_path[1], image);
  EXPECT_EQ(disk.insert_delay[1], DISK_INSERT_DELAY);
  // A disabled button takes nothing: a hard disk while the machine runs.
  gui_drop_files(gui_dlg_item(page, 1011), {image}, 4, 4);
  pump();
  EXPECT_EQ(disk.image_path[2], "");
  // Other messages reach the button's own procedure.
  uintptr_t lit = gdi_load_bitmap(whw_module(), DISK_LAMP_LIT);
  // The button's procedure is replaced to catch drops. Setting an image is handled by the original
  // one, so the bitmap arrives only if other messages are passed on.
  gui_send_message(button, STM_SETIMAGE, IMAGE_BITMAP, static_cast<LParam>(lit));
  EXPECT_EQ(gui_dlg_image(page, 1010), lit);
  gdi_delete_bitmap(lit);
}

TEST_F(DiskPageTest, LampsGoDarkAfter80Ms) {
  // With a virtual clock the timer moves only when the test advances it, which makes the 79 and 80
  // ms checks exact.
  host_use_virtual_clock(1000);
  auto lamp_colour = [&](int id) {
    BitmapHandle bitmap = static_cast<BitmapHandle>(gui_dlg_image(page, id));
    // 0xFFFFFFFF stands for no bitmap. A colour value keeps its top byte zero, so it cannot be
    // mistaken for a pixel.
    return bitmap ? gdi_bitmap_pixel(bitmap, 6, 6) : 0xFFFFFFFFu;
  };
  ColorRef dark = lamp_colour(1015);
  // Lamp 2 belongs to control 1015, as 1013 + 2; lamp 0 at 1013 must stay dark.
  disk_access_lamp(2, true);
  pump();
  ColorRef lit = lamp_colour(1015);
  EXPECT_NE(lit, dark);
  EXPECT_EQ(lamp_colour(1013), dark);
  // One millisecond short of the limit the lamp is still lit; the next one reaches 80 and turns it
  // dark.
  host_advance_clock(79);
  pump();
  EXPECT_EQ(lamp_colour(1015), lit);
  host_advance_clock(1);
  pump();
  EXPECT_EQ(lamp_colour(1015), dark);
  // Handed back at the end so that later tests run on real time again.
  host_use_real_clock();
}

TEST_F(DiskPageTest, ClosingWritesTheImagePaths) {
  // DISK00 has an old value that the now empty row must overwrite with an empty one, not skip.
  // QUILLMAR is no image path and must survive the rewrite.
  write_file(folder.file("host.ini"), "[DISK]\r\nDISK00=/old\r\nQUILLMAR=/q\r\n");
  disk.image_path[0] = "";
  disk.image_path[1] = "/b.d88";
  disk.image_path[3] = "/d.whd";
  // Closed here so that the file can be read; TearDown calls it again, so closing twice must be
  // tolerated.
  disk_page_close();
  pump();
  ProfileFile saved(folder.file("host.ini"));
  EXPECT_EQ(saved.get_string("DISK", "DISK00", "x"), "");
  EXPECT_EQ(saved.get_string("DISK", "DISK01", ""), "/b.d88");
  EXPECT_EQ(saved.get_string("DISK", "DISK03", ""), "/d.whd");
  EXPECT_EQ(saved.get_string("DISK", "QUILLMAR", ""), "/q");
  EXPECT_EQ(disk_page_window(), 0u);
}

// Dialog 105 on each kind of image: which bytes it may change. A hard disk
// the machine runs on holds its image meanwhile: its label changes too.
TEST_F(DiskPageTest, ImageSettingChangesOnlyTheLabelAndProtect) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool label_on, protect_on;
    bool running;
  };
  std::vector<uint8_t> small_wfd = img_wfd_r1({{0, img_track(0, 2, 2)}}, "OLD");
  const Case cases[] = {
      {"r.wfd", small_wfd, true, true, false},
      {"h.whd", whd("OLD"), true, false, false},
      {"c.d88", img_d88({{0, img_track(0, 1, 2)}}, "OLD"), false, false, false},
      {"running.whd", whd("OLD"), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = make(c.name, c.bytes);
    // The extension picks the row: .whd images go to row 2, the first hard disk, whose unit is
    // hd_units[0]; the others go to row 0.
    uint32_t row = std::string(c.name).find(".whd") != std::string::npos ? 2 : 0;
    disk.bios_ready = c.running;
    if (c.running) {
      ASSERT_TRUE(hdd_open_image(*disk.hd_units[0], path));
    }
    disk.image_path[row] = path;
    disk_page_refresh();
    gui_set_dialog_driver([&](WindowHandle dialog) {
      EXPECT_EQ(gui_dialog_id(dialog), 105);
      EXPECT_EQ(gui_dlg_enabled(dialog, 1019), c.label_on);
      EXPECT_EQ(gui_dlg_enabled(dialog, 1024), c.protect_on);
      if (c.label_on) {
        EXPECT_EQ(gui_dlg_text(dialog, 1019), "OLD");
      }
      // Both controls are changed even when they are disabled. The dialog must then ignore them on
      // OK, which the comparison of the whole file proves.
      gui_dlg_set_text(dialog, 1019, "NEW & BETTER");
      gui_dlg_check(dialog, 1024, true);
      std::string error;
      EXPECT_TRUE(gui_dialog_act("click 1025", &error)) << error;
    });
    click(DISK_PAGE_NEW[row]);
    gui_set_dialog_driver(nullptr);
    EXPECT_EQ(disk.image_path[row], path);
    std::string after = read_file(path);
    std::vector<uint8_t> expected = c.bytes;
    if (c.label_on) {
      // The label field is 256 bytes, 16 to 271. It is cleared first, so nothing of a longer old
      // label remains, and the & is stored once, not doubled as on the page.
      std::fill(expected.begin() + 16, expected.begin() + 272, 0);
      std::memcpy(&expected[16], "NEW & BETTER", 12);
    }
    // In a WFD image byte 276 is the protect flag. In a WHD image it is the cylinder count, 2, and
    // must stay so although the box was ticked.
    if (c.protect_on) expected[276] = 1;
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), expected);
    if (c.running) {
      // The unit must still have this very file open after the change, or the running machine
      // would have lost its disk.
      EXPECT_TRUE(host_file_is(disk.hd_units[0]->file, path));
    }
  }
}

// Turning an image's protection off writes it only while nobody else
// holds it: beside a write-protected mount elsewhere that shares the file,
// the setting is refused with the message that says so, and the file stays
// as it was; alone, the same setting lands. So too while a drive of this
// plug-in holds the file write-protected, shared with that other mount:
// the drive's hold must become its alone first.
TEST_F(DiskPageTest, ImageSettingIsRefusedWhileAnotherSharesTheImage) {
  for (bool in_drive : {false, true}) {
    SCOPED_TRACE(in_drive ? "held by drive 1 too" : "held by no drive");
    std::vector<uint8_t> image = img_wfd_r1({{0, img_track(0, 2, 2)}}, "OLD", true);
    std::string path = make("p.wfd", image);
    if (in_drive) {
      // Drive 1 holds the file while row 0 edits it, so the drive to be considered is found by its
      // file and not by the row.
      ASSERT_TRUE(fdd_open_image(drive(1), path));
    }
    disk.image_path[0] = path;
    disk_page_refresh();
    auto unprotect = [&] {
      gui_set_dialog_driver([&](WindowHandle dialog) {
        gui_dlg_check(dialog, 1024, false);
        std::string error;
        EXPECT_TRUE(gui_dialog_act("click 1025", &error)) << error;
      });
      click(DISK_PAGE_NEW[0]);
      gui_set_dialog_driver(nullptr);
    };
    bool writable = false, busy = false;
    // Stands for the mount elsewhere. It stays open during the first attempt and is closed before
    // the second, the only difference between the two.
    int other = host_file_open_image(path, &writable, &busy, true);
    ASSERT_NE(other, HOST_FILE_NONE);
    kvr_host_clear_log();
    unprotect();
    EXPECT_EQ(log_of("message"), std::vector<std::string>{path + ": is in use by another program"});
    std::string after = read_file(path);
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), image);
    host_file_close(other);
    kvr_host_clear_log();
    unprotect();
    EXPECT_TRUE(log_of("message").empty());
    EXPECT_EQ(read_file(path)[276], 0);
    // The next pass writes p.wfd anew, so no drive may go on holding it.
    fdd_close(drive(1));
  }
}

// Dialogs 105, 106 and 107 stand centred over the page, where a person
// reaches every control of theirs.
TEST_F(DiskPageTest, TheImageDialogsStandCentredOverThePage) {
  // With the machine stopped, the New button of the empty hard disk row is on as well. Row 0 is
  // empty and row 1 has an image, so the three buttons lead to three different dialogs.
  disk.bios_ready = 0;
  std::string image = make("c.wfd", img_wfd_r1({{0, img_track(0, 2, 2)}}, "OLD"));
  disk.image_path[1] = image;
  disk_page_refresh();
  int owner[4];
  ASSERT_TRUE(gui_get_window_rect(page, owner));
  const int buttons[][2] = {{1017, 107}, {1018, 105}, {1020, 106}};  // New, Setting, New; the dialog
  for (const auto& [button, id] : buttons) {
    SCOPED_TRACE(id);
    int opened = 0;
    gui_set_dialog_driver([&](WindowHandle dialog) {
      opened = gui_dialog_id(dialog);
      int rect[4];
      ASSERT_TRUE(gui_get_window_rect(dialog, rect));
      // Rectangles are left, top, width, height. Each half is rounded by itself: a page 640 wide
      // and a dialog 301 wide give 320 - 150 = 170, where halving the difference would give 169.
      EXPECT_EQ(rect[0], owner[0] + owner[2] / 2 - rect[2] / 2);
      EXPECT_EQ(rect[1], owner[1] + owner[3] / 2 - rect[3] / 2);
      std::string error;
      EXPECT_TRUE(gui_dialog_act("cancel", &error)) << error;
    });
    click(button);
    gui_set_dialog_driver(nullptr);
    // opened starts at 0, so a dialog that never appeared fails here, although the checks inside
    // the driver were then skipped.
    EXPECT_EQ(opened, id);
  }
}

TEST_F(DiskPageTest, ImageSettingOfARealDrive) {
  disk.settings[1].image_mode = 0;
  disk.settings[1].real_media = 1;
  disk.settings[1].real_write_protect = 1;
  disk.image_path[1] = "B";
  disk_page_refresh();
  gui_set_dialog_driver([&](WindowHandle dialog) {
    EXPECT_FALSE(gui_dlg_enabled(dialog, 1019));
    EXPECT_TRUE(gui_dlg_enabled(dialog, 1024));
    EXPECT_TRUE(gui_dlg_checked(dialog, 1024));
    std::string error;
    // The box starts ticked from real_write_protect, so one click clears it.
    EXPECT_TRUE(gui_dialog_act("click 1024", &error)) << error;
    EXPECT_TRUE(gui_dialog_act("click 1025", &error)) << error;
  });
  click(1018);
  EXPECT_EQ(disk.settings[1].real_write_protect, 0);
  EXPECT_EQ(disk.settings[1].real_media, 1u);
  EXPECT_EQ(disk.image_path[1], "B");
  // The changed protection is applied by inserting again: the medium and the drive letter stay,
  // and the countdown restarts.
  EXPECT_EQ(disk.insert_delay[1], DISK_INSERT_DELAY);
}

TEST_F(DiskPageTest, NewFloppyImage) {
  // The name has no extension; ".WFD" is added to it.
  ASSERT_TRUE(gui_queue_answers("answer-file " + folder.file("blank")));
  gui_set_dialog_driver([&](WindowHandle dialog) {
    EXPECT_EQ(gui_dialog_id(dialog), 107);
    EXPECT_TRUE(gui_dlg_checked(dialog, 1026));
    EXPECT_FALSE(gui_dlg_enabled(dialog, 1028));
    std::string error;
    // Choosing the copy turns on the drive and format lists 1028 and 1029, and going back to the
    // blank image must turn them off again. The image is then made from the blank choice.
    EXPECT_TRUE(gui_dialog_act("click 1027", &error)) << error;
    EXPECT_TRUE(gui_dlg_enabled(dialog, 1028));
    EXPECT_TRUE(gui_dlg_enabled(dialog, 1029));
    EXPECT_TRUE(gui_dialog_act("click 1026", &error)) << error;
    EXPECT_FALSE(gui_dlg_enabled(dialog, 1029));
    EXPECT_TRUE(gui_dialog_act("click 1030", &error)) << error;
  });
  click(1017);
  EXPECT_TRUE(gui_last_file_dialog().ask_replace);  // over a file that is there, asked first
  std::string made = folder.file("blank.WFD");
  EXPECT_EQ(disk.image_path[0], made);
  EXPECT_EQ(disk.insert_delay[0], DISK_INSERT_DELAY);
  EXPECT_EQ(read_file(made), [] {
    std::vector<uint8_t> b = img_wfd_r0({}, "New FD Image");
    return std::string(b.begin(), b.end());
  }());
}

TEST_F(DiskPageTest, NewHardDiskImage) {
  disk.bios_ready = 0;
  disk_page_refresh();
  // Answers are used up in order: the name for the first attempt, 1 for the message that refuses
  // the size, then the name for the second attempt.
  ASSERT_TRUE(gui_queue_answers("answer-file " + folder.file("big.whd") + "\nanswer 1\nanswer-file " +
                                folder.file("small")));
  int progress = -1;
  gui_set_dialog_driver([&](WindowHandle dialog) {
    if (gui_dialog_id(dialog) != 106) return;
    EXPECT_EQ(gui_dlg_text(dialog, 1032), "80");
    std::string error;
    EXPECT_TRUE(gui_dialog_act("text 1032 2048", &error)) << error;
    EXPECT_TRUE(gui_dialog_act("click 1030", &error)) << error;  // refused, the dialog stays
    EXPECT_TRUE(gui_dlg_enabled(dialog, 1030));
    EXPECT_TRUE(gui_dialog_act("text 1032 1", &error)) << error;
    EXPECT_TRUE(gui_dialog_act("click 1030", &error)) << error;
    // Read while the driver is still running, right after the image was made, when the bar must
    // stand at its end.
    progress = gui_dlg_pos(dialog, 1034);
  });
  click(1020);
  EXPECT_TRUE(gui_last_file_dialog().ask_replace);
  EXPECT_EQ(progress, 100);
  // The refused size must leave no file behind, although its name had already been chosen.
  EXPECT_FALSE(std::filesystem::exists(folder.file("big.whd")));
  std::string made = folder.file("small.WHD");
  EXPECT_EQ(disk.image_path[2], made);
  std::string bytes = read_file(made);
  // One megabyte is 8 cylinders of 8 * 32 * 512 = 131,072 bytes, which with the 512-byte header
  // makes 1,049,088. The 8 is also the cylinder count at 0x114.
  ASSERT_EQ(bytes.size(), 512u + 8u * 131072u);
  EXPECT_EQ(bytes.substr(0, 15), std::string("KvrHDDIMAGE.R0", 15));
  EXPECT_EQ(bytes.substr(16, 13), std::string("New HD Image", 13));
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x114]), 8);
}

// Dialog 107 copying the floppy in drive A (a file standing for it).
TEST_F(DiskPageTest, CopyOfARealFloppy) {
  struct Case {
    const char* name;
    // How many bytes of the floppy's file exist. The full 1.44 MB has 1,474,560, so 700000 ends in
    // the middle of a track and reading fails there; SIZE_MAX keeps them all.
    size_t keep;
    // The first answer goes to the warning before the copy, 1 to go on and 2 to cancel. The
    // second, in the failure case, closes the message about the failed read.
    const char* answers;
    bool written;
  };
  const Case cases[] = {
      {"copied", SIZE_MAX, "answer 1", true},
      {"warning cancelled", SIZE_MAX, "answer 2", false},
      {"read failure", 700000, "answer 1\nanswer 1", false},
  };
  write_file(folder.file("host.ini"), "[Floppy drives]\r\nA = floppy.img\r\n");
  std::vector<uint8_t> floppy = img_raw(160, 18, 2, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(folder.file("floppy.img"), std::vector<uint8_t>(floppy.begin(), floppy.begin() + std::min(c.keep, floppy.size())));
    std::string image = folder.file(std::string(c.name) + ".wfd");
    ASSERT_TRUE(gui_queue_answers("answer-file " + image + "\n" + c.answers));
    disk.image_path[0].clear();
    disk_page_refresh();
    bool cancelled = false;
    gui_set_dialog_driver([&](WindowHandle dialog) {
      if (gui_dialog_id(dialog) != 107) return;
      std::string error;
      EXPECT_TRUE(gui_dialog_act("click 1027", &error)) << error;
      EXPECT_TRUE(gui_dialog_act("select 1028 0", &error)) << error;
      EXPECT_TRUE(gui_dialog_act("select 1029 1", &error)) << error;
      EXPECT_TRUE(gui_dialog_act("click 1030", &error)) << error;
      // After a success the dialog is gone. If it is still on top, the copy was not made, and it
      // must be cancelled or the click below would not return.
      if (gui_top_dialog() == dialog) {
        cancelled = true;
        EXPECT_TRUE(gui_dialog_act("click 1031", &error)) << error;
      }
    });
    click(1017);
    gui_set_dialog_driver(nullptr);
    EXPECT_EQ(cancelled, !c.written);
    // A copy that breaks off must not leave a partial image.
    EXPECT_EQ(std::filesystem::exists(image), c.written);
    EXPECT_EQ(disk.image_path[0], c.written ? image : "");
    if (!c.written) continue;
    ImgTracks tracks;
    for (uint32_t t = 0; t < 160; ++t) {
      tracks[t] = img_track(t, 18, 2);
      // Bit 2 of ST0 is the head, and odd tracks lie on side 1: track 3 gives (3 & 1) << 2 = 4,
      // track 2 gives 0.
      for (ImgSector& sector : tracks[t].sectors) sector.media_class = 0x30, sector.st0 = (t & 1) << 2;
    }
    std::vector<uint8_t> expected = img_wfd_r0(tracks, "New FD Image");
    std::string made = read_file(image);
    // Compared as a truth value, so that a mismatch does not print more than a megabyte of bytes.
    EXPECT_TRUE(std::vector<uint8_t>(made.begin(), made.end()) == expected);
  }
}

// The explorer gets exactly its arguments and only descriptors 0-2, as
// the same script started with nothing else open.
TEST_F(DiskPageTest, QuillmarStartsWithItsArgumentsAndWaits) {
  std::string out = folder.file("out");
  std::string script = folder.file("quillmar.sh");
  // The pause makes the wait visible: without it the output could be there by luck when click()
  // returns. The arguments go one to a line, so a path split at its space would show as two lines.
  write_file(script, "#!/bin/sh\nsleep 0.2\nprintf '%s\\n' \"$@\" > \"" + out + ".args\"\nls /proc/$$/fd > \"" + out +
                         ".fds\"\n");
  chmod(script.c_str(), 0755);
  write_file(folder.file("host.ini"), "[DISK]\r\nQUILLMAR=" + script + "\r\n");
  std::string image = make("with space.whd", whd("HD"));
  disk.bios_ready = 0;
  disk.image_path[3] = image;
  disk_page_refresh();
  ASSERT_TRUE(enabled(1023));
  // Opened without a close-on-exec flag, so a plain fork and exec would hand it on.
  int leaked = open(script.c_str(), O_RDONLY);  // a descriptor the program must not get
  click(1023);
  EXPECT_EQ(read_file(out + ".args"), image + "\n/S\n");
  // Read before the baseline run, which writes the same two files again.
  std::string fds = read_file(out + ".fds");
  // The baseline: the script started with only 0-2 open.
  pid_t pid = fork();
  if (pid == 0) {
    closefrom(3);
    execl(script.c_str(), script.c_str(), "x", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child at once, without running the test
    // program's own exit work a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(leaked);
  EXPECT_EQ(fds, read_file(out + ".fds"));
  // Two missing lists would be equal as well, so the match counts only if there is something in
  // it.
  EXPECT_FALSE(fds.empty());
}

}  // namespace
}  // namespace disk_page_test
