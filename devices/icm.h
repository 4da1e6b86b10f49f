// The IC memory card: up to 16 MB at 0xC0000000-0xC0FFFFFF, backed by an
// image file holding the card byte for byte. Guest accesses go through a
// 2048-byte window of the file, read on demand and written back when
// changed; two ports report the card and hold a bank register.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "machine/io_bus.h"
#include "platform/file.h"

constexpr uint32_t ICM_WINDOW_SIZE = 2048;
// A write-back covers the window's first block and the bytes a wide access
// at its end spilled into the next.
constexpr uint32_t ICM_FLUSH_SIZE = 1024 + 16;

struct IcmState {
  int32_t bank;      // 6 bits
  int32_t latch;     // control bit 0
  uint8_t inserted;  // a card opened through the dialog, reported once
  std::string path;  // empty: no card
  // The card's image, held open and locked from the mount to the eject.
  int file = HOST_FILE_NONE;
  // The file cannot be written: the card is write-protected and takes no
  // write, which it could not keep.
  bool write_protected;
  int64_t window_base;  // file offset, a multiple of 1024; -1 none
  uint8_t window[ICM_WINDOW_SIZE];
  uint8_t dirty;
  // Write-backs the host refused, by window base: they stay in force over
  // the file and are tried again at every flush.
  std::map<int64_t, std::array<uint8_t, ICM_FLUSH_SIZE>> pending;
  size_t pending_told;  // the waiting blocks debug.log last heard of
  bool failure_told;    // the screen heard of a refused write-back
};

extern IcmState icm_state;

void icm_init();
void icm_reset();
void icm_shutdown();

// Media, from the GUI thread while the machine is paused.
// True on failure; the slot is then empty.
bool icm_mount_image(const std::string& path);
void icm_open_image_dialog();
void icm_eject();

// The card's memory at 0xC0000000 to 0xC0FFFFFF: the read has the memory
// bus's read-handler form; the write takes the width (1, 2 or 4).
uint32_t icm_mem_read(uint32_t address, uint32_t size);
void icm_mem_write(uint32_t address, uint32_t width, uint32_t value);

extern const PortMapReadEntry ICM_PORT_READS[];
extern const PortMapWriteEntry ICM_PORT_WRITES[];

uint32_t icm_read_status(uint32_t port, uint32_t size);
uint32_t icm_read_bank(uint32_t port, uint32_t size);
void icm_write_bank(uint32_t port, uint32_t value, uint32_t size);
void icm_write_control(uint32_t port, uint32_t value, uint32_t size);

// Chunks "ICM" and "MEDIAICM".
int icm_save_state();
int icm_load_state();
