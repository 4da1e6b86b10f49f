#include "sound/mixer.h"

void mixer_init() {}
void mixer_restore() {}
void mixer_apply_volumes() {}
