/*
 * Exercises the host layer: program folder, locale, screen size, clock, CPU identification, local
 * time, priority, keyboard type, events and child programs. Where a host value can be injected, a
 * test sets it, reads it back through the ordinary getter and then restores the real source. That
 * last step matters because the injected values are process-wide and would otherwise reach the
 * tests that follow. The remaining tests use the real system, so they check bounds or ask first
 * what the system permits.
 */
#include "platform/host.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace host_test {
namespace {

// A null value removes the variable, while "" sets it to an empty string; the case tables below
// need both states.
void set_or_unset(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

TEST(HostTest, ProgramFolderIsTheTestBinarysFolder) {
  std::string folder = host_program_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  // This ties the test to its executable's name: a binary not called platform_tests fails here.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "platform_tests")) << folder;

  host_set_program_folder("/tmp/ryt-folder/");
  EXPECT_EQ(host_program_folder(), "/tmp/ryt-folder/");
  host_set_program_folder(std::string());  // the executable's again
  EXPECT_EQ(host_program_folder(), folder);
}

TEST(HostTest, OsClassIsSix) { EXPECT_EQ(host_os_class(), 6); }

// The order is LC_ALL, LC_MESSAGES, LANG, and the first non-empty one decides alone: en_GB in
// LC_ALL gives false though both others say ja_JP. The value must begin with lowercase "ja", so
// "j" and "JA_JP" fail.
TEST(HostTest, JapaneseFollowsFirstSetLocaleVariable) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    bool japanese;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "ja_JP.UTF-8", true},
      {nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, "ja", "en_US.UTF-8", true},
      {"en_GB.UTF-8", "ja_JP", "ja_JP", false},
      {"ja_JP.eucJP", "C", "C", true},
      {"", "", "ja_JP", true},  // empty counts as unset
      {"", "C", "ja_JP", false},
      {nullptr, nullptr, "j", false},
      {nullptr, nullptr, "JA_JP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lc_all ? c.lc_all : "-") << " "
                                    << (c.lc_messages ? c.lc_messages : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    set_or_unset("LC_ALL", c.lc_all);
    set_or_unset("LC_MESSAGES", c.lc_messages);
    set_or_unset("LANG", c.lang);
    EXPECT_EQ(host_ui_japanese(), c.japanese);
  }
}

// The whole value has to be two positive numbers joined by a lowercase x. Anything else, such as a
// trailing space, a zero width or a number too large, gives 1920 by 1080 for both sides; a valid
// half is not kept.
TEST(HostTest, ScreenSizeFromEnvironment) {
  struct Case {
    const char* value;
    int width, height;
  };
  const Case cases[] = {
      {nullptr, 1920, 1080},   {"800x600", 800, 600},     {"1x1", 1, 1},
      {"", 1920, 1080},        {"800X600", 1920, 1080},   {"800x", 1920, 1080},
      {"x600", 1920, 1080},    {"0x600", 1920, 1080},     {"800x600x", 1920, 1080},
      {"800x600 ", 1920, 1080}, {"-800x600", 1920, 1080}, {"99999999999x600", 1920, 1080},
      {"abc", 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    set_or_unset("RYT_HEADLESS_SCREEN", c.value);
    // Starting from -1 shows that both outputs are written even when the variable is unset or
    // malformed.
    int width = -1, height = -1;
    host_screen_size(&width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(HostTest, SetScreenSizeOverridesEnvironment) {
  setenv("RYT_HEADLESS_SCREEN", "800x600", 1);
  host_set_screen_size(1024, 768);
  int width = 0, height = 0;
  host_screen_size(&width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  // Dropping the override brings the environment's 800x600 back into force, not the 1920x1080
  // default.
  host_use_real_screen_size();
  host_screen_size(&width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  unsetenv("RYT_HEADLESS_SCREEN");
}

TEST(HostTest, VirtualClockWrapsAndSleepAdvancesIt) {
  EXPECT_FALSE(host_clock_is_virtual());
  host_use_virtual_clock(0xFFFFFFF0u);
  EXPECT_TRUE(host_clock_is_virtual());
  EXPECT_EQ(host_time_ms(), 0xFFFFFFF0u);
  // The 32-bit count wraps: 0xFFFFFFF0 + 0x20 is 0x100000010, of which 0x10 remains.
  host_advance_clock(0x20);
  EXPECT_EQ(host_time_ms(), 0x10u);
  host_sleep_ms(5000);  // returns at once
  EXPECT_EQ(host_time_ms(), 0x10u + 5000u);
  host_use_real_clock();
  EXPECT_FALSE(host_clock_is_virtual());
}

TEST(HostTest, RealClockMovesForward) {
  uint32_t start = host_time_ms();
  host_sleep_ms(30);
  uint32_t elapsed = host_time_ms() - start;  // wrap-safe
  EXPECT_GE(elapsed, 30u);
  // The upper bound is loose so that a busy machine can oversleep without failing the test.
  EXPECT_LT(elapsed, 10000u);
}

TEST(HostTest, RealCpuidReportsVendor) {
  const CpuidSource& cpu = host_cpuid_source();
  EXPECT_TRUE(cpu.eflags_id_toggles());
  CpuidRegs regs = cpu.cpuid(0);
  char vendor[12];
  // CPUID leaf 0 spreads the twelve vendor letters over EBX, EDX and ECX in that order, without a
  // terminating zero.
  std::memcpy(vendor + 0, &regs.ebx, 4);
  std::memcpy(vendor + 4, &regs.edx, 4);
  std::memcpy(vendor + 8, &regs.ecx, 4);
  for (char ch : vendor) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(ch))) << int(ch);
  uint64_t first = cpu.rdtsc();
  EXPECT_GT(cpu.rdtsc(), first);
}

TEST(HostTest, InjectedCpuidSource) {
  static const CpuidSource fake = {
      [] { return false; },
      [](uint32_t leaf) { return CpuidRegs{leaf + 1, 2, 3, 4}; },
      [] { return uint64_t{42}; },
  };
  host_set_cpuid_source(&fake);
  EXPECT_FALSE(host_cpuid_source().eflags_id_toggles());
  // The fake returns leaf + 1 in eax, so 8 for leaf 7 proves that the requested leaf reaches the
  // source.
  EXPECT_EQ(host_cpuid_source().cpuid(7).eax, 8u);
  EXPECT_EQ(host_cpuid_source().rdtsc(), 42u);
  // Null selects the processor's own source again.
  host_set_cpuid_source(nullptr);
  EXPECT_NE(host_cpuid_source().rdtsc(), 42u);
}

TEST(HostTest, LocalTimeFixedAndReal) {
  // 28 February 1994 was a Monday, so weekday 1 means that days count from Sunday as 0.
  const HostLocalTime fixed = {1994, 2, 28, 1, 23, 59, 58};
  host_set_local_time(&fixed);
  HostLocalTime t = host_local_time();
  EXPECT_EQ(t.year, 1994);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 28);
  EXPECT_EQ(t.weekday, 1);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);
  host_set_local_time(nullptr);
  t = host_local_time();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LE(t.weekday, 6);
}

// Whether the system lets this process's nice value fall from 19 to 17
// (the right to raise a priority, or a nice limit that reaches 17), tried
// in a child so that the test's own priority is left alone.
bool nice_may_fall_to_17() {
  pid_t child = fork();
  // The child leaves through _exit, so it runs none of the exit handlers or buffered output it
  // inherited from the test process.
  if (child == 0) _exit(setpriority(PRIO_PROCESS, 0, 19) == 0 && setpriority(PRIO_PROCESS, 0, 17) == 0 ? 0 : 1);
  int status = 0;
  // A failed fork, a failed wait or a child ended by a signal all count as "may not fall".
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Idle puts the threads at nice 19; the raise then lifts the calling
// thread by its step of 2 where the system lets a nice value fall, and
// otherwise leaves it where it was.
TEST(HostTest, IdlePriorityLowersNiceAndTheRaiseLiftsTheThread) {
  const bool may_fall = nice_may_fall_to_17();
  host_set_process_priority(2);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 19);
  host_raise_thread_priority();
  // With the right to raise priority, 19 - 2 gives 17; without it, the refused raise must leave 19
  // untouched.
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), may_fall ? 17 : 19);
  host_set_process_priority(0);  // the tests after this one run as before, where the system allows
}

}  // namespace

