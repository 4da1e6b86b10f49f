// The key map edits of dialog 101 "KEY SETTING". Edits act on the live map
// at once; only "設定保存" (and the plug-in's exit) write it.
#include "plugins/whw/key/key_setting.h"

#include "platform/gui.h"
#include "plugins/whw/key/key.h"
#include "plugins/whw/key/key_tables.h"

// Looks up, changes and resets the PC-98 code held for each virtual key. The functions share the
// global key.key_map, which is indexed by virtual-key code. Callers pass and receive row numbers
// of the host list, which the second table turns into virtual keys, so its row order matters.
// key_setting_open comes first, because it reloads the map.
const KeySettingEntry KEY_SETTING_PC98_KEYS[34] = {
    {"STOP", 0x60},      {"COPY", 0x61},      {"カナ", 0x72},      {"HOME CLR", 0x3E},  {"HELP", 0x3F},
    {"XFER", 0x35},      {"NFER", 0x51},      {"vf.1", 0x52},      {"vf.2", 0x53},      {"vf.3", 0x54},
    {"vf.4", 0x55},      {"vf.5", 0x56},      {"0(TENKEY)", 0x4E}, {"1(TENKEY)", 0x4A}, {"2(TENKEY)", 0x4B},
    {"3(TENKEY)", 0x4C}, {"4(TENKEY)", 0x46}, {"5(TENKEY)", 0x47}, {"6(TENKEY)", 0x48}, {"7(TENKEY)", 0x42},
    {"8(TENKEY)", 0x43}, {"9(TENKEY)", 0x44}, {".(TENKEY)", 0x50}, {"/(TENKEY)", 0x41}, {"*(TENKEY)", 0x45},
    {"-(TENKEY)", 0x40}, {"+(TENKEY)", 0x49}, {"=(TENKEY)", 0x4D}, {",(TENKEY)", 0x4F}, {"↑", 0x3A},
    {"←", 0x3B},         {"→", 0x3C},         {"↓", 0x3D},         {"＿ロ", 0x33},
};

// The last row has to stay at index KEY_SETTING_NONE: its 0 is no key to map, and the functions
// below never index the map with it.
const KeySettingEntry KEY_SETTING_HOST_KEYS[29] = {
    {"Scroll Lock", 0x91}, {"Pause", 0x13},     {"Home", 0x24},      {"End", 0x23},
    {"無変換", 0x1D},      {"前候補", 0x1C},    {"カタカナ", 0xF2},  {"Num Lock", 0x90},
    {"0(TENKEY)", 0x60},   {"1(TENKEY)", 0x61}, {"2(TENKEY)", 0x62}, {"3(TENKEY)", 0x63},
    {"4(TENKEY)", 0x64},   {"5(TENKEY)", 0x65}, {"6(TENKEY)", 0x66}, {"7(TENKEY)", 0x67},
    {"8(TENKEY)", 0x68},   {"9(TENKEY)", 0x69}, {".(TENKEY)", 0x6E}, {"/(TENKEY)", 0x6F},
    {"*(TENKEY)", 0x6A},   {"-(TENKEY)", 0x6D}, {"+(TENKEY)", 0x6B}, {"↑", 0x26},
    {"←", 0x25},           {"→", 0x27},         {"↓", 0x28},         {"＿ろ", 0xE2},
    {"使用しない", 0},
};

namespace {

constexpr uint32_t VK_HANKAKU = 0xF3;  // 半角/全角 sends F3h and F4h in turn
constexpr uint32_t VK_ZENKAKU = 0xF4;
constexpr const char* RESTORE_TEXT = "キー配置を初期化します";
constexpr const char* DIALOG_CAPTION = "KEY SETTING";

}  // namespace

void key_setting_open() { key_load_map(); }

int key_setting_host_index(uint32_t pc98_code) {
  // List order decides between several matches: with 0x60 at both 0x91 and 0x13, row 0 (Scroll
  // Lock) wins over row 1. A host key outside the list is not found.
  for (int i = 0; i < KEY_SETTING_NONE; ++i)
    if (key.key_map[KEY_SETTING_HOST_KEYS[i].value] == pc98_code) return i;
  return KEY_SETTING_NONE;
}

void key_setting_choose(uint32_t pc98_code, int host_index) {
  // Clearing runs before the assignment, which it would otherwise wipe out. It covers the whole
  // map, so host keys missing from the list lose the code too.
  for (uint32_t& code : key.key_map)
    if (code == pc98_code) code = key_tables::KEY_NONE_EDITED;
  if (host_index < 0 || host_index >= KEY_SETTING_NONE) return;
  uint32_t virtual_key = KEY_SETTING_HOST_KEYS[host_index].value;
  // Overwrites whatever this host key gave before. Choosing row 0 for STOP stores 0x60 at
  // key_map[0x91].
  key.key_map[virtual_key] = pc98_code;
  if (virtual_key == VK_HANKAKU) key.key_map[VK_ZENKAKU] = pc98_code;
}

bool key_setting_restore_defaults(WhwWindow owner) {
  if (gui_message_box(owner, RESTORE_TEXT, DIALOG_CAPTION, MB_OKCANCEL | MB_ICONWARNING) != IDOK) return false;
  for (uint32_t vk = 0; vk < 256; ++vk) key.key_map[vk] = key_default_code(vk);
  return true;
}

void key_setting_save() { key_write_map(); }
