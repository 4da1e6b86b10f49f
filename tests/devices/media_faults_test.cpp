// Media that fail: writes the host refuses (a full file system, a file
// size limit, another opener's lock) end with each device's error, and a
// table of crafted media, each with what the program makes of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/scsi.h"
#include "machine/dma.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/settings.h"
#include "platform/file.h"
#include "devices/cdrom.h"
#include "devices/windrv.h"
#include "machine/state.h"
#include "platform/cdrom.h"
#include "platform/text.h"
#include "support/cd_images.h"
#include "support/cdrom_bench.h"
#include "support/ends_in_time.h"
#include "support/temp_state_file.h"
#include "support/failing_writes.h"
#include "support/temp_folder.h"
#include "ui/image_create.h"

namespace media_faults_test {
namespace {

// Floppy and SCSI writes both take their 512 bytes from here by DMA. Only floppy_write fills the
// area, so a test that checks the disk's bytes has to write the floppy first.
constexpr uint32_t GUEST = 0x10000;
constexpr uint32_t CARD = 0xC0000000;
// 80 tracks of 2 sides of 18 sectors of 512 bytes: 80 * 2 * 18 * 512 = 1474560.
constexpr uint32_t FLOPPY_SIZE = 1474560;
constexpr uint32_t DISK_SIZE = 1024 * 1024;
constexpr uint32_t CARD_SIZE = 8 * 1024 * 1024;
// Where each device writes: past the file size limit of the tests below,
// which leaves debug.log writable.
constexpr uint32_t FLOPPY_TRACK = 4;           // byte 73728 on, side 0, sector 1
constexpr uint32_t DISK_BLOCK = 256;           // byte 131072
// Byte 131077 of the image. It lies in a different part of the card than 0x40000, which
// expect_refused_writes reads to move the window away.
constexpr uint32_t CARD_OFFSET = 0x20000 + 5;  // in the card
// 65536 bytes, below the lowest offset a device writes here (73728, on the floppy), so each of the
// three writes fails under this limit.
constexpr rlim_t WRITE_LIMIT = 0x10000;

// Fixture that drives the floppy, the SCSI disk and the IC card through their guest ports, on top
// of the CD-ROM bench. The crafted media rows are its methods, so they share its helpers and its
// temporary folder.
class MediaFaults : public CdromBench {
 protected:
  void SetUp() override {
    // The bench comes up first. The image paths are emptied before scsi_init so that no path set
    // by an earlier test names a disk.
    CdromBench::SetUp();
    settings.FDspeedCompatible = 0;
    for (std::string& path : settings.ImagePath) path.clear();
    fdc_init();
    icm_init();
    scsi_init();
  }
  void TearDown() override {
    // The images are let go while the bench still stands. The paths are emptied before scsi_reset,
    // which takes its disks from them, so the reset leaves no disk attached.
    icm_eject();
    fdc_eject(0);
    for (std::string& path : settings.ImagePath) path.clear();
    scsi_reset();
    windrv_reset();
    CdromBench::TearDown();
  }

  // Reads the log anew on each call, so it holds what was logged up to that moment.
  std::string debug_log() const { return read_file(folder_ / "debug.log"); }

  // Floppy drive 0: writes sector 1 of the track from guest memory; the
  // status after the transfer.
  uint32_t floppy_write(const std::string& path) {
    // The mount functions return true when they refuse an image, so false here means that it is
    // mounted.
    EXPECT_FALSE(fdc_mount_image(path, 0, false));
    io_out(0x20C, 1, 0x11);  // drive 0, motor on
    io_out(0x208, 1, 0);     // high density, side 0
    // Byte i is 0x5A ^ i, so a sector that was stored starts with 0x5A 0x5B, which
    // images_under_a_foreign_lock looks for in the files.
    for (uint32_t i = 0; i < 512; ++i) ram(GUEST)[i] = static_cast<uint8_t>(0x5A ^ i);
    dma_state.mode[0] = 0x48;
    dma_state.cur_addr[0] = dma_state.base_addr[0] = GUEST;
    // The count is one less than the bytes to move: 511 for a sector of 512.
    dma_state.cur_count[0] = dma_state.base_count[0] = 511;
    // Bit 0 is clear and bits 1 to 3 are set: only channel 0, the floppy's, may run.
    dma_state.mask = 0x0E;
    // The seek takes its target from this port, so the track must be in place before the command.
    // The sector number likewise goes in before the write command.
    io_out(0x206, 1, FLOPPY_TRACK);
    io_out(0x200, 1, 0x10);  // seek
    io_out(0x204, 1, 1);
    io_out(0x200, 1, 0xA0);  // write sector
    // Runs the channel until nothing is left to move. The cap of 1000 passes ends the loop even
    // when a failed write leaves the transfer standing.
    for (int i = 0; i < 1000 && dma_state.to_move[0]; ++i) dma_service_channel0();
    return io_in(0x200, 1) & 0xFF;
  }

