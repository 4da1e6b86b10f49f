/*
 * Runs the page that previews the captured output, prints it raw, saves it and clears it, along
 * with the small message boxes it needs. on_message routes each control to its action.
 * fill_printers and choose_printer tie the combo box, the device's saved printer name and the
 * Print Raw button together. print_raw and write_capture both read the device's capture piece by
 * piece, so no second copy of the whole is made here.
 */
#include "plugins/pdx/printer/capture_printer_page.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/file.h"
#include "platform/gui_dialog.h"
#include "platform/printer.h"
#include "plugins/pdx/printer/capture_printer.h"

namespace {

constexpr int TEMPLATE_PAGE_ALT = 118;
constexpr int TEMPLATE_PAGE = 117;
constexpr int TEMPLATE_MESSAGE = 505;
constexpr int TEMPLATE_QUESTION = 125;

constexpr int ID_PREVIEW = 1042;
constexpr int ID_PRINTERS = 1203;
constexpr int ID_PRINT_RAW = 1204;
constexpr int ID_SAVE_AS = 1056;
constexpr int ID_SAVE_RAW_AS = 1201;
constexpr int ID_CLEAR = 1092;
constexpr int ID_LINE_1 = 2100;
constexpr int ID_LINE_2 = 2101;
constexpr int ID_LINE_3 = 2102;

constexpr uint32_t LOW_WORD = 0xFFFF;
constexpr size_t PIECE = 4096;
constexpr const char* DOCUMENT_NAME = "Pilvox raw print";

constexpr int PREVIEW_RECT[4] = {10, 10, 400, 200};

constexpr DialogControlTemplate PAGE_CONTROLS[] = {
    {ID_PREVIEW, "zwxctl", "", PREVIEW_RECT[0], PREVIEW_RECT[1], PREVIEW_RECT[2], PREVIEW_RECT[3], 0},
    {ID_PRINTERS, WC_COMBOBOX, "", 10, 220, 250, 200, 0},
    {ID_PRINT_RAW, WC_BUTTON, "Print Raw", 270, 220, 90, 24, BS_PUSHBUTTON},
    {ID_SAVE_AS, WC_BUTTON, "Save &As", 10, 250, 110, 24, BS_PUSHBUTTON},
    {ID_SAVE_RAW_AS, WC_BUTTON, "Save &Raw As", 130, 250, 110, 24, BS_PUSHBUTTON},
    {ID_CLEAR, WC_BUTTON, "&Clear", 250, 250, 110, 24, BS_PUSHBUTTON},
};
constexpr DialogControlTemplate MESSAGE_CONTROLS[] = {
    {ID_LINE_1, WC_STATIC, "", 10, 10, 300, 18, 0},
    {ID_LINE_2, WC_STATIC, "", 10, 30, 300, 18, 0},
    {ID_LINE_3, WC_STATIC, "", 10, 50, 300, 18, 0},
    {IDOK, WC_BUTTON, "&OK", 120, 80, 80, 24, BS_DEFPUSHBUTTON},
};
constexpr DialogControlTemplate QUESTION_CONTROLS[] = {
    {ID_LINE_1, WC_STATIC, "", 10, 10, 300, 18, 0},
    {ID_LINE_2, WC_STATIC, "", 10, 30, 300, 18, 0},
    {ID_LINE_3, WC_STATIC, "", 10, 50, 300, 18, 0},
    {IDOK, WC_BUTTON, "&OK", 70, 80, 80, 24, BS_DEFPUSHBUTTON},
    {IDCANCEL, WC_BUTTON, "&Cancel", 170, 80, 80, 24, BS_PUSHBUTTON},
};

void register_templates() {
  ModuleHandle module = addon_module();
  // One registered template stands for all four, since they are registered together. Both the page
  // and capture_printer_message call this, so a message box does not depend on a page having been
  // built.
  if (gui_find_dialog(module, TEMPLATE_PAGE)) return;
  gui_register_dialog(module, TEMPLATE_PAGE, DialogTemplate{"Printer", 0, 0, 420, 290, PAGE_CONTROLS});
  gui_register_dialog(module, TEMPLATE_PAGE_ALT, DialogTemplate{"Printer", 0, 0, 420, 290, PAGE_CONTROLS});
  gui_register_dialog(module, TEMPLATE_MESSAGE, DialogTemplate{"", 0, 0, 320, 115, MESSAGE_CONTROLS});
  gui_register_dialog(module, TEMPLATE_QUESTION, DialogTemplate{"", 0, 0, 320, 115, QUESTION_CONTROLS});
}

bool same_without_case(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts keep characters above 127 from reaching tolower as negative values, which is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

class MessageDialog final : public ModalDialog {
 public:
  explicit MessageDialog(const std::string& text) : text_(text) {}
  uint32_t PDX_CALL on_message(MessageFrame* frame) override {
    if (frame->message == WM_INITDIALOG) {
      gui_dlg_set_text(hwnd_, ID_LINE_1, text_);
      gui_dlg_set_text(hwnd_, ID_LINE_2, "");
      gui_dlg_set_text(hwnd_, ID_LINE_3, "");
      return MESSAGE_RETURN_RESULT;
    }
    if (frame->message == WM_COMMAND) {
      int id = static_cast<int>(frame->wparam & LOW_WORD);
      // IDCANCEL is taken even though the plain message has no Cancel button: by Windows
      // convention Escape sends it too.
      if (id == IDOK || id == IDCANCEL) {
        gui_end_dialog(hwnd_, id);
        return MESSAGE_HANDLED;
      }
    }
    return ModalDialog::on_message(frame);
  }

 private:
  std::string text_;
};

}  // namespace

// Blocks until the box is answered. With question set the box also offers Cancel, and the caller
// compares the result with IDOK.
intptr_t capture_printer_message(const std::string& text, bool question) {
  register_templates();
  MessageDialog dialog(text);
  return dialog.run(question ? TEMPLATE_QUESTION : TEMPLATE_MESSAGE, 0);
}

CapturePrinterPage::CapturePrinterPage(PageSite* site, CapturePrinter* device)
    : AddonPage(site, TEMPLATE_PAGE_ALT, TEMPLATE_PAGE), device_(device), preview_(&device->capture()) {
  register_templates();
}

uint32_t CapturePrinterPage::on_message(MessageFrame* frame) {
  if (frame->message == WM_INITDIALOG) {
    preview_.bind(hwnd_, PREVIEW_RECT);
    fill_printers();
    return MESSAGE_RETURN_RESULT;
  }
  if (frame->message != WM_COMMAND) return MESSAGE_NOT_HANDLED;
  int id = static_cast<int>(frame->wparam & LOW_WORD);
  // WM_COMMAND packs the control's id in the low word and the notification in the high word:
  // 0x000104B3 is id 1203, the printer list, with code 1, CBN_SELCHANGE.
  uint32_t code = frame->wparam >> 16;
  if (id == ID_PRINTERS && code == CBN_SELCHANGE) {
    choose_printer();
    return MESSAGE_HANDLED;
  }
  if (code != BN_CLICKED) return MESSAGE_NOT_HANDLED;
  switch (id) {
    case ID_PRINT_RAW: print_raw(); return MESSAGE_HANDLED;
    case ID_SAVE_AS: save(false); return MESSAGE_HANDLED;
    case ID_SAVE_RAW_AS: save(true); return MESSAGE_HANDLED;
    case ID_CLEAR:
      device_->capture().clear();
      // The preview reads the same capture, so it must be refreshed once the capture is emptied.
      preview_.refresh(true);
      return MESSAGE_HANDLED;
    default: return MESSAGE_NOT_HANDLED;
  }
}

// The system's printers, last first, each name once whatever its case; the
// saved one selected when it is among them, else forgotten.
void CapturePrinterPage::fill_printers() {
  std::vector<std::string> list;
  for (const std::string& name : printer_names()) {
    // A later spelling replaces an earlier one and moves to the front: "A", "B", "a" gives "a",
    // "B".
    list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& e) { return same_without_case(e, name); }),
               list.end());
    list.insert(list.begin(), name);
  }
  gui_dlg_clear_rows(hwnd_, ID_PRINTERS);
  int selected = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    // Row data is the row number plus one, so that zero can mean no row in choose_printer.
    addon_combo_add(hwnd_, ID_PRINTERS, static_cast<intptr_t>(i + 1), list[i].c_str());
    // The saved name must match exactly here, upper and lower case included.
    if (list[i] == device_->printer_name()) selected = static_cast<int>(i);
  }
  if (selected >= 0)
    gui_dlg_set_sel(hwnd_, ID_PRINTERS, selected);
  else
    device_->printer_name().clear();
  gui_dlg_enable(hwnd_, ID_PRINT_RAW, selected >= 0);
}

