/*
 * Shows a block of video settings as a dialog page and writes the user's changes straight back
 * into it. Messages enter at on_message(), which passes button and edit notifications to command()
 * and handles the spin controls itself. Each accepted change goes into the settings first, and
 * show() then redraws every control from them, so the settings, not the controls, hold the state.
 * There is no separate apply or cancel step here.
 */
#include "plugins/pdx/display/video_page.h"

#include "plugins/pdx/display/video_settings.h"

namespace {

constexpr uint32_t LOW_WORD = 0xFFFF;
constexpr uint32_t RADIO = BS_AUTORADIOBUTTON;
constexpr uint32_t CHECK = BS_AUTOCHECKBOX;

// The two templates hold the same controls; the alternative one is the
// narrower layout.
constexpr DialogControlTemplate CONTROLS[] = {
    {VIDEO_ID_ASYNC, WC_BUTTON, "ASync", 10, 10, 70, 16, RADIO},
    {VIDEO_ID_ASYNC_VALUE, WC_EDIT, "", 90, 10, 50, 18, 0},
    {VIDEO_ID_ASYNC_SPIN, WC_UPDOWN, "", 140, 10, 14, 18, 0},
    {VIDEO_ID_SYNC, WC_BUTTON, "Sync", 10, 32, 70, 16, RADIO},
    {VIDEO_ID_SYNC_VALUE, WC_EDIT, "", 90, 32, 50, 18, 0},
    {VIDEO_ID_SYNC_SPIN, WC_UPDOWN, "", 140, 32, 14, 18, 0},
    {VIDEO_ID_REALTIME_PALETTE, WC_BUTTON, "Real time palette", 10, 56, 160, 16, CHECK},
    {VIDEO_ID_GDC_5MHZ, WC_BUTTON, "GDC clock 5MHz", 10, 76, 160, 16, CHECK},
    {VIDEO_ID_DISABLE_LORES, WC_BUTTON, "Disable lo-res.", 10, 96, 160, 16, CHECK},
    {VIDEO_ID_FORCE_TEXT, WC_BUTTON, "Force text mode", 10, 120, 130, 16, CHECK},
    {VIDEO_ID_25_LINE, WC_BUTTON, "25 line", 150, 120, 70, 16, RADIO},
    {VIDEO_ID_20_LINE, WC_BUTTON, "20 line", 230, 120, 70, 16, RADIO},
    {VIDEO_ID_FORCE_GRAPH, WC_BUTTON, "Force graph mode", 10, 140, 130, 16, CHECK},
    {VIDEO_ID_400_LINE, WC_BUTTON, "400 line", 150, 140, 70, 16, RADIO},
    {VIDEO_ID_200_LINE, WC_BUTTON, "200 line", 230, 140, 70, 16, RADIO},
    {VIDEO_ID_RESET, WC_BUTTON, "&Reset", 10, 170, 70, 22, BS_PUSHBUTTON},
};

// Every control of the page, for enabling them together.
constexpr int ALL_CONTROLS[] = {
    VIDEO_ID_ASYNC,         VIDEO_ID_ASYNC_VALUE, VIDEO_ID_ASYNC_SPIN, VIDEO_ID_SYNC,
    VIDEO_ID_SYNC_VALUE,    VIDEO_ID_SYNC_SPIN,   VIDEO_ID_REALTIME_PALETTE, VIDEO_ID_GDC_5MHZ,
    VIDEO_ID_DISABLE_LORES, VIDEO_ID_FORCE_TEXT,  VIDEO_ID_25_LINE,    VIDEO_ID_20_LINE,
    VIDEO_ID_FORCE_GRAPH,   VIDEO_ID_400_LINE,    VIDEO_ID_200_LINE,   VIDEO_ID_RESET,
};

// Ties a check box to the one flag it switches. The GDC clock box is left out of the table because
// it moves two flags at once.
struct CheckBit {
  int id;
  uint32_t bit;
};
constexpr CheckBit CHECK_BITS[] = {
    {VIDEO_ID_REALTIME_PALETTE, VIDEO_REALTIME_PALETTE},
    {VIDEO_ID_DISABLE_LORES, VIDEO_DISABLE_LORES},
    {VIDEO_ID_FORCE_TEXT, VIDEO_FORCE_TEXT},
    {VIDEO_ID_FORCE_GRAPH, VIDEO_FORCE_GRAPH},
};

}  // namespace

