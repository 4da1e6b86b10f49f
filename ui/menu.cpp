// The main menu: both templates as one table, the command table, and the
// functions that keep the items in line with the settings.
#include "ui/menu.h"

#include <array>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/state_file.h"
#include "devices/cdrom.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "devices/subq.h"
#include "devices/tablet.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "machine/system_ports.h"
#include "platform/gui_menu.h"
#include "sound/sound_stream.h"
#include "ui/about.h"
#include "ui/dik_key_names.h"
#include "ui/monitor.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_sheet.h"
#include "ui/statusbar.h"
#include "ui/window_geometry.h"
#include "video/capture.h"
#include "video/display_geometry.h"
#include "video/frame_pacing.h"
#include "video/palette.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/video.h"

namespace {

constexpr uint32_t POPUP = MF_POPUP;
constexpr uint32_t SEPARATOR = MF_SEPARATOR;
constexpr uint32_t GREYED = MF_GRAYED;

// One row per item: depth, command id, English text, Japanese text, flags. A row one level deeper
// than the popup above it belongs to that popup; popups and separators carry id 0. Ids inside a
// group run on without gaps, because the actions subtract the group's first id to get an index. A
// new item therefore needs its id inside the matching range of COMMANDS as well as a row here.
constexpr MenuTextRow MENU_ROWS[] = {
    {0, 0, "&File", "ファイル(&F)", POPUP},
    {1, 40001, "&Reset", "リセット(&R)", 0},
    {1, 0, "&Key+Reset", "キー押下リセット(&K)", POPUP},
    {2, 40078, "&0 N+Reset", "&0 N+リセット", 0},
    {2, 40079, "&1 T+Reset", "&1 T+リセット", 0},
    {2, 40080, "&2 CD+Reset", "&2 CD+リセット", 0},
    {2, 40081, "&3 F0+Reset", "&3 F0+リセット", 0},
    {2, 40082, "&4 F1+Reset", "&4 F1+リセット", 0},
    {2, 40083, "&5 CD+N+Reset", "&5 CD+N+リセット", 0},
    {2, 40084, "&6 F0+N+Reset", "&6 F0+N+リセット", 0},
    {2, 40085, "&7 H0+Reset", "&7 H0+リセット", 0},
    {2, 40086, "&8 H1+Reset", "&8 H1+リセット", 0},
    {2, 40087, "&9 H2+Reset", "&9 H2+リセット", 0},
    {2, 40088, "&A H3+Reset", "&A H3+リセット", 0},
    {2, 40089, "&B H4+Reset", "&B H4+リセット", 0},
    {2, 40090, "&C ICM+Reset", "&C ICM+リセット", 0},
    {2, 40091, "&D DEBUG+Reset", "&D DEBUG+リセット", 0},
    {1, 0, "&CD", "CD(C)", POPUP},
    {2, 40013, "Capture &CD", "CDをキャプチャ(&C)", 0},
    {2, 40071, "&Eject CD", "取り出し(&E)", 0},
    {1, 0, "&IC-CARD", "メモリカード(&M)", POPUP},
    {2, 40019, "&Insert...", "挿入(&I)...", 0},
    {2, 40020, "&Eject", "取り出し(&E)", 0},
    {2, 0, "", "", SEPARATOR},
    {2, 40023, MENU_NO_CARD, MENU_NO_CARD, GREYED},
    {1, 0, "", "", SEPARATOR},
    {1, 40092, "&Pause", "一時停止(&P)", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 40095, "&Save state...", "ステート保存(&S)...", 0},
    {1, 40096, "Res&tore state...", "ステート復元(&L)...", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 40011, "E&xit", "電源切断(&X)", 0},
    {0, 0, "Drive&0", "ドライブ&0", POPUP},
    {1, 40005, "&Insert...", "挿入(&I)...", 0},
    {1, 40007, "&Eject", "取り出し(&E)", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 40009, "&Write protected", "書き込み保護(&W)", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 40021, MENU_NO_DISK, MENU_NO_DISK, GREYED},
    {0, 0, "Drive&1", "ドライブ&1", POPUP},
    {1, 40006, "&Insert...", "挿入(&I)...", 0},
    {1, 40008, "&Eject", "取り出し(&E)", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 40010, "&Write protected", "書き込み保護(&W)", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 40022, MENU_NO_DISK, MENU_NO_DISK, GREYED},
    {0, 0, "&View", "表示(&V)", POPUP},
    {1, 40012, "&Fullscreen", "フルスクリーン(&F)", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 0, "&Window size", "ウィンドウサイズ(&W)", POPUP},
    {2, 40072, "&0 Normal", "&0 標準", 0},
    {2, 40073, "&1 768 x 512", "&1 768 x 512", 0},
    {2, 40074, "&2 1024 x 512", "&2 1024 x 512", 0},
    {2, 40075, "&3 640 x 508", "&3 640 x 508", 0},
    {2, 40076, "&4 640 x 480", "&4 640 x 480", 0},
    {2, 0, "", "", SEPARATOR},
    {2, 40077, "&Customize...", "&C ユーザ設定...", 0},
    {1, 0, "Window &zoom", "ウィンドウ拡大(&Z)", POPUP},
    {2, 40057, "&0 Normal", "&0 標準", 0},
    {2, 40058, "&1 x1.25", "&1 x1.25", 0},
    {2, 40059, "&2 x1.5", "&2 x1.5", 0},
    {2, 40060, "&3 x1.75", "&3 x1.75", 0},
    {2, 40061, "&4 x2.0", "&4 x2.0", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 0, "&Titlebar", "タイトルバー(&T)", POPUP},
    {2, 40117, "&Frame rate", "フレームレート(&F)", 0},
    {2, 40118, "&Speed ratio", "動作比率(&S)", 0},
    {2, 40120, "&Imagefile name", "ディスクイメージ名(&M)", 0},
    {1, 0, "&Statusbar", "ステータスバー(&S)", POPUP},
    {2, 40121, "&Show", "ステータスバー表示(&S)", 0},
    {2, 0, "", "", SEPARATOR},
    {2, 40123, "&1st style vol. LED", "初代音量メータ(&1)", 0},
    {2, 40124, "&2nd style vol. LED", "2代目音量メータ(&2)", 0},
    {2, 40125, "&FD image name", "FDイメージ名(&F)", 0},
    {1, 0, "&Brightness", "輝度調節(&B)", POPUP},
    {2, 40126, "&0 Normal", "&0 標準", 0},
    {2, 40127, "&1 +1", "&1 +1", 0},
    {2, 40128, "&2 +2", "&2 +2", 0},
    {2, 40129, "&3 +3", "&3 +3", 0},
    {2, 40130, "&4 +4", "&4 +4", 0},
    {2, 40131, "&5 +5", "&5 +5", 0},
    {2, 40132, "&6 +6", "&6 +6", 0},
    {2, 40133, "&7 +7", "&7 +7", 0},
    {0, 0, "&Settings", "設定(&S)", POPUP},
    {1, 40004, "&Property...", "プロパティ(&P)...", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 0, "CPU &clock", "動作クロック(&C)", POPUP},
    {2, 40027, "&0 10MHz", "&0 10MHz", 0},
    {2, 40028, "&1 14MHz", "&1 14MHz", 0},
    {2, 40029, "&2 16MHz(NORMAL)", "&2 16MHz(標準)", 0},
    {2, 40030, "&3 20MHz", "&3 20MHz", 0},
    {2, 40031, "&4 24MHz", "&4 24MHz", 0},
    {2, 40032, "&5 28MHz", "&5 28MHz", 0},
    {2, 40033, "&6 33MHz", "&6 33MHz", 0},
    {2, 40034, "&7 40MHz", "&7 40MHz", 0},
    {2, 40035, "&8 50MHz", "&8 50MHz", 0},
    {2, 40036, "&9 66MHz", "&9 66MHz", 0},
    {2, 40037, "&A 80MHz", "&A 80MHz", 0},
    {2, 40038, "&B 90MHz", "&B 90MHz", 0},
    {2, 40039, "&C 100MHz", "&C 100MHz", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 0, "Frame &rate", "フレームレート(&R)", POPUP},
    {2, 40062, "&0 Auto", "&0 自動", 0},
    {2, 40063, "&1 Full frame", "&1 全フレーム描画", 0},
    {2, 40064, "&2 1/2", "&2 1/2", 0},
    {2, 40065, "&3 1/3", "&3 1/3", 0},
    {2, 40066, "&4 1/4", "&4 1/4", 0},
    {2, 40067, "&5 1/5", "&5 1/5", 0},
    {2, 40068, "&6 1/6", "&6 1/6", 0},
    {1, 0, "&Speed control", "動作速度(&S)", POPUP},
    {2, 40014, "&Normal", "標準(&N)", 0},
    {2, 40015, "&CPU fullspeed", "CPU全力(&C)", 0},
    {2, 40016, "&Turbo", "全体高速(&T)", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 40070, "&Input port swapped", "ポートの一時入れ替え(&I)", 0},
    {1, 0, "Video &blitter", "描画方式(&B)", POPUP},
    {2, 40041, "&Normal", "標準(&N)", 0},
    {2, 40042, "&Hardware stretching", "ハードウェア拡大(&H)", 0},
    {0, 0, "&Tools", "ツール(&T)", POPUP},
    {1, 0, "&Screenshot", "画面キャプチャ(&C)", POPUP},
    {2, 40054, "to &file...", "ファイルへ(&F)...", 0},
    {2, 40055, "to &clipboard", "クリップボードへ(&C)", 0},
    {2, 0, "", "", SEPARATOR},
    {2, 40115, "to file(&half size)....", "縮小してファイルへ(&H)...", 0},
    {2, 40116, "to clipboard(ha&lf size)", "縮小してクリップボードへ(&L)", 0},
    {1, 40056, "Prepare for &KARAOKE...", "カラオケの準備(&K)...", 0},
    {1, 0, "", "", SEPARATOR},
    {1, 0, "&Debug", "デバッグ(&D)", POPUP},
    {2, 0, "&FM mute", "&FM音源ミュート", POPUP},
    {3, 40097, "&0 All channels", "&0 全チャネル", 0},
    {3, 40098, "&1 Channel1", "&1 チャネル1", 0},
    {3, 40099, "&2 Channel2", "&2 チャネル2", 0},
    {3, 40100, "&3 Channel3", "&3 チャネル3", 0},
    {3, 40101, "&4 Channel4", "&4 チャネル4", 0},
    {3, 40102, "&5 Channel5", "&5 チャネル5", 0},
    {3, 40103, "&6 Channel6", "&6 チャネル6", 0},
    {3, 40104, "&7 Enable all", "&7 全解除", 0},
    {2, 0, "&PCM mute", "&PCM音源ミュート", POPUP},
    {3, 40105, "&0 All channels", "&0 全チャネル", 0},
    {3, 40106, "&1 Channel1", "&1 チャネル1", 0},
    {3, 40107, "&2 Channel2", "&2 チャネル2", 0},
    {3, 40108, "&3 Channel3", "&3 チャネル3", 0},
    {3, 40109, "&4 Channel4", "&4 チャネル4", 0},
    {3, 40110, "&5 Channel5", "&5 チャネル5", 0},
    {3, 40111, "&6 Channel6", "&6 チャネル6", 0},
    {3, 40112, "&7 Channel7", "&7 チャネル7", 0},
    {3, 40113, "&8 Channel8", "&8 チャネル8", 0},
    {3, 40114, "&9 Enable all", "&9 全解除", 0},
    {2, 40069, "&0 Dump video registers", "&0 ビデオレジスタ出力", 0},
    {2, 40093, "&1 Disable layer0", "&1 レイア0非表示", 0},
    {2, 40094, "&2 Disable layer1", "&2 レイア1非表示", 0},
    {1, 0, "&Monitor", "モニタ(&M)", POPUP},
    {2, 40134, "&0 CPU", "&0 CPU", 0},
    {2, 40135, "&1 Memory", "&1 メモリ", 0},
    {2, 40136, "&2 YM2612", "&2 FM音源", 0},
    {2, 40137, "&3 PCM", "&3 PCM音源", 0},
    {2, 40138, "&4 CRTC", "&4 CRTコントローラ", 0},
    {2, 40139, "&5 Sprite", "&5 スプライトコントローラ", 0},
    {0, 0, "&Help", "ヘルプ(&H)", POPUP},
    {1, 40003, "&About...", "Rytについて(&A)...", 0},
};

// Clocks in hundredths of a MHz, in the order of items 40027 to 40039: the third item, 40029,
// stands for 1600, which is 16 MHz. Thirteen entries for thirteen items; adding one here means
// adding the item and widening its command row too.
constexpr int32_t CLOCK_TABLE[] = {1000, 1400, 1600, 2000, 2400, 2800, 3300, 4000, 5000, 6600, 8000, 9000, 10000};

// Takes one language's texts out of MENU_ROWS at compile time. Level, id and flags are copied
// unchanged, so a command id means the same in either menu.
template <bool JAPANESE>
constexpr std::array<MenuTemplateRow, std::size(MENU_ROWS)> language_rows() {
  std::array<MenuTemplateRow, std::size(MENU_ROWS)> rows{};
  for (size_t i = 0; i < rows.size(); ++i) {
    const MenuTextRow& row = MENU_ROWS[i];
    rows[i] = MenuTemplateRow{row.level, row.id, JAPANESE ? row.japanese : row.english, row.flags};
  }
  return rows;
}
// Both tables have static storage, so what menu_register_templates passes on stays valid for the
// life of the program.
constexpr auto JAPANESE_ROWS = language_rows<true>();
constexpr auto ENGLISH_ROWS = language_rows<false>();

// The texts of item 40013: {English, Japanese}, no media first.
constexpr const char* CD_NOTIFY_TEXTS[2][2] = {
    {"Capture &CD", "CDをキャプチャ(&C)"},
    {"Notify &CD change", "CD入れ替えの通知(&C)"},
};
// Index of the CD_NOTIFY_TEXTS row the item shows now; -1 when nothing has been written yet, which
// makes the next menu_set_cd_notify_text write it.
int cd_notify_shown = -1;
// Width and height last written into the texts of the four custom size items, entry 0 for item 1.
// A pair of -1 forces the text to be written at the next sync.
int32_t custom_size_shown[4][2];

// Reads app_main_menu at each call, so the helpers below act on whichever menu is current.
MenuHandle menu() { return static_cast<MenuHandle>(app_main_menu); }

void check(int id, bool on) { gui_check_menu_item(menu(), id, on); }
void enable(int id, bool on) { gui_enable_menu_item(menu(), id, on); }
void redraw_bar() { gui_draw_menu_bar(app_main_window); }

// Checks first + index among first..last.
void check_one(int first, int last, int index) {
  // An index outside the range clears the whole group. For 40014 to 40016 and index 1, 40015 is
  // checked and its two neighbours are cleared.
  for (int id = first; id <= last; ++id) check(id, id - first == index);
}

bool is_paused() { return (emu_requests.load() & EMU_REQ_PAUSE) != 0; }
// For changes that a running machine shows with its coming frames; a paused one has to be asked
// for the redraw.
void redraw_when_paused() {
  if (is_paused()) emu_request_set(EMU_REQ_REDRAW);
}

bool can_stretch() { return dd_can_stretch != 0; }

// A command that makes the surfaces anew, or changes what draws into them,
// holds the renderer off them until it is done: the emulation thread, not
// yet paused, would otherwise find them gone mid-change and make them anew
// itself, releasing the ones the command had just made.
class RenderHeld {
 public:
  // The hold lasts exactly as long as the object. The commands put it in a block of its own, so
  // that the renderer is free again before they update the menu and ask for a redraw.
  RenderHeld() { video_take_render(); }
  ~RenderHeld() { video_release_render(); }
  // A copy would release the renderer a second time.
  RenderHeld(const RenderHeld&) = delete;
  RenderHeld& operator=(const RenderHeld&) = delete;
};

// ---------------------------------------------------------------------------
// Actions of the command table

void cmd_reset(int) { emu_request_set(EMU_REQ_RESET); }

// The item's place in its submenu picks the keys: 40080, the third item, gives 2 for CD+Reset. The
// reset request and the typed keys belong together, as the keys are meant to be seen by the
// machine while it starts.
void cmd_key_reset(int id) {
  emu_request_set(EMU_REQ_RESET);
  kbd_type_reset_keys(id - MENU_CMD_KEY_RESET);
}

void cmd_cd_notify(int) { cdrom_menu_recheck(); }
void cmd_cd_eject(int) { cdrom_menu_eject(); }
void cmd_icm_insert(int) { icm_open_image_dialog(); }
void cmd_icm_eject(int) { icm_eject(); }
// For the greyed items that display a disk or card name: their ids have a row in the table but
// nothing to carry out.
void cmd_nothing(int) {}

// Flips the pause the person asked for and leaves the system pause alone: emu_set_pause is handed
// the state that the system bit already has. The check mark follows the user bit, so a dialog or
// menu holding the machine does not show as a pause here.
void cmd_pause(int) {
  emu_request_toggle(EMU_REQ_PAUSE_USER);
  emu_set_pause((emu_requests.load() & EMU_REQ_PAUSE_SYSTEM) != 0);
  check(MENU_CMD_PAUSE, (emu_requests.load() & EMU_REQ_PAUSE_USER) != 0);
}

// The dialog runs first and the request is set only if it returns true, so a cancelled dialog
// saves or loads nothing. The work itself is left to whoever serves the request, not done here.
void cmd_state(int id) {
  bool save = id == MENU_CMD_SAVE_STATE;
  if (state_file_dialog(save)) emu_request_set(save ? EMU_REQ_SAVE : EMU_REQ_LOAD);
}

// Ends both the message loops, through the quit message, and whatever watches app_quit. WM_DESTROY
// in the window procedure does the same pair of steps.
void cmd_exit(int) {
  gui_post_quit_message(0);
  app_quit = true;
}

// The drive number is the distance from the first insert item: 40005 is drive 0 and 40006 is drive
// 1. Eject and write protect count the same way.
void cmd_fd_insert(int id) {
  fdc_open_image_dialog(id - MENU_CMD_FD_INSERT);
  ui_set_speed(-1, 0);
}

void cmd_fd_eject(int id) {
  fdc_eject(id - MENU_CMD_FD_EJECT);
  ui_set_speed(-1, 0);
}

void cmd_fd_protect(int id) { fdc_toggle_write_protect(id - MENU_CMD_FD_PROTECT); }

// The surface index equals the item's place: 40072 gives 0, the normal size, and 40073 to 40076
// give the custom sizes 1 to 4.
void cmd_size(int id) {
  {
    RenderHeld held;
    ui_select_surface_size(id - MENU_CMD_SIZE);
  }
  menu_sync_window_size(id - MENU_CMD_SIZE);
  redraw_when_paused();
}

// A cancelled dialog changes nothing. Otherwise the new sizes are taken over and, if one of them
// is in use, the surface is made again.
void cmd_size_customize(int) {
  if (!ui_client_size_dialog_show(app_main_window)) return;
  // Must precede the selection below: it hands the new widths and heights to ui_set_surface_size,
  // and selecting first would use the old ones.
  menu_sync_custom_sizes();
  // Size 0 is the normal one and does not depend on the customised values, so there is nothing to
  // rebuild for it.
  if (settings.SurfaceSize > 0) {
    {
      RenderHeld held;
      ui_select_surface_size(settings.SurfaceSize);
    }
    menu_sync_window_size(settings.SurfaceSize);
    redraw_when_paused();
  }
}

void cmd_zoom(int id) {
  {
    RenderHeld held;
    ui_apply_window_zoom(id - MENU_CMD_ZOOM, true);
  }
  menu_sync_window_zoom(id - MENU_CMD_ZOOM);
}

// Each title item owns one bit of StatusAppearance and the exclusive or flips just that bit. Any
// id other than the first two counts as the names item, so a further id routed here would need a
// case of its own.
void cmd_title_bit(int id) {
  settings.StatusAppearance ^= id == MENU_CMD_TITLE_FPS     ? LOOK_TITLE_FPS
                               : id == MENU_CMD_TITLE_SPEED ? LOOK_TITLE_SPEED
                                                            : LOOK_TITLE_NAMES;
  menu_sync_title_items();
}

void cmd_statusbar(int) {
  settings.StatusBar = !settings.StatusBar;
  if (settings.StatusBar) {
    ui_statusbar_show();
  } else {
    ui_statusbar_hide();
  }
  // The bar takes room from the picture, or gives it back.
  ui_fit_window_again();
  menu_sync_statusbar_items();
}

// The two meter styles exclude each other, but both may be off. With the first style on, choosing
// the second sets its bit and clears the first; choosing the first again clears it and leaves no
// meter.
void cmd_meter(int id) {
  int32_t mine = id == MENU_CMD_METER1 ? LOOK_METER1 : LOOK_METER2;
  int32_t other = id == MENU_CMD_METER1 ? LOOK_METER2 : LOOK_METER1;
  settings.StatusAppearance = (settings.StatusAppearance ^ mine) & ~other;
  menu_sync_statusbar_items();
  ui_meter_force_redraw();
}

void cmd_fd_names(int) {
  settings.StatusAppearance ^= LOOK_FD_NAMES;
  menu_sync_statusbar_items();
  ui_statusbar_request_layout();
}

// The brightness is set before the palettes and colour tables are rebuilt, so that the rebuild
// works with the new value. The redraw comes last, when the tables are complete.
void cmd_brightness(int id) {
  settings.Brightness = id - MENU_CMD_BRIGHTNESS;
  video_set_brightness(settings.Brightness);
  video_rebuild_palettes();
  video_build_color_tables();
  menu_sync_brightness();
  redraw_when_paused();
}

// Runs the settings sheet and, if it was accepted, carries the stored settings into the parts that
// keep their own copy or state: keymaps, clock, frame skip, serial ROM, keyboard timing, process
// priority, autofire and the menu. A setting added to the sheet needs a step here if such a part
// has to be told.
void cmd_property(int) {
  if (!ui_settings_sheet_run()) return;
  kbd_save_keymaps();
  // Two clocks are stored; the one for the mode the machine is in now is applied, and the menu
  // check follows the same value.
  int32_t clock = emu_fast_mode ? settings.ClockFAST : settings.Clock;
  emu_set_cpu_clock(clock);
  menu_check_cpu_clock(clock);
  emu_set_frame_skip(settings.FrameRate);
  menu_sync_frame_rate(settings.FrameRate);
  // The model bytes in the serial ROM image are refreshed from the settings-dependent reads: 0x17
  // takes the model code and 0x18 the low byte of the machine id.
  sys_serial_rom[0x17] = sys_read_model_code();
  sys_serial_rom[0x18] = static_cast<uint8_t>(sys_read_machine_id(1));
  // The setting counts in steps of ten of the interval's unit: 5 gives 50.
  kbd_poll_interval = settings.NicolaInterval * 10;
  app_set_process_priority(settings.ThreadPriority);
  pad_apply_autofire();
  menu_sync_shortcut_keys();
}

// The index has no range check of its own; the command row limits ids to 40027 to 40039, which
// matches the thirteen table entries.
void cmd_clock(int id) {
  int32_t clock = CLOCK_TABLE[id - MENU_CMD_CLOCK];
  emu_set_cpu_clock(clock);
  menu_check_cpu_clock(clock);
}

void cmd_frame_rate(int id) {
  emu_set_frame_skip(id - MENU_CMD_FRAME_RATE);
  menu_sync_frame_rate(id - MENU_CMD_FRAME_RATE);
}

void cmd_speed(int id) { menu_set_speed_mode(id - MENU_CMD_SPEED); }

void cmd_port_swap(int) {
  settings.pad_ports_swapped = !settings.pad_ports_swapped;
  check(MENU_CMD_PORT_SWAP, settings.pad_ports_swapped);
}

// The item's place is the blitter number: 40041 gives 0, normal, and 40042 gives 1, hardware
// stretching.
void cmd_blitter(int id) {
  {
    RenderHeld held;
    emu_set_video_blitter(id - MENU_CMD_BLITTER);
  }
  menu_sync_blitter(id - MENU_CMD_BLITTER);
}

// Sound stays off when the person paused the machine.
void resume_sound_unless_paused() {
  if (!(emu_requests.load() & EMU_REQ_PAUSE_USER)) snd_resume();
}

// Sound is silenced while the capture and its file dialog hold this thread. Item 40115 asks for
// the half-size picture, 40054 for the full one.
void cmd_shot_file(int id) {
  snd_pause();
  video_capture_bmp(false, id == MENU_CMD_SHOT_FILE_HALF);
  resume_sound_unless_paused();
}

void cmd_shot_clipboard(int id) {
  snd_pause();
  video_copy_to_clipboard(id == MENU_CMD_SHOT_CLIPBOARD_HALF);
  resume_sound_unless_paused();
}

void cmd_karaoke(int) { subq_open_file_dialog(); }
void cmd_fm_mute(int id) { menu_toggle_fm_mute(id - MENU_CMD_FM_MUTE); }
void cmd_pcm_mute(int id) { menu_toggle_pcm_mute(id - MENU_CMD_PCM_MUTE); }
void cmd_dump_video(int) { video_dump_registers(); }

// The reference lets one body flip either layer's flag. The picture is invalidated before the
// redraw is requested, so that a paused machine shows the layer change too.
void cmd_hide_layer(int id) {
  uint8_t& hidden = id == MENU_CMD_HIDE_LAYER0 ? settings.hide_layer0 : settings.hide_layer1;
  hidden = !hidden;
  video_invalidate();
  check(id, hidden);
  redraw_when_paused();
}

// Opens a closed monitor and closes an open one. The check mark is not touched here;
// menu_check_monitor sets it.
void cmd_monitor(int id) {
  int n = id - MENU_CMD_MONITOR;
  if (mon_is_open(n)) {
    mon_close(n);
  } else {
    mon_open(n);
  }
}

void cmd_about(int) { ui_about_show(); }

// Switches between window and full screen. It sets and clears the system pause itself, which is
// why its row has Tail::NONE: the general pause handling of menu_dispatch_command would act on the
// same bit after the switch.
void cmd_fullscreen(int) {
  emu_request_set(EMU_REQ_PAUSE_SYSTEM);
  snd_pause();
  ui_statusbar_hide();
  bool into_full_screen = !ui_fullscreen;
  // The flag is turned over before the mode is applied, and put back below if the change fails.
  // What follows reads the flag, not the wish, and so fits the mode that was really reached.
  ui_fullscreen = into_full_screen;
  mouse_capture_off();
  mon_hide_all(ui_fullscreen);
  {
    RenderHeld held;
    // A nonzero result means that the mode could not be set.
    if (dd_apply_window_mode(false)) {
      app_debug_log("Notice: Cannot change screen mode.\n");
      // Only a failed step into full screen has a way back, to the window. If the window itself
      // could not be restored, no usable mode is left, so this stays true and the program ends.
      bool back_failed = true;
      if (into_full_screen) {
        ui_fullscreen = false;
        back_failed = dd_apply_window_mode(false);
      }
      if (back_failed) {
        gui_post_quit_message(0);
        app_quit = true;
      }
    }
    // Also reached after a failed step into full screen that fell back to the window, as the flag
    // is false again by then.
    if (!ui_fullscreen) ui_apply_display_mode();
  }
  snd_resume();
  emu_request_clear(EMU_REQ_PAUSE_SYSTEM);
  ui_set_paused(false);
  if (!ui_fullscreen && settings.StatusBar) ui_statusbar_show();
  // The size limits differ between the window and full screen, so the custom size items are
  // enabled anew after the switch.
  menu_sync_custom_sizes();
  menu_enable_monitors();
  check(MENU_CMD_FULLSCREEN, ui_fullscreen);
  // Back in the window the mouse is free: nothing there would say how to
  // free it.
  if (ui_fullscreen) mouse_capture_on();
  // Set without testing for a pause: after the switch the picture has to be drawn in either case.
  emu_request_set(EMU_REQ_REDRAW);
}

// PLAIN: the full-screen menu pause ends after the action; MODAL: the
// machine stands in the system pause, shown, for a dialog or a geometry
// change; MEDIA: it stands in it, unshown, while a medium changes.
enum class Tail { PLAIN, MODAL, MEDIA, NONE };

// A range of ids, both ends included, that share an action and a tail. The action receives the
// full id and works out its own index from it.
struct CommandRow {
  int first, last;
  Tail tail;
  void (*action)(int id);
};

// The ranges do not overlap, so the order of the rows has no effect. An id outside them is ignored
// by menu_dispatch_command.
constexpr CommandRow COMMANDS[] = {
    {40001, 40001, Tail::PLAIN, cmd_reset},
    {40078, 40091, Tail::PLAIN, cmd_key_reset},
    {40013, 40013, Tail::MEDIA, cmd_cd_notify},
    {40071, 40071, Tail::MEDIA, cmd_cd_eject},
    {40019, 40019, Tail::MODAL, cmd_icm_insert},
    {40020, 40020, Tail::MEDIA, cmd_icm_eject},
    {40023, 40023, Tail::PLAIN, cmd_nothing},
    {40092, 40092, Tail::PLAIN, cmd_pause},
    {40095, 40096, Tail::MODAL, cmd_state},
    {40011, 40011, Tail::NONE, cmd_exit},
    {40005, 40006, Tail::MODAL, cmd_fd_insert},
    {40007, 40008, Tail::MEDIA, cmd_fd_eject},
    {40009, 40010, Tail::PLAIN, cmd_fd_protect},
    {40021, 40022, Tail::PLAIN, cmd_nothing},
    {40012, 40012, Tail::NONE, cmd_fullscreen},
    {40072, 40076, Tail::MODAL, cmd_size},
    {40077, 40077, Tail::MODAL, cmd_size_customize},
    {40057, 40061, Tail::MODAL, cmd_zoom},
    {40117, 40118, Tail::PLAIN, cmd_title_bit},
    {40120, 40120, Tail::PLAIN, cmd_title_bit},
    {40121, 40121, Tail::PLAIN, cmd_statusbar},
    {40123, 40124, Tail::PLAIN, cmd_meter},
    {40125, 40125, Tail::PLAIN, cmd_fd_names},
    {40126, 40133, Tail::PLAIN, cmd_brightness},
    {40004, 40004, Tail::MODAL, cmd_property},
    {40027, 40039, Tail::PLAIN, cmd_clock},
    {40062, 40068, Tail::PLAIN, cmd_frame_rate},
    {40014, 40016, Tail::PLAIN, cmd_speed},
    {40070, 40070, Tail::PLAIN, cmd_port_swap},
    {40041, 40042, Tail::MODAL, cmd_blitter},
    {40054, 40054, Tail::MODAL, cmd_shot_file},
    {40115, 40115, Tail::MODAL, cmd_shot_file},
    {40055, 40055, Tail::PLAIN, cmd_shot_clipboard},
    {40116, 40116, Tail::PLAIN, cmd_shot_clipboard},
    {40056, 40056, Tail::MODAL, cmd_karaoke},
    {40097, 40104, Tail::PLAIN, cmd_fm_mute},
    {40105, 40114, Tail::PLAIN, cmd_pcm_mute},
    {40069, 40069, Tail::PLAIN, cmd_dump_video},
    {40093, 40094, Tail::PLAIN, cmd_hide_layer},
    {40134, 40140, Tail::NONE, cmd_monitor},
    {40003, 40003, Tail::MODAL, cmd_about},
};

}  // namespace

