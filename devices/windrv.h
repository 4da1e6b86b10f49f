// The drive that shows a host folder to the guest.
#pragma once

void windrv_init();
void windrv_reset();
