// Windows, queues, timers and message boxes as an in-memory model, and what
// every backend shares: the effects log, the test script, the close signals
// and the single-instance rendezvous. With the SDL backend the main window
// is also an SDL window (platform/display_sdl.cpp), whose events the GUI
// thread handles while it waits for messages.
#include "platform/gui.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <initializer_list>
#include <thread>
#include <utility>

#include "platform/bytes.h"
#include "platform/cdrom.h"
#include "platform/display.h"
#include "platform/gui_clipboard_x11.h"
#include "platform/gui_dialog.h"
#include "platform/gui_internal.h"
#include "platform/gui_menu.h"
#include "platform/host.h"
#include "platform/input.h"
#include "platform/imgui_file_dialog.h"
#include "platform/imgui_message_box.h"
#include "platform/sdl_backend.h"
#include "platform/sound.h"

namespace {

enum class Backend { HEADLESS, SDL };

// Handles of other processes' windows carry this bit.
constexpr WindowHandle REMOTE_WINDOW = 0x80000000u;
// The shortest and longest timer periods, as Windows clamps them.
constexpr uint32_t TIMER_MIN_PERIOD = 10;
// Staying within half of the 32-bit range keeps the signed differences used by timer_is_due and
// fetch_message meaningful.
constexpr uint32_t TIMER_MAX_PERIOD = 0x7FFFFFFF;
// How long a GUI thread waiting for a timer sleeps before it looks at the
// clock again (the clock may be virtual and move without telling anyone).
constexpr uint32_t TIMER_WAIT_SLICE_MS = 5;
// How often the GUI thread of the SDL backend looks at SDL's events while
// nothing else wakes it.
constexpr uint32_t SDL_PUMP_SLICE_MS = 10;
// The single-instance protocol's patience.
constexpr int RENDEZVOUS_TIMEOUT_MS = 2000;
// Bounds what read_line collects from a peer that never sends a newline.
constexpr size_t RENDEZVOUS_MAX_LINE = 4096;

struct ThreadQueue;

// A message sent to another thread's window, or a function for it to run;
// lives on the stack of the thread that waits for it.
struct SentItem {
  // Used when fn is null: the procedure of this window is looked up when the item is run, not when
  // it is sent.
  WindowHandle window = 0;
  uint32_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  // When set, the item is a function call and the message fields are ignored. It points to the
  // caller's function for a blocking call and to owned for an asynchronous one.
  const std::function<void()>* fn = nullptr;
  LResult result = 0;
  // An exception thrown on the target thread travels back here and is rethrown in the thread that
  // waited.
  std::exception_ptr error;
  bool done = false;
  // The queue whose condition variable wakes the waiting thread. It is set by send_and_wait and
  // stays null for asynchronous items, so check async before using it.
  std::shared_ptr<ThreadQueue> sender;
  // An asynchronous call: nobody waits for it; it owns its function and is
  // deleted once it ran or its queue went.
  bool async = false;
  std::function<void()> owned;
};

// Everything here is guarded by State::mutex, and cv is waited on with that mutex. One condition
// variable announces new messages, new sent items and the completion of items this thread sent
// itself, so each waiter has to check its own condition again after waking. Windows share the
// queue, so it can outlive its thread.
struct ThreadQueue {
  std::condition_variable cv;
  std::deque<GuiMessage> posted;
  std::deque<SentItem*> sent;
  bool quit = false;
  int quit_code = 0;
  bool dead = false;  // its thread has ended
};

struct Window {
  std::string class_name;
  ModuleHandle module = gui_module_main();
  WindowProc proc = nullptr;
  std::string title;
  uint32_t style = 0;
  WindowHandle parent = 0;
  int rect[4] = {0, 0, 0, 0};  // x, y, width, height
  // The queue of the thread that created the window. Its messages go there, and gui_destroy_window
  // accepts calls from that thread alone.
  std::shared_ptr<ThreadQueue> owner;
  int show_command = 0;
  // Set under the lock before WM_DESTROY is sent. It stops a second destruction from within the
  // procedure and hides the window from searches by class.
  bool destroying = false;
  std::vector<uint8_t> extra;
  intptr_t user_data = 0;
  ScrollInfo vscroll;
  ScrollInfo hscroll;
};

struct Timer {
  WindowHandle window;
  uintptr_t id;
  uint32_t period;
  // A tick of host_time_ms, which wraps around at 32 bits; compare it through a signed difference,
  // never with < directly.
  uint32_t due;
  TimerProc callback;
  ThreadQueue* owner;  // the window's owner; the window outlives the timer
};

struct State {
  std::mutex mutex;  // guards everything below
  Backend backend = Backend::HEADLESS;
  bool initialized = false;
  std::shared_ptr<ThreadQueue> gui_queue;
  std::map<std::pair<ModuleHandle, std::string>, WindowClass> classes;
  // Handles are handed out in rising order, so walking this map visits windows in the order they
  // were created.
  std::map<WindowHandle, Window> windows;
  std::vector<Timer> timers;
  WindowHandle next_handle = 1;
  // Stays true after the main window is destroyed, so a later top-level window of the same run
  // does not take its place. gui_shutdown clears it once the main window is gone.
  bool main_assigned = false;
  WindowHandle main_window = 0;
  WindowHandle focus = 0;
  bool pending_close = false;  // a close signal came before the main window
  bool closing = false;        // a close of the main window waits for its procedure
  std::deque<int> answers;     // scripted message-box results
  std::deque<std::pair<std::string, bool>> file_answers;  // scripted file-dialog paths, read-only box
  int dialog_lines_pending = 0;          // script `dialog` lines not yet run
  // Drop id to the dropped paths and the point. An entry lives from gui_drop_files until
  // gui_drag_finish.
  std::map<uintptr_t, std::pair<std::vector<std::string>, std::pair<int, int>>> drops;
  uintptr_t next_drop = 1;
  std::vector<uint8_t> clipboard_dib;
  GuiMonitorDumpHandler monitor_dump = nullptr;
  GuiScriptWaitHandler script_wait = nullptr;

  std::thread script_thread;
  std::condition_variable script_cv;  // stop, or the main window appeared
  bool script_stop = false;
  bool script_running = false;  // till script_thread has left its loop

  bool signals_installed = false;
  bool signal_stop = false;
  std::thread signal_thread;

  bool listening = false;
  std::thread listener_thread;
  int listener_fd = -1;
  // A pipe: one byte written to its second end makes listener_loop return.
  int listener_stop[2] = {-1, -1};
  std::string listener_path;
  // Identifies the socket file this process created, so that stop_listener does not remove one
  // that another process has put at the same path since.
  ino_t listener_inode = 0;
  std::map<WindowHandle, std::string> remote_paths;  // remote handle -> socket
};

// Never destroyed: threads that outlive main may still touch it.
State& state() {
  static State* s = new State;
  return *s;
}

bool is_sdl() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.backend == Backend::SDL;
}

// Has a mutex of its own, apart from State::mutex. Code in this file releases the state lock
// before it logs, and new callers should do the same so that the two locks are not nested.
struct EffectsLog {
  std::mutex mutex;
  FILE* file = nullptr;
  std::map<std::string, uint32_t> lines;  // written, by kind, for the script's `wait log`
  // Written, of each whole line (without its newline) a script's `wait
  // line` waits for: only those are counted.
  std::map<std::string, uint32_t> watched;
};

EffectsLog& effects_log() {
  static EffectsLog* log = new EffectsLog;
  return *log;
}

// ---------------------------------------------------------------------------
// Per-thread queues

void fail_sent_items(ThreadQueue& queue) {
  for (SentItem* item : queue.sent) {
    if (item->async) {
      delete item;
      continue;
    }
    std::shared_ptr<ThreadQueue> sender = item->sender;
    item->result = 0;
    item->done = true;
    sender->cv.notify_all();
  }
  queue.sent.clear();
}

// A thread's queue dies with its thread; whoever still waits on it is let go.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  // Runs at thread exit. Marking the queue dead and releasing its senders under one lock leaves no
  // gap in which another thread could add an item that nobody would run.
  ~QueueHolder() {
    if (!queue) return;
    std::lock_guard<std::mutex> lock(state().mutex);
    queue->dead = true;
    queue->posted.clear();
    fail_sent_items(*queue);
  }
};

thread_local QueueHolder t_queue;

// Created on first use and touched by its own thread alone, so the pointer itself needs no lock.
// Comparing this pointer with a window's owner is how the code decides whether a call is on the
// window's thread.
const std::shared_ptr<ThreadQueue>& my_queue() {
  if (!t_queue.queue) t_queue.queue = std::make_shared<ThreadQueue>();
  return t_queue.queue;
}

// How many window procedures the thread is inside: a loop that takes
// messages within one (a dialog's, or a wait for the emulation thread) is
// nested in what that procedure does.
thread_local int procedures_running = 0;

// A guard object rather than a plain increment, so the count is right again when a procedure
// throws.
struct InProcedure {
  InProcedure() { ++procedures_running; }
  ~InProcedure() { --procedures_running; }
  InProcedure(const InProcedure&) = delete;
  InProcedure& operator=(const InProcedure&) = delete;
};

// Runs what other threads sent to this one. Called with the lock held;
// drops it while a procedure runs.
void run_sent_items(State& s, ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
  while (!queue.sent.empty()) {
    // The item leaves the queue before the lock is dropped. The procedure may run a message loop
    // of its own that comes back here, and it would otherwise run the same item again.
    SentItem* item = queue.sent.front();
    queue.sent.pop_front();
    WindowProc proc = nullptr;
    if (!item->fn) {
      // A window that has gone by now leaves proc null, and the sender gets 0. The pointer is
      // copied under the lock because the window's entry may vanish while the procedure runs.
      auto it = s.windows.find(item->window);
      if (it != s.windows.end()) proc = it->second.proc;
    }
    lock.unlock();
    LResult result = 0;
    std::exception_ptr error;
    try {
      InProcedure running;
      if (item->fn) {
        (*item->fn)();
      } else if (proc) {
        result = proc(item->window, item->message, item->wparam, item->lparam);
      }
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (item->async) {
      delete item;  // nobody waits for an exception of it either
      continue;
    }
    // Once done is set and the lock is released, the waiting thread may return and its item no
    // longer exists. Everything written to the item therefore happens before the lock is next
    // dropped.
    std::shared_ptr<ThreadQueue> sender = item->sender;
    item->result = result;
    item->error = error;
    item->done = true;
    sender->cv.notify_all();
  }
}

// Hands an item to another thread and waits until it ran, meanwhile running
// what is sent to this thread (two threads sending to each other must not
// wait for ever).
void send_and_wait(State& s, ThreadQueue& target, SentItem& item, std::unique_lock<std::mutex>& lock) {
  item.sender = my_queue();
  target.sent.push_back(&item);
  target.cv.notify_all();
  while (!item.done) {
    run_sent_items(s, *item.sender, lock);
    // done is tested again because run_sent_items drops the lock while it runs a procedure. The
    // completion may have been signalled in that time, and waiting now would miss it.
    if (!item.done) item.sender->cv.wait(lock);
  }
}

// Window 0 posts to the calling thread's own queue. Returns false for an unknown window or one
// whose thread has ended; needs the state lock.
bool post_locked(State& s, WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  std::shared_ptr<ThreadQueue> queue;
  if (window == 0) {
    queue = my_queue();
  } else {
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return false;
    queue = it->second.owner;
  }
  if (queue->dead) return false;
  queue->posted.push_back(GuiMessage{window, message, wparam, lparam, host_time_ms()});
  queue->cv.notify_all();
  return true;
}

// The signed difference copes with the clock wrapping. With due = 0xFFFFFFFE and now = 5 it is 7,
// so the timer is due; with due = 5 and now = 0xFFFFFFFE it is -7, so it is not.
bool timer_is_due(const Timer& timer, uint32_t now) { return static_cast<int32_t>(now - timer.due) >= 0; }

void post_close_to_main();

// Messages or calls wait for the GUI thread.
bool gui_thread_busy() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.gui_queue && (!s.gui_queue->posted.empty() || !s.gui_queue->sent.empty());
}