  // SCSI disk 0: WRITE(10) of one block over DMA; the status byte.
  uint32_t disk_write(const std::string& path) {
    // scsi_reset attaches whatever the settings name, so the path must be set before it.
    settings.ImagePath[0] = path;
    scsi_reset();
    // Selection names the target by its ID bit: the value 1 is bit 0, which is disk 0.
    io_out(0xC30, 1, 1);
    io_out(0xC32, 1, 0x04 | 0x02);  // select with DMA
    // All four channels stay masked while the command bytes go out and channel 1 gets its address
    // and count.
    io_out(0xAF, 1, 0x0F);
    // Bytes 2 to 5 are the block address with the high byte first, so block 256 gives 0, 0, 1, 0.
    // Bytes 7 and 8 are the length, one block.
    const uint8_t cdb[10] = {0x2A, 0, 0, 0, DISK_BLOCK >> 8, DISK_BLOCK & 0xFF, 0, 0, 1, 0};
    for (uint8_t b : cdb) io_out(0xC30, 1, b);
    dma_state.cur_addr[1] = GUEST;
    dma_state.cur_count[1] = 511;
    // Clears bit 1 of the mask, which lets channel 1 run. The block has moved by the time this
    // returns, as the status phase is expected right after it.
    io_out(0xAF, 1, 0x0D);
    EXPECT_EQ(scsi_state.phase, SCSI_PHASE_STATUS);
    // The status byte comes first and the message byte second. Both are read so that the command
    // ends and the bus is not left in the middle of it.
    uint32_t status = io_in(0xC30, 1) & 0xFF;
    io_in(0xC30, 1);  // the message
    return status;
  }

  // The card: one byte written and the window flushed through the control port.
  void card_write(const std::string& path) {
    EXPECT_FALSE(icm_mount_image(path));
    // The byte goes into the card's window in memory. The port write after it asks for the flush
    // to the image, and a failure there gives no status, so callers look at the log or the file.
    mem_write_byte(CARD + CARD_OFFSET, 0xA7);
    io_out(0x491, 1, 0);
  }

  // The image function gets a name and a size and returns the path it made. The refuse function
  // runs once all the images exist, and the allow function before they are read back.
  void expect_refused_writes(const std::function<std::string(const std::string&, uintmax_t)>& image,
                             const std::function<void()>& refuse, const std::function<void()>& allow);


 public:
  // The rows of the crafted media.
  void toc_track_without_mode();
  void toc_of_101_tracks();
  void toc_with_an_odd_time();
  void cue_of_a_huge_sparse_bin();
  void cue_through_a_linked_folder();
  void cue_with_a_link_out_of_its_folder();
  void new_hd_image_over_a_file_on_a_full_disk();
  void images_under_a_foreign_lock();
  void fifo_folder_and_device_node();
  void scsi_image_of_100_bytes();
  void host_folder_with_a_japanese_name();
  void host_file_whose_name_starts_with_0xe5();
  void substitution_without_io_sys();

 protected:

  // Writes the sheet into the folder, expects the open to fail and returns the reason given, for
  // the caller to search.
  std::string cd_refusal(const std::string& name, const std::string& text) {
    write_file(dir_ / name, text);
    std::string error;
    EXPECT_FALSE(cd_disc_open(dir_.file(name), &error));
    return error;
  }
  // The host-folder drive over dir_/root, enabled.
  void host_folder_drive() {
    // The ini file is written before windrv_init so that the drive comes up with this root.
    write_file(dir_ / "host.ini", "[Host folder drive]\nRoot = root\n");
    windrv_init();
    windrv_port_write(1, 0x4000);
  }
  static uint8_t set_host_folder(const std::string& text) {
    // The loop runs one step past the text to write the closing zero: "SET \" has 5 characters and
    // takes 6 writes, 0x7000 to 0x7005. Command 4 then acts on the text, and the first byte of the
    // same buffer holds the result, 0 for success.
    for (uint32_t i = 0; i <= text.size(); ++i) windrv_port_write(i < text.size() ? text[i] : 0, 0x7000 + i);
    windrv_port_write(4, 0x4000);
    return static_cast<uint8_t>(windrv_port_read(0x7000));
  }

