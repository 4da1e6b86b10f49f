// The twelve pages of the settings sheet. Placement is the program's own;
// ids, classes and texts are those the pages' code and the user rely on.
#include "platform/gui_dialog.h"
#include "ui/settings_ids.h"
#include "ui/settings_templates.h"

namespace {

using namespace settings_template;

// Holds the settings pages as constant tables. A row gives a control's id, class, English text,
// Japanese text, left, top, width, height and style, and PAGES joins a table to its dialog id, two
// titles and the common size. Nothing here opens a window: ui_settings_page_templates hands PAGES
// out and the caller builds from it. Row order is part of the data, because Windows dialogs take
// Tab travel from it and let a radio group run from one WS_GROUP control to the next. ID_TEXT is
// shared by many rows, so a control that code must reach needs its own id.
constexpr int PAGE_WIDTH = 440;
// The page size bounds the placements below. The furthest right edge is 432, as in a frame at 8
// with width 424, and the lowest bottom edge is 326, from the drive text of CDROM1 at 270 with
// height 56. A control placed past 440 or 330 would fall outside its page, and a larger constant
// here enlarges all the pages, since the PAGES entries share it.
constexpr int PAGE_HEIGHT = 330;

// Rows with two empty texts get their content at run time, through their id. An edit and its spin
// are separate rows set side by side: the edit ends at 12 + 60 = 72 and the spin starts at 74. The
// label after them sits 3 lower than the edit (49 against 46), which brings its 18-high box level
// with the 22-high field; the other pages use similar offsets.
constexpr BilingualControl GENERAL[] = {
    {ID_MODEL_LIST, COMBO, "", "", 12, 12, 300, 22, 0},
    {ID_MEMORY_EDIT, EDIT, "", "", 12, 46, 60, 22, 0},
    {ID_MEMORY_SPIN, SPIN, "", "", 74, 46, 24, 22, 0},
    {ID_MEMORY_MAX, STATIC, "MAX", "MAX", 104, 49, 200, 18, 0},
    {ID_FD_SPEED, BUTTON, "&Floppy disk access speed compatiblility", "フロッピーディスク アクセス速度互換(&F)", 12, 84,
     400, 20, CHECK | WS_GROUP},
    {ID_RESTORE_DEFAULTS, BUTTON, "&Restore default settings...", "すべて初期設定に戻す(&D)...", 12, 290, 240, 26,
     PUSH},
};

// The two clock blocks have the same shape, the second 90 lower than the first: frame 4 and 94,
// edit 26 and 116, slider 54 and 144. Move a control in one block and its twin needs the same
// move. The 4.0MHz and 200.0MHz captions are fixed text, so they do not follow a change of the
// slider range. The second RADIO_FIRST starts a new group; without it the processor and core
// buttons would count as one choice of four.
constexpr BilingualControl CPU[] = {
    {ID_TEXT, BUTTON, "Compatible mode", "互換モード動作時", 8, 4, 424, 84, GROUP},
    {ID_CLOCK_EDIT, EDIT, "", "", 20, 26, 70, 22, 0},
    {ID_CLOCK_SPIN, SPIN, "", "", 92, 26, 24, 22, 0},
    {ID_TEXT, STATIC, "MHz", "MHz", 120, 29, 40, 18, 0},
    {ID_CLOCK_SLIDER, SLIDER, "", "", 20, 54, 300, 22, 0},
    {ID_TEXT, STATIC, "4.0MHz", "4.0MHz", 326, 40, 100, 18, 0},
    {ID_TEXT, STATIC, "200.0MHz", "200.0MHz", 326, 60, 100, 18, 0},
    {ID_TEXT, BUTTON, "Fast mode", "FASTモード動作時", 8, 94, 424, 84, GROUP},
    {ID_CLOCK_FAST_EDIT, EDIT, "", "", 20, 116, 70, 22, 0},
    {ID_CLOCK_FAST_SPIN, SPIN, "", "", 92, 116, 24, 22, 0},
    {ID_TEXT, STATIC, "MHz", "MHz", 120, 119, 40, 18, 0},
    {ID_CLOCK_FAST_SLIDER, SLIDER, "", "", 20, 144, 300, 22, 0},
    {ID_TEXT, STATIC, "4.0MHz", "4.0MHz", 326, 130, 100, 18, 0},
    {ID_TEXT, STATIC, "200.0MHz", "200.0MHz", 326, 150, 100, 18, 0},
    {ID_CPU_386, BUTTON, "i80&386DX", "i80386DX(&3)", 20, 194, 180, 20, RADIO_FIRST},
    {ID_CPU_486, BUTTON, "i80&486SX", "i80486SX(&4)", 20, 218, 180, 20, RADIO},
    {ID_CORE_INTERPRETER, BUTTON, "&Interpreter", "ｲﾝﾀﾌﾟﾘﾀ(&I)", 220, 194, 180, 20, RADIO_FIRST},
    {ID_CORE_RECOMPILER, BUTTON, "&Recompiler", "ﾘｺﾝﾊﾟｲﾗ(&R)", 220, 218, 180, 20, RADIO},
};

constexpr BilingualControl VIDEO[] = {
    {ID_CRTC2, BUTTON, "Enable high-resolution and &fullcolour", "高解像度・ﾌﾙｶﾗｰ有効(&F)", 12, 8, 410, 20, CHECK},
    {ID_SPRITE_BOOST, BUTTON, "&Ignore sprite limitter", "ｽﾌﾟﾗｲﾄ表示個数制限解除(&B)", 12, 32, 410, 20, CHECK},
    {ID_CHASE_HQ, BUTTON, "Enable special drawing for &CHASE H.Q.", "CHASE H.Q.用特殊描画ﾓｰﾄﾞ有効(&C)", 12, 56, 410, 20,
     CHECK},
    {ID_FRAME_RATE_EDIT, EDIT, "", "", 12, 84, 50, 22, 0},
    {ID_FRAME_RATE_SPIN, SPIN, "", "", 64, 84, 24, 22, 0},
    {ID_TEXT, STATIC, "Set 0 for autoskip or 1 for full frame.", "※0:ｵｰﾄｽｷｯﾌﾟ、1:ﾌﾙﾌﾚｰﾑ", 96, 87, 330, 18, 0},
    {ID_WAIT_VSYNC, BUTTON, "Wait for &VSYNC", "VSYNC同期(&V)", 12, 116, 410, 20, CHECK},
    {ID_SYSTEM_MEMORY, BUTTON, "Use &system memory for DirectDraw surface", "ｼｽﾃﾑﾒﾓﾘにDirectDraw Surfaceを作成(&S)", 12,
     140, 410, 20, CHECK},
    {ID_HARDWARE_STRETCH, BUTTON, "Use &hardware stretching when needed", "必要に応じてﾊｰﾄﾞｳｪｱｽﾄﾚｯﾁ(&H)", 12, 164, 410, 20,
     CHECK},
    {ID_SCANLINES, BUTTON, "Scan&lines in 15kHz mode", "15kHzﾓｰﾄﾞ時にｽｷｬﾝﾗｲﾝ表示(&L)", 12, 188, 410, 20, CHECK},
    {ID_AUTO_16BPP, BUTTON, "Force 16bpp &desktop in the window mode", "起動時にﾃﾞｽｸﾄｯﾌﾟを16bppに切り替え(&D)", 12, 212,
     410, 20, CHECK},
};

// Three blocks, 70 apart, for normal, high-resolution and fullcolour mode. Their text and button
// ids are a base plus 0, 1 or 2, so one index finds both controls: index 2 gives
// ID_MODE_TEXT_NORMAL + 2 and ID_MODE_SELECT_NORMAL + 2, the fullcolour pair. The order of the
// blocks is therefore tied to the ids, and the two values after each base must stay free for them.
// The mode texts start empty and may grow to x 300, just short of the buttons at 310.
constexpr BilingualControl RESOLUTION[] = {
    {ID_TEXT, BUTTON, "Normal mode", "標準画面モード", 8, 4, 424, 64, GROUP},
    {ID_MODE_TEXT_NORMAL, STATIC, "", "", 20, 30, 280, 18, 0},
    {ID_MODE_SELECT_NORMAL, BUTTON, "Select(&N)...", "選択(&N)...", 310, 26, 110, 26, PUSH},
    {ID_TEXT, BUTTON, "High-resolution mode", "高解像度画面モード", 8, 74, 424, 64, GROUP},
    {ID_MODE_TEXT_NORMAL + 1, STATIC, "", "", 20, 100, 280, 18, 0},
    {ID_MODE_SELECT_NORMAL + 1, BUTTON, "Select(&H)...", "選択(&H)...", 310, 96, 110, 26, PUSH},
    {ID_TEXT, BUTTON, "Fullcolour mode", "フルカラー画面モード", 8, 144, 424, 64, GROUP},
    {ID_MODE_TEXT_NORMAL + 2, STATIC, "", "", 20, 170, 280, 18, 0},
    {ID_MODE_SELECT_NORMAL + 2, BUTTON, "Select(&F)...", "選択(&F)...", 310, 166, 110, 26, PUSH},
};

// Silent and the five rates form one choice of six, although they stand on two rows; the WS_GROUP
// on the buffer size caption ends that group, and the one on the output device A caption ends the
// FMT pair. The rate ids run from ID_RATE_44 in the order shown, so offset 3 is 88.2, while Silent
// has an id outside the run. The rate columns are 80 apart, from 12 to 332, and the last one ends
// at 412.
constexpr BilingualControl SOUND[] = {
    {ID_TEXT, STATIC, "Output device", "出力ﾃﾞﾊﾞｲｽ", 12, 10, 120, 18, 0},
    {ID_SOUND_DEVICE, COMBO, "", "", 136, 6, 290, 22, 0},
    // The rates on a row of their own below Silent: six side by side would
    // wrap their numbers.
    {ID_RATE_SILENT, BUTTON, "&Silent", "無音(&N)", 12, 36, 100, 20, RADIO_FIRST},
    {ID_RATE_44, BUTTON, "44.1(&1)", "44.1(&1)", 12, 58, 80, 20, RADIO},
    {ID_RATE_44 + 1, BUTTON, "48.0(&4)", "48.0(&4)", 92, 58, 80, 20, RADIO},
    {ID_RATE_44 + 2, BUTTON, "55.0(&5)", "55.0(&5)", 172, 58, 80, 20, RADIO},
    {ID_RATE_44 + 3, BUTTON, "88.2(&8)", "88.2(&8)", 252, 58, 80, 20, RADIO},
    {ID_RATE_44 + 4, BUTTON, "96.0(&9)", "96.0(&9)", 332, 58, 80, 20, RADIO},
    {ID_TEXT, STATIC, "Buffer size(ms)", "Buffer size(ms)", 12, 88, 140, 18, WS_GROUP},
    {ID_BUFFER_EDIT, EDIT, "", "", 156, 84, 50, 22, 0},
    {ID_BUFFER_SPIN, SPIN, "", "", 208, 84, 24, 22, 0},
    {ID_MIDI_ENABLE, BUTTON, "Enable &MIDI", "MIDI有効(&M)", 12, 118, 200, 20, CHECK},
    {ID_MIDI_FMT401, BUTTON, "FMT-401", "FMT-401", 220, 118, 90, 20, RADIO_FIRST},
    {ID_MIDI_FMT402, BUTTON, "FMT-402/403", "FMT-402/403", 312, 118, 110, 20, RADIO},
    {ID_TEXT, STATIC, "Output device A", "出力ﾃﾞﾊﾞｲｽA", 12, 148, 120, 18, WS_GROUP},
    {ID_MIDI_OUT, COMBO, "", "", 136, 144, 290, 22, 0},
    {ID_MIDI_IN_ENABLE, BUTTON, "Enable MIDI &input", "入力ﾃﾞﾊﾞｲｽ有効(&I)", 12, 174, 200, 20, CHECK},
    {ID_MIDI_IN, COMBO, "", "", 136, 198, 290, 22, 0},
    {ID_PCM16, BUTTON, "Enable 16bit &PCM", "16ﾋﾞｯﾄPCM有効(&P)", 12, 232, 300, 20, CHECK},
    {ID_SOUND_ADVANCED, BUTTON, "&Advanced...", "高度な設定(&A)...", 12, 290, 180, 26, PUSH},
};

// The two keyboard buttons follow each other here although they stand 58 apart on the page,
// because a group is formed by row order and not by place; a row with WS_GROUP put between them
// would split the choice. The captions give the two numbers different units: the interval counts
// hundredths of a second and the latency counts intervals. An interval of 2 with a latency of 5
// thus reads as 5 * 2 / 100 = 0.1 seconds.
constexpr BilingualControl KEYBOARD[] = {
    {ID_KEYBOARD_JIS, BUTTON, "&JIS keyboard", "JISｷｰﾎﾞｰﾄﾞ(&J)", 12, 12, 200, 20, RADIO_FIRST},
    {ID_KEYBOARD_NICOLA, BUTTON, "&NICOLA keyboard", "親指ｼﾌﾄｷｰﾎﾞｰﾄﾞ(&O)", 12, 70, 200, 20, RADIO},
    {ID_KEYMAP_JIS, BUTTON, "&Change key configuration...", "キー割り当て変更(&C)...", 220, 8, 210, 26, PUSH},
    {ID_KEYMAP_THUMB, BUTTON, "C&hange key configuration...", "キー割り当て変更(&N)...", 220, 66, 210, 26, PUSH},
    {ID_TEXT, STATIC, "Input monitor interval", "打鍵監視間隔", 30, 104, 170, 18, 0},
    {ID_NICOLA_INTERVAL_EDIT, EDIT, "", "", 204, 100, 40, 22, 0},
    {ID_NICOLA_INTERVAL_SPIN, SPIN, "", "", 246, 100, 24, 22, 0},
    {ID_TEXT, STATIC, "/100 sec.", "/100秒に1回", 276, 104, 150, 18, 0},
    {ID_TEXT, STATIC, "Latency", "判定時間", 30, 134, 170, 18, 0},
    {ID_NICOLA_LATENCY_EDIT, EDIT, "", "", 204, 130, 40, 22, 0},
    {ID_NICOLA_LATENCY_SPIN, SPIN, "", "", 246, 130, 24, 22, 0},
    {ID_TEXT, STATIC, "intervals", "回の監視間隔まで許容", 276, 134, 150, 18, 0},
};

// One list fills the page with a margin of 8 on all sides: 8 + 424 leaves 8 of 440, and 8 + 314
// leaves 8 of 330. A row has no place for columns or entries, so these have to be added once the
// control exists.
constexpr BilingualControl SYSTEMKEYS[] = {
    {ID_SYSTEM_KEY_LIST, LISTVIEW, "", "", 8, 8, 424, 314, 0},
};

// The label and list of a pad button share an offset from their bases: 0 to 3 are A, B, RUN and
// SELECT in the left column, 4 to 7 are C, X, Y and Z in the right one. Lists start at 174 and
// step by 24, so offset 6 (Y) lies in the right column at 174 + 2 * 24 = 222. Reordering names
// without their offsets would attach a list to the wrong button. The two frames have ids and empty
// titles, so their wording can be set at run time. The WS_GROUP on the device caption ends the
// port choice.
constexpr BilingualControl INPUT[] = {
    {ID_TEXT, STATIC, "Port1:Joystick\nPort2:Mouse\nfor default", "ﾎﾟｰﾄ1にﾊﾟｯﾄﾞ接続ﾎﾟｰﾄ2にﾏｳｽ接続がTOWNS標準です", 220, 4,
     210, 48, 0},
    {ID_PORT1, BUTTON, "Port&1", "ポート1(&1)", 12, 6, 100, 20, RADIO_FIRST},
    {ID_PORT2, BUTTON, "Port&2", "ポート2(&2)", 112, 6, 100, 20, RADIO},
    {ID_TEXT, STATIC, "Plugged device", "接続デバイス", 12, 34, 100, 18, WS_GROUP},
    {ID_DEVICE_LIST, COMBO, "", "", 12, 54, 200, 22, 0},
    {ID_SENSITIVITY_GROUP, BUTTON, "", "", 8, 82, 424, 50, GROUP},
    {ID_SENSITIVITY_H_LABEL, STATIC, "Horizontal", "水平移動量", 20, 102, 90, 18, 0},
    {ID_SENSITIVITY_H, COMBO, "", "", 112, 98, 90, 22, 0},
    {ID_SENSITIVITY_V_LABEL, STATIC, "Vertical", "垂直移動量", 220, 102, 90, 18, 0},
    {ID_SENSITIVITY_V, COMBO, "", "", 312, 98, 90, 22, 0},
    {ID_JOYSTICK_GROUP, BUTTON, "", "", 8, 136, 424, 156, GROUP},
    {ID_JOYSTICK_NAME, STATIC, "", "", 20, 152, 400, 18, 0},
    {ID_BUTTON_LABEL, STATIC, "A", "A", 20, 178, 60, 18, 0},
    {ID_BUTTON_LIST, COMBO, "", "", 80, 174, 110, 22, 0},
    {ID_BUTTON_LABEL + 1, STATIC, "B", "B", 20, 202, 60, 18, 0},
    {ID_BUTTON_LIST + 1, COMBO, "", "", 80, 198, 110, 22, 0},
    {ID_BUTTON_LABEL + 2, STATIC, "RUN", "RUN", 20, 226, 60, 18, 0},
    {ID_BUTTON_LIST + 2, COMBO, "", "", 80, 222, 110, 22, 0},
    {ID_BUTTON_LABEL + 3, STATIC, "SELECT", "SELECT", 20, 250, 60, 18, 0},
    {ID_BUTTON_LIST + 3, COMBO, "", "", 80, 246, 110, 22, 0},
    {ID_BUTTON_LABEL + 4, STATIC, "C", "C", 220, 178, 60, 18, 0},
    {ID_BUTTON_LIST + 4, COMBO, "", "", 280, 174, 110, 22, 0},
    {ID_BUTTON_LABEL + 5, STATIC, "X", "X", 220, 202, 60, 18, 0},
    {ID_BUTTON_LIST + 5, COMBO, "", "", 280, 198, 110, 22, 0},
    {ID_BUTTON_LABEL + 6, STATIC, "Y", "Y", 220, 226, 60, 18, 0},
    {ID_BUTTON_LIST + 6, COMBO, "", "", 280, 222, 110, 22, 0},
    {ID_BUTTON_LABEL + 7, STATIC, "Z", "Z", 220, 250, 60, 18, 0},
    {ID_BUTTON_LIST + 7, COMBO, "", "", 280, 246, 110, 22, 0},
    {ID_KEY_SUBSTITUTION, BUTTON, "Use F1,F2 keys for RUN,&SELECT", "SELECTとRUNをｷｰﾎﾞｰﾄﾞのF1,F2で代用(&F)", 20, 270, 300,
     20, CHECK},
    {ID_SIX_BUTTONS, BUTTON, "Enable &6buttons", "6ﾎﾞﾀﾝﾊﾟｯﾄﾞ(&6)", 320, 270, 110, 20, CHECK},
    {ID_INPUT_ADVANCED, BUTTON, "&Advanced...", "拡張設定(&C)...", 12, 298, 150, 26, PUSH},
    {ID_AUTO_FIRE, BUTTON, "Auto &fire...", "連射設定(&F)...", 172, 298, 150, 26, PUSH},
};

// The WS_GROUP on the drive letter list ends the choice of three above it; the list stands right
// after the drive button, which ends at 380. The method frame lies inside the ASPI frame, 134 to
// 198 within 32 to 204. Inside the ASPI frame even captions and hints have their own ids, so code
// can switch the block as a whole, whereas the speed caption below uses ID_TEXT and cannot be told
// apart from others. The drive text at the bottom comes from shared constants that the welcome
// pages use too, so a change there shows in both places.
constexpr BilingualControl CDROM1[] = {
    {ID_CD_NONE, BUTTON, "&No CD", "CDなし(&N)", 12, 6, 130, 20, RADIO_FIRST},
    {ID_CD_ASPI, BUTTON, "&ASPI", "ASPI(&P)", 146, 6, 130, 20, RADIO},
    {ID_CD_DRIVE, BUTTON, "&Select &drive", "ドライブ指定(&D)", 280, 6, 100, 20, RADIO},
    {ID_CD_DRIVE_LETTER, COMBO, "", "", 384, 4, 48, 22, WS_GROUP},
    {ID_CD_ASPI_GROUP, BUTTON, "ASPI settings", "ASPI settings", 8, 32, 424, 172, GROUP},
    {ID_CD_SCAN, BUTTON, "&Scan available devices", "有効デバイスをスキャン(&S)", 20, 50, 200, 26, PUSH},
    {ID_CD_INSERT_HINT, STATIC, "Insert a CD into the targeted device before scanning.",
     "Insert a CD into the targeted device before scanning.", 228, 50, 200, 34, 0},
    {ID_CD_DEVICES_LABEL, STATIC, "CD device", "使用デバイス", 20, 90, 100, 18, 0},
    {ID_CD_DEVICES, COMBO, "", "", 124, 86, 300, 22, 0},
    {ID_CD_NO_DEVICE_HINT, STATIC, "ASPI can't be used when no device is detected.",
     "ASPI can't be used when no device is detected.", 20, 112, 400, 18, 0},
    {ID_CD_METHOD_GROUP, BUTTON, "Access method", "読み込み方式", 16, 134, 408, 64, GROUP},
    {ID_CD_SECTOR_SIZE, COMBO, "", "", 28, 156, 120, 22, 0},
    {ID_CD_OFFSET_LABEL, STATIC, "Data offset(byte)", "ﾃﾞｰﾀｵﾌｾｯﾄ(byte)", 160, 160, 150, 18, 0},
    {ID_CD_OFFSET_EDIT, EDIT, "", "", 314, 156, 50, 22, 0},
    {ID_CD_OFFSET_SPIN, SPIN, "", "", 366, 156, 24, 22, 0},
    {ID_TEXT, STATIC, "Access speed(sectors/sec.)", "読み込み速度(ｾｸﾀ/秒)", 12, 216, 200, 18, WS_GROUP},
    {ID_CD_SPEED_EDIT, EDIT, "", "", 216, 212, 50, 22, 0},
    {ID_CD_SPEED_SPIN, SPIN, "", "", 268, 212, 24, 22, 0},
    {ID_CD_SPEED_COMPATIBLE, BUTTON, "Speed &compatibility", "互換ﾓｰﾄﾞ時は速度を落とす(&C)", 12, 244, 400, 20, CHECK},
    {ID_TEXT, STATIC, CD_DRIVES_ENGLISH, CD_DRIVES_JAPANESE, 12, 270, 416, 56, 0},
};

// The autorun captions take their ids backwards from ID_CD_AUTORUN_LAST: minus 2 for eject, minus
// 1 for insert, and the id itself for the unit. Those two lower values must stay free for them.
// The BEFORE field belongs to the eject row and the AFTER field to the insert row. One unit
// caption serves both rows: its box is 44 high and covers 90 to 134, the bottom of the second row.
// The three volume switches, 24 apart, end at 296, inside the frame that closes at 300.
constexpr BilingualControl CDROM2[] = {
    {ID_TEXT, STATIC, "CD cache size（set 0 for no caching）", "CD読み込みｷｬｯｼｭ（0でｷｬｯｼｭなし）", 12, 10, 260, 18, 0},
    {ID_CD_CACHE_EDIT, EDIT, "", "", 276, 6, 40, 22, 0},
    {ID_CD_CACHE_SPIN, SPIN, "", "", 318, 6, 24, 22, 0},
    {ID_TEXT, STATIC, "MB", "MB", 348, 10, 40, 18, 0},
    {ID_CD_ALWAYS_CHECK, BUTTON, "&Always monitor CD drive status", "CDの状態を常に監視する(&C)", 12, 38, 410, 20,
     CHECK | WS_GROUP},
    {ID_CD_IGNORE_AUTORUN, BUTTON, "&Try to suppress Autorun when CD changed", "CD入れ替え時に自動起動を無効化する(&A)",
     12, 62, 410, 20, CHECK},
    {ID_CD_AUTORUN_LAST - 2, STATIC, "After eject", "持続時間：取り出し後", 30, 90, 150, 18, 0},
    {ID_CD_AUTORUN_BEFORE_EDIT, EDIT, "", "", 184, 86, 40, 22, 0},
    {ID_CD_AUTORUN_BEFORE_SPIN, SPIN, "", "", 226, 86, 24, 22, 0},
    {ID_CD_AUTORUN_LAST - 1, STATIC, "After insert", "挿入後", 30, 116, 150, 18, 0},
    {ID_CD_AUTORUN_AFTER_EDIT, EDIT, "", "", 184, 112, 40, 22, 0},
    {ID_CD_AUTORUN_AFTER_SPIN, SPIN, "", "", 226, 112, 24, 22, 0},
    {ID_CD_AUTORUN_LAST, STATIC, "sec.", "sec.", 256, 90, 40, 44, 0},
    {ID_CD_SUBSTITUTE_IPL, BUTTON, "&Substitute IPL sector when CD bool failed", "CD起動失敗時に代替IPLを使う(&S)", 12,
     146, 410, 20, CHECK},
    {ID_CD_CREATE_IPL, BUTTON, "&Create IPL image", "代替IPL(cdipl.bin)作成(&M)", 12, 170, 200, 26, PUSH},
    {ID_TEXT, STATIC, "Insert a bootable FM TOWNS CD-ROM before creation.",
     "Insert a bootable FM TOWNS CD-ROM before creation.", 220, 170, 210, 34, 0},
    {ID_TEXT, BUTTON, "CD-DA volume control", "CD-DA volume control", 8, 210, 424, 90, GROUP},
    {ID_CD_REVERSE, BUTTON, "&Reverse", "ﾎﾞﾘｭｰﾑｺﾝﾄﾛｰﾙを左右逆にする(&R)", 20, 228, 400, 20, CHECK},
    {ID_CD_MONAURAL, BUTTON, "Force &monaural", "ﾎﾞﾘｭｰﾑｺﾝﾄﾛｰﾙをﾓﾉﾗﾙで行なう(&O)", 20, 252, 400, 20, CHECK},
    {ID_CD_IGNORE_VOLUME, BUTTON, "&Ignore", "ﾎﾞﾘｭｰﾑｺﾝﾄﾛｰﾙを無視する(&I)", 20, 276, 400, 20, CHECK},
};

// Five units, 38 apart, and the path, mount and remove ids are a base plus the unit number. Unit 3
// has its path at 10 + 3 * 38 = 124 and uses ID_HD_PATH + 3, ID_HD_MOUNT + 3 and ID_HD_REMOVE + 3,
// so the four values after each base are taken. The access keys follow the unit as well, 0 to 4
// for mounting and A to E for removing, which leaves N for the new image button. The path fields
// are READ_ONLY: the user changes them through the buttons and not by typing.
constexpr BilingualControl HDD[] = {
    {ID_TEXT, STATIC, "Unit0", "Unit0", 12, 14, 44, 18, 0},
    {ID_HD_PATH, EDIT, "", "", 58, 10, 200, 22, READ_ONLY},
    {ID_HD_MOUNT, BUTTON, "Mount(&0)...", "接続(&0)...", 262, 8, 90, 26, PUSH},
    {ID_HD_REMOVE, BUTTON, "Remove(&A)", "切断(&A)", 356, 8, 76, 26, PUSH},
    {ID_TEXT, STATIC, "Unit1", "Unit1", 12, 52, 44, 18, 0},
    {ID_HD_PATH + 1, EDIT, "", "", 58, 48, 200, 22, READ_ONLY},
    {ID_HD_MOUNT + 1, BUTTON, "Mount(&1)...", "接続(&1)...", 262, 46, 90, 26, PUSH},
    {ID_HD_REMOVE + 1, BUTTON, "Remove(&B)", "切断(&B)", 356, 46, 76, 26, PUSH},
    {ID_TEXT, STATIC, "Unit2", "Unit2", 12, 90, 44, 18, 0},
    {ID_HD_PATH + 2, EDIT, "", "", 58, 86, 200, 22, READ_ONLY},
    {ID_HD_MOUNT + 2, BUTTON, "Mount(&2)...", "接続(&2)...", 262, 84, 90, 26, PUSH},
    {ID_HD_REMOVE + 2, BUTTON, "Remove(&C)", "切断(&C)", 356, 84, 76, 26, PUSH},
    {ID_TEXT, STATIC, "Unit3", "Unit3", 12, 128, 44, 18, 0},
    {ID_HD_PATH + 3, EDIT, "", "", 58, 124, 200, 22, READ_ONLY},
    {ID_HD_MOUNT + 3, BUTTON, "Mount(&3)...", "接続(&3)...", 262, 122, 90, 26, PUSH},
    {ID_HD_REMOVE + 3, BUTTON, "Remove(&D)", "切断(&D)", 356, 122, 76, 26, PUSH},
    {ID_TEXT, STATIC, "Unit4", "Unit4", 12, 166, 44, 18, 0},
    {ID_HD_PATH + 4, EDIT, "", "", 58, 162, 200, 22, READ_ONLY},
    {ID_HD_MOUNT + 4, BUTTON, "Mount(&4)...", "接続(&4)...", 262, 160, 90, 26, PUSH},
    {ID_HD_REMOVE + 4, BUTTON, "Remove(&E)", "切断(&E)", 356, 160, 76, 26, PUSH},
    {ID_HD_NEW, BUTTON, "Create a &new HD image...", "ハードディスクイメージの新規作成(&N)...", 12, 206, 330, 26, PUSH},
};

// The processor labels take ID_CPU_MMX plus 0 to 4 in the order MMX, SSE, SSE2, 3DNow! and
// enhanced 3DNow!, three to a row, so offset 3 begins the second row. RDTSC closes that row with
// an id outside the run. Their English wording is fixed and says "detected", so a label shown
// unchanged claims that the feature is there. The long switches step by 24 from 34 to 130.
constexpr BilingualControl MISC[] = {
    {ID_CAPTURE_WHEEL, BUTTON, "&Wheel", "ホイール操作(&W)", 12, 8, 130, 20, CHECK},
    {ID_CAPTURE_MIDDLE, BUTTON, "&Middle click", "中ボタン(&M)", 146, 8, 130, 20, CHECK},
    {ID_CAPTURE_RIGHT_DOUBLE, BUTTON, "Right &double click", "右ダブルクリック(&D)", 280, 8, 150, 20, CHECK},
    {ID_WHEEL_BY_MESSAGE, BUTTON, "Mouse &capturing by Windows message", "Windowsのﾒｯｾｰｼﾞでﾎｲｰﾙを認識(&I)", 12, 34, 410,
     20, CHECK},
    {ID_SLEEP_ON_BACKGROUND, BUTTON, "&Lower CPU usage rate on background", "背面にある時にCPU使用率を抑制(&C)", 12, 58,
     410, 20, CHECK},
    {ID_PAUSE_ON_MENU, BUTTON, "&Pause emulation on menu", "ﾒﾆｭｰ選択中はｴﾐｭﾚｰｼｮﾝを中断(&P)", 12, 82, 410, 20, CHECK},
    {ID_IGNORE_ALT_MENU, BUTTON, "Suppress menu selection by &ALT key", "ALTｷｰによるﾒﾆｭｰ選択を抑制(&A)", 12, 106, 410, 20,
     CHECK},
    {ID_WHEEL_KEY, BUTTON, "Allocate mouse wheel to up/down &keys", "ﾏｳｽﾎｲｰﾙを上下ｶｰｿﾙｷｰに割り当てる(&K)", 12, 130, 410,
     20, CHECK},
    {ID_TEXT, STATIC, "Thread priority", "処理優先度", 12, 162, 120, 18, 0},
    {ID_THREAD_PRIORITY, COMBO, "", "", 136, 158, 200, 22, 0},
    {ID_CPU_MMX, STATIC, "MMX detected", "MMX 対応", 12, 196, 140, 18, 0},
    {ID_CPU_MMX + 1, STATIC, "SSE detected", "SSE 対応", 156, 196, 140, 18, 0},
    {ID_CPU_MMX + 2, STATIC, "SSE2 detected", "SSE2 対応", 300, 196, 130, 18, 0},
    {ID_CPU_MMX + 3, STATIC, "3DNow! detected", "3DNow! 対応", 12, 218, 140, 18, 0},
    {ID_CPU_MMX + 4, STATIC, "Enh. 3DNow! detected", "Enh. 3DNow! 対応", 156, 218, 140, 18, 0},
    {ID_CPU_RDTSC, STATIC, "RDTSC detected", "RDTSC あり", 300, 218, 130, 18, 0},
    {ID_OS, STATIC, "OS", "OS", 12, 246, 300, 18, 0},
};

// In the order of the sheet's tabs.
constexpr BilingualDialog PAGES[] = {
    {DLG_PAGE_GENERAL, "General", "一般", PAGE_WIDTH, PAGE_HEIGHT, GENERAL},
    {DLG_PAGE_CPU, "CPU", "CPU", PAGE_WIDTH, PAGE_HEIGHT, CPU},
    {DLG_PAGE_VIDEO, "Video", "画面", PAGE_WIDTH, PAGE_HEIGHT, VIDEO},
    {DLG_PAGE_RESOLUTION, "Resolution", "解像度・色数", PAGE_WIDTH, PAGE_HEIGHT, RESOLUTION},
    {DLG_PAGE_SOUND, "Sound", "ｻｳﾝﾄﾞ", PAGE_WIDTH, PAGE_HEIGHT, SOUND},
    {DLG_PAGE_KEYBOARD, "Keyboard", "ｷｰﾎﾞｰﾄﾞ", PAGE_WIDTH, PAGE_HEIGHT, KEYBOARD},
    {DLG_PAGE_SYSTEMKEYS, "Systemkeys", "ｼｽﾃﾑｷｰ", PAGE_WIDTH, PAGE_HEIGHT, SYSTEMKEYS},
    {DLG_PAGE_INPUT, "Input", "ポート", PAGE_WIDTH, PAGE_HEIGHT, INPUT},
    {DLG_PAGE_CDROM1, "CD-ROM1", "CD-ROM1", PAGE_WIDTH, PAGE_HEIGHT, CDROM1},
    {DLG_PAGE_CDROM2, "CD-ROM2", "CD-ROM2", PAGE_WIDTH, PAGE_HEIGHT, CDROM2},
    {DLG_PAGE_HDD, "HDD", "HDD", PAGE_WIDTH, PAGE_HEIGHT, HDD},
    {DLG_PAGE_MISC, "Misc.", "その他", PAGE_WIDTH, PAGE_HEIGHT, MISC},
};

}  // namespace

// The span refers to a constexpr array at namespace scope, so it stays valid for the whole run and
// the caller has nothing to free. Its length comes from the array: a new page needs its table and
// an entry at the right place in PAGES, and no count has to be changed.
std::span<const BilingualDialog> ui_settings_page_templates() { return PAGES; }