bool gui_thread_closing() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.closing;
}

// The main window went: whatever waited for it goes with it.
void forget_main_window(State& s) {
  s.main_window = 0;
  s.closing = false;
}

// A close asked of the main window from outside (its close button, a
// signal); called with the lock held.
void post_close_locked(State& s) {
  if (s.main_window && post_locked(s, s.main_window, WM_CLOSE, 0, 0)) s.closing = true;
}

// The heart of get and peek.
bool fetch_message(GuiMessage* out, bool remove, bool wait) {
  State& s = state();
  const std::shared_ptr<ThreadQueue>& queue = my_queue();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    // The SDL window's events and frames are handled where the GUI thread
    // waits for messages.
    bool pump = s.backend == Backend::SDL && queue == s.gui_queue;
    if (pump) {
      // Messages waiting go before drawing, as a window's paint waits for
      // them, those the events just posted too: a slow frame is not paid
      // once per message.
      lock.unlock();
      sdl_pump(post_close_to_main, gui_thread_busy, gui_thread_closing);
      lock.lock();
    }
    run_sent_items(s, *queue, lock);
    if (!queue->posted.empty()) {
      *out = queue->posted.front();
      if (remove) {
        queue->posted.pop_front();
        // Its procedure has it now, and may keep the window.
        if (out->message == WM_CLOSE && out->window == s.main_window) s.closing = false;
      }
      return true;
    }
    uint32_t now = host_time_ms();
    // Looked at after the posted queue is empty, so messages posted before or after the quit
    // request are still delivered first. A peek that does not remove leaves the flag set.
    if (queue->quit) {
      *out = GuiMessage{0, WM_QUIT, static_cast<WParam>(queue->quit_code), 0, now};
      if (remove) queue->quit = false;
      return true;
    }
    // Timer messages are made when asked for, so a timer never has more
    // than one waiting; the most overdue goes first.
    Timer* due = nullptr;
    bool has_timer = false;
    uint32_t soonest = UINT32_MAX;
    for (Timer& timer : s.timers) {
      if (timer.owner != queue.get()) continue;
      has_timer = true;
      if (timer_is_due(timer, now)) {
        // The signed difference picks the timer whose due time lies furthest back, also across a
        // clock wrap.
        if (!due || static_cast<int32_t>(timer.due - due->due) < 0) due = &timer;
      } else {
        // The timer is not due, so this difference is at least 1 and gives the milliseconds left.
        soonest = std::min(soonest, timer.due - now);
      }
    }
    if (due) {
      *out = GuiMessage{due->window, WM_TIMER, due->id, reinterpret_cast<LParam>(due->callback), now};
      if (remove) {
        // The next due time stays on the timer's own grid and skips the periods missed. With
        // period 10, due 100 and now 125, late is 25 and the new due time is 100 + 10 * (2 + 1) =
        // 130. A peek without removal leaves the timer due.
        uint32_t late = now - due->due;
        due->due += due->period * (late / due->period + 1);
      }
      return true;
    }
    if (!wait) return false;
    if (has_timer || pump) {
      // Sleeps no longer than the nearest timer or the slice, whichever is less, so with 3 ms left
      // it waits 3 ms and with 200 ms left it waits 5 and looks again.
      uint32_t slice = has_timer ? std::min(soonest, TIMER_WAIT_SLICE_MS) : SDL_PUMP_SLICE_MS;
      queue->cv.wait_for(lock, std::chrono::milliseconds(slice));
    } else {
      // With neither timers nor SDL events to watch, only a notification ends this wait. Whatever
      // gives the thread something to do must notify its cv.
      queue->cv.wait(lock);
    }
  }
}

// ---------------------------------------------------------------------------
// The effects log

std::string escape_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses escape_text. An unknown escape gives the character after the backslash, and a single
// backslash at the end of the text is kept.
std::string unescape_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      switch (next) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: c = next;
      }
    }
    out += c;
  }
  return out;
}

void log_fields(const std::string& kind, std::initializer_list<std::string> fields) {
  gui_log_fields(kind, std::vector<std::string>(fields));
}

bool log_is_open() {
  EffectsLog& log = effects_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.file != nullptr;
}

// Without a path no file is opened, and gui_log_fields then neither writes nor counts lines. The e
// in the mode closes the file in programs this process starts. The counts by kind begin again with
// each newly opened log.
void open_log() {
  const char* path = std::getenv("RYT_HEADLESS_LOG");
  if (!path || !*path) return;
  EffectsLog& log = effects_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.file) std::fclose(log.file);
  log.lines.clear();
  log.file = std::fopen(path, "we");
  if (!log.file) std::fprintf(stderr, "RYT_HEADLESS_LOG: cannot write %s: %s\n", path, std::strerror(errno));
}

void close_log() {
  EffectsLog& log = effects_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
}

// ---------------------------------------------------------------------------
// The script

struct NamedValue {
  const char* name;
  uint32_t value;
};

// Names are matched exactly, including case. A message that is not listed can still be given by
// number, since parse_named falls back to parse_number.
constexpr NamedValue MESSAGE_NAMES[] = {
    {"WM_NULL", WM_NULL},
    {"WM_CREATE", WM_CREATE},
    {"WM_DESTROY", WM_DESTROY},
    {"WM_MOVE", WM_MOVE},
    {"WM_SIZE", WM_SIZE},
    {"WM_ACTIVATE", WM_ACTIVATE},
    {"WM_SETFOCUS", WM_SETFOCUS},
    {"WM_KILLFOCUS", WM_KILLFOCUS},
    {"WM_PAINT", WM_PAINT},
    {"WM_CLOSE", WM_CLOSE},
    {"WM_QUIT", WM_QUIT},
    {"WM_ACTIVATEAPP", WM_ACTIVATEAPP},
    {"WM_DISPLAYCHANGE", WM_DISPLAYCHANGE},
    {"WM_KEYDOWN", WM_KEYDOWN},
    {"WM_KEYUP", WM_KEYUP},
    {"WM_CHAR", WM_CHAR},
    {"WM_SYSKEYDOWN", WM_SYSKEYDOWN},
    {"WM_SYSKEYUP", WM_SYSKEYUP},
    {"WM_COMMAND", WM_COMMAND},
    {"WM_SYSCOMMAND", WM_SYSCOMMAND},
    {"WM_TIMER", WM_TIMER},
    {"WM_MOUSEMOVE", WM_MOUSEMOVE},
    {"WM_LBUTTONDOWN", WM_LBUTTONDOWN},
    {"WM_LBUTTONUP", WM_LBUTTONUP},
    {"WM_RBUTTONDOWN", WM_RBUTTONDOWN},
    {"WM_RBUTTONUP", WM_RBUTTONUP},
    {"WM_MOUSEWHEEL", WM_MOUSEWHEEL},
    {"WM_ENTERMENULOOP", WM_ENTERMENULOOP},
    {"WM_EXITMENULOOP", WM_EXITMENULOOP},
    {"WM_POWERBROADCAST", WM_POWERBROADCAST},
    {"WM_DROPFILES", WM_DROPFILES},
    {"WM_USER", WM_USER},
};

constexpr NamedValue ANSWER_NAMES[] = {
    {"IDOK", IDOK},
    {"IDCANCEL", IDCANCEL},
    {"IDYES", IDYES},
    {"IDNO", IDNO},
};

