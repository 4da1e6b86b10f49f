// The machine's media and their image files: a floppy drive, a hard disk
// unit and the card slot each hold their image, locked, from the mount to
// the eject. Another medium of the machine or another opener (a lock on
// its own open file, as another program takes it) is refused the file with
// a message naming it; once the holder lets go, the file mounts.
#include "devices/media_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "machine/program_port.h"
#include "platform/file.h"
#include "support/device_bus.h"
#include "support/headless_log.h"
#include "support/machine_media.h"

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

}  // namespace
}  // namespace media_file_test
