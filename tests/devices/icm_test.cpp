#include "devices/icm.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/notices.h"
#include "devices/media_file.h"
#include "machine/program_port.h"

#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/state.h"
#include "platform/file.h"
#include "support/device_bus.h"
#include "support/failing_writes.h"
#include "support/headless_log.h"
#include "support/interface_language.h"
#include "support/temp_state_file.h"
#include "ui/image_create.h"

namespace icm_test {
namespace {

constexpr uint32_t STATUS = 0x48A, BANK = 0x490, CONTROL = 0x491;
constexpr uint32_t CARD = 0xC0000000;

class IcmTest : public DeviceBusTest {
 protected:
  void SetUp() override {
    DeviceBusTest::SetUp();
    saved_folder_ = app_folder;
    app_folder = log_folder_.with_slash();  // debug.log
    icm_init();
  }
  void TearDown() override {
    host_file_set_writable_test(nullptr);
    icm_eject();
    app_folder = saved_folder_;
    DeviceBusTest::TearDown();
  }

  std::string card(const std::string& name, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 3 + (i >> 10));
    write_file(folder_ / name, bytes);
    return folder_.file(name);
  }
  std::string file(const std::string& name) { return read_file(folder_ / name); }

  TempFolder folder_;
  TempFolder log_folder_;
  std::string saved_folder_;
};

TEST_F(IcmTest, EmptySlotAndPorts) {
  EXPECT_EQ(io_in(STATUS, 1) & 0xFF, 7u);
  EXPECT_EQ(mem_read(CARD + 5, 4), 0xFFFFFFFFu);
  mem_write_byte(CARD, 1);  // ignored
  io_out(BANK, 1, 0xFF);
  EXPECT_EQ(io_in(BANK, 1) & 0xFF, 0x3Fu);
  EXPECT_EQ(io_in(CONTROL, 1) & 0xFF, 0x80u);
}

TEST_F(IcmTest, InsertedOnceAfterTheDialog) {
  std::string path = card("a.icm", 8192);
  HeadlessLog log("answer-file " + path + "\n");
  icm_open_image_dialog();
  EXPECT_EQ(io_in(STATUS, 1) & 0xFF, 0x80u);
  EXPECT_EQ(io_in(STATUS, 1) & 0xFF, 0u);
  EXPECT_FALSE(icm_mount_image(path));  // the command line: no report
  EXPECT_EQ(io_in(STATUS, 1) & 0xFF, 0u);
  log.stop();
  EXPECT_EQ(log.lines("media"), (std::vector<std::string>{"2\ta.icm", "2\ta.icm"}));
}

TEST_F(IcmTest, WriteMoveAndReadBackFromTheFile) {
  std::string path = card("a.icm", 8192);
  ASSERT_FALSE(icm_mount_image(path));
  EXPECT_EQ(mem_read(CARD + 0x10, 1), static_cast<uint32_t>(static_cast<uint8_t>(0x10 * 3)));
  icm_mem_write(CARD + 0x123, 4, 0xA1B2C3D4);
  EXPECT_EQ(mem_read(CARD + 0x123 + 0x400, 1), static_cast<uint32_t>(static_cast<uint8_t>((0x523 * 3) + 1)));
  EXPECT_EQ(file(  "a.icm").substr(0x123, 4), "\xD4\xC3\xB2\xA1");
  EXPECT_EQ(mem_read(CARD + 0x123, 4), 0xA1B2C3D4u);
  // A dword at 0x3FE reads bytes of one window, the next block's too.
  icm_mem_write(CARD + 0x3FE, 4, 0x11223344);
  EXPECT_EQ(mem_read(CARD + 0x3FE, 4), 0x11223344u);
  io_out(CONTROL, 1, 1);  // flushes
  EXPECT_EQ(file("a.icm").substr(0x3FE, 4), "\x44\x33\x22\x11");
}

// Writes at the end of a card keep its size.
TEST_F(IcmTest, WritesNeverGrowTheCard) {
  const size_t size = 8 * 1024 * 1024;
  std::string path = folder_.file("big.icm");
  ASSERT_TRUE(ui_icm_image_write(path, 8));
  ASSERT_FALSE(icm_mount_image(path));
  icm_mem_write(CARD + size - 2, 4, 0x01020304);
  icm_mem_write(CARD + size + 0x100, 4, 0x05060708);  // above the card
  EXPECT_EQ(mem_read(CARD + size + 0x100, 4), 0x05060708u);
  icm_mem_write(CARD, 1, 0);
  icm_reset();
  std::string bytes = file("big.icm");
  ASSERT_EQ(bytes.size(), size);
  EXPECT_EQ(bytes.substr(size - 2), "\x04\x03");
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFF);
}

