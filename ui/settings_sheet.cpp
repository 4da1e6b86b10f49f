#include "ui/settings_sheet.h"

void ui_settings_sheet_run() {}
