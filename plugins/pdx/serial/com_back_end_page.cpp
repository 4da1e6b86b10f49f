#include "plugins/pdx/serial/com_back_end_page.h"

#include <array>
#include <string>

#include "platform/gui_dialog.h"
#include "plugins/pdx/serial/com_back_end.h"

namespace {

constexpr int TEMPLATE_THREADED_ALT = 158;
constexpr int TEMPLATE_THREADED = 160;
constexpr int TEMPLATE_POLLING_ALT = 164;
constexpr int TEMPLATE_POLLING = 161;
constexpr int TEMPLATE_MORE = 418;
constexpr int TEMPLATE_MORE_JAPANESE = 419;

constexpr int ID_PORT = 1040;
constexpr int ID_BAUD = 1041;
constexpr int ID_BITS = 1042;
constexpr int ID_PARITY = 1043;
constexpr int ID_STOP = 1044;
constexpr int ID_DTR_MODE = 1045;
constexpr int ID_RTS_MODE = 1046;
constexpr int ID_DTR = 1060;
constexpr int ID_RTS = 1061;
constexpr int ID_MONITOR = 1062;
constexpr int ID_RESET = 1059;
constexpr int ID_MORE = 1092;
constexpr int ID_WAIT = 1061;
constexpr int ID_WAIT_COUNT = 1006;
constexpr int ID_TX_BUFFER = 1029;
constexpr int ID_LABEL = -1;

constexpr uint32_t LOW_WORD = 0xFFFF;
constexpr uint32_t BS_CHECK = BS_AUTOCHECKBOX;

constexpr DialogControlTemplate THREADED_CONTROLS[] = {
    {ID_LABEL, WC_STATIC, "COM port", 10, 10, 90, 20, 0},
    {ID_PORT, WC_COMBOBOX, "", 100, 10, 100, 200, 0},
    {ID_LABEL, WC_STATIC, "Baud rate", 10, 35, 90, 20, 0},
    {ID_BAUD, WC_COMBOBOX, "", 100, 35, 100, 200, 0},
    {ID_LABEL, WC_STATIC, "Bits", 10, 60, 90, 20, 0},
    {ID_BITS, WC_COMBOBOX, "", 100, 60, 100, 200, 0},
    {ID_LABEL, WC_STATIC, "Parity", 10, 85, 90, 20, 0},
    {ID_PARITY, WC_COMBOBOX, "", 100, 85, 100, 200, 0},
    {ID_LABEL, WC_STATIC, "Stop bit", 10, 110, 90, 20, 0},
    {ID_STOP, WC_COMBOBOX, "", 100, 110, 100, 200, 0},
    {ID_DTR, WC_BUTTON, "DTR", 220, 10, 70, 20, BS_CHECK},
    {ID_DTR_MODE, WC_COMBOBOX, "", 290, 10, 100, 200, 0},
    {ID_RTS, WC_BUTTON, "RTS", 220, 35, 70, 20, BS_CHECK},
    {ID_RTS_MODE, WC_COMBOBOX, "", 290, 35, 100, 200, 0},
    {ID_MONITOR, WC_BUTTON, "monitor status", 220, 60, 170, 20, BS_CHECK},
    {ID_RESET, WC_BUTTON, "&Reset", 220, 110, 80, 24, BS_PUSHBUTTON},
    {ID_MORE, WC_BUTTON, "more", 310, 110, 80, 24, BS_PUSHBUTTON},
};

constexpr DialogControlTemplate POLLING_CONTROLS[] = {
    {ID_LABEL, WC_STATIC, "COM port", 10, 10, 90, 20, 0},
    {ID_PORT, WC_COMBOBOX, "", 100, 10, 100, 200, 0},
    {ID_LABEL, WC_STATIC, "Baud rate", 10, 35, 90, 20, 0},
    {ID_BAUD, WC_COMBOBOX, "", 100, 35, 100, 200, 0},
    {ID_LABEL, WC_STATIC, "Bits", 10, 60, 90, 20, 0},
    {ID_BITS, WC_COMBOBOX, "", 100, 60, 100, 200, 0},
    {ID_LABEL, WC_STATIC, "Parity", 10, 85, 90, 20, 0},
    {ID_PARITY, WC_COMBOBOX, "", 100, 85, 100, 200, 0},
    {ID_LABEL, WC_STATIC, "Stop bit", 10, 110, 90, 20, 0},
    {ID_STOP, WC_COMBOBOX, "", 100, 110, 100, 200, 0},
    {ID_RESET, WC_BUTTON, "&Reset", 220, 110, 80, 24, BS_PUSHBUTTON},
};

constexpr DialogControlTemplate MORE_CONTROLS[] = {
    {ID_WAIT, WC_BUTTON, "Wait", 10, 10, 80, 20, BS_CHECK},
    {ID_WAIT_COUNT, WC_EDIT, "", 100, 10, 80, 20, 0},
    {ID_LABEL, WC_STATIC, "(0-1000)", 190, 10, 80, 20, 0},
    {ID_TX_BUFFER, WC_BUTTON, "Tx buffer", 10, 35, 120, 20, BS_CHECK},
    {ID_RESET, WC_BUTTON, "&Reset", 10, 65, 80, 24, BS_PUSHBUTTON},
    {IDOK, WC_BUTTON, "OK", 100, 65, 80, 24, BS_DEFPUSHBUTTON},
    {IDCANCEL, WC_BUTTON, "Cancel", 190, 65, 80, 24, BS_PUSHBUTTON},
};

void register_templates() {
  ModuleHandle module = addon_module();
  if (gui_find_dialog(module, TEMPLATE_THREADED)) return;
  gui_register_dialog(module, TEMPLATE_THREADED, DialogTemplate{"Com#1", 0, 0, 400, 150, THREADED_CONTROLS});
  gui_register_dialog(module, TEMPLATE_THREADED_ALT, DialogTemplate{"Com#1", 0, 0, 400, 150, THREADED_CONTROLS});
  gui_register_dialog(module, TEMPLATE_POLLING, DialogTemplate{"Com#1", 0, 0, 400, 150, POLLING_CONTROLS});
  gui_register_dialog(module, TEMPLATE_POLLING_ALT, DialogTemplate{"Com#1", 0, 0, 400, 150, POLLING_CONTROLS});
  gui_register_dialog(module, TEMPLATE_MORE, DialogTemplate{"more", 0, 0, 280, 100, MORE_CONTROLS});
  gui_register_dialog(module, TEMPLATE_MORE_JAPANESE, DialogTemplate{"more", 0, 0, 280, 100, MORE_CONTROLS});
}

struct Item {
  intptr_t data;
  const char* text;
};
constexpr Item BAUD_ITEMS[] = {{300, "300"},   {600, "600"},   {1200, "1200"},  {2400, "2400"},
                               {4800, "4800"}, {9600, "9600"}, {19200, "19200"}};
constexpr Item BITS_ITEMS[] = {{5, "5"}, {6, "6"}, {7, "7"}, {8, "8"}};
constexpr Item PARITY_ITEMS[] = {{VCOM_PARITY_NONE, "none"}, {VCOM_PARITY_ODD, "odd"}, {VCOM_PARITY_EVEN, "even"}};
constexpr Item STOP_ITEMS[] = {{VCOM_STOP_ONE, "1"}, {VCOM_STOP_ONE_AND_HALF, "1.5"}, {VCOM_STOP_TWO, "2"}};
constexpr Item MODE_ITEMS[] = {
    {VCOM_MODE_DISABLE, "Disable"}, {VCOM_MODE_ENABLE, "Enable"}, {VCOM_MODE_HANDSHAKE, "Handshake"}};

template <size_t N>
void fill(WindowHandle window, int id, const Item (&items)[N]) {
  for (const Item& item : items) addon_combo_add(window, id, item.data, item.text);
}

// The combo boxes both pages share.
void fill_line_combos(WindowHandle window) {
  for (int port = 1; port <= SERIAL_PORT_COUNT; ++port)
    addon_combo_add(window, ID_PORT, port, ("COM" + std::to_string(port)).c_str());
  fill(window, ID_BAUD, BAUD_ITEMS);
  fill(window, ID_BITS, BITS_ITEMS);
  fill(window, ID_PARITY, PARITY_ITEMS);
  fill(window, ID_STOP, STOP_ITEMS);
}

void show_line(WindowHandle window, const VcomSettings& s) {
  addon_combo_select_data(window, ID_PORT, s.port);
  addon_combo_select_data(window, ID_BAUD, static_cast<intptr_t>(s.baud));
  addon_combo_select_data(window, ID_BITS, s.data_bits);
  addon_combo_select_data(window, ID_PARITY, s.parity);
  addon_combo_select_data(window, ID_STOP, s.stop_bits);
}

// A changed combo box stores its selection's item data; true when it was
// one of the line's.
bool store_line(WindowHandle window, int id, VcomSettings* s) {
  intptr_t data = addon_combo_get_data(window, id);
  switch (id) {
    case ID_PORT: s->port = static_cast<uint8_t>(data); break;
    case ID_BAUD: s->baud = static_cast<uint32_t>(data); break;
    case ID_BITS: s->data_bits = static_cast<uint8_t>(data); break;
    case ID_PARITY: s->parity = static_cast<uint8_t>(data); break;
    case ID_STOP: s->stop_bits = static_cast<uint8_t>(data); break;
    case ID_DTR_MODE: s->dtr_mode = static_cast<uint8_t>(data); break;
    case ID_RTS_MODE: s->rts_mode = static_cast<uint8_t>(data); break;
    default: return false;
  }
  vcom_settings_validate(s);
  return true;
}

void reset_line(VcomSettings* s) {
  s->baud = 9600;
  s->data_bits = 8;
  s->parity = VCOM_PARITY_NONE;
  s->stop_bits = VCOM_STOP_ONE;
  s->dtr_mode = VCOM_MODE_DISABLE;
  s->rts_mode = VCOM_MODE_DISABLE;
}

void enable_all(WindowHandle window, const int* ids, size_t count, bool enabled) {
  for (size_t i = 0; i < count; ++i) gui_dlg_enable(window, ids[i], enabled);
}

// The "more" dialog: waiting on status reads and the transmit buffer.
class MoreDialog final : public ModalDialog {
 public:
  explicit MoreDialog(SerialTiming* timing) : timing_(timing) {}
  uint32_t PDX_CALL on_message(MessageFrame* frame) override {
    switch (frame->message) {
      case WM_INITDIALOG:
        show();
        return MESSAGE_RETURN_RESULT;
      case WM_CLOSE:
        read_count();
        break;
      case WM_COMMAND: {
        int id = static_cast<int>(frame->wparam & LOW_WORD);
        uint32_t code = frame->wparam >> 16;
        if (id == ID_WAIT && code == BN_CLICKED) {
          timing_->wait_on_status = gui_dlg_checked(hwnd_, ID_WAIT);
          gui_dlg_enable(hwnd_, ID_WAIT_COUNT, timing_->wait_on_status);
          return MESSAGE_HANDLED;
        }
        if (id == ID_TX_BUFFER && code == BN_CLICKED) {
          timing_->tx_buffer = gui_dlg_checked(hwnd_, ID_TX_BUFFER);
          return MESSAGE_HANDLED;
        }
        if (id == ID_RESET && code == BN_CLICKED) {
          timing_->wait_on_status = 0;
          timing_->tx_buffer = 0;
          show();
          return MESSAGE_HANDLED;
        }
        if (id == ID_WAIT_COUNT && code == EN_KILLFOCUS) {
          read_count();
          return MESSAGE_HANDLED;
        }
        if (id == IDOK) {
          read_count();
          gui_end_dialog(hwnd_, IDOK);
          return MESSAGE_HANDLED;
        }
        if (id == IDCANCEL) read_count();
        break;
      }
      default:
        break;
    }
    return ModalDialog::on_message(frame);
  }

