// The floppy image files the disk plug-in reads: WFD revisions 0 and 1
// (the host family's own, the only ones it writes anew, with any layout a
// FORMAT gives), raw sector dumps known by their size (also behind a
// 4,096-byte FDI header; formatted only in the layout they have) and D88
// containers (formatted with any layout in place or behind the image).
// fdd_open_image and fdd_format_track (fdd.h) live here too.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/whw/disk/fdd.h"

constexpr uint32_t WFD_R0_HEADER_SIZE = 68112;
constexpr uint32_t WFD_R1_HEADER_SIZE = 960;

// The WFD header of the drive's revision built from its tables (revision 1
// with its track blocks); its length, 0 when capacity cannot hold it.
uint32_t fdd_write_header(const FloppyDrive& d, uint8_t* buffer, uint32_t capacity);
// An unformatted revision 0 image, "New FD Image", at path (replacing any
// file there); false when it cannot be written.
bool fdd_new_image(const std::string& path);
