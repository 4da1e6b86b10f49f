#include "devices/windrv.h"

void windrv_init() {}
void windrv_reset() {}