std::span<const MenuTextRow> menu_rows() { return MENU_ROWS; }
std::span<const int32_t> menu_clock_table() { return CLOCK_TABLE; }

// Registers both languages and forgets which texts were shown. Menus built from the templates
// start with the template texts, so the remembered ones would otherwise make the next sync skip
// items that need writing.
void menu_register_templates() {
  gui_register_menu(gui_module_main(), MENU_JAPANESE, JAPANESE_ROWS);
  gui_register_menu(gui_module_main(), MENU_ENGLISH, ENGLISH_ROWS);
  cd_notify_shown = -1;
  for (auto& size : custom_size_shown) size[0] = size[1] = -1;
}

// Finds the row whose range holds the id, runs its action inside the pause its tail asks for, and
// stops at that row. An unknown id does nothing.
void menu_dispatch_command(int command_id) {
  for (const CommandRow& row : COMMANDS) {
    if (command_id < row.first || command_id > row.last) continue;
    // The machine is stopped before the action opens its dialog or changes the geometry, and let
    // go again only after the action has returned.
    if (row.tail == Tail::MODAL) emu_set_pause(true);
    if (row.tail == Tail::MEDIA)
      emu_run_paused([&] { row.action(command_id); });
    else
      row.action(command_id);
    // Comes before the modal pause is lifted: ui_menu_pause_leave does nothing once the system
    // pause bit is clear, and the full-screen menu would then stay up.
    if (row.tail != Tail::NONE && ui_fullscreen) ui_menu_pause_leave();
    if (row.tail == Tail::MODAL) emu_set_pause(false);
    return;
  }
}

