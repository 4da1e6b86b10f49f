#include "sound/filter.h"

// Interim until the output filter exists: it passes the sound unchanged.
bool filter_init(int32_t) { return false; }
void filter_update() {}
void filter_free() {}
void filter_apply(int32_t*, int) {}
