// The welcome page that comes first on the first start: the English form
// and the Japanese one (110/111), and the Japanese one that names the
// machine of the machine record (112).
#include "platform/gui_dialog.h"
#include "ui/settings_ids.h"
#include "ui/settings_templates.h"

namespace {

// Holds the welcome pages as constant tables and hands them out by reference, without opening a
// window. WELCOME carries both languages in one table, while WELCOME_MACHINE is for Japanese alone
// and leaves its English texts empty. The caller decides which of the two functions to ask.
constexpr const char* ICON_TEXT = "#109";
constexpr int WIDTH = 440;
constexpr int HEIGHT = 330;

constexpr BilingualControl WELCOME[] = {
    {ID_TEXT, WC_STATIC, ICON_TEXT, ICON_TEXT, 12, 12, 32, 32, 0},
    {ID_TEXT, WC_STATIC, "FM TOWNS/MARTY Emulator RYT", "FM TOWNS/MARTYエミュレータ Ryt", 56, 20, 370, 18, 0},
    {ID_TEXT, WC_STATIC,
     "Welcome to the FM TOWNS world. RYT virtualizes Fujitsu's FM TOWNS and FM TOWNS MARTY.",
     "この画面をみることができた、あなた！　おめでとう。", 12, 60, 416, 40, 0},
    {ID_TEXT, WC_STATIC,
     "Initialization has completed successfully. The emulator is now waiting for your configulation and comformation "
     "of settings. First of all, please configure CD-ROM settings properly.",
     "エミュレータの起動に必要な初期化はすべて正常に終わりました。", 12, 110, 416, 70, 0},
    {ID_TEXT, WC_STATIC, CD_DRIVES_ENGLISH, CD_DRIVES_JAPANESE, 12, 186, 416, 70, 0},
    {ID_TEXT, WC_STATIC, "Enjoy!",
     "ここでCD-ROMドライブの設定を行ってください。その他の設定はデフォルトでも大きな問題はありません。", 12, 262, 416,
     40, 0},
};

// The model and serial rows are empty in both languages but have their own ids, so the machine's
// data can be put in at run time. The sentence runs on around them, from the row at 110 to the one
// at 186, so they must stay between these two.
constexpr BilingualControl WELCOME_MACHINE[] = {
    {ID_TEXT, WC_STATIC, ICON_TEXT, ICON_TEXT, 12, 12, 32, 32, 0},
    {ID_TEXT, WC_STATIC, "", "FM TOWNS/MARTYエミュレータ  Ryt", 56, 20, 370, 18, 0},
    {ID_TEXT, WC_STATIC, "", "エミュレータの世界へようこそ。Rytはあなたがお持ちのFM TOWNSを再現します。", 12, 60, 416,
     40, 0},
    {ID_TEXT, WC_STATIC, "", "今から再現される、あなたのマシンは・・・", 12, 110, 416, 18, 0},
    {ID_WELCOME_MODEL, WC_STATIC, "", "", 40, 136, 388, 18, 0},
    {ID_WELCOME_SERIAL, WC_STATIC, "", "", 40, 158, 388, 18, 0},
    {ID_TEXT, WC_STATIC, "",
     "です。まずはCD-ROMの設定を行なってください。その他の設定はお好みに応じて変更してください。", 12, 186, 416, 40,
     0},
    {ID_TEXT, WC_STATIC, "", CD_DRIVES_JAPANESE, 12, 232, 416, 70, 0},
};

constexpr BilingualDialog WELCOMES[] = {
    {DLG_WELCOME_JAPANESE, "Greetings", "ごあいさつ", WIDTH, HEIGHT, WELCOME},
};
// Kept out of WELCOMES, so code that walks that list does not meet a page with empty English
// texts.
constexpr BilingualDialog WELCOME_WITH_MACHINE = {DLG_WELCOME_MACHINE, "", "ごあいさつ", WIDTH, HEIGHT,
                                                  WELCOME_MACHINE};

}  // namespace

// Both functions refer to constants that live for the whole run.
std::span<const BilingualDialog> ui_welcome_templates() { return WELCOMES; }
const BilingualDialog& ui_welcome_machine_template() { return WELCOME_WITH_MACHINE; }