// Decimal with an optional minus, or 0x hex; within [low, high].
bool parse_number(const std::string& word, int64_t low, int64_t high, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (!word.empty() && word[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i >= word.size()) return false;
  int64_t magnitude = 0;
  for (; i < word.size(); ++i) {
    char c = word[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the value never exceeds 2^40 before the next multiplication by
    // at most 16, and a long run of digits cannot overflow int64_t.
    if (magnitude > (int64_t{1} << 40)) return false;
  }
  int64_t v = negative ? -magnitude : magnitude;
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// The range applies to numbers alone; a name found in the table gives its value unchecked.
bool parse_named(const std::string& word, const NamedValue* names, size_t count, int64_t low, int64_t high,
                 int64_t* value) {
  for (size_t i = 0; i < count; ++i) {
    if (word == names[i].name) {
      *value = names[i].value;
      return true;
    }
  }
  return parse_number(word, low, high, value);
}

// A message parameter: any 32-bit pattern, signed or not.
constexpr int64_t PARAM_LOW = INT32_MIN;
// Together these bounds accept both spellings of the same bits, for example -1 and 0xFFFFFFFF.
constexpr int64_t PARAM_HIGH = UINT32_MAX;

// What follows the verb on its line, spaces and all, less the blanks around it.
std::string rest_of_line(const std::string& line, const std::string& verb) {
  // Requires that something follows the verb, which callers check through args; otherwise start
  // would be npos. For "after 500 screenshot out 1.bmp" with the verb screenshot the result is
  // "out 1.bmp".
  size_t start = line.find_first_not_of(" \t", line.find(verb) + verb.size());
  size_t end = line.find_last_not_of(" \t\r");
  return line.substr(start, end + 1 - start);
}

// line is the text without its comment; words are its words.
std::optional<std::string> parse_script_line(const std::string& line, const std::vector<std::string>& words,
                                             GuiScriptAction* action) {
  *action = GuiScriptAction{0, GuiScriptAction::POST, 0, 0, 0, 0, std::string(), {}};
  // The index of the verb in words, which must not be empty. It becomes 2 when the line begins
  // with after and a time; the check for three words below guarantees that a verb is there.
  size_t at = 0;
  if (words[0] == "after") {
    int64_t ms;
    if (words.size() < 3) return "'after' needs a time and an action";
    if (!parse_number(words[1], 0, INT32_MAX, &ms)) return "bad time '" + words[1] + "'";
    action->after_ms = static_cast<uint32_t>(ms);
    at = 2;
  }
  const std::string& verb = words[at];
  std::vector<std::string> args(words.begin() + at + 1, words.end());
  auto too_many = [&](size_t most) -> std::optional<std::string> {
    if (args.size() > most) return "too many arguments for '" + verb + "'";
    return std::nullopt;
  };
  int64_t value;
  if (verb == "post") {
    if (args.empty()) return std::string("'post' needs a message");
    if (auto error = too_many(3)) return error;
    if (!parse_named(args[0], MESSAGE_NAMES, std::size(MESSAGE_NAMES), 0, UINT32_MAX, &value)) {
      return "unknown message '" + args[0] + "'";
    }
    action->message = static_cast<uint32_t>(value);
    if (args.size() > 1) {
      if (!parse_number(args[1], PARAM_LOW, PARAM_HIGH, &value)) return "bad number '" + args[1] + "'";
      // Passing through uint32_t keeps the 32-bit pattern without sign extension, so -1 arrives as
      // 0xFFFFFFFF.
      action->wparam = static_cast<WParam>(static_cast<uint32_t>(value));
    }
    if (args.size() > 2) {
      if (!parse_number(args[2], PARAM_LOW, PARAM_HIGH, &value)) return "bad number '" + args[2] + "'";
      // Here the pattern is read as signed, so 0xFFFFFFFF arrives as -1 even where LParam is wider
      // than 32 bits.
      action->lparam = static_cast<LParam>(static_cast<int32_t>(static_cast<uint32_t>(value)));
    }
  } else if (verb == "command") {
    if (args.empty()) return std::string("'command' needs an id");
    if (auto error = too_many(1)) return error;
    if (!parse_number(args[0], PARAM_LOW, PARAM_HIGH, &value)) return "bad number '" + args[0] + "'";
    action->message = WM_COMMAND;
    action->wparam = static_cast<WParam>(static_cast<uint32_t>(value));
  } else if (verb == "close") {
    if (auto error = too_many(0)) return error;
    action->message = WM_CLOSE;
  } else if (verb == "answer") {
    if (args.empty()) return std::string("'answer' needs an id");
    if (auto error = too_many(1)) return error;
    if (!parse_named(args[0], ANSWER_NAMES, std::size(ANSWER_NAMES), INT32_MIN, INT32_MAX, &value)) {
      return "bad answer '" + args[0] + "'";
    }
    action->kind = GuiScriptAction::ANSWER;
    action->answer = static_cast<int>(value);
  } else if (verb == "answer-file") {
    if (args.empty()) return std::string("'answer-file' needs a path");
    // The path is the rest of the line, spaces and all.
    action->kind = GuiScriptAction::ANSWER_FILE;
    action->path = rest_of_line(line, verb);
    // A last word "readonly" checks the dialog's read-only box.
    constexpr char READ_ONLY[] = " readonly";
    // The position where the suffix would begin. For "a.dat readonly" it is 14 - 9 = 5; the
    // comparison matches there, and trimming the blanks before it leaves "a.dat". A file path
    // consisting solely of the word readonly stays a path, because more than one argument is
    // required.
    size_t tail = action->path.size() >= std::strlen(READ_ONLY) ? action->path.size() - std::strlen(READ_ONLY) : 0;
    if (args.size() > 1 && action->path.compare(tail, std::string::npos, READ_ONLY) == 0) {
      action->path = action->path.substr(0, action->path.find_last_not_of(" \t", tail) + 1);
      action->read_only = true;
    }
  } else if (verb == "key") {
    if (args.size() < 2) return std::string("'key' needs down or up and a key code");
    if (auto error = too_many(2)) return error;
    if (args[0] != "down" && args[0] != "up") return "bad key direction '" + args[0] + "'";
    if (!parse_number(args[1], 0, 255, &value)) return "bad key code '" + args[1] + "'";
    action->kind = GuiScriptAction::KEY;
    action->input[0] = static_cast<int32_t>(value);
    action->input[1] = args[0] == "down";
  } else if (verb == "mouse") {
    if (args.size() < 2) return std::string("'mouse' needs DX and DY");
    if (auto error = too_many(4)) return error;
    action->kind = GuiScriptAction::MOUSE;
    // The third and fourth numbers are optional and stay 0 from the reset at the top of the
    // function.
    for (size_t i = 0; i < args.size(); ++i) {
      if (!parse_number(args[i], INT32_MIN, INT32_MAX, &value)) return "bad number '" + args[i] + "'";
      action->input[i] = static_cast<int32_t>(value);
    }
  } else if (verb == "joystick") {
    if (args.size() < 5) return std::string("'joystick' needs N X Y Z BUTTONS");
    if (auto error = too_many(5)) return error;
    // Joysticks are numbered from 1 in a script. script_host_input and load_script subtract 1
    // before passing the number on.
    if (!parse_number(args[0], 1, INPUT_JOYSTICK_MAX, &value)) return "bad joystick '" + args[0] + "'";
    action->input[0] = static_cast<int32_t>(value);
    for (size_t i = 1; i < 4; ++i) {
      if (!parse_number(args[i], -INPUT_AXIS_MAX, INPUT_AXIS_MAX, &value)) return "bad axis '" + args[i] + "'";
      action->input[i] = static_cast<int32_t>(value);
    }
    if (!parse_number(args[4], 0, UINT32_MAX, &value)) return "bad buttons '" + args[4] + "'";
    // The 32 button bits are stored unchanged in a signed field; script_host_input casts them back
    // to uint32_t.
    action->input[4] = static_cast<int32_t>(static_cast<uint32_t>(value));
    action->kind = GuiScriptAction::JOYSTICK;
  } else if (verb == "dialog") {
    if (args.empty()) return std::string("'dialog' needs an action");
    // The action is the rest of the line (a text may hold spaces).
    action->kind = GuiScriptAction::DIALOG;
    action->path = rest_of_line(line, verb);
  } else if (verb == "popup") {
    if (args.size() != 1) return std::string("'popup' needs an id or 'cancel'");
    action->kind = GuiScriptAction::POPUP;
    // For cancel, answer keeps the 0 it was given at the top, which is outside the range allowed
    // for ids.
    if (args[0] != "cancel") {
      if (!parse_number(args[0], 1, 0xFFFF, &value)) return "bad popup answer '" + args[0] + "'";
      action->answer = static_cast<int>(value);
    }
  } else if (verb == "screenshot") {
    if (args.empty()) return std::string("'screenshot' needs a path");
    action->kind = GuiScriptAction::SCREENSHOT;
    action->path = rest_of_line(line, verb);
  } else if (verb == "monitor") {
    if (args.size() != 2 || args[0] != "dump") return std::string("'monitor' knows only 'dump N'");
    if (!parse_number(args[1], 0, 7, &value)) return "bad monitor '" + args[1] + "'";
    action->kind = GuiScriptAction::MONITOR_DUMP;
    action->answer = static_cast<int>(value);
  } else if (verb == "wait") {
    action->kind = GuiScriptAction::WAIT;
    if (args.size() == 1 && args[0] == "halt") {
      action->wait = GuiScriptWait::HALT;
    } else if (args.size() == 2 && args[0] == "time") {
      if (!parse_number(args[1], 0, INT32_MAX, &value)) return "bad time '" + args[1] + "'";
      action->wait = GuiScriptWait::TIME;
      action->wait_for = static_cast<uint32_t>(value);
    } else if ((args.size() == 2 || args.size() == 3) && args[0] == "log") {
      action->wait = GuiScriptWait::LOG;
      action->path = args[1];
      // One line of that kind is enough unless a count is given. The count covers the whole log
      // since it was opened, so lines written before the wait are included.
      action->wait_for = 1;
      if (args.size() == 3) {
        if (!parse_number(args[2], 1, INT32_MAX, &value)) return "bad count '" + args[2] + "'";
        action->wait_for = static_cast<uint32_t>(value);
      }
    } else if (args.size() >= 3 && args[0] == "line") {
      action->wait = GuiScriptWait::LINE;
      action->wait_for = 1;
      // Builds the same text that gui_log_fields writes: escaped fields joined by tabs. "wait line
      // title Foo" becomes title, a tab and Foo. Words are split at blanks, so each word stands
      // for one field.
      for (size_t i = 1; i < args.size(); ++i) action->path += (i > 1 ? "\t" : "") + escape_text(args[i]);
    } else {
      return std::string("'wait' knows 'halt', 'time MS', 'log KIND [N]' and 'line KIND FIELD...'");
    }
  } else if (verb == "menu") {
    if (args.size() != 1 || args[0] != "dump") return std::string("'menu' knows only 'dump'");
    action->kind = GuiScriptAction::MENU_DUMP;
  } else if (verb == "cd-insert" || verb == "cd-eject") {
    bool insert = verb == "cd-insert";
    if (args.empty() || args[0].size() != 1 || !std::isalpha(static_cast<unsigned char>(args[0][0])))
      return "'" + verb + "' needs a drive letter";
    if (insert && args.size() < 2) return std::string("'cd-insert' needs a path");
    if (!insert) {
      if (auto error = too_many(1)) return error;
    }
    action->kind = insert ? GuiScriptAction::CD_INSERT : GuiScriptAction::CD_EJECT;
    // Turns the letter into an index counted from A, so both c and C give 2.
    action->answer = std::toupper(static_cast<unsigned char>(args[0][0])) - 'A';
    if (insert) {
      // The path is the rest of the line after the letter.
      size_t start = line.find(verb) + verb.size();
      // The search finds the drive letter and the + 1 steps past it; the next search finds the
      // path. "cd-insert d /tmp/a b.iso" gives "/tmp/a b.iso", inner blanks included.
      start = line.find_first_not_of(" \t", start) + 1;
      start = line.find_first_not_of(" \t", start);
      size_t end = line.find_last_not_of(" \t\r");
      action->path = line.substr(start, end + 1 - start);
    }
  } else {
    return "unknown action '" + verb + "'";
  }
  return std::nullopt;
}

// The host input a script line gives (KEY, MOUSE, JOYSTICK); false for the
// others. Called without the lock: the key messages are posted.
bool script_host_input(const GuiScriptAction& action) {
  const int32_t* v = action.input;
  switch (action.kind) {
    case GuiScriptAction::KEY: input_host_key(static_cast<uint8_t>(v[0]), v[1] != 0, false); return true;
    // The script's order is DX DY, then two optional values, and the fourth word is passed before
    // the third.
    case GuiScriptAction::MOUSE: input_host_mouse(v[0], v[1], v[3], static_cast<uint8_t>(v[2])); return true;
    case GuiScriptAction::JOYSTICK:
      input_host_joystick(v[0] - 1, InputJoystickState{v[1], v[2], v[3], static_cast<uint32_t>(v[4])});
      return true;
    default: return false;
  }
}

// Queues a scripted answer (lock held); false for the other actions.
bool queue_answer_locked(State& s, const GuiScriptAction& action) {
  switch (action.kind) {
    case GuiScriptAction::ANSWER: s.answers.push_back(action.answer); return true;
    case GuiScriptAction::ANSWER_FILE: s.file_answers.push_back({action.path, action.read_only}); return true;
    // This runs under the state lock, so gui_answer_popup must not take State::mutex itself.
    case GuiScriptAction::POPUP: gui_answer_popup(action.answer); return true;
    default: return false;
  }
}

// Waits (lock held) until a dialog is open; false when the script is
// stopped. A wait beyond the limit ends the run.
bool wait_for_dialog(State& s, std::unique_lock<std::mutex>& lock, const std::string& action) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GUI_SCRIPT_DIALOG_WAIT_MS);
  for (;;) {
    if (s.script_stop) return false;
    // Dialogs are asked about without the state lock, so other threads can work with windows
    // meanwhile. The loop looks again every few milliseconds, or as soon as the script is told to
    // stop.
    lock.unlock();
    bool open = gui_top_dialog() != 0;
    lock.lock();
    if (open) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      log_fields("script", {"no dialog for: dialog " + action});
      std::fprintf(stderr, "RYT_HEADLESS_SCRIPT: no dialog opened within %u s for 'dialog %s'\n",
                   GUI_SCRIPT_DIALOG_WAIT_MS / 1000, action.c_str());
      // Leaves at once, without static destructors or exit handlers, since other threads are still
      // running. The log loses nothing because every line is flushed as it is written.
      std::_Exit(2);
    }
    s.script_cv.wait_for(lock, std::chrono::milliseconds(TIMER_WAIT_SLICE_MS), [&] { return s.script_stop; });
  }
}

// The open dialog or sheet on top; a sheet is one over all its pages.
WindowHandle top_dialog_frame() {
  WindowHandle top = gui_top_dialog();
  WindowHandle sheet = gui_sheet_of(top);
  return sheet ? sheet : top;
}

