// The CD-ROM controller.
#pragma once

void cdc_init();
void cdc_reset();
