// The tablet.
#pragma once

void tablet_init();
void tablet_shutdown();