// An action may open a dialog of its own (a button that opens a dialog),
// which waits for the following lines: the script goes on when the action is
// done or when another dialog came on top, while the action finishes on a
// thread of its own.
void run_dialog_line(State& s, std::unique_lock<std::mutex>& lock, const std::string& action) {
  if (!wait_for_dialog(s, lock, action)) return;
  lock.unlock();
  struct Act {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  // Shared with the detached thread, which may finish long after this function has returned.
  auto act = std::make_shared<Act>();
  // Must be read before the thread starts. Afterwards the action may already have opened its
  // dialog, which would then look like the old one and never be noticed as new.
  WindowHandle before = top_dialog_frame();
  std::thread([act, action] {
    std::string error;
    bool ok = false;
    gui_call_blocking([&] { ok = gui_dialog_act(action, &error); });
    if (!ok) log_fields("script", {"dialog " + action + ": " + error});
    std::lock_guard<std::mutex> guard(act->mutex);
    act->done = true;
    act->done_cv.notify_all();
  }).detach();
  {
    std::unique_lock<std::mutex> wait(act->mutex);
    while (!act->done) {
      if (act->done_cv.wait_for(wait, std::chrono::milliseconds(TIMER_WAIT_SLICE_MS), [&] { return act->done; })) break;
      // The mutex is free while the top dialog is looked up, so the acting thread can report
      // completion in the meantime; that is why done is tested again after locking.
      wait.unlock();
      WindowHandle now = top_dialog_frame();
      wait.lock();
      // No dialog at all is not taken as a sign to go on: when the action has closed the last one,
      // the loop waits for done.
      if (now != 0 && now != before && !act->done) break;
    }
  }
  lock.lock();
  // Counted down once the line has been carried out or another dialog has taken over, so
  // gui_script_dialog_lines_pending covers the line that is still being worked on.
  --s.dialog_lines_pending;
}

// A `wait` line: first the messages posted before it are handled (a marker
// posted behind them has left the queue: the one thread that takes them
// took them in order), then what it names holds; false when the script
// stops meanwhile.
bool run_wait_line(State& s, std::unique_lock<std::mutex>& lock, const GuiScriptAction& action) {
  constexpr LParam MARKER = 0x57414954;  // "WAIT"
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gui_script_wait_limit_ms);
  s.script_cv.wait(lock, [&] { return s.script_stop || s.main_assigned; });
  // A line waited for counts from the wait's beginning: those logged
  // before do not.
  uint32_t base = 0;
  if (action.wait == GuiScriptWait::LINE) {
    lock.unlock();
    EffectsLog& log = effects_log();
    {
      std::lock_guard<std::mutex> guard(log.mutex);
      // The count so far. For a line wait the loop needs one more than this; for a log wait base
      // stays 0.
      base = log.watched[action.path];
    }
    lock.lock();
  }
  std::shared_ptr<ThreadQueue> queue;
  // The queue is held by a shared pointer, so it can still be examined if the window goes during
  // the wait. Without a main window queue stays null and the marker counts as taken.
  if (auto it = s.windows.find(s.main_window); it != s.windows.end()) queue = it->second.owner;
  if (queue) post_locked(s, s.main_window, WM_NULL, 0, MARKER);
  // Needs the state lock, as it walks the posted queue. A dead queue also counts, because nobody
  // will take the marker from it any more.
  auto marker_taken = [&] {
    return !queue || queue->dead ||
           std::none_of(queue->posted.begin(), queue->posted.end(),
                        [&](const GuiMessage& m) { return m.message == WM_NULL && m.lparam == MARKER; });
  };
  for (;;) {
    if (s.script_stop) return false;
    bool holds = false;
    if (marker_taken()) {
      if (action.wait == GuiScriptWait::LOG || action.wait == GuiScriptWait::LINE) {
        lock.unlock();
        EffectsLog& log = effects_log();
        {
          std::lock_guard<std::mutex> guard(log.mutex);
          // Logging has its own mutex, so the state lock is released around this. With a base of 2
          // and one line wanted, the wait ends when the count reaches 3.
          holds = (action.wait == GuiScriptWait::LOG ? log.lines : log.watched)[action.path] >= base + action.wait_for;
        }
        lock.lock();
      } else if (GuiScriptWaitHandler handler = s.script_wait) {
        lock.unlock();
        // Decides waits for halt and time. It is called from the script thread without the state
        // lock. While no handler is set, the condition simply does not hold and the wait runs on
        // to its limit.
        holds = handler(action.wait, action.wait_for);
        lock.lock();
      }
    }
    if (holds) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Indexed by the value of GuiScriptWait, so the order must follow that enumeration.
      static const char* const NAMES[] = {"halt", "time", "log", "line"};
      std::string what = std::string("wait ") + NAMES[static_cast<int>(action.wait)];
      if (action.wait == GuiScriptWait::TIME) what += " " + std::to_string(action.wait_for);
      if (action.wait == GuiScriptWait::LOG) what += " " + action.path + " " + std::to_string(action.wait_for);
      if (action.wait == GuiScriptWait::LINE) {
        std::string fields = action.path;
        std::replace(fields.begin(), fields.end(), '\t', ' ');
        what += " " + fields;
      }
      lock.unlock();
      log_fields("script", {"waited in vain: " + what});
      std::fprintf(stderr, "RYT_HEADLESS_SCRIPT: '%s' did not hold within %u ms\n", what.c_str(),
                   gui_script_wait_limit_ms);
      std::_Exit(2);
    }
    s.script_cv.wait_for(lock, std::chrono::milliseconds(TIMER_WAIT_SLICE_MS), [&] { return s.script_stop; });
  }
}

// Runs on the script thread and holds the state lock except where an action is carried out. Times
// are counted from start, not from the previous line, so a line whose time passed while an earlier
// one was waiting runs at once.
void script_loop(std::vector<GuiScriptAction> actions, std::chrono::steady_clock::time_point start) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (const GuiScriptAction& action : actions) {
    auto when = start + std::chrono::milliseconds(action.after_ms);
    if (s.script_cv.wait_until(lock, when, [&] { return s.script_stop; })) return;
    // Answers, dialog lines, discs, waits and monitor dumps are handled before the wait for a main
    // window further down, so they are not held up there.
    if (queue_answer_locked(s, action)) continue;
    if (action.kind == GuiScriptAction::DIALOG) {
      run_dialog_line(s, lock, action.path);
      continue;
    }
    if (action.kind == GuiScriptAction::CD_INSERT || action.kind == GuiScriptAction::CD_EJECT) {
      // A refused disc is told through the GUI, which takes this lock.
      lock.unlock();
      if (action.kind == GuiScriptAction::CD_INSERT) cd_drive_insert(action.answer, action.path);
      else cd_drive_eject(action.answer);
      lock.lock();
      continue;
    }
    if (action.kind == GuiScriptAction::WAIT) {
      if (!run_wait_line(s, lock, action)) return;
      continue;
    }
    if (action.kind == GuiScriptAction::MONITOR_DUMP) {
      // The monitors come up last at start-up: wait for them as for a dialog.
      s.script_cv.wait_for(lock, std::chrono::milliseconds(GUI_SCRIPT_DIALOG_WAIT_MS),
                           [&] { return s.script_stop || s.monitor_dump; });
      if (s.script_stop) return;
      // The handler is copied so that it can be called without the lock. It is still null if the
      // wait timed out, and the line is then logged as not carried out.
      GuiMonitorDumpHandler handler = s.monitor_dump;
      lock.unlock();
      if (handler) {
        handler(action.answer);
      } else {
        log_fields("script", {"no monitors for: monitor dump " + std::to_string(action.answer)});
      }
      lock.lock();
      continue;
    }
    // The remaining actions need the main window. main_assigned is tested rather than main_window,
    // so a window that has already gone does not block the script for ever.
    s.script_cv.wait(lock, [&] { return s.script_stop || s.main_assigned; });
    if (s.script_stop) return;
    if (action.kind == GuiScriptAction::MENU_DUMP) {
      WindowHandle main = s.main_window;
      lock.unlock();
      // The dump is made on the GUI thread; the lock is dropped first because gui_call_blocking
      // takes it.
      if (main) gui_call_blocking([&] { gui_menu_dump(main); });
      lock.lock();
      continue;
    }
    if (action.kind == GuiScriptAction::SCREENSHOT) {
      lock.unlock();
      DisplayPicture picture;
      bool written = display_window_picture(&picture) && display_write_bmp(action.path, picture);
      if (written) {
        log_fields("screenshot", {action.path});
      } else {
        log_fields("screenshot", {"failed", action.path});
      }
      lock.lock();
      continue;
    }
    if (action.kind != GuiScriptAction::POST) {
      lock.unlock();
      script_host_input(action);
      lock.lock();
      continue;
    }
    if (action.message == WM_ACTIVATE) {
      lock.unlock();
      // The low 16 bits of wparam tell whether the window becomes active. The input side is told
      // before the message is posted, so it is up to date when the procedure sees the message.
      input_set_window_focus((action.wparam & 0xFFFF) != 0);
      lock.lock();
    }
    // A main window that is gone takes no more messages.
    if (s.main_window) post_locked(s, s.main_window, action.message, action.wparam, action.lparam);
  }
}

// A script that is named but cannot be read or parsed ends the program with status 2. The parser's
// line number goes to stderr.
void load_script(State& s, std::chrono::steady_clock::time_point start) {
  const char* path = std::getenv("RYT_HEADLESS_SCRIPT");
  if (!path || !*path) return;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "RYT_HEADLESS_SCRIPT: cannot read %s\n", path);
    std::exit(2);
  }
  std::vector<GuiScriptAction> actions;
  int line = 0;
  std::string error;
  if (!gui_parse_script(text.str(), &actions, &line, &error)) {
    std::fprintf(stderr, "RYT_HEADLESS_SCRIPT:%d: %s\n", line, error.c_str());
    std::exit(2);
  }
  gui_script_running_order(&actions);
  for (const GuiScriptAction& action : actions) {
    // Every joystick the script mentions is added up front, before the script thread starts, so it
    // exists before its first line runs.
    if (action.kind == GuiScriptAction::JOYSTICK) input_headless_add_joystick(action.input[0] - 1);
    if (action.kind == GuiScriptAction::WAIT && action.wait == GuiScriptWait::LINE) {
      EffectsLog& log = effects_log();
      std::lock_guard<std::mutex> guard(log.mutex);
      // The bare index creates the entry with count 0. gui_log_fields counts only lines that have
      // an entry, so this has to happen before any line the script waits for is written.
      log.watched[action.path];
    }
  }
  std::vector<GuiScriptAction> timed;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.dialog_lines_pending = static_cast<int>(
      std::count_if(actions.begin(), actions.end(), [](const auto& a) { return a.kind == GuiScriptAction::DIALOG; }));
  for (const GuiScriptAction& action : actions) {
    // Answers due at once are there before the first start-up box.
    if (action.after_ms != 0 || !queue_answer_locked(s, action)) timed.push_back(action);
  }
  if (timed.empty()) return;
  s.script_running = true;
  // Started while the state lock is held. script_loop begins by taking that lock, so script_thread
  // and script_running are both set before any action runs.
  s.script_thread = std::thread([timed = std::move(timed), start]() mutable {
    script_loop(std::move(timed), start);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The thread's last use of the state. gui_shutdown waits for this flag before it joins,
    // because it must go on running sent items until then.
    s.script_running = false;
  });
}

// ---------------------------------------------------------------------------
// Close signals: blocked in every thread and taken by one thread with
// sigwait, so no signal handler ever runs.

sigset_t close_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void signal_loop() {
  State& s = state();
  sigset_t set = close_signal_set();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Checked before the signal is acted on: stop_close_signals wakes this thread with a SIGTERM,
    // which must not be taken for a request to close.
    if (s.signal_stop) return;
    if (s.main_window) {
      post_close_locked(s);
    } else if (!s.main_assigned) {
      s.pending_close = true;
    }
  }
}

// The signals stay blocked: the program is ending, and one that comes now
// waits unseen.
void stop_close_signals(State& s) {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.signals_installed) return;
    s.signals_installed = false;
    s.signal_stop = true;
    thread = std::move(s.signal_thread);
  }
  // Sent to that one thread, where sigwait picks it up. The lock is not held here because
  // signal_loop needs it to see signal_stop, and joining with it held would hang.
  pthread_kill(thread.native_handle(), SIGTERM);
  thread.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.signal_stop = false;
}

// ---------------------------------------------------------------------------
// Single instance across processes: one Unix-domain socket per user and
// desktop; the first process with a main window answers on it.

// SDL: the X display. Headless: RYT_HEADLESS_DESKTOP names the desktop;
// unset, every process has a private one and never meets another.
std::optional<std::string> desktop_name() {
  // Without a name there is no rendezvous: start_listener opens no socket and gui_find_window
  // looks no further than this process.
  const char* name = std::getenv(is_sdl() ? "DISPLAY" : "RYT_HEADLESS_DESKTOP");
  if (!name || !*name) return std::nullopt;
  return std::string(name);
}