// Brings the whole menu in line with the settings. It is more than display: the custom sizes are
// handed on to the surface code and the speed mode is set on the way.
void menu_sync_all() {
  menu_set_cd_notify_text();
  menu_check_cpu_clock(emu_fast_mode ? settings.ClockFAST : settings.Clock);
  menu_sync_blitter(settings.VideoBlitter);
  menu_sync_custom_sizes();
  menu_sync_window_size(settings.SurfaceSize);
  menu_sync_window_zoom(settings.WindowZoom);
  menu_sync_frame_rate(settings.FrameRate);
  menu_set_speed_mode(settings.FullSpeed);
  menu_sync_title_items();
  menu_sync_statusbar_items();
  menu_sync_brightness();
  menu_sync_shortcut_keys();
}

void menu_sync_shortcut_keys() {
  // The full-screen system key stands beside its item, as a shortcut does.
  std::string text = app_ui_english ? "&Fullscreen" : "フルスクリーン(&F)";
  // Zero means that no key is assigned, and the item then stands without a shortcut. The tab sends
  // the key name to the menu's shortcut column.
  uint8_t key = static_cast<uint8_t>(settings.SystemKey[KBD_SYSTEM_KEY_FULL_SCREEN]);
  if (key) text += std::string("\t") + DikKeyNames[key];
  gui_set_menu_item_text(menu(), MENU_CMD_FULLSCREEN, text);
}

