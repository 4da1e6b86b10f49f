#include "ui/settings_sheet.h"

// Interim until the settings sheet and its sub-dialogs exist: nothing is changed.
bool ui_settings_sheet_run() { return false; }
bool ui_client_size_dialog_show() { return false; }
