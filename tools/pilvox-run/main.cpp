// pilvox-run [--settings FILE] ADDON [SCRIPT]
//
// Loads one add-on into the stand-in Pilvox host, with a recording serial
// back end published at 54h and a recording printer capture at 51h, and
// runs a script of verbs against it (from SCRIPT, else standard input). The
// effects go to RYT_HEADLESS_LOG. The calling thread is the GUI thread; the
// script runs on an emulation thread of its own.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/host.h"
#include "platform/printer.h"
#include "platform/serial.h"
#include "plugins/pdx/framework/addon_ui_interfaces.h"
#include "tests/hosts/pilvox/pilvox_host.h"
#include "tests/hosts/pilvox/recording_back_end.h"
#include "tests/hosts/pilvox/recording_capture.h"
#include "tools/driver_script.h"

namespace {

constexpr uint32_t DUMP_MAX = 256;
constexpr uint32_t MT_SERIAL_BACK_END_SLOT = 0x54;
constexpr uint32_t MT_PRINTER_CAPTURE_SLOT = 0x51;
// How often the far end looks at the port's reads while it waits for them
// to drain, and how long one poll for the bytes it expects lasts.
constexpr int FAR_DRAIN_LOOK_MS = 1;
constexpr int FAR_POLL_MS = 100;
// How often await-text reads the page: more often would keep the GUI thread
// so busy that, on a loaded machine, what a click or key on the page does
// would wait behind the reads.
constexpr std::chrono::milliseconds AWAIT_PACE{100};

struct Options {
  bool own_back_end = false;
  bool own_capture = false;
  std::string settings;
  std::string addon;
  std::string script;
};

void usage() { std::fprintf(stderr, "usage: pilvox-run [--own-back-end] [--own-capture] [--settings FILE] ADDON [SCRIPT]\n"); }

bool parse_options(int argc, char** argv, Options* options) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--own-back-end") {
      options->own_back_end = true;
    } else if (arg == "--own-capture") {
      options->own_capture = true;
    } else if (arg == "--settings") {
      if (i + 1 >= argc) return false;
      options->settings = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty() || rest.size() > 2) return false;
  options->addon = std::filesystem::absolute(rest[0]).lexically_normal().string();
  if (rest.size() == 2) options->script = rest[1];
  return true;
}

