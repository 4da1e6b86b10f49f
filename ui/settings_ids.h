// Dialog and control ids of the settings sheet, its welcome page and its
// sub-dialogs. A dialog's English template has the Japanese id plus 1.
#pragma once

// Dialogs.
constexpr int DLG_WELCOME_JAPANESE = 110;
constexpr int DLG_WELCOME_ENGLISH = 111;
// Has no English partner by the plus-1 rule, since 113 is already the General page.
constexpr int DLG_WELCOME_MACHINE = 112;
// The pages go up in steps of two to leave room for the English ids: the CPU page is 115 in
// Japanese and 116 in English.
constexpr int DLG_PAGE_GENERAL = 113;
constexpr int DLG_PAGE_CPU = 115;
constexpr int DLG_PAGE_SOUND = 117;
constexpr int DLG_PAGE_INPUT = 119;
constexpr int DLG_PAGE_CDROM1 = 121;
constexpr int DLG_PAGE_CDROM2 = 123;
constexpr int DLG_PAGE_VIDEO = 125;
constexpr int DLG_PAGE_RESOLUTION = 127;
constexpr int DLG_PAGE_KEYBOARD = 129;
constexpr int DLG_PAGE_SYSTEMKEYS = 131;
constexpr int DLG_PAGE_HDD = 133;
constexpr int DLG_PAGE_MISC = 135;
// From here on come the sub-dialogs. ui_dialog_run takes the Japanese id and adds 1 for the
// English interface, so the number after each of them must stay free.
constexpr int DLG_KEY_CAPTURE = 140;
constexpr int DLG_FULLSCREEN_MODE = 146;
constexpr int DLG_KEY_ALLOCATION = 148;
constexpr int DLG_ANALOG = 150;
constexpr int DLG_TABLET = 152;
constexpr int DLG_SOUND_ADVANCED = 154;
constexpr int DLG_CLIENT_SIZE = 183;
constexpr int DLG_AUTO_FIRE = 187;

constexpr int ID_TEXT = -1;  // labels that nothing addresses

// Welcome page.
constexpr int ID_WELCOME_SERIAL = 1180;
constexpr int ID_WELCOME_MODEL = 1181;

// General.
constexpr int ID_MEMORY_EDIT = 1058;
constexpr int ID_MEMORY_SPIN = 1059;
constexpr int ID_MEMORY_MAX = 1160;
constexpr int ID_MODEL_LIST = 1159;
constexpr int ID_FD_SPEED = 1291;
constexpr int ID_RESTORE_DEFAULTS = 1272;

// CPU.
constexpr int ID_CLOCK_EDIT = 1005;
constexpr int ID_CLOCK_SPIN = 1006;
// The sliders are 1117 and 1119; 1118 between them is ID_SYSTEM_KEY_LIST.
constexpr int ID_CLOCK_SLIDER = 1117;
constexpr int ID_CLOCK_FAST_EDIT = 1007;
constexpr int ID_CLOCK_FAST_SPIN = 1008;
constexpr int ID_CLOCK_FAST_SLIDER = 1119;
constexpr int ID_CPU_386 = 1168;
constexpr int ID_CPU_486 = 1169;
constexpr int ID_CORE_INTERPRETER = 1215;
constexpr int ID_CORE_RECOMPILER = 1216;

// Video.
constexpr int ID_CRTC2 = 1192;
constexpr int ID_SPRITE_BOOST = 1193;
constexpr int ID_CHASE_HQ = 1111;
constexpr int ID_FRAME_RATE_EDIT = 1060;
constexpr int ID_FRAME_RATE_SPIN = 1061;
constexpr int ID_WAIT_VSYNC = 1062;
constexpr int ID_SYSTEM_MEMORY = 1084;
constexpr int ID_HARDWARE_STRETCH = 1112;
constexpr int ID_SCANLINES = 1176;
constexpr int ID_AUTO_16BPP = 1158;

