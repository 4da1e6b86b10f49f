#include "machine/pic.h"

void pic_reset() {}
void pic_reset_state() {}