void menu_enable_karaoke(bool enabled) { enable(MENU_CMD_KARAOKE, enabled); }

// Compares values, not positions, so a clock that is not in the table, such as 1500, leaves every
// clock item unchecked.
void menu_check_cpu_clock(int32_t clock) {
  for (size_t i = 0; i < std::size(CLOCK_TABLE); ++i) check(MENU_CMD_CLOCK + static_cast<int>(i), CLOCK_TABLE[i] == clock);
}

// Without stretching there is no choice to make: both items are greyed and their check marks stay
// as they were.
void menu_sync_blitter(int32_t blitter) {
  enable(40041, can_stretch());
  enable(40042, can_stretch());
  if (!can_stretch()) return;
  check(40041, blitter == 0);
  check(40042, blitter > 0);
}

void menu_sync_frame_rate(int32_t n) { check_one(MENU_CMD_FRAME_RATE, 40068, n); }

// Zoom needs hardware stretching and surface mode 0. Otherwise the items are greyed and the check
// mark is left alone.
void menu_sync_window_zoom(int32_t zoom) {
  bool usable = can_stretch() && video_surface_mode() == 0;
  for (int id = MENU_CMD_ZOOM; id <= 40061; ++id) enable(id, usable);
  if (usable) check_one(MENU_CMD_ZOOM, 40061, zoom);
}

