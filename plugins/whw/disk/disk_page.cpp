// The DISK page: its template, its refresh, its buttons, dropped files,
// the access lamps and the Quillmar start.
#include "plugins/whw/disk/disk_page.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/d88.h"
#include "platform/file.h"
#include "platform/gdi.h"
#include "platform/gui_dialog.h"
#include "platform/host.h"
#include "platform/input.h"
#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/disk/disk_image_dialogs.h"

namespace {

// Shows four drive rows in a dialog inside the host's tab control and turns button clicks and
// dropped files into changes of disk.image_path and disk.settings. A page command runs inside
// changing_media, which writes altered paths to the ini file, and refresh_now then rebuilds the
// rows from the shared disk state. Media changes are made under PageDriveLock. For a floppy in a
// running machine the removal is reported at once and the new medium follows after a delay. Lamp
// and refresh requests from other threads are posted, so that work stays on the page's own thread.
constexpr uint32_t WM_PAGE_REFRESH = WM_USER + 1;
constexpr uint32_t WM_PAGE_LAMP = WM_USER + 2;  // wparam drive, lparam on
constexpr uint32_t ROW_FD2 = 1;
constexpr uint32_t FLOPPY_ROWS = 2;
// The low two bits are free for the drive number that report_removal ORs in: drive 1 gives 0xC9.
constexpr uint8_t ST0_READY_CHANGE_OUT = 0xC8;
constexpr uint32_t INPUT_MOUSE_CAPTURED = 0x02;
// Covers the comment field, which ends at 16 + 256 = 272, and is also the buffer handed to the D88
// header helpers. A shorter file gets no label of its own.
constexpr size_t LABEL_BYTES = 288;
constexpr size_t COMMENT_AT = 16;
constexpr size_t COMMENT_SIZE = 256;
constexpr int LAMP_SIZE = 12;
constexpr int TAB_MARGIN = 4;
constexpr int TAB_ROW_HEIGHT = 24;
constexpr const char* NO_INFORMATION = "No Information";

// Each is 14 characters plus its terminator, so the compared 15 bytes end before the comment at
// offset 16.
constexpr const char* SIGNATURES[] = {"KvrFDDIMAGE.R0", "KvrFDDIMAGE.R1", "KvrHDDIMAGE.R0"};

// Row r of the page lies ROW_HEIGHT pixels below row r - 1.
constexpr int ROW_HEIGHT = 56;
constexpr int ROW_TOP = 8;
// The ids are a base plus r, so each group needs four consecutive ids. The New button gets its id
// separately because those ids have a gap. For r = 2 the label lies at y = 8 + 2 * 56 = 120 and
// the buttons at 140; the lamp, 6 pixels lower and 12 high, sits centred on the 24-pixel buttons.
#define DISK_ROW(r, eject_text, new_id)                                                                       \
  {DISK_PAGE_LABEL_FD1 + (r), WC_STATIC, "", 8, ROW_TOP + (r) * ROW_HEIGHT, 420, 16, 0},                       \
      {DISK_PAGE_PATH_FD1 + (r), WC_BUTTON, "", 8, ROW_TOP + (r) * ROW_HEIGHT + 20, 360, 24, BS_PUSHBUTTON}, \
      {DISK_PAGE_EJECT_FD1 + (r), WC_BUTTON, eject_text, 372, ROW_TOP + (r) * ROW_HEIGHT + 20, 64, 24,       \
       BS_PUSHBUTTON},                                                                                         \
      {new_id, WC_BUTTON, "New", 440, ROW_TOP + (r) * ROW_HEIGHT + 20, 64, 24, BS_PUSHBUTTON},               \
      {DISK_PAGE_LAMP_FD1 + (r), WC_STATIC, "", 510, ROW_TOP + (r) * ROW_HEIGHT + 26, LAMP_SIZE, LAMP_SIZE, 0}

// The last argument of a row must equal DISK_PAGE_NEW[r], since refresh_row and the command
// dispatch find the button through that table.
constexpr DialogControlTemplate PAGE_CONTROLS[] = {
    DISK_ROW(0, "Eject", 1017),
    DISK_ROW(1, "Eject", 1018),
    DISK_ROW(2, "Remove", 1020),
    DISK_ROW(3, "Remove", 1021),
    {DISK_PAGE_EDIT_HD1, WC_BUTTON, "Edit", 528, ROW_TOP + 2 * ROW_HEIGHT + 20, 56, 24, BS_PUSHBUTTON},
    {DISK_PAGE_EDIT_HD1 + 1, WC_BUTTON, "Edit", 528, ROW_TOP + 3 * ROW_HEIGHT + 20, 56, 24, BS_PUSHBUTTON},
};
#undef DISK_ROW
constexpr DialogTemplate PAGE_TEMPLATE = {"DISK", 0, 0, 600, 240, PAGE_CONTROLS};

// Filters of the open dialogs, as the host family has always shown them.
const std::vector<std::pair<std::string, std::string>> FD_FILTERS = {
    {"ALL SUPPORTED FD IMAGE",
     "*.WFD;*.KFD;*.D88;*.D98;*.HDM;*.HD4;*.HD5;*.HD9;*.DD6;*.DD9;*.HDB;*.DDB;*.HDB;*.H01;*.XDF;*.DUP;*.FLP;*.FDI"},
    {"KVR-WREN FD IMAGE", "*.WFD"},
    {"KVR FD IMAGE", "*.KFD"},
    {"D88 FD IMAGE", "*.D88;*.D98"},
    {"PILVOX FD IMAGE", "*.FDI"},
    {"ETC FD IMAGE", ";*.HDM;*.HD4;*.HD5;*.HD9;*.DD6;*.DD9;*.HDB;*.DDB;*.HDB;*.H01;*.XDF;*.DUP;*.FLP"},
    {"ALL FILES", "*.*"},
};
const std::vector<std::pair<std::string, std::string>> HD_FILTERS = {
    {"ALL SUPPORTED HD IMAGE", "*.WHD;*.KHD;*.HDI"},
    {"KVR-WREN HD IMAGE", "*.WHD"},
    {"KVR HD IMAGE", "*.KHD"},
    {"PILVOX HD IMAGE", "*.HDI"},
    {"ALL FILES", "*.*"},
};

// State of the one page. A zero window means there is no page, and the public functions test it
// before using the rest. Assigning Page{} is how the page is forgotten.
struct Page {
  WindowHandle window = 0;
  std::thread::id thread;
  BitmapHandle lit = 0;
  BitmapHandle dark = 0;
  WindowProc previous[DISK_PAGE_ROWS] = {};
  bool reentry_guard = false;
};
Page page;

// The page changes media only while no BIOS worker runs, and holds the
// drive lock meanwhile.
class PageDriveLock {
 public:
  // The mutex is released during each 1 ms sleep so that other threads can take it while the
  // worker finishes. The mutex is recursive and unlock drops one level only, so a thread must not
  // build this object while it already holds the lock and a worker may be running.
  PageDriveLock() : lock_(disk_drive_mutex()) {
    while (disk.worker_running) {
      lock_.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock_.lock();
    }
  }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

bool is_floppy(uint32_t row) { return row < FLOPPY_ROWS; }
// Hard disk rows hold image files only. Testing the row first also means disk.settings is read for
// rows 0 and 1 alone.
bool image_mode(uint32_t row) { return !is_floppy(row) || disk.settings[row].image_mode; }

// A lamp: a round light of LAMP_SIZE pixels in a dark frame.
std::vector<ColorRef> lamp_pixels(ColorRef light) {
  std::vector<ColorRef> pixels;
  constexpr int CENTRE2 = LAMP_SIZE - 1;  // twice the centre
  for (int y = 0; y < LAMP_SIZE; ++y)
    for (int x = 0; x < LAMP_SIZE; ++x) {
      int dx = 2 * x - CENTRE2, dy = 2 * y - CENTRE2;
      int d2 = dx * dx + dy * dy;
      pixels.push_back(d2 <= (LAMP_SIZE - 3) * (LAMP_SIZE - 3) ? light : gdi_rgb(0x40, 0x40, 0x40));
    }
  return pixels;
}

void register_resources() {
  static const std::vector<ColorRef> LIT = lamp_pixels(gdi_rgb(0xFF, 0x30, 0x20));
  static const std::vector<ColorRef> DARK = lamp_pixels(gdi_rgb(0x50, 0x10, 0x10));
  gui_register_dialog(whw_module(), DISK_PAGE_DIALOG, PAGE_TEMPLATE);
  gdi_register_bitmap(whw_module(), DISK_LAMP_LIT, BitmapData{LAMP_SIZE, LAMP_SIZE, LIT});
  gdi_register_bitmap(whw_module(), DISK_LAMP_DARK, BitmapData{LAMP_SIZE, LAMP_SIZE, DARK});
  disk_image_dialogs_register();
}

// A label shows '&' as itself, never as a mnemonic mark.
std::string plain_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

bool on_page_thread() { return page.window && std::this_thread::get_id() == page.thread; }

// The table's flag is preferred and the query function is the fallback. With neither supplied the
// host counts as windowed.
bool host_full_screen() {
  if (disk.fullscreen_table.full) return *disk.fullscreen_table.full != 0;
  if (disk.fullscreen_query.is_full) return disk.fullscreen_query.is_full() == 1;
  return false;
}

void host_redraw() {
  if (disk.fullscreen_table.redraw) {
    disk.fullscreen_table.redraw();
  } else if (disk.fullscreen_query.redraw) {
    disk.fullscreen_query.redraw();
  }
}

// Runs on the page's thread, from the dialog procedure. Other threads go through disk_access_lamp.
void set_lamp(uint32_t drive, bool on) {
  WindowHandle item = gui_dlg_item(page.window, DISK_PAGE_LAMP_FD1 + static_cast<int>(drive));
  gui_send_message(item, STM_SETIMAGE, IMAGE_BITMAP, static_cast<LParam>(on ? page.lit : page.dark));
  // The timer id is drive + 1, so drive 0 uses timer 1. WM_TIMER subtracts the one again to find
  // the lamp to darken.
  if (on) gui_set_timer(page.window, drive + 1, DISK_LAMP_MS, nullptr);
}

// Sets captions and enabled states from the disk state. The New button's caption is more than
// display: new_or_setting reads it back to choose between "Setting" and "New", so the two must
// keep the same wording.
void refresh_row(uint32_t row) {
  WindowHandle w = page.window;
  int r = static_cast<int>(row);
  bool ready = disk.bios_ready != 0;
  bool floppy = is_floppy(row);
  int label = DISK_PAGE_LABEL_FD1 + r, path_button = DISK_PAGE_PATH_FD1 + r, eject = DISK_PAGE_EJECT_FD1 + r;
  int new_button = DISK_PAGE_NEW[row];
  // Meaningful for rows 2 and 3 only, giving 1022 and 1023. For row 0 it would be 1020, which is
  // the New button of the first hard disk, so it is used only after a check that the row is no
  // floppy.
  int edit = DISK_PAGE_EDIT_HD1 + r - 2;
  if (!image_mode(row)) {
    const DriveSetting& s = disk.settings[row];
    // Drive letter B with a nonzero kind reads "FD Drive - B ( 1.44M )".
    gui_dlg_set_text(w, label, "FD Drive - " + s.drive_letter + " ( " + (s.drive_kind ? "1.44M" : "1.23M") + " )");
    gui_dlg_set_text(w, path_button, "");
    // Disabling the path button also refuses dropped files, because disk_page_drop_proc asks
    // whether it is enabled.
    gui_dlg_enable(w, path_button, false);
    gui_dlg_set_text(w, eject, s.real_media ? "Eject" : "Set");
    gui_dlg_enable(w, eject, true);
    gui_dlg_set_text(w, new_button, "Setting");
    gui_dlg_enable(w, new_button, s.real_media != 0);
    return;
  }
  const std::string& path = disk.image_path[row];
  bool opens = false;
  std::string text = path.empty() ? std::string() : disk_page_image_label(path, &opens);
  if (opens) {
    gui_dlg_set_text(w, path_button, path);
    gui_dlg_set_text(w, new_button, "Setting");
    gui_dlg_set_text(w, label, plain_label(text));
    if (floppy) gui_dlg_set_text(w, eject, "Eject");
    // Once the machine runs, only floppies can be exchanged; a hard disk's Remove and path buttons
    // are greyed until then.
    gui_dlg_enable(w, eject, floppy || !ready);
    gui_dlg_enable(w, path_button, floppy || !ready);
    gui_dlg_enable(w, new_button, true);
    if (!floppy) {
      DiskConfig config;
      disk_config_read(config, disk.ini_path);
      std::string program = disk_config_quillmar_path(config);
      // Opening and closing the program file is the test for its presence. Edit needs that and a
      // machine that is not running yet.
      int fd = program.empty() ? HOST_FILE_NONE : host_file_open(program, HostFileOpen::RegularRead);
      if (fd != HOST_FILE_NONE) host_file_close(fd);
      gui_dlg_enable(w, edit, !ready && fd != HOST_FILE_NONE);
    }
    return;
  }
  gui_dlg_set_text(w, path_button, "");
  gui_dlg_set_text(w, label, "");
  gui_dlg_set_text(w, new_button, "New");
  if (floppy) gui_dlg_set_text(w, eject, "Eject");
  // Nothing to eject or remove.
  gui_dlg_enable(w, eject, false);
  gui_dlg_enable(w, new_button, floppy || !ready);
  gui_dlg_enable(w, path_button, floppy || !ready);
  if (!floppy) gui_dlg_enable(w, edit, false);
}

void refresh_now() {
  if (!page.window) return;
  // The paths and settings change on the emulation thread too.
  DiskDriveLock lock;
  for (uint32_t row = 0; row < DISK_PAGE_ROWS; ++row) refresh_row(row);
}

// The medium leaves the drive; a running machine sees the ready change.
void report_removal(uint32_t drive) {
  fdd_close(*disk.drives[drive]);
  upd765_ready_change(*disk.fdc, drive, static_cast<uint8_t>(ST0_READY_CHANGE_OUT | drive));
}

// Toggles the row; the caller holds PageDriveLock. An image row is simply emptied, while a real
// drive switches between having its medium and not having it.
void eject_or_set(uint32_t row) {
  bool ready = disk.bios_ready != 0;
  if (image_mode(row)) {
    // An empty floppy row reports nothing, as no medium leaves, and hard disks have no ready
    // change.
    if (ready && is_floppy(row) && !disk.image_path[row].empty()) report_removal(row);
    disk.image_path[row].clear();
    return;
  }
  DriveSetting& s = disk.settings[row];
  if (s.real_media) {
    s.real_media = 0;
    if (ready) report_removal(row);
    disk.image_path[row].clear();
  } else {
    s.real_media = 1;
    // Before the machine runs there is nothing to delay, so only the state is set.
    if (ready) disk.insert_delay[row] = DISK_INSERT_DELAY;
    // For a real drive the path field holds the drive letter in place of a file name.
    disk.image_path[row] = s.drive_letter;
  }
}

// A path the fields cannot hold is refused with a message, never cut.
bool path_acceptable(WindowHandle owner, const std::string& path) {
  if (disk_path_fits(path)) return true;
  gui_message_box(owner, DISK_PATH_TOO_LONG, "", MB_OK | MB_ICONERROR);
  return false;
}

// Puts a chosen image in the row's drive.
void take_image(uint32_t row, const std::string& path) {
  PageDriveLock lock;
  // The old image goes first, so a running machine sees an empty drive for DISK_INSERT_DELAY ticks
  // before the new disk appears, even when the same file is chosen again.
  eject_or_set(row);
  disk.image_path[row] = path;
  if (is_floppy(row) && disk.bios_ready) disk.insert_delay[row] = DISK_INSERT_DELAY;
}

// Keeps the trailing slash: "/images/a.d88" gives "/images/". A bare file name gives an empty
// folder.
std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void open_image_dialog(uint32_t row) {
  bool floppy = is_floppy(row);
  WindowHandle owner = page.window;
  bool full = false, released = false;
  if (disk.bios_ready) {
    full = host_full_screen();
    // In full screen the dialog belongs to the machine's main window, not to the page.
    if (full && disk.machine_config) owner = disk.machine_config->main_window;
    ScreenService* screen = disk.host ? disk.host->screen : nullptr;
    // A captured mouse could not work the dialog. The capture is released here, and the flag makes
    // sure it is restored only if it was taken away.
    if (screen && screen->get_input_state && (screen->get_input_state() & INPUT_MOUSE_CAPTURED)) {
      input_cursor_capture(false);
      released = true;
    }
  }
  DiskConfig config;
  disk_config_read(config, disk.ini_path);
  GuiFileDialog dialog;
  dialog.title = "Open";
  dialog.filters = floppy ? FD_FILTERS : HD_FILTERS;
  dialog.folder = floppy ? config.last_path_fdd : config.last_path_hdd;
  std::string path;
  if (gui_file_dialog(owner, dialog, &path)) {
    // Checked before take_image, so a refused path leaves the present image in its drive.
    if (path_acceptable(owner, path)) {
      take_image(row, path);
      disk_config_update(disk.ini_path, [&](DiskConfig& now) {
        (floppy ? now.last_path_fdd : now.last_path_hdd) = folder_of(path);
      });
    }
  } else if (disk.bios_ready && full) {
    // In full screen, cancelling the dialog ejects the row; in a window it leaves the row alone.
    PageDriveLock lock;
    eject_or_set(row);
  }
  if (released) input_cursor_capture(true);
  refresh_now();
  host_redraw();
}

void new_or_setting(uint32_t row) {
  WindowHandle w = page.window;
  bool floppy = is_floppy(row);
  if (gui_dlg_text(w, DISK_PAGE_NEW[row]) == "Setting") {
    // Kept because eject_or_set clears the path before the dialog runs.
    std::string saved = disk.image_path[row];
    {
      // The inner block ends the lock before the dialog opens; held longer, it would block the
      // other users of the drives for as long as the dialog stays up.
      PageDriveLock lock;
      eject_or_set(row);
    }
    disk_image_setting_dialog(w, row, saved);
    PageDriveLock lock;
    // The path returns whatever the dialog did, so changing_media finds it unchanged and writes
    // nothing to the ini file for it.
    disk.image_path[row] = saved;
    // eject_or_set switched the real drive to "no medium" above, and this undoes it.
    if (floppy && !disk.settings[row].image_mode) disk.settings[row].real_media = 1;
    if (floppy && disk.bios_ready) disk.insert_delay[row] = DISK_INSERT_DELAY;
    return;
  }
  std::string made;
  bool created = floppy ? disk_new_fd_image_dialog(w, &made) : disk_new_hd_image_dialog(w, &made);
  if (!created) return;
  if (!path_acceptable(w, made)) return;
  take_image(row, made);
}

// Unit 0 or 1 is a hard disk, whose paths follow the two floppies, hence the index 2 + unit.
void run_editor(uint32_t unit) {
  DiskConfig config;
  disk_config_read(config, disk.ini_path);
  std::vector<std::string> argv = {disk_config_quillmar_path(config), disk.image_path[2 + unit], "/S"};
  // Other threads' calls into this thread are served while it waits.
  host_run_program(argv, [] {
    GuiMessage message;
    gui_peek_message(&message, false);
  });
}

// Runs a command under the guard: a dialog the page opened keeps the page's
// buttons from starting a second one.
template <typename Fn>
void guarded(Fn fn) {
  // A command arriving while another is under way is dropped, not queued.
  if (page.reentry_guard) return;
  page.reentry_guard = true;
  fn();
  page.reentry_guard = false;
}

void write_image_paths() {
  disk_config_update(disk.ini_path, [](DiskConfig& config) {
    for (uint32_t i = 0; i < DISK_IMAGE_PATHS; ++i) config.image_paths[i] = disk.image_path[i];
  });
}

// Runs a command of the page; the images it changed are written at once,
// so a reset, a save of the settings and the next start find what the
// user chose.
template <typename Fn>
void changing_media(Fn fn) {
  // A snapshot lets the command change paths anywhere beneath it, without each place having to
  // remember to save.
  std::string before[DISK_IMAGE_PATHS];
  std::copy(std::begin(disk.image_path), std::end(disk.image_path), before);
  fn();
  if (std::equal(std::begin(before), std::end(before), std::begin(disk.image_path))) return;
  disk_config_update(disk.ini_path, [&](DiskConfig& config) {
    // Entries the command left alone keep whatever the ini file holds.
    for (uint32_t i = 0; i < DISK_IMAGE_PATHS; ++i)
      if (disk.image_path[i] != before[i]) config.image_paths[i] = disk.image_path[i];
  });
}

intptr_t disk_page_dlgproc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG:
      // Must come first, since set_lamp and refresh_now reach the controls through page.window.
      page.window = dialog;
      page.lit = gdi_load_bitmap(whw_module(), DISK_LAMP_LIT);
      page.dark = gdi_load_bitmap(whw_module(), DISK_LAMP_DARK);
      for (uint32_t drive = 0; drive < DISK_PAGE_ROWS; ++drive) set_lamp(drive, false);
      refresh_now();
      return TRUE;
    case WM_COMMAND: {
      // The low word is the control id; the high word carries the notification code.
      int id = static_cast<int>(wparam & 0xFFFF);
      changing_media([&] {
        if (id >= DISK_PAGE_EJECT_FD1 && id < DISK_PAGE_EJECT_FD1 + 4) {
          PageDriveLock lock;
          // Subtracting the first id gives the row: 1003 - 1001 = 2, the first hard disk.
          eject_or_set(static_cast<uint32_t>(id - DISK_PAGE_EJECT_FD1));
        } else if (id >= DISK_PAGE_PATH_FD1 && id < DISK_PAGE_PATH_FD1 + 4) {
          guarded([&] { open_image_dialog(static_cast<uint32_t>(id - DISK_PAGE_PATH_FD1)); });
        } else if (id == DISK_PAGE_EDIT_HD1 || id == DISK_PAGE_EDIT_HD1 + 1) {
          guarded([&] { run_editor(static_cast<uint32_t>(id - DISK_PAGE_EDIT_HD1)); });
        } else {
          // The New ids skip 1019, so they are looked up in the table instead of being computed.
          for (uint32_t row = 0; row < DISK_PAGE_ROWS; ++row)
            if (id == DISK_PAGE_NEW[row]) guarded([&] { new_or_setting(row); });
        }
      });
      refresh_now();
      return TRUE;
    }
    case WM_TIMER:
      if (wparam >= 1 && wparam <= DISK_PAGE_ROWS) {
        // Timers repeat until killed; stopping it here makes the lamp's delay run once.
        gui_kill_timer(dialog, wparam);
        set_lamp(static_cast<uint32_t>(wparam - 1), false);
      }
      return TRUE;
    case WM_PAGE_REFRESH:
      refresh_now();
      return TRUE;
    case WM_PAGE_LAMP:
      if (wparam < DISK_PAGE_ROWS) set_lamp(static_cast<uint32_t>(wparam), lparam != 0);
      return TRUE;
    case WM_DESTROY:
      // The paths are saved first, and the page is forgotten only after its bitmaps are deleted,
      // because Page{} loses their handles.
      write_image_paths();
      if (page.lit) gdi_delete_bitmap(page.lit);
      if (page.dark) gdi_delete_bitmap(page.dark);
      page = Page{};
      gui_post_quit_message(0);
      return TRUE;
    default:
      return FALSE;
  }
}

