// What the disk plug-in's image files share: the refusal of a malformed
// image and whole reads at a position.
#pragma once

#include <cstdint>
#include <string>

// Tells the user through the host why an image was not mounted.
void disk_image_refused(const std::string& path, const std::string& reason);
// The whole length at position, or false.
bool disk_read_at(int fd, uint64_t position, void* buffer, uint32_t length);
