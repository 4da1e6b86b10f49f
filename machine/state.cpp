#include "machine/state.h"

int state_init() { return 0; }
void state_save_file() {}
void state_load_file() {}
