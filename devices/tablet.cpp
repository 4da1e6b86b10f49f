#include "devices/tablet.h"

// Interim until the tablet is modelled: it does nothing and registers no ports.

void tablet_init() {}
void tablet_shutdown() {}
