// Facts about the host machine: where the program lives, its language and
// screen, the CPU it runs on, the clocks and the scheduling priorities.
#include "platform/host.h"
#include "platform/sdl_backend.h"

#include <dirent.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#if !defined(__i386__) && !defined(__x86_64__)
#error "the host module is written for x86"
#endif

namespace {

std::mutex host_lock;  // guards the overridable facts below
std::optional<std::string> program_folder;
std::optional<std::pair<int, int>> screen_override;
std::optional<HostLocalTime> fixed_local_time;

std::optional<std::pair<int, int>> keyboard_override;

// The clock switches are atomics outside host_lock, so reading the time or sleeping takes no
// mutex.
std::atomic<bool> clock_virtual{false};
std::atomic<uint32_t> virtual_ms{0};
std::atomic<uint64_t> sleep_calls{0};

constexpr int HEADLESS_SCREEN_WIDTH = 1920;
constexpr int HEADLESS_SCREEN_HEIGHT = 1080;
constexpr int SCREEN_SIDE_MAX = 65535;

constexpr int REAL_KEYBOARD_TYPE = 4;
constexpr int REAL_KEYBOARD_SUBTYPE = 0;
constexpr int REAL_FUNCTION_KEYS = 12;

constexpr int NICE_NORMAL = 0;
constexpr int NICE_HIGH = -5;
constexpr int NICE_IDLE = 19;
constexpr int NICE_THREAD_RAISE = 2;  // the step of the highest thread priority

// readlink neither ends the text with a zero nor reports truncation, so a result that fills the
// buffer is not trusted to be whole: 256 bytes in the first buffer lead to another try with 512.
std::string read_program_folder() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return "./";
    if (static_cast<size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(length));
      size_t slash = path.rfind('/');
      // The slash stays, so a file name can be appended directly: "/opt/app/run" gives
      // "/opt/app/".
      return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);  // possibly truncated: try again larger
  }
}

// Parses "WxH" with two positive decimal numbers and nothing else.
bool parse_screen_size(const char* text, int* width, int* height) {
  // Both numbers are collected here first; a failed parse leaves the caller's width and height
  // untouched.
  int values[2] = {0, 0};
  const char* p = text;
  for (int i = 0; i < 2; ++i) {
    if (*p < '0' || *p > '9') return false;
    long value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
      // Checked after each digit, so value stays at or below 655359 and a long run of digits
      // cannot overflow it.
      if (value > SCREEN_SIDE_MAX) return false;
    }
    if (value == 0) return false;
    values[i] = static_cast<int>(value);
    // Only the first number must be followed by 'x', which is consumed here. After the second, p
    // stays put for the end check, so "800x600" passes and "800x600x" does not.
    if (i == 0 && *p++ != 'x') return false;
  }
  if (*p != '\0') return false;
  *width = values[0];
  *height = values[1];
  return true;
}

bool real_eflags_id_toggles() {
#if defined(__x86_64__)
  return true;  // every x86-64 processor has CPUID
#else
  uint32_t original, toggled;
  // Flips bit 21 of EFLAGS, writes it back and reads it again; the last push and pop restore the
  // original flags. A processor without CPUID keeps the bit as it was, and the comparison below
  // then gives 0.
  asm volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(original), "=&r"(toggled)
      :
      : "cc");
  return ((original ^ toggled) & 0x200000) != 0;
#endif
}

CpuidRegs real_cpuid(uint32_t leaf) {
  CpuidRegs regs;
#if defined(__x86_64__)
  // ECX goes in as 0 because some leaves, such as 4 and 7, use it to choose a subleaf; otherwise
  // the answer would depend on what the register happened to hold.
  asm volatile("cpuid" : "=a"(regs.eax), "=b"(regs.ebx), "=c"(regs.ecx), "=d"(regs.edx) : "0"(leaf), "2"(0u));
#else
  // EBX may hold the GOT pointer: swap it out around CPUID.
  asm volatile(
      "xchgl %%ebx, %1\n\t"
      "cpuid\n\t"
      "xchgl %%ebx, %1"
      : "=a"(regs.eax), "=&r"(regs.ebx), "=c"(regs.ecx), "=d"(regs.edx)
      : "0"(leaf), "2"(0u));
#endif
  return regs;
}