void menu_sync_window_size(int32_t n) { check_one(MENU_CMD_SIZE, 40076, n); }

// Hands the four custom sizes on, rewrites the item texts that changed, and enables the sizes that
// fit the screen. The normal size, item 0, is not touched.
void menu_sync_custom_sizes() {
  bool changed = false;
  for (int i = 1; i <= 4; ++i) {
    int32_t width = settings.CustomSizeW[i - 1], height = settings.CustomSizeH[i - 1];
    // Done before the comparison, so the surface code gets the sizes even when the item text is
    // already right.
    ui_set_surface_size(i, width, height);
    if (custom_size_shown[i - 1][0] == width && custom_size_shown[i - 1][1] == height) continue;
    custom_size_shown[i - 1][0] = width;
    custom_size_shown[i - 1][1] = height;
    char text[48];
    // Item 1 with 768 and 512 reads "&1 768 x 512", the same in both languages. Two numbers of the
    // longest kind, eleven characters each, still fit the buffer.
    std::snprintf(text, sizeof text, "&%d %d x %d", i, width, height);
    gui_set_menu_item_text(menu(), MENU_CMD_SIZE + i, text);
    changed = true;
  }
  // One redraw for all changed items, and none if the texts already matched.
  if (changed) redraw_bar();
  int32_t limit_w = ui_fullscreen ? settings.FullScreenWidth : app_screen_width;
  int32_t limit_h = ui_fullscreen ? settings.FullScreenHeight : app_screen_height;
  for (int i = 1; i <= 4; ++i) {
    // Both sides must fit: on a limit of 1024 x 768, a size of 1024 x 512 is enabled and one of
    // 1280 x 512 is greyed.
    bool fits = settings.CustomSizeW[i - 1] <= limit_w && settings.CustomSizeH[i - 1] <= limit_h;
    enable(MENU_CMD_SIZE + i, video_surface_mode() == 0 && fits);
  }
}

