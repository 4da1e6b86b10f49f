#include "devices/subq.h"

void subq_init() {}
void subq_reset() {}
