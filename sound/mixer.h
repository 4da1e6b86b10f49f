// The host mixer lines.
#pragma once

void mixer_init();
void mixer_restore();
void mixer_apply_volumes();