void menu_check_monitor(int n, bool open) { check(MENU_CMD_MONITOR + n, open); }

// The monitor windows can be opened from the windowed mode only; in full screen their items are
// greyed.
void menu_enable_monitors() {
  for (int id = MENU_CMD_MONITOR; id <= 40139; ++id) enable(id, !ui_fullscreen);
}

// Follows the presence of a disc. Nothing is written or redrawn while the right text is already
// shown, so repeated calls cost little.
void menu_set_cd_notify_text() {
  int index = cdrom_media_present() ? 1 : 0;
  if (index == cd_notify_shown) return;
  cd_notify_shown = index;
  gui_set_menu_item_text(menu(), MENU_CMD_CD_NOTIFY, CD_NOTIFY_TEXTS[index][app_ui_english ? 0 : 1]);
  redraw_bar();
}

// Drive 0 or 1 updates its own item; any other number, such as -1, updates both.
void menu_sync_write_protect(int drive) {
  if (drive != 1) check(40009, fdc_is_write_protected(0));
  if (drive != 0) check(40010, fdc_is_write_protected(1));
}

// 0 mutes all six channels, 7 frees them all, and 1 to 6 flip one channel. On an empty mask, 3
// sets bit 2, giving 0x04, and item 40100 is checked.
void menu_toggle_fm_mute(int n) {
  if (n == 0) {
    settings.fm_mute_mask = 0x3F;
  } else if (n == 7) {
    settings.fm_mute_mask = 0;
  } else {
    settings.fm_mute_mask ^= static_cast<uint8_t>(1 << (n - 1));
  }
  // The marks are rewritten from the mask for each channel; the items for all channels and for
  // none carry no mark.
  for (int bit = 0; bit < 6; ++bit) check(40098 + bit, (settings.fm_mute_mask >> bit) & 1);
}

