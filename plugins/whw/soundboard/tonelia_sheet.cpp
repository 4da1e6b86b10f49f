// The sound board's settings sheet.
#include "plugins/whw/soundboard/tonelia_sheet.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gui_dialog.h"
#include "platform/profile.h"
#include "plugins/whw/common/settings_file.h"
#include "plugins/whw/soundboard/board.h"
#include "plugins/whw/soundboard/chip_backend.h"
#include "plugins/whw/soundboard/romeo.h"
#include "plugins/whw/soundboard/tonelia_settings.h"

namespace {

constexpr int PAGE_BOARD = 101;
constexpr int PAGE_FM = 102;
constexpr int NO_ID = -1;

constexpr int COMBO_PORT = 1000;
constexpr int COMBO_IRQ = 1001;
constexpr int CHECK_ROMEO = 1002;
constexpr int SLIDER_BUFFER = 1003;
constexpr int TEXT_BUFFER = 1004;
constexpr int SLIDER_ADPCM = 1005;
constexpr int TEXT_ADPCM = 1006;
constexpr int COMBO_RATE = 1007;
// The slider stops at 500, although tonelia_buffer_ms accepts up to 1000.
constexpr int BUFFER_LOW = 40, BUFFER_HIGH = 500;
constexpr int ADPCM_LOW = 0, ADPCM_HIGH = 128;

// The same number as COMBO_RATE, which does not clash because the two are on different pages and
// each access names its page. A slider's text is the control at slider + 1, so these ids go up in
// twos.
constexpr int SLIDER_FM = 1007;
constexpr int SLIDER_PSG = 1009;
constexpr int SLIDER_RHYTHM = 1011;
constexpr int VOLUME_LOW = 0, VOLUME_HIGH = 60;
constexpr int VOLUME_OFFSET = 40;  // a position is the setting + 40

// In these three lists the row number is the stored setting, so changing their order would change
// what existing ini files mean.
constexpr const char* PORTS[] = {"0088", "0188", "0288", "0388"};
constexpr const char* IRQS[] = {"INT0", "INT6", "INT4", "INT5"};
constexpr const char* RATES[] = {"22050", "44100", "55466", "88200"};

constexpr uint32_t CB_LIST = 0;

// OLDER_BOARD_CONTROLS picks from this array by index and leaves out 4 and 5, the rate's label and
// box. Adding or moving a control here shifts those indexes. The array must also stay above that
// one, which is initialised from it.
const std::array<DialogControlTemplate, 14> BOARD_CONTROLS = {{
    {NO_ID, WC_STATIC, "Port", 8, 10, 80, 16, 0},
    {COMBO_PORT, WC_COMBOBOX, "", 96, 8, 96, 120, CB_LIST},
    {NO_ID, WC_STATIC, "Interrupt", 8, 36, 80, 16, 0},
    {COMBO_IRQ, WC_COMBOBOX, "", 96, 34, 96, 120, CB_LIST},
    {NO_ID, WC_STATIC, "Rate", 8, 62, 80, 16, 0},
    {COMBO_RATE, WC_COMBOBOX, "", 96, 60, 96, 120, CB_LIST},
    {CHECK_ROMEO, WC_BUTTON, "Use ROMEO", 8, 88, 184, 16, BS_AUTOCHECKBOX},
    {NO_ID, WC_STATIC, "SoundBuffer", 8, 114, 100, 16, 0},
    {SLIDER_BUFFER, WC_TRACKBAR, "", 8, 132, 200, 24, 0},
    {TEXT_BUFFER, WC_STATIC, "", 216, 136, 40, 16, 0},
    {NO_ID, WC_STATIC, "ms", 260, 136, 24, 16, 0},
    {NO_ID, WC_STATIC, "ADPCM Volume", 8, 164, 100, 16, 0},
    {SLIDER_ADPCM, WC_TRACKBAR, "", 8, 182, 200, 24, 0},
    {TEXT_ADPCM, WC_STATIC, "", 216, 186, 40, 16, 0},
}};

// The older build's page has no rate combo box.
const std::array<DialogControlTemplate, 12> OLDER_BOARD_CONTROLS = {{
    BOARD_CONTROLS[0], BOARD_CONTROLS[1], BOARD_CONTROLS[2], BOARD_CONTROLS[3], BOARD_CONTROLS[6],
    BOARD_CONTROLS[7], BOARD_CONTROLS[8], BOARD_CONTROLS[9], BOARD_CONTROLS[10], BOARD_CONTROLS[11],
    BOARD_CONTROLS[12], BOARD_CONTROLS[13],
}};

const std::array<DialogControlTemplate, 9> FM_CONTROLS = {{
    {NO_ID, WC_STATIC, "FM", 8, 10, 60, 16, 0},
    {SLIDER_FM, WC_TRACKBAR, "", 72, 6, 160, 24, 0},
    {SLIDER_FM + 1, WC_STATIC, "", 240, 10, 48, 16, 0},
    {NO_ID, WC_STATIC, "PSG", 8, 42, 60, 16, 0},
    {SLIDER_PSG, WC_TRACKBAR, "", 72, 38, 160, 24, 0},
    {SLIDER_PSG + 1, WC_STATIC, "", 240, 42, 48, 16, 0},
    {NO_ID, WC_STATIC, "Rhythm", 8, 74, 60, 16, 0},
    {SLIDER_RHYTHM, WC_TRACKBAR, "", 72, 70, 160, 24, 0},
    {SLIDER_RHYTHM + 1, WC_STATIC, "", 240, 74, 48, 16, 0},
}};

const DialogTemplate BOARD_PAGE = {"Tonelia", 0, 0, 300, 220, BOARD_CONTROLS};
const DialogTemplate OLDER_BOARD_PAGE = {"Tonelia", 0, 0, 300, 220, OLDER_BOARD_CONTROLS};
const DialogTemplate FM_PAGE = {"FM synth", 0, 0, 300, 220, FM_CONTROLS};

void fill_combo(WindowHandle page, int id, const char* const (&rows)[4], int selection) {
  for (const char* row : rows) gui_dlg_add_row(page, id, {row}, 0);
  // The mask keeps an odd setting on one of the four rows: 5 selects row 1, in line with the port
  // & 3 of DeviceEntry.
  gui_dlg_set_sel(page, id, selection & 3);
}

void show_number(WindowHandle page, int id, int value) { gui_dlg_set_text(page, id, std::to_string(value)); }

// Half-dB as dB with one decimal: -3 is "-1.5".
std::string decibels(int half_db) {
  const unsigned magnitude = static_cast<unsigned>(std::abs(half_db));
  char text[24];
  // The sign is printed apart because halving -1 as an integer would lose it: magnitude 1 gives
  // "0.5", and the prefix makes it "-0.5".
  std::snprintf(text, sizeof text, "%s%u.%u", half_db < 0 ? "-" : "", magnitude >> 1, (magnitude & 1) * 5);
  return text;
}

void show_volume(WindowHandle page, int slider) {
  // Position 37 is setting -3, shown as "-1.5".
  gui_dlg_set_text(page, slider + 1, decibels(gui_dlg_pos(page, slider) - VOLUME_OFFSET));
}

// Takes the controls into the record, writes the record to the ini file, and last passes the ADPCM
// volume on to the running voice. Port, interrupt, ROMEO use, rate and buffer are what DeviceEntry
// reads when it sets up the board.
void apply_board(WindowHandle page) {
  ToneliaSettings& s = tonelia.settings;
  s.port = static_cast<uint8_t>(gui_dlg_sel(page, COMBO_PORT));
  s.irq = static_cast<uint8_t>(gui_dlg_sel(page, COMBO_IRQ));
  // A disabled box stands for no choice made: the stored one stays.
  if (gui_dlg_enabled(page, CHECK_ROMEO)) s.romeo = gui_dlg_checked(page, CHECK_ROMEO);
  s.buffer = gui_dlg_pos(page, SLIDER_BUFFER);
  s.adpcm = gui_dlg_pos(page, SLIDER_ADPCM);
  // The older page has no rate box to ask, so there the stored rate and the RATE key are left
  // alone.
  const bool has_rate = tonelia_traits().rate_converter;
  if (has_rate) s.rate = static_cast<uint32_t>(gui_dlg_sel(page, COMBO_RATE));
  whw_settings_save(board_show_message, tonelia.ini_path, [&](ProfileFile& ini) {
    tonelia_put_int(ini, "port", s.port);
    tonelia_put_int(ini, "irq", s.irq);
    if (has_rate) tonelia_put_int(ini, "RATE", static_cast<int>(s.rate));
    // tonelia_read_settings accepts exactly "true" as yes, so this spelling has to match it.
    ini.set_string(TONELIA_SECTION, "romeo", s.romeo ? "true" : "false");
    tonelia_put_int(ini, "buffer", s.buffer);
    tonelia_put_int(ini, "ADPCM", s.adpcm);
  });
  if (has_rate) softchip_request_adpcm_volume(s.adpcm);
}

void apply_fm(WindowHandle page) {
  ToneliaSettings& s = tonelia.settings;
  // Position 0 is stored as -40 and position 60 as +20; in half-dB that is -20 dB and +10 dB.
  s.fm = gui_dlg_pos(page, SLIDER_FM) - VOLUME_OFFSET;
  s.psg = gui_dlg_pos(page, SLIDER_PSG) - VOLUME_OFFSET;
  s.rhythm = gui_dlg_pos(page, SLIDER_RHYTHM) - VOLUME_OFFSET;
  whw_settings_save(board_show_message, tonelia.ini_path, [&](ProfileFile& ini) {
    tonelia_put_int(ini, "FM", s.fm);
    tonelia_put_int(ini, "PSG", s.psg);
    tonelia_put_int(ini, "Rhythm", s.rhythm);
  });
  // The older build takes them at its following start.
  if (tonelia_traits().rate_converter) softchip_request_volumes(s.fm, s.psg, s.rhythm);
}

bool is_apply(uint32_t message, LParam lparam) {
  // The message is tested first because lparam points to a NotifyHeader only with WM_NOTIFY; with
  // other messages it must not be followed.
  return message == WM_NOTIFY && reinterpret_cast<const NotifyHeader*>(lparam)->code == PSN_APPLY;
}

// Fills the page from the record at WM_INITDIALOG and takes it back on apply. In between, the
// controls alone hold the changes, so closing without applying leaves the record as it was.
intptr_t board_page_proc(WindowHandle page, uint32_t message, WParam wparam, LParam lparam) {
  const ToneliaSettings& s = tonelia.settings;
  if (message == WM_INITDIALOG) {
    fill_combo(page, COMBO_PORT, PORTS, s.port);
    fill_combo(page, COMBO_IRQ, IRQS, s.irq);
    if (tonelia_traits().rate_converter) fill_combo(page, COMBO_RATE, RATES, static_cast<int>(s.rate));
    // Without a usable card the real chip cannot be had, whatever the ini says.
    gui_dlg_check(page, CHECK_ROMEO, s.romeo && romeo_available());
    // apply_board goes by this disabled state to keep the stored choice, which the cleared tick
    // does not reflect.
    gui_dlg_enable(page, CHECK_ROMEO, romeo_available());
    // The range is set before the position, since a trackbar holds its position to the range it
    // has.
    gui_dlg_set_range(page, SLIDER_BUFFER, BUFFER_LOW, BUFFER_HIGH);
    gui_dlg_set_pos(page, SLIDER_BUFFER, s.buffer);
    // Read back from the slider and not taken from s.buffer, so the number shown is the one an
    // apply would store.
    show_number(page, TEXT_BUFFER, gui_dlg_pos(page, SLIDER_BUFFER));
    gui_dlg_set_range(page, SLIDER_ADPCM, ADPCM_LOW, ADPCM_HIGH);
    gui_dlg_set_pos(page, SLIDER_ADPCM, s.adpcm);
    show_number(page, TEXT_ADPCM, gui_dlg_pos(page, SLIDER_ADPCM));
    return TRUE;
  }
  if (message == WM_HSCROLL) {
    // Both numbers are redrawn whichever slider moved, so the message's sender need not be worked
    // out.
    show_number(page, TEXT_BUFFER, gui_dlg_pos(page, SLIDER_BUFFER));
    show_number(page, TEXT_ADPCM, gui_dlg_pos(page, SLIDER_ADPCM));
    return TRUE;
  }
  if (is_apply(message, lparam)) {
    apply_board(page);
    return TRUE;
  }
  (void)wparam;
  return FALSE;
}

intptr_t fm_page_proc(WindowHandle page, uint32_t message, WParam wparam, LParam lparam) {
  const ToneliaSettings& s = tonelia.settings;
  const int sliders[] = {SLIDER_FM, SLIDER_PSG, SLIDER_RHYTHM};
  if (message == WM_INITDIALOG) {
    const int values[] = {s.fm, s.psg, s.rhythm};
    for (int i = 0; i < 3; ++i) {
      gui_dlg_set_range(page, sliders[i], VOLUME_LOW, VOLUME_HIGH);
      // tonelia_read_settings holds the volumes to the range the sheet offers, so the sum falls
      // within 0-60.
      gui_dlg_set_pos(page, sliders[i], values[i] + VOLUME_OFFSET);
      show_volume(page, sliders[i]);
    }
    return TRUE;
  }
  if (message == WM_HSCROLL) {
    for (int slider : sliders) show_volume(page, slider);
    return TRUE;
  }
  if (is_apply(message, lparam)) {
    apply_fm(page);
    return TRUE;
  }
  (void)wparam;
  return FALSE;
}

}  // namespace

// The board page depends on tonelia.build, which SetPath and DeviceEntry set; before either has
// run it is Plus. Settings are stored by the page procedures while the sheet is up, and the result
// is just the property sheet's own answer.
int tonelia_sheet_run(ModuleHandle module, WindowHandle owner) {
  // Registered once; a second call finds them there.
  gui_register_dialog(module, PAGE_BOARD, tonelia_traits().rate_converter ? BOARD_PAGE : OLDER_BOARD_PAGE);
  gui_register_dialog(module, PAGE_FM, FM_PAGE);
  const std::vector<PropertySheetPage> pages = {{module, PAGE_BOARD, board_page_proc, 0},
                                                {module, PAGE_FM, fm_page_proc, 0}};
  const int result = static_cast<int>(gui_property_sheet(owner, "Configure...", pages, 0));
  // The owner is drawn again where the sheet covered it.
  if (owner) gui_post_message(owner, WM_PAINT, 0, 0);
  return result;
}
