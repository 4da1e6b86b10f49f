// vprn.'s page: the preview, the printer list, "Print Raw", the two saves
// and "&Clear"; and the small message and question dialogs they use.
#pragma once

#include <string>

#include "plugins/pdx/framework/addon_page.h"
#include "plugins/pdx/printer/print_preview.h"

class CapturePrinter;

class CapturePrinterPage final : public AddonPage<CapturePrinterPage> {
 public:
  CapturePrinterPage(PageSite* site, CapturePrinter* device);
  const char* PDX_CALL title() override { return "Printer"; }
  void PDX_CALL refresh() override {}
  uint32_t PDX_CALL on_message(MessageFrame* frame) override;
  PrintPreview& preview() { return preview_; }

 private:
  void fill_printers();
  void choose_printer();
  void print_raw();
  void save(bool raw);
  bool write_capture(int fd, bool raw);

  CapturePrinter* device_;
  PrintPreview preview_;
};

// "&OK" alone (template 505) or with "&Cancel" (template 125); the answer
// is the id of the button pressed.
intptr_t capture_printer_message(const std::string& text, bool question);
