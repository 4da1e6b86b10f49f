/*
 * Keeps the chosen printer's name across sessions and hands out the page that shows the capture.
 * The name is loaded in the constructor, changed by the page through printer_name(), and written
 * back only in destroy.
 */
#include "plugins/pdx/printer/capture_printer.h"

#include <cstring>
#include <vector>

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/printer/capture_printer_page.h"

namespace {

constexpr const char* BLOCK_PRINTER = "printer";
// A stored name longer than any printer's is not taken.
constexpr uint32_t NAME_LIMIT = 4096;

const ClassDescriptor CAPTURE_DESCRIPTORS[] = {
    {MT_PRINTER_CAPTURE, addon_module_info(), "Printer", "vprn."},
};

}  // namespace

ClassRecord capture_printer_class = {MT_PRINTER_CAPTURE, 0xFFFF, 1, &CapturePrinter::create, nullptr};

CapturePrinter::CapturePrinter(MachineTable** table, int32_t index)
    : AddonDevice(table, index, CAPTURE_DESCRIPTORS, 1) {
  load_settings();
}

void CapturePrinter::destroy(uint32_t flags) {
  // Stored first, while the object and its name surely still exist.
  store_settings();
  AddonDevice::destroy(flags);
}

void* CapturePrinter::add_pages(PageSite* site) { return CapturePrinterPage::add_to(site, this); }

// The name as text, cut at its first zero byte; missing: empty.
void CapturePrinter::load_settings() {
  printer_name_.clear();
  settings(SETTINGS_READ, [this](SettingsStore* store) {
    SettingsEntry* entry = store->open(BLOCK_PRINTER, SETTINGS_OPEN_READ);
    HostStream* stream = entry ? entry->value() : nullptr;
    if (!stream) return;
    if (stream->has_data()) {
      uint32_t size = stream->reader()->size();
      if (size > 0 && size <= NAME_LIMIT) {
        std::vector<char> bytes(size);
        // The length limit on strnlen matters because a stored name need not end in a zero byte.
        if (stream->reader()->read(bytes.data(), size)) printer_name_.assign(bytes.data(), strnlen(bytes.data(), size));
      }
    }
    stream->release();
  });
}

void CapturePrinter::store_settings() {
  settings(SETTINGS_WRITE, [this](SettingsStore* store) {
    SettingsEntry* entry = store->open(BLOCK_PRINTER, SETTINGS_OPEN_WRITE);
    HostStream* stream = entry ? entry->value() : nullptr;
    if (!stream) return;
    stream->set_type(STREAM_TYPE_TEXT);
    // The closing zero byte is stored too: an empty name is written as one byte, and load_settings
    // turns that back into an empty name.
    stream->write(printer_name_.c_str(), static_cast<uint32_t>(printer_name_.size() + 1));
    stream->release();
  });
}