  // The bench's folder under a second name, not a folder of its own.
  TempFolder& folder_ = dir_;
};

// Each device writes while the host refuses: the device says so, and the
// image keeps its old bytes; image() makes the images where writes fail.
void MediaFaults::expect_refused_writes(const std::function<std::string(const std::string&, uintmax_t)>& image,
                                        const std::function<void()>& refuse, const std::function<void()>& allow) {
  // The images are made before the refusal starts, because the size limit would stop files this
  // large from being written at all.
  std::string floppy = image("a.img", FLOPPY_SIZE);
  std::string disk = image("disk.h0", DISK_SIZE);
  std::string card = image("card.icm", CARD_SIZE);
  refuse();
  EXPECT_EQ(floppy_write(floppy), static_cast<uint32_t>(FDC_STATUS_WRITE_FAULT));
  // SCSI reports a failed write as CHECK CONDITION in the status byte, where the floppy controller
  // has a write fault bit.
  EXPECT_EQ(disk_write(disk), SCSI_STATUS_CHECK_CONDITION);
  card_write(card);
  // The card's change waits, in force: another window and back shows it.
  EXPECT_EQ(mem_read(CARD + 0x40000, 1), 0u);
  EXPECT_EQ(mem_read(CARD + CARD_OFFSET, 1), 0xA7u);
  allow();
  // The card has no status to give the guest, so its failure has to show in the log, with the path
  // of the image.
  EXPECT_NE(debug_log().find("Cannot write the IC card image " + card), std::string::npos) << debug_log();
  EXPECT_EQ(read_file(card)[CARD_OFFSET], '\0');
  // Tracks lie in the file with both their sides together, so track 4 starts at 4 * 2 * 18 * 512 =
  // 73728.
  EXPECT_EQ(read_file(floppy).substr(FLOPPY_TRACK * 2 * 18 * 512, 512), std::string(512, '\0'));
  EXPECT_EQ(read_file(disk).substr(DISK_BLOCK * 512, 512), std::string(512, '\0'));
}

TEST_F(MediaFaults, WritesToAFullFileSystemEndWithTheDevicesError) {
  // The file system is full from the start, so there is nothing to switch on or off. Its images
  // are sparse: they have their length but no blocks, and a write into a hole needs space that is
  // not there.
  FullFileSystem full;
  if (!full.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  expect_refused_writes([&](const std::string& name, uintmax_t size) { return full.sparse_file(name, size); }, [] {},
                        [] {});
}

TEST_F(MediaFaults, WritesPastAFileSizeLimitEndWithTheDevicesError) {
  // Held outside the lambdas because the limit is set in one and lifted in the other, and has to
  // last through the device writes between them.
  std::unique_ptr<FileSizeLimit> limit;
  expect_refused_writes(
      [&](const std::string& name, uintmax_t size) {
        write_file(folder_ / name, std::string(size, '\0'));
        return folder_.file(name);
      },
      [&] { limit = std::make_unique<FileSizeLimit>(WRITE_LIMIT); }, [&] { limit.reset(); });
  // Once the host takes writes again, the next flush stores the change.
  io_out(0x491, 1, 0);
  // The refused byte was kept in memory and is not lost: 0xA7 reaches the file now without the
  // guest writing it again.
  EXPECT_EQ(read_file(folder_ / "card.icm")[CARD_OFFSET], static_cast<char>(0xA7));
}


// Crafted or failing media, each with what the program makes of it.
struct CraftedMedium {
  // The medium and the result are only text for the failure trace. What is really expected stands
  // in the check method, so a changed outcome has to be changed in both.
  const char* medium;
  const char* result;
  void (MediaFaults::*check)();
};
// The rows run in this order in one fixture, so files and device settings left by one row are
// there for the next. A new row needs file names of its own or must accept what exists. The check
// methods are public because this table names them from outside the class.
const CraftedMedium CRAFTED_MEDIA[] = {
    {"a .toc with a TRACK line without its mode", "refused with the reason", &MediaFaults::toc_track_without_mode},
    {"a .toc of 101 tracks", "refused with the reason", &MediaFaults::toc_of_101_tracks},
    {"a .toc with 00:61:00 in it", "refused with the reason", &MediaFaults::toc_with_an_odd_time},
    {"a .cue over a 5 TB sparse BIN", "refused as longer than a CD", &MediaFaults::cue_of_a_huge_sparse_bin},
    {"a .cue through a linked folder", "read", &MediaFaults::cue_through_a_linked_folder},
    {"a .cue whose BIN is a link out of its folder", "refused", &MediaFaults::cue_with_a_link_out_of_its_folder},
    {"a new HD image over a file on a full disk", "refused, the old file whole",
     &MediaFaults::new_hd_image_over_a_file_on_a_full_disk},
    {"images another opener holds", "refused; once free, each medium's alone",
     &MediaFaults::images_under_a_foreign_lock},
    {"a FIFO, a folder, a device node as images", "refused at once with the message",
     &MediaFaults::fifo_folder_and_device_node},
    {"a SCSI image of 100 bytes", "no disk", &MediaFaults::scsi_image_of_100_bytes},
    {"a host folder named in Japanese, saved and loaded", "the same folder", &MediaFaults::host_folder_with_a_japanese_name},
    {"a host file whose name starts with byte 0xE5", "listed with 0x05", &MediaFaults::host_file_whose_name_starts_with_0xe5},
    {"a disc without IO.SYS and a substitution", "its own sector 0, also from the cache",
     &MediaFaults::substitution_without_io_sys},
};

TEST_F(MediaFaults, CraftedMedia) {
  for (const CraftedMedium& row : CRAFTED_MEDIA) {
    // A failed ASSERT in a check only returns from that method, so the rows after it still run,
    // and the trace tells which row failed.
    SCOPED_TRACE(std::string(row.medium) + ": " + row.result);
    (this->*row.check)();
  }
}

void MediaFaults::toc_track_without_mode() {
  std::string error = cd_refusal("nomode.toc", "CD_ROM\nTRACK\nDATAFILE \"disc.bin\" 00:00:24\n");
  EXPECT_NE(error.find("a track without its mode"), std::string::npos) << error;
}

void MediaFaults::toc_of_101_tracks() {
  std::string text = "CD_DA\n";
  // Each track is a valid one-second audio track, so only their number, 101, can be the reason for
  // the refusal.
  for (int t = 0; t < 101; ++t) text += "TRACK AUDIO\nFILE \"disc.bin\" 0 00:00:01\n";
  std::string error = cd_refusal("many.toc", text);
  EXPECT_NE(error.find("more than 99 tracks"), std::string::npos) << error;
}

void MediaFaults::toc_with_an_odd_time() {
  // Seconds end at 59, so 61 makes the time invalid although it has the right form.
  std::string error = cd_refusal("odd.toc", "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" 0 00:61:00\n");
  EXPECT_NE(error.find("minute:second:frame"), std::string::npos) << error;
}

void MediaFaults::cue_of_a_huge_sparse_bin() {
  std::error_code error;
  write_file(dir_ / "huge.bin", "");
  // 5 * 2^40 bytes make 2684354560 sectors of 2048 bytes, more than a signed 32-bit number holds.
  // The error code overload does not throw, so a file system without such sizes leaves the row
  // out.
  std::filesystem::resize_file(dir_ / "huge.bin", 5ULL << 40, error);
  if (error) {
    std::printf("this file system holds no 5 TB sparse file: the huge BIN is left out\n");
    return;
  }
  std::string reason = cd_refusal("huge.cue", "FILE \"huge.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  EXPECT_NE(reason.find("longer than a CD"), std::string::npos) << reason;
  std::filesystem::remove(dir_ / "huge.bin");
}

void MediaFaults::cue_through_a_linked_folder() {
  std::filesystem::create_directory(dir_ / "real");
  std::filesystem::copy_file(dir_ / "disc.bin", dir_ / "real" / "disc.bin");
  write_file(dir_ / "real" / "disc.cue", cd_images::cue_text());
  // The sheet and its BIN lie together in the real folder and both are reached through the link,
  // so the BIN still counts as inside the sheet's folder.
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "linked");
  std::string error;
  auto disc = cd_disc_open(dir_.file("linked/disc.cue"), &error);
  ASSERT_TRUE(disc) << error;
  EXPECT_EQ(disc->tracks().size(), 2u);
}

void MediaFaults::cue_with_a_link_out_of_its_folder() {
  TempFolder elsewhere;
  std::filesystem::copy_file(dir_ / "disc.bin", elsewhere / "disc.bin");
  std::filesystem::create_directory(dir_ / "sheet");
  // The name in the sheet is a plain one beside it. Only following the link shows that the data
  // lies in another folder, so a check of the name alone would let it through.
  std::filesystem::create_symlink(elsewhere / "disc.bin", dir_ / "sheet" / "disc.bin");
  std::string error = cd_refusal("sheet/out.cue", cd_images::cue_text());
  EXPECT_NE(error.find("outside its folder"), std::string::npos) << error;
}

void MediaFaults::new_hd_image_over_a_file_on_a_full_disk() {
  write_file(dir_ / "old.h0", "the old image");
  {
    // A file size limit of 1 MB stands in for the full disk. The inner block lifts it before the
    // files are looked at.
    FileSizeLimit full(1024 * 1024);
    EXPECT_FALSE(ui_hd_image_write(dir_.file("old.h0"), HD_IMAGE_MIN_MB, nullptr));
  }
  EXPECT_EQ(read_file(dir_ / "old.h0"), "the old image");
  // The failed write must also take its temporary file away, whatever follows old.h0.tmp in the
  // name.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find("old.h0.tmp"), std::string::npos) << entry.path();
}

void MediaFaults::images_under_a_foreign_lock() {
  const std::vector<std::string> images = {dir_.file("held.img"), dir_.file("held.h0"), dir_.file("held.icm")};
  write_file(images[0], std::string(FLOPPY_SIZE, '\0'));
  write_file(images[1], std::string(DISK_SIZE, '\0'));
  write_file(images[2], std::string(CARD_SIZE, '\0'));
  std::vector<int> holders;
  // Opening for reading and writing also locks the file, which is what makes the mounts below fail
  // and, at the end, this same call fail against the devices.
  for (const std::string& image : images) holders.push_back(host_file_open(image, HostFileOpen::ExistingReadWrite));
  for (int fd : holders) ASSERT_NE(fd, HOST_FILE_NONE);
  // While another opener holds them, no medium takes them.
  EXPECT_TRUE(fdc_mount_image(images[0], 0, false));
  EXPECT_TRUE(icm_mount_image(images[2]));
  settings.ImagePath[0] = images[1];
  scsi_reset();
  // A reset returns nothing, so a refused disk shows as a unit with an empty path.
  EXPECT_TRUE(scsi_units[0].path.empty());
  for (int fd : holders) host_file_close(fd);
  // Once it has let go, each medium holds its image: its writes land, and
  // no other opener gets the file.
  EXPECT_EQ(floppy_write(images[0]), 0u);
  EXPECT_EQ(disk_write(images[1]), SCSI_STATUS_GOOD);
  card_write(images[2]);
  // Has to run before the ejects below, while the three devices still hold their images.
  for (const std::string& image : images) EXPECT_EQ(host_file_open(image, HostFileOpen::ExistingReadWrite), HOST_FILE_NONE);
  EXPECT_EQ(read_file(images[0]).substr(FLOPPY_TRACK * 2 * 18 * 512, 2), "\x5A\x5B");
  EXPECT_EQ(read_file(images[1]).substr(DISK_BLOCK * 512, 2), "\x5A\x5B");
  EXPECT_EQ(read_file(images[2])[CARD_OFFSET], '\xA7');
  icm_eject();
  fdc_eject(0);
}

void MediaFaults::fifo_folder_and_device_node() {
  // Opening a FIFO can block until its other end is opened, so each open below runs under
  // ends_in_time: a hang becomes a failed test.
  ASSERT_EQ(mkfifo(dir_.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder.img");
  for (std::string path : {dir_.file("pipe"), dir_.file("folder.img"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    // The log starts empty for each path, so the message found below comes from this pass.
    std::remove((dir_ / "debug.log").c_str());
    bool refused[2] = {false, false};
    ASSERT_TRUE(ends_in_time("the floppy's open", [&] { refused[0] = fdc_mount_image(path, 0, false); }, dir_.path()));
    EXPECT_TRUE(refused[0]);
    EXPECT_NE(debug_log().find("ディスクイメージのファイルではありません: " + path), std::string::npos) << debug_log();
    ASSERT_TRUE(ends_in_time("the card's open", [&] { refused[1] = icm_mount_image(path); }, dir_.path()));
    EXPECT_TRUE(refused[1]);
    settings.ImagePath[0] = path;
    ASSERT_TRUE(ends_in_time("the SCSI disk's open", [] { scsi_reset(); }, dir_.path()));
    EXPECT_TRUE(scsi_units[0].path.empty());
  }
  settings.ImagePath[0].clear();
}

void MediaFaults::scsi_image_of_100_bytes() {
  // 100 bytes are less than one block of 512, so the disk has 0 blocks. It then does not answer
  // the selection, and the bus goes back to free.
  write_file(dir_ / "tiny.h0", std::string(100, 'x'));
  settings.ImagePath[0] = dir_.file("tiny.h0");
  scsi_reset();
  io_out(0xC30, 1, 1);
  io_out(0xC32, 1, 0x04);
  EXPECT_EQ(scsi_state.phase, SCSI_PHASE_FREE);
  EXPECT_EQ(scsi_units[0].blocks, 0);
  settings.ImagePath[0].clear();
}

void MediaFaults::host_folder_with_a_japanese_name() {
  std::filesystem::create_directories(dir_ / "root" / "ゲーム");
  host_folder_drive();
  std::string guest;
  // The guest names folders in code page 932 and the host in UTF-8, so the command is converted
  // before it goes to the drive.
  ASSERT_TRUE(text_utf8_to_cp932("SET ゲーム", &guest));
  ASSERT_EQ(set_host_folder(guest), 0);
  TempStateFile file;
  ASSERT_EQ(file.save(windrv_save_state), STATE_OK);
  std::vector<uint8_t> saved = file.bytes();
  // The state holds the guest's form of the path: the text after the 4 characters of "SET ", with
  // a closing backslash.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(saved.data() + 16 + 8)), guest.substr(4) + "\\");
  // Clears the folder in memory, so the path checked at the end can only come from the saved
  // state.
  windrv_reset();
  ASSERT_EQ(file.load(windrv_load_state), STATE_OK);
  EXPECT_EQ(windrv_state.host_folder, std::filesystem::canonical(dir_ / "root" / "ゲーム").string() + "/");
}

void MediaFaults::host_file_whose_name_starts_with_0xe5() {
  // create_directories accepts a root that an earlier row has already made.
  std::filesystem::create_directories(dir_ / "root");
  write_file(dir_ / "root" / "蕁.txt", "x");
  host_folder_drive();
  ASSERT_EQ(set_host_folder("SET \\"), 0);
  windrv_port_write(3, 0x4000);
  windrv_port_write(21, 0x4001);  // the directory's first sector
  windrv_port_write(0, 0x4002);
  windrv_port_write(1, 0x4003);
  windrv_port_write(2, 0x4000);
  std::string entry;
  // Directory entries are 32 bytes long, so bytes 32 to 63 are the second one in the sector.
  for (uint32_t i = 32; i < 64; ++i) entry += static_cast<char>(windrv_port_read(0x7000 + i));
  // In a FAT directory a first byte of 0xE5 marks a deleted entry, so a name that really starts
  // with it is stored with 0x05. The 11 bytes are 8 of name, padded with spaces, and 3 of
  // extension.
  EXPECT_EQ(entry.substr(0, 11), std::string("\x05\x40      TXT", 11));
}

void MediaFaults::substitution_without_io_sys() {
  std::vector<uint8_t> iso = cd_images::iso_bytes();
  uint8_t* root = &iso[cd_images::ROOT_SECTOR * cd_images::SECTOR];
  // Renames the file in the root directory's sector. The new name has the same length, so the
  // directory records around it stay valid.
  for (size_t at = 0; at + 8 <= cd_images::SECTOR; ++at)
    if (std::memcmp(root + at, "IO.SYS;1", 8) == 0) std::memcpy(root + at, "XX.SYS;1", 8);
  write_file(dir_ / "noio.iso", iso);
  // The substitute is filled with the letter I, so a wrong substitution would show in the
  // comparison with the disc's own sector 0.
  write_file(dir_ / "cdipl.bin", std::string(cd_images::SECTOR, 'I'));
  start("noio.iso");
  settings.SubstituteIPLwhenFailed = 1;
  for (int pass = 0; pass < 2; ++pass) {  // from the drive, then from the cache
    SCOPED_TRACE(pass);
    // Wipes the buffer before each pass, so the second comparison cannot succeed on bytes left by
    // the first.
    std::memset(cdc_sector_buffer, 0xEE, CDC_SECTOR_BUFFER_SIZE);
    EXPECT_EQ(read(0), 0);
    EXPECT_EQ(std::memcmp(cdc_sector_buffer, iso.data(), cd_images::SECTOR), 0);
  }
}

}  // namespace
}  // namespace media_faults_test
