// New, empty images: floppy disks (raw or D88, optionally with an MS-DOS
// file system), hard disks and IC memory cards. The writers are the data
// half; the dialogs that ask for the kind and size call them. What the drives
// call is in machine/image_port.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/image_port.h"
#include "platform/gui.h"
#include "ui/number_box.h"

// Content codes of the pre-formatted sectors of tracks 0 and 1.
constexpr int32_t FD_SECTOR_ZERO = 0;
constexpr int32_t FD_SECTOR_FAT_START = 1;
constexpr int32_t FD_SECTOR_ROOT_START = 2;
constexpr int32_t FD_SECTOR_ROOT = 3;
constexpr int32_t FD_SECTOR_BOOT = 4;
constexpr int32_t FD_SECTOR_EMPTY = 9;
// Fills one sector of the geometry's size with the content of the code.
void ui_fd_format_sector(const FloppyGeometry& geometry, int32_t code, uint8_t* sector);

// The image bytes of a new floppy of that type: raw, or a D88 container.
std::vector<uint8_t> ui_fd_image_bytes(const FloppyGeometry& geometry, bool d88, bool formatted);

// Called with the megabytes written so far and the total; false stops the
// write (the user's Cancel).
using ImageProgress = std::function<bool(uint32_t done_mb, uint32_t total_mb)>;

// Each writer (and ui_icm_image_write, which the card calls) replaces the
// file with exactly the new image (a longer old file is cut); true when the
// whole image was written. A write that fails is told to the user (a box
// naming the file and why); one stopped by its progress leaves no file and
// nothing to tell.
bool ui_fd_image_write(const std::string& path, int32_t type, bool d88, bool formatted);
constexpr uint32_t HD_IMAGE_MIN_MB = 10;
constexpr uint32_t HD_IMAGE_MAX_MB = 4096;
// Megabytes below the minimum become the minimum; above the maximum, or 0,
// write nothing.
bool ui_hd_image_write(const std::string& path, uint32_t megabytes, const ImageProgress& progress);
constexpr uint32_t ICM_IMAGE_SMALL_MB = 8;
constexpr uint32_t ICM_IMAGE_LARGE_MB = 16;

// The dialogs' templates, Japanese id first, English id + 1.
constexpr int DIALOG_FD_CREATE = 156;
constexpr int DIALOG_HD_CREATE = 144;
constexpr int DIALOG_ICM_CREATE = 190;
void ui_image_dialogs_register();

// What a typed size asks for: no number (the dialog is cancelled), a number
// out of 1 to the maximum (refused), or one in it, *megabytes then at least
// the minimum.
TypedNumber ui_hd_image_size_from_text(const std::string& text, uint32_t* megabytes);