// Works as the FM mute does, but with eight channels, so 9 frees them all. 8 flips bit 7, 0x80,
// which belongs to item 40113.
void menu_toggle_pcm_mute(int n) {
  if (n == 0) {
    settings.pcm_mute_mask = 0xFF;
  } else if (n == 9) {
    settings.pcm_mute_mask = 0;
  } else {
    settings.pcm_mute_mask ^= static_cast<uint8_t>(1 << (n - 1));
  }
  for (int bit = 0; bit < 8; ++bit) check(40106 + bit, (settings.pcm_mute_mask >> bit) & 1);
}

void menu_set_speed_mode(int32_t mode) {
  // A turbo held by the speed key stays out of the stored setting.
  if (settings.FullSpeed >= 0) emu_speed_mode = mode;
  // Stored after the test above, which has to see the previous value: a negative one keeps
  // emu_speed_mode as it is for this call, and the next call sets it again.
  settings.FullSpeed = mode;
  check_one(MENU_CMD_SPEED, 40016, mode);
}

void menu_sync_title_items() {
  check(MENU_CMD_TITLE_FPS, settings.StatusAppearance & LOOK_TITLE_FPS);
  check(MENU_CMD_TITLE_SPEED, settings.StatusAppearance & LOOK_TITLE_SPEED);
  check(MENU_CMD_TITLE_NAMES, settings.StatusAppearance & LOOK_TITLE_NAMES);
}

