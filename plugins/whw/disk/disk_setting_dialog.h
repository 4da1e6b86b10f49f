// Dialog 108 "DISK SETTING": each floppy drive's image file or real drive
// with its kind, the Quillmar program and the floppy access time, saved to
// section DISK.
#pragma once

#include "platform/gui.h"

// Runs the dialog modally; IDOK when the settings were saved.
int disk_setting_dialog(WindowHandle owner);