// Resolution.
constexpr int ID_MODE_TEXT_NORMAL = 1200;  // then high resolution, full colour
// In a run by slot number, 1198 and 1199 would be the other two, right below ID_MODE_TEXT_NORMAL.
constexpr int ID_MODE_SELECT_NORMAL = 1197;

// Sound.
constexpr int ID_SOUND_DEVICE = 1163;
// Outside the run of rates that starts at ID_RATE_44, so it needs a case of its own.
constexpr int ID_RATE_SILENT = 1009;
constexpr int ID_RATE_44 = 1011;  // to 1015: 48, 55, 88.2, 96 kHz
// End of the run. The next number is ID_BUFFER_EDIT on the same page, so a further rate cannot
// simply be appended.
constexpr int ID_RATE_96 = 1015;
constexpr int ID_BUFFER_EDIT = 1016;
// Not the edit's id plus 1, as with the clock and memory boxes: 1017 is ID_PCM16.
constexpr int ID_BUFFER_SPIN = 1081;
constexpr int ID_MIDI_ENABLE = 1113;
constexpr int ID_MIDI_OUT = 1162;
constexpr int ID_MIDI_IN_ENABLE = 1167;
constexpr int ID_MIDI_IN = 1166;
constexpr int ID_MIDI_FMT401 = 1274;
constexpr int ID_MIDI_FMT402 = 1275;
constexpr int ID_PCM16 = 1017;
constexpr int ID_SOUND_ADVANCED = 1273;

// Keyboard.
constexpr int ID_KEYBOARD_JIS = 1178;
// Far from ID_KEYBOARD_JIS, so the two cannot be handled as a range: 1116 to 1178 takes in ids of
// other pages.
constexpr int ID_KEYBOARD_NICOLA = 1116;
// Follows the layout argument of ui_keymap_dialog_show: 1207 + 0 is JIS, 1207 + 1 is thumb shift.
constexpr int ID_KEYMAP_JIS = 1207;
constexpr int ID_KEYMAP_THUMB = 1208;
constexpr int ID_NICOLA_INTERVAL_EDIT = 1210;
constexpr int ID_NICOLA_INTERVAL_SPIN = 1211;
constexpr int ID_NICOLA_LATENCY_EDIT = 1212;
constexpr int ID_NICOLA_LATENCY_SPIN = 1213;

// Systemkeys.
constexpr int ID_SYSTEM_KEY_LIST = 1118;

// Input.
constexpr int ID_PORT1 = 1019;
// Two above ID_PORT1, not one.
constexpr int ID_PORT2 = 1021;
constexpr int ID_DEVICE_LIST = 1079;
constexpr int ID_SENSITIVITY_GROUP = 1042;
constexpr int ID_SENSITIVITY_H_LABEL = 1052;
constexpr int ID_SENSITIVITY_V_LABEL = 1053;
constexpr int ID_SENSITIVITY_H = 1314;
constexpr int ID_SENSITIVITY_V = 1315;
constexpr int ID_JOYSTICK_GROUP = 1043;
constexpr int ID_BUTTON_LIST = 1024;   // to 1031: A, B, RUN, SELECT, C, X, Y, Z
// A label is its list's id plus 20: RUN, the third button, has list 1026 and label 1046.
constexpr int ID_BUTTON_LABEL = 1044;  // to 1051, the same order
// Directly behind the eight button lists, so a ninth list would collide with it.
constexpr int ID_KEY_SUBSTITUTION = 1032;
constexpr int ID_JOYSTICK_NAME = 1063;
constexpr int ID_SIX_BUTTONS = 1104;
constexpr int ID_INPUT_ADVANCED = 1214;
constexpr int ID_AUTO_FIRE = 1331;

