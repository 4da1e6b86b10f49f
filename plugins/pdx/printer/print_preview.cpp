/*
 * Shows the print capture in a child window, one row of text per captured line. The window's
 * scroll bars hold the view's position: the keys, the mouse and typed digits move them through
 * scroll_to, and paint reads them back to choose its rows. A timer calls refresh, which compares
 * the capture's change counter with the last one seen and jumps to the end when they differ. bind
 * has to run first, since it makes the window, the font and the timer.
 */
#include "plugins/pdx/printer/print_preview.h"

#include <string>

#include "plugins/pdx/framework/addon_window.h"
#include "plugins/pdx/framework/decimal_text.h"
#include "plugins/pdx/printer/print_capture.h"

namespace {

constexpr int NUMBER_DIGITS = 8;
constexpr int TEXT_OFFSET = 54;
constexpr int LINE_BOX = 1024;
constexpr int HORIZONTAL_RANGE = 1000;
constexpr uint32_t TYPED_LIMIT = 1u << 28;
constexpr uint32_t LOW_WORD = 0xFFFF;
constexpr uint32_t WM_GETDLGCODE = 0x0087;
constexpr int32_t DLGC_WANTARROWS = 0x0001;
constexpr uint32_t SB_LINELEFT = 0;
constexpr uint32_t SB_LINERIGHT = 1;
constexpr uint32_t SB_PAGELEFT = 2;
constexpr uint32_t SB_PAGERIGHT = 3;
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_PRIOR = 0x21;
constexpr uint32_t VK_NEXT = 0x22;
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr ColorRef PAPER = gdi_rgb(255, 255, 255);
constexpr ColorRef INK = gdi_rgb(0, 0, 0);

}  // namespace

PrintPreview::~PrintPreview() {
  // The window may already be gone, as a child is destroyed together with its page, so the handle
  // is tested before use.
  if (hwnd_ && gui_is_window(hwnd_)) gui_destroy_window(hwnd_);
}

WindowHandle PrintPreview::bind(WindowHandle page, const int rect[4]) {
  WindowHandle window = gui_create_window(ZWX_CONTROL_CLASS, "", 0, rect[0], rect[1], rect[2], rect[3], page,
                                          addon_module());
  if (!window) return 0;
  // The cast to MessageHandler* comes before the one to an integer: a base's address can differ
  // from the whole object's, and the stored value has to be the base's.
  gui_set_window_long(window, GWL_USERDATA, reinterpret_cast<intptr_t>(static_cast<MessageHandler*>(this)));
  set_window(window);
  // A second bind keeps the font made by the first.
  if (!font_) font_ = gdi_create_font(FontParams{PREVIEW_LINE_HEIGHT, 0, SHIFTJIS_CHARSET, ""});
  width_ = rect[2];
  height_ = rect[3];
  gui_set_scroll_info(window, SB_VERT, 0, 0, height_, 0);
  gui_set_scroll_info(window, SB_HORZ, 0, HORIZONTAL_RANGE, width_, 0);
  gui_set_timer(window, PREVIEW_TIMER, PREVIEW_TIMER_MS, nullptr);
  seen_changes_ = capture_->changes();
  paint();
  return window;
}

void PrintPreview::refresh(bool cleared) {
  // The counter is read before the lines are. A byte that arrives in between may be drawn now, and
  // it still makes the next look differ, so it is not missed.
  uint32_t changes = capture_->changes();
  if (!hwnd_ || (changes == seen_changes_ && !cleared)) return;
  seen_changes_ = changes;
  int lines = capture_->line_count();
  // Both positions are set anew: to the end vertically and to the left edge horizontally, so new
  // output also undoes a sideways scroll.
  gui_set_scroll_info(hwnd_, SB_VERT, 0, lines * PREVIEW_LINE_HEIGHT, height_, lines * PREVIEW_LINE_HEIGHT);
  gui_set_scroll_info(hwnd_, SB_HORZ, 0, HORIZONTAL_RANGE, width_, 0);
  paint();
}

void PrintPreview::scroll_to(int bar, int position) {
  ScrollInfo info;
  if (!gui_get_scroll_info(hwnd_, bar, &info)) return;
  gui_set_scroll_info(hwnd_, bar, info.min, info.max, info.page, position);
  ScrollInfo after;
  // The bar may settle on another position than the one asked for, so it is read back, and a
  // scroll that moved nothing draws nothing.
  gui_get_scroll_info(hwnd_, bar, &after);
  // The whole view moves; what it uncovers is drawn fresh.
  if (after.pos != info.pos) paint();
}

void PrintPreview::scroll_by(int bar, int amount) {
  ScrollInfo info;
  if (gui_get_scroll_info(hwnd_, bar, &info)) scroll_to(bar, info.pos + amount);
}

