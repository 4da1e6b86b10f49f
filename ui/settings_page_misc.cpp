// The Misc. page: mouse capture triggers, thread priority, and what the host
// processor and system are; its other check boxes are plain controls.
#include <string>

#include "app/app.h"
#include "platform/gui_dialog.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"
#include "video/display_geometry.h"

namespace {

// The bits of MouseCaptureMode.
struct CaptureBit {
  int id;
  // Mask tested against and toggled in settings.MouseCaptureMode.
  int32_t bit;
};
constexpr CaptureBit CAPTURE_BITS[] = {
    {ID_CAPTURE_WHEEL, 0x01},
    {ID_CAPTURE_MIDDLE, 0x02},
    {ID_CAPTURE_RIGHT_DOUBLE, 0x04},
};

struct Priority {
  const char* english;
  const char* japanese;
};
// The row position is the value kept in settings.ThreadPriority (0 default, 1 high, 2 low), so
// reordering the rows would change the meaning of stored settings.
constexpr Priority PRIORITIES[] = {
    {"System default", "システム標準設定"},
    {"High", "高くする"},
    {"Low", "低くする"},
};

// The host system by app_os_class.
constexpr const char* OS_NAMES[] = {"95/98", "95/98", "NT", "2000", "XP", "Vista", "7"};

}  // namespace

void ui_misc_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_THREAD_PRIORITY)) return;
  for (const CaptureBit& capture : CAPTURE_BITS) {
    gui_dlg_check(page, capture.id, (settings.MouseCaptureMode & capture.bit) != 0);
    // The capture triggers can be changed only while the program runs in a window.
    gui_dlg_enable(page, capture.id, !ui_fullscreen);
  }
  gui_dlg_clear_rows(page, ID_THREAD_PRIORITY);
  for (const Priority& priority : PRIORITIES) {
    gui_dlg_add_row(page, ID_THREAD_PRIORITY, {app_ui_english ? priority.english : priority.japanese}, 0);
  }
  gui_dlg_set_sel(page, ID_THREAD_PRIORITY, settings.ThreadPriority);
  // The ids from ID_CPU_MMX on must stay consecutive and in the order of host_cpu_features 0 to 4;
  // feature 5 has an id of its own.
  for (int i = 0; i < 5; ++i) gui_dlg_enable(page, ID_CPU_MMX + i, host_cpu_features[i] != 0);
  gui_dlg_enable(page, ID_CPU_RDTSC, host_cpu_features[5] != 0);
  // A class outside the table falls back to entry 6, so both -1 and 9 show "Windows 7".
  int os = app_os_class >= 0 && app_os_class < static_cast<int>(std::size(OS_NAMES)) ? app_os_class : 6;
  gui_dlg_set_text(page, ID_OS, std::string("Windows ") + OS_NAMES[os]);
}

bool ui_misc_page_event(WindowHandle page, const PageEvent& event) {
  if (event.message != WM_COMMAND) return false;
  if (event.id == ID_THREAD_PRIORITY && event.code == CBN_SELCHANGE) {
    int sel = gui_dlg_sel(page, ID_THREAD_PRIORITY);
    // A negative selection means no row is chosen, and the old priority stays.
    if (sel >= 0) settings.ThreadPriority = sel;
    return true;
  }
  if (event.code != BN_CLICKED) return false;
  for (const CaptureBit& capture : CAPTURE_BITS) {
    if (capture.id != event.id) continue;
    // The bit is flipped and the box then redrawn from the setting, so the two cannot drift apart:
    // 0x05 with the middle-button bit 0x02 becomes 0x07, and a second click brings back 0x05.
    settings.MouseCaptureMode ^= capture.bit;
    gui_dlg_check(page, capture.id, (settings.MouseCaptureMode & capture.bit) != 0);
    return true;
  }
  return false;
}