uint32_t dword_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// What the user was told while log ran: the status lines and the boxes'
// texts (no status bar is shown here, so each failure brings a box too).
std::vector<std::string> told(HeadlessLog& log) {
  GuiMessage waiting;
  gui_peek_message(&waiting, false);  // the GUI thread shows what it was told
  log.stop();
  std::vector<std::string> lines = log.lines("status");
  for (const std::string& box : log.lines("box")) lines.push_back("box: " + box);
  return lines;
}

// What the screen says of a card whose image refuses a write-back, and of
// its changes lost as it leaves the slot.
std::string kept_text(const std::string& path) {
  return (app_ui_english ? std::string("The IC card image cannot be written; the card keeps its changes only while "
                                       "it stays in its slot and the program runs")
                         : std::string("ICカードのイメージに書き込めません。変更はカードがスロットにあり、プログラムが"
                                       "動いている間だけ保持されます")) +
         ": " + path;
}
std::string lost_text(const std::string& path) {
  return app_ui_english ? "The IC card image cannot be written: the changes to " + path + " are lost"
                        : "ICカードのイメージに書き込めないため、" + path + " への変更は失われました";
}

// A card whose file cannot be written is write-protected: the guest's
// writes change nothing it reads back, nor the file, and the mount tells
// the user once, naming the file.
TEST_F(IcmTest, ACardWhoseFileCannotBeWrittenIsWriteProtected) {
  struct Case {
    const char* name;
    std::function<bool()> forbid;  // false: the host cannot forbid writes so here
  };
  std::unique_ptr<ReadOnlyFolder> read_only;
  const Case cases[] = {
      {"a file the user may not write",
       [] {
         host_file_set_writable_test([](const std::string&) { return false; });
         return true;
       }},
      {"a file on a read-only file system",
       [&] {
         read_only = std::make_unique<ReadOnlyFolder>(folder_.path());
         return read_only->mounted();
       }},
  };
  InterfaceLanguage english(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = card("ro.icm", 8192);
    const std::string before = file("ro.icm");
    // Only the last row may be out of reach here.
    if (!c.forbid()) GTEST_SKIP() << "mounting a folder read-only is not permitted here";
    app_notices_reset_for_test();
    HeadlessLog log;
    ASSERT_FALSE(icm_mount_image(path));
    mem_write_dword(CARD, 0x12345678);
    EXPECT_EQ(mem_read(CARD, 4), dword_at(before, 0));
    EXPECT_EQ(mem_read(CARD + 0x1000, 1), static_cast<uint8_t>(before[0x1000]));  // another window
    EXPECT_EQ(mem_read(CARD, 4), dword_at(before, 0));
    io_out(CONTROL, 1, 0);  // a flush
    icm_eject();
    const std::string text = "The IC card is write-protected: its image file cannot be written: " + path;
    EXPECT_EQ(told(log), (std::vector<std::string>{text, "box: RYT window\t" + text}));
    host_file_set_writable_test(nullptr);
    read_only.reset();
    EXPECT_EQ(file("ro.icm"), before);
  }
}

// A writable card whose write-backs the host refuses keeps its changes in
// force, waiting, and says so on the screen once, however often it fails:
// only while the card stays in its slot and the program runs.
TEST_F(IcmTest, ARefusedWriteBackIsToldOnceOnTheScreen) {
  const uint32_t far = 0x40000;  // past the limit below
  std::string path = card("a.icm", 2 * far);
  InterfaceLanguage english(1);
  app_notices_reset_for_test();
  HeadlessLog log;
  ASSERT_FALSE(icm_mount_image(path));
  {
    FileSizeLimit limit(far / 2);
    for (uint32_t i = 0; i < 3; ++i) {
      mem_write_byte(CARD + far + i * 0x1000, 0xA0 + i);
      io_out(CONTROL, 1, 0);  // a flush the host refuses
    }
    EXPECT_EQ(mem_read(CARD + far + 0x2000, 1), 0xA2u);
  }
  io_out(CONTROL, 1, 0);  // stored now
  icm_eject();
  EXPECT_EQ(told(log), (std::vector<std::string>{kept_text(path), "box: RYT window\t" + kept_text(path)}));
  EXPECT_EQ(static_cast<uint8_t>(file("a.icm")[far + 0x2000]), 0xA2);
}