TEST(HostTest, KeyboardTypeRealAndInjected) {
  // Nothing here detects a PC-98 keyboard: an enhanced one is reported.
  EXPECT_EQ(host_keyboard_type(0), 4);
  EXPECT_EQ(host_keyboard_type(1), 0);
  // The first argument is what query 0 then returns, the second what query 1 returns.
  host_set_keyboard_type(7, 0x0D02);
  EXPECT_EQ(host_keyboard_type(0), 7);
  EXPECT_EQ(host_keyboard_type(1), 0x0D02);
  host_use_real_keyboard_type();
  EXPECT_EQ(host_keyboard_type(0), 4);
}

TEST(HostTest, ManualResetEventStaysSetUntilReset) {
  HostEvent event;
  EXPECT_FALSE(event.wait(0));
  event.set();
  EXPECT_TRUE(event.wait(0));
  EXPECT_TRUE(event.wait(0));  // a wait does not reset it
  event.reset();
  EXPECT_FALSE(event.wait(0));
  std::thread setter([&] { event.set(); });
  // The setter may run before or after this wait begins; both orders pass because the event stays
  // set. The ten seconds only bound a failure.
  EXPECT_TRUE(event.wait(10000));
  setter.join();
}

namespace {

TEST(HostTest, RunProgramWaitsAndGivesOnlyTheStandardDescriptors) {
  TempFolder folder;
  std::string out = folder.file("out");
  std::string script = folder.file("p.sh");
  // The script writes each argument followed by a bar, then lists its own open descriptors, and
  // exits with 3. Its short sleep keeps it running long enough for the wait callback to be called.
  write_file(script, "#!/bin/sh\nsleep 0.1\nprintf '%s|' \"$@\" > \"" + out + "\"\nls /proc/$$/fd >> \"" + out +
                         "\"\nexit 3\n");
  chmod(script.c_str(), 0755);
  // Not close-on-exec, and above the shell's own descriptors whatever else
  // the process holds open.
  int first_fd = open(script.c_str(), O_RDONLY);
  int open_fd = fcntl(first_fd, F_DUPFD, 100);
  close(first_fd);
  int waits = 0;
  EXPECT_EQ(host_run_program({script, "a b", "", "$HOME;x"}, [&] { ++waits; }), 3);
  close(open_fd);
  EXPECT_GT(waits, 0);
  std::string text = read_file(out);
  // The three arguments give "a b|", "|" and "$HOME;x|", so spaces, an empty argument and shell
  // characters arrive unchanged. The closing 0 is the first descriptor listed, on the same line
  // because printf ends without a newline.
  EXPECT_EQ(text.substr(0, text.find('\n')), "a b||$HOME;x|0");
  // The shell's own script descriptor aside, only 0-2 reach it.
  EXPECT_EQ(text.find(std::to_string(open_fd) + "\n"), std::string::npos) << text;
  // A program ended by a signal reports 128 plus the signal's number, here 137. One that can't be
  // started, or an empty argument list, gives -1. The callback may be null.
  EXPECT_EQ(host_run_program({"/bin/sh", "-c", "kill -9 $$"}, nullptr), 128 + 9);
  EXPECT_EQ(host_run_program({folder.file("missing")}, nullptr), -1);
  EXPECT_EQ(host_run_program({}, nullptr), -1);
}

}  // namespace
}  // namespace host_test
