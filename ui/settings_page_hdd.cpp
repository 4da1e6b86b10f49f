// The HDD page: the image of each of the five SCSI units.
#include <string>

#include "devices/scsi.h"
#include "platform/gui_dialog.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

namespace {

// Shows and changes the image path kept for each SCSI unit. Filling, mounting and removing all
// finish in show_path, which displays what settings hold, so settings must be updated first. The
// controls of a unit are found by adding its number to a base id.
void show_path(WindowHandle page, int unit) {
  const std::string& path = settings.ImagePath[unit];
  gui_dlg_set_text(page, ID_HD_PATH + unit, path.empty() ? "None" : path);
}

}  // namespace

void ui_hdd_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_HD_NEW)) return;
  for (int unit = 0; unit < HD_UNIT_COUNT; ++unit) show_path(page, unit);
}

bool ui_hdd_page_event(WindowHandle page, const PageEvent& event) {
  if (event.message != WM_COMMAND || event.code != BN_CLICKED) return false;
  if (event.id == ID_HD_NEW) {
    scsi_ui_create_image();
    return true;
  }
  // An id of ID_HD_MOUNT + 2 gives unit 2; anything outside the range is tried as a remove button
  // next.
  int unit = event.id - ID_HD_MOUNT;
  if (unit >= 0 && unit < HD_UNIT_COUNT) {
    std::string path = scsi_ui_open_image(unit, settings.ImagePath);
    // An empty result keeps the image already mounted.
    if (!path.empty()) settings.ImagePath[unit] = path;
    show_path(page, unit);
    ui_sheet_caption_reset(page);
    return true;
  }
  unit = event.id - ID_HD_REMOVE;
  if (unit >= 0 && unit < HD_UNIT_COUNT) {
    settings.ImagePath[unit].clear();
    show_path(page, unit);
    ui_sheet_caption_reset(page);
    return true;
  }
  return false;
}
