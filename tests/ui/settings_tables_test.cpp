// The settings' fixed tables: host key names, TOWNS key names, the model
// table the system ports answer from, the mode packing of the full-screen
// dialog, and the templates of every page and dialog in both languages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "machine/machine_models.h"
#include "machine/system_ports.h"
#include "platform/gui_dialog.h"
#include "ui/dik_key_names.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_sheet.h"
#include "ui/towns_key_names.h"

namespace settings_tables_test {
namespace {

// Compares fixed tables and dialog templates with values written out by hand, without opening the
// sheet. The table tests read arrays or call lookup and packing functions directly and need no
// preparation. The template tests first call ui_settings_register and then look dialogs up by id
// in the main module. Most dialogs come as a pair, the Japanese template at the named id and the
// English one at the next, so adding 1 picks the language throughout.
TEST(SettingsTables, DikKeyNames) {
  struct Case {
    int code;
    const char* name;
  };
  // A host code without a key name has a text with a number in its place, so a lookup up to 0xFF
  // gives something to show. Names are not unique: 0x2A and 0x36 are both SHIFT, so a name cannot
  // be turned back into one code.
  const Case cases[] = {
      {0x00, "(無効)"},      {0x01, "ESCAPE"},      {0x0B, "0"},           {0x1D, "LCONTROL"},    {0x2A, "SHIFT"},
      {0x36, "SHIFT"},       {0x38, "LMENU"},       {0x44, "F10"},         {0x47, "NUMPAD7"},     {0x54, "(CODE:0x54)"},
      {0x56, "OEM_102"},     {0x63, "(CODE:0x64)"}, {0x66, "F15"},         {0x70, "KANA"},        {0x7B, "NOCONVERT"},
      {0x7D, "YEN"},         {0x7F, "(CODE:0x74)"}, {0x90, "PREVTRACK"},   {0x91, "@"},           {0x9C, "NUMPADENTER"},
      {0xB8, "RALT"},        {0xC8, "UP"},          {0xD3, "DELETE"},      {0xED, "MEDIASELECT"}, {0xEE, "(CODE:0xee)"},
      {0xFF, "(CODE:0xff)"},
  };
  for (const Case& c : cases) EXPECT_STREQ(DikKeyNames[c.code], c.name) << std::hex << c.code;
}

TEST(SettingsTables, TownsKeyNamesOfBothLayouts) {
  struct Case {
    int code;
    const char* jis;
    const char* thumb;
  };
  // Both arrays are indexed by the same TOWNS key code, but a key may exist in one layout alone:
  // 27 is @ on the JIS side and disabled on the thumb-shift side, while 103 and 111 are the other
  // way round.
  const Case cases[] = {
      {0, "(無効)", "(無効)"},          {1, "ESC", "ESC"},
      {11, "0(ﾌﾙｷｰ)", "0(ﾌﾙｷｰ)"},       {13, "^", "^々"},
      {14, "\\", "\\"},                 {17, "q", "q ぁ 。"},
      {26, "p", "p ぇ ぴ ，"},          {27, "@", "(無効)"},
      {29, "改行", "改行"},             {52, "_", "_ 〃 ”"},
      {53, "SPACE", "空白"},            {77, "↑", "↑"},
      {83, "SHIFT", "半濁音 SHIFT"},    {102, "PF10", "PF10"},
      {103, "(無効)", "親指左"},        {111, "(無効)", "カタカナ英小文字"},
      {116, "PF13", "PF13"},            {123, "PF20", "PF20"},
      {124, "BREAK", "BREAK"},          {127, "(無効)", "(無効)"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(TownsKeyNamesJis[c.code], c.jis) << c.code;
    EXPECT_STREQ(TownsKeyNamesThumb[c.code], c.thumb) << c.code;
  }
}

TEST(SettingsTables, OneModelTableForTheSheetAndThePorts) {
  // The order matters and is not numeric: 4 comes before 3, 8 before 7, and 14 is last.
  // TownsMachineID holds a place in this list, not a code, so moving an entry would make a stored
  // number mean another model. Place 19, for example, is code 74.
  const int32_t codes[] = {1, 2, 4, 3, 5, 6, 8, 7, 9, 11, 12, 13, 15, 16, 17, 19, 20, 22, 23, 74, 14};
  ASSERT_EQ(machine_models().size(), std::size(codes));
  // Checks three things for each place: the sheet's table, the ports' array and the search from
  // code back to place. For code 9 all must agree on place 8. The size is asserted first because
  // the loop indexes by it.
  for (size_t i = 0; i < std::size(codes); ++i) {
    EXPECT_EQ(machine_models()[i].code, codes[i]) << i;
    EXPECT_EQ(SYS_MODEL_CODES[i], codes[i]) << i;
    EXPECT_EQ(machine_model_index(codes[i]), static_cast<int>(i));
  }
  EXPECT_STREQ(machine_models()[19].name, "FM TOWNS MARTY");
  EXPECT_STREQ(machine_model_name(74), "FM TOWNS MARTY");
  // Code 10 is missing from the list above, so its name is the text for an unknown model.
  EXPECT_STREQ(machine_model_name(10), "未知の番号の機種");
  EXPECT_EQ(machine_model_index(0), -1);  // the unknown-model entry is no model
}

TEST(SettingsTables, DisplayModePacking) {
  struct Case {
    int32_t width, height, bpp, hz;
    uint32_t packed;
    int32_t bpp_back;
  };
  // The low 12 bits hold height / 4, the next 11 width / 8, the next 7 the rate, and the top 2 the
  // depth: 0 for 16, 1 for 24, 2 for 32. For 640x480 at 60 Hz that is 120, 80 << 12 and 60 << 23,
  // together 0x1E050078. A size comes back whole just when the width divides by 8 and the height
  // by 4. The last case fills the three lower fields completely.
  const Case cases[] = {
      {640, 480, 16, 60, 0x1E050078, 16},
      {640, 480, 15, 60, 0x1E050078, 16},  // 15 bits come back as 16
      {1024, 768, 24, 75, 0x658800C0, 24},
      {1280, 1024, 32, 85, 0xAA8A0100, 32},
      {16376, 16380, 32, 127, 0xBFFFFFFF, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui_display_mode_pack(c.width, c.height, c.bpp, c.hz), c.packed) << c.width;
    int32_t w, h, bpp, hz;
    // Unpacks the number written in the case, not the result of the pack call, so that matching
    // mistakes in the two functions cannot cancel out.
    ui_display_mode_unpack(c.packed, &w, &h, &bpp, &hz);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(bpp, c.bpp_back);
    EXPECT_EQ(hz, c.hz);
  }
}

// Returns null both for an unknown dialog and for a control the dialog lacks. Where controls share
// an id it gives the first in template order, which is how the -1 entry of the welcome page is
// meant. The pointer leads into the registered template, so it is not to be freed.
const DialogControlTemplate* find(int dialog, int id) {
  const DialogTemplate* view = gui_find_dialog(gui_module_main(), dialog);
  if (!view) return nullptr;
  for (const DialogControlTemplate& c : view->controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

TEST(SettingsTemplates, EveryListedControlInBothLanguages) {
  // Has to come before the lookups, which search the registered templates.
  ui_settings_register();
  struct Case {
    int dialog;  // the Japanese one; the English one is the next id
    int id;
    const char* class_name;
    const char* english;
    const char* japanese;
  };
  // In button texts & marks the access key and && stands for a real ampersand, so &FM&&PCM reads
  // FM&PCM. The marks are part of the comparison, and the two languages may use different keys for
  // one control, such as R and D for the defaults button.
  const Case cases[] = {
      {DLG_PAGE_GENERAL, 1058, WC_EDIT, "", ""},
      {DLG_PAGE_GENERAL, 1059, WC_UPDOWN, "", ""},
      {DLG_PAGE_GENERAL, 1160, WC_STATIC, "MAX", "MAX"},
      {DLG_PAGE_GENERAL, 1159, WC_COMBOBOX, "", ""},
      {DLG_PAGE_GENERAL, 1291, WC_BUTTON, "&Floppy disk access speed compatiblility", "フロッピーディスク アクセス速度互換(&F)"},
      {DLG_PAGE_GENERAL, 1272, WC_BUTTON, "&Restore default settings...", "すべて初期設定に戻す(&D)..."},
      {DLG_PAGE_CPU, 1005, WC_EDIT, "", ""},
      {DLG_PAGE_CPU, 1117, WC_TRACKBAR, "", ""},
      {DLG_PAGE_CPU, 1119, WC_TRACKBAR, "", ""},
      {DLG_PAGE_CPU, 1168, WC_BUTTON, "i80&386DX", "i80386DX(&3)"},
      {DLG_PAGE_CPU, 1216, WC_BUTTON, "&Recompiler", "ﾘｺﾝﾊﾟｲﾗ(&R)"},
      {DLG_PAGE_VIDEO, 1192, WC_BUTTON, "Enable high-resolution and &fullcolour", "高解像度・ﾌﾙｶﾗｰ有効(&F)"},
      {DLG_PAGE_VIDEO, 1111, WC_BUTTON, "Enable special drawing for &CHASE H.Q.", "CHASE H.Q.用特殊描画ﾓｰﾄﾞ有効(&C)"},
      {DLG_PAGE_VIDEO, 1061, WC_UPDOWN, "", ""},
      {DLG_PAGE_VIDEO, 1158, WC_BUTTON, "Force 16bpp &desktop in the window mode", "起動時にﾃﾞｽｸﾄｯﾌﾟを16bppに切り替え(&D)"},
      {DLG_PAGE_RESOLUTION, 1199, WC_BUTTON, "Select(&F)...", "選択(&F)..."},
      {DLG_PAGE_RESOLUTION, 1202, WC_STATIC, "", ""},
      {DLG_PAGE_SOUND, 1163, WC_COMBOBOX, "", ""},
      {DLG_PAGE_SOUND, 1009, WC_BUTTON, "&Silent", "無音(&N)"},
      {DLG_PAGE_SOUND, 1015, WC_BUTTON, "96.0(&9)", "96.0(&9)"},
      {DLG_PAGE_SOUND, 1081, WC_UPDOWN, "", ""},
      {DLG_PAGE_SOUND, 1167, WC_BUTTON, "Enable MIDI &input", "入力ﾃﾞﾊﾞｲｽ有効(&I)"},
      {DLG_PAGE_SOUND, 1275, WC_BUTTON, "FMT-402/403", "FMT-402/403"},
      {DLG_PAGE_SOUND, 1273, WC_BUTTON, "&Advanced...", "高度な設定(&A)..."},
      {DLG_PAGE_KEYBOARD, 1116, WC_BUTTON, "&NICOLA keyboard", "親指ｼﾌﾄｷｰﾎﾞｰﾄﾞ(&O)"},
      {DLG_PAGE_KEYBOARD, 1208, WC_BUTTON, "C&hange key configuration...", "キー割り当て変更(&N)..."},
      {DLG_PAGE_KEYBOARD, 1213, WC_UPDOWN, "", ""},
      {DLG_PAGE_SYSTEMKEYS, 1118, WC_LISTVIEW, "", ""},
      {DLG_PAGE_INPUT, 1021, WC_BUTTON, "Port&2", "ポート2(&2)"},
      {DLG_PAGE_INPUT, 1079, WC_COMBOBOX, "", ""},
      {DLG_PAGE_INPUT, 1315, WC_COMBOBOX, "", ""},
      {DLG_PAGE_INPUT, 1031, WC_COMBOBOX, "", ""},
      {DLG_PAGE_INPUT, 1051, WC_STATIC, "Z", "Z"},
      {DLG_PAGE_INPUT, 1104, WC_BUTTON, "Enable &6buttons", "6ﾎﾞﾀﾝﾊﾟｯﾄﾞ(&6)"},
      {DLG_PAGE_INPUT, 1214, WC_BUTTON, "&Advanced...", "拡張設定(&C)..."},
      {DLG_PAGE_INPUT, 1331, WC_BUTTON, "Auto &fire...", "連射設定(&F)..."},
      {DLG_PAGE_CDROM1, 1087, WC_BUTTON, "&ASPI", "ASPI(&P)"},
      {DLG_PAGE_CDROM1, 1035, WC_BUTTON, "&Scan available devices", "有効デバイスをスキャン(&S)"},
      {DLG_PAGE_CDROM1, 1068, WC_COMBOBOX, "", ""},
      {DLG_PAGE_CDROM1, 1085, WC_COMBOBOX, "", ""},
      {DLG_PAGE_CDROM1, 1164, WC_BUTTON, "Speed &compatibility", "互換ﾓｰﾄﾞ時は速度を落とす(&C)"},
      {DLG_PAGE_CDROM2, 1107, WC_UPDOWN, "", ""},
      {DLG_PAGE_CDROM2, 1262, WC_BUTTON, "&Try to suppress Autorun when CD changed", "CD入れ替え時に自動起動を無効化する(&A)"},
      {DLG_PAGE_CDROM2, 1110, WC_BUTTON, "&Create IPL image", "代替IPL(cdipl.bin)作成(&M)"},
      {DLG_PAGE_CDROM2, 1165, WC_BUTTON, "Force &monaural", "ﾎﾞﾘｭｰﾑｺﾝﾄﾛｰﾙをﾓﾉﾗﾙで行なう(&O)"},
      {DLG_PAGE_HDD, 1126, WC_EDIT, "", ""},
      {DLG_PAGE_HDD, 1131, WC_BUTTON, "Mount(&4)...", "接続(&4)..."},
      {DLG_PAGE_HDD, 1132, WC_BUTTON, "Remove(&A)", "切断(&A)"},
      {DLG_PAGE_HDD, 1121, WC_BUTTON, "Create a &new HD image...", "ハードディスクイメージの新規作成(&N)..."},
      {DLG_PAGE_MISC, 1163, WC_BUTTON, "&Lower CPU usage rate on background", "背面にある時にCPU使用率を抑制(&C)"},
      {DLG_PAGE_MISC, 1295, WC_BUTTON, "Allocate mouse wheel to up/down &keys", "ﾏｳｽﾎｲｰﾙを上下ｶｰｿﾙｷｰに割り当てる(&K)"},
      {DLG_PAGE_MISC, 1145, WC_STATIC, "Enh. 3DNow! detected", "Enh. 3DNow! 対応"},
      {DLG_PAGE_MISC, 1161, WC_STATIC, "RDTSC detected", "RDTSC あり"},
      {DLG_KEY_CAPTURE, 1073, WC_STATIC, "Press a key for", "対応させるキーを押してください　対象:"},
      {DLG_KEY_CAPTURE, 1077, WC_BUTTON, "Cancel", "ｷｬﾝｾﾙ"},
      {DLG_KEY_CAPTURE, 1078, WC_BUTTON, "Unallocate", "割り当て解除"},
      {DLG_FULLSCREEN_MODE, 1190, WC_LISTBOX, "", ""},
      {DLG_KEY_ALLOCATION, 1191, WC_LISTVIEW, "", ""},
      {DLG_ANALOG, 1226, WC_COMBOBOX, "", ""},
      {DLG_ANALOG, 1227, WC_BUTTON, "Do&n't use axis2", "軸2は使わない(&N)"},
      {DLG_ANALOG, 1232, WC_STATIC, "", ""},
      {DLG_TABLET, 1235, WC_BUTTON, "Seamless &mouse", "シームレスマウス(&M)"},
      {DLG_TABLET, 1260, WC_UPDOWN, "", ""},
      {DLG_TABLET, 1236, WC_BUTTON, "&Always use 'Others'", "常に「その他」に従う(&A)"},
      {DLG_SOUND_ADVANCED, 1276, WC_BUTTON, "Use &ROMEO card for FM sound", "FM音源をROMEOで再生(&R)"},
      {DLG_SOUND_ADVANCED, 1282, WC_BUTTON, "&FM&&PCM", "&FM&&PCM"},
      {DLG_SOUND_ADVANCED, 1288, WC_TRACKBAR, "", ""},
      {DLG_SOUND_ADVANCED, 1292, WC_STATIC, "", ""},
      {DLG_CLIENT_SIZE, 1297, WC_BUTTON, "&Default", "デフォルト(&D)"},
      {DLG_CLIENT_SIZE, 1313, WC_UPDOWN, "", ""},
      {DLG_AUTO_FIRE, 1324, WC_TRACKBAR, "", ""},
      {DLG_AUTO_FIRE, 1330, WC_STATIC, "", ""},
      {DLG_WELCOME_JAPANESE, -1, WC_STATIC, "#109", "#109"},
  };
  for (const Case& c : cases) {
    // The loop counter is both the language and the id offset: 0 checks the Japanese template, 1
    // the English one. Class and id must be the same in both; the text may differ.
    for (int english = 0; english < 2; ++english) {
      const DialogControlTemplate* control = find(c.dialog + english, c.id);
      ASSERT_NE(control, nullptr) << c.dialog + english << " " << c.id;
      EXPECT_STREQ(control->class_name, c.class_name) << c.id;
      EXPECT_STREQ(control->text, english ? c.english : c.japanese) << c.id;
    }
  }
  // The welcome page with the machine record is Japanese only.
  ASSERT_NE(find(DLG_WELCOME_MACHINE, ID_WELCOME_MODEL), nullptr);
  ASSERT_NE(find(DLG_WELCOME_MACHINE, ID_WELCOME_SERIAL), nullptr);
  struct Caption {
    int dialog;
    const char* english;
    const char* japanese;
  };
  // Sound, Input and Resolution are also tab names that the sheet test expects, so a change to one
  // of these English captions has to be weighed against that list.
  const Caption captions[] = {
      {DLG_PAGE_SOUND, "Sound", "ｻｳﾝﾄﾞ"},     {DLG_PAGE_INPUT, "Input", "ポート"},
      {DLG_PAGE_RESOLUTION, "Resolution", "解像度・色数"},
      {DLG_KEY_ALLOCATION, "Key Allocation", "キー割り当ての変更"},
      {DLG_FULLSCREEN_MODE, "Fullscreen Resolution and Colour Depth", "フルスクリーン解像度・色数の選択"},
      {DLG_CLIENT_SIZE, "Client Area Size", "画面領域サイズのカスタマイズ"},
      {DLG_WELCOME_JAPANESE, "Greetings", "ごあいさつ"},
  };
  for (const Caption& c : captions) {
    EXPECT_STREQ(gui_find_dialog(gui_module_main(), c.dialog)->caption, c.japanese);
    EXPECT_STREQ(gui_find_dialog(gui_module_main(), c.dialog + 1)->caption, c.english);
  }
}

// Every control lies inside its dialog, and no two named controls share an
// id within one dialog.
TEST(SettingsTemplates, ControlsInsideTheirDialogsWithUniqueIds) {
  ui_settings_register();
  // The upper end includes the English template of the last dialog. Ids without a template are
  // skipped, so a dialog that is missing altogether does not fail here; the test of the listed
  // controls notices that for the dialogs it names.
  for (int id = DLG_WELCOME_JAPANESE; id <= DLG_AUTO_FIRE + 1; ++id) {
    const DialogTemplate* view = gui_find_dialog(gui_module_main(), id);
    if (!view) continue;
    // A new set for each dialog, because an id may recur in another one, as 1163 does on the sound
    // and Misc. pages.
    std::set<int> ids;
    for (const DialogControlTemplate& c : view->controls) {
      EXPECT_GE(c.x, 0) << id << " " << c.id;
      EXPECT_GE(c.y, 0) << id << " " << c.id;
      EXPECT_LE(c.x + c.width, view->width) << id << " " << c.id;
      EXPECT_LE(c.y + c.height, view->height) << id << " " << c.id;
      // Plain texts share ID_TEXT and are left out. For the others, insert reports false in second
      // when the id was already there.
      if (c.id != ID_TEXT) {
        EXPECT_TRUE(ids.insert(c.id).second) << id << " " << c.id;
      }
    }
  }
}

// The welcome pages and the CD-ROM1 page say, in the page's language, that
// the CD drives are the lines of host.ini's [CD-ROM drives].
TEST(SettingsTemplates, TheWelcomeAndCdPagesSayWhereTheCdDrivesComeFrom) {
  // The adjacent literals join into one string, and the whole of it has to be the text of a single
  // control; a sentence split over two controls would not be found.
  const std::string english =
      "On this system the CD drives are the lines of [CD-ROM drives] in host.ini in the program folder "
      "(Q = discs/game.cue): choose the letter with Select drive.";
  const std::string japanese =
      "このシステムのCDドライブは、プログラムフォルダのhost.iniの[CD-ROM drives]の行（Q = discs/game.cue）です。"
      "「ドライブ指定」でその文字を選んでください。";
  struct Case {
    int dialog;
    const std::string& text;
  };
  const Case cases[] = {
      {DLG_WELCOME_ENGLISH, english}, {DLG_WELCOME_JAPANESE, japanese}, {DLG_WELCOME_MACHINE, japanese},
      {DLG_PAGE_CDROM1 + 1, english}, {DLG_PAGE_CDROM1, japanese},
  };
  ui_settings_register();
  for (const Case& c : cases) {
    const DialogTemplate* dialog = gui_find_dialog(gui_module_main(), c.dialog);
    ASSERT_NE(dialog, nullptr) << c.dialog;
    int found = 0;
    // Each match adds 1, so the sum counts the static controls with exactly this text. Expecting 1
    // catches a missing sentence as well as one that was put on the page twice.
    for (const DialogControlTemplate& control : dialog->controls)
      found += std::strcmp(control.class_name, WC_STATIC) == 0 && control.text == c.text;
    EXPECT_EQ(found, 1) << c.dialog;
  }
}

}  // namespace
}  // namespace settings_tables_test
