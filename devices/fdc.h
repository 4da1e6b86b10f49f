// The floppy controller and floppy images.
#pragma once

#include <string>

void fdc_init();
void fdc_reset();
// True on failure.
bool fdc_mount_image(const std::string& path, int drive, bool write_protected);
