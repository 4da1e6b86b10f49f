// What the stand-in hosts' drivers (whw-host, pilvox-run) share: reading
// their script, taking its lines apart into verbs, words and numbers, the
// verbs both speak alike, running the lines, and the frame both run in (a
// window served on the GUI thread while the script runs on an emulation
// thread of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui.h"

constexpr int DRIVER_EXIT_SCRIPT_ERROR = 1;
constexpr int DRIVER_EXIT_USAGE = 2;

// A whole number in the base (0: decimal, or 0x hexadecimal), at most 32 bits.
bool driver_parse_number(const std::string& text, int base, uint32_t* value);
// NAME=NUMBER, the number as driver_parse_number reads it in base 0.
bool driver_parse_assignment(const std::string& text, std::string* name, uint32_t* value);

// The script's lines, from the file or, without a path, standard input.
// False when the file cannot be read.
bool driver_read_script(const std::string& path, std::vector<std::string>* lines);

// One line of a script: its verb (empty for a blank line or a comment) and
// the words after it.
struct DriverLine {
  std::string verb;
  std::vector<std::string> args;

  // The words from..from+count-1 as numbers in base 0; false when one is
  // missing or is no number.
  bool numbers(size_t from, size_t count, std::vector<uint32_t>* values) const;
};
DriverLine driver_split_line(const std::string& line);
// The text of the line after its verb and the one character that follows
// it; empty when nothing follows.
std::string driver_line_after(const std::string& line, const std::string& verb);

// "poke ADDRESS BYTE...": the bytes written from the address on; false when
// the words are not that.
bool driver_poke(const DriverLine& line, const std::function<void(uint32_t address, uint8_t value)>& poke);
// The address in that many hex digits, a colon and count bytes in hex, each
// after a space.
std::string driver_hex_bytes(uint32_t address, int digits, uint32_t count,
                             const std::function<uint8_t(uint32_t address)>& peek);

// "await-text ID [TEXT]": the control's id and the text awaited (the rest of
// the line, empty when none follows); false when the words are not that.
bool driver_parse_await_text(const std::string& line, int* id, std::string* text);
// How long a wait for a worker or for a person at the window may take in
// real time: a limit that only ends a hung run. A test's hands answering a
// dozen questions on a machine loaded many times over under the emulator
// took over two minutes; a hang is ended by the caller's own limit first.
constexpr std::chrono::seconds DRIVER_AWAIT_LIMIT{600};
// Runs step until holds() is true or the real clock has passed
// DRIVER_AWAIT_LIMIT; whether it holds.
bool driver_await(const std::function<bool()>& holds, const std::function<void()>& step);
// The text control id of the dialog shows, read on the GUI thread.
std::string driver_dialog_text(WindowHandle dialog, int id);

// Runs the lines one by one until the end or until stop (when given) says
// so. A line run cannot read is reported on standard error in the
// program's name; false when there was one.
bool driver_run_script(const std::string& program, const std::vector<std::string>& lines,
                       const std::function<bool(const std::string& line)>& run,
                       const std::function<bool()>& stop = nullptr);

// Starts the window layer (emulated time on the virtual clock where it runs
// headless) and shows the driver's main window of the class.
WindowHandle driver_start_gui(const std::string& class_name, const std::string& title, WindowProc proc);
// The main window's procedure for what both drivers do alike: a close
// destroys the window, which ends the message loop.
LResult driver_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
// Runs body on an emulation thread of its own while this thread serves the
// window's messages; the window closes when body ends, and the call returns
// once the message loop has ended and the thread is done.
void driver_run_beside_window(WindowHandle window, const std::function<void()>& body);
