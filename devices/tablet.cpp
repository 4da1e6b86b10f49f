#include "devices/tablet.h"

void tablet_init() {}
void tablet_shutdown() {}
