// The drive that shows a host folder to the guest as a read-only FAT
// volume of 2048-byte sectors, through ports 0x4000-0xEFFF: a command
// register, a parameter area and a 32 KB window on a 64 KB data buffer.
// The folder the guest may name lies inside the root that host.ini gives
// ([Host folder drive] Root = PATH).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t WINDRV_PARAM_SIZE = 0x3000;
constexpr uint32_t WINDRV_BUFFER_SIZE = 65536;
constexpr uint32_t WINDRV_FAT_ENTRIES = 20480;
constexpr uint32_t WINDRV_DIR_ENTRIES = 256;
constexpr uint32_t WINDRV_DIR_SIZE = WINDRV_DIR_ENTRIES * 32;

struct WindrvFile {
  std::string host_name;  // the name in the folder, whole
  uint32_t first_sector;
};

struct WindrvState {
  uint8_t enabled;
  int32_t bank;            // 0 or 1: the half of the buffer the window shows
  std::string folder;      // relative to the root, '\' separated and closed; empty: none
  std::string host_folder; // the folder on the host, closed with '/'
  uint8_t params[WINDRV_PARAM_SIZE];
  uint8_t buffer[WINDRV_BUFFER_SIZE];
  uint16_t fat[WINDRV_FAT_ENTRIES];
  uint8_t directory[WINDRV_DIR_SIZE];
  std::vector<WindrvFile> files;  // index 0: the volume label
  uint8_t owner[WINDRV_FAT_ENTRIES];  // file index per cluster; 0 none
  uint32_t first_free;
};

extern WindrvState windrv_state;

void windrv_init();
void windrv_reset();
void windrv_scan_folder();
// Default handlers of ports 0x4000 to 0xEFFF; the access size is not passed.
uint32_t windrv_port_read(uint32_t port);
void windrv_port_write(uint32_t value, uint32_t port);

// The host folder of guest text naming a folder inside the root, closed
// with '/'; "" when it is outside, missing or not a folder, or no root is set.
std::string windrv_confine(const std::string& guest_text);

// Chunks "WINDRV" and, with a folder, "WINDRVb1" and "WINDRVb2".
constexpr uint32_t WINDRV_STATE_SIZE = 268;
int windrv_save_state();
int windrv_load_state();