// The two meter marks are read from separate bits; cmd_meter keeps them from being set together.
void menu_sync_statusbar_items() {
  check(MENU_CMD_STATUSBAR, settings.StatusBar);
  check(MENU_CMD_FD_NAMES, settings.StatusAppearance & LOOK_FD_NAMES);
  check(MENU_CMD_METER1, settings.StatusAppearance & LOOK_METER1);
  check(MENU_CMD_METER2, settings.StatusAppearance & LOOK_METER2);
}

void menu_sync_brightness() { check_one(MENU_CMD_BRIGHTNESS, 40133, settings.Brightness); }

// Stops the machine and frees the mouse for the full-screen menu. If the system pause is already
// set, by a dialog or by this menu, it does nothing, so the steps below are not taken twice.
void ui_menu_pause_enter() {
  if (emu_requests.load() & EMU_REQ_PAUSE_SYSTEM) return;
  emu_request_set(EMU_REQ_PAUSE_SYSTEM);
  dd_fullscreen_menu_on();
  mouse_capture_off();
  // Posted after the pause bit is set: the window procedure's paint then sees full screen and
  // pause together and fills the client area with black.
  gui_post_message(app_main_window, WM_PAINT, 0, 0);
}

// Undoes ui_menu_pause_enter. The test makes a call without a pause harmless, which matters
// because menu_dispatch_command calls it after commands in full screen whether or not the menu
// pause is on.
void ui_menu_pause_leave() {
  if (!(emu_requests.load() & EMU_REQ_PAUSE_SYSTEM)) return;
  emu_request_clear(EMU_REQ_PAUSE_SYSTEM);
  dd_fullscreen_menu_off();
  mouse_capture_on();
  // With the pause bit now clear, this paint presents the machine's picture again instead of the
  // black fill.
  gui_post_message(app_main_window, WM_PAINT, 0, 0);
}
