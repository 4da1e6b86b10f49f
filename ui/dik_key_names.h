// The names of the host's keys by DirectInput key code, as the key dialogs
// and the Systemkeys page show them.
#pragma once

inline constexpr int DIK_KEY_NAME_COUNT = 256;
extern const char* const DikKeyNames[DIK_KEY_NAME_COUNT];