void CapturePrinterPage::choose_printer() {
  int row = gui_dlg_sel(hwnd_, ID_PRINTERS);
  intptr_t data = row >= 0 ? gui_dlg_row_data(hwnd_, ID_PRINTERS, row) : 0;
  // Row data runs from 1 to the row count, so data 3 names row 2. With no valid row the stored
  // name stays as it was, but Print Raw is disabled.
  bool valid = data >= 1 && data <= gui_dlg_row_count(hwnd_, ID_PRINTERS);
  if (valid) device_->printer_name() = gui_dlg_row_text(hwnd_, ID_PRINTERS, static_cast<int>(data - 1), 0);
  gui_dlg_enable(hwnd_, ID_PRINT_RAW, valid);
}

// The capture as it is, in pieces of 4096 bytes: bytes printed meanwhile
// may join the document.
void CapturePrinterPage::print_raw() {
  PrinterJob* job = printer_open(device_->printer_name());
  if (!job) {
    capture_printer_message("Cannot open printer", false);
    return;
  }
  if (!printer_start_document(job, DOCUMENT_NAME)) {
    // Every way out after a successful open closes the job, and does so before a message box can
    // hold things up.
    printer_close(job);
    capture_printer_message("Cannot start document", false);
    return;
  }
  bool written = true;
  // A capture of 10000 bytes goes out as 4096, 4096 and 1808 bytes; the read at offset 12288 comes
  // back empty and ends the loop.
  for (size_t offset = 0; written; offset += PIECE) {
    std::string piece = device_->capture().raw(offset, PIECE);
    if (piece.empty()) break;
    written = printer_write(job, piece.data(), piece.size());
  }
  // A document the spooler did not take is reported like a failed write.
  if (written) written = printer_end_page(job) && printer_end_document(job);
  printer_close(job);
  if (!written) capture_printer_message("Cannot write printer", false);
}

