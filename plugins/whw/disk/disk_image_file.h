// What the disk plug-in's image files share: the refusal of a malformed
// image.
#pragma once

#include <cstdint>
#include <string>

// Tells the user through the host why an image was not mounted.
void disk_image_refused(const std::string& path, const std::string& reason);
