// Dialog 108 "DISK SETTING".
#include "plugins/whw/disk/disk_setting_dialog.h"

#include <string>

#include "platform/gui_dialog.h"
#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/disk_config.h"

namespace {

// Lets the user pick an image file or a real drive letter for each floppy drive, a path for
// Quillmar and the floppy wait. The controls are filled from the ini file when the dialog opens
// and are the only store while it is up. Saving reads them back into the ini file, and cancelling
// just drops them. In the drive lists row 0 means an image file and rows 1 to 26 mean A to Z, a
// numbering that loading, saving and the enabling of the kind list all depend on.
constexpr int DIALOG_ID = 108;
constexpr int NO_ID = -1;
constexpr int DRIVE_LIST[2] = {1036, 1037};
constexpr int KIND_LIST[2] = {1038, 1039};
constexpr int QUILLMAR_EDIT = 1040;
constexpr int QUILLMAR_BROWSE = 1041;
constexpr int WAIT_CHECK = 1042;
// Being IDOK, it is also the result by which the caller learns that the settings were saved.
constexpr int BUTTON_SAVE = IDOK;
constexpr const char* IMAGE_FILE = "Image File";

constexpr DialogControlTemplate CONTROLS[] = {
    {NO_ID, WC_STATIC, "FDD1", 8, 12, 48, 16, 0},
    {DRIVE_LIST[0], WC_COMBOBOX, "", 64, 8, 120, 24, 0},
    {KIND_LIST[0], WC_COMBOBOX, "", 192, 8, 96, 24, 0},
    {NO_ID, WC_STATIC, "FDD2", 8, 44, 48, 16, 0},
    {DRIVE_LIST[1], WC_COMBOBOX, "", 64, 40, 120, 24, 0},
    {KIND_LIST[1], WC_COMBOBOX, "", 192, 40, 96, 24, 0},
    {NO_ID, WC_STATIC, "Quillmar", 8, 80, 56, 16, 0},
    {QUILLMAR_EDIT, WC_EDIT, "", 64, 76, 240, 24, 0},
    {QUILLMAR_BROWSE, WC_BUTTON, "参照", 312, 76, 56, 24, BS_PUSHBUTTON},
    {WAIT_CHECK, WC_BUTTON, "FDDアクセスウエイトを有効にする", 8, 112, 300, 20, BS_AUTOCHECKBOX},
    {BUTTON_SAVE, WC_BUTTON, "設定保存", 184, 144, 88, 24, BS_DEFPUSHBUTTON},
    {IDCANCEL, WC_BUTTON, "Cancel", 280, 144, 88, 24, BS_PUSHBUTTON},
};
constexpr DialogTemplate TEMPLATE = {"DISK SETTING", 0, 0, 376, 176, CONTROLS};

// A kind belongs to a real drive only, so row 0, or no selection, greys the list.
void kind_list_follows(WindowHandle dialog, int drive) {
  gui_dlg_enable(dialog, KIND_LIST[drive], gui_dlg_sel(dialog, DRIVE_LIST[drive]) > 0);
}

void show_settings(WindowHandle dialog) {
  DiskConfig config;
  disk_config_read(config, disk.ini_path);
  for (int drive = 0; drive < 2; ++drive) {
    const DiskConfigDrive& d = config.drives[drive];
    gui_dlg_add_row(dialog, DRIVE_LIST[drive], {IMAGE_FILE}, 0);
    // The letters must follow the image entry in order, because the row number is turned into a
    // letter by arithmetic.
    for (char letter = 'A'; letter <= 'Z'; ++letter) gui_dlg_add_row(dialog, DRIVE_LIST[drive], {std::string(1, letter)}, 0);
    gui_dlg_add_row(dialog, KIND_LIST[drive], {"1.23M"}, 0);
    gui_dlg_add_row(dialog, KIND_LIST[drive], {"1.44M"}, 0);
    // Letter C selects row 'C' - 'A' + 1 = 3. The stored letter must lie in A to Z for the row to
    // exist.
    gui_dlg_set_sel(dialog, DRIVE_LIST[drive], d.image_mode ? 0 : d.drive_letter[0] - 'A' + 1);
    gui_dlg_set_sel(dialog, KIND_LIST[drive], d.drive_kind ? 1 : 0);
    // Called once the selection is set, so the kind list starts in the matching state.
    kind_list_follows(dialog, drive);
  }
  gui_dlg_set_text(dialog, QUILLMAR_EDIT, config.quillmar_path);
  gui_dlg_check(dialog, WAIT_CHECK, config.fd_wait != 0);
}

// Changes the ini file through disk_config_update and does not itself touch disk.settings.
void save_settings(WindowHandle dialog) {
  disk_config_update(disk.ini_path, [&](DiskConfig& config) {
    for (int drive = 0; drive < 2; ++drive) {
      DiskConfigDrive& d = config.drives[drive];
      int row = gui_dlg_sel(dialog, DRIVE_LIST[drive]);
      d.image_mode = row <= 0 ? 1 : 0;
      // The reverse of the loading step: row 3 gives 'A' - 1 + 3 = 'C'. An image drive is stored
      // with the letter A, so the field is never empty.
      d.drive_letter = row <= 0 ? "A" : std::string(1, static_cast<char>('A' - 1 + row));
      // Read even while the list is greyed, so an image drive keeps its earlier kind.
      d.drive_kind = static_cast<uint8_t>(gui_dlg_sel(dialog, KIND_LIST[drive]) > 0 ? 1 : 0);
    }
    config.quillmar_path = gui_dlg_text(dialog, QUILLMAR_EDIT);
    config.fd_wait = gui_dlg_checked(dialog, WAIT_CHECK) ? 1 : 0;
  });
}

// Fills the edit field only; the path reaches the ini file when the user saves, and cancelling the
// file dialog leaves the text alone.
void browse(WindowHandle dialog) {
  GuiFileDialog files;
  files.title = "Quillmar";
  files.name = "Quillmar.exe";
  files.filters = {{"EXE FILES", "*.EXE"}, {"ALL FILES", "*.*"}};
  std::string path;
  if (gui_file_dialog(dialog, files, &path)) gui_dlg_set_text(dialog, QUILLMAR_EDIT, path);
}

intptr_t disk_setting_dlgproc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG:
      show_settings(dialog);
      // lparam carries the owner window that disk_setting_dialog passes as the last argument.
      gui_center_window(dialog, static_cast<WindowHandle>(lparam));
      return TRUE;
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      if (id == DRIVE_LIST[0] || id == DRIVE_LIST[1]) {
        // The notification code is not examined; reading the selection again after an unrelated
        // notification gives the same state.
        kind_list_follows(dialog, id == DRIVE_LIST[0] ? 0 : 1);
      } else if (id == QUILLMAR_BROWSE) {
        browse(dialog);
      } else if (id == BUTTON_SAVE) {
        save_settings(dialog);
        gui_end_dialog(dialog, IDOK);
      } else if (id == IDCANCEL) {
        gui_end_dialog(dialog, IDCANCEL);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int disk_setting_dialog(WindowHandle owner) {
  gui_register_dialog(whw_module(), DIALOG_ID, TEMPLATE);
  return static_cast<int>(gui_dialog_box(whw_module(), DIALOG_ID, owner, disk_setting_dlgproc, owner));
}
