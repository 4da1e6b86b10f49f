// The welcome page of the first start: with a machine record, the model and
// serial number of the machine it describes.
#include "app/app.h"
#include "machine/board.h"
#include "machine/machine_models.h"
#include "platform/gui_dialog.h"
#include "ui/machine_record.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

void ui_welcome_page_fill(WindowHandle page) {
  if (!app_first_boot || !sys_serial_rom_from_file || !gui_dlg_exists(page, ID_WELCOME_MODEL)) return;
  gui_dlg_set_text(page, ID_WELCOME_MODEL, ui_machine_model_text());
  gui_dlg_set_text(page, ID_WELCOME_SERIAL, ui_machine_serial_text());
  int index = machine_model_index(sys_serial_rom_model);
  if (index >= 0) settings.TownsMachineID = index;
}
