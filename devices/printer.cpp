#include "devices/printer.h"

// Interim until the printer port is modelled: it does nothing and registers no ports.

void prn_init() {}
void prn_reset() {}
