#include "cpu/recompiler/recompiler.h"

void rec_demote_hot_pages() {}
