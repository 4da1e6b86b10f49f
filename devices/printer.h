// The printer port.
#pragma once

void prn_init();
void prn_reset();