uint64_t real_rdtsc() {
  uint32_t low, high;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  return static_cast<uint64_t>(high) << 32 | low;
}

const CpuidSource real_cpuid_source = {real_eflags_id_toggles, real_cpuid, real_rdtsc};
// Holds a pointer, not a copy: a source given to host_set_cpuid_source must live as long as it is
// in use. Null is replaced by the real source there, so host_cpuid_source can dereference without
// a check.
std::atomic<const CpuidSource*> cpuid_source{&real_cpuid_source};

}  // namespace

std::string host_program_folder() {
  std::lock_guard<std::mutex> guard(host_lock);
  // Looked up on first use and kept; after host_set_program_folder("") the next call looks it up
  // again.
  if (!program_folder) program_folder = read_program_folder();
  return *program_folder;
}

void host_set_program_folder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(host_lock);
  if (folder.empty())
    program_folder.reset();
  else
    program_folder = folder.back() == '/' ? folder : folder + '/';
}

int host_os_class() { return 6; }

bool host_ui_japanese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C gives
    // false even when LANG is ja_JP.UTF-8.
    if (value && *value) return std::strncmp(value, "ja", 2) == 0;
  }
  return false;
}

void host_screen_size(int* width, int* height) {
  {
    // The lock ends with this block, so SDL is not called while it is held.
    std::lock_guard<std::mutex> guard(host_lock);
    if (screen_override) {
      *width = screen_override->first;
      *height = screen_override->second;
      return;
    }
  }
  // The real display's screen, where the program shows its windows on one.
  DisplayMode desktop;
  DisplayPixelFormat format;
  if (sdl_desktop_mode(&desktop, &format) && desktop.width > 0 && desktop.height > 0) {
    *width = desktop.width;
    *height = desktop.height;
    return;
  }
  const char* text = std::getenv("RYT_HEADLESS_SCREEN");
  if (text && parse_screen_size(text, width, height)) return;
  *width = HEADLESS_SCREEN_WIDTH;
  *height = HEADLESS_SCREEN_HEIGHT;
}

void host_work_area(int area[4]) {
  bool overridden;
  {
    std::lock_guard<std::mutex> guard(host_lock);
    overridden = screen_override.has_value();
  }
  // With an override the display's bounds would describe a different screen, so they are not asked
  // for.
  if (!overridden && sdl_usable_bounds(area)) return;
  area[0] = area[1] = 0;
  // Takes host_lock itself. The mutex is not recursive, so the guard above must be gone by now or
  // this call would deadlock.
  host_screen_size(&area[2], &area[3]);
}

void host_set_screen_size(int width, int height) {
  std::lock_guard<std::mutex> guard(host_lock);
  screen_override = std::make_pair(width, height);
}

void host_use_real_screen_size() {
  std::lock_guard<std::mutex> guard(host_lock);
  screen_override.reset();
}

const CpuidSource& host_cpuid_source() { return *cpuid_source.load(); }

void host_set_cpuid_source(const CpuidSource* source) {
  cpuid_source.store(source ? source : &real_cpuid_source);
}