std::string socket_path(const std::string& desktop) {
  // The readable part of the name, at most 32 characters with everything unusual replaced: ":0"
  // becomes "_0". The hash below is taken over the full, unchanged name.
  std::string safe;
  for (char c : desktop) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.';
    safe += plain ? c : '_';
    if (safe.size() == 32) break;
  }
  // The hash keeps desktops apart whose safe forms are alike.
  uint32_t hash = 2166136261u;
  for (unsigned char c : desktop) hash = (hash ^ c) * 16777619u;
  char name[96];
  // Even with a ten-digit user id the name has at most 4 + 10 + 1 + 32 + 1 + 8 + 5 = 61
  // characters, so it fits the buffer and also fits a socket address behind /tmp/.
  std::snprintf(name, sizeof name, "ryt-%u-%s-%08x.sock", static_cast<unsigned>(getuid()), safe.c_str(), hash);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A runtime folder that is not an absolute path is ignored, since processes with different
  // working directories would otherwise look in different places.
  std::string folder = runtime && runtime[0] == '/' ? runtime : "/tmp";
  std::string path = folder + "/" + name;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) path = std::string("/tmp/") + name;
  return path;
}

// The path and its final zero must fit into sun_path; nothing is checked here, and socket_path
// keeps to that limit.
sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Only processes of the same user talk to each other.
bool peer_is_same_user(int fd) {
  ucred credentials = {};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == getuid();
}

// Returns a descriptor the caller has to close, or -1. EINTR is retried; every other error means
// that nobody can be reached there.
int connect_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address = socket_address(path);
  int result;
  do {
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool read_line(int fd, std::string* line, int timeout_ms) {
  // One deadline for the whole line. A peer sending a byte now and then cannot stretch it, because
  // each poll gets only the time that is left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  line->clear();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line->append(buffer, static_cast<size_t>(n));
    size_t end = line->find('\n');
    if (end != std::string::npos) {
      // Anything after the first newline is dropped, as a connection carries one line each way.
      line->resize(end);
      return true;
    }
    if (line->size() > RENDEZVOUS_MAX_LINE) return false;
  }
}

bool send_line(int fd, const std::string& line) {
  std::string data = line + "\n";
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has hung
    // up into an error return; without it SIGPIPE would end the process.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Opens a new connection for each request. It may block for the length of the timeout, so callers
// release the state lock first. No value means nobody answered, which is different from the reply
// "0".
std::optional<std::string> ask_peer(const std::string& path, const std::string& request) {
  int fd = connect_socket(path);
  if (fd < 0) return std::nullopt;
  std::string reply;
  bool ok = peer_is_same_user(fd) && send_line(fd, request) && read_line(fd, &reply, RENDEZVOUS_TIMEOUT_MS);
  close(fd);
  if (!ok) return std::nullopt;
  return reply;
}

// Accepts handles below the remote bit only, so setting that bit on them later can be undone
// without loss.
bool parse_local_handle(const std::string& text, WindowHandle* handle) {
  int64_t value;
  if (!parse_number(text, 1, REMOTE_WINDOW - 1, &value)) return false;
  *handle = static_cast<WindowHandle>(value);
  return true;
}

// The protocol: "find CLASS" -> "1 HANDLE TITLE" or "0"; "text HANDLE" ->
// "1 TITLE" or "0"; "front HANDLE" -> "1" or "0". Titles are escaped.
std::string answer_peer(const std::string& request) {
  State& s = state();
  size_t space = request.find(' ');
  std::string verb = request.substr(0, space);
  std::string rest = space == std::string::npos ? std::string() : request.substr(space + 1);
  std::unique_lock<std::mutex> lock(s.mutex);
  if (verb == "find") {
    // Offers the oldest matching top-level window that is not being destroyed.
    for (const auto& [handle, window] : s.windows) {
      if (window.parent == 0 && !window.destroying && window.class_name == rest) {
        return "1 " + std::to_string(handle) + " " + escape_text(window.title);
      }
    }
    return "0";
  }
  WindowHandle handle;
  if (!parse_local_handle(rest, &handle)) return "0";
  auto it = s.windows.find(handle);
  // Child windows are not revealed to other processes, even if a peer guesses their handle.
  if (it == s.windows.end() || it->second.parent != 0) return "0";
  std::string title = it->second.title;
  if (verb == "text") return "1 " + escape_text(title);
  if (verb == "front") {
    lock.unlock();
    log_fields("foreground", {title});
    return "1";
  }
  return "0";
}

// Serves one connection at a time, so a silent peer holds up the next one until read_line times
// out.
void listener_loop(int listen_fd, int stop_fd) {
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int ready = poll(p, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Any event on the stop pipe ends the loop, a hang-up included. It is checked before the
    // socket, so a waiting connection does not delay the end.
    if (ready < 0 || p[1].revents) return;
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    if (peer_is_same_user(fd) && read_line(fd, &request, RENDEZVOUS_TIMEOUT_MS)) send_line(fd, answer_peer(request));
    close(fd);
  }
}

// A socket file nobody answers on is left over from a process that died.
bool remove_stale_socket(const std::string& path) {
  int fd = connect_socket(path);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  // lstat does not follow links, so the check applies to the file itself. Only a socket that
  // belongs to this user is removed, never an ordinary file of that name.
  if (!S_ISSOCK(info.st_mode) || info.st_uid != getuid()) return false;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

void start_listener() {
  std::optional<std::string> desktop = desktop_name();
  if (!desktop) return;
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.listening) return;
  }
  std::string path = socket_path(*desktop);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address = socket_address(path);
  auto bind_socket = [&] { return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; };
  bool bound = bind_socket();
  // A second attempt is made only when the address was taken and the old socket turned out to be
  // abandoned. If another process answers there, this one goes on without listening.
  if (!bound && errno == EADDRINUSE && remove_stale_socket(path)) bound = bind_socket();
  struct stat info;
  int stop[2];
  if (!bound) {
    close(fd);
    return;
  }
  // Connections are refused until listen is called, so the permissions are already narrowed when
  // the first peer can get in. The inode read here is what stop_listener compares later.
  if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &info) != 0 || listen(fd, 8) != 0 ||
      pipe2(stop, O_CLOEXEC) != 0) {
    close(fd);
    unlink(path.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.listening = true;
  s.listener_fd = fd;
  s.listener_stop[0] = stop[0];
  s.listener_stop[1] = stop[1];
  s.listener_path = path;
  s.listener_inode = info.st_ino;
  s.listener_thread = std::thread(listener_loop, fd, stop[0]);
}

// The fields are moved out under the lock and the join happens without it, because the listener
// thread may be inside answer_peer, waiting for that same lock.
void stop_listener(State& s) {
  std::thread thread;
  int fd, stop[2];
  std::string path;
  ino_t inode;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.listening) return;
    s.listening = false;
    thread = std::move(s.listener_thread);
    fd = s.listener_fd;
    stop[0] = s.listener_stop[0];
    stop[1] = s.listener_stop[1];
    path = s.listener_path;
    inode = s.listener_inode;
  }
  char byte = 0;
  while (write(stop[1], &byte, 1) < 0 && errno == EINTR) {
  }
  // The descriptors are closed after the join. Closed earlier, their numbers could be given to
  // other files while the thread still polls them.
  thread.join();
  close(fd);
  close(stop[0]);
  close(stop[1]);
  // Only our own socket file; another process may have replaced it.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && info.st_ino == inode) unlink(path.c_str());
}

// ---------------------------------------------------------------------------

// RYT_BACKEND=headless|sdl; without it, SDL when it was built and a display
// exists.
Backend choose_backend() {
#ifdef RYT_HAVE_SDL
  const char* wanted = std::getenv("RYT_BACKEND");
  // Every value other than sdl selects the headless backend, misspelt ones included. An empty
  // value counts as unset.
  if (wanted && *wanted) return std::strcmp(wanted, "sdl") == 0 ? Backend::SDL : Backend::HEADLESS;
  const char* display = std::getenv("DISPLAY");
  return display && *display ? Backend::SDL : Backend::HEADLESS;
#else
  return Backend::HEADLESS;
#endif
}

void post_close_to_main() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  post_close_locked(s);
}

int default_button(uint32_t type) {
  std::span<const MessageBoxButton> buttons = gui_message_box_buttons(type);
  size_t index = (type >> 8) & 0xF;  // MB_DEFBUTTON2 = 1, MB_DEFBUTTON3 = 2
  // An index beyond the box's buttons falls back to the first. For a Yes/No/Cancel box index 1
  // gives No; for a box with OK alone it gives OK.
  return buttons[index < buttons.size() ? index : 0].id;
}

// The next scripted answer of that kind, if one is waiting.
template <typename T>
std::optional<T> take_answer(std::deque<T> State::*answers) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The member pointer chooses between the queues of message-box and file-dialog answers. They are
  // consumed from the front, in the order they were queued.
  std::deque<T>& queue = s.*answers;
  if (queue.empty()) return std::nullopt;
  T answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

}  // namespace

// ---------------------------------------------------------------------------

void gui_init() {
  // Taken before anything else, so the script's times include the start of SDL.
  auto start = std::chrono::steady_clock::now();
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // A repeated call does nothing until gui_shutdown has cleared the flag.
    if (s.initialized) return;
    s.initialized = true;
    s.backend = choose_backend();
    // The calling thread becomes the GUI thread: gui_call_blocking and gui_call_async hand work to
    // this queue, and only this thread pumps SDL events.
    s.gui_queue = my_queue();
  }
  if (is_sdl()) {
    std::string error;
    if (!sdl_start(&error)) {
      std::fprintf(stderr, "SDL: %s; running without a window\n", error.c_str());
      std::lock_guard<std::mutex> lock(s.mutex);
      s.backend = Backend::HEADLESS;
    }
  }
  // The log is opened before the script is loaded, since a script thread may write to it as soon
  // as it starts.
  open_log();
  load_script(s, start);
}

// The order matters. The script is stopped first among the threads because its lines may still
// need this one; the signal and listener threads follow; the log is closed last so that all of
// them can still write to it. Call it on the GUI thread, as SDL is stopped only there.
void gui_shutdown() {
  State& s = state();
  sound_shutdown();
  display_shutdown();
  std::thread script;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.script_stop = true;
    s.script_cv.notify_all();
    // A line may be waiting for this thread to run something (a screenshot
    // reads the window here): served until the script has stopped, or each
    // would wait for the other.
    const std::shared_ptr<ThreadQueue>& queue = my_queue();
    while (s.script_running) {
      run_sent_items(s, *queue, lock);
      // script_running is cleared without a notification, so the wait is cut into short slices and
      // the flag checked after each.
      if (s.script_running) queue->cv.wait_for(lock, std::chrono::milliseconds(TIMER_WAIT_SLICE_MS));
    }
    script = std::move(s.script_thread);
  }
  // Joined without the lock, though the flag says the loop is over: the thread may still be on its
  // way out.
  if (script.joinable()) script.join();
  stop_close_signals(s);
  stop_listener(s);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Calls handed over for a run that ended are not made in the next one.
    if (s.gui_queue) {
      // Items with a waiting sender are left in the queue, since they belong to that sender's
      // stack. Asynchronous ones are owned by the queue and deleted here.
      std::erase_if(s.gui_queue->sent, [](SentItem* item) {
        bool async = item->async;
        if (async) delete item;
        return async;
      });
    }
    s.script_stop = false;
    s.answers.clear();
    s.file_answers.clear();
    s.dialog_lines_pending = 0;
    s.initialized = false;
    // A run whose main window is gone leaves the next run its own.
    if (!s.main_window) s.main_assigned = false;
  }
  gui_clipboard_x11_stop();
  if (is_sdl() && sdl_on_gui_thread()) {
    sdl_stop();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.backend = Backend::HEADLESS;
  }
  close_log();
}

