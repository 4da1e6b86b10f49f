// What dialog 101 "KEY SETTING" does to the key map: its two lists, the
// host key shown for a PC-98 key, choosing one, restoring the defaults and
// saving. The dialog's window calls these.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

struct KeySettingEntry {
  const char* name;
  uint32_t value;  // list 1000: PC-98 key code; list 1001: virtual-key code
};

// List 1000: the PC-98 keys.
extern const KeySettingEntry KEY_SETTING_PC98_KEYS[34];
// List 1001: the host keys, "使用しない" (none) last.
extern const KeySettingEntry KEY_SETTING_HOST_KEYS[29];
constexpr int KEY_SETTING_NONE = 28;  // the index of "使用しない"

// Opening the dialog: the map is read again from the ini.
void key_setting_open();
// The index in list 1001 of the first host key that maps to the PC-98
// code; KEY_SETTING_NONE when none does.
int key_setting_host_index(uint32_t pc98_code);
// The host key at host_index (list 1001) now gives the PC-98 code, and no
// other key does; KEY_SETTING_NONE only takes the code from every key.
void key_setting_choose(uint32_t pc98_code, int host_index);
// "初期値に戻す": asks first; OK restores the default map. True when it did.
bool key_setting_restore_defaults(WhwWindow owner);
// "設定保存": the map into TBL00-TBLF0.
void key_setting_save();
