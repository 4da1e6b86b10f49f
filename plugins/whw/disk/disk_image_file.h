// What the disk plug-in's image files share: the refusal of a malformed
// image, whole reads at a position, and a new file written beside its
// target and renamed over it, so a failure never leaves half a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Tells the user through the host why an image was not mounted.
void disk_image_refused(const std::string& path, const std::string& reason);
// The whole length at position, or false.
bool disk_read_at(int fd, uint64_t position, void* buffer, uint32_t length);
// Runs write on a new file beside target and, when it succeeds, renames
// the file over target; any failure removes the new file and leaves target
// as it was.
bool disk_write_replacing(const std::string& target, const std::function<bool(int fd)>& write);