// Works on the calling thread's queue and drops all windows without sending WM_DESTROY. With
// gui_queue cleared, gui_call_blocking and gui_call_async run their functions in place until
// gui_init is called again.
void gui_reset_for_test() {
  gui_menu_reset_for_test();
  gui_dialog_reset_for_test();
  gdi_reset_for_test();
  gui_statusbar_reset_for_test();
  State& s = state();
  ThreadQueue& queue = *my_queue();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.gui_queue.reset();
  s.classes.clear();
  s.windows.clear();
  s.timers.clear();
  s.next_handle = 1;
  s.main_assigned = false;
  s.main_window = 0;
  s.focus = 0;
  s.pending_close = false;
  s.closing = false;
  s.drops.clear();
  s.next_drop = 1;
  s.clipboard_dib.clear();
  s.monitor_dump = nullptr;
  s.remote_paths.clear();
  s.answers.clear();
  s.file_answers.clear();
  queue.posted.clear();
  // Lets go of any thread that still waits for this one; its send returns 0.
  fail_sent_items(queue);
  queue.quit = false;
  queue.quit_code = 0;
}

bool gui_is_headless() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.backend == Backend::HEADLESS;
}

void gui_install_close_signals() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.signals_installed) return;
  // Threads made from now on inherit the mask; the program calls this
  // before it starts any.
  sigset_t set = close_signal_set();
  // Blocked before the signal thread is created, so that thread inherits the mask. sigwait needs
  // the signals blocked, or their default action would end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  s.signal_thread = std::thread(signal_loop);
  s.signals_installed = true;
}

// Classes are keyed by module and name, so two modules may use the same name. Registering an
// existing pair returns false and keeps the first entry.
bool gui_register_class(const WindowClass& window_class) {
  if (window_class.name.empty() || !window_class.proc || window_class.module == 0) return false;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.classes.emplace(std::make_pair(window_class.module, window_class.name), window_class).second;
}

void gui_unregister_class(const std::string& name, ModuleHandle module) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.classes.erase(std::make_pair(module, name));
}

void gui_module_unload(ModuleHandle module) {
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The module's windows and timers go without a word: their procedures
    // are about to be unmapped, and a well-behaved module destroyed them
    // already. Children go with their parents.
    std::vector<WindowHandle> doomed;
    for (const auto& [handle, window] : s.windows)
      if (window.module == module) doomed.push_back(handle);
    // doomed grows while it is walked, so children of children are found too: each window added is
    // later examined as a parent itself.
    for (size_t i = 0; i < doomed.size(); ++i)
      for (const auto& [handle, window] : s.windows)
        if (window.parent == doomed[i] && std::find(doomed.begin(), doomed.end(), handle) == doomed.end())
          doomed.push_back(handle);
    auto is_doomed = [&](WindowHandle w) { return std::find(doomed.begin(), doomed.end(), w) != doomed.end(); };
    // A timer also goes when its callback lies inside the module, even if its window belongs to
    // someone else; it would otherwise call into unmapped code.
    std::erase_if(s.timers, [&](const Timer& t) {
      return is_doomed(t.window) || module_contains(module, reinterpret_cast<const void*>(t.callback));
    });
    for (WindowHandle handle : doomed) {
      auto it = s.windows.find(handle);
      std::deque<GuiMessage>& posted = it->second.owner->posted;
      // Messages already queued for the window are removed, so none is dispatched to a handle that
      // no longer exists.
      std::erase_if(posted, [&](const GuiMessage& m) { return m.window == handle; });
      s.windows.erase(it);
      if (s.main_window == handle) forget_main_window(s);
      if (s.focus == handle) s.focus = 0;
    }
    std::erase_if(s.classes, [&](const auto& entry) { return entry.first.first == module; });
  }
  // These run after the state lock has been released, each dealing with what its own part keeps
  // for the module.
  gui_menu_drop_module(module);
  gui_dialog_drop_module(module);
  gdi_drop_module(module);
}

std::string gui_window_class(WindowHandle window, ModuleHandle* module) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return std::string();
  if (module) *module = it->second.module;
  return it->second.class_name;
}

// Registers the window, sends WM_CREATE and only then considers it for the main window. The
// calling thread becomes the owner. Returns 0 for an unknown class or parent, when handles run
// out, or when the procedure refuses or destroys the window during creation.
WindowHandle gui_create_window(const std::string& class_name, const std::string& title, uint32_t style, int x, int y,
                               int width, int height, WindowHandle parent, ModuleHandle module, void* create_params) {
  State& s = state();
  WindowHandle handle;
  WindowProc proc;
  int menu_id;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto window_class = s.classes.find(std::make_pair(module, class_name));
    if (window_class == s.classes.end()) return 0;
    if (parent != 0 && !s.windows.count(parent)) return 0;
    // Local handles stay below the remote bit, which is how the two kinds are told apart.
    if (s.next_handle >= REMOTE_WINDOW) return 0;
    handle = s.next_handle++;
    proc = window_class->second.proc;
    menu_id = window_class->second.menu_id;
    Window window;
    window.class_name = class_name;
    window.module = module;
    window.proc = proc;
    window.title = title;
    window.style = style;
    window.parent = parent;
    window.rect[0] = x;
    window.rect[1] = y;
    window.rect[2] = width;
    window.rect[3] = height;
    window.owner = my_queue();
    window.extra.assign(static_cast<size_t>(std::max(window_class->second.extra_bytes, 0)), 0);
    // The window is in the map before WM_CREATE is sent, so the procedure can already use its
    // handle with the other functions.
    s.windows.emplace(handle, std::move(window));
  }
  CreateStruct create{create_params};
  // The lock is not held, as the procedure will call back into this file. An answer of -1 refuses
  // the window, which is then destroyed in the normal way, WM_DESTROY included.
  if (proc(handle, WM_CREATE, 0, reinterpret_cast<LParam>(&create)) == -1) {
    gui_destroy_window(handle);
    return 0;
  }
  bool first_top_level = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.windows.count(handle)) return 0;  // destroyed while being created
    // The first window without a parent and without the popup style becomes the main window, once
    // per run. Script lines waiting for it are woken, and a close signal that came too early is
    // delivered now.
    if (parent == 0 && !(style & WS_POPUP) && !s.main_assigned) {
      s.main_assigned = true;
      s.main_window = handle;
      first_top_level = true;
      s.script_cv.notify_all();
      if (s.pending_close) post_close_locked(s);
      s.pending_close = false;
    }
  }
  // The class's menu, as a window of that class gets it.
  if (menu_id != 0) gui_set_menu(handle, gui_load_menu(module, menu_id));
  if (first_top_level) {
    if (!title.empty()) log_fields("title", {title});
    if (is_sdl()) sdl_window_create(title, x, y, width, height);
    // The listener starts when there is a window to be found, so an instance that is still looking
    // for others does not answer in the meantime.
    start_listener();
  }
  return handle;
}

bool gui_destroy_window(WindowHandle window) {
  State& s = state();
  std::vector<WindowHandle> doomed;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    // Refused for a window already on its way out and for calls from a thread that does not own
    // it. The flag is set in the same locked section, so two calls cannot both pass.
    if (it == s.windows.end() || it->second.destroying || it->second.owner != my_queue()) return false;
    it->second.destroying = true;
    doomed.push_back(window);
    // Children go with their parent, and hear of it after it.
    for (size_t i = 0; i < doomed.size(); ++i) {
      for (auto& [handle, child] : s.windows) {
        if (child.parent == doomed[i] && !child.destroying) {
          child.destroying = true;
          doomed.push_back(handle);
        }
      }
    }
  }
  // Sent without the lock and while all the windows still exist, so a procedure can still read its
  // title or extra bytes. A child owned by another thread receives the message on that thread.
  for (WindowHandle handle : doomed) gui_send_message(handle, WM_DESTROY, 0, 0);
  if (is_sdl() && std::find(doomed.begin(), doomed.end(), gui_main_window()) != doomed.end()) sdl_window_destroy();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (WindowHandle handle : doomed) {
    auto it = s.windows.find(handle);
    // A procedure may have removed the entry meanwhile, so each handle is looked up again.
    if (it == s.windows.end()) continue;
    std::deque<GuiMessage>& posted = it->second.owner->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [&](const GuiMessage& m) { return m.window == handle; }),
                 posted.end());
    // Timers hold a plain pointer to the owner's queue, so they have to be gone before the window
    // that keeps that queue alive is erased.
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                  [&](const Timer& t) { return t.window == handle; }),
                   s.timers.end());
    s.windows.erase(it);
    if (s.main_window == handle) forget_main_window(s);
    if (s.focus == handle) s.focus = 0;
  }
  return true;
}

bool gui_is_window(WindowHandle window) {
  // Handles from gui_find_window that belong to another process are not windows here, even though
  // text and foreground requests accept them.
  if (window & REMOTE_WINDOW) return false;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.windows.count(window) != 0;
}

WindowHandle gui_main_window() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.main_window;
}

void gui_show_window(WindowHandle window, int show_command) {
  State& s = state();
  bool main;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return;
    it->second.show_command = show_command;
    // Decided under the lock, while the SDL call itself is made after the lock is released.
    main = window == s.main_window && s.backend == Backend::SDL;
  }
  if (main) sdl_window_show(show_command != 0);  // 0: hide
}

bool gui_window_shown(WindowHandle window) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  return it != s.windows.end() && it->second.show_command != 0;
}

void gui_set_focus(WindowHandle window) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Window 0 clears the focus; an unknown handle leaves it as it was. No focus messages are sent.
  if (window == 0 || s.windows.count(window)) s.focus = window;
}

WindowHandle gui_get_focus() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.focus;
}

std::vector<WindowHandle> gui_captioned_windows() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<WindowHandle> out;
  for (const auto& [handle, window] : s.windows) {
    // Leaves out the main window, hidden windows and those being destroyed. The result is in order
    // of creation.
    if (handle != s.main_window && !window.destroying && window.show_command != 0 && (window.style & WS_CAPTION)) {
      out.push_back(handle);
    }
  }
  return out;
}

uint32_t gui_window_style(WindowHandle window) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  return it == s.windows.end() ? 0 : it->second.style;
}

namespace {

// The highest position the thumb reaches: the page ends at the maximum.
int scroll_top_limit(const ScrollInfo& info) { return std::max(info.min, info.max - std::max(info.page, 1) + 1); }

// The pointer leads into the window's map entry, so it may be used only while the caller holds the
// lock. It is null for an unknown window or bar.
ScrollInfo* scroll_of(State& s, WindowHandle window, int bar) {
  auto it = s.windows.find(window);
  if (it == s.windows.end() || (bar != SB_VERT && bar != SB_HORZ)) return nullptr;
  return bar == SB_VERT ? &it->second.vscroll : &it->second.hscroll;
}

}  // namespace

bool gui_set_scroll_info(WindowHandle window, int bar, int min, int max, int page, int pos) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ScrollInfo* info = scroll_of(s, window, bar);
  if (!info) return false;
  info->min = min;
  info->max = max;
  info->page = std::max(page, 0);
  // With min 0, max 99 and page 10 the limit is 99 - 10 + 1 = 90, so a position of 95 becomes 90.
  // A page of 0 counts as 1 and lets the thumb reach 99. The limit is never below min, so the
  // clamp has valid bounds even for an empty range.
  info->pos = std::clamp(pos, min, scroll_top_limit(*info));
  info->track = info->pos;
  // Kept, greyed, when the range holds no more than a page.
  info->greyed = static_cast<int64_t>(max) - min + 1 <= std::max(info->page, 1);
  return true;
}

bool gui_get_scroll_info(WindowHandle window, int bar, ScrollInfo* out) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ScrollInfo* info = scroll_of(s, window, bar);
  if (!info) return false;
  *out = *info;
  return true;
}

bool gui_set_scroll_track(WindowHandle window, int bar, int track) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ScrollInfo* info = scroll_of(s, window, bar);
  if (!info) return false;
  // Moves the tracked position alone; pos keeps its value until gui_set_scroll_info is called,
  // which then sets both to the same place.
  info->track = std::clamp(track, info->min, scroll_top_limit(*info));
  return true;
}

void gui_answer_file(const std::string& path) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.file_answers.push_back({path, false});
}

