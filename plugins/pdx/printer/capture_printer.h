// vprn.: the printer behind prn.2 in plvprn. It keeps everything the guest
// prints, shows it on its page, prints it raw through the system's spooler
// and saves it as text or raw bytes. The chosen printer is kept in the
// settings block "printer".
#pragma once

#include <string>

#include "plugins/pdx/framework/addon_device.h"
#include "plugins/pdx/printer/print_capture.h"
#include "plugins/pdx/printer/printer_capture.h"

extern ClassRecord capture_printer_class;

class CapturePrinter final : public AddonDevice<CapturePrinter, PrinterCapture> {
 public:
  CapturePrinter(MachineTable** table, int32_t index);

  void PDX_CALL destroy(uint32_t flags) override;
  void PDX_CALL put_byte(uint8_t byte) override { capture_.append(byte); }  // a full capture drops it
  void* PDX_CALL add_pages(PageSite* site) override;

  PrintCapture& capture() { return capture_; }
  std::string& printer_name() { return printer_name_; }

 private:
  void load_settings();
  void store_settings();

  std::string printer_name_;
  PrintCapture capture_;
};