// CD-ROM1.
constexpr int ID_CD_NONE = 1086;
constexpr int ID_CD_ASPI = 1087;
constexpr int ID_CD_DRIVE = 1088;
constexpr int ID_CD_SCAN = 1035;
constexpr int ID_CD_DEVICES = 1034;
constexpr int ID_CD_DEVICES_LABEL = 1039;
constexpr int ID_CD_NO_DEVICE_HINT = 1040;
constexpr int ID_CD_INSERT_HINT = 1041;
constexpr int ID_CD_ASPI_GROUP = 1102;
constexpr int ID_CD_SPEED_EDIT = 1055;
constexpr int ID_CD_SPEED_SPIN = 1056;
constexpr int ID_CD_METHOD_GROUP = 1064;
constexpr int ID_CD_OFFSET_EDIT = 1065;
constexpr int ID_CD_OFFSET_SPIN = 1066;
constexpr int ID_CD_OFFSET_LABEL = 1067;
constexpr int ID_CD_SECTOR_SIZE = 1068;
constexpr int ID_CD_DRIVE_LETTER = 1085;
constexpr int ID_CD_SPEED_COMPATIBLE = 1164;

// CD-ROM2.
constexpr int ID_CD_CACHE_EDIT = 1106;
constexpr int ID_CD_CACHE_SPIN = 1107;
constexpr int ID_CD_ALWAYS_CHECK = 1108;
constexpr int ID_CD_IGNORE_AUTORUN = 1262;
constexpr int ID_CD_AUTORUN_BEFORE_EDIT = 1263;
constexpr int ID_CD_AUTORUN_BEFORE_SPIN = 1264;
constexpr int ID_CD_AUTORUN_AFTER_EDIT = 1265;
constexpr int ID_CD_AUTORUN_AFTER_SPIN = 1266;
// The ids from ID_CD_AUTORUN_BEFORE_EDIT to this one are seven in a row: two edits with their
// spins, then the three labels.
constexpr int ID_CD_AUTORUN_LAST = 1269;  // 1267-1269: their labels
constexpr int ID_CD_SUBSTITUTE_IPL = 1109;
constexpr int ID_CD_CREATE_IPL = 1110;
constexpr int ID_CD_REVERSE = 1157;
constexpr int ID_CD_MONAURAL = 1165;
constexpr int ID_CD_IGNORE_VOLUME = 1261;

// HDD.
constexpr int ID_HD_NEW = 1121;
// Unit n has its path at 1122 + n, its mount button at 1127 + n and its remove button at 1132 + n;
// unit 3 has 1125, 1130 and 1135. The runs touch, so a sixth unit would need new numbers.
constexpr int ID_HD_PATH = 1122;    // to 1126, units 0-4
constexpr int ID_HD_MOUNT = 1127;   // to 1131
constexpr int ID_HD_REMOVE = 1132;  // to 1136

// Misc.
constexpr int ID_CAPTURE_WHEEL = 1103;
constexpr int ID_CAPTURE_MIDDLE = 1294;
constexpr int ID_CAPTURE_RIGHT_DOUBLE = 1296;
constexpr int ID_WHEEL_BY_MESSAGE = 1105;
// The same number as ID_SOUND_DEVICE. Control ids need to be unique only within one dialog, and
// these two belong to different pages.
constexpr int ID_SLEEP_ON_BACKGROUND = 1163;
constexpr int ID_PAUSE_ON_MENU = 1270;
constexpr int ID_IGNORE_ALT_MENU = 1271;
constexpr int ID_WHEEL_KEY = 1295;
constexpr int ID_THREAD_PRIORITY = 1316;
// The offset in the run picks the feature: 1141 + 2 = 1143 is SSE2.
constexpr int ID_CPU_MMX = 1141;  // to 1145: SSE, SSE2, 3DNow!, Enh. 3DNow!
// Not part of the run from ID_CPU_MMX, so a loop over 1141 to 1145 leaves it out.
constexpr int ID_CPU_RDTSC = 1161;
constexpr int ID_OS = 1317;

