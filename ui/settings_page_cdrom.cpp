// The CD-ROM1 and CD-ROM2 pages: how the CD drive is reached (none, ASPI,
// a drive letter), the ASPI device scan, the sector format, and the CD
// watch; their check boxes and spins are plain controls.
#include <string>

#include "app/app.h"
#include "devices/cdrom.h"
#include "platform/gui_dialog.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

namespace {

// Fills and serves the controls that choose how the emulated CD drive is reached, writing each
// choice straight into settings. The same fill and enable functions serve two dialog pages and
// tell them apart by which controls exist. What is enabled is worked out afresh from settings and
// the OS class, so a handler has to store its value before asking for it. A scan lists the ASPI
// devices by index, and that index later finds the address to store.
constexpr int32_t SECTOR_SIZES[] = {2048, 2336, 2340, 2352};
// Row n must name SECTOR_SIZES[n], because the selected row is used directly as the index into
// that table.
constexpr const char* SECTOR_SIZE_NAMES[] = {"2048byte", "2336byte", "2340byte", "2352byte"};
constexpr int DRIVE_LETTERS = 26;
constexpr int ASPI_DEVICE_MAX = 8;
constexpr int32_t CD_NONE = 0;
constexpr int32_t CD_ASPI = 1;
constexpr int32_t CD_DRIVE = 2;
constexpr int32_t OS_CLASS_NT = 2;  // from here on the NT family

// What only ASPI uses.
constexpr int ASPI_CONTROLS[] = {ID_CD_SCAN,          ID_CD_DEVICES_LABEL, ID_CD_INSERT_HINT, ID_CD_NO_DEVICE_HINT,
                                 ID_CD_ASPI_GROUP,    ID_CD_METHOD_GROUP,  ID_CD_OFFSET_EDIT, ID_CD_OFFSET_SPIN,
                                 ID_CD_OFFSET_LABEL, ID_CD_SECTOR_SIZE};

int sector_size_row(int32_t size) {
  // Only the first three sizes are compared: 2340 gives row 2, while 2352 and 0 both fall through
  // to row 3.
  for (int i = 0; i < 3; ++i) {
    if (SECTOR_SIZES[i] == size) return i;
  }
  return 3;  // 2352 stands for every other value
}

// Stores all three parts of the address or none; an index without a device leaves the stored
// address as it was.
void store_device_address(int index) {
  uint8_t adapter, target, lun;
  if (!cdrom_aspi_device_address(index, &adapter, &target, &lun)) return;
  settings.AdapterID = adapter;
  settings.ScsiID = target;
  settings.Lun = lun;
}

}  // namespace

void ui_cdrom_page_enable(WindowHandle page) {
  bool nt = app_os_class >= OS_CLASS_NT;
  int32_t mode = settings.EnableCDROMemulation;
  gui_dlg_enable(page, ID_CD_ASPI, !nt);
  gui_dlg_enable(page, ID_CD_DRIVE, nt);
  for (int id : ASPI_CONTROLS) gui_dlg_enable(page, id, mode == CD_ASPI);
  // The list also needs a scan that found a device, since it has no rows to pick from before that.
  gui_dlg_enable(page, ID_CD_DEVICES, mode == CD_ASPI && ui_cd_devices_listed);
  gui_dlg_enable(page, ID_CD_DRIVE_LETTER, mode == CD_DRIVE);
  gui_dlg_enable(page, ID_CD_SPEED_EDIT, mode != CD_NONE);
  gui_dlg_enable(page, ID_CD_SPEED_SPIN, mode != CD_NONE);
  // The CD watch exists on Windows 95/98/ME only.
  gui_dlg_enable(page, ID_CD_ALWAYS_CHECK, !nt);
  gui_dlg_enable(page, ID_CD_IGNORE_AUTORUN, settings.AlwaysCheck != 0);
  // Relies on the ids from the first edit to ID_CD_AUTORUN_LAST being consecutive in
  // settings_ids.h.
  for (int id = ID_CD_AUTORUN_BEFORE_EDIT; id <= ID_CD_AUTORUN_LAST; ++id) {
    gui_dlg_enable(page, id, settings.AlwaysCheck && settings.IgnoreAutorun);
  }
}

void ui_cdrom_page_fill_devices(WindowHandle page) {
  gui_dlg_clear_rows(page, ID_CD_DEVICES);
  cdrom_aspi_scan_devices();
  // Devices are counted by asking for addresses from index 0 up until one is refused or eight are
  // found, so the scan has to run first.
  int count = 0;
  uint8_t adapter, target, lun;
  while (count < ASPI_DEVICE_MAX && cdrom_aspi_device_address(count, &adapter, &target, &lun)) ++count;
  if (count == 0) return;
  ui_cd_devices_listed = 1;
  gui_dlg_enable(page, ID_CD_DEVICES, true);
  for (int i = 0; i < count; ++i) gui_dlg_add_row(page, ID_CD_DEVICES, {cdrom_aspi_device_name(i)}, i);
  gui_dlg_set_sel(page, ID_CD_DEVICES, 0);
  // A single device leaves nothing to choose, so its address is stored without waiting for a
  // selection.
  if (count == 1) store_device_address(0);
}

void ui_cdrom_page_fill(WindowHandle page) {
  if (gui_dlg_exists(page, ID_CD_SECTOR_SIZE)) {
    gui_dlg_clear_rows(page, ID_CD_SECTOR_SIZE);
    for (const char* name : SECTOR_SIZE_NAMES) gui_dlg_add_row(page, ID_CD_SECTOR_SIZE, {name}, 0);
    gui_dlg_set_sel(page, ID_CD_SECTOR_SIZE, sector_size_row(settings.SectorSize));
    gui_dlg_clear_rows(page, ID_CD_DRIVE_LETTER);
    // Row number and stored drive number are the same, 0 for A up to 25 for Z, so neither
    // direction needs converting.
    for (int letter = 0; letter < DRIVE_LETTERS; ++letter) {
      gui_dlg_add_row(page, ID_CD_DRIVE_LETTER, {std::string(1, static_cast<char>('A' + letter))}, letter);
    }
    // A drive outside A-Z selects nothing.
    gui_dlg_set_sel(page, ID_CD_DRIVE_LETTER, settings.IOCTRLdrive);
    ui_cdrom_page_enable(page);
  }
  if (gui_dlg_exists(page, ID_CD_ALWAYS_CHECK)) ui_cdrom_page_enable(page);
}

bool ui_cdrom_page_event(WindowHandle page, const PageEvent& event) {
  if (event.message != WM_COMMAND) return false;
  if (event.id == ID_CD_SCAN && event.code == BN_CLICKED) {
    ui_cdrom_page_fill_devices(page);
    return true;
  }
  if (event.id == ID_CD_CREATE_IPL && event.code == BN_CLICKED) {
    cdrom_create_ipl_file();
    return true;
  }
  if (event.code != CBN_SELCHANGE) return false;
  int sel = gui_dlg_sel(page, event.id);
  switch (event.id) {
    case ID_CD_DEVICES:
      store_device_address(sel);
      break;
    case ID_CD_SECTOR_SIZE:
      if (sel >= 0) settings.SectorSize = SECTOR_SIZES[sel];
      break;
    case ID_CD_DRIVE_LETTER:
      if (sel >= 0) settings.IOCTRLdrive = sel;
      break;
    default:
      // Leaves other lists to other handlers and skips the reboot caption below.
      return false;
  }
  ui_sheet_caption_reboot(page);
  return true;
}