// The path buttons take dropped image files.
LResult disk_page_drop_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  int id = gui_dlg_ctrl_id(window);
  // The subtraction is unsigned, so an id below the first path button wraps to a huge value and
  // the single comparison with DISK_PAGE_ROWS rejects both sides.
  uint32_t row = static_cast<uint32_t>(id - DISK_PAGE_PATH_FD1);
  WindowProc previous = row < DISK_PAGE_ROWS ? page.previous[row] : nullptr;
  if (message != WM_DROPFILES || row >= DISK_PAGE_ROWS) return gui_call_window_proc(previous, window, message, wparam, lparam);
  uintptr_t drop = wparam;
  // Only the first of several dropped files is used. The name is fetched before gui_drag_finish,
  // which ends the use of the drop handle.
  std::string path = gui_drag_query_count(drop) > 0 ? gui_drag_query_file(drop, 0) : std::string();
  // Comes before the refusals below, so a refused drop is released as well.
  gui_drag_finish(drop);
  // A disabled button takes no drop, as it takes no click.
  if (page.reentry_guard || path.empty() || !gui_dlg_enabled(page.window, id)) return 0;
  changing_media([&] {
    guarded([&] {
      if (path_acceptable(page.window, path)) take_image(row, path);
    });
  });
  refresh_now();
  return 0;
}

