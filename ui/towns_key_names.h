// The FM TOWNS keys by key code, as the key-allocation list names them: the
// JIS layout and the thumb-shift layout.
#pragma once

inline constexpr int TOWNS_KEY_COUNT = 128;
extern const char* const TownsKeyNamesJis[TOWNS_KEY_COUNT];
extern const char* const TownsKeyNamesThumb[TOWNS_KEY_COUNT];
