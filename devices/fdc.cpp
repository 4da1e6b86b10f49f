#include "devices/fdc.h"

void fdc_init() {}
void fdc_reset() {}
bool fdc_mount_image(const std::string&, int, bool) { return true; }