// Key capture.
constexpr int ID_CAPTURE_PROMPT = 1073;
constexpr int ID_CAPTURE_TITLE = 1120;
constexpr int ID_CAPTURE_CODE_LABEL = 1074;
constexpr int ID_CAPTURE_CODE = 1075;
constexpr int ID_CAPTURE_EXTENSION = 1177;
// The dialog's own numbers, not Windows' IDOK (1) and IDCANCEL (2): code that waits for those does
// not see these buttons.
constexpr int ID_CAPTURE_OK = 1076;
constexpr int ID_CAPTURE_CANCEL = 1077;
constexpr int ID_CAPTURE_UNALLOCATE = 1078;

// Full-screen mode, key allocation.
constexpr int ID_MODE_LIST = 1190;
constexpr int ID_KEY_ALLOCATION_LIST = 1191;

// Analog stick.
constexpr int ID_ANALOG_BUTTON = 1217;  // to 1226: A, B, C, D, E1, E2, F, G, A', B'
// Directly behind the ten buttons, the last of which, B', is 1226.
constexpr int ID_ANALOG_NO_AXIS2 = 1227;
constexpr int ID_ANALOG_SWAP1 = 1228;
constexpr int ID_ANALOG_SWAP2 = 1229;
constexpr int ID_ANALOG_NAME = 1230;
constexpr int ID_ANALOG_AXIS1 = 1231;
constexpr int ID_ANALOG_AXIS2 = 1232;

// Tablet.
constexpr int ID_TABLET_STATUS = 1233;
constexpr int ID_TABLET_PEN = 1234;
constexpr int ID_TABLET_MOUSE = 1235;
constexpr int ID_TABLET_ALWAYS_OTHERS = 1236;
constexpr int ID_TABLET_X_SPIN = 1238;  // then every 4: the next screen mode
// Two above the X spin of the same screen mode.
constexpr int ID_TABLET_Y_SPIN = 1240;
// Mode n has its X spin at 1238 + 4n and its Y spin at 1240 + 4n, so the second mode has 1242 and
// 1244.
constexpr int TABLET_SPIN_STEP = 4;

// Advanced sound.
constexpr int ID_ROMEO = 1276;
constexpr int ID_FILTER_ENABLE = 1277;
constexpr int ID_FILTER_ORDER = 1278;
constexpr int ID_FILTER_CUTOFF = 1279;
constexpr int ID_FILTER_WINDOW = 1281;
constexpr int ID_VOLUME_CHECK = 1282;   // to 1284: FM & PCM, CD-DA, MIDI
// A slider is its check box's id plus 4: CD-DA has 1283 and 1287.
constexpr int ID_VOLUME_SLIDER = 1286;  // to 1288
constexpr int ID_VOLUME_TEXT_FM = 1289;
constexpr int ID_VOLUME_TEXT_CD = 1290;
// Breaks the row: 1291 is ID_FD_SPEED, so the MIDI text is not ID_VOLUME_TEXT_FM + 2 and the three
// texts have to be named one by one.
constexpr int ID_VOLUME_TEXT_MIDI = 1292;

// Client size.
constexpr int ID_CLIENT_DEFAULT = 1297;
constexpr int ID_CLIENT_WIDTH_SPIN = 1299;  // then every 4: the next size
constexpr int ID_CLIENT_HEIGHT_SPIN = 1301;
// Width and height spins alternate two apart. The fourth size has 1299 + 3 * 4 = 1311 and 1313,
// the last numbers before ID_SENSITIVITY_H.
constexpr int CLIENT_SPIN_STEP = 4;

// Auto fire.
constexpr int ID_AUTO_FIRE_SLIDER = 1319;  // to 1324: port 1 directions, A, B; port 2 the same
// A text is its slider's id plus 6: button A of port 2, the fifth rate, has slider 1323 and text
// 1329. The run ends just below ID_AUTO_FIRE.
constexpr int ID_AUTO_FIRE_TEXT = 1325;    // to 1330
