// The settings property sheet.
#pragma once

void ui_settings_sheet_run();