// The page goes when the plug-in goes.
struct PageTeardown {
  ~PageTeardown() { disk_page_close(); }
} page_teardown;

}  // namespace

// The opens argument is written unconditionally and must not be null. It separates a file that
// cannot be opened from one that merely has no label.
std::string disk_page_image_label(const std::string& path, bool* opens) {
  *opens = false;
  int fd = host_file_open(path, HostFileOpen::RegularRead);
  if (fd == HOST_FILE_NONE) return std::string();
  *opens = true;
  uint8_t head[LABEL_BYTES] = {};
  bool whole = host_file_read(fd, head, sizeof head) == static_cast<int64_t>(sizeof head);
  int64_t size = host_file_size(fd);
  host_file_close(fd);
  if (!whole) return NO_INFORMATION;
  const char* text = reinterpret_cast<const char*>(head);
  for (const char* signature : SIGNATURES)
    if (std::memcmp(head, signature, std::strlen(signature) + 1) == 0) {
      // The length is capped at 256, so a comment filling its whole field needs no terminator.
      std::string comment(text + COMMENT_AT, strnlen(text + COMMENT_AT, COMMENT_SIZE));
      return comment.empty() ? NO_INFORMATION : comment;
    }
  std::string name = d88_name(head);
  // The size in the header must equal the file's real size; otherwise arbitrary bytes of some
  // other format could be shown as a disk name.
  if (static_cast<int64_t>(d88_disk_size(head)) == size && !name.empty()) return name;
  return NO_INFORMATION;
}

