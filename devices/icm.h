// The IC memory card.
#pragma once

#include <string>

void icm_init();
void icm_reset();
void icm_shutdown();
// True on failure.
bool icm_mount_image(const std::string& path);
