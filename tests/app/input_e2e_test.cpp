// Whole runs of ryt with a system ROM that waits for a key pair and a pad
// direction and prints what it read (tests/guest/input_poll.asm). The
// script gives the input a while after the start, so a guest that read at
// a fixed time would print the idle bytes. Keys that come before the
// emulation has taken the keyboard are lost, as a person's would be: the
// script gives them once the machine has run 200 emulated milliseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/guest_machine.h"

namespace input_e2e_test {
namespace {

struct InputRunCase {
  const char* name;
  int device;          // P1_Device
  const char* script;  // besides the key stroke
  const char* pad_byte;
};

const InputRunCase INPUT_RUN_CASES[] = {
    {"PadOnTheKeyboard", 2, "key down 0xC8\n", "3E"},
    {"JoystickLeft", 3, "joystick 1 -1000 0 0 0\n", "3B"},
};

class InputRun : public ::testing::TestWithParam<InputRunCase> {};

TEST_P(InputRun, TheGuestPrintsTheKeyPairAndThePadByte) {
  const InputRunCase& c = GetParam();
  TempFolder folder;
  install_guest_machine(folder, "input_poll.bin");
  // A types: on a six-button pad it would be button D.
  std::string keymap(512, '\0');
  keymap[0x1E] = 0x1E;  // DIK A to the guest's A
  write_file(folder / "key.def", keymap);
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n[PAD&MOUSE Port1]\r\nP1_Device=" +
                                     std::to_string(c.device) +
                                     "\r\nP1_Enable6Button=0\r\n[RYT System Keys]\r\nSystemKey2=200\r\n");
  // The keys once the machine runs.
  write_file(folder / "script.txt", std::string("wait time 200\nkey down 0x1E\nkey up 0x1E\n") + c.script);

  ProgramResult result = run_ryt(folder.path().string(), {},
                                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                                  "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt")},
                                 60000);
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  const std::vector<std::string> expected = {"A0", "1E", "B0", "1E", c.pad_byte};
  EXPECT_EQ(log_lines(folder / "log.txt", "print"), expected) << read_file(folder / "log.txt");
}

INSTANTIATE_TEST_SUITE_P(Ports, InputRun, ::testing::ValuesIn(INPUT_RUN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace input_e2e_test