WindowHandle disk_fast_gui(WindowHandle tab, int index) {
  // Both start empty, so the page counts as windowed and host_redraw does nothing until one is
  // filled in.
  disk.fullscreen_table = FullscreenTable{};
  disk.fullscreen_query = FullscreenQuery{};
  register_resources();
  gui_tab_insert_item(tab, index, "DISK");
  // Set before the dialog exists, because on_page_thread relies on it as soon as WM_INITDIALOG has
  // stored the window.
  page.thread = std::this_thread::get_id();
  WindowHandle window = gui_create_dialog(whw_module(), DISK_PAGE_DIALOG, tab, disk_page_dlgproc, 0);
  if (!window) return 0;
  // The page lies inside the tab control, below its row of tabs.
  int tab_rect[4];
  // A tab control at (100, 50) puts the page at (104, 74).
  if (gui_get_window_rect(tab, tab_rect)) gui_set_window_pos(window, tab_rect[0] + TAB_MARGIN, tab_rect[1] + TAB_ROW_HEIGHT);
  for (uint32_t row = 0; row < DISK_PAGE_ROWS; ++row) {
    WindowHandle button = gui_dlg_item(window, DISK_PAGE_PATH_FD1 + static_cast<int>(row));
    // The former procedure is kept per row, since disk_page_drop_proc hands it the messages it
    // does not treat itself.
    page.previous[row] = gui_set_window_proc(button, disk_page_drop_proc);
  }
  return window;
}

