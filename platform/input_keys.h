// The host's keys: one row per key that DirectInput knows, from the SDL
// scancode (the USB usage number) to the DirectInput key code and the
// Windows virtual-key code that the main window gets for it.
#pragma once

#include <array>
#include <cstdint>

struct InputKeyRow {
  uint16_t scancode;  // SDL scancode
  uint8_t dik;        // DirectInput key code; bit 7: an extended (E0) key
  uint8_t vk;         // virtual-key code of the key messages; 0: none
};

constexpr InputKeyRow INPUT_KEY_TABLE[] = {
    {41, 0x01, 0x1B},   // Escape
    {30, 0x02, 0x31},   // 1
    {31, 0x03, 0x32},   // 2
    {32, 0x04, 0x33},   // 3
    {33, 0x05, 0x34},   // 4
    {34, 0x06, 0x35},   // 5
    {35, 0x07, 0x36},   // 6
    {36, 0x08, 0x37},   // 7
    {37, 0x09, 0x38},   // 8
    {38, 0x0A, 0x39},   // 9
    {39, 0x0B, 0x30},   // 0
    {45, 0x0C, 0xBD},   // minus
    {46, 0x0D, 0xBB},   // equals
    {42, 0x0E, 0x08},   // Backspace
    {43, 0x0F, 0x09},   // Tab
    {20, 0x10, 0x51},   // Q
    {26, 0x11, 0x57},   // W
    {8, 0x12, 0x45},    // E
    {21, 0x13, 0x52},   // R
    {23, 0x14, 0x54},   // T
    {28, 0x15, 0x59},   // Y
    {24, 0x16, 0x55},   // U
    {12, 0x17, 0x49},   // I
    {18, 0x18, 0x4F},   // O
    {19, 0x19, 0x50},   // P
    {47, 0x1A, 0xDB},   // left bracket
    {48, 0x1B, 0xDD},   // right bracket
    {40, 0x1C, 0x0D},   // Return
    {224, 0x1D, 0x11},  // left Ctrl
    {4, 0x1E, 0x41},    // A
    {22, 0x1F, 0x53},   // S
    {7, 0x20, 0x44},    // D
    {9, 0x21, 0x46},    // F
    {10, 0x22, 0x47},   // G
    {11, 0x23, 0x48},   // H
    {13, 0x24, 0x4A},   // J
    {14, 0x25, 0x4B},   // K
    {15, 0x26, 0x4C},   // L
    {51, 0x27, 0xBA},   // semicolon
    {52, 0x28, 0xDE},   // apostrophe
    {53, 0x29, 0xC0},   // grave
    {225, 0x2A, 0x10},  // left Shift
    {49, 0x2B, 0xDC},   // backslash
    {29, 0x2C, 0x5A},   // Z
    {27, 0x2D, 0x58},   // X
    {6, 0x2E, 0x43},    // C
    {25, 0x2F, 0x56},   // V
    {5, 0x30, 0x42},    // B
    {17, 0x31, 0x4E},   // N
    {16, 0x32, 0x4D},   // M
    {54, 0x33, 0xBC},   // comma
    {55, 0x34, 0xBE},   // period
    {56, 0x35, 0xBF},   // slash
    {229, 0x36, 0x10},  // right Shift
    {85, 0x37, 0x6A},   // keypad *
    {226, 0x38, 0x12},  // left Alt
    {44, 0x39, 0x20},   // Space
    {57, 0x3A, 0x14},   // Caps Lock
    {58, 0x3B, 0x70},   // F1
    {59, 0x3C, 0x71},   // F2
    {60, 0x3D, 0x72},   // F3
    {61, 0x3E, 0x73},   // F4
    {62, 0x3F, 0x74},   // F5
    {63, 0x40, 0x75},   // F6
    {64, 0x41, 0x76},   // F7
    {65, 0x42, 0x77},   // F8
    {66, 0x43, 0x78},   // F9
    {67, 0x44, 0x79},   // F10
    {83, 0x45, 0x90},   // Num Lock
    {71, 0x46, 0x91},   // Scroll Lock
    {95, 0x47, 0x67},   // keypad 7
    {96, 0x48, 0x68},   // keypad 8
    {97, 0x49, 0x69},   // keypad 9
    {86, 0x4A, 0x6D},   // keypad -
    {92, 0x4B, 0x64},   // keypad 4
    {93, 0x4C, 0x65},   // keypad 5
    {94, 0x4D, 0x66},   // keypad 6
    {87, 0x4E, 0x6B},   // keypad +
    {89, 0x4F, 0x61},   // keypad 1
    {90, 0x50, 0x62},   // keypad 2
    {91, 0x51, 0x63},   // keypad 3
    {98, 0x52, 0x60},   // keypad 0
    {99, 0x53, 0x6E},   // keypad .
    {100, 0x56, 0xE2},  // the ISO key left of Z
    {68, 0x57, 0x7A},   // F11
    {69, 0x58, 0x7B},   // F12
    {104, 0x64, 0x7C},  // F13
    {105, 0x65, 0x7D},  // F14
    {106, 0x66, 0x7E},  // F15
    {136, 0x70, 0x15},  // kana (katakana/hiragana)
    {135, 0x73, 0xE2},  // ro (backslash and underscore)
    {138, 0x79, 0x1C},  // convert (henkan)
    {139, 0x7B, 0x1D},  // no convert (muhenkan)
    {137, 0x7D, 0xDC},  // yen
    {103, 0x8D, 0x92},  // keypad =
    {148, 0x94, 0x19},  // kanji (zenkaku/hankaku)
    {258, 0x99, 0xB0},  // next track
    {88, 0x9C, 0x0D},   // keypad Enter
    {228, 0x9D, 0x11},  // right Ctrl
    {262, 0xA0, 0xAD},  // mute
    {266, 0xA1, 0xB7},  // calculator
    {261, 0xA2, 0xB3},  // play/pause
    {260, 0xA4, 0xB2},  // media stop
    {129, 0xAE, 0xAE},  // volume down
    {128, 0xB0, 0xAF},  // volume up
    {269, 0xB2, 0xAC},  // web home
    {133, 0xB3, 0x6C},  // keypad ,
    {84, 0xB5, 0x6F},   // keypad /
    {70, 0xB7, 0x2C},   // Print Screen (SysRq)
    {230, 0xB8, 0x12},  // right Alt
    {72, 0xC5, 0x13},   // Pause
    {74, 0xC7, 0x24},   // Home
    {82, 0xC8, 0x26},   // up
    {75, 0xC9, 0x21},   // Page Up
    {80, 0xCB, 0x25},   // left
    {79, 0xCD, 0x27},   // right
    {77, 0xCF, 0x23},   // End
    {81, 0xD0, 0x28},   // down
    {78, 0xD1, 0x22},   // Page Down
    {73, 0xD2, 0x2D},   // Insert
    {76, 0xD3, 0x2E},   // Delete
    {227, 0xDB, 0x5B},  // left Windows
    {231, 0xDC, 0x5C},  // right Windows
    {101, 0xDD, 0x5D},  // Application
    {102, 0xDE, 0x00},  // Power
    {268, 0xE5, 0xAA},  // web search
    {273, 0xE7, 0xA8},  // web refresh
    {272, 0xE8, 0xA9},  // web stop
    {271, 0xE9, 0xA7},  // web forward
    {270, 0xEA, 0xA6},  // web back
    {267, 0xEB, 0xB6},  // my computer
    {265, 0xEC, 0xB4},  // mail
    {263, 0xED, 0xB5},  // media select
};

// Virtual-key codes the layer itself tells apart.
constexpr uint8_t VK_SHIFT = 0x10;
constexpr uint8_t VK_CONTROL = 0x11;
constexpr uint8_t VK_MENU = 0x12;
constexpr uint8_t VK_F10 = 0x79;

// The virtual-key code of each DirectInput code, made from the one table.
constexpr std::array<uint8_t, 256> input_dik_to_vk_table() {
  std::array<uint8_t, 256> table{};
  for (const InputKeyRow& row : INPUT_KEY_TABLE) table[row.dik] = row.vk;
  return table;
}
inline constexpr std::array<uint8_t, 256> INPUT_DIK_TO_VK = input_dik_to_vk_table();

// The DirectInput code of an SDL scancode; 0 for a key DirectInput lacks.
constexpr uint8_t input_scancode_to_dik(uint32_t scancode) {
  for (const InputKeyRow& row : INPUT_KEY_TABLE) {
    if (row.scancode == scancode) return row.dik;
  }
  return 0;
}
