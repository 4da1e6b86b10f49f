// Windows, message queues, timers and message boxes.
//
// Windows belong to the thread that created them; each thread has its own
// message queue. Only the GUI thread touches windows; other threads post
// messages, or ask the GUI thread to run something with gui_call_blocking.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui_module.h"

using WindowHandle = uint32_t;  // 0: no window
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;
using WindowProc = LResult (*)(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
using TimerProc = void (*)(WindowHandle window, uint32_t message, uintptr_t id, uint32_t time);

// Message numbers, as the program's window procedures know them.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
constexpr uint32_t WM_DISPLAYCHANGE = 0x007E;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_ENTERMENULOOP = 0x0211;
constexpr uint32_t WM_EXITMENULOOP = 0x0212;
constexpr uint32_t WM_POWERBROADCAST = 0x0218;
constexpr uint32_t WM_DROPFILES = 0x0233;
constexpr uint32_t WM_SIZING = 0x0214;
constexpr uint32_t WM_USER = 0x0400;

// Message-box types and results.
constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_OKCANCEL = 0x00000001;
constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
constexpr uint32_t MB_YESNO = 0x00000004;
constexpr uint32_t MB_ICONERROR = 0x00000010;
constexpr uint32_t MB_ICONQUESTION = 0x00000020;
constexpr uint32_t MB_ICONWARNING = 0x00000030;
constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
constexpr uint32_t MB_DEFBUTTON3 = 0x00000200;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct GuiMessage {
  WindowHandle window;
  uint32_t message;
  WParam wparam;
  LParam lparam;
  uint32_t time;
};

struct WindowClass {
  std::string name;
  WindowProc proc;
  uint32_t style;
  int icon_id;
  int menu_id;
  ModuleHandle module = gui_module_main();  // classes of one name in two modules are two classes
  int extra_bytes = 0;  // window bytes each window of the class gets, zeroed
};

// What WM_CREATE's lparam points at.
struct CreateStruct {
  void* create_params;  // what the creator passed
};

// Window longs: a value of the window's own (negative indexes) or four of
// its extra bytes at a byte offset. Dialogs have 30 extra bytes, in which
// the dialog manager keeps the message result and a value for its user.
constexpr int GWL_USERDATA = -21;
constexpr int DWL_MSGRESULT = 0;
constexpr int DWL_USER = 8;
constexpr int DIALOG_EXTRA_BYTES = 30;
// Returns the previous value; 0 (and nothing stored) for an index outside
// the extra bytes or a window that is not there.
intptr_t gui_set_window_long(WindowHandle window, int index, intptr_t value);
intptr_t gui_get_window_long(WindowHandle window, int index);

// The show command the window was last shown with (GetWindowPlacement's):
// 0 hidden, SW_SHOWNORMAL, or another.
constexpr int SW_SHOWNORMAL = 1;
int gui_window_show_command(WindowHandle window);

// Start of the layer for a program run, on the GUI thread: chooses the
// backend (RYT_BACKEND=headless|sdl; without it: sdl when built and DISPLAY
// is set, else headless; sdl that cannot start falls back to headless with a
// note on stderr), opens RYT_HEADLESS_LOG (emptied) and reads
// RYT_HEADLESS_SCRIPT. A script that cannot be read prints
// "RYT_HEADLESS_SCRIPT:<line>: <reason>" on stderr and ends the program with
// status 2.
//
// With SDL the main window is an SDL window (its title the window text, its
// close button posting WM_CLOSE); the GUI thread handles SDL's events inside
// gui_get_message and gui_peek_message.
void gui_init();
// Shuts the sound output and the display down (sound_shutdown,
// display_shutdown), ends the script thread, the close-signal thread and the
// single-instance listener, closes SDL and the log. Windows and queues stay;
// when the main window is gone, the next window after gui_init is the main
// window of a new run.
void gui_shutdown();
bool gui_is_headless();
// For tests, after gui_shutdown: the window system as the program starts
// it, with no GUI thread, no windows, classes, timers, menus, dialogs,
// status bars, GDI objects or registered resources, and nothing queued for
// the calling thread; window handles count from 1 again.
void gui_reset_for_test();

// SIGINT and SIGTERM post WM_CLOSE to the main window (or to the main window
// once it exists, when it does not yet). Call it before any other thread is
// started: the signals are blocked in the calling thread and in every thread
// made after, and one thread takes them with sigwait.
void gui_install_close_signals();

bool gui_register_class(const WindowClass& window_class);
void gui_unregister_class(const std::string& name, ModuleHandle module = gui_module_main());
// A top-level window (parent 0) or a child, owned by the calling thread; its
// procedure gets WM_CREATE first, and -1 from it fails the creation. The
// first top-level window a process creates (not a WS_POPUP one) is its main
// window, the one the script talks to; its title changes are logged as
// "title<TAB>text". A later one never is, unless the layer was shut down
// after the main window went and started again. The class is looked up in
// the module.
constexpr uint32_t WS_POPUP = 0x80000000;
// Frame styles of a window that floats over the main one (its caption, close
// box, sizing border and vertical scroll bar are drawn for it).
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr int SW_SHOWNOACTIVATE = 4;
// create_params reach the procedure in WM_CREATE's CreateStruct.
WindowHandle gui_create_window(const std::string& class_name, const std::string& title, uint32_t style,
                               int x, int y, int width, int height, WindowHandle parent,
                               ModuleHandle module = gui_module_main(), void* create_params = nullptr);
// The class name and module the window was made of.
std::string gui_window_class(WindowHandle window, ModuleHandle* module);
// Sends WM_DESTROY to the window, then to its children, and forgets them with
// their timers and waiting messages. Only the owner thread may destroy.
bool gui_destroy_window(WindowHandle window);
bool gui_is_window(WindowHandle window);
// 0 before the first top-level window exists and after it was destroyed.
WindowHandle gui_main_window();
void gui_show_window(WindowHandle window, int show_command);
void gui_set_focus(WindowHandle window);
WindowHandle gui_get_focus();
// The shown windows with a caption (WS_CAPTION), other than the main window,
// in the order they were made: what a renderer draws floating over it.
std::vector<WindowHandle> gui_captioned_windows();
uint32_t gui_window_style(WindowHandle window);

// A window's own scroll bars (SB_VERT, SB_HORZ): a range, a page, a position
// and the track position of a thumb being dragged. Setting clamps the
// position to [min, max - page + 1] and greys the bar when there is nothing
// to scroll; the track position follows the position.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr uint32_t SB_LINEUP = 0;
constexpr uint32_t SB_LINEDOWN = 1;
constexpr uint32_t SB_PAGEUP = 2;
constexpr uint32_t SB_PAGEDOWN = 3;
constexpr uint32_t SB_THUMBTRACK = 5;
constexpr uint32_t SB_TOP = 6;
constexpr uint32_t SB_BOTTOM = 7;
constexpr uint32_t SB_ENDSCROLL = 8;
struct ScrollInfo {
  int min = 0, max = 0, page = 0, pos = 0, track = 0;
  bool greyed = true;
};
bool gui_set_scroll_info(WindowHandle window, int bar, int min, int max, int page, int pos);
bool gui_get_scroll_info(WindowHandle window, int bar, ScrollInfo* info);
// The thumb is dragged to track (clamped like a position); the position stays.
bool gui_set_scroll_track(WindowHandle window, int bar, int track);

void gui_set_window_text(WindowHandle window, const std::string& text);
std::string gui_get_window_text(WindowHandle window);
// Position and size: x, y, width, height.
bool gui_get_window_rect(WindowHandle window, int rect[4]);
// Gives the window a new size, its top-left corner kept.
bool gui_set_window_size(WindowHandle window, int width, int height);
// Moves the window, its size kept. The main window takes the top-level
// WS_POPUP windows (the dialogs drawn over it) along by as much.
bool gui_set_window_pos(WindowHandle window, int x, int y);
// The frame round the main window's inside (its menu bar, picture and status
// bar): its left, right, top and bottom widths. A window manager's frame
// where one frames the window, as it last said (zeros until it has); else
// the program's own, the dialog frame on each side and the caption above.
// When a manager's frame changes, the main window gets WM_WINDOWPOSCHANGED.
void gui_main_frame(int frame[4]);

// Finds a top-level window of that class: in this process, or in another
// ryt process on the same desktop. Handles of other processes' windows
// answer only gui_get_window_text and gui_set_foreground_window.
WindowHandle gui_find_window(const std::string& class_name);
bool gui_set_foreground_window(WindowHandle window);

// Queues: any thread may post (window 0: the calling thread's own queue);
// send calls the procedure at once on the window's own thread and blocks a
// caller on another thread until it ran (the owner runs it inside its get or
// peek; the waiting caller meanwhile runs what is sent to itself).
bool gui_post_message(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
LResult gui_send_message(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
// Blocks until a message arrives; false when it is WM_QUIT. Order: sent
// messages are run first, then posted messages, WM_QUIT, and last WM_TIMER.
bool gui_get_message(GuiMessage* message);
// Takes (remove) or looks at the first waiting message; false when none.
bool gui_peek_message(GuiMessage* message, bool remove);
LResult gui_dispatch_message(const GuiMessage& message);
void gui_post_quit_message(int exit_code);
// A modal loop: runs the calling thread's messages until done() says so.
// False when the quit message came first; it is posted again, so that the
// loop outside ends too.
bool gui_run_modal_loop(const std::function<bool()>& done);
// The calling thread's quit message, waiting, is dropped (posted as
// WM_QUIT too): once the loop it was for has ended, a box shown after it
// must not end at once with it.
void gui_drop_quit_message();
LResult gui_def_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
// Replaces the window's procedure and returns the one it had (nullptr for a
// window that is not there; nothing is replaced then). A replacement hands
// what it leaves alone to the previous one with gui_call_window_proc.
WindowProc gui_set_window_proc(WindowHandle window, WindowProc proc);
// Runs proc on the message; gui_def_window_proc when proc is nullptr.
LResult gui_call_window_proc(WindowProc proc, WindowHandle window, uint32_t message, WParam wparam, LParam lparam);

// Window timers on host_time_ms: WM_TIMER arrives through the owner thread's
// queue when due, at most one waiting per timer, and dispatching it calls the
// callback when one was given. Setting an existing id restarts it. Periods
// below 10 ms count as 10. Returns the id; 0 (refused) for id 0 or no window.
uintptr_t gui_set_timer(WindowHandle window, uintptr_t id, uint32_t period_ms, TimerProc callback);
bool gui_kill_timer(WindowHandle window, uintptr_t id);

// Runs fn on the GUI thread (the thread that called gui_init; without
// gui_init, the calling thread) and waits; an exception of fn is rethrown.
void gui_call_blocking(const std::function<void()>& fn);
// Runs fn on the GUI thread inside its next get or peek (in whatever loop
// it is, a modal one too) and returns at once: a thread that must never
// wait for the GUI thread (the emulation thread, which the GUI thread may be
// waiting for) asks it so. Called on the GUI thread it waits for the next
// get or peek too; without a GUI thread fn runs at once. A call still
// waiting when its thread's queue goes, or at gui_shutdown, is dropped.
void gui_call_async(std::function<void()> fn);

// A message box; blocks until answered. Recorded in the log as
// "box<TAB>caption<TAB>text" and answered by the script's next `answer`;
// without one, headless takes the default button and SDL shows the box in
// the window, whose loop ends as Escape would when the quit message comes.
// Headless without a log prints "caption: text" on stderr. Any thread may ask.
int gui_message_box(WindowHandle owner, const std::string& text, const std::string& caption, uint32_t type);

// The common file dialog. There is no native one: the answer is the
// script's next `answer-file`, else the dialog is cancelled. Logged as
// "filedialog<TAB>title<TAB>path" (an empty path: cancelled).
struct GuiFileDialog {
  bool save = false;
  std::string title;
  std::string name;  // initial file name
  std::vector<std::pair<std::string, std::string>> filters;  // description, pattern
  std::string default_extension;
  std::string folder;  // where it starts; empty: where the last one ended
  bool choose_folder = false;  // a folder is chosen: only folders are listed
  bool ask_replace = false;  // a file chosen that exists is replaced only when the user says so
};
// Queues the answer of a file dialog to come, as the script's answer-file.
void gui_answer_file(const std::string& path);
// True with the chosen path.
bool gui_file_dialog(WindowHandle owner, const GuiFileDialog& dialog, std::string* path);
// The folder browser: a file dialog choosing a folder, with its title; the
// script's `answer-file DIR` answers it as it answers the file dialog.
bool gui_folder_dialog(WindowHandle owner, const std::string& title, std::string* path);
// Tests: queues the answers of script lines (answer, answer-file, popup)
// at once, as the script's thread would; false, with nothing queued, for a
// line that cannot be read or is no answer.
bool gui_queue_answers(const std::string& lines);
// Tests: what the last file dialog was asked to show.
GuiFileDialog gui_last_file_dialog();
// The same with the state of the dialog's read-only box.
bool gui_file_dialog(WindowHandle owner, const GuiFileDialog& dialog, std::string* path, bool* read_only);

// The clipboard's device-independent bitmap (a 40-byte info header and the
// pixel rows). The last one placed is kept and logged as
// "clipboard<TAB>dib WxH". With the SDL backend the picture goes on the X
// clipboard (a bottom-up 24-bit DIB); when it cannot, false with the reason
// in a sentence.
bool gui_clipboard_set_dib(const std::vector<uint8_t>& dib, std::string* reason = nullptr);
// The last DIB placed (empty: none).
std::vector<uint8_t> gui_clipboard_dib();

// Dropped files: one drop of one or more paths at a client point becomes one
// WM_DROPFILES whose wparam is the drop handle. The handle answers until
// gui_drag_finish.
uintptr_t gui_drop_files(WindowHandle window, const std::vector<std::string>& paths, int x, int y);
uint32_t gui_drag_query_count(uintptr_t drop);
std::string gui_drag_query_file(uintptr_t drop, uint32_t index);
bool gui_drag_query_point(uintptr_t drop, int point[2]);
void gui_drag_finish(uintptr_t drop);

// One line of the headless log: kind<TAB>text, with backslashes, newlines,
// carriage returns and tabs escaped as \\, \n, \r and \t. Does nothing
// without a log. Any thread may log.
void gui_log_effect(const std::string& kind, const std::string& text);
// The same with several fields, each escaped, tab-separated.
void gui_log_fields(const std::string& kind, const std::vector<std::string>& fields);

// The headless script: one action a line, "after MS ACTION" or "ACTION",
// '#' to the end of a line is a comment. Actions: post MSG [WPARAM [LPARAM]],
// command ID, close (posts to the main window), answer ID (the next message
// box's result), answer-file PATH [readonly] (the next file dialog's answer;
// PATH is the rest of the line, less a last word "readonly", which checks the
// dialog's read-only box), dialog ACTION (acts on the top open dialog, waiting
// until one is open; see gui_dialog_act; a wait of more than 30 s ends the
// run with status 2), popup ID|cancel (answers the next popup menu), monitor
// dump N (handed to the handler of gui_set_monitor_dump_handler, on the
// script's thread), menu
// dump (logs the main window's menu), screenshot PATH (writes what the main
// window shows as a BMP file, PATH the rest of the line; logged as
// "screenshot<TAB>PATH", or "screenshot<TAB>failed<TAB>PATH"). Host input: key down|up CODE (a
// DirectInput key code; its key message is posted too), mouse DX DY [BUTTONS
// [WHEEL]], joystick N X Y Z BUTTONS (N 1 or 2, axes -1000..1000, BUTTONS a
// bit mask; a joystick named anywhere in the script is attached from the
// start). A posted WM_ACTIVATE also gives or takes the main window's keyboard
// focus. cd-insert LETTER PATH (puts the image PATH, the rest of the line, in
// the CD drive LETTER until host.ini changes), cd-eject LETTER. wait halt,
// wait time MS, wait log KIND [N]: once the main window has handled what the
// lines before posted it, waits until the guest's CPU stands halted with no
// request of the window's pending, until the machine has run MS emulated
// milliseconds since its start, or until the log holds N lines (1 unless
// given) of KIND. wait line KIND FIELD...: the same, until a line of KIND
// with those fields (tabs between them in the log) is logged after the wait
// began. A wait of more than gui_script_wait_limit_ms ends the run with
// status 2.
//
// A dialog that opens while a `dialog` line has not run yet stays open for
// it; otherwise it ends at once with its default button.
constexpr uint32_t GUI_SCRIPT_DIALOG_WAIT_MS = 30000;
// 120 s, which only a hung run comes near, an emulated machine being slow
// (tests shorten it).
extern uint32_t gui_script_wait_limit_ms;
enum class GuiScriptWait { HALT, TIME, LOG, LINE };
struct GuiScriptAction {
  enum Kind {
    POST, ANSWER, ANSWER_FILE, KEY, MOUSE, JOYSTICK, DIALOG, POPUP, MENU_DUMP, CD_INSERT, CD_EJECT, SCREENSHOT,
    MONITOR_DUMP, WAIT
  };
  uint32_t after_ms;  // real time since gui_init; without `after`, that of the line before (0 for the first)
  Kind kind;
  uint32_t message;  // POST
  WParam wparam;
  LParam lparam;
  int answer;  // ANSWER; the drive (0 = A:) of CD_INSERT and CD_EJECT; the monitor of MONITOR_DUMP
  std::string path;  // ANSWER_FILE, CD_INSERT, SCREENSHOT; DIALOG: the action; WAIT: the log's kind, or line
  int32_t input[5];  // KEY: code, down; MOUSE: dx, dy, buttons, wheel; JOYSTICK: n, x, y, z, buttons
  bool read_only = false;
  GuiScriptWait wait = GuiScriptWait::HALT;
  uint32_t wait_for = 0;  // WAIT: the emulated milliseconds, or the lines of the log
};
// Who answers the script's `wait halt` and `wait time MS` (the machine,
// once it runs; until then the line waits): true once what it waits for
// holds. Runs on the script's thread.
using GuiScriptWaitHandler = bool (*)(GuiScriptWait what, uint32_t emulated_ms);
void gui_set_script_wait_handler(GuiScriptWaitHandler handler);
// Who answers the script's `monitor dump N` (nullptr: nobody yet; the line
// waits for one as `dialog` waits for a dialog, then is logged as
// "script<TAB>no monitors for: monitor dump N").
using GuiMonitorDumpHandler = void (*)(int n);
void gui_set_monitor_dump_handler(GuiMonitorDumpHandler handler);
// Parses a whole script into its actions, in the order written. On a line
// that cannot be read: false, with its number (from 1) and the reason.
bool gui_parse_script(const std::string& text, std::vector<GuiScriptAction>* actions, int* error_line,
                      std::string* error);
// Puts a script's actions in the order they run: by time, lines of one
// time in the order written.
void gui_script_running_order(std::vector<GuiScriptAction>* actions);
