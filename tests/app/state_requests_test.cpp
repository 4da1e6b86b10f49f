// Whole runs of ryt around a state's save, with a guest that prints every
// keyboard byte it reads (tests/guest/key_echo.asm): keys pressed just
// before a save reach the guest, in the running program as in the state;
// a save or a load asked just before the window closes is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/guest_machine.h"
#include "support/script_run.h"
#include "ui/menu.h"

namespace state_requests_test {
namespace {

// The keys (DirectInput codes, mapped to the same guest codes), each
// pressed and let go, then a save asked in the same turn of the script.
constexpr int KEYS[] = {0x1E, 0x1F, 0x20, 0x30};

void prepare(const TempFolder& folder) {
  install_guest_machine(folder, "key_echo.bin");
  std::string keymap(512, '\0');
  for (int key : KEYS) keymap[key] = static_cast<char>(key);
  write_file(folder / "key.def", keymap);
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\nAvailableMemory=1\r\nFullSpeed=0\r\n");
}

// What the guest prints for a key pressed and let go.
std::vector<std::string> key_bytes(int key) {
  char code[3];
  std::snprintf(code, sizeof code, "%02X", key);
  return {"A0", code, "B0", code};
}

std::string state_path(const TempFolder& folder, size_t k) {
  return folder.file("key" + std::to_string(k) + ".ryt");
}

// A run with the script, whose last line closes the window; its log.
std::filesystem::path run(const TempFolder& folder, const std::string& name, const std::string& script,
                          const std::vector<std::string>& args = {}) {
  return run_script(folder, name, script + "close\n", args);
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each key comes while the machine runs (once the window's pause for the
// save before has ended and the guest has printed the key before), and the
// save is asked at once after it, in the same turn of the script: the
// machine takes the key before it stands for the save. The guest prints
// every byte; and each state, loaded into a fresh run, goes on from where
// the saving run's guest stood at the save, through every byte of the key
// pressed before it (its bytes the saving guest had not printed then).
TEST(StateRequests, KeysPressedJustBeforeASaveReachTheGuestAndTheState) {
  TempFolder folder;
  prepare(folder);
  std::ostringstream script;
  std::vector<std::string> all;
  script << "wait time 200\n";  // the machine has taken the keyboard
  for (size_t k = 0; k < std::size(KEYS); ++k) {
    if (k > 0) script << "wait log print " << all.size() << "\n";
    script << "key down " << KEYS[k] << "\nkey up " << KEYS[k] << "\nanswer-file " << state_path(folder, k)
           << "\ncommand " << MENU_CMD_SAVE_STATE << "\n";
    for (const std::string& byte : key_bytes(KEYS[k])) all.push_back(byte);
  }
  script << "wait log print " << all.size() << "\n";
  const std::filesystem::path saving = run(folder, "saving", script.str());
  EXPECT_EQ(log_lines(saving, "print"), all) << read_file(saving);
  // The bytes the guest had printed as each save began.
  std::vector<size_t> printed_before;
  std::istringstream in(read_file(saving));
  size_t printed = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("print\t", 0) == 0) ++printed;
    if (line == "status\tSaving state...") printed_before.push_back(printed);
  }
  ASSERT_EQ(printed_before.size(), std::size(KEYS));

  for (size_t k = 0; k < std::size(KEYS); ++k) {
    SCOPED_TRACE(KEYS[k]);
    const std::filesystem::path loaded = run(folder, "loaded", "wait time 300\n", {"-s", state_path(folder, k)});
    EXPECT_TRUE(has(log_lines(loaded, "status"), "Load state completed")) << read_file(loaded);
    const std::vector<std::string> prints = log_lines(loaded, "print");
    const size_t from = std::min(printed_before[k], all.size()), to = std::min(from + prints.size(), all.size());
    EXPECT_EQ(prints, std::vector<std::string>(all.begin() + static_cast<long>(from),
                                               all.begin() + static_cast<long>(to)));
    EXPECT_GE(to, key_bytes(KEYS[k]).size() * (k + 1));
  }
}

// A save asked as the last thing before the window closes is written
// before the program ends, and the state loads: through a load asked as
// the last thing before a close too, and at the start of a run.
TEST(StateRequests, ASaveOrALoadAskedJustBeforeTheCloseIsDone) {
  TempFolder folder;
  prepare(folder);
  const std::string state = folder.file("late.ryt");
  struct Case {
    const char* name;
    int command;
    const char* status;
  };
  const Case cases[] = {
      {"save", MENU_CMD_SAVE_STATE, "Save state completed"},
      {"load", MENU_CMD_LOAD_STATE, "Load state completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path asked =
        run(folder, c.name, "wait time 100\nanswer-file " + state + "\ncommand " + std::to_string(c.command) + "\n");
    EXPECT_TRUE(has(log_lines(asked, "status"), c.status)) << read_file(asked);
    ASSERT_TRUE(std::filesystem::exists(state));
  }
  const std::filesystem::path started = run(folder, "started", "wait time 100\n", {"-s", state});
  EXPECT_TRUE(has(log_lines(started, "status"), "Load state completed")) << read_file(started);
}

}  // namespace
}  // namespace state_requests_test
