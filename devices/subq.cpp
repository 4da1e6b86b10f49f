#include "devices/subq.h"

// Interim until the CD subcode reader is modelled: it does nothing and registers no ports.

void subq_init() {}
void subq_reset() {}