WindowHandle disk_page_window() { return page.window; }

void disk_page_close() {
  // Destroying the window runs WM_DESTROY, which saves the paths and resets the page. The reset
  // below covers a window that had already gone, and a second call finds nothing to do.
  if (page.window && gui_is_window(page.window)) gui_destroy_window(page.window);
  page = Page{};
}

void disk_page_command(int id) {
  // Sent, not posted, so the call returns after the command is done, including a dialog it opens.
  if (page.window) gui_send_message(page.window, WM_COMMAND, static_cast<WParam>(id), 0);
}

void disk_access_lamp(uint32_t drive, bool on) {
  if (!page.window || drive >= DISK_PAGE_ROWS) return;
  // Posted, so a thread that is busy with a disk access does not wait for the window.
  gui_post_message(page.window, WM_PAGE_LAMP, drive, on ? 1 : 0);
}

void disk_page_refresh() {
  // The page's own thread refreshes at once and sees the result on return; another thread's
  // request takes effect when the page handles its messages.
  if (on_page_thread()) {
    refresh_now();
  } else if (page.window) {
    gui_post_message(page.window, WM_PAGE_REFRESH, 0, 0);
  }
}

// Only lights the lamp; the timer started by set_lamp darkens it.
void disk_page_lamp_fdd(uint32_t unit) { disk_access_lamp(unit, true); }
