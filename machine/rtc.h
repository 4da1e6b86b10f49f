// The clock chip.
#pragma once

void rtc_init();
void rtc_reset();
