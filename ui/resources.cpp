/*
 * Calls the registration function of each module that owns menus, dialogs or bitmaps, in one fixed
 * sequence.
 */
#include "ui/resources.h"

#include "ui/about.h"
#include "ui/bitmaps.h"
#include "ui/image_create.h"
#include "ui/menu.h"
#include "ui/monitor.h"
#include "ui/settings_sheet.h"

void ui_register_resources() {
  menu_register_templates();
  mon_register_menus();
  ui_about_register();
  ui_image_dialogs_register();
  ui_register_bitmaps();
  ui_settings_register();
}