// In milliseconds, read at the start of each wait line, so a change affects the lines that follow
// and not one already waiting.
uint32_t gui_script_wait_limit_ms = 120000;

void gui_set_script_wait_handler(GuiScriptWaitHandler handler) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.script_wait = handler;
}

void gui_set_monitor_dump_handler(GuiMonitorDumpHandler handler) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.monitor_dump = handler;
  // A monitor dump line may already be waiting for a handler.
  s.script_cv.notify_all();
}

void gui_set_window_text(WindowHandle window, const std::string& text) {
  State& s = state();
  bool log_title = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return;
    // Only a real change of the main window's title is logged and shown. Setting the same text
    // again writes nothing.
    log_title = window == s.main_window && it->second.title != text;
    it->second.title = text;
  }
  if (log_title) {
    log_fields("title", {text});
    if (is_sdl()) sdl_window_set_title(text);
  }
}

bool gui_get_window_rect(WindowHandle window, int rect[4]) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return false;
  for (int i = 0; i < 4; ++i) rect[i] = it->second.rect[i];
  return true;
}

bool gui_set_window_pos(WindowHandle window, int x, int y) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return false;
    // How far the window travels; the main window's popups are shifted by the same amount. Moving
    // it from (100, 50) to (130, 40) shifts each of them by 30 and -10.
    int moved_x = x - it->second.rect[0], moved_y = y - it->second.rect[1];
    it->second.rect[0] = x;
    it->second.rect[1] = y;
    if (window != s.main_window) return true;
    // The dialogs are drawn inside the main window's picture: they keep
    // their place in it, and stay where the user can reach them, wherever
    // the window goes.
    for (auto& entry : s.windows) {
      Window& popup = entry.second;
      if (popup.parent != 0 || !(popup.style & WS_POPUP)) continue;
      popup.rect[0] += moved_x;
      popup.rect[1] += moved_y;
    }
    if (s.backend != Backend::SDL) return true;
  }
  // The real main window goes there too.
  sdl_window_move(x, y);
  return true;
}

void gui_main_frame(int frame[4]) {
  // Fills left, right, top and bottom thickness in that order. If SDL cannot tell the real frame,
  // the system metrics are used, with the caption added to the top.
  if (sdl_window_frame(frame)) return;
  frame[0] = frame[1] = gui_system_metric(SM_CXDLGFRAME);
  frame[2] = gui_system_metric(SM_CYDLGFRAME) + gui_system_metric(SM_CYCAPTION);
  frame[3] = gui_system_metric(SM_CYDLGFRAME);
}

void gui_main_inside_offset(int* dx, int* dy) {
  int frame[4];
  gui_main_frame(frame);
  *dx = frame[0];
  *dy = frame[2];
}

void gui_main_window_moved(int x, int y) {
  sdl_window_moved(x, y);
  int dx = 0, dy = 0;
  gui_main_inside_offset(&dx, &dy);
  // x and y are the corner of the area inside the frame, whereas the stored rectangle begins at
  // the frame, so the frame is subtracted. With an offset of (3, 25), an inside corner at (103,
  // 75) gives a window at (100, 50).
  gui_set_window_pos(gui_main_window(), x - dx, y - dy);
}

bool gui_set_window_size(WindowHandle window, int width, int height) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  // Sizes that are not positive are refused. Only the model's rectangle changes; no message is
  // sent.
  if (it == s.windows.end() || width <= 0 || height <= 0) return false;
  it->second.rect[2] = width;
  it->second.rect[3] = height;
  return true;
}

std::string gui_get_window_text(WindowHandle window) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (window & REMOTE_WINDOW) {
    auto path = s.remote_paths.find(window);
    if (path == s.remote_paths.end()) return std::string();
    std::string socket = path->second;
    // The other process may take up to the timeout to answer, and the lock must not be held for
    // that long. The path was copied first because the map may change meanwhile.
    lock.unlock();
    std::optional<std::string> reply = ask_peer(socket, "text " + std::to_string(window & ~REMOTE_WINDOW));
    if (!reply || reply->compare(0, 2, "1 ") != 0) return std::string();
    return unescape_text(reply->substr(2));
  }
  auto it = s.windows.find(window);
  return it == s.windows.end() ? std::string() : it->second.title;
}

WindowHandle gui_find_window(const std::string& class_name) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [handle, window] : s.windows) {
      if (window.parent == 0 && !window.destroying && window.class_name == class_name) return handle;
    }
    // The process that listens for its desktop has nobody else to ask.
    if (s.listening) return 0;
  }
  std::optional<std::string> desktop = desktop_name();
  // The class name is sent as part of one line, so a newline in it would cut the request short.
  if (!desktop || class_name.find('\n') != std::string::npos) return 0;
  std::string path = socket_path(*desktop);
  std::optional<std::string> reply = ask_peer(path, "find " + class_name);
  if (!reply || reply->compare(0, 2, "1 ") != 0) return 0;
  size_t space = reply->find(' ', 2);
  WindowHandle handle;
  // Takes the number between "1 " and the next blank: from "1 7 My Title" it reads 7, and the
  // caller receives 0x80000007. The title in the reply is not needed here.
  if (!parse_local_handle(reply->substr(2, space == std::string::npos ? std::string::npos : space - 2), &handle)) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.remote_paths[handle | REMOTE_WINDOW] = path;
  return handle | REMOTE_WINDOW;
}

// The model keeps no window order, so the request is recorded in the log, for a remote window by
// the process that owns it. The focus is left unchanged.
bool gui_set_foreground_window(WindowHandle window) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (window & REMOTE_WINDOW) {
    auto path = s.remote_paths.find(window);
    if (path == s.remote_paths.end()) return false;
    std::string socket = path->second;
    lock.unlock();
    std::optional<std::string> reply = ask_peer(socket, "front " + std::to_string(window & ~REMOTE_WINDOW));
    return reply && *reply == "1";
  }
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return false;
  std::string title = it->second.title;
  lock.unlock();
  log_fields("foreground", {title});
  return true;
}

bool gui_post_message(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return post_locked(s, window, message, wparam, lparam);
}

LResult gui_send_message(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return 0;
  std::shared_ptr<ThreadQueue> target = it->second.owner;
  // On the window's own thread the procedure is called directly, ahead of anything posted. For
  // another thread the call waits, and run_sent_items executes it when that thread next looks for
  // messages or itself waits for a sent item.
  if (target == my_queue()) {
    WindowProc proc = it->second.proc;
    lock.unlock();
    InProcedure running;
    return proc(window, message, wparam, lparam);
  }
  if (target->dead) return 0;
  SentItem item;
  item.window = window;
  item.message = message;
  item.wparam = wparam;
  item.lparam = lparam;
  send_and_wait(s, *target, item, lock);
  lock.unlock();
  // An exception from the other thread's procedure surfaces here, as if the procedure had been
  // called directly.
  if (item.error) std::rethrow_exception(item.error);
  return item.result;
}

bool gui_get_message(GuiMessage* message) {
  // The message is filled in for WM_QUIT too, so the caller can read the exit code from wparam
  // after getting false.
  fetch_message(message, true, true);
  return message->message != WM_QUIT;
}

bool gui_peek_message(GuiMessage* message, bool remove) { return fetch_message(message, remove, false); }

LResult gui_dispatch_message(const GuiMessage& message) {
  State& s = state();
  TimerProc callback = nullptr;
  WindowProc proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (message.message == WM_TIMER) {
      // Only a callback some live timer was given is ever called: a posted
      // WM_TIMER may carry any number in lparam.
      for (const Timer& timer : s.timers) {
        // A match on the function pointer comes first. If lparam matches no timer, the second loop
        // looks for a timer with the message's window and id.
        if (timer.callback && reinterpret_cast<LParam>(timer.callback) == message.lparam) callback = timer.callback;
      }
      for (const Timer& timer : s.timers) {
        if (!callback && timer.window == message.window && timer.id == message.wparam) callback = timer.callback;
      }
    }
    auto it = s.windows.find(message.window);
    if (it != s.windows.end()) proc = it->second.proc;
  }
  InProcedure running;
  // A callback replaces the window procedure for this message. Both are called without the lock,
  // since they usually call back into this file.
  if (callback) {
    callback(message.window, WM_TIMER, message.wparam, host_time_ms());
    return 0;
  }
  return proc ? proc(message.window, message.message, message.wparam, message.lparam) : 0;
}

bool gui_in_procedure() { return procedures_running > 0; }

// Clears both forms a quit can take: the flag set by gui_post_quit_message and a WM_QUIT that was
// posted like any other message.
void gui_drop_quit_message() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ThreadQueue& queue = *my_queue();
  queue.quit = false;
  std::erase_if(queue.posted, [](const GuiMessage& message) { return message.message == WM_QUIT; });
}

// done is checked before each message, so a condition that already holds takes none. A message
// must arrive for it to be looked at again.
bool gui_run_modal_loop(const std::function<bool()>& done) {
  while (!done()) {
    GuiMessage message;
    if (!gui_get_message(&message)) {
      // This loop has consumed the quit, so it is posted again with the same code for the loop
      // outside, which would otherwise never end.
      gui_post_quit_message(static_cast<int>(message.wparam));
      return false;
    }
    gui_dispatch_message(message);
  }
  return true;
}

// Sets a flag instead of queueing a message, so a second call before delivery replaces the exit
// code and does not add another WM_QUIT.
void gui_post_quit_message(int exit_code) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::shared_ptr<ThreadQueue>& queue = my_queue();
  queue->quit = true;
  queue->quit_code = exit_code;
}

// Closing destroys the window at once, so a procedure that wants to ask first has to handle
// WM_CLOSE itself.
LResult gui_def_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam) {
  constexpr WParam VK_MENU = 0x12;
  if (message == WM_CLOSE) gui_destroy_window(window);
  // Alt let go opens the window's menu bar, unless it was held for another
  // key (Alt+F4). The model has nobody to choose from it: the menu loop
  // ends at once.
  if (message == WM_SYSKEYUP && wparam == VK_MENU && !input_alt_combined() && gui_get_menu(window))
    gui_run_menu_loop(window);
  return 0;
}

WindowProc gui_set_window_proc(WindowHandle window, WindowProc proc) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end() || !proc) return nullptr;
  // Returns the previous procedure, which the new one can pass to gui_call_window_proc for
  // messages it does not handle. Null means that nothing was changed.
  return std::exchange(it->second.proc, proc);
}

LResult gui_call_window_proc(WindowProc proc, WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  // A null procedure stands for the default handling, so the result of a failed
  // gui_set_window_proc can still be used here.
  return proc ? proc(window, message, wparam, lparam) : gui_def_window_proc(window, message, wparam, lparam);
}

uintptr_t gui_set_timer(WindowHandle window, uintptr_t id, uint32_t period_ms, TimerProc callback) {
  if (id == 0) return 0;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return 0;
  // A period of 0 becomes 10 ms. The first message is due one full period from now.
  uint32_t period = std::clamp(period_ms, TIMER_MIN_PERIOD, TIMER_MAX_PERIOD);
  Timer timer{window, id, period, host_time_ms() + period, callback, it->second.owner.get()};
  // Window and id together identify a timer; setting it again replaces the period and callback and
  // starts the count afresh.
  auto existing = std::find_if(s.timers.begin(), s.timers.end(),
                               [&](const Timer& t) { return t.window == window && t.id == id; });
  if (existing != s.timers.end()) {
    *existing = timer;
  } else {
    s.timers.push_back(timer);
  }
  // A thread asleep without timers must start watching the clock.
  it->second.owner->cv.notify_all();
  return id;
}

bool gui_kill_timer(WindowHandle window, uintptr_t id) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto existing = std::find_if(s.timers.begin(), s.timers.end(),
                               [&](const Timer& t) { return t.window == window && t.id == id; });
  // No timer message can be left behind, because fetch_message makes them only when asked.
  if (existing == s.timers.end()) return false;
  s.timers.erase(existing);
  return true;
}

