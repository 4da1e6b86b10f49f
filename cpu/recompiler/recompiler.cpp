#include "cpu/recompiler/recompiler.h"

void rec_demote_hot_pages() {}
int rec_irq_entry(uint32_t) { return 1; }
