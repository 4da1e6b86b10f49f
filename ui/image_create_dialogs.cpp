// The dialogs that ask for a new image's kind and size: floppy disk type
// and format, hard-disk size with a progress bar while it is written, and
// the IC card size. Each writes through the image writers.
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/app.h"
#include "platform/gui_dialog.h"
#include "ui/image_create.h"
#include "ui/number_box.h"

namespace {

// Shared by the labels and group boxes, which no code here looks up.
constexpr int ID_STATIC = -1;

// Floppy dialog.
constexpr int ID_FD_2HD_12 = 1185;
constexpr int ID_FD_2HD_144 = 1186;
// The four type buttons keep consecutive ids, 1185 to 1188, because fd_proc names them to
// gui_dlg_check_radio as a first-to-last range.
constexpr int ID_FD_2DD_640 = 1187;
constexpr int ID_FD_2DD_720 = 1188;
constexpr int ID_FD_FORMAT = 1189;

struct FloppyChoice {
  int id;
  int32_t type;
};
// Pairs each button with the type code that ui_fd_image_write takes. The codes don't follow the
// button order (1.44MB is 3, 640KB is 0), so a type can't be worked out from the id.
constexpr FloppyChoice FLOPPY_CHOICES[] = {
    {ID_FD_2HD_12, 1},
    {ID_FD_2HD_144, 3},
    {ID_FD_2DD_640, 0},
    {ID_FD_2DD_720, 2},
};
// The type a Request holds before OK is pressed. It matches the 2HD/1.2MB button that fd_proc
// checks at the start, so change the two together.
constexpr int32_t FLOPPY_FIRST_TYPE = 1;

constexpr uint32_t RADIO = BS_AUTORADIOBUTTON;
// WS_GROUP opens a new group, and the plain RADIO buttons after it belong to that group, so
// checking one clears the others. The check box and OK carry it too, which closes the group before
// them.
constexpr uint32_t FIRST_RADIO = BS_AUTORADIOBUTTON | WS_GROUP;
constexpr uint32_t CHECK = BS_AUTOCHECKBOX | WS_GROUP;
constexpr uint32_t OK_BUTTON = BS_DEFPUSHBUTTON | WS_GROUP;

// The Japanese and English tables use the same control ids, so one dialog procedure serves both
// languages. A control added to one table is needed in the other as well.
constexpr DialogControlTemplate FD_JAPANESE_CONTROLS[] = {
    {ID_STATIC, WC_BUTTON, "作成するディスクイメージ", 8, 8, 244, 112, BS_GROUPBOX},
    {ID_FD_2HD_12, WC_BUTTON, "2HD/1.2MB(&2)", 20, 28, 200, 18, FIRST_RADIO},
    {ID_FD_2HD_144, WC_BUTTON, "2HD/1.44MB(&4)", 20, 50, 200, 18, RADIO},
    {ID_FD_2DD_640, WC_BUTTON, "2DD/640KB(&6)", 20, 72, 200, 18, RADIO},
    {ID_FD_2DD_720, WC_BUTTON, "2DD/720KB(&7)", 20, 94, 200, 18, RADIO},
    {ID_FD_FORMAT, WC_BUTTON, "簡易MS-DOSフォーマット(&F)", 12, 128, 236, 18, CHECK},
    {IDOK, WC_BUTTON, "OK", 56, 156, 68, 24, OK_BUTTON},
    {IDCANCEL, WC_BUTTON, "キャンセル", 136, 156, 68, 24, BS_PUSHBUTTON},
};
constexpr DialogControlTemplate FD_ENGLISH_CONTROLS[] = {
    {ID_STATIC, WC_BUTTON, "Type of the FD image to create", 8, 8, 244, 112, BS_GROUPBOX},
    {ID_FD_2HD_12, WC_BUTTON, "2HD/1.&2MB", 20, 28, 200, 18, FIRST_RADIO},
    {ID_FD_2HD_144, WC_BUTTON, "2HD/1.&44MB", 20, 50, 200, 18, RADIO},
    {ID_FD_2DD_640, WC_BUTTON, "2DD/&640KB", 20, 72, 200, 18, RADIO},
    {ID_FD_2DD_720, WC_BUTTON, "2DD/&720KB", 20, 94, 200, 18, RADIO},
    {ID_FD_FORMAT, WC_BUTTON, "MS-DOS &formatted", 12, 128, 236, 18, CHECK},
    {IDOK, WC_BUTTON, "OK", 56, 156, 68, 24, OK_BUTTON},
    {IDCANCEL, WC_BUTTON, "Cancel", 136, 156, 68, 24, BS_PUSHBUTTON},
};
constexpr DialogTemplate FD_JAPANESE = {"フロッピーディスクイメージの作成", 0, 0, 260, 188, FD_JAPANESE_CONTROLS};
constexpr DialogTemplate FD_ENGLISH = {"Create an FD Image File", 0, 0, 260, 188, FD_ENGLISH_CONTROLS};

// Hard-disk dialog.
constexpr int ID_HD_SIZE = 1137;
constexpr int ID_HD_SPIN = 1138;
constexpr int ID_HD_CREATING = 1139;
constexpr int ID_HD_PROGRESS = 1140;
constexpr uint32_t HD_FIRST_SIZE_MB = 40;

// The progress label and bar start disabled and are enabled by hd_write once a size is accepted.
constexpr DialogControlTemplate HD_JAPANESE_CONTROLS[] = {
    {ID_STATIC, WC_STATIC, "作成するHDイメージの容量", 12, 12, 276, 16, 0},
    {ID_HD_SIZE, WC_EDIT, "", 12, 32, 80, 20, 0},
    {ID_HD_SPIN, WC_UPDOWN, "", 92, 32, 36, 20, 0},
    {ID_STATIC, WC_STATIC, "MB", 134, 34, 30, 16, 0},
    {ID_STATIC, WC_STATIC, "10MB以上の容量を指定してください", 12, 58, 276, 16, 0},
    {ID_STATIC, WC_STATIC, "イメージ作成先のメディアの空き容量が十分にあることを確認してください", 12, 78, 276, 32, 0},
    {ID_HD_CREATING, WC_STATIC, "作成中です…", 12, 116, 80, 16, WS_DISABLED},
    {ID_HD_PROGRESS, WC_PROGRESS, "", 96, 116, 192, 16, WS_DISABLED},
    {IDOK, WC_BUTTON, "OK", 76, 142, 68, 24, OK_BUTTON},
    {IDCANCEL, WC_BUTTON, "キャンセル", 156, 142, 68, 24, BS_PUSHBUTTON},
};
constexpr DialogControlTemplate HD_ENGLISH_CONTROLS[] = {
    {ID_STATIC, WC_STATIC, "HD image size", 12, 12, 276, 16, 0},
    {ID_HD_SIZE, WC_EDIT, "", 12, 32, 80, 20, 0},
    {ID_HD_SPIN, WC_UPDOWN, "", 92, 32, 36, 20, 0},
    {ID_STATIC, WC_STATIC, "MB", 134, 34, 30, 16, 0},
    {ID_STATIC, WC_STATIC, "Make sure that the distination media has enough free space.", 12, 78, 276, 32, 0},
    {ID_HD_CREATING, WC_STATIC, "Creating...", 12, 116, 80, 16, WS_DISABLED},
    {ID_HD_PROGRESS, WC_PROGRESS, "", 96, 116, 192, 16, WS_DISABLED},
    {IDOK, WC_BUTTON, "OK", 76, 142, 68, 24, OK_BUTTON},
    {IDCANCEL, WC_BUTTON, "Cancel", 156, 142, 68, 24, BS_PUSHBUTTON},
};
constexpr DialogTemplate HD_JAPANESE = {"HDイメージの作成", 0, 0, 300, 176, HD_JAPANESE_CONTROLS};
constexpr DialogTemplate HD_ENGLISH = {"Create a HD Image File", 0, 0, 300, 176, HD_ENGLISH_CONTROLS};

// IC card dialog.
constexpr int ID_ICM_SMALL = 1230;
constexpr int ID_ICM_LARGE = 1231;

constexpr DialogControlTemplate ICM_JAPANESE_CONTROLS[] = {
    {ID_STATIC, WC_BUTTON, "作成するカードの容量", 8, 8, 204, 68, BS_GROUPBOX},
    {ID_ICM_SMALL, WC_BUTTON, "8MB(&8)", 20, 28, 180, 18, FIRST_RADIO},
    {ID_ICM_LARGE, WC_BUTTON, "16MB(&1)", 20, 50, 180, 18, RADIO},
    {IDOK, WC_BUTTON, "OK", 36, 88, 68, 24, OK_BUTTON},
    {IDCANCEL, WC_BUTTON, "キャンセル", 116, 88, 68, 24, BS_PUSHBUTTON},
};
constexpr DialogControlTemplate ICM_ENGLISH_CONTROLS[] = {
    {ID_STATIC, WC_BUTTON, "Size of the card to create", 8, 8, 204, 68, BS_GROUPBOX},
    {ID_ICM_SMALL, WC_BUTTON, "&8MB", 20, 28, 180, 18, FIRST_RADIO},
    {ID_ICM_LARGE, WC_BUTTON, "&16MB", 20, 50, 180, 18, RADIO},
    {IDOK, WC_BUTTON, "OK", 36, 88, 68, 24, OK_BUTTON},
    {IDCANCEL, WC_BUTTON, "Cancel", 116, 88, 68, 24, BS_PUSHBUTTON},
};
constexpr DialogTemplate ICM_JAPANESE = {"ICメモリカードイメージの作成", 0, 0, 220, 120, ICM_JAPANESE_CONTROLS};
constexpr DialogTemplate ICM_ENGLISH = {"Create an IC Card Image File", 0, 0, 220, 120, ICM_ENGLISH_CONTROLS};

// Relies on each English template being registered one above its Japanese id: 144 becomes 145 for
// the hard-disk dialog.
int language_id(int japanese_id) { return app_ui_english ? japanese_id + 1 : japanese_id; }

// WM_COMMAND packs two numbers into wparam: the control's id in the low 16 bits and the
// notification code in the next 16.
int command_id(WParam wparam) { return static_cast<int>(wparam & 0xFFFF); }
uint32_t command_code(WParam wparam) { return static_cast<uint32_t>(wparam >> 16) & 0xFFFF; }

// What the open dialog was asked to make and what it chose (these dialogs
// never open one over another).
struct Request {
  WindowHandle owner;
  // Read by hd_write alone. The floppy image is written after its dialog has closed, from the
  // caller's own path, and the card size dialog leaves this empty.
  std::string path;
  int32_t type = FLOPPY_FIRST_TYPE;
  bool formatted = false;
  // The hard-disk size being written, or the card size picked. It stays 0 if nothing was accepted.
  uint32_t megabytes = 0;
  bool writing = false;    // the hard disk image is being written
  bool cancelled = false;  // the user cancelled while it was
  bool written = false;    // the whole image was written
};
// The way the dialog procedures reach their Request, since run passes them no start parameter. It
// is null except while run has a dialog open.
Request* open_request = nullptr;

// Only records the choice in the open Request. ui_fd_image_create does the writing once the dialog
// has ended.
intptr_t fd_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam) {
  switch (message) {
    case WM_INITDIALOG:
      gui_dlg_check_radio(dialog, ID_FD_2HD_12, ID_FD_2DD_720, ID_FD_2HD_12);
      gui_dlg_check(dialog, ID_FD_FORMAT, false);
      gui_center_window(dialog, open_request->owner);
      return TRUE;
    case WM_COMMAND:
      if (command_id(wparam) == IDOK) {
        Request* request = open_request;
        // One button of the group is checked, so one entry sets the type.
        for (const FloppyChoice& choice : FLOPPY_CHOICES) {
          if (gui_dlg_checked(dialog, choice.id)) request->type = choice.type;
        }
        request->formatted = gui_dlg_checked(dialog, ID_FD_FORMAT);
        gui_end_dialog(dialog, IDOK);
      } else if (command_id(wparam) == IDCANCEL) {
        gui_end_dialog(dialog, IDCANCEL);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// The window stays answerable while a large image is written. The quit
// message stops the write, as Cancel does, and goes on to the loops outside.
void dispatch_waiting_messages(Request* request) {
  GuiMessage message;
  // Ends as soon as no message is waiting, so the write goes on without a pause.
  while (gui_peek_message(&message, true)) {
    if (message.message == WM_QUIT) {
      request->cancelled = true;
      // The peek took the quit message off the queue, so it is posted again with the same exit
      // code. The return must follow at once, or this loop would fetch the new one again and never
      // end.
      gui_post_quit_message(static_cast<int>(message.wparam));
      return;
    }
    // This can call hd_proc again while hd_write is still running below it, which is how a Cancel
    // click gets noticed during the write.
    gui_dispatch_message(message);
  }
}

// The controls that choose what to write are shut while it is written.
constexpr int HD_CHOICE_CONTROLS[] = {ID_HD_SIZE, ID_HD_SPIN, IDOK};

// Runs the whole write inside the handling of the OK click. The progress callback dispatches
// waiting messages, so hd_proc is entered again meanwhile, and the Request's writing and cancelled
// flags carry the state between the two.
void hd_write(WindowHandle dialog) {
  Request* request = open_request;
  uint32_t megabytes = 0;
  if (ui_hd_image_size_from_text(gui_dlg_text(dialog, ID_HD_SIZE), &megabytes) != TypedNumber::IN_RANGE) {
    // Refused, whether no number or one out of range: the dialog stays for
    // another size.
    ui_number_refused(HD_IMAGE_MIN_MB, HD_IMAGE_MAX_MB, 0);
    return;
  }
  // The box shows the size written: one below the minimum becomes it.
  request->megabytes = megabytes;
  gui_dlg_set_int(dialog, ID_HD_SIZE, static_cast<int>(megabytes));
  gui_dlg_set_pos(dialog, ID_HD_SPIN, static_cast<int>(megabytes));
  for (int id : HD_CHOICE_CONTROLS) gui_dlg_enable(dialog, id, false);
  gui_dlg_enable(dialog, ID_HD_CREATING, true);
  gui_dlg_enable(dialog, ID_HD_PROGRESS, true);
  // The range is in megabytes, so the callback can pass its count on as the bar's position: 20 of
  // 40 stands halfway.
  gui_dlg_set_range(dialog, ID_HD_PROGRESS, 0, static_cast<int>(megabytes));
  // Must be set before the write starts, because hd_proc reads it to tell a Cancel that stops the
  // write from one that closes the dialog.
  request->writing = true;
  // The bar stands where the write got to, also when it was cancelled.
  request->written = ui_hd_image_write(request->path, megabytes, [dialog, request](uint32_t done, uint32_t) {
    gui_dlg_set_pos(dialog, ID_HD_PROGRESS, static_cast<int>(done));
    // Messages are handled before the flag is tested, so a Cancel waiting in the queue stops the
    // write at this step and not at the next.
    dispatch_waiting_messages(request);
    return !request->cancelled;
  });
  request->writing = false;
  // The dialog is ended here and not by Cancel, because the write still uses it until it returns.
  // A failed write closes it as well, with the result of a cancel.
  gui_end_dialog(dialog, request->written ? IDOK : IDCANCEL);
}

intptr_t hd_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG:
      gui_dlg_set_range(dialog, ID_HD_SPIN, HD_IMAGE_MIN_MB, HD_IMAGE_MAX_MB);
      // The spin and the edit box are set separately. After this, WM_NOTIFY carries the typed
      // number to the spin and WM_VSCROLL carries the spin's position back to the box.
      gui_dlg_set_pos(dialog, ID_HD_SPIN, HD_FIRST_SIZE_MB);
      gui_dlg_set_int(dialog, ID_HD_SIZE, HD_FIRST_SIZE_MB);
      gui_dlg_set_pos(dialog, ID_HD_PROGRESS, 0);
      gui_center_window(dialog, open_request->owner);
      return TRUE;
    case WM_NOTIFY: {
      // The spin counts on from the number typed in its edit box (from the
      // nearer end of its range for one beyond it).
      auto* header = reinterpret_cast<NotifyHeader*>(lparam);
      if (header->id == ID_HD_SPIN && header->code == UDN_DELTAPOS) {
        int typed = 0;
        std::string text = gui_dlg_text(dialog, ID_HD_SIZE);
        // Takes the whole int range so that a number beyond the limits is clamped and not refused:
        // 5000 counts on from 4096, and 3 from 10. Text that is no number leaves the spin where it
        // was.
        if (ui_typed_number(text, 0, INT32_MIN, INT32_MAX, &typed) == TypedNumber::IN_RANGE) {
          int pos = std::clamp<int>(typed, HD_IMAGE_MIN_MB, HD_IMAGE_MAX_MB);
          gui_dlg_set_pos(dialog, ID_HD_SPIN, pos);
          // UDN_DELTAPOS comes before the change is made, so the position in the notification is
          // corrected along with the control's own.
          reinterpret_cast<NotifyUpDown*>(header)->pos = pos;
        }
      }
      // In Win32 a nonzero answer to UDN_DELTAPOS refuses the change, so FALSE lets the step go
      // ahead.
      return FALSE;
    }
    case WM_VSCROLL:
      // Here lparam is compared with the control's id, and the high part of wparam is the new
      // position. The maximum of 4096 fits in its 16 bits.
      if (lparam == ID_HD_SPIN) gui_dlg_set_int(dialog, ID_HD_SIZE, static_cast<int>(wparam >> 16));
      return TRUE;
    case WM_COMMAND:
      // The writing test keeps a second write from starting inside the first, as messages are
      // still dispatched while one runs.
      if (command_id(wparam) == IDOK && command_code(wparam) == BN_CLICKED && !open_request->writing) hd_write(dialog);
      if (command_id(wparam) == IDCANCEL) {
        // During the write the write stops, and then ends the dialog.
        if (open_request->writing) {
          // Only sets the flag. The progress callback sees it after dispatching and returns false,
          // and hd_write then closes the dialog.
          open_request->cancelled = true;
        } else {
          gui_end_dialog(dialog, IDCANCEL);
        }
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// Records the size only; no file is written from this dialog.
intptr_t icm_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam) {
  switch (message) {
    case WM_INITDIALOG:
      gui_dlg_check_radio(dialog, ID_ICM_SMALL, ID_ICM_LARGE, ID_ICM_SMALL);
      gui_center_window(dialog, open_request->owner);
      return TRUE;
    case WM_COMMAND:
      if (command_id(wparam) == IDOK) {
        open_request->megabytes =
            gui_dlg_checked(dialog, ID_ICM_LARGE) ? ICM_IMAGE_LARGE_MB : ICM_IMAGE_SMALL_MB;
        gui_end_dialog(dialog, IDOK);
      } else if (command_id(wparam) == IDCANCEL) {
        gui_end_dialog(dialog, IDCANCEL);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// Shows one dialog and returns when it has ended, true only for OK. The pointer must be set before
// the box opens, since WM_INITDIALOG already reads the owner through it.
bool run(int japanese_id, DialogProc proc, Request* request) {
  open_request = request;
  bool ok = gui_dialog_box(gui_module_main(), language_id(japanese_id), request->owner, proc, 0) == IDOK;
  open_request = nullptr;
  return ok;
}

}  // namespace

// Must run before any of the dialogs is opened, as run asks for them by id.
void ui_image_dialogs_register() {
  gui_register_dialog(gui_module_main(), DIALOG_FD_CREATE, FD_JAPANESE);
  gui_register_dialog(gui_module_main(), DIALOG_FD_CREATE + 1, FD_ENGLISH);
  gui_register_dialog(gui_module_main(), DIALOG_HD_CREATE, HD_JAPANESE);
  gui_register_dialog(gui_module_main(), DIALOG_HD_CREATE + 1, HD_ENGLISH);
  gui_register_dialog(gui_module_main(), DIALOG_ICM_CREATE, ICM_JAPANESE);
  gui_register_dialog(gui_module_main(), DIALOG_ICM_CREATE + 1, ICM_ENGLISH);
}

// False means either a cancelled dialog or a failed write.
bool ui_fd_image_create(WindowHandle owner, const std::string& path, bool d88) {
  Request request{owner, path};
  if (!run(DIALOG_FD_CREATE, fd_proc, &request)) return false;
  return ui_fd_image_write(path, request.type, d88, request.formatted);
}

bool ui_hd_image_create(WindowHandle owner, const std::string& path) {
  Request request{owner, path};
  // The result of run isn't needed: the write takes place inside the dialog, and written alone
  // tells whether the image is complete.
  run(DIALOG_HD_CREATE, hd_proc, &request);
  return request.written;
}

TypedNumber ui_hd_image_size_from_text(const std::string& text, uint32_t* megabytes) {
  int typed = 0;
  // The lower limit is 1 and not the minimum size, so that small numbers are raised and not
  // refused: 7 gives 10, while 0 and 5000 are out of range. *megabytes is left alone unless the
  // number is accepted.
  TypedNumber kind = ui_typed_number(text, 0, 1, HD_IMAGE_MAX_MB, &typed);
  if (kind == TypedNumber::IN_RANGE) *megabytes = std::max<uint32_t>(static_cast<uint32_t>(typed), HD_IMAGE_MIN_MB);
  return kind;
}

// Returns 8 or 16, or 0 when the dialog is cancelled.
uint32_t ui_icm_size_choice() {
  Request request{gui_main_window(), std::string()};
  return run(DIALOG_ICM_CREATE, icm_proc, &request) ? request.megabytes : 0;
}