void PrintPreview::paint() {
  ScrollInfo v, h;
  gui_get_scroll_info(hwnd_, SB_VERT, &v);
  gui_get_scroll_info(hwnd_, SB_HORZ, &h);
  DcHandle dc = gdi_get_dc(hwnd_);
  if (!dc) return;
  FontHandle before = gdi_select_font(dc, font_);
  gdi_set_text_color(dc, INK);
  gdi_set_bk_color(dc, PAPER);
  const int client[4] = {0, 0, width_, height_};
  gdi_fill_rect(dc, client, PAPER);
  // Each call to the capture locks on its own. If it is cleared during the loop, line answers ""
  // for an index that no longer exists.
  int last = capture_->line_count() - 1;
  // Rows cut by the top or bottom edge are included. With position 30 and height 100 the rows are
  // 2 to 10, and row 2 is drawn at y = 24 - 30 = -6.
  int first = v.pos / PREVIEW_LINE_HEIGHT;
  int end = (v.pos + height_) / PREVIEW_LINE_HEIGHT;
  if (end > last) end = last;
  for (int line = first; line <= end; ++line) {
    char digits[16];
    std::string number(digits, addon_format_unsigned(digits, static_cast<uint32_t>(line + 1)));
    // Line index 0 is shown as 00000001. Eight digits of 6 pixels and a gap of one character make
    // up the 54 pixels before the text.
    if (number.size() < NUMBER_DIGITS) number.insert(0, NUMBER_DIGITS - number.size(), '0');
    number.resize(NUMBER_DIGITS);
    int x = 1 - h.pos;
    int y = line * PREVIEW_LINE_HEIGHT - v.pos;
    const int number_box[4] = {x, y, x + LINE_BOX, y + LINE_BOX};
    gdi_draw_text(dc, number, number_box);
    std::string text = capture_->line(line, true);
    text.resize(std::string(text.c_str()).size());  // drawn up to a zero byte
    const int text_box[4] = {x + TEXT_OFFSET, y, x + TEXT_OFFSET + LINE_BOX, y + LINE_BOX};
    gdi_draw_text(dc, text, text_box);
  }
  // The DC gets its earlier font back before it is released.
  gdi_select_font(dc, before);
  gdi_release_dc(hwnd_, dc);
}

uint32_t PrintPreview::on_message(MessageFrame* frame) {
  uint32_t code = frame->wparam & LOW_WORD;
  switch (frame->message) {
    case WM_TIMER:
      if (frame->wparam == PREVIEW_TIMER) refresh();
      return MESSAGE_HANDLED;
    case WM_DESTROY:
      gui_kill_timer(hwnd_, PREVIEW_TIMER);
      return MESSAGE_HANDLED;
    case WM_SIZE: {
      width_ = static_cast<int>(frame->lparam & LOW_WORD);
      height_ = static_cast<int>(frame->lparam >> 16);
      ScrollInfo v, h;
      gui_get_scroll_info(hwnd_, SB_VERT, &v);
      gui_get_scroll_info(hwnd_, SB_HORZ, &h);
      // Only the page size changes; range and position are carried over.
      gui_set_scroll_info(hwnd_, SB_VERT, v.min, v.max, height_, v.pos);
      gui_set_scroll_info(hwnd_, SB_HORZ, h.min, h.max, width_, h.pos);
      paint();
      return MESSAGE_HANDLED;
    }
    case WM_VSCROLL:
    case WM_HSCROLL: {
      int bar = frame->message == WM_VSCROLL ? SB_VERT : SB_HORZ;
      int step = bar == SB_VERT ? PREVIEW_LINE_HEIGHT : PREVIEW_CHAR_WIDTH;
      ScrollInfo info;
      gui_get_scroll_info(hwnd_, bar, &info);
      // Windows gives the up and down codes the same values as left and right, so one switch
      // serves both bars.
      switch (code) {
        case SB_LINELEFT: scroll_by(bar, -step); break;
        case SB_LINERIGHT: scroll_by(bar, step); break;
        case SB_PAGELEFT: scroll_by(bar, -info.page); break;
        case SB_PAGERIGHT: scroll_by(bar, info.page); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: scroll_to(bar, info.track); break;
        default: break;
      }
      return MESSAGE_HANDLED;
    }
    case WM_KEYDOWN: {
      ScrollInfo v, h;
      gui_get_scroll_info(hwnd_, SB_VERT, &v);
      gui_get_scroll_info(hwnd_, SB_HORZ, &h);
      switch (frame->wparam) {
        case VK_PRIOR: scroll_by(SB_VERT, -v.page); break;
        case VK_NEXT: scroll_by(SB_VERT, v.page); break;
        // Home and End move one page sideways, not to the first or last line.
        case VK_HOME: scroll_by(SB_HORZ, -h.page); break;
        case VK_END: scroll_by(SB_HORZ, h.page); break;
        case VK_UP: scroll_by(SB_VERT, -PREVIEW_LINE_HEIGHT); break;
        case VK_DOWN: scroll_by(SB_VERT, PREVIEW_LINE_HEIGHT); break;
        case VK_LEFT: scroll_by(SB_HORZ, -PREVIEW_CHAR_WIDTH); break;
        case VK_RIGHT: scroll_by(SB_HORZ, PREVIEW_CHAR_WIDTH); break;
        default: return MESSAGE_NOT_HANDLED;
      }
      return MESSAGE_HANDLED;
    }
    case WM_CHAR: {
      uint32_t ch = frame->wparam;
      if (ch >= '0' && ch <= '9') {
        // typed_ stays below 2^28, so ten times it plus 9 still fits 32 bits. A digit that would
        // reach the limit is ignored and the number kept; a key that is neither a digit nor
        // Backspace sets it to 0, which scrolls to the top.
        uint32_t next = typed_ * 10 + (ch - '0');
        if (next < TYPED_LIMIT) typed_ = next;
      } else if (ch == VK_BACK) {
        typed_ /= 10;
      } else {
        typed_ = 0;
      }
      scroll_to(SB_VERT, static_cast<int>(typed_) * PREVIEW_LINE_HEIGHT);
      return MESSAGE_HANDLED;
    }
    case WM_LBUTTONDOWN:
      gui_set_focus(hwnd_);
      return MESSAGE_HANDLED;
    case WM_GETDLGCODE:
      // Without this answer a dialog would use the arrow keys to move the focus between its
      // controls, and they would not get here as key messages.
      frame->result = DLGC_WANTARROWS;
      return MESSAGE_RETURN_RESULT;
    default:
      return MESSAGE_NOT_HANDLED;
  }
}
