#include "video/presentation.h"

bool dd_init() { return false; }
void dd_shutdown() {}
