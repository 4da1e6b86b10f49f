// The DISK page's image dialogs: 105 "IMAGE FILE SETTING" (an image's
// label and write protect, or a real drive's write protect), 107 "NEW FD
// IMAGE" (an unformatted image, or a copy of a real floppy) and 106 "NEW HD
// IMAGE".
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui.h"

void disk_image_dialogs_register();
// Dialog 105 for the drive of the page's row (0-3) with that image path.
void disk_image_setting_dialog(WindowHandle owner, uint32_t row, const std::string& path);
// Dialogs 107 and 106: true with the new image's path.
bool disk_new_fd_image_dialog(WindowHandle owner, std::string* path);
bool disk_new_hd_image_dialog(WindowHandle owner, std::string* path);
