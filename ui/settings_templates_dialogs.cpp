// The eight dialogs that the settings pages and the window-size menu open.
// Placement is the program's own; ids, classes and texts are those the
// dialogs' code and the user rely on.
#include "platform/gui_dialog.h"
#include "ui/settings_ids.h"
#include "ui/settings_templates.h"

namespace {

using namespace settings_template;

// Each row holds the id, class, English text, Japanese text, x, y, width, height and style. The
// title and code rows start empty because their content depends on the function being edited. The
// three buttons have capture ids instead of IDOK and IDCANCEL, and none has the DEFAULT style that
// the OK button of the other dialogs here has, so code for this dialog must look for these ids.
constexpr BilingualControl KEY_CAPTURE[] = {
    {ID_CAPTURE_PROMPT, STATIC, "Press a key for", "対応させるキーを押してください　対象:", 12, 12, 300, 18, 0},
    {ID_CAPTURE_TITLE, STATIC, "", "", 24, 34, 290, 18, 0},
    {ID_CAPTURE_CODE_LABEL, STATIC, "Windows keycode", "Windowsキーコード", 12, 62, 140, 18, 0},
    {ID_CAPTURE_CODE, STATIC, "", "", 156, 62, 160, 18, 0},
    {ID_CAPTURE_EXTENSION, BUTTON, "Use with extention key", "拡張キーと組み合わせる", 12, 88, 300, 20, CHECK},
    {ID_CAPTURE_OK, BUTTON, "OK", "OK", 12, 120, 96, 26, PUSH},
    {ID_CAPTURE_CANCEL, BUTTON, "Cancel", "ｷｬﾝｾﾙ", 112, 120, 96, 26, PUSH},
    {ID_CAPTURE_UNALLOCATE, BUTTON, "Unallocate", "割り当て解除", 212, 120, 104, 26, PUSH},
};

// The list box starts empty and needs its modes added at run time. The label uses ID_TEXT, which
// plain labels and group boxes share throughout these tables, so that id cannot pick out one
// particular control. The list ends at 32 + 200 = 232, which leaves 10 units above the buttons;
// making it taller means moving them and raising the height in DIALOGS.
constexpr BilingualControl FULLSCREEN_MODE[] = {
    {ID_TEXT, STATIC, "Available screen modes", "以下の画面モードが使用可能です", 12, 10, 300, 18, 0},
    {ID_MODE_LIST, WC_LISTBOX, "", "", 12, 32, 300, 200, 0},
    {IDOK, BUTTON, "OK", "OK", 112, 242, 96, 26, DEFAULT},
    {IDCANCEL, BUTTON, "Cancel", "キャンセル", 216, 242, 96, 26, PUSH},
};

// The list view brings neither columns nor rows, so both must be set up at run time. It spans 8 to
// 432 of a width of 440, leaving equal margins, and ends at 328, just above the buttons at 336. A
// wider or taller list therefore also needs a new size in DIALOGS.
constexpr BilingualControl KEY_ALLOCATION[] = {
    {ID_KEY_ALLOCATION_LIST, WC_LISTVIEW, "", "", 8, 8, 424, 320, 0},
    {IDOK, BUTTON, "OK", "OK", 232, 336, 96, 26, DEFAULT},
    {IDCANCEL, BUTTON, "Cancel", "キャンセル", 336, 336, 96, 26, PUSH},
};

// The ten combo boxes use ID_ANALOG_BUTTON + 0 to + 9, counted down the left column and then down
// the right one, in the order A, B, C, D, E1, E2, F, G, A', B'. Offset 5 is thus E2, at the top of
// the right column. These ten ids must stay free of other uses, and moving a box must not change
// its offset. The two swap boxes mark different letters, X and Y, so that their keyboard shortcuts
// do not clash.
constexpr BilingualControl ANALOG[] = {
    {ID_ANALOG_NAME, STATIC, "", "", 12, 8, 400, 18, 0},
    {ID_TEXT, STATIC, "A", "A", 12, 36, 30, 18, 0},
    {ID_ANALOG_BUTTON, COMBO, "", "", 44, 32, 150, 22, 0},
    {ID_TEXT, STATIC, "B", "B", 12, 62, 30, 18, 0},
    {ID_ANALOG_BUTTON + 1, COMBO, "", "", 44, 58, 150, 22, 0},
    {ID_TEXT, STATIC, "C", "C", 12, 88, 30, 18, 0},
    {ID_ANALOG_BUTTON + 2, COMBO, "", "", 44, 84, 150, 22, 0},
    {ID_TEXT, STATIC, "D", "D", 12, 114, 30, 18, 0},
    {ID_ANALOG_BUTTON + 3, COMBO, "", "", 44, 110, 150, 22, 0},
    {ID_TEXT, STATIC, "E1", "E1", 12, 140, 30, 18, 0},
    {ID_ANALOG_BUTTON + 4, COMBO, "", "", 44, 136, 150, 22, 0},
    {ID_TEXT, STATIC, "E2", "E2", 216, 36, 30, 18, 0},
    {ID_ANALOG_BUTTON + 5, COMBO, "", "", 248, 32, 150, 22, 0},
    {ID_TEXT, STATIC, "F", "F", 216, 62, 30, 18, 0},
    {ID_ANALOG_BUTTON + 6, COMBO, "", "", 248, 58, 150, 22, 0},
    {ID_TEXT, STATIC, "G", "G", 216, 88, 30, 18, 0},
    {ID_ANALOG_BUTTON + 7, COMBO, "", "", 248, 84, 150, 22, 0},
    {ID_TEXT, STATIC, "A'", "A'", 216, 114, 30, 18, 0},
    {ID_ANALOG_BUTTON + 8, COMBO, "", "", 248, 110, 150, 22, 0},
    {ID_TEXT, STATIC, "B'", "B'", 216, 140, 30, 18, 0},
    {ID_ANALOG_BUTTON + 9, COMBO, "", "", 248, 136, 150, 22, 0},
    {ID_ANALOG_SWAP1, BUTTON, "Swap &XY", "XY入れ替え(&X)", 12, 172, 130, 20, CHECK},
    {ID_ANALOG_AXIS1, STATIC, "", "", 150, 174, 100, 18, 0},
    {ID_ANALOG_SWAP2, BUTTON, "Swap X&Y", "XY入れ替え(&Y)", 12, 196, 130, 20, CHECK},
    {ID_ANALOG_AXIS2, STATIC, "", "", 150, 198, 100, 18, 0},
    {ID_ANALOG_NO_AXIS2, BUTTON, "Do&n't use axis2", "軸2は使わない(&N)", 12, 220, 200, 20, CHECK},
    {IDOK, BUTTON, "OK", "OK", 200, 250, 96, 26, DEFAULT},
    {IDCANCEL, BUTTON, "Cancel", "キャンセル", 304, 250, 96, 26, PUSH},
};

// The six screen modes are rows of four controls whose ids step by 4 and whose positions step by
// 24. An edit's id is one below that of its spin. For the fifth mode, n = 4, the X edit is
// ID_TABLET_X_SPIN + 15, the spin is ID_TABLET_X_SPIN + 16, and y is 114 + 4 * 24 = 210.
// RADIO_FIRST opens the group that the second radio button joins, so the two must stay adjacent
// and in this order. A doubled ampersand shows as a single one, since one alone marks a shortcut
// letter.
constexpr BilingualControl TABLET[] = {
    {ID_TABLET_STATUS, STATIC, "", "", 12, 8, 400, 18, 0},
    {ID_TEXT, BUTTON, "Mode", "動作モード", 8, 30, 424, 50, GROUP},
    {ID_TABLET_PEN, BUTTON, "&Tablet", "タブレット(&T)", 20, 50, 180, 20, RADIO_FIRST},
    {ID_TABLET_MOUSE, BUTTON, "Seamless &mouse", "シームレスマウス(&M)", 220, 50, 200, 20, RADIO},
    {ID_TEXT, BUTTON, "Position adjustment for each screen mode", "画面モードごとの座標補正値", 8, 88, 424, 186, GROUP},
    {ID_TEXT, STATIC, "640x480(16&&256 colours)", "640x480(16色、256色)", 20, 118, 200, 18, 0},
    {ID_TABLET_X_SPIN - 1 + 0, EDIT, "", "", 224, 114, 50, 22, 0},
    {ID_TABLET_X_SPIN + 0, SPIN, "", "", 276, 114, 24, 22, 0},
    {ID_TABLET_Y_SPIN - 1 + 0, EDIT, "", "", 314, 114, 50, 22, 0},
    {ID_TABLET_Y_SPIN + 0, SPIN, "", "", 366, 114, 24, 22, 0},
    {ID_TEXT, STATIC, "512x480(32768 colours)", "512x480(32768色)", 20, 142, 200, 18, 0},
    {ID_TABLET_X_SPIN - 1 + 4, EDIT, "", "", 224, 138, 50, 22, 0},
    {ID_TABLET_X_SPIN + 4, SPIN, "", "", 276, 138, 24, 22, 0},
    {ID_TABLET_Y_SPIN - 1 + 4, EDIT, "", "", 314, 138, 50, 22, 0},
    {ID_TABLET_Y_SPIN + 4, SPIN, "", "", 366, 138, 24, 22, 0},
    {ID_TEXT, STATIC, "320x240(32768 colours)", "320x240(32768色)", 20, 166, 200, 18, 0},
    {ID_TABLET_X_SPIN - 1 + 8, EDIT, "", "", 224, 162, 50, 22, 0},
    {ID_TABLET_X_SPIN + 8, SPIN, "", "", 276, 162, 24, 22, 0},
    {ID_TABLET_Y_SPIN - 1 + 8, EDIT, "", "", 314, 162, 50, 22, 0},
    {ID_TABLET_Y_SPIN + 8, SPIN, "", "", 366, 162, 24, 22, 0},
    {ID_TEXT, STATIC, "1024x768(16&&256 colours)", "1024x768(16色、256色)", 20, 190, 200, 18, 0},
    {ID_TABLET_X_SPIN - 1 + 12, EDIT, "", "", 224, 186, 50, 22, 0},
    {ID_TABLET_X_SPIN + 12, SPIN, "", "", 276, 186, 24, 22, 0},
    {ID_TABLET_Y_SPIN - 1 + 12, EDIT, "", "", 314, 186, 50, 22, 0},
    {ID_TABLET_Y_SPIN + 12, SPIN, "", "", 366, 186, 24, 22, 0},
    {ID_TEXT, STATIC, "640x480(16M colours)", "640x480(1677万色)", 20, 214, 200, 18, 0},
    {ID_TABLET_X_SPIN - 1 + 16, EDIT, "", "", 224, 210, 50, 22, 0},
    {ID_TABLET_X_SPIN + 16, SPIN, "", "", 276, 210, 24, 22, 0},
    {ID_TABLET_Y_SPIN - 1 + 16, EDIT, "", "", 314, 210, 50, 22, 0},
    {ID_TABLET_Y_SPIN + 16, SPIN, "", "", 366, 210, 24, 22, 0},
    {ID_TEXT, STATIC, "Others", "その他", 20, 238, 200, 18, 0},
    {ID_TABLET_X_SPIN - 1 + 20, EDIT, "", "", 224, 234, 50, 22, 0},
    {ID_TABLET_X_SPIN + 20, SPIN, "", "", 276, 234, 24, 22, 0},
    {ID_TABLET_Y_SPIN - 1 + 20, EDIT, "", "", 314, 234, 50, 22, 0},
    {ID_TABLET_Y_SPIN + 20, SPIN, "", "", 366, 234, 24, 22, 0},
    {ID_TABLET_ALWAYS_OTHERS, BUTTON, "&Always use 'Others'", "常に「その他」に従う(&A)", 12, 282, 250, 20,
     CHECK | WS_GROUP},
    {IDOK, BUTTON, "OK", "OK", 232, 308, 96, 26, DEFAULT},
    {IDCANCEL, BUTTON, "Cancel", "キャンセル", 336, 308, 96, 26, PUSH},
};

// The check boxes and sliders of the three volumes are numbered + 0 to + 2 in the order FM and
// PCM, CD-DA, MIDI, and their rows are 26 units apart. The value texts do not follow that pattern:
// each has a separate id, so they cannot be reached by adding the row number to the first. The
// three filter combo boxes carry no choices here. In "&FM&&PCM" the first ampersand makes F the
// shortcut and the pair prints one ampersand.
constexpr BilingualControl SOUND_ADVANCED[] = {
    {ID_ROMEO, BUTTON, "Use &ROMEO card for FM sound", "FM音源をROMEOで再生(&R)", 12, 8, 400, 20, CHECK},
    {ID_TEXT, BUTTON, "Low-pass filter", "ローパスフィルタ", 8, 34, 424, 80, GROUP},
    {ID_FILTER_ENABLE, BUTTON, "Enable &low-pass filter", "ﾛｰﾊﾟｽﾌｨﾙﾀ有効(&L)", 20, 54, 300, 20, CHECK},
    {ID_FILTER_CUTOFF, COMBO, "", "", 20, 80, 120, 22, 0},
    {ID_FILTER_WINDOW, COMBO, "", "", 150, 80, 150, 22, 0},
    {ID_FILTER_ORDER, COMBO, "", "", 310, 80, 110, 22, 0},
    {ID_TEXT, BUTTON, "Volume custom control", "音量カスタムコントロール", 8, 122, 424, 104, GROUP},
    {ID_VOLUME_CHECK, BUTTON, "&FM&&PCM", "&FM&&PCM", 20, 142, 110, 20, CHECK},
    {ID_VOLUME_SLIDER, SLIDER, "", "", 134, 140, 220, 22, 0},
    {ID_VOLUME_TEXT_FM, STATIC, "", "", 360, 143, 60, 18, 0},
    {ID_VOLUME_CHECK + 1, BUTTON, "&CD-DA", "&CD-DA", 20, 168, 110, 20, CHECK},
    {ID_VOLUME_SLIDER + 1, SLIDER, "", "", 134, 166, 220, 22, 0},
    {ID_VOLUME_TEXT_CD, STATIC, "", "", 360, 169, 60, 18, 0},
    {ID_VOLUME_CHECK + 2, BUTTON, "&MIDI", "&MIDI", 20, 194, 110, 20, CHECK},
    {ID_VOLUME_SLIDER + 2, SLIDER, "", "", 134, 192, 220, 22, 0},
    {ID_VOLUME_TEXT_MIDI, STATIC, "", "", 360, 195, 60, 18, 0},
    {IDOK, BUTTON, "OK", "OK", 232, 236, 96, 26, DEFAULT},
    {IDCANCEL, BUTTON, "Cancel", "キャンセル", 336, 236, 96, 26, PUSH},
};

// The four user sizes use the same numbering as the tablet rows: ids step by 4, an edit sits one
// below its spin, and the rows are 28 units apart. The third size, n = 2, has its width edit at
// ID_CLIENT_WIDTH_SPIN + 7, its width spin at + 8 and its height spin at ID_CLIENT_HEIGHT_SPIN +
// 8, with y at 32 + 2 * 28 = 88. The button labelled Default is an ordinary push button; OK is the
// one with the DEFAULT style.
constexpr BilingualControl CLIENT_SIZE[] = {
    {ID_TEXT, STATIC, "Width", "水平サイズ", 136, 10, 90, 18, 0},
    {ID_TEXT, STATIC, "Height", "垂直サイズ", 236, 10, 90, 18, 0},
    {ID_TEXT, STATIC, "User defined 1", "ユーザ設定 1", 12, 36, 120, 18, 0},
    {ID_CLIENT_WIDTH_SPIN - 1 + 0, EDIT, "", "", 136, 32, 60, 22, 0},
    {ID_CLIENT_WIDTH_SPIN + 0, SPIN, "", "", 198, 32, 24, 22, 0},
    {ID_CLIENT_HEIGHT_SPIN - 1 + 0, EDIT, "", "", 236, 32, 60, 22, 0},
    {ID_CLIENT_HEIGHT_SPIN + 0, SPIN, "", "", 298, 32, 24, 22, 0},
    {ID_TEXT, STATIC, "User defined 2", "ユーザ設定 2", 12, 64, 120, 18, 0},
    {ID_CLIENT_WIDTH_SPIN - 1 + 4, EDIT, "", "", 136, 60, 60, 22, 0},
    {ID_CLIENT_WIDTH_SPIN + 4, SPIN, "", "", 198, 60, 24, 22, 0},
    {ID_CLIENT_HEIGHT_SPIN - 1 + 4, EDIT, "", "", 236, 60, 60, 22, 0},
    {ID_CLIENT_HEIGHT_SPIN + 4, SPIN, "", "", 298, 60, 24, 22, 0},
    {ID_TEXT, STATIC, "User defined 3", "ユーザ設定 3", 12, 92, 120, 18, 0},
    {ID_CLIENT_WIDTH_SPIN - 1 + 8, EDIT, "", "", 136, 88, 60, 22, 0},
    {ID_CLIENT_WIDTH_SPIN + 8, SPIN, "", "", 198, 88, 24, 22, 0},
    {ID_CLIENT_HEIGHT_SPIN - 1 + 8, EDIT, "", "", 236, 88, 60, 22, 0},
    {ID_CLIENT_HEIGHT_SPIN + 8, SPIN, "", "", 298, 88, 24, 22, 0},
    {ID_TEXT, STATIC, "User defined 4", "ユーザ設定 4", 12, 120, 120, 18, 0},
    {ID_CLIENT_WIDTH_SPIN - 1 + 12, EDIT, "", "", 136, 116, 60, 22, 0},
    {ID_CLIENT_WIDTH_SPIN + 12, SPIN, "", "", 198, 116, 24, 22, 0},
    {ID_CLIENT_HEIGHT_SPIN - 1 + 12, EDIT, "", "", 236, 116, 60, 22, 0},
    {ID_CLIENT_HEIGHT_SPIN + 12, SPIN, "", "", 298, 116, 24, 22, 0},
    {ID_CLIENT_DEFAULT, BUTTON, "&Default", "デフォルト(&D)", 12, 154, 110, 26, PUSH},
    {IDOK, BUTTON, "OK", "OK", 132, 154, 90, 26, DEFAULT},
    {IDCANCEL, BUTTON, "Cancel", "キャンセル", 232, 154, 90, 26, PUSH},
};

// Sliders and value texts share one offset, port * 3 + row, with the port counted from 0 and the
// rows being directions, A and B. Button B of the second port is 1 * 3 + 2 = 5. The second group
// repeats the first 106 units lower, so its sliders stand at 132, 158 and 184 against 26, 52 and
// 78. Changing the layout of one group means changing the other to match.
constexpr BilingualControl AUTO_FIRE[] = {
    {ID_TEXT, BUTTON, "Port1", "ポート1", 8, 6, 344, 100, GROUP},
    {ID_TEXT, STATIC, "↑↓←→", "↑↓←→", 20, 28, 60, 18, 0},
    {ID_AUTO_FIRE_SLIDER, SLIDER, "", "", 84, 26, 200, 22, 0},
    {ID_AUTO_FIRE_TEXT, STATIC, "", "", 292, 28, 50, 18, 0},
    {ID_TEXT, STATIC, "A", "A", 20, 54, 60, 18, 0},
    {ID_AUTO_FIRE_SLIDER + 1, SLIDER, "", "", 84, 52, 200, 22, 0},
    {ID_AUTO_FIRE_TEXT + 1, STATIC, "", "", 292, 54, 50, 18, 0},
    {ID_TEXT, STATIC, "B", "B", 20, 80, 60, 18, 0},
    {ID_AUTO_FIRE_SLIDER + 2, SLIDER, "", "", 84, 78, 200, 22, 0},
    {ID_AUTO_FIRE_TEXT + 2, STATIC, "", "", 292, 80, 50, 18, 0},
    {ID_TEXT, BUTTON, "Port2", "ポート2", 8, 112, 344, 100, GROUP},
    {ID_TEXT, STATIC, "↑↓←→", "↑↓←→", 20, 134, 60, 18, 0},
    {ID_AUTO_FIRE_SLIDER + 3, SLIDER, "", "", 84, 132, 200, 22, 0},
    {ID_AUTO_FIRE_TEXT + 3, STATIC, "", "", 292, 134, 50, 18, 0},
    {ID_TEXT, STATIC, "A", "A", 20, 160, 60, 18, 0},
    {ID_AUTO_FIRE_SLIDER + 4, SLIDER, "", "", 84, 158, 200, 22, 0},
    {ID_AUTO_FIRE_TEXT + 4, STATIC, "", "", 292, 160, 50, 18, 0},
    {ID_TEXT, STATIC, "B", "B", 20, 186, 60, 18, 0},
    {ID_AUTO_FIRE_SLIDER + 5, SLIDER, "", "", 84, 184, 200, 22, 0},
    {ID_AUTO_FIRE_TEXT + 5, STATIC, "", "", 292, 186, 50, 18, 0},
    {IDOK, BUTTON, "OK", "OK", 152, 222, 96, 26, DEFAULT},
    {IDCANCEL, BUTTON, "Cancel", "キャンセル", 256, 222, 96, 26, PUSH},
};

// Ties each id to its captions, its size and its rows; a control table without an entry here is
// never registered. The id is that of the Japanese form, and the next one must be left for the
// English form. Nothing here compares the size with the rows, so a row that moves beyond it needs
// a larger size too. The entries only refer to the control arrays, which are static and so outlive
// every use.
constexpr BilingualDialog DIALOGS[] = {
    {DLG_KEY_CAPTURE, "Key Customize", "キーのカスタマイズ", 328, 158, KEY_CAPTURE},
    {DLG_FULLSCREEN_MODE, "Fullscreen Resolution and Colour Depth", "フルスクリーン解像度・色数の選択", 324, 278,
     FULLSCREEN_MODE},
    {DLG_KEY_ALLOCATION, "Key Allocation", "キー割り当ての変更", 440, 372, KEY_ALLOCATION},
    {DLG_ANALOG, "Analog Controls", "アナログスティック設定", 412, 286, ANALOG},
    {DLG_TABLET, "Tablet", "タブレット設定", 440, 344, TABLET},
    {DLG_SOUND_ADVANCED, "Advanced Sound Settings", "高度なサウンド設定", 440, 272, SOUND_ADVANCED},
    {DLG_CLIENT_SIZE, "Client Area Size", "画面領域サイズのカスタマイズ", 334, 190, CLIENT_SIZE},
    {DLG_AUTO_FIRE, "Auto Fire", "連射設定", 360, 258, AUTO_FIRE},
};

}  // namespace

// The span takes its length from the array, so a new entry is picked up by registration without a
// count to update. It refers to static storage, and callers need not copy or free anything.
std::span<const BilingualDialog> ui_settings_dialog_templates() { return DIALOGS; }