uint32_t host_time_ms() {
  if (clock_virtual.load()) return virtual_ms.load();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Computed in 64 bits and cut to 32 only on return, which makes the wrap clean. Unsigned
  // differences hold across it: from 4294967290 to 4 is 10 ms.
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void host_sleep_ms(uint32_t ms) {
  // Counted before the branches, so virtual sleeps are included too.
  sleep_calls.fetch_add(1);
  if (clock_virtual.load()) {
    virtual_ms.fetch_add(ms);
    return;
  }
  if (ms == 0) {
    sched_yield();  // give up the rest of the time slice
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one second.
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left back into wait, so a signal neither shortens the
  // sleep nor starts it over.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

uint64_t host_sleep_calls() { return sleep_calls.load(); }

void host_use_virtual_clock(uint32_t start_ms) {
  // The time is stored before the switch, so a thread that sees the virtual clock on also sees
  // start_ms.
  virtual_ms.store(start_ms);
  clock_virtual.store(true);
}

void host_use_real_clock() { clock_virtual.store(false); }

bool host_clock_is_virtual() { return clock_virtual.load(); }

void host_advance_clock(uint32_t ms) { virtual_ms.fetch_add(ms); }

HostLocalTime host_local_time() {
  {
    std::lock_guard<std::mutex> guard(host_lock);
    if (fixed_local_time) return *fixed_local_time;
  }
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return HostLocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
}

void host_set_local_time(const HostLocalTime* fixed) {
  std::lock_guard<std::mutex> guard(host_lock);
  if (fixed)
    fixed_local_time = *fixed;
  else
    fixed_local_time.reset();
}

// Linux keeps a nice value per thread; a priority class covers the whole
// process, so every thread gets it. Failures (raising without privilege)
// leave the old value.
void host_set_process_priority(int cls) {
  int nice_value = cls == 1 ? NICE_HIGH : cls == 2 ? NICE_IDLE : NICE_NORMAL;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) {
    // Without the task list, only the calling thread is changed.
    setpriority(PRIO_PROCESS, 0, nice_value);
    return;
  }
  while (dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (end != entry->d_name && *end == '\0' && tid > 0)
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value);
  }
  closedir(tasks);
}

void host_raise_thread_priority() {
  id_t self = static_cast<id_t>(gettid());
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from it.
  errno = 0;
  int current = getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return;
  // A lower nice value means a higher priority: 0 becomes -2. The step is taken from the thread's
  // current value.
  setpriority(PRIO_PROCESS, self, current - NICE_THREAD_RAISE);
}

int host_keyboard_type(int which) {
  std::pair<int, int> kind{REAL_KEYBOARD_TYPE, REAL_KEYBOARD_SUBTYPE};
  {
    // Type and subtype are copied together under the lock, so they come from the same setting.
    std::lock_guard<std::mutex> guard(host_lock);
    if (keyboard_override) kind = *keyboard_override;
  }
  switch (which) {
    case 0: return kind.first;
    case 1: return kind.second;
    case 2: return REAL_FUNCTION_KEYS;
    default: return 0;
  }
}

void host_set_keyboard_type(int type, int subtype) {
  std::lock_guard<std::mutex> guard(host_lock);
  keyboard_override = std::make_pair(type, subtype);
}

void host_use_real_keyboard_type() {
  std::lock_guard<std::mutex> guard(host_lock);
  keyboard_override.reset();
}

void HostEvent::set() {
  std::lock_guard<std::mutex> guard(lock_);
  set_ = true;
  changed_.notify_all();
}

void HostEvent::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  set_ = false;
}

bool HostEvent::wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate is tested before waiting, so an event already set returns at once, and a
  // spurious wakeup does not end the wait. The event stays set afterwards.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [this] { return set_; });
}

int host_run_program(const std::vector<std::string>& argv, const std::function<void()>& while_waiting) {
  // A program that cannot be run is told apart from one that ran and
  // failed, whatever the spawn reports under an emulating runner.
  if (argv.empty() || access(argv[0].c_str(), X_OK) != 0) return -1;
  // Every descriptor above 2 is closed in the child, whatever its flags and
  // whichever thread opened it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  // The pointers refer to argv's own strings, and the null after them ends the list.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  extern char** environ;
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  for (;;) {
    // With a callback, waitpid returns 0 at once while the child runs; without one it blocks until
    // the child ends.
    pid_t done = waitpid(pid, &status, while_waiting ? WNOHANG : 0);
    if (done == pid) break;
    // An interrupted wait is simply tried again.
    if (done < 0 && errno != EINTR) return -1;
    if (done == 0) {
      while_waiting();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by signal 9 gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}
