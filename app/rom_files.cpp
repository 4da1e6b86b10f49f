#include "app/rom_files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/app.h"
#include "app/host_blocks.h"
#include "machine/status_port.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/file_handle.h"

namespace {

constexpr uint32_t KB = 1024;

// The system ROM's word at offset 0x38000 tells which serial ROM byte 20 the
// machine expects.
constexpr uint32_t SYS_SERIAL_MARK = 0x0F8000;
constexpr uint32_t SERIAL_MARK_VALUE = 0x00080008;
constexpr int SERIAL_BYTE_MARK = 20;
constexpr int SERIAL_BYTE_MODEL = 23;

// The MARTY part of the VRAM block.
constexpr uint32_t VRAM_MARTY_DOS_COPY = 0x200000;
constexpr uint32_t VRAM_MARTY_ZERO = 0x480000;
constexpr uint32_t MARTY_ROM_SIZE = 512 * KB;

struct RomFile {
  const char* name;
  uint32_t offset;
  uint32_t size;
};

// Required ROM files, loaded in this order into the system block.
constexpr RomFile REQUIRED_ROMS[] = {
    {"fmt_sys.rom", SYS_SYSTEM_ROM, 256 * KB},
    {"fmt_fnt.rom", SYS_FONT_ROM, 256 * KB},
    {"fmt_dos.rom", SYS_DOS_ROM, 512 * KB},
    {"fmt_dic.rom", SYS_DIC_ROM, 512 * KB},
};
constexpr RomFile F20_ROM = {"fmt_f20.rom", SYS_F20_ROM, 512 * KB};

// The MARTY's own ROMs, into the VRAM block.
constexpr RomFile MARTY_ROMS[] = {
    {"mar_ex0.rom", 0x280000, MARTY_ROM_SIZE},
    {"mar_ex1.rom", 0x300000, MARTY_ROM_SIZE},
    {"mar_ex2.rom", 0x380000, MARTY_ROM_SIZE},
    {"mar_ex3.rom", 0x400000, MARTY_ROM_SIZE},
};

constexpr const char* SERIAL_ROM_FILE = "mytowns.rom";

// The serial ROM record used when mytowns.rom is missing.
constexpr uint8_t BUILTIN_SERIAL_ROM[32] = {
    0x04, 0x65, 0x54, 0xA4, 0x95, 0x45, 0x35, 0x5F,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0x01,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
};

// Reads up to size bytes of a program-folder file; false when there is no
// regular file of that name (a folder named like it counts as missing) or it
// does not open.
bool load_file(const char* name, uint8_t* destination, uint32_t size) {
  std::string path = host_file_find(app_folder, name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  FileHandle file(path);
  if (!file.file_open_read()) return false;
  file.file_stream_read(destination, size);  // a short file fills its own length
  return true;
}

// The ROM files of this load that were shorter than their sizes, as the
// status bar names them.
std::vector<std::string> short_roms;

// A ROM image shorter than its store still loads; the log and the status
// bar name it, since the machine may then not start.
bool load_rom(const char* name, uint8_t* destination, uint32_t size) {
  if (!load_file(name, destination, size)) return false;
  std::error_code error;
  uintmax_t length = std::filesystem::file_size(host_file_find(app_folder, name), error);
  if (!error && length < size) {
    app_debug_log(std::string("Notice: ") + name + " is shorter than " + std::to_string(size) +
                  " bytes; only its own length was loaded.\n");
    short_roms.push_back(app_ui_english ? std::string(name) + " is " + std::to_string(length) + " bytes, shorter than its " +
                                              std::to_string(size) + ": only its own length was loaded"
                                        : std::string(name) + "は" + std::to_string(length) + "バイトで、" +
                                              std::to_string(size) + "バイトより短いため、その長さだけを読み込みました");
  }
  return true;
}

bool load_roms() {
  if (!emu_system_block || !emu_vram_block) return false;
  for (const RomFile& rom : REQUIRED_ROMS)
    if (!load_rom(rom.name, emu_system_block + rom.offset, rom.size)) return false;
  if (!load_rom(F20_ROM.name, emu_system_block + F20_ROM.offset, F20_ROM.size))
    std::memset(emu_system_block + F20_ROM.offset, 0xFF, F20_ROM.size);

  if (load_rom(SERIAL_ROM_FILE, sys_serial_rom, sizeof sys_serial_rom)) {
    sys_serial_rom_from_file = true;
    sys_serial_rom_model = sys_serial_rom[SERIAL_BYTE_MODEL];
  } else {
    std::memcpy(sys_serial_rom, BUILTIN_SERIAL_ROM, sizeof sys_serial_rom);
    sys_serial_rom_from_file = false;
    sys_serial_rom_model = 1;
  }
  sys_serial_rom[SERIAL_BYTE_MARK] =
      le_get32(emu_system_block + SYS_SERIAL_MARK) == SERIAL_MARK_VALUE ? 0xFB : 0xFF;

  if (emu_is_marty != 1) return true;
  // A VRAM block allocated for an FM TOWNS has no room for the MARTY ROMs.
  if (emu_vram_block_size() < VRAM_BLOCK_SIZE_MARTY) return false;
  std::memcpy(emu_vram_block + VRAM_MARTY_DOS_COPY, emu_system_block + SYS_DOS_ROM, MARTY_ROM_SIZE);
  for (const RomFile& rom : MARTY_ROMS)
    if (!load_rom(rom.name, emu_vram_block + rom.offset, rom.size)) return false;
  std::memset(emu_vram_block + VRAM_MARTY_ZERO, 0, MARTY_ROM_SIZE);
  return true;
}

}  // namespace

uint8_t sys_serial_rom[32] = {};
bool sys_serial_rom_from_file = false;
int32_t sys_serial_rom_model = 0;

// The machine runs on with a short ROM, whose picture may stay black: the
// status bar says why, without a box that would hold up a scripted start.
bool emu_load_roms() {
  short_roms.clear();
  if (!load_roms()) return false;
  std::string text;
  for (const std::string& rom : short_roms) text += (text.empty() ? "" : "; ") + rom;
  if (!text.empty()) ui_status_message(text, 0);
  return true;
}

std::vector<std::string> emu_missing_roms() {
  std::vector<std::string> missing;
  auto look = [&](const RomFile& rom) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(host_file_find(app_folder, rom.name), error)) missing.push_back(rom.name);
  };
  for (const RomFile& rom : REQUIRED_ROMS) look(rom);
  if (emu_is_marty == 1) {
    for (const RomFile& rom : MARTY_ROMS) look(rom);
  }
  return missing;
}

uint32_t emu_backup_ram_size() { return emu_is_marty ? BACKUP_RAM_SIZE_MARTY : BACKUP_RAM_SIZE; }

void emu_read_cmos() {
  if (!emu_system_block) return;
  load_file(EMU_CMOS_FILE, emu_system_block + SYS_BACKUP_RAM, emu_backup_ram_size());
}

// Written to a new file beside the old one, flushed and renamed over it, so
// a failed write leaves the previous backup RAM in place. A file that holds
// it already is left as it is.
bool emu_write_cmos() {
  if (!emu_system_block) return false;
  std::string target = host_file_find(app_folder, EMU_CMOS_FILE);
  const uint8_t* backup = emu_system_block + SYS_BACKUP_RAM;
  uint32_t size = emu_backup_ram_size();
  if (host_file_holds(target, backup, size)) return true;
  std::error_code error;
  if (host_file_write_replacing(
          target, [&](int fd) { return host_file_write(fd, backup, size) == static_cast<int64_t>(size); }, &error))
    return true;
  app_debug_log("Notice: Cannot write cmos.dat.\n");
  app_save_failed(app_ui_english ? "The backup RAM could not be saved." : "バックアップRAMを保存できませんでした。", target,
                  error);
  return false;
}
