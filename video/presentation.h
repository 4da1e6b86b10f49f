// Presentation of the guest screen on the host display.
#pragma once

// True on failure.
bool dd_init();
void dd_shutdown();
