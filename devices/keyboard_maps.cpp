// The key maps a new program folder starts with: the keys of a Japanese
// 106/109-key keyboard, by the DirectInput codes the host's input gives
// them, to the key codes of the FM TOWNS keyboard.
#include <algorithm>

#include "devices/keyboard.h"

namespace {

struct KeyMapRow {
  uint8_t host;   // DirectInput key code
  uint8_t towns;  // FM TOWNS key code
};

constexpr KeyMapRow JIS_KEYS[] = {
    {0x01, 0x01},  // Esc: ESC
    {0x02, 0x02},  // 1
    {0x03, 0x03},  // 2
    {0x04, 0x04},  // 3
    {0x05, 0x05},  // 4
    {0x06, 0x06},  // 5
    {0x07, 0x07},  // 6
    {0x08, 0x08},  // 7
    {0x09, 0x09},  // 8
    {0x0A, 0x0A},  // 9
    {0x0B, 0x0B},  // 0
    {0x0C, 0x0C},  // -
    {0x0D, 0x0D},  // ^ (where = lies on a US keyboard)
    {0x7D, 0x0E},  // yen: backslash
    {0x0E, 0x0F},  // Backspace: BackSpace
    {0x0F, 0x10},  // Tab: TAB
    {0x10, 0x11},  // Q
    {0x11, 0x12},  // W
    {0x12, 0x13},  // E
    {0x13, 0x14},  // R
    {0x14, 0x15},  // T
    {0x15, 0x16},  // Y
    {0x16, 0x17},  // U
    {0x17, 0x18},  // I
    {0x18, 0x19},  // O
    {0x19, 0x1A},  // P
    {0x1A, 0x1B},  // @ (where [ lies on a US keyboard)
    {0x1B, 0x1C},  // [ (where ] lies on a US keyboard)
    {0x1C, 0x1D},  // Enter: 改行
    {0x1E, 0x1E},  // A
    {0x1F, 0x1F},  // S
    {0x20, 0x20},  // D
    {0x21, 0x21},  // F
    {0x22, 0x22},  // G
    {0x23, 0x23},  // H
    {0x24, 0x24},  // J
    {0x25, 0x25},  // K
    {0x26, 0x26},  // L
    {0x27, 0x27},  // ;
    {0x28, 0x28},  // : (where ' lies on a US keyboard)
    {0x2B, 0x29},  // ] (where \ lies on a US keyboard)
    {0x2C, 0x2A},  // Z
    {0x2D, 0x2B},  // X
    {0x2E, 0x2C},  // C
    {0x2F, 0x2D},  // V
    {0x30, 0x2E},  // B
    {0x31, 0x2F},  // N
    {0x32, 0x30},  // M
    {0x33, 0x31},  // ,
    {0x34, 0x32},  // .
    {0x35, 0x33},  // /
    {0x73, 0x34},  // ro (backslash and underscore): _
    {0x39, 0x35},  // Space: SPACE
    {0x37, 0x36},  // keypad *
    {0xB5, 0x37},  // keypad /
    {0x4E, 0x38},  // keypad +
    {0x4A, 0x39},  // keypad -
    {0x47, 0x3A},  // keypad 7
    {0x48, 0x3B},  // keypad 8
    {0x49, 0x3C},  // keypad 9
    {0x8D, 0x3D},  // keypad =
    {0x4B, 0x3E},  // keypad 4
    {0x4C, 0x3F},  // keypad 5
    {0x4D, 0x40},  // keypad 6
    {0x4F, 0x42},  // keypad 1
    {0x50, 0x43},  // keypad 2
    {0x51, 0x44},  // keypad 3
    {0x9C, 0x45},  // keypad Enter: 改行 of the keypad
    {0x52, 0x46},  // keypad 0
    {0x53, 0x47},  // keypad .
    {0xD2, 0x48},  // Insert: 挿入
    {0xD3, 0x4B},  // Delete: 削除/EL
    {0xC8, 0x4D},  // up
    {0xC7, 0x4E},  // Home: HOME
    {0xCB, 0x4F},  // left
    {0xD0, 0x50},  // down
    {0xCD, 0x51},  // right
    {0x1D, 0x52},  // left Ctrl: CTRL
    {0x9D, 0x52},  // right Ctrl: CTRL
    {0x2A, 0x53},  // left Shift: SHIFT
    {0x36, 0x53},  // right Shift: SHIFT
    {0x3A, 0x55},  // Caps Lock: CAP
    {0x70, 0x56},  // katakana/hiragana: ひらがな
    {0x7B, 0x57},  // no convert: 無変換
    {0x79, 0x58},  // convert: 変換
    {0x58, 0x5B},  // F12: PF12
    {0x38, 0x5C},  // left Alt: ALT
    {0xB8, 0x5C},  // right Alt: ALT
    {0x3B, 0x5D},  // F1: PF1
    {0x3C, 0x5E},  // F2: PF2
    {0x3D, 0x5F},  // F3: PF3
    {0x3E, 0x60},  // F4: PF4
    {0x3F, 0x61},  // F5: PF5
    {0x40, 0x62},  // F6: PF6
    {0x41, 0x63},  // F7: PF7
    {0x42, 0x64},  // F8: PF8
    {0x43, 0x65},  // F9: PF9
    {0x44, 0x66},  // F10: PF10
    {0x57, 0x69},  // F11: PF11
    {0xC9, 0x6E},  // Page Up: 前行
    {0xD1, 0x70},  // Page Down: 次行
    {0x29, 0x71},  // hankaku/zenkaku (where ` lies on a US keyboard): 半角/全角
    {0x94, 0x71},  // hankaku/zenkaku, where the host reports it as kanji: 半角/全角
    {0xC5, 0x7C},  // Pause: BREAK
    {0xB7, 0x7D},  // Print Screen: COPY
};

// The thumb-shift keyboard's thumb keys are the host's no convert and
// convert keys; the rest is as on the JIS keyboard.
constexpr KeyMapRow THUMB_KEYS[] = {
    {0x7B, 0x67},  // no convert: left thumb
    {0x79, 0x68},  // convert: right thumb
};

}  // namespace

void kbd_default_keymap(int layout, uint8_t map[KBD_KEYMAP_SIZE]) {
  std::fill(map, map + KBD_KEYMAP_SIZE, 0);
  for (const KeyMapRow& row : JIS_KEYS) map[row.host] = row.towns;
  if (layout == 0) return;
  for (const KeyMapRow& row : THUMB_KEYS) map[row.host] = row.towns;
}
