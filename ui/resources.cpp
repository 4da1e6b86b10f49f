#include "ui/resources.h"

#include "ui/about.h"
#include "ui/bitmaps.h"
#include "ui/menu.h"
#include "ui/settings_sheet.h"

void ui_register_resources() {
  menu_register_templates();
  ui_about_register();
  ui_register_bitmaps();
  ui_settings_register();
}
