// The machine's media and their image files: a floppy drive, a hard disk
// unit and the card slot each hold their image, locked, from the mount to
// the eject. Another medium of the machine or another opener (a lock on
// its own open file, as another program takes it) is refused the file with
// a message naming it; once the holder lets go, the file mounts.
#include "devices/media_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/cmdline.h"
#include "machine/program_port.h"
#include "machine/state.h"
#include "platform/file.h"
#include "support/device_bus.h"
#include "support/headless_log.h"
#include "support/machine_media.h"
#include "support/temp_state_file.h"

namespace media_file_test {
namespace {

std::vector<MachineMedium> media() {
  return {machine_drive(0), machine_drive(1), machine_hard_disk(0), machine_hard_disk(4), machine_card()};
}

// Whether an opener outside the machine may take the file for writing.
bool free_for_a_writer(const std::string& path) {
  bool writable = false, busy = false;
  int fd = host_file_open_image(path, &writable, &busy);
  host_file_close(fd);
  return fd != HOST_FILE_NONE;
}

class MediaFileTest : public DeviceBusTest {
 protected:
  void SetUp() override {
    DeviceBusTest::SetUp();
    app_folder = folder_.with_slash();  // the refusals' log
    language_ = app_ui_english;
    app_ui_english = 1;
    for (std::string& path : settings.ImagePath) path.clear();
    fdc_init();
    scsi_init();
    icm_init();
    write_file(folder_ / "a.img", std::vector<uint8_t>(1024 * 1024, 0xE5));
    std::filesystem::create_symlink("a.img", folder_ / "link.img");
  }
  void TearDown() override {
    host_file_set_writable_test(nullptr);
    for (const MachineMedium& m : media()) m.eject();
    app_ui_english = language_;
    DeviceBusTest::TearDown();
  }
  std::string image() const { return folder_.file("a.img"); }

  // What the taker's mount of path told the user; the mount must fail. The
  // taker is emptied after, its unit's setting too.
  static std::vector<std::string> refusal(const MachineMedium& taker, const std::string& path) {
    HeadlessLog log;
    EXPECT_FALSE(taker.mount(path)) << taker.name;
    log.stop();
    taker.eject();
    return log.lines("status");
  }

