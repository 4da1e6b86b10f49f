// The templates of the settings sheet's pages, its welcome page and its
// sub-dialogs: each written once with both languages' texts side by side and
// registered as the Japanese dialog (its id) and the English one (id + 1).
#pragma once

#include <cstdint>
#include <span>

#include "platform/gui_dialog.h"

// Short names of the classes and styles the template rows use.
namespace settings_template {
inline constexpr const char* BUTTON = WC_BUTTON;
inline constexpr const char* STATIC = WC_STATIC;
inline constexpr const char* EDIT = WC_EDIT;
inline constexpr const char* SPIN = WC_UPDOWN;
inline constexpr const char* SLIDER = WC_TRACKBAR;
inline constexpr const char* COMBO = WC_COMBOBOX;
inline constexpr const char* LISTVIEW = WC_LISTVIEW;
inline constexpr uint32_t CHECK = BS_AUTOCHECKBOX;
inline constexpr uint32_t RADIO = BS_AUTORADIOBUTTON;
inline constexpr uint32_t RADIO_FIRST = BS_AUTORADIOBUTTON | WS_GROUP;
inline constexpr uint32_t GROUP = BS_GROUPBOX | WS_GROUP;
inline constexpr uint32_t DEFAULT = BS_DEFPUSHBUTTON | WS_GROUP;
inline constexpr uint32_t PUSH = BS_PUSHBUTTON | WS_GROUP;
inline constexpr uint32_t READ_ONLY = ES_READONLY;
}  // namespace settings_template

// Where this system's CD drives come from, as the welcome pages and the
// CD-ROM1 page tell it: no drive is found by itself.
inline constexpr const char* CD_DRIVES_ENGLISH =
    "On this system the CD drives are the lines of [CD-ROM drives] in host.ini in the program folder "
    "(Q = discs/game.cue): choose the letter with Select drive.";
inline constexpr const char* CD_DRIVES_JAPANESE =
    "このシステムのCDドライブは、プログラムフォルダのhost.iniの[CD-ROM drives]の行（Q = discs/game.cue）です。"
    "「ドライブ指定」でその文字を選んでください。";

struct BilingualControl {
  int id;
  const char* class_name;
  const char* english;
  const char* japanese;
  int x, y, width, height;
  uint32_t style;
};

struct BilingualDialog {
  int id;  // the Japanese template's
  const char* english_caption;
  const char* japanese_caption;
  int width, height;
  std::span<const BilingualControl> controls;
};

// The twelve pages (113-136), the eight sub-dialogs (140-188).
std::span<const BilingualDialog> ui_settings_page_templates();
std::span<const BilingualDialog> ui_settings_dialog_templates();
// The welcome pages: 110 with 111 as its English form, and 112 (Japanese
// only, with the machine record's fields).
std::span<const BilingualDialog> ui_welcome_templates();
const BilingualDialog& ui_welcome_machine_template();

// Registers every template above with the program's module.
void ui_settings_register_templates();
