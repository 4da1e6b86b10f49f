// Dialogs 105, 106 and 107 of the DISK page.
#include "plugins/whw/disk/disk_image_dialogs.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/gui_dialog.h"
#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/disk/disk_image_file.h"
#include "plugins/whw/disk/fdd_image.h"
#include "plugins/whw/disk/fdd_real.h"
#include "plugins/whw/disk/hdd.h"

namespace {

// Runs three modal dialogs: one edits an image file's label and write protect or a real drive's
// protect flag, the other two create floppy and hard disk images. The templates are registered
// under numeric ids, which the opening functions then use to run a dialog with its procedure. The
// setting dialog takes its data from a context pointer kept at WM_INITDIALOG and saves on OK. The
// creating dialogs disable their controls on START, ask for a path, make the image and hand the
// path back through new_path_out, or enable the controls again for another try.
constexpr int NO_ID = -1;
constexpr const char* FAILURE = "failure";

// Dialog 105.
constexpr int SETTING_DIALOG = 105;
constexpr int SETTING_LABEL = 1019;
constexpr int SETTING_PROTECT = 1024;
constexpr int SETTING_OK = 1025;
constexpr DialogControlTemplate SETTING_CONTROLS[] = {
    {NO_ID, WC_STATIC, "Label", 8, 12, 56, 16, 0},
    {SETTING_LABEL, WC_EDIT, "", 64, 8, 312, 24, 0},
    {SETTING_PROTECT, WC_BUTTON, "ライトプロテクト", 64, 40, 160, 20, BS_AUTOCHECKBOX},
    {SETTING_OK, WC_BUTTON, "OK", 208, 72, 80, 24, BS_DEFPUSHBUTTON},
    {IDCANCEL, WC_BUTTON, "Cancel", 296, 72, 80, 24, BS_PUSHBUTTON},
};
constexpr DialogTemplate SETTING_TEMPLATE = {"IMAGE FILE SETTING", 0, 0, 384, 104, SETTING_CONTROLS};

// Dialogs 106 and 107.
constexpr int NEW_HD_DIALOG = 106;
constexpr int NEW_FD_DIALOG = 107;
constexpr int NEW_START = 1030;
constexpr int NEW_CANCEL = 1031;
// This id and FD_COPY are the two ends of the range given to gui_dlg_check_radio, so no other
// control's id may come between them.
constexpr int FD_UNFORMATTED = 1026;
constexpr int FD_COPY = 1027;
constexpr int FD_LETTER = 1028;
constexpr int FD_KIND = 1029;
constexpr int FD_PROGRESS = 1033;
constexpr int HD_SIZE = 1032;
constexpr int HD_PROGRESS = 1034;
constexpr DialogControlTemplate NEW_FD_CONTROLS[] = {
    {FD_UNFORMATTED, WC_BUTTON, "新規イメージ(Unformat)", 8, 8, 240, 20, BS_AUTORADIOBUTTON | WS_GROUP},
    {FD_COPY, WC_BUTTON, "FDをイメージに変換", 8, 32, 240, 20, BS_AUTORADIOBUTTON},
    {FD_LETTER, WC_COMBOBOX, "", 32, 56, 64, 24, 0},
    {FD_KIND, WC_COMBOBOX, "", 104, 56, 96, 24, 0},
    {FD_PROGRESS, WC_PROGRESS, "", 8, 88, 304, 16, 0},
    {NEW_START, WC_BUTTON, "START", 144, 112, 80, 24, BS_DEFPUSHBUTTON},
    {NEW_CANCEL, WC_BUTTON, "CANCEL", 232, 112, 80, 24, BS_PUSHBUTTON},
};
constexpr DialogTemplate NEW_FD_TEMPLATE = {"NEW FD IMAGE", 0, 0, 320, 144, NEW_FD_CONTROLS};
constexpr DialogControlTemplate NEW_HD_CONTROLS[] = {
    {NO_ID, WC_STATIC, "MB", 96, 12, 32, 16, 0},
    {HD_SIZE, WC_EDIT, "", 8, 8, 80, 24, 0},
    {HD_PROGRESS, WC_PROGRESS, "", 8, 40, 304, 16, 0},
    {NEW_START, WC_BUTTON, "START", 144, 64, 80, 24, BS_DEFPUSHBUTTON},
    {NEW_CANCEL, WC_BUTTON, "CANCEL", 232, 64, 80, 24, BS_PUSHBUTTON},
};
constexpr DialogTemplate NEW_HD_TEMPLATE = {"NEW HD IMAGE", 0, 0, 320, 96, NEW_HD_CONTROLS};

constexpr int HD_DEFAULT_MB = 80;
// Only scales the progress bar: it has to agree with the cylinder counts hdd_new_image reports, or
// the bar stops short or runs past its end.
constexpr uint32_t HD_CYLINDERS_PER_MB = 8;
constexpr uint32_t COPY_TRACKS = 163;
constexpr int PROGRESS_MAX = 100;
// An upper bound, so that a steady stream of messages cannot hold up the copy between two tracks.
constexpr int MESSAGES_PER_TRACK = 10;

// The label fills bytes 16 to 271 of the file, clear of the protect byte at 276.
constexpr size_t LABEL_AT = 16;
constexpr size_t LABEL_SIZE = 256;
constexpr size_t PROTECT_AT = 276;
constexpr size_t SETTING_BYTES = 68112;

// Decides what OK may write: label and protect byte for Wfd, the label alone for Whd, nothing for
// Other.
enum class ImageKind { Wfd, Whd, Other };

// Lives on the stack of disk_image_setting_dialog while the dialog runs; the procedure holds only
// a pointer to it.
struct SettingContext {
  WindowHandle owner;
  uint32_t row;
  std::string path;
  bool real;
  // Starts as Other and is settled from the file's head at WM_INITDIALOG, so a real drive keeps
  // Other.
  ImageKind kind;
};

ImageKind kind_of(const std::vector<uint8_t>& head) {
  auto signed_as = [&](const char* signature) {
    // The terminating NUL is compared too, so a longer text that merely begins with a signature
    // does not match. "KvrFDDIMAGE.R0" takes 14 + 1 = 15 bytes, and a shorter head is rejected
    // before memcmp reads it.
    size_t size = std::strlen(signature) + 1;
    return head.size() >= size && std::memcmp(head.data(), signature, size) == 0;
  };
  if (signed_as("KvrFDDIMAGE.R0") || signed_as("KvrFDDIMAGE.R1")) return ImageKind::Wfd;
  if (signed_as("KvrHDDIMAGE.R0")) return ImageKind::Whd;
  return ImageKind::Other;
}

std::vector<uint8_t> read_head(const std::string& path) {
  std::vector<uint8_t> head(SETTING_BYTES);
  int fd = host_file_open(path, HostFileOpen::RegularRead);
  int64_t got = fd == HOST_FILE_NONE ? 0 : host_file_read(fd, head.data(), head.size());
  if (fd != HOST_FILE_NONE) host_file_close(fd);
  // Cut to the bytes really read, because the callers' size checks rely on it. A file that does
  // not open or read gives an empty head, which kind_of reports as Other.
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

void show_failure(WindowHandle owner) { gui_message_box(owner, FAILURE, "", MB_OK | MB_ICONERROR); }

// Refused means the lock or the open failed and the user has already been told; Failed still needs
// the failure box.
enum class SettingWrite { Done, Failed, Refused };

// Only the label field and, for WFD, the write protect byte change; the
// rest of the file is left as it is. The file is written only while
// nobody else holds it, not even a write-protected mount that shares it:
// a protection turned off here would let two writers hold one image.
SettingWrite write_setting(const SettingContext& c, const std::string& label, bool protect) {
  // Zero-filled and written whole, so nothing of a longer old label remains. At most 255 bytes are
  // copied: a label of 300 bytes loses its last 45 and still ends in a NUL.
  uint8_t field[LABEL_SIZE] = {};
  std::memcpy(field, label.data(), std::min(label.size(), LABEL_SIZE - 1));
  // A hard disk the machine runs on keeps its image: the label goes in
  // through the unit's own descriptor. Any other file is opened for it.
  std::string holder;
  int held = disk_image_holder(c.path, &holder);
  bool writable = true;
  int fd = held;
  if (held != HOST_FILE_NONE ? !disk_image_lock(held, c.path, true)
                             : (fd = disk_image_open(c.path, &writable)) == HOST_FILE_NONE)
    return SettingWrite::Refused;
  // A file that could be opened only for reading counts as Failed, not Refused, so the caller
  // shows the failure box.
  bool ok = writable && host_file_write_at(fd, LABEL_AT, field, sizeof field);
  if (ok && c.kind == ImageKind::Wfd) {
    uint8_t byte = protect ? 1 : 0;
    ok = host_file_write_at(fd, PROTECT_AT, &byte, 1);
  }
  // Only a descriptor opened here is closed; a held one belongs to the mounted drive or unit,
  // which goes on using it.
  if (held == HOST_FILE_NONE) host_file_close(fd);
  return ok ? SettingWrite::Done : SettingWrite::Failed;
}

intptr_t setting_dlgproc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  static SettingContext* context = nullptr;
  if (message == WM_INITDIALOG) {
    context = reinterpret_cast<SettingContext*>(lparam);
    SettingContext& c = *context;
    // Over the page, as every dialog of the page: at the template's place
    // the dialog's top would stand above the screen's, out of reach.
    gui_center_window(dialog, c.owner);
    // A real drive has no image file to read: its flag comes from disk.settings, and the label
    // stays disabled.
    if (c.real) {
      gui_dlg_enable(dialog, SETTING_LABEL, false);
      gui_dlg_check(dialog, SETTING_PROTECT, disk.settings[c.row].real_write_protect != 0);
      return TRUE;
    }
    std::vector<uint8_t> head = read_head(c.path);
    c.kind = kind_of(head);
    bool editable = c.kind != ImageKind::Other && head.size() >= LABEL_AT + LABEL_SIZE;
    // A known signature on a file too short for the label field is treated as Other, so OK does
    // not write to it.
    if (!editable) c.kind = ImageKind::Other;
    if (editable) {
      const char* text = reinterpret_cast<const char*>(head.data() + LABEL_AT);
      // The length is bounded because a label that fills all 256 bytes has no NUL to stop at.
      gui_dlg_set_text(dialog, SETTING_LABEL, std::string(text, strnlen(text, LABEL_SIZE)));
    }
    bool wfd = c.kind == ImageKind::Wfd && head.size() > PROTECT_AT;
    if (c.kind == ImageKind::Wfd && !wfd) c.kind = ImageKind::Other;
    gui_dlg_check(dialog, SETTING_PROTECT, wfd && head[PROTECT_AT] != 0);
    gui_dlg_enable(dialog, SETTING_LABEL, editable);
    gui_dlg_enable(dialog, SETTING_PROTECT, wfd);
    return TRUE;
  }
  // Commands are ignored until WM_INITDIALOG has set the context.
  if (message != WM_COMMAND || !context) return FALSE;
  int id = static_cast<int>(wparam & 0xFFFF);
  if (id == SETTING_OK) {
    SettingContext& c = *context;
    bool protect = gui_dlg_checked(dialog, SETTING_PROTECT);
    if (c.real) {
      disk.settings[c.row].real_write_protect = protect ? 1 : 0;
    } else if (c.kind != ImageKind::Other &&
               write_setting(c, gui_dlg_text(dialog, SETTING_LABEL), protect) == SettingWrite::Failed) {
      show_failure(dialog);  // a refused file was named on the host's message line
    }
    gui_end_dialog(dialog, IDOK);
    return TRUE;
  }
  if (id == IDCANCEL) {
    gui_end_dialog(dialog, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

// A chosen name without an extension gets the dialog's.
std::string with_extension(const std::string& path, const std::string& extension) {
  // A dot counts only after the last slash. In "/a.b/disk" the dot is at 2 and the slash at 4, so
  // the extension is added; "/a/disk.img" is kept as it is.
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return has ? path : path + extension;
}

// The path of a new image; a file already there is replaced only when the
// user says so, since the image made there takes its place whole.
bool choose_new_path(WindowHandle owner, const char* filter, const char* pattern, const std::string& folder,
                     const char* extension, std::string* path) {
  GuiFileDialog dialog;
  dialog.save = true;
  dialog.ask_replace = true;
  dialog.title = filter;
  dialog.filters = {{filter, pattern}};
  dialog.folder = folder;
  // Skips the leading dot, ".WFD" becoming "WFD"; the extension passed in must therefore start
  // with one.
  dialog.default_extension = extension + 1;
  std::string chosen;
  if (!gui_file_dialog(owner, dialog, &chosen) || chosen.empty()) return false;
  *path = with_extension(chosen, extension);
  // Checked after the extension is added, since that can push a path over the limit: 257 bytes and
  // ".WFD" make 261, and 259 is the most that fits.
  if (disk_path_fits(*path)) return true;
  gui_message_box(owner, DISK_PATH_TOO_LONG, "", MB_OK | MB_ICONERROR);
  return false;
}

// The waiting messages of the dialog's thread, a few at a time.
void serve_messages(int count) {
  GuiMessage message;
  for (int i = 0; i < count && gui_peek_message(&message, true); ++i) {
    if (message.message == WM_QUIT) {
      // The quit message was taken off the queue here, so it is posted again for the outer message
      // loop to find.
      gui_post_quit_message(static_cast<int>(message.wparam));
      return;
    }
    gui_dispatch_message(message);
  }
}

void enable_all(WindowHandle dialog, std::initializer_list<int> ids, bool on) {
  for (int id : ids) gui_dlg_enable(dialog, id, on);
}

// Where the running creation dialog puts its path. Both opening functions set it before the dialog
// starts, and it is written through only after the image was made, so a cancel leaves the caller's
// string alone.
std::string* new_path_out = nullptr;

void fd_lists_follow(WindowHandle dialog) {
  bool copy = gui_dlg_checked(dialog, FD_COPY);
  gui_dlg_enable(dialog, FD_LETTER, copy);
  gui_dlg_enable(dialog, FD_KIND, copy);
}

// Makes the new floppy image; true when it was written.
bool make_fd_image(WindowHandle dialog, const std::string& path) {
  if (!gui_dlg_checked(dialog, FD_COPY)) {
    if (fdd_new_image(path)) return true;
    show_failure(dialog);
    return false;
  }
  // Anything but OK goes back to the dialog without a failure box, as nothing was tried yet.
  if (gui_message_box(dialog, "読み出すFDは必ずライトプロテクトして下さい", "Attention", MB_OKCANCEL) != IDOK)
    return false;
  // A negative selection is raised to row 0. Row numbers map straight to letters, row 2 giving
  // "C", so the list must stay filled in order from A to Z.
  int letter_row = std::max(gui_dlg_sel(dialog, FD_LETTER), 0);
  std::string letter(1, static_cast<char>('A' + letter_row));
  uint8_t kind = static_cast<uint8_t>(std::max(gui_dlg_sel(dialog, FD_KIND), 0));
  std::string base = disk.machine_config ? disk.machine_config->base_directory : "";
  bool copied = fdd_real_copy(fdd_real_device(base, letter), kind, path, [&](uint32_t track) {
    // Multiplied before dividing, as integer division would otherwise give 0: track 81 gives 8100
    // / 163 = 49.
    gui_dlg_set_pos(dialog, FD_PROGRESS, static_cast<int>(track * PROGRESS_MAX / COPY_TRACKS));
    serve_messages(MESSAGES_PER_TRACK);
  });
  if (!copied) show_failure(dialog);
  return copied;
}

intptr_t new_fd_dlgproc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_INITDIALOG) {
    gui_center_window(dialog, static_cast<WindowHandle>(lparam));
    for (char letter = 'A'; letter <= 'Z'; ++letter) gui_dlg_add_row(dialog, FD_LETTER, {std::string(1, letter)}, 0);
    // The row number is passed to fdd_real_copy as the kind, 0 for 1.23M and 1 for 1.44M, so the
    // order of these rows matters.
    gui_dlg_add_row(dialog, FD_KIND, {"1.23M"}, 0);
    gui_dlg_add_row(dialog, FD_KIND, {"1.44M"}, 0);
    gui_dlg_set_sel(dialog, FD_LETTER, 0);
    gui_dlg_set_sel(dialog, FD_KIND, 0);
    gui_dlg_set_range(dialog, FD_PROGRESS, 0, PROGRESS_MAX);
    gui_dlg_check_radio(dialog, FD_UNFORMATTED, FD_COPY, FD_UNFORMATTED);
    fd_lists_follow(dialog);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  int id = static_cast<int>(wparam & 0xFFFF);
  switch (id) {
    case FD_UNFORMATTED:
    case FD_COPY:
      fd_lists_follow(dialog);
      return TRUE;
    case NEW_START: {
      const std::initializer_list<int> controls = {FD_UNFORMATTED, FD_COPY, FD_LETTER, FD_KIND, NEW_START, NEW_CANCEL};
      // The copy dispatches messages while it runs, so START is disabled first to keep a second
      // press from beginning another copy.
      enable_all(dialog, controls, false);
      DiskConfig config;
      disk_config_read(config, disk.ini_path);
      std::string path;
      if (choose_new_path(dialog, "FD IMAGE(*.WFD)", "*.WFD", config.last_path_fdd, ".WFD", &path) &&
          make_fd_image(dialog, path)) {
        *new_path_out = path;
        gui_end_dialog(dialog, IDOK);
        return TRUE;
      }
      // The two lists are left out here because fd_lists_follow enables them only when the copy
      // button is chosen.
      enable_all(dialog, {FD_UNFORMATTED, FD_COPY, NEW_START, NEW_CANCEL}, true);
      fd_lists_follow(dialog);
      return TRUE;
    }
    case NEW_CANCEL:
    case IDCANCEL:
      gui_end_dialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

// A new WHD image of that many megabytes, the progress bar following the
// cylinders written.
bool make_hd_image(WindowHandle dialog, const std::string& path, int megabytes) {
  // Also keeps the divisor of the progress sum from being zero.
  if (megabytes <= 0) return false;
  uint32_t cylinders = static_cast<uint32_t>(megabytes) * HD_CYLINDERS_PER_MB;
  return hdd_new_image(path, static_cast<uint32_t>(megabytes), [&](uint32_t written) {
    // For 80 MB there are 640 cylinders, so 320 written gives 32000 / 640 = 50.
    gui_dlg_set_pos(dialog, HD_PROGRESS, static_cast<int>(written * PROGRESS_MAX / cylinders));
  });
}

intptr_t new_hd_dlgproc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  if (message == WM_INITDIALOG) {
    gui_center_window(dialog, static_cast<WindowHandle>(lparam));
    gui_dlg_set_text(dialog, HD_SIZE, std::to_string(HD_DEFAULT_MB));
    gui_dlg_set_range(dialog, HD_PROGRESS, 0, PROGRESS_MAX);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  int id = static_cast<int>(wparam & 0xFFFF);
  if (id == NEW_START) {
    enable_all(dialog, {HD_SIZE, NEW_START, NEW_CANCEL}, false);
    bool ok = false;
    int megabytes = gui_dlg_int(dialog, HD_SIZE, &ok);
    DiskConfig config;
    disk_config_read(config, disk.ini_path);
    std::string path;
    if (choose_new_path(dialog, "HD IMAGE(*.WHD)", "*.WHD", config.last_path_hdd, ".WHD", &path)) {
      if (ok && make_hd_image(dialog, path, megabytes)) {
        *new_path_out = path;
        gui_end_dialog(dialog, IDOK);
        return TRUE;
      }
      // Reached for a size that is no number or not positive as well as for a failed creation; a
      // cancelled file choice skips it.
      show_failure(dialog);
    }
    enable_all(dialog, {HD_SIZE, NEW_START, NEW_CANCEL}, true);
    return TRUE;
  }
  if (id == NEW_CANCEL || id == IDCANCEL) {
    gui_end_dialog(dialog, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Has to run before any of the opening functions below, which name their dialogs by these ids.
void disk_image_dialogs_register() {
  gui_register_dialog(whw_module(), SETTING_DIALOG, SETTING_TEMPLATE);
  gui_register_dialog(whw_module(), NEW_HD_DIALOG, NEW_HD_TEMPLATE);
  gui_register_dialog(whw_module(), NEW_FD_DIALOG, NEW_FD_TEMPLATE);
}

void disk_image_setting_dialog(WindowHandle owner, uint32_t row, const std::string& path) {
  // The row is tested first so that disk.settings is indexed only by floppy rows.
  SettingContext context{owner, row, path, row < DISK_FDD_SETTINGS && !disk.settings[row].image_mode, ImageKind::Other};
  gui_dialog_box(whw_module(), SETTING_DIALOG, owner, setting_dlgproc, reinterpret_cast<LParam>(&context));
}

bool disk_new_fd_image_dialog(WindowHandle owner, std::string* path) {
  new_path_out = path;
  return gui_dialog_box(whw_module(), NEW_FD_DIALOG, owner, new_fd_dlgproc, owner) == IDOK;
}

bool disk_new_hd_image_dialog(WindowHandle owner, std::string* path) {
  new_path_out = path;
  return gui_dialog_box(whw_module(), NEW_HD_DIALOG, owner, new_hd_dlgproc, owner) == IDOK;
}
