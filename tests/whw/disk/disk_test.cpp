// The disk plug-in's entry: what it registers and in which order, the
// table of further disk classes, its reset and its exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/include/whw_exports.h"
#include "tests/whw/disk/disk_fixture.h"

// Checks the disk plug-in where it meets its host: what the entry point registers, the table it
// publishes for further disk classes, the settings it reads, and what reset, connect and exit do
// to the shared disk state. For the registration test a copy of the host block gets recording
// functions that append to one list, which makes order and completeness comparable in one step.
// The other tests use the real headless host and read its log or the disk state afterwards.
extern "C" int DeviceVer(char* out);
extern "C" int DeviceConect(HostBlock* host);

namespace disk_test {
namespace {

// Shared by the recorders below in the order of their calls, so a test must clear it before it
// calls the entry.
std::vector<std::string> registered;

std::string hex2(uint32_t v) {
  char text[8];
  // Two digits are the minimum and not a limit: 0x1 becomes "01", while the port 0x439 stays
  // "439".
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

void WHW_CALL record_bios(uint32_t vector, uint32_t ah, BiosServiceFn) {
  registered.push_back("int " + hex2(vector) + " " + hex2(ah));
}
void WHW_CALL record_out(uint32_t port, PortOutFn) { registered.push_back("out " + hex2(port)); }
void WHW_CALL record_in(uint32_t port, PortInFn) { registered.push_back("in " + hex2(port)); }
void WHW_CALL record_tick(HostCallbackFn) { registered.push_back("tick"); }
void WHW_CALL record_item(uint32_t id, const char* label, StatusActionFn, StatusTextFn) {
  registered.push_back("item " + std::to_string(id) + " " + label);
}
// Kept apart from the list because it is a size, checked by itself.
uint32_t saved_size = 0;
void WHW_CALL record_state_save(uint32_t size, StateWriterFn) { saved_size = size; }

using DiskEntry = DiskTest;

TEST_F(DiskEntry, RegistersInOrder) {
  // Static, so that the pointer given to DeviceEntry stays valid after the test returns. Starting
  // from a copy of the real block keeps the members that are not replaced usable.
  static HostBlock recorder;
  recorder = *kvr_host_block();
  recorder.set_bios_handler = record_bios;
  recorder.set_out_handler = record_out;
  recorder.set_in_handler = record_in;
  recorder.on_tick = record_tick;
  recorder.add_status_item = record_item;
  recorder.on_state_save = record_state_save;
  registered.clear();
  EXPECT_EQ(DeviceEntry(&recorder), 1);

  std::vector<std::string> expected;
  for (uint32_t ah = 0; ah < 256; ++ah) expected.push_back("int 1B " + hex2(ah));
  // For each function number interrupt 13 comes before 12, so the two alternate, while the 256
  // entries of interrupt 1B form a block of their own before them.
  for (uint32_t ah = 0; ah < 256; ++ah) {
    expected.push_back("int 13 " + hex2(ah));
    expected.push_back("int 12 " + hex2(ah));
  }
  // The ports stand in the order of registration, not sorted; moving a registration in the plug-in
  // means moving it here.
  for (uint32_t port : {0x01, 0x03, 0x27, 0x05, 0x07, 0x21, 0x09, 0x0B, 0x23, 0x0D, 0x0F, 0x25, 0x11, 0x17, 0x13,
                        0x15, 0x1F, 0x1D, 0x19, 0x1B, 0x29, 0x439})
    expected.push_back("out " + hex2(port));
  for (uint32_t port : {0x11, 0x1B, 0x01, 0x03, 0x27, 0x05, 0x07, 0x21, 0x09, 0x0B, 0x23, 0x0D, 0x0F, 0x25, 0x439})
    expected.push_back("in " + hex2(port));
  for (uint32_t port : {0x92, 0xCA, 0x94, 0xCC, 0xBE, 0x4BE}) expected.push_back("out " + hex2(port));
  for (uint32_t port : {0x90, 0xC8, 0x92, 0xCA, 0x94, 0xCC, 0xBE, 0x4BE}) expected.push_back("in " + hex2(port));
  expected.push_back("tick");
  expected.push_back("item 4 FDD1");
  expected.push_back("item 5 FDD2");
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(saved_size, 1053u);
  // The entry also writes to the block it was given: other plug-ins find the class table through
  // this pointer.
  EXPECT_EQ(recorder.disk_service_table, &disk_service_table);
}

TEST_F(DiskEntry, ClassTableRefusesTheDiskClassesAndKeepsTheFirstRegistrant) {
  auto* table = static_cast<DiskServiceTable*>(kvr_host_block()->disk_service_table);
  ASSERT_NE(table, nullptr);
  DaHandlerFn first = [] WHW_CALL() -> uint32_t { return 0; };
  DaHandlerFn second = [] WHW_CALL() -> uint32_t { return 1; };
  // The high four bits are the class and pick the slot; the low four do not count. So 0x31 is
  // refused as class 0x30, and slot 3 stays empty.
  for (uint8_t cls : {0x00, 0x10, 0x30, 0x70, 0x80, 0x90, 0xB0}) {
    SCOPED_TRACE(cls);
    EXPECT_EQ(table->register_handler(static_cast<uint8_t>(cls | 1), first), 0);
    EXPECT_EQ(table->handlers[cls >> 4], nullptr);
  }
  EXPECT_EQ(table->register_handler(0x20, first), 1);
  // 0x21 falls into slot 2 like 0x20 before it, so it is refused and the first handler stays. 0xF0
  // shows that the last slot, 15, can be used.
  EXPECT_EQ(table->register_handler(0x21, second), 0);
  EXPECT_EQ(table->handlers[2], first);
  EXPECT_EQ(table->register_handler(0xF0, second), 1);
  EXPECT_EQ(table->handlers[15], second);
}

TEST_F(DiskEntry, ResetShowsEachDrive) {
  write_file(folder.file("host.ini"), "[DISK]\r\nblnImage01=0\r\nszFdd01=A\r\nDISK02=missing.h0\r\n");
  // A reset reads host.ini anew. Value 0 for blnImage01 turns the second drive into a real one,
  // while the first has no such key and stays in image mode.
  kvr_host_reset();
  // The BIOS initialisation then tells why the configured disk is not mounted.
  EXPECT_EQ(log_of("message"), (std::vector<std::string>{"DISK", "  FDD1 : Image file", "  FDD2 : Drive-A",
                                                         "  HDD1 : None", "  HDD2 : None",
                                                         "missing.h0: cannot be opened"}));
  write_file(folder.file("host.ini"), "[DISK]\r\nblnImage00=0\r\nszFdd00=Q\r\nblnImage01=x\r\n");
  // Cleared so that the indexes below count from this reset; entry 0 is the heading "DISK". The
  // value x is no number and leaves the second drive in image mode.
  kvr_host_clear_log();
  kvr_host_reset();
  EXPECT_EQ(log_of("message")[1], "  FDD1 : Drive-Q");
  EXPECT_EQ(log_of("message")[2], "  FDD2 : Image file");
}

TEST_F(DiskEntry, SettingsOfSectionDisk) {
  write_file(folder.file("host.ini"),
             "[DISK]\r\nDISK00=a.wfd\r\nDISK03=d.hdi\r\nbyType01=1\r\nFDWAIT=1\r\nQUILLMAR=q.exe\r\n");
  DiskConfig config;
  disk_config_read(config, folder.file("host.ini"));
  EXPECT_EQ(config.image_paths[0], "a.wfd");
  EXPECT_EQ(config.image_paths[3], "d.hdi");
  // Neither key is in the file: image mode and the letter A are the defaults of the first drive.
  EXPECT_EQ(config.drives[0].image_mode, 1u);
  EXPECT_EQ(config.drives[0].drive_letter, "A");
  EXPECT_EQ(config.drives[1].drive_kind, 1);
  EXPECT_EQ(config.quillmar_path, "q.exe");
  EXPECT_EQ(config.fd_wait, 1u);
  write_file(folder.file("host.ini"), "[DISK]\r\nFDWAIT=0ff\r\n");
  disk_config_read(config, folder.file("host.ini"));
  // "0ff" counts as 0: it is taken neither as hexadecimal 255 nor as merely not empty. The 1 from
  // the first read must not survive in the reused config.
  EXPECT_EQ(config.fd_wait, 0u);
  // SetPath takes the paths at once; the real drives start with no medium.
  write_file(folder.file("host.ini"), "[DISK]\r\nDISK01=b.wfd\r\n");
  SetPath(folder.file("host.ini").c_str());
  EXPECT_EQ(disk.image_path[1], "b.wfd");
  EXPECT_EQ(disk.settings[1].real_write_protect, 1);
}

TEST_F(DiskEntry, ConnectCopiesWhatOthersPublished) {
  // Nothing is published yet, and connecting must still succeed and leave the reader null.
  EXPECT_EQ(DeviceConect(kvr_host_block()), 1);
  EXPECT_EQ(disk.memory_switches.read, nullptr);
  SwitchTable switches{[] WHW_CALL(uint32_t) -> uint8_t { return 0x20; }, nullptr};
  FullscreenQuery query{nullptr, [] WHW_CALL() {}};
  kvr_host_block()->memory_switches = &switches;
  kvr_host_block()->fullscreen_query = &query;
  DeviceConect(kvr_host_block());
  // The two tables are locals of this test, so the host must not keep pointing at them. The checks
  // below still hold because the plug-in copied their contents when it connected.
  kvr_host_block()->memory_switches = nullptr;
  kvr_host_block()->fullscreen_query = nullptr;
  EXPECT_EQ(disk.memory_switches.read, switches.read);
  EXPECT_EQ(disk.fullscreen_query.redraw, query.redraw);
}

TEST_F(DiskEntry, VersionStateAndItems) {
  EXPECT_EQ(kvr_host_version("nothing"), "");
  char text[DEVICE_VER_SIZE] = {};
  // The result is the length of the text without its terminating zero: 4 + 1 + 8 + 1 + 3 = 17.
  EXPECT_EQ(DeviceVer(text), 17);
  EXPECT_STREQ(text, "DISK 02/01/25 ryt");
  std::string state = folder.file("state.bin");
  ASSERT_TRUE(kvr_host_save(state));
  // 1053 is the size registered for the saved state in RegistersInOrder; the other 4 bytes come
  // from the host.
  EXPECT_EQ(read_file(state).size(), 4u + 1053u);
  EXPECT_TRUE(kvr_host_load_state(state));
  kvr_host_click("FDD1");
  kvr_host_click("FDD2");
  EXPECT_EQ(log_of("status"), (std::vector<std::string>{"saved " + state, "loaded " + state, "FDD1   --  ",
                                                        "FDD2   --  "}));
}

TEST_F(DiskEntry, BiosInitEmptiesTheMediaAndExitClosesThem) {
  MediaBuilder b = builder(0);
  b.track(0, 8, 3);
  b.mount();
  // Exit must both take out the medium and forget its sectors, so the track filled above, 0, is
  // asked for its count.
  disk_exit();
  EXPECT_FALSE(fdd_has_medium(drive(0)));
  EXPECT_EQ(fdd_sector_count(drive(0), 0), 0u);
  EXPECT_EQ(disk.bios_ready, 0u);
  MediaBuilder again = builder(1);
  again.track(3, 2, 2);
  again.mount();
  // A reset empties the drive just as exit does, but ends with bios_ready at 1, where exit leaves
  // 0. The other drive and another track are used so that the first half cannot account for the
  // result.
  kvr_host_reset();
  EXPECT_FALSE(fdd_has_medium(drive(1)));
  EXPECT_EQ(fdd_sector_count(drive(1), 3), 0u);
  EXPECT_EQ(disk.bios_ready, 1u);
}

}  // namespace
}  // namespace disk_test
