/*
 * Formats the model and serial number held in the board's serial ROM data as labelled Japanese
 * text lines.
 */
#include "ui/machine_record.h"

#include <cstdio>

#include "machine/board.h"
#include "machine/machine_models.h"

namespace {

constexpr int RECORD_SERIAL = 0x19;  // four bytes, then the high nibble of a fifth

}  // namespace

std::string ui_machine_model_text() { return std::string("機種区分: ") + machine_model_name(sys_serial_rom_model); }

std::string ui_machine_serial_text() {
  const uint8_t* serial = sys_serial_rom + RECORD_SERIAL;
  char text[64];
  // Nine hex digits in all: bytes 12 34 56 78 9A give 123456789.
  std::snprintf(text, sizeof text, "シリアル番号: %02x%02x%02x%02x%x", serial[0], serial[1], serial[2], serial[3],
                serial[4] >> 4);
  return text;
}
