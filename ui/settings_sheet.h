// The settings property sheet and its sub-dialogs.
#pragma once

// True when the changes were kept.
bool ui_settings_sheet_run();
// The custom surface sizes dialog; true when the sizes were kept.
bool ui_client_size_dialog_show();