 private:
  void show() {
    if (timing_->wait_count > VCOM_MAX_WAIT_COUNT) timing_->wait_count = VCOM_MAX_WAIT_COUNT;
    gui_dlg_check(hwnd_, ID_WAIT, timing_->wait_on_status);
    gui_dlg_check(hwnd_, ID_TX_BUFFER, timing_->tx_buffer);
    addon_edit_set_number(hwnd_, ID_WAIT_COUNT, static_cast<int32_t>(timing_->wait_count));
    gui_dlg_enable(hwnd_, ID_WAIT_COUNT, timing_->wait_on_status);
  }
  void read_count() {
    timing_->wait_count = addon_edit_get_number(hwnd_, ID_WAIT_COUNT);
    show();
  }

  SerialTiming* timing_;
};

constexpr int THREADED_IDS[] = {ID_PORT, ID_BAUD, ID_BITS,    ID_PARITY, ID_STOP, ID_DTR_MODE,
                                ID_RTS_MODE, ID_DTR, ID_RTS, ID_MONITOR, ID_RESET, ID_MORE};
constexpr int POLLING_IDS[] = {ID_PORT, ID_BAUD, ID_BITS, ID_PARITY, ID_STOP, ID_RESET};

}  // namespace

// ---- the threaded build's page ----

