// Facts about the host machine and its clocks: program folder, OS class,
// user-interface language, screen size, CPU identification, the wrapping
// millisecond clock, sleeping, local time and priorities.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <string>
#include <vector>

// The folder of the running executable, ending with '/'.
std::string host_program_folder();
// Tests point the program at a folder of their own; an empty one returns
// to the executable's.
void host_set_program_folder(const std::string& folder);

// Windows version class as the program knows it; this platform reports 6.
int host_os_class();

// True when the first set of LC_ALL, LC_MESSAGES, LANG starts with "ja".
bool host_ui_japanese();

// Primary screen size in pixels: the real display's once its windows show
// there; headless 1920 x 1080 unless RYT_HEADLESS_SCREEN=WxH says otherwise.
// host_set_screen_size overrides both.
void host_screen_size(int* width, int* height);
// The part of that screen windows may take (x, y, width, height): the
// screen less what a window manager keeps for its panels, where one says
// so; the whole screen elsewhere.
void host_work_area(int area[4]);
void host_set_screen_size(int width, int height);
void host_use_real_screen_size();

// CPU identification. The real source executes CPUID and RDTSC; tests inject
// a source with chosen answers.
struct CpuidRegs {
  uint32_t eax, ebx, ecx, edx;
};
struct CpuidSource {
  bool (*eflags_id_toggles)();      // bit 21 of EFLAGS can be changed
  CpuidRegs (*cpuid)(uint32_t leaf);
  uint64_t (*rdtsc)();
};
const CpuidSource& host_cpuid_source();
void host_set_cpuid_source(const CpuidSource* source);  // nullptr: the real one

// The millisecond clock (timeGetTime): u32, wraps after 49.7 days.
uint32_t host_time_ms();
// 0 gives up the rest of the time slice.
void host_sleep_ms(uint32_t ms);
// Calls of host_sleep_ms so far, yields included: tests see that a wait
// gives the processor away rather than spinning.
uint64_t host_sleep_calls();
// Virtual clock for tests: host_time_ms returns the virtual time, and
// host_sleep_ms advances it instead of sleeping.
void host_use_virtual_clock(uint32_t start_ms);
void host_use_real_clock();
bool host_clock_is_virtual();
void host_advance_clock(uint32_t ms);

struct HostLocalTime {
  int year, month, day;  // month 1-12, day 1-31
  int weekday;           // 0 Sunday
  int hour, minute, second;
};
HostLocalTime host_local_time();
// Tests fix the local time; nullptr returns to the real one.
void host_set_local_time(const HostLocalTime* fixed);

// Best-effort priorities through nice; never real-time scheduling.
// cls: 0 normal, 1 high, 2 idle.
void host_set_process_priority(int cls);
// The calling thread: above or at the process's priority.
void host_raise_thread_priority();

// The keyboard type (GetKeyboardType): which 0 gives the type, 1 the
// subtype, 2 the number of function keys. No PC-98 keyboard can be
// detected here: the real answer is type 4 (an enhanced keyboard), subtype 0,
// 12 function keys. Tests inject another type and subtype.
int host_keyboard_type(int which);
void host_set_keyboard_type(int type, int subtype);
void host_use_real_keyboard_type();

// A manual-reset event: set, it stays set and releases every waiter until
// it is reset. Any thread may use it.
class HostEvent {
 public:
  void set();
  void reset();
  // True when the event is set within timeout_ms; 0 only tests it.
  bool wait(uint32_t timeout_ms);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Starts a program from an argument vector (argv[0] the program's path; no
// shell, no search of PATH) with only descriptors 0-2 inherited, and waits
// for it to end, calling while_waiting (when given) about every 10 ms
// meanwhile. The exit status, 128 + the signal that ended it, or -1 when it
// could not be started.
int host_run_program(const std::vector<std::string>& argv, const std::function<void()>& while_waiting);
