#include "devices/printer.h"

void prn_init() {}
void prn_reset() {}
