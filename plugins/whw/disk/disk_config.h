// The disk plug-in's settings (section DISK of the host's ini file), its
// status-bar items, its settings page and its state block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plugins/whw/include/whw_call.h"

struct DiskConfigDrive {
  uint32_t image_mode;
  std::string drive_letter;
  uint8_t drive_kind;
};

struct DiskConfig {
  std::string image_paths[4];
  std::string last_path_fdd;
  std::string last_path_hdd;
  std::string quillmar_path;
  DiskConfigDrive drives[2];
  uint32_t fd_wait;
  std::string ini_path;
};

constexpr uint32_t DISK_STATE_SIZE = 1053;
// A path field of the settings and of the state block, its NUL included.
constexpr uint32_t DISK_PATH_FIELD = 260;

// Reads every key of section DISK from the ini file.
void disk_config_read(DiskConfig& config, const std::string& ini_path);
// Reads section DISK, lets change edit it and writes every key back, all
// under the ini file's lock: nothing another writer saved meanwhile is
// lost. False, and the user told through the host, when the file could
// not be written.
bool disk_config_update(const std::string& ini_path, const std::function<void(DiskConfig&)>& change);
// The Quillmar program: QUILLMAR as it is when empty, holding ':' or
// starting with '/'; otherwise the ini file's folder, a separator and the
// value.
std::string disk_config_quillmar_path(const DiskConfig& config);
// A real drive's letter: its first character, upper case, when it is A-Z;
// otherwise "A".
std::string disk_config_drive_letter(const std::string& value);
// An image path fits its 260-byte fields; a longer one is refused with
// this message, never cut.
bool disk_path_fits(const std::string& path);
constexpr const char* DISK_PATH_TOO_LONG = "The image file's path is too long.";

// Status items "FDD1" and "FDD2" (drive 0 and 1).
template <uint32_t DRIVE>
int WHW_CALL disk_fdd_item_text(char* out);
template <uint32_t DRIVE>
void WHW_CALL disk_fdd_item_click();

// The page's refresh and the floppy access lamp (disk_page.cpp).
void disk_page_refresh();
void disk_page_lamp_fdd(uint32_t unit);

void WHW_CALL disk_state_save(uint8_t* buffer);
uint32_t WHW_CALL disk_state_load(const uint8_t* buffer);