// Both templates share one control list. Its right edge is 230 + 70 = 300, exactly the width of
// the alternative template, so a control reaching further would not fit there.
void video_page_register_templates() {
  gui_register_dialog(addon_module(), VIDEO_TEMPLATE, DialogTemplate{"Video", 0, 0, 320, 200, CONTROLS});
  gui_register_dialog(addon_module(), VIDEO_ALT_TEMPLATE, DialogTemplate{"Video", 0, 0, 300, 200, CONTROLS});
}

// The page keeps the caller's settings pointer without owning it, so the block must outlive the
// page.
VideoPage::VideoPage(PageSite* site, VideoSettings* settings)
    : AddonPage(site, VIDEO_ALT_TEMPLATE, VIDEO_TEMPLATE), settings_(settings) {
  video_page_register_templates();
}

void VideoPage::show() {
  // Before the window exists there is nothing to fill; WM_INITDIALOG calls show() again.
  if (!hwnd_) return;
  uint32_t flags = settings_->flags;
  bool sync = flags & VIDEO_SYNC_UPDATE;
  // The radio pairs are passed as first and last id, so the two ids of a pair should stay adjacent
  // in the enum.
  gui_dlg_check_radio(hwnd_, VIDEO_ID_ASYNC, VIDEO_ID_SYNC, sync ? VIDEO_ID_SYNC : VIDEO_ID_ASYNC);
  gui_dlg_set_range(hwnd_, VIDEO_ID_ASYNC_SPIN, VIDEO_ASYNC_MIN, VIDEO_ASYNC_MAX);
  gui_dlg_set_range(hwnd_, VIDEO_ID_SYNC_SPIN, VIDEO_SYNC_MIN, VIDEO_SYNC_MAX);
  gui_dlg_set_pos(hwnd_, VIDEO_ID_ASYNC_SPIN, static_cast<int>(settings_->async));
  gui_dlg_set_pos(hwnd_, VIDEO_ID_SYNC_SPIN, static_cast<int>(settings_->sync));
  // The edit fields are filled from the same values as the spins, so a clamped entry shows its
  // corrected number in both.
  addon_edit_set_number(hwnd_, VIDEO_ID_ASYNC_VALUE, static_cast<int32_t>(settings_->async));
  addon_edit_set_number(hwnd_, VIDEO_ID_SYNC_VALUE, static_cast<int32_t>(settings_->sync));
  for (const CheckBit& check : CHECK_BITS) gui_dlg_check(hwnd_, check.id, flags & check.bit);
  gui_dlg_check(hwnd_, VIDEO_ID_GDC_5MHZ, flags & VIDEO_GDC_5MHZ);
  gui_dlg_check_radio(hwnd_, VIDEO_ID_25_LINE, VIDEO_ID_20_LINE,
                      flags & VIDEO_20_LINES ? VIDEO_ID_20_LINE : VIDEO_ID_25_LINE);
  gui_dlg_check_radio(hwnd_, VIDEO_ID_400_LINE, VIDEO_ID_200_LINE,
                      flags & VIDEO_200_LINES ? VIDEO_ID_200_LINE : VIDEO_ID_400_LINE);

  // A page without a site counts as editable.
  bool editable = !(site_ && site_->is_running());
  // Everything is switched together first, and the lines below then narrow it down; in the other
  // order this loop would re-enable controls that do not apply.
  for (int id : ALL_CONTROLS) gui_dlg_enable(hwnd_, id, editable);
  if (!editable) return;
  // Only the value of the chosen update method can be edited: with Sync selected, the ASync field
  // and spin are greyed.
  gui_dlg_enable(hwnd_, VIDEO_ID_ASYNC_VALUE, !sync);
  gui_dlg_enable(hwnd_, VIDEO_ID_ASYNC_SPIN, !sync);
  gui_dlg_enable(hwnd_, VIDEO_ID_SYNC_VALUE, sync);
  gui_dlg_enable(hwnd_, VIDEO_ID_SYNC_SPIN, sync);
  bool text = flags & VIDEO_FORCE_TEXT, graph = flags & VIDEO_FORCE_GRAPH;
  // The line-count radios follow their force box: with only VIDEO_FORCE_TEXT set, 25/20 line are
  // enabled and 400/200 line are not.
  gui_dlg_enable(hwnd_, VIDEO_ID_25_LINE, text);
  gui_dlg_enable(hwnd_, VIDEO_ID_20_LINE, text);
  gui_dlg_enable(hwnd_, VIDEO_ID_400_LINE, graph);
  gui_dlg_enable(hwnd_, VIDEO_ID_200_LINE, graph);
}

