// The program's resources: menus, dialogs and bitmaps, registered with its
// module before the main window is made.
#pragma once

void ui_register_resources();
