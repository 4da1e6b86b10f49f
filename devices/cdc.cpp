#include "devices/cdc.h"

// Interim until the CD-ROM controller is modelled: it does nothing and registers no ports.

void cdc_init() {}
void cdc_reset() {}