// Returns when fn has run on the GUI thread, so fn may refer to the caller's local variables. The
// caller must not hold the state lock, nor any lock that the GUI thread could need before it gets
// to fn.
void gui_call_blocking(const std::function<void()>& fn) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  std::shared_ptr<ThreadQueue> target = s.gui_queue;
  // No GUI thread (or it is gone, or it is us): nobody else to run it.
  if (!target || target == my_queue() || target->dead) {
    lock.unlock();
    fn();
    return;
  }
  SentItem item;
  item.fn = &fn;
  send_and_wait(s, *target, item, lock);
  lock.unlock();
  if (item.error) std::rethrow_exception(item.error);
}

// Returns without waiting, so fn must own whatever it uses. On the GUI thread itself the function
// is still queued and runs at the next look for messages, unlike gui_call_blocking, which would
// run it at once.
void gui_call_async(std::function<void()> fn) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  std::shared_ptr<ThreadQueue> target = s.gui_queue;
  if (!target || target->dead) {
    lock.unlock();
    fn();
    return;
  }
  auto* item = new SentItem;
  item->async = true;
  // Moved in before fn is pointed at it, so the pointer refers to the item's own copy. The item is
  // deleted by run_sent_items, fail_sent_items or gui_shutdown.
  item->owned = std::move(fn);
  item->fn = &item->owned;
  target->sent.push_back(item);
  target->cv.notify_all();
}

int gui_message_box(WindowHandle, const std::string& text, const std::string& caption, uint32_t type) {
  // Taken before logging, so each box uses up one answer whether or not a log is open. With an
  // answer no box is shown on either backend.
  std::optional<int> answer = take_answer(&State::answers);
  bool logged = log_is_open();
  if (logged) log_fields("box", {caption, text});
  if (answer) return *answer;
  if (is_sdl()) {
    // Drawn in the window, where its loop ends with the program; a native
    // box only while no window is there to draw it in.
    int result = 0;
    bool shown = false;
    gui_call_blocking([&] { shown = imgui_message_box_run(text, caption, type, default_button(type), &result); });
    return shown ? result : sdl_message_box(text, caption, type, default_button(type));
  }
  // Without a window and without a log this is the only trace of the message, so it goes to
  // stderr; the default button is then taken as pressed.
  if (!logged) std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return default_button(type);
}

bool gui_file_dialog(WindowHandle owner, const GuiFileDialog& dialog, std::string* path) {
  return gui_file_dialog(owner, dialog, path, nullptr);
}

bool gui_queue_answers(const std::string& lines) {
  std::vector<GuiScriptAction> actions;
  int error_line = 0;
  std::string error;
  if (!gui_parse_script(lines, &actions, &error_line, &error)) return false;
  for (const GuiScriptAction& action : actions) {
    bool answer = action.kind == GuiScriptAction::ANSWER || action.kind == GuiScriptAction::ANSWER_FILE ||
                  action.kind == GuiScriptAction::POPUP;
    // All or nothing: one line of another kind refuses the whole text before anything is queued.
    // Times given with after have no effect here.
    if (!answer) return false;
  }
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const GuiScriptAction& action : actions) queue_answer_locked(s, action);
  return true;
}

// The callers hold the state lock while they use the reference; gui_last_file_dialog returns a
// copy for that reason.
static GuiFileDialog& last_file_dialog() {
  static GuiFileDialog* last = new GuiFileDialog;
  return *last;
}

GuiFileDialog gui_last_file_dialog() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return last_file_dialog();
}

bool gui_file_dialog(WindowHandle, const GuiFileDialog& dialog, std::string* path, bool* read_only) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    last_file_dialog() = dialog;
  }
  std::optional<std::pair<std::string, bool>> answer = take_answer(&State::file_answers);
  // In a real window without a script's answer the user chooses; the
  // read-only box is there only for a caller that reads it.
  if (!answer && is_sdl()) {
    bool chosen = false;
    std::string chosen_path;
    bool chosen_read_only = false;
    // A null pointer tells the dialog to leave the read-only box out.
    bool* box = read_only ? &chosen_read_only : nullptr;
    gui_call_blocking([&] { chosen = imgui_file_dialog_run(dialog, &chosen_path, box); });
    if (chosen) answer = std::make_pair(chosen_path, chosen_read_only);
  }
  // Logged for every outcome, with an empty path when the dialog was cancelled or, headless, when
  // no answer was waiting. *path is left untouched in those cases.
  log_fields("filedialog", {dialog.title, answer ? answer->first : std::string()});
  if (!answer) return false;
  *path = answer->first;
  if (read_only) *read_only = answer->second;
  return true;
}

bool gui_folder_dialog(WindowHandle owner, const std::string& title, std::string* path) {
  GuiFileDialog dialog;
  dialog.title = title;
  dialog.choose_folder = true;
  return gui_file_dialog(owner, dialog, path, nullptr);
}

bool gui_clipboard_set_dib(const std::vector<uint8_t>& dib, std::string* reason) {
  constexpr size_t INFO_HEADER_SIZE = 40;
  if (dib.size() < INFO_HEADER_SIZE) return false;
  // Reads little-endian fields of the bitmap header: the width is at offset 4 and the height at
  // offset 8. Signed, because a negative height marks rows stored from the top down.
  auto field = [&](size_t at) { return static_cast<int32_t>(le_get32(&dib[at])); };
  // SDL's own clipboard carries only text.
  std::string why;
  // The offer to the X clipboard comes first, so when it fails the stored bitmap keeps its
  // previous contents and nothing is logged.
  if (is_sdl() && !gui_clipboard_x11_offer(dib, &why)) {
    if (reason) *reason = why;
    return false;
  }
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.clipboard_dib = dib;
  }
  log_fields("clipboard", {"dib " + std::to_string(field(4)) + "x" + std::to_string(field(8))});
  return true;
}

std::vector<uint8_t> gui_clipboard_dib() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.clipboard_dib;
}

std::span<const MessageBoxButton> gui_message_box_buttons(uint32_t type) {
  // The arrays are static, so the returned spans stay valid. Their order counts: default_button
  // picks by position.
  static constexpr MessageBoxButton OK[] = {{IDOK, "OK"}};
  static constexpr MessageBoxButton OK_CANCEL[] = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
  static constexpr MessageBoxButton YES_NO_CANCEL[] = {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
  static constexpr MessageBoxButton YES_NO[] = {{IDYES, "Yes"}, {IDNO, "No"}};
  switch (type & 0xF) {
    case MB_OKCANCEL: return OK_CANCEL;
    case MB_YESNOCANCEL: return YES_NO_CANCEL;
    case MB_YESNO: return YES_NO;
    default: return OK;
  }
}

void gui_wake_gui_thread() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Posts nothing. The thread merely leaves its sleep in fetch_message and goes through its checks
  // once more.
  if (s.gui_queue) s.gui_queue->cv.notify_all();
}

void gui_log_effect(const std::string& kind, const std::string& text) { log_fields(kind, {text}); }

// The line is built before the lock is taken. It is flushed at once, so a reader sees it
// immediately and a sudden end of the program does not lose it. The counts used by script waits
// grow only while a log file is open.
void gui_log_fields(const std::string& kind, const std::vector<std::string>& fields) {
  std::string line = escape_text(kind);
  for (const std::string& field : fields) line += '\t' + escape_text(field);
  line += '\n';
  EffectsLog& log = effects_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (!log.file) return;
  std::fwrite(line.data(), 1, line.size(), log.file);
  std::fflush(log.file);
  ++log.lines[kind];
  if (!log.watched.empty()) {
    // Watched lines are stored without the newline, so it is removed before the lookup.
    line.pop_back();
    if (auto it = log.watched.find(line); it != log.watched.end()) ++it->second;
  }
}

bool gui_script_dialog_lines_pending() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.dialog_lines_pending > 0;
}

uintptr_t gui_drop_files(WindowHandle window, const std::vector<std::string>& paths, int x, int y) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (paths.empty() || !s.windows.count(window)) return 0;
  uintptr_t drop = s.next_drop++;
  // Stored before the message is posted, as its receiver looks the drop up by the id in wparam. If
  // posting fails, nobody would ever finish the drop, so the entry is taken back.
  s.drops[drop] = {paths, {x, y}};
  if (!post_locked(s, window, WM_DROPFILES, drop, 0)) {
    s.drops.erase(drop);
    return 0;
  }
  return drop;
}

uint32_t gui_drag_query_count(uintptr_t drop) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.drops.find(drop);
  // An unknown or finished drop counts as holding no files.
  return it == s.drops.end() ? 0 : static_cast<uint32_t>(it->second.first.size());
}

std::string gui_drag_query_file(uintptr_t drop, uint32_t index) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.drops.find(drop);
  if (it == s.drops.end() || index >= it->second.first.size()) return std::string();
  return it->second.first[index];
}

bool gui_drag_query_point(uintptr_t drop, int point[2]) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.drops.find(drop);
  if (it == s.drops.end()) return false;
  point[0] = it->second.second.first;
  point[1] = it->second.second.second;
  return true;
}

void gui_drag_finish(uintptr_t drop) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Afterwards the id is unknown to the query functions. Finishing the same drop twice does no
  // harm.
  s.drops.erase(drop);
}

void gui_script_running_order(std::vector<GuiScriptAction>* actions) {
  // Stable, so lines with the same time keep the order of the text: times 500, 0, 500 run as
  // second, first, third.
  std::stable_sort(actions->begin(), actions->end(),
                   [](const GuiScriptAction& a, const GuiScriptAction& b) { return a.after_ms < b.after_ms; });
}

// Stops at the first bad line and reports its number, counted from 1 with blank lines and comments
// included. The lines parsed before it are then still in *actions.
bool gui_parse_script(const std::string& text, std::vector<GuiScriptAction>* actions, int* error_line,
                      std::string* error) {
  actions->clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  uint32_t time = 0;  // a line without `after` runs at the time of the line before it
  while (std::getline(lines, line)) {
    ++number;
    // Everything from the first # is cut off, wherever it stands, so a path or text in a script
    // cannot contain that character.
    size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) continue;
    GuiScriptAction action;
    if (std::optional<std::string> reason = parse_script_line(line, words, &action)) {
      *error_line = number;
      *error = *reason;
      return false;
    }
    // Times are absolute, not added up: "after 500" followed by a plain line gives 500 for both,
    // and a later "after 200" means 200.
    if (words[0] != "after") action.after_ms = time;
    time = action.after_ms;
    actions->push_back(action);
  }
  return true;
}

intptr_t gui_set_window_long(WindowHandle window, int index, intptr_t value) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return 0;
  Window& w = it->second;
  intptr_t previous = 0;
  if (index == GWL_USERDATA) {
    previous = w.user_data;
    w.user_data = value;
    return previous;
  }
  // The whole value must fit into the class's extra bytes. With 8 bytes and an 8-byte intptr_t,
  // index 0 is accepted and index 4 refused, since 4 + 8 exceeds 8.
  if (index < 0 || static_cast<size_t>(index) + sizeof value > w.extra.size()) return 0;
  // Copied with memcpy because index need not be a multiple of the value's alignment.
  std::memcpy(&previous, w.extra.data() + index, sizeof previous);
  std::memcpy(w.extra.data() + index, &value, sizeof value);
  return previous;
}

intptr_t gui_get_window_long(WindowHandle window, int index) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return 0;
  const Window& w = it->second;
  if (index == GWL_USERDATA) return w.user_data;
  intptr_t value = 0;
  // The same bounds as in gui_set_window_long. A refused index and a stored 0 look alike to the
  // caller.
  if (index < 0 || static_cast<size_t>(index) + sizeof value > w.extra.size()) return 0;
  std::memcpy(&value, w.extra.data() + index, sizeof value);
  return value;
}

int gui_window_show_command(WindowHandle window) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(window);
  // An unknown window reports 0, the same as a hidden one.
  return it == s.windows.end() ? 0 : it->second.show_command;
}
