// What the drives ask of the program when a person names an image that does
// not exist yet: the dialogs that make a new floppy or hard disk image, the
// card size choice and the card writer, and the floppy geometries the new
// images and the mounted ones share. The program defines them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui.h"

struct FloppyGeometry {
  int32_t type;  // 0 2DD 640 KB, 1 2HD 1.2 MB, 2 2DD 720 KB, 3 2HD 1.44 MB
  int32_t bytes_per_sector;
  int32_t sectors_per_track;
  int32_t cylinders;
  int32_t total_sectors;
  int32_t sectors_per_fat;
  uint8_t media_byte;
  int32_t root_entries;
};
constexpr int32_t FLOPPY_TYPE_COUNT = 4;
constexpr int32_t FLOPPY_HEADS = 2;

// Fills the geometry of geometry->type; false for any other type.
bool ui_fd_image_geometry(FloppyGeometry* geometry);

// The dialogs: each asks, writes and answers true when an image was written.
bool ui_fd_image_create(WindowHandle owner, const std::string& path, bool d88);
bool ui_hd_image_create(WindowHandle owner, const std::string& path);
// The card size chosen for a new card (8 or 16 MB), 0 when cancelled.
uint32_t ui_icm_size_choice();
// Replaces the file with exactly a new, empty card of that size; true when
// the whole image was written.
bool ui_icm_image_write(const std::string& path, uint32_t megabytes);
