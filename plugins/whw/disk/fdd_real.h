// Real floppy drives: a floppy drive of the host stands for floppy drive 0
// or 1 of the guest. The drive gets the track table of a standard PC-98
// format and every data access goes to the host device at the sector's
// byte position. host.ini in the host's base directory maps the drive
// letters to devices (or to files standing for them):
//
//   [Floppy drives]
//   A = /dev/fd0
//
// The same access copies a real floppy into a new WFD image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugins/whw/disk/fdd.h"

// The two kinds a real drive may hold.
struct RealFloppyKind {
  uint32_t tracks;
  uint32_t sectors;
  uint32_t sector_size;
  uint8_t n;
  uint8_t media_class;
};
// 0: 1.23 MB (154 tracks of 8 × 1,024 bytes); any other: 1.44 MB (160 of 18 × 512).
RealFloppyKind fdd_real_kind(uint8_t drive_kind);

// What "\\.\X:" opens: the device host.ini maps the letter to, resolved
// against the base directory; "" when the letter is unmapped.
std::string fdd_real_device(const std::string& base_directory, const std::string& letter);

// Floppy drive 0 or 1 set to stand for a real drive.
bool fdd_real_mode(const FloppyDrive& d);
bool fdd_is_real(const FloppyDrive& d);
// Loads a real drive's medium as its settings say: always true.
bool fdd_real_load(FloppyDrive& d);
// A transfer of the drive's real medium; the status (0 or the failure) is
// kept as the drive's last until cleared.
uint8_t fdd_real_transfer(FloppyDrive& d, uint64_t position, uint8_t* buffer, uint32_t count, bool write);
uint8_t fdd_real_status(const FloppyDrive& d);
void fdd_real_clear_status(FloppyDrive& d);
// The controller's status of a failed transfer: not ready (ST0 bit 3) when
// the device did not open, a missing address mark (ST1 bit 0) when the
// transfer did not complete.
uint8_t fdd_real_failure_st0(uint8_t status);
uint8_t fdd_real_failure_st1(uint8_t status);

// Fills the drive's tables for a medium of that kind in a real drive.
void fdd_real_open(FloppyDrive& d, uint8_t drive_kind, uint8_t write_protect);

// Transfers of a real drive at a byte position: the device is opened for
// each one and closed after. 0 on success, else the BIOS status of the
// failure: 0x60 when the device does not open, 0xE0 when the transfer
// does not complete.
uint8_t fdd_real_read(const std::string& device, uint64_t position, uint8_t* buffer, uint32_t count);
uint8_t fdd_real_write(const std::string& device, uint64_t position, const uint8_t* buffer, uint32_t count);

// Reads the whole real floppy of that kind and writes it as a new WFD
// image (the old header kind, "New FD Image"); progress(track) is called
// after each of the 163 tracks. False, with nothing written, when the
// device does not open, a track does not read or the image cannot be
// written.
bool fdd_real_copy(const std::string& device, uint8_t drive_kind, const std::string& image_path,
                   const std::function<void(uint32_t track)>& progress);
