#include "ui/monitor.h"

void mon_init() {}
void mon_refresh_all() {}
void mon_shutdown() {}
