#include "machine/pit.h"

void pit_init() {}
void pit_reset() {}
void pit_advance_1ms() {}
