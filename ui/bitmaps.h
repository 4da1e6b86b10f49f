// The program's bitmaps (status-bar lamps, meters, indicators and the
// icon), drawn as pixel data.
#pragma once

// Registers them with the program's module.
void ui_register_bitmaps();