  TempFolder folder_;
  int32_t language_ = 0;
};

// Every medium refuses the file every other one holds, by its name or
// through a link, and takes it once the holder has let go.
TEST_F(MediaFileTest, AnImageIsOneMediumsAlone) {
  for (const MachineMedium& holder : media()) {
    for (const MachineMedium& taker : media()) {
      // At a reset the units take their images in order: of two units
      // named for one file, the first holds it.
      if (taker.name == holder.name || (taker.name == "hard disk unit 0" && holder.name == "hard disk unit 4")) continue;
      SCOPED_TRACE(holder.name + " holds, " + taker.name + " takes");
      ASSERT_TRUE(holder.mount(image()));
      for (const std::string& path : {image(), folder_.file("link.img")})
        EXPECT_EQ(refusal(taker, path), std::vector<std::string>{"The image is already in " + holder.name + ": " + path});
      EXPECT_FALSE(free_for_a_writer(image()));
      holder.eject();
      EXPECT_TRUE(free_for_a_writer(image()));
      EXPECT_TRUE(taker.mount(image()));
      EXPECT_FALSE(free_for_a_writer(image()));
      taker.eject();
    }
  }
}

// A file another opener holds is refused with the message that another
// program uses it; once it has let go the medium takes the file and holds
// it, and lets go of it at the eject.
TEST_F(MediaFileTest, AnImageAnotherProgramHoldsIsRefused) {
  for (const MachineMedium& m : media()) {
    SCOPED_TRACE(m.name);
    bool writable = false, busy = false;
    int other = host_file_open_image(image(), &writable, &busy);
    ASSERT_NE(other, HOST_FILE_NONE);
    EXPECT_EQ(refusal(m, image()), std::vector<std::string>{"The image is in use by another program: " + image()});
    host_file_close(other);
    ASSERT_TRUE(m.mount(image()));
    EXPECT_FALSE(free_for_a_writer(image()));
    m.eject();
    EXPECT_TRUE(free_for_a_writer(image()));
  }
}

// A file the user may not write is mounted for reading, with a lock that
// readers share: another reader gets it, a writer does not, and another
// medium of the machine is still refused it.
TEST_F(MediaFileTest, AReadOnlyImageIsSharedWithReadersOnly) {
  for (const MachineMedium& m : media()) {
    SCOPED_TRACE(m.name);
    host_file_set_writable_test([](const std::string&) { return false; });
    ASSERT_TRUE(m.mount(image()));
    bool writable = true, busy = false;
    int reader = host_file_open_image(image(), &writable, &busy);
    EXPECT_NE(reader, HOST_FILE_NONE);
    EXPECT_FALSE(writable);
    host_file_close(reader);
    const MachineMedium other = machine_drive(m.name == "drive 0" ? 1 : 0);
    EXPECT_EQ(refusal(other, image()), std::vector<std::string>{"The image is already in " + m.name + ": " + image()});
    host_file_set_writable_test(nullptr);
    EXPECT_FALSE(free_for_a_writer(image()));
    m.eject();
    EXPECT_TRUE(free_for_a_writer(image()));
  }
}

// A medium of the two whose images have fixed sizes, as a person gives it
// a file and as the guest writes it.
struct SizedMedium {
  std::string name;
  std::string kind;  // as the notice names it
  std::vector<std::string> switches;  // the command line's
  std::function<void()> open_dialog;
  StateHandler save, load;
  std::function<void()> eject;
  // A write of the guest's at the start of the medium; false when the
  // medium refused it as write-protected.
  std::function<bool()> guest_write;
  // The user turns the write protection off (the floppy drive's switch).
  std::function<void()> unprotect;
};

constexpr uint32_t GUEST = 0x10000;

// Sector 1 of track 0, written from guest memory over DMA: the drive's
// density and sector size are the image's.
bool floppy_guest_write() {
  const bool double_density = fdc_drives[0].media_type == 0 || fdc_drives[0].media_type == 2;
  io_out(0x20C, 1, 0x11);  // drive 1, motor on
  io_out(0x208, 1, double_density ? 0x20 : 0);
  io_out(0x206, 1, 0);
  io_out(0x200, 1, 0x10);  // seek track 0
  io_out(0x204, 1, 1);
  dma_state.mode[0] = 0x48;  // memory to the device
  dma_state.cur_addr[0] = dma_state.base_addr[0] = GUEST;
  dma_state.cur_count[0] = dma_state.base_count[0] = 1024 - 1;
  dma_state.mask = 0x0E;
  io_out(0x200, 1, 0xA0);
  if ((io_in(0x200, 1) & 0xFF) == FDC_STATUS_WRITE_PROTECTED) return false;
  for (int services = 0; dma_state.to_move[0] && services < 1000; ++services) dma_service_channel0();
  return true;
}

// The card's first bytes, written back by the control port's flush.
bool card_guest_write() {
  icm_mem_write(0xC0000000, 4, 0x5A5A5A5A);
  io_out(0x491, 1, 0);
  return !icm_state.write_protected;
}

std::vector<SizedMedium> sized_media() {
  return {
      {"floppy drive 0", "a floppy disk image", {"-f0"}, [] { fdc_open_image_dialog(0); }, fdc_save_state,
       fdc_load_state, [] { fdc_eject(0); }, floppy_guest_write,
       [] {
         if (fdc_is_write_protected(0)) fdc_toggle_write_protect(0);
       }},
      {"the IC card slot", "an IC card image", {"-icm"}, icm_open_image_dialog, icm_save_state, icm_load_state,
       icm_eject, card_guest_write, [] {}},
  };
}

// A file of no size the medium's images have (most likely no image at all)
// is mounted write-protected, whichever way it is given, and the user hears
// so, with the file and its size: a write of the guest leaves every byte of
// it, also once the drive's protection is turned off. Images of the right
// sizes mount as ever and take the write.
TEST_F(MediaFileTest, AFileOfNoImagesSizeIsMountedWriteProtected) {
  struct Case {
    std::string medium;
    uint64_t size;
    bool fits;
  };
  const uint64_t card_top = 16 * 1024 * 1024;
  const Case cases[] = {
      {"floppy drive 0", 28, false},     {"floppy drive 0", 0, false},       {"floppy drive 0", 1048576, false},
      {"floppy drive 0", 655360, true},  {"floppy drive 0", 1261568, true},  {"floppy drive 0", 737280, true},
      {"floppy drive 0", 1474560, true}, {"the IC card slot", 28, false},    {"the IC card slot", 0, false},
      {"the IC card slot", 1000, false}, {"the IC card slot", card_top + 1024, false},
      {"the IC card slot", 1024, true},  {"the IC card slot", card_top, true},
  };
  enum class Way { COMMAND_LINE, MENU, STATE };
  const std::pair<Way, const char*> ways[] = {{Way::COMMAND_LINE, "command line"}, {Way::MENU, "menu"}, {Way::STATE, "state"}};
  std::memset(ram(GUEST), 0x5A, 1024);
  for (const SizedMedium& m : sized_media()) {
    for (const Case& c : cases) {
      if (c.medium != m.name) continue;
      for (const auto& [way, way_name] : ways) {
        SCOPED_TRACE(m.name + ", " + std::to_string(c.size) + " bytes, " + way_name);
        // A text where there is room for one, the rest left a hole.
        const std::string path = folder_.file("notes.txt");
        std::string text = "Shopping: milk, bread, tea.";
        text.resize(std::min<uint64_t>(c.size, 1024), '\n');
        write_file(path, text);
        std::filesystem::resize_file(path, c.size);
        const std::string before = read_file(path);
        std::vector<std::string> told;
        if (way == Way::STATE) {
          std::vector<std::string> args = m.switches;
          args.push_back(path);
          cmdline_mount_media(args);
          TempStateFile state;
          ASSERT_EQ(state.save(m.save), STATE_OK);
          m.eject();
          media_file_load_begin();
          ASSERT_EQ(state.load(m.load), STATE_OK);
          told = media_file_load_end();
        } else {
          HeadlessLog log(way == Way::MENU ? "answer-file " + path + "\n" : "");
          std::vector<std::string> args = m.switches;
          args.push_back(path);
          if (way == Way::MENU)
            m.open_dialog();
          else
            cmdline_mount_media(args);
          log.stop();
          told = log.lines("status");
        }
        std::vector<std::string> notice;
        if (!c.fits && c.size == 0) notice = {"The image file is empty (0 bytes), mounted write-protected: " + path};
        if (!c.fits && c.size != 0)
          notice = {"Not " + m.kind + "'s size (" + std::to_string(c.size) + " bytes), mounted write-protected: " + path};
        EXPECT_EQ(told, notice);
        EXPECT_EQ(m.guest_write(), c.fits);
        m.unprotect();
        EXPECT_EQ(m.guest_write(), c.fits);
        m.eject();
        std::string after = read_file(path);
        if (c.fits)
          EXPECT_EQ(after.substr(0, 4), "ZZZZ");
        else
          EXPECT_TRUE(after == before) << "the file changed";
        std::filesystem::remove(path);
      }
    }
  }
}

}  // namespace
}  // namespace media_file_test