bool parse_signed(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

struct RegisterName {
  const char* name;
  int index;
  int shift;  // 0: low word or byte, 8: high byte
  int size;   // 1 or 2 bytes; 0: a segment
};

constexpr RegisterName REGISTER_NAMES[] = {
    {"AX", BIOS_EAX, 0, 2}, {"BX", BIOS_EBX, 0, 2}, {"CX", BIOS_ECX, 0, 2}, {"DX", BIOS_EDX, 0, 2},
    {"SI", BIOS_ESI, 0, 2}, {"DI", BIOS_EDI, 0, 2}, {"BP", BIOS_EBP, 0, 2}, {"SP", BIOS_ESP, 0, 2},
    {"AL", BIOS_EAX, 0, 1}, {"AH", BIOS_EAX, 8, 1}, {"BL", BIOS_EBX, 0, 1}, {"BH", BIOS_EBX, 8, 1},
    {"CL", BIOS_ECX, 0, 1}, {"CH", BIOS_ECX, 8, 1}, {"DL", BIOS_EDX, 0, 1}, {"DH", BIOS_EDX, 8, 1},
    {"ES", BIOS_ES, 0, 0},  {"CS", BIOS_CS, 0, 0},  {"SS", BIOS_SS, 0, 0},  {"DS", BIOS_DS, 0, 0},
};

bool set_register(PilvoxRegs* regs, const std::string& assignment) {
  std::string name;
  uint32_t value;
  if (!driver_parse_assignment(assignment, &name, &value)) return false;
  for (const RegisterName& r : REGISTER_NAMES) {
    if (name != r.name) continue;
    if (r.size == 0) {
      regs->segments[r.index] = static_cast<uint16_t>(value);
      regs->bases[r.index] = (value & 0xFFFF) << 4;
      if (r.index == BIOS_DS) regs->ds_base = regs->bases[r.index];
      return true;
    }
    uint32_t mask = (r.size == 1 ? 0xFFu : 0xFFFFu) << r.shift;
    regs->regs[r.index] = (regs->regs[r.index] & ~mask) | ((value << r.shift) & mask);
    return true;
  }
  return false;
}

// C escapes of a `receive` text: \r \n \t \\ \xNN.
bool unescape(const std::string& text, std::vector<uint8_t>* bytes) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes->push_back(static_cast<uint8_t>(text[i]));
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case 'r': bytes->push_back('\r'); break;
      case 'n': bytes->push_back('\n'); break;
      case 't': bytes->push_back('\t'); break;
      case '\\': bytes->push_back('\\'); break;
      case 'x': {
        uint32_t value;
        if (i + 2 >= text.size() || !driver_parse_number(text.substr(i + 1, 2), 16, &value)) return false;
        bytes->push_back(static_cast<uint8_t>(value));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The picture's colour indexes in the default colours (green, red, blue
// nibbles), as a 24-bit BMP from the bottom row up.
constexpr uint16_t DEFAULT_COLOURS[16] = {0x000, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF,
                                          0x444, 0x007, 0x070, 0x077, 0x700, 0x707, 0x770, 0x777};

bool write_bmp(const std::string& path, const std::vector<uint8_t>& picture, uint32_t width, uint32_t height) {
  uint32_t row_bytes = display_dib_row_bytes(static_cast<int>(width), 24);
  std::vector<uint8_t> rows(static_cast<size_t>(row_bytes) * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint16_t grb = DEFAULT_COLOURS[picture[static_cast<size_t>(y) * width + x] & 15];
      size_t at = static_cast<size_t>(height - 1 - y) * row_bytes + x * 3;
      rows[at] = static_cast<uint8_t>((grb & 0xF) * 17);
      rows[at + 1] = static_cast<uint8_t>((grb >> 8 & 0xF) * 17);
      rows[at + 2] = static_cast<uint8_t>((grb >> 4 & 0xF) * 17);
    }
  return display_write_dib_file(path, rows.data(), static_cast<int>(width), static_cast<int>(height), true);
}

class Runner {
 public:
  Runner(PilvoxHost& host, RecordingBackEnd& back_end) : host_(host), back_end_(back_end) {}

  // One verb; false when the line cannot be read.
  bool run_verb(const std::string& line) {
    DriverLine split = driver_split_line(line);
    const std::string& verb = split.verb;
    if (verb.empty()) return true;
    std::vector<std::string>& args = split.args;
    std::vector<uint32_t> numbers;
    auto numeric = [&](size_t from, size_t count) { return split.numbers(from, count, &numbers); };
    if (verb == "out") {
      if (args.size() != 2 || !numeric(0, 2)) return false;
      host_.out(numbers[0], static_cast<uint8_t>(numbers[1]));
    } else if (verb == "in") {
      if (args.size() != 1 || !numeric(0, 1)) return false;
      host_.in(numbers[0]);
    } else if (verb == "run") {
      if (args.size() != 1 || !numeric(0, 1)) return false;
      if (paused_) {
        host_.log_line("run", "paused");
      } else {
        // The host's millisecond clock keeps pace with the emulated time.
        for (uint32_t ms = 0; ms < numbers[0]; ++ms) {
          host_.run_ms(1);
          if (host_clock_is_virtual()) host_advance_clock(1);
        }
      }
    } else if (verb == "poke") {
      if (!driver_poke(split, [&](uint32_t address, uint8_t value) { host_.poke(address, value); })) return false;
    } else if (verb == "dump") {
      if (args.size() == 1) args.push_back("1");
      if (args.size() != 2 || !numeric(0, 2) || numbers[1] > DUMP_MAX) return false;
      auto peek = [&](uint32_t address) { return host_.peek(address); };
      host_.log_line("dump", driver_hex_bytes(numbers[0], 6, numbers[1], peek));
    } else if (verb == "bios") {
      uint32_t high, low;
      if (args.size() < 2 || !driver_parse_number(args[0], 16, &high) || !driver_parse_number(args[1], 16, &low) || high > 0xFF ||
          low > 0xFF)
        return false;
      PilvoxRegs regs;
      regs.regs[BIOS_EAX] = low << 8;
      for (size_t i = 2; i < args.size(); ++i)
        if (!set_register(&regs, args[i])) return false;
      host_.bios(high << 8 | low, &regs);
    } else if (verb == "int") {
      uint32_t vector;
      if (args.empty() || !driver_parse_number(args[0], 16, &vector) || vector > 0xFF) return false;
      PilvoxRegs regs;
      for (size_t i = 1; i < args.size(); ++i)
        if (!set_register(&regs, args[i])) return false;
      if (!host_.interrupt(vector, &regs)) host_.log_line("int", hex(vector, 2) + " none");
    } else if (verb == "event") {
      int32_t code;
      if (args.size() != 1 || !parse_signed(args[0], &code)) return false;
      host_.event(code);
    } else if (verb == "reset") {
      if (!args.empty()) return false;
      host_.reset();
    } else if (verb == "pause" || verb == "resume") {
      if (!args.empty()) return false;
      paused_ = verb == "pause";
      host_.log_line("run", verb);
    } else if (verb == "save" || verb == "load") {
      if (args.size() != 1) return false;
      return verb == "save" ? save(args[0]) : load(args[0]);
    } else if (verb == "page") {
      uint32_t id;
      if (args.size() != 1 || !driver_parse_number(args[0], 16, &id)) return false;
      open_page(id);
    } else if (verb == "dialog") {
      std::string action = driver_line_after(line, verb);
      std::string error;
      bool done = false;
      gui_call_blocking([&] { done = gui_dialog_act(action, &error); });
      if (!done) host_.log_line("dialog", "failed " + error);
    } else if (verb == "await-text") {
      int id;
      std::string text;
      if (!driver_parse_await_text(line, &id, &text)) return false;
      await_text(id, text);
    } else if (verb == "running") {
      if (args.size() != 1 || !numeric(0, 1) || numbers[0] > 1) return false;
      host_.set_running(numbers[0] == 1);
    } else if (verb == "receive") {
      std::vector<uint8_t> bytes;
      if (!unescape(driver_line_after(line, verb), &bytes) || !back_end_.line()) return false;
      int refusals = back_end_.deliver(bytes);
      host_.log_line("backend", "delivered " + std::to_string(bytes.size()) + " refused " + std::to_string(refusals));
    } else if (verb == "printer" || verb == "spool") {
      std::string rest = driver_line_after(line, verb);
      if (rest.empty()) return false;
      if (verb == "spool") {
        printer_headless_set_folder(rest);
      } else {
        printers_.push_back(rest);
        printer_headless_set_printers(printers_);
      }
    } else if (verb == "far-drained") {
      uint32_t port;
      if (args.size() != 1 || !driver_parse_number(args[0], 10, &port)) return false;
      return far_drained(port);
    } else if (verb == "far" || verb == "far-expect") {
      uint32_t port;
      std::vector<uint8_t> bytes;
      std::string after = driver_line_after(line, verb);
      size_t text_at = after.find(' ');
      if (args.size() < 2 || !driver_parse_number(args[0], 10, &port) || text_at == std::string::npos ||
          !unescape(after.substr(text_at + 1), &bytes))
        return false;
      return verb == "far" ? far_send(port, bytes) : far_expect(port, bytes);
    } else if (verb == "frame") {
      if (args.size() != 1) return false;
      uint32_t lines;
      std::vector<uint8_t> picture = host_.frame(&lines);
      bool written = !picture.empty() && write_bmp(args[0], picture, 640, lines);
      host_.log_line("frame", written ? "640x" + std::to_string(lines) : "none");
    } else if (verb == "exit") {
      exit_ = true;
    } else {
      return false;
    }
    return true;
  }

  bool exited() const { return exit_; }

  // The far end of a headless COM port.
  bool far_send(uint32_t port, const std::vector<uint8_t>& bytes) {
    int master = serial_headless_master(static_cast<int>(port));
    if (master < 0) return false;
    ssize_t written = write(master, bytes.data(), bytes.size());
    bool whole = written == static_cast<ssize_t>(bytes.size());
    if (written > 0) far_sent_[port] += static_cast<uint32_t>(written);
    host_.log_line("serial", "COM" + std::to_string(port) + " far sent " + std::to_string(bytes.size()) +
                                 (whole ? "" : " short"));
    return true;
  }
  // Waits until the port has read every byte its far end sent and its back
  // end has begun another read, so it has delivered the last one (two
  // minutes at most). The pty hands a written byte to the port's side a
  // moment later: an empty queue there does not yet say the port has it.
  bool far_drained(uint32_t port) {
    if (serial_headless_master(static_cast<int>(port)) < 0) return false;
    auto drained = [&] {
      SerialHeadlessReads reads = serial_headless_reads(static_cast<int>(port));
      return reads.bytes >= far_sent_[port] && reads.read_again;
    };
    driver_await(drained, [] { std::this_thread::sleep_for(std::chrono::milliseconds(FAR_DRAIN_LOOK_MS)); });
    host_.log_line("serial", "COM" + std::to_string(port) + (drained() ? " far drained" : " far not drained"));
    return true;
  }
  // Reads the far end until the bytes came (two minutes at most).
  bool far_expect(uint32_t port, const std::vector<uint8_t>& bytes) {
    int master = serial_headless_master(static_cast<int>(port));
    if (master < 0) return false;
    std::vector<uint8_t> got;
    driver_await([&] { return got.size() >= bytes.size(); },
                 [&] {
                   pollfd fd{master, POLLIN, 0};
                   uint8_t byte;
                   if (poll(&fd, 1, FAR_POLL_MS) > 0 && read(master, &byte, 1) == 1) got.push_back(byte);
                 });
    std::string text;
    for (uint8_t byte : got) text += (text.empty() ? "" : " ") + hex(byte, 2);
    host_.log_line("serial", "COM" + std::to_string(port) + " far got " + text);
    return true;
  }

  // Waits until control id of the open dialog or page shows the text, as a
  // person at the window makes it show (two minutes at most).
  void await_text(int id, const std::string& text) {
    bool shown = driver_await([&] { return driver_dialog_text(gui_top_dialog(), id) == text; },
                              [] { std::this_thread::sleep_for(AWAIT_PACE); });
    host_.log_line("dialog", "await " + std::to_string(id) + " " + text + (shown ? "" : " timed out"));
  }

  // The pages the host was given, with their windows, end on the GUI
  // thread before the add-on goes.
  void close_pages() {
    gui_call_blocking([&] {
      for (void* page : host_.pages()) {
        auto* iface = static_cast<PageIface*>(page);
        if (iface->hwnd()) gui_destroy_window(iface->hwnd());
        iface->destroy(DESTROY_FREE);
      }
    });
    host_.forget_pages();
  }

 private:
  bool save(const std::string& path) {
    std::vector<uint8_t> state = host_.save();
    std::string temporary = path + ".new";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
      if (!file) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
  }

  bool load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::vector<uint8_t> state((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    host_.restore(state);
    return true;
  }

  // The device's pages, made and shown on the GUI thread.
  void open_page(uint32_t id) {
    ComponentIface* component = host_.component(id);
    if (!component) {
      host_.log_line("page", hex(id, 2) + " no device");
      return;
    }
    gui_call_blocking([&] {
      auto* page = static_cast<PageIface*>(component->add_pages(host_.page_site()));
      if (!page) {
        host_.log_line("page", hex(id, 2) + " none");
        return;
      }
      WindowHandle window = page->create(gui_main_window());
      // Shown whole over the host's window, as its settings window would.
      gui_center_window(window, gui_main_window());
      page->refresh();
      host_.log_line("page", hex(id, 2) + " " + (page->title() ? page->title() : "") + " " +
                                 std::to_string(gui_dialog_id(window)));
    });
  }

  PilvoxHost& host_;
  RecordingBackEnd& back_end_;
  std::vector<std::string> printers_;
  std::map<uint32_t, uint32_t> far_sent_;  // bytes each far end wrote
  bool paused_ = false;
  bool exit_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    usage();
    return DRIVER_EXIT_USAGE;
  }
  std::vector<std::string> lines;
  if (!driver_read_script(options.script, &lines)) {
    std::fprintf(stderr, "pilvox-run: cannot read %s\n", options.script.c_str());
    return DRIVER_EXIT_USAGE;
  }

  WindowHandle window = driver_start_gui("PilvoxRun", "pilvox-run", driver_window_proc);

  PilvoxHost host;
  host.echo_log(true);
  if (!options.settings.empty() && std::filesystem::exists(options.settings) &&
      !host.load_settings(options.settings))
    std::fprintf(stderr, "pilvox-run: settings %s cannot be read; starting without them\n", options.settings.c_str());
  RecordingBackEnd back_end(&host);
  RecordingCapture capture(&host);
  if (!options.own_back_end) host.publish(MT_SERIAL_BACK_END_SLOT, static_cast<SerialBackEnd*>(&back_end));
  if (!options.own_capture) host.publish(MT_PRINTER_CAPTURE_SLOT, static_cast<PrinterCapture*>(&capture));

  int status = 0;
  driver_run_beside_window(window, [&] {
    if (!host.load(options.addon)) {
      std::fprintf(stderr, "pilvox-run: %s did not load\n", options.addon.c_str());
      status = DRIVER_EXIT_USAGE;
      return;
    }
    Runner runner(host, back_end);
    auto run = [&](const std::string& line) { return runner.run_verb(line); };
    auto stop = [&] { return runner.exited(); };
    if (!driver_run_script("pilvox-run", lines, run, stop)) status = DRIVER_EXIT_SCRIPT_ERROR;
    runner.close_pages();
    host.shutdown();
  });
  if (!options.settings.empty() && !host.save_settings(options.settings))
    std::fprintf(stderr, "pilvox-run: cannot write %s\n", options.settings.c_str());
  gui_shutdown();
  return status;
}