// The card's changes that its image still refuses when the card leaves the
// slot (an eject, a state load, the end of the run) are lost, and the
// screen says so, naming the file, in either language: in the status line
// and a box while the bar is hidden (as here), among what the load tells
// in place of its word of success, and at the end in a box of its own. The
// file, and the card put back, hold what they held before.
TEST_F(IcmTest, ChangesTheImageStillRefusesAreToldLostWhenTheCardLeaves) {
  enum class Out { EJECT, LOAD, EXIT };
  struct Case {
    const char* name;
    int english;
    Out out;
  };
  const Case cases[] = {
      {"eject", 1, Out::EJECT}, {"eject, Japanese", 0, Out::EJECT}, {"state load", 1, Out::LOAD},
      {"state load, Japanese", 0, Out::LOAD}, {"exit", 1, Out::EXIT}, {"exit, Japanese", 0, Out::EXIT},
  };
  const uint32_t far = 0x40000;  // past the limit below
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterfaceLanguage language(c.english);
    std::string path = card("a.icm", 2 * far);
    const std::string before = file("a.icm");
    ASSERT_FALSE(icm_mount_image(path));
    TempStateFile state;
    ASSERT_EQ(state.save(icm_save_state), STATE_OK);
    app_notices_reset_for_test();
    HeadlessLog log;
    std::vector<std::string> load_texts;
    {
      FileSizeLimit limit(far / 2);
      mem_write_byte(CARD + far, 0xA5);
      io_out(CONTROL, 1, 0);  // a flush the host refuses
      EXPECT_EQ(mem_read(CARD + far, 1), 0xA5u);
      GuiMessage waiting;
      gui_peek_message(&waiting, false);  // the first word's box is seen
      switch (c.out) {
        case Out::EJECT: icm_eject(); break;
        case Out::LOAD:
          media_file_load_begin();
          ASSERT_TRUE(state.reopen_for_reading());
          EXPECT_EQ(icm_load_state(), STATE_OK);
          state_close_file();
          load_texts = media_file_load_end();
          break;
        case Out::EXIT: icm_shutdown(); break;
      }
    }
    const std::string kept = kept_text(path), lost = lost_text(path);
    const std::string box = c.english ? "box: RYT window\t" : "box: Ryt窓\t";
    std::vector<std::string> lines{kept};
    if (c.out == Out::EJECT) lines.push_back(lost);
    lines.push_back(box + kept);
    if (c.out != Out::LOAD) lines.push_back(box + lost);
    EXPECT_EQ(told(log), lines);
    EXPECT_EQ(load_texts, c.out == Out::LOAD ? std::vector<std::string>{lost} : std::vector<std::string>{});
    EXPECT_EQ(file("a.icm"), before);
    icm_eject();
    ASSERT_FALSE(icm_mount_image(path));
    EXPECT_EQ(mem_read(CARD + far, 1), static_cast<uint8_t>(before[far]));
    icm_eject();
  }
}

TEST_F(IcmTest, StateRemountsOnlyRegularFiles) {
  std::string path = card("any.name", 4096);
  ASSERT_FALSE(icm_mount_image(path));
  io_out(BANK, 1, 0x15);
  TempStateFile state;
  ASSERT_EQ(state.save(icm_save_state), STATE_OK);
  icm_eject();
  icm_reset();
  ASSERT_EQ(state.load(icm_load_state), STATE_OK);
  EXPECT_EQ(icm_state.path, path);
  EXPECT_EQ(io_in(BANK, 1) & 0xFF, 0x15u);
  for (const std::string& bad : {folder_.path().string(), folder_.file("missing")}) {
    ASSERT_TRUE(state.open_for_writing());
    std::vector<uint8_t> chunk(12, 0xFF);
    ASSERT_EQ(state_write_chunk("ICM", chunk.data(), 12, 0), STATE_OK);
    ASSERT_EQ(state_write_path_chunk("MEDIAICM", {}, bad), STATE_OK);
    ASSERT_EQ(state.load(icm_load_state), STATE_OK);
    EXPECT_TRUE(icm_state.path.empty()) << bad;
    EXPECT_EQ(io_in(STATUS, 1) & 0xFF, 7u);
  }
  // The card the load took out is let go.
  int fd = host_file_open(path, HostFileOpen::ExistingReadWrite);
  EXPECT_NE(fd, HOST_FILE_NONE);
  host_file_close(fd);
}

}  // namespace
}  // namespace icm_test