void VideoPage::refresh() { show(); }

// Reads both fields whichever one lost the focus, and clamps each, so an out-of-range entry never
// reaches the settings.
void VideoPage::read_values() {
  settings_->async = video_clamp_async(addon_edit_get_number(hwnd_, VIDEO_ID_ASYNC_VALUE));
  settings_->sync = video_clamp_sync(addon_edit_get_number(hwnd_, VIDEO_ID_SYNC_VALUE));
}

void VideoPage::command(int id, uint32_t code) {
  uint32_t& flags = settings_->flags;
  auto set = [&flags](uint32_t bits, bool on) { flags = on ? flags | bits : flags & ~bits; };
  // Typed numbers are taken when the field loses the focus, not at each keystroke, so a half-typed
  // value is not clamped under the user's hands.
  if (code == EN_KILLFOCUS && (id == VIDEO_ID_ASYNC_VALUE || id == VIDEO_ID_SYNC_VALUE)) {
    read_values();
    show();
    return;
  }
  // Other notifications, EN_CHANGE among them, stop here without a redraw.
  if (code != BN_CLICKED) return;
  switch (id) {
    case VIDEO_ID_ASYNC:
    case VIDEO_ID_SYNC:
      set(VIDEO_SYNC_UPDATE, id == VIDEO_ID_SYNC);
      break;
    // VIDEO_STORED_INVERTED is set and cleared together with the clock flag; keep the two in step.
    case VIDEO_ID_GDC_5MHZ:
      set(VIDEO_GDC_5MHZ | VIDEO_STORED_INVERTED, gui_dlg_checked(hwnd_, id));
      break;
    case VIDEO_ID_25_LINE:
    case VIDEO_ID_20_LINE:
      set(VIDEO_20_LINES, id == VIDEO_ID_20_LINE);
      break;
    case VIDEO_ID_400_LINE:
    case VIDEO_ID_200_LINE:
      set(VIDEO_200_LINES, id == VIDEO_ID_200_LINE);
      break;
    case VIDEO_ID_RESET:
      settings_->async = VIDEO_ASYNC_MIN;
      settings_->sync = VIDEO_SYNC_DEFAULT;
      // Replaces the whole flags word, including any bits that have no control on this page.
      flags = VIDEO_RESET_FLAGS;
      break;
    default:
      // An automatic check box has already toggled itself when BN_CLICKED arrives, so its current
      // state is the new setting. An id not in the table changes nothing.
      for (const CheckBit& check : CHECK_BITS)
        if (check.id == id) set(check.bit, gui_dlg_checked(hwnd_, id));
      break;
  }
  show();
}

uint32_t VideoPage::on_message(MessageFrame* frame) {
  switch (frame->message) {
    case WM_INITDIALOG:
      show();
      return MESSAGE_HANDLED;
    case WM_COMMAND:
      // The low word is the control id and the high word the notification code: 02000467h is id
      // 1127, the ASync field, with EN_KILLFOCUS.
      command(static_cast<int>(frame->wparam & LOW_WORD), frame->wparam >> 16);
      return MESSAGE_HANDLED;
    case WM_VSCROLL: {
      // The new position is in the high word, and lparam is compared with the control ids rather
      // than used as a window handle. Scrolling from another source is reported as not handled and
      // does not reach ConfigPage.
      int pos = static_cast<int>(frame->wparam >> 16);
      if (static_cast<int>(frame->lparam) == VIDEO_ID_ASYNC_SPIN) settings_->async = video_clamp_async(pos);
      else if (static_cast<int>(frame->lparam) == VIDEO_ID_SYNC_SPIN) settings_->sync = video_clamp_sync(pos);
      else return MESSAGE_NOT_HANDLED;
      show();
      return MESSAGE_HANDLED;
    }
    default:
      return ConfigPage::on_message(frame);
  }
}
