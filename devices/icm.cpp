#include "devices/icm.h"

void icm_init() {}
void icm_reset() {}
void icm_shutdown() {}
bool icm_mount_image(const std::string&) { return true; }
