#include "machine/rtc.h"

void rtc_init() {}
void rtc_reset() {}
