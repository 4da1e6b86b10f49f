// The interrupt controller pair.
#pragma once

void pic_reset();
void pic_reset_state();
