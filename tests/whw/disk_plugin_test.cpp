// The disk plug-in loaded by the whw-host driver without images, driven
// through its ports only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/temp_folder.h"
#include "tests/whw/disk/image_builders.h"
#include "tests/whw/whw_host_run.h"

namespace disk_plugin_test {
namespace {

const std::string DISK = std::string(RYT_WHW_DIR) + "disk.whw";

// The texts of the log lines that start with prefix, without the prefix.
std::vector<std::string> lines_of(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

// The bytes of a READ DATA of drive 1, head 0, C 0, R 1, N 3, EOT 8.
const char* const READ_DRIVE_1 =
    "out 0x92 0x46\nout 0x92 0x01\nout 0x92 0\nout 0x92 0\nout 0x92 1\nout 0x92 3\nout 0x92 8\n"
    "out 0x92 0x1B\nout 0x92 0xFF\n";
// The disk BIOS's INT 13h and 12h take the controller's result at its
// interrupt into drive 1's result block and hand the controller back to
// the command phase.
const char* const READ_RESULT = "tick 3\npeek 0x56C 8\npeek 0x55E\nin 0x90\n";

TEST(DiskPlugin, PortsWithoutImages) {
  TempFolder folder;
  std::string script =
      // DMA channel 2: address 1234h, count 3FFh, read back.
      "out 0x19 0\nout 0x09 0x34\nout 0x09 0x12\nout 0x0B 0xFF\nout 0x0B 0x03\n"
      "in 0x09\nin 0x09\nin 0x0B\nin 0x0B\n"
      // SPECIFY, force ready, RECALIBRATE drive 0, SENSE INTERRUPT STATUS.
      "out 0x92 0x03\nout 0x92 0xC1\nout 0x92 0x0A\nout 0x94 0x40\n"
      "out 0x92 0x07\nout 0x92 0x00\ntick 3\nout 0x92 0x08\nin 0x92\nin 0x92\n"
      // SEEK drive 1 to 40, SENSE INTERRUPT STATUS.
      "out 0x92 0x0F\nout 0x92 0x01\nout 0x92 40\ntick 3\nout 0x92 0x08\nin 0x92\nin 0x92\n" +
      std::string(READ_DRIVE_1) + READ_RESULT + "out 0xBE 0\n" + READ_DRIVE_1 + READ_RESULT;
  WhwHostRun run = run_whw_host(DISK, folder.file("script.txt"), script);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> in = lines_of(run.output, "port\temu\tin ");
  const std::vector<std::string> expected_in = {
      "0009 34", "0009 12", "000B FF", "000B 03",  // DMA read back
      "0092 20", "0092 00",                        // recalibrated: ST0, PCN
      "0092 69", "0092 28",                        // seek without medium: ST0, PCN 40
      "0090 80", "0090 80",                        // both reads' results taken by the BIOS
  };
  EXPECT_EQ(in, expected_in) << run.output;
  // ST0, PCN (a seek ended), ST2, the drive's cylinder and head, R, N, NCN;
  // then the interrupted unit's bit.
  const std::vector<std::string> block = {"0056C: 69 28 00 00 00 01 03 28", "0055E: 02"};
  std::vector<std::string> expected_peeks = block;
  expected_peeks.insert(expected_peeks.end(), block.begin(), block.end());
  EXPECT_EQ(lines_of(run.output, "peek\temu\t"), expected_peeks) << run.output;
  // Each interrupt on the third tick after its command: 8,333 µs a tick.
  EXPECT_EQ(lines_of(run.output, "irq\temu\t"),
            (std::vector<std::string>{"slave 3 @24999", "slave 3 @49998", "slave 3 @74997", "slave 2 @99996"}))
      << run.output;
}

// Byte i of the sector recorded as C, H, R: C, H, R, then the byte's place.
uint8_t pattern(uint32_t c, uint32_t h, uint32_t r, uint32_t i) {
  switch (i % 4) {
    case 0: return static_cast<uint8_t>(c);
    case 1: return static_cast<uint8_t>(h);
    case 2: return static_cast<uint8_t>(r);
    default: return static_cast<uint8_t>(i / 4);
  }
}

// The peek lines the driver prints for length bytes from address.
std::vector<std::string> peek_lines(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size(); at += 256) {
    char head[16];
    std::snprintf(head, sizeof head, "%05X:", static_cast<unsigned>(address + at));
    std::string line = head;
    for (size_t i = at; i < at + 256 && i < bytes.size(); ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, " %02X", bytes[i]);
      line += byte;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string peeks(uint32_t address, uint32_t length) {
  std::string script;
  for (uint32_t at = 0; at < length; at += 256) script += "peek " + std::to_string(address + at) + " 256\n";
  return script;
}

// A 1.44 MB floppy in drive 0 and a small WHD as hard disk 0, named in
// section DISK: the floppy boots, INT 1Bh reads and writes it, and DA 80h
// reads the hard disk.
TEST(DiskPlugin, BootsAndServesImages) {
  TempFolder folder;
  std::string floppy;
  for (uint32_t t = 0; t < 160; ++t)
    for (uint32_t r = 1; r <= 18; ++r)
      for (uint32_t i = 0; i < 512; ++i) floppy.push_back(static_cast<char>(pattern(t / 2, t & 1, r, i)));
  write_file(folder.file("floppy.img"), floppy);
  std::string hard(512, '\0');
  std::memcpy(&hard[0], "KvrHDDIMAGE.R0", 15);
  const uint8_t geometry[] = {0x00, 0x02, 0, 0, 2, 0, 0, 0, 2, 0, 4, 0, 0x00, 0x02};  // 512; 2 cylinders, 2 heads, 4 × 512
  std::memcpy(&hard[0x110], geometry, sizeof geometry);
  for (uint32_t s = 0; s < 16; ++s)
    for (uint32_t i = 0; i < 512; ++i) hard.push_back(static_cast<char>(pattern(0x80 + s, 0x11, 0x22, i)));
  write_file(folder.file("hard.whd"), hard);
  write_file(folder.file("host.ini"),
             "[DISK]\r\nDISK00=" + folder.file("floppy.img") + "\r\nDISK02=" + folder.file("hard.whd") + "\r\n");
  std::string script = "regs\n" + peeks(0x1FE00, 1024) +
                       "int 1B AH=0x56 AL=0x30 BX=0x200 CX=0x0200 DX=0x0002 ES=0x3000 BP=0\n" + peeks(0x30000, 512) +
                       "poke 0x31000 0xA5 0x5A 0x01 0x02\n"
                       "int 1B AH=0x55 AL=0x30 BX=0x200 CX=0x0200 DX=0x0003 ES=0x3100 BP=0\n"
                       "int 1B AH=0x06 AL=0x80 BX=0x200 CX=0 DX=0 ES=0x3200 BP=0\n" +
                       peeks(0x32000, 512);
  WhwHostRun run = run_whw_host("--ini " + folder.file("host.ini") + " " + DISK, folder.file("script.txt"), script);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> regs = lines_of(run.output, "status\temu\tregs ");
  ASSERT_EQ(regs.size(), 1u) << run.output;
  EXPECT_NE(regs[0].find("CS=1FE0 IP=0000"), std::string::npos) << regs[0];
  std::vector<uint8_t> expected(floppy.begin(), floppy.begin() + 1024);
  std::vector<std::string> wanted = peek_lines(0x1FE00, expected);
  expected.assign(floppy.begin() + 512, floppy.begin() + 1024);  // C0 H0 R2
  for (const std::string& line : peek_lines(0x30000, expected)) wanted.push_back(line);
  expected.assign(hard.begin() + 512, hard.begin() + 1024);  // the hard disk's sector 0
  for (const std::string& line : peek_lines(0x32000, expected)) wanted.push_back(line);
  EXPECT_EQ(lines_of(run.output, "peek\temu\t"), wanted) << run.output;
  std::vector<std::string> bios = lines_of(run.output, "bios\temu\tINT 1B -> ");
  ASSERT_EQ(bios.size(), 3u) << run.output;
  for (const std::string& line : bios) EXPECT_EQ(line.substr(0, 10), "0200 AX=00") << line;  // AH 0, carry clear
  // The write changed exactly R3's bytes of the image.
  std::string written = floppy;
  std::string sector(512, '\0');
  sector[0] = '\xA5', sector[1] = '\x5A', sector[2] = 1, sector[3] = 2;
  written.replace(1024, 512, sector);
  EXPECT_TRUE(read_file(folder.file("floppy.img")) == written);
}

// A standard 1.23 MB format of a new image through INT 1Bh as a guest
// calls it: the IDs at ES:BP, the sector count from the ROM's own tables
// (MFM, N = 3: 8). The track gets its 8 sectors, filled with the D byte.
TEST(DiskPlugin, StandardMfmFormatKeepsItsEightSectors) {
  TempFolder folder;
  write_file(folder.file("fd.wfd"), img_wfd_r0({}));
  write_file(folder.file("host.ini"), "[DISK]\r\nDISK00=" + folder.file("fd.wfd") + "\r\n");
  std::string ids = "poke 0x30000";
  for (int r = 1; r <= 8; ++r) ids += " 0 0 " + std::to_string(r) + " 3";
  std::string script = ids +
                       "\nint 1B AH=0x5D AL=0x90 BX=32 CX=0x0300 DX=0x00E5 ES=0x3000 BP=0\nwait\n"
                       "int 1B AH=0x56 AL=0x90 BX=0x400 CX=0x0300 DX=0x0008 ES=0x3100 BP=0\npeek 0x31000 4\n"
                       "peek 0x313FC 4\n";
  WhwHostRun run = run_whw_host("--ini " + folder.file("host.ini") + " " + DISK, folder.file("script.txt"), script);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> bios = lines_of(run.output, "bios\temu\tINT 1B -> ");
  ASSERT_EQ(bios.size(), 2u) << run.output;
  for (const std::string& line : bios) EXPECT_EQ(line.substr(0, 10), "0200 AX=00") << line;
  EXPECT_EQ(lines_of(run.output, "peek\temu\t"), (std::vector<std::string>{"31000: E5 E5 E5 E5", "313FC: E5 E5 E5 E5"}))
      << run.output;
}

// The AH of each INT 1Bh the run answered, in order.
std::vector<std::string> bios_ah(const std::string& output) {
  std::vector<std::string> ah;
  for (const std::string& line : lines_of(output, "bios\temu\tINT 1B -> ")) {
    size_t at = line.find("AX=");
    ah.push_back(at == std::string::npos ? line : line.substr(at + 3, 2));
  }
  return ah;
}

// Whether the run told the user text through the host.
bool told(const std::string& output, const std::string& text) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("message\t", 0) == 0 && line.size() >= text.size() &&
        line.compare(line.size() - text.size(), text.size(), text) == 0)
      return true;
  return false;
}

// One image named for both drives of one host: drive 1 takes it, drive 0
// is refused with a message. A FORMAT through drive 1, then a write through
// drive 0 (answered "not ready", never 00), then a read through each: the
// image holds the formatted track, and nothing answered 00 is lost.
TEST(DiskPlugin, AnImageInBothDrivesIsHeldByOneOfThem) {
  TempFolder folder;
  std::string image = folder.file("fd.wfd");
  write_file(image, img_wfd_r0({}));
  write_file(folder.file("host.ini"), "[DISK]\r\nDISK00=" + image + "\r\nDISK01=" + image + "\r\n");
  std::string ids = "poke 0x30000";
  for (int r = 1; r <= 8; ++r) ids += " 0 0 " + std::to_string(r) + " 3";
  std::string script = ids +
                       "\nint 1B AH=0x5D AL=0x91 BX=32 CX=0x0300 DX=0x00E5 ES=0x3000 BP=0\nwait\n"
                       "poke 0x31000 0x11 0x22 0x33 0x44\n"
                       "int 1B AH=0x55 AL=0x90 BX=0x400 CX=0x0300 DX=0x0001 ES=0x3100 BP=0\n"
                       "int 1B AH=0x56 AL=0x91 BX=0x400 CX=0x0300 DX=0x0001 ES=0x3200 BP=0\npeek 0x32000 4\n"
                       "int 1B AH=0x56 AL=0x90 BX=0x400 CX=0x0300 DX=0x0001 ES=0x3200 BP=0\n";
  WhwHostRun run = run_whw_host("--ini " + folder.file("host.ini") + " " + DISK, folder.file("script.txt"), script);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(told(run.output, image + ": is already in drive 1")) << run.output;
  EXPECT_EQ(bios_ah(run.output), (std::vector<std::string>{"00", "60", "00", "60"})) << run.output;
  EXPECT_EQ(lines_of(run.output, "peek\temu\t"), std::vector<std::string>{"32000: E5 E5 E5 E5"}) << run.output;
  std::string file = read_file(image);
  EXPECT_EQ(file.substr(68112, 8 * 1024), std::string(8 * 1024, '\xE5'));
}

// An image another program holds (the emulator's media or another host
// take the same lock) is refused with a message, and the write is answered
// "not ready"; once it lets go, the write lands: a floppy image and hard
// disk images of each kind alike.
TEST(DiskPlugin, AnImageAnotherProgramHoldsIsRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* key;
    const char* write;    // INT 1Bh: the four bytes at 3100:0000 to the first sector
    const char* held_ah;  // its answer while the image is held
    size_t at;            // where the bytes land in the image
  };
  const HdGeometry g{2, 8, 33, 256};
  const Case cases[] = {
      {"floppy.img", std::vector<uint8_t>(1474560, 0), "DISK00",
       "int 1B AH=0x55 AL=0x30 BX=0x200 CX=0x0200 DX=0x0001 ES=0x3100 BP=0", "60", 0},
      {"disk.whd", img_hd(HdKind::Whd, g), "DISK02", "int 1B AH=0x05 AL=0x80 BX=0x100 CX=0 DX=0 ES=0x3100 BP=0",
       "95", 512},
      {"disk.hdi", img_hd(HdKind::Hdi, g), "DISK02", "int 1B AH=0x05 AL=0x80 BX=0x100 CX=0 DX=0 ES=0x3100 BP=0",
       "95", 4096},
      {"disk.khd", img_hd(HdKind::Khd, g), "DISK02", "int 1B AH=0x05 AL=0x80 BX=0x100 CX=0 DX=0 ES=0x3100 BP=0",
       "95", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string image = folder.file(c.name);
    const std::string before(c.bytes.begin(), c.bytes.end());
    write_file(image, before);
    write_file(folder.file("host.ini"), std::string("[DISK]\r\n") + c.key + "=" + image + "\r\n");
    const std::string script = "poke 0x31000 0xA5 0x5A 0x01 0x02\n" + std::string(c.write) + "\n";
    bool writable = false, busy = false;
    int other = host_file_open_image(image, &writable, &busy);
    ASSERT_NE(other, HOST_FILE_NONE);
    WhwHostRun held = run_whw_host("--ini " + folder.file("host.ini") + " " + DISK, folder.file("script.txt"), script);
    host_file_close(other);
    ASSERT_EQ(held.status, 0) << held.output;
    EXPECT_TRUE(told(held.output, image + ": is in use by another program")) << held.output;
    EXPECT_EQ(bios_ah(held.output), std::vector<std::string>{c.held_ah}) << held.output;
    EXPECT_EQ(read_file(image), before);
    WhwHostRun free = run_whw_host("--ini " + folder.file("host.ini") + " " + DISK, folder.file("script.txt"), script);
    ASSERT_EQ(free.status, 0) << free.output;
    EXPECT_EQ(bios_ah(free.output), std::vector<std::string>{"00"}) << free.output;
    EXPECT_EQ(read_file(image).substr(c.at, 4), "\xA5\x5A\x01\x02");
  }
}

}  // namespace
}  // namespace disk_plugin_test