ComThreadedPage::ComThreadedPage(PageSite* site, ComBackEnd* device)
    : AddonPage(site, TEMPLATE_THREADED_ALT, TEMPLATE_THREADED), device_(device) {
  register_templates();
}

void ComThreadedPage::refresh() {
  if (!hwnd_) return;
  const VcomSettings& s = device_->line_settings();
  show_line(hwnd_, s);
  addon_combo_select_data(hwnd_, ID_DTR_MODE, s.dtr_mode);
  addon_combo_select_data(hwnd_, ID_RTS_MODE, s.rts_mode);
  gui_dlg_check(hwnd_, ID_DTR, s.line_flags & VCOM_LINE_DTR);
  gui_dlg_check(hwnd_, ID_RTS, s.line_flags & VCOM_LINE_RTS);
  gui_dlg_check(hwnd_, ID_MONITOR, device_->monitoring());
  bool running = site_->is_running();
  enable_all(hwnd_, THREADED_IDS, std::size(THREADED_IDS), !running);
  gui_dlg_enable(hwnd_, ID_DTR_MODE, !running && (s.line_flags & VCOM_LINE_DTR));
  gui_dlg_enable(hwnd_, ID_RTS_MODE, !running && (s.line_flags & VCOM_LINE_RTS));
}

uint32_t ComThreadedPage::on_message(MessageFrame* frame) {
  VcomSettings& s = device_->line_settings();
  if (frame->message == WM_INITDIALOG) {
    fill_line_combos(hwnd_);
    fill(hwnd_, ID_DTR_MODE, MODE_ITEMS);
    fill(hwnd_, ID_RTS_MODE, MODE_ITEMS);
    refresh();
    return MESSAGE_RETURN_RESULT;
  }
  if (frame->message != WM_COMMAND) return MESSAGE_NOT_HANDLED;
  int id = static_cast<int>(frame->wparam & LOW_WORD);
  uint32_t code = frame->wparam >> 16;
  if (code == CBN_SELCHANGE && store_line(hwnd_, id, &s)) {
    refresh();
    return MESSAGE_HANDLED;
  }
  if (code != BN_CLICKED) return MESSAGE_NOT_HANDLED;
  auto toggle = [&](uint16_t* word, uint16_t bit, int box) {
    *word = gui_dlg_checked(hwnd_, box) ? *word | bit : *word & ~bit;
    refresh();
    return MESSAGE_HANDLED;
  };
  switch (id) {
    case ID_DTR: return toggle(&s.line_flags, VCOM_LINE_DTR, ID_DTR);
    case ID_RTS: return toggle(&s.line_flags, VCOM_LINE_RTS, ID_RTS);
    case ID_MONITOR: return toggle(&s.monitor, VCOM_MONITOR, ID_MONITOR);
    case ID_RESET:
      reset_line(&s);
      refresh();
      return MESSAGE_HANDLED;
    case ID_MORE: {
      MoreDialog dialog(device_->timing());
      dialog.run(device_->japanese_ui() ? TEMPLATE_MORE_JAPANESE : TEMPLATE_MORE, hwnd_);
      return MESSAGE_HANDLED;
    }
    default:
      return MESSAGE_NOT_HANDLED;
  }
}

