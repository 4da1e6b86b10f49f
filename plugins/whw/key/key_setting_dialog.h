// Dialog 101 "KEY SETTING": the key map edited through two lists, the
// PC-98 keys and the host keys.
#pragma once

#include "plugins/whw/include/whw_call.h"

// Runs the dialog modally over owner (the GUI thread's); IDOK after
// "設定保存", IDCANCEL after Cancel or close, -1 when it cannot be made.
int key_setting_dialog_run(WhwWindow owner);