void CapturePrinterPage::save(bool raw) {
  GuiFileDialog dialog;
  dialog.save = true;
  const char* pattern = raw ? "*.prn" : "*.txt";
  dialog.filters = {{pattern, pattern}};
  std::string path;
  if (!gui_file_dialog(hwnd_, dialog, &path) || path.empty()) return;
  bool exists = false;
  // Creating and testing for an old file are one step, so a file that appears in between is not
  // overwritten unasked. The flag tells an existing file from any other failure.
  int fd = host_file_create_new(path, &exists);
  if (fd == HOST_FILE_NONE && exists) {
    if (capture_printer_message("File alreay exists. Over write ?", true) != IDOK) {
      capture_printer_message("File already exists", false);
      return;
    }
    // The old file stays until the new one is whole: a failed write keeps it.
    if (!host_file_write_replacing(path, [&](int temp) { return write_capture(temp, raw); }))
      capture_printer_message("Cannot write file", false);
    return;
  }
  if (fd == HOST_FILE_NONE) {
    capture_printer_message("Cannot create file", false);
    return;
  }
  bool written = write_capture(fd, raw);
  // The sync stands left of && so that it runs even after a failed write; a failure of either is
  // reported.
  written = host_file_sync(fd) && written;
  host_file_close(fd);
  if (!written) capture_printer_message("Cannot write file", false);
}

// The raw bytes in pieces of 4096, or every line's display text in order.
bool CapturePrinterPage::write_capture(int fd, bool raw) {
  PrintCapture& capture = device_->capture();
  bool written = true;
  if (raw) {
    for (size_t offset = 0; written; offset += PIECE) {
      std::string piece = capture.raw(offset, PIECE);
      if (piece.empty()) break;
      // A short write counts as a failure, not only an error return.
      written = host_file_write(fd, piece.data(), piece.size()) == static_cast<int64_t>(piece.size());
    }
  } else {
    // The count is taken once, so lines added during the save are left out, while the raw loop
    // goes on until nothing is left.
    int32_t lines = capture.line_count();
    for (int32_t line = 0; line < lines && written; ++line) {
      std::string text = capture.line(line, true);
      // An empty text needs no write and counts as success. Nothing is added between lines here;
      // each goes out just as the capture returns it.
      written = text.empty() || host_file_write(fd, text.data(), text.size()) == static_cast<int64_t>(text.size());
    }
  }
  return written;
}