// ---- the polling build's page ----

ComPollingPage::ComPollingPage(PageSite* site, ComBackEnd* device)
    : AddonPage(site, TEMPLATE_POLLING_ALT, TEMPLATE_POLLING), device_(device) {
  register_templates();
}

void ComPollingPage::refresh() {
  if (!hwnd_) return;
  show_line(hwnd_, device_->line_settings());
  enable_all(hwnd_, POLLING_IDS, std::size(POLLING_IDS), !site_->is_running());
}

uint32_t ComPollingPage::on_message(MessageFrame* frame) {
  VcomSettings& s = device_->line_settings();
  if (frame->message == WM_INITDIALOG) {
    fill_line_combos(hwnd_);
    refresh();
    return MESSAGE_RETURN_RESULT;
  }
  if (frame->message != WM_COMMAND) return MESSAGE_NOT_HANDLED;
  int id = static_cast<int>(frame->wparam & LOW_WORD);
  uint32_t code = frame->wparam >> 16;
  if (code == CBN_SELCHANGE && store_line(hwnd_, id, &s)) {
    refresh();
    return MESSAGE_HANDLED;
  }
  if (code == BN_CLICKED && id == ID_RESET) {
    reset_line(&s);
    refresh();
    return MESSAGE_HANDLED;
  }
  return MESSAGE_NOT_HANDLED;
}
