#include "devices/cdc.h"

void cdc_init() {}
void cdc_reset() {}
