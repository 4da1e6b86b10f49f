/*
 * Takes driver scripts apart and runs them through functions the caller passes in, beside a
 * window. driver_read_script fills the list of lines and driver_run_script hands them one by one
 * to the caller's function, which can use the parsing helpers here; those report bad input by
 * returning false. driver_start_gui has to come first, as its window is the one
 * driver_run_beside_window serves while the body runs on a second thread. Reading a dialog crosses
 * back to the GUI thread.
 */
#include "tools/driver_script.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/gui_dialog.h"
#include "platform/host.h"

bool driver_parse_number(const std::string& text, int base, uint32_t* value) {
  // strtoull turns an empty string into 0 with nothing left over, so it has to be refused here.
  if (text.empty()) return false;
  char* end = nullptr;
  // In base 0 a leading 0 without an x means octal: 010 gives 8, and 08 fails because the 8 is
  // left over.
  unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool driver_parse_assignment(const std::string& text, std::string* name, uint32_t* value) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  *name = text.substr(0, equals);
  return driver_parse_number(text.substr(equals + 1), 0, value);
}

bool driver_read_script(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream file;
  std::istream* source = &std::cin;
  if (!path.empty()) {
    file.open(path);
    if (!file) return false;
    source = &file;
  }
  for (std::string line; std::getline(*source, line);) lines->push_back(line);
  return true;
}

// On false, values may still hold the words read before the bad one.
bool DriverLine::numbers(size_t from, size_t count, std::vector<uint32_t>* values) const {
  values->clear();
  if (args.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i) {
    uint32_t v;
    if (!driver_parse_number(args[i], 0, &v)) return false;
    values->push_back(v);
  }
  return true;
}

DriverLine driver_split_line(const std::string& line) {
  DriverLine split;
  std::istringstream in(line);
  if (!(in >> split.verb) || split.verb[0] == '#') return DriverLine{};
  for (std::string word; in >> word;) split.args.push_back(word);
  return split;
}

std::string driver_line_after(const std::string& line, const std::string& verb) {
  // The verb must occur in the line. One character after it is dropped and further blanks stay:
  // "say  hi" gives " hi".
  size_t at = line.find(verb) + verb.size();
  return at < line.size() ? line.substr(at + 1) : std::string();
}

bool driver_poke(const DriverLine& line, const std::function<void(uint32_t, uint8_t)>& poke) {
  std::vector<uint32_t> numbers;
  // All words are read before the first write, so a bad byte leaves memory untouched.
  if (line.args.size() < 2 || !line.numbers(0, line.args.size(), &numbers)) return false;
  for (size_t i = 1; i < numbers.size(); ++i)
    poke(numbers[0] + static_cast<uint32_t>(i - 1), static_cast<uint8_t>(numbers[i]));
  return true;
}

std::string driver_hex_bytes(uint32_t address, int digits, uint32_t count, const std::function<uint8_t(uint32_t)>& peek) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X:", digits, address);
  std::string bytes = text;
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, " %02X", peek(address + i));
    bytes += text;
  }
  return bytes;
}

bool driver_parse_await_text(const std::string& line, int* id, std::string* text) {
  std::string rest = driver_line_after(line, "await-text");
  // If only blanks follow, find_first_not_of gives npos and the erase empties rest, so the number
  // fails to parse and the result is false.
  rest.erase(0, rest.find_first_not_of(' '));
  size_t space = rest.find(' ');
  uint32_t number;
  if (!driver_parse_number(rest.substr(0, space), 0, &number)) return false;
  *id = static_cast<int>(number);
  *text = space == std::string::npos ? std::string() : rest.substr(space + 1);
  return true;
}

bool driver_await(const std::function<bool()>& holds, const std::function<void()>& step) {
  auto deadline = std::chrono::steady_clock::now() + DRIVER_AWAIT_LIMIT;
  // The condition is tested before the clock, so a step that fulfils it late still counts. A
  // running step is not cut short.
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    step();
  }
  return true;
}

std::string driver_dialog_text(WindowHandle dialog, int id) {
  std::string shown;
  gui_call_blocking([&] { shown = gui_dlg_text(dialog, id); });
  return shown;
}

bool driver_run_script(const std::string& program, const std::vector<std::string>& lines,
                       const std::function<bool(const std::string&)>& run, const std::function<bool()>& stop) {
  bool all_read = true;
  // Calling an empty std::function throws, hence the test of stop itself first.
  for (size_t i = 0; i < lines.size() && !(stop && stop()); ++i) {
    if (!run(lines[i])) {
      std::fprintf(stderr, "%s: script line %zu: cannot read \"%s\"\n", program.c_str(), i + 1, lines[i].c_str());
      all_read = false;
    }
  }
  return all_read;
}

WindowHandle driver_start_gui(const std::string& class_name, const std::string& title, WindowProc proc) {
  gui_init();
  if (gui_is_headless()) host_use_virtual_clock(0);
  gui_register_class(WindowClass{class_name, proc, 0, 0, 0});
  WindowHandle window = gui_create_window(class_name, title, 0, 0, 0, 640, 400, 0);
  gui_show_window(window, 1);
  return window;
}

LResult driver_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_CLOSE:
      gui_destroy_window(window);
      return 0;
    case WM_DESTROY:
      gui_post_quit_message(0);
      return 0;
    default:
      return gui_def_window_proc(window, message, wparam, lparam);
  }
}

// The window's procedure must turn WM_CLOSE into a quit message, as driver_window_proc does, or
// the message loop does not end.
void driver_run_beside_window(WindowHandle window, const std::function<void()>& body) {
  std::thread emulation([&] {
    body();
    gui_post_message(window, WM_CLOSE, 0, 0);
  });
  GuiMessage message;
  while (gui_get_message(&message)) gui_dispatch_message(message);
  // The thread uses body and window by reference, so it must be done before this call returns.
  emulation.join();
}
