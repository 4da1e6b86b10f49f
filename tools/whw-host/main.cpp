// whw-host [--ini F] [--base DIR] [--no-bios] [--off] [--page NAME] [--script F] [--frame F] PLUGIN.whw...
//
// Loads the plug-ins into the stand-in Kvr-Wren host and runs a script of
// verbs against them (from F, else from standard input), printing the host's
// log. The calling thread is the GUI thread; the script runs on an
// emulation thread of its own.
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/host.h"
#include "platform/sound.h"
#include "tests/hosts/kvr_wren/kvr_wren_host.h"
#include "tools/driver_script.h"
#include "tools/whw-host/key_codes.h"

namespace {

struct Options {
  std::string ini;
  std::string base;
  bool no_bios = false;
  bool off = false;  // the machine not started: no reset before the script
  std::string page;
  std::string script;
  std::string frame;
  std::vector<std::string> plugins;
};

constexpr uint32_t PEEK_MAX = 256;

void usage() {
  std::fprintf(stderr,
               "usage: whw-host [--ini F] [--base DIR] [--no-bios] [--off] [--page NAME] [--script F] [--frame F] "
               "PLUGIN.whw...\n");
}

bool parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* to) {
      if (i + 1 >= argc) return false;
      *to = argv[++i];
      return true;
    };
    if (arg == "--ini") {
      if (!value(&options->ini)) return false;
    } else if (arg == "--base") {
      if (!value(&options->base)) return false;
    } else if (arg == "--page") {
      if (!value(&options->page)) return false;
    } else if (arg == "--script") {
      if (!value(&options->script)) return false;
    } else if (arg == "--frame") {
      if (!value(&options->frame)) return false;
    } else if (arg == "--no-bios") {
      options->no_bios = true;
    } else if (arg == "--off") {
      options->off = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      options->plugins.push_back(std::filesystem::absolute(arg).lexically_normal().string());
    }
  }
  return !options->plugins.empty();
}

struct RegisterName {
  const char* name;
  size_t offset;
  int size;
  size_t base;  // a segment register's linear base; 0 for the others
};

constexpr RegisterName REGISTER_NAMES[] = {
    {"AX", CPU_AX, 2, 0},       {"BX", CPU_BX, 2, 0},          {"CX", CPU_CX, 2, 0}, {"DX", CPU_DX, 2, 0},
    {"AL", CPU_AL, 1, 0},       {"AH", CPU_AH, 1, 0},          {"BL", CPU_BL, 1, 0}, {"BH", CPU_BH, 1, 0},
    {"CL", CPU_CL, 1, 0},       {"CH", CPU_CH, 1, 0},          {"DL", CPU_DL, 1, 0}, {"DH", CPU_DH, 1, 0},
    {"SI", CPU_SI, 2, 0},       {"DI", CPU_DI, 2, 0},          {"BP", CPU_BP, 2, 0}, {"SP", CPU_SP, 2, 0},
    {"ES", CPU_ES, 2, CPU_ES_BASE}, {"DS", CPU_DS, 2, CPU_DS_BASE}, {"FLAGS", CPU_FLAGS, 2, 0},
};
constexpr uint32_t REAL_MODE_PARAGRAPH = 16;
// `await-text` reads the page about ten times a second of the paced clock:
// a read every tick would keep the GUI thread so busy that, on a loaded
// machine, what a click on the page does would wait behind the reads.
constexpr uint32_t AWAIT_TEXT_TICKS = 12;

bool set_register(const std::string& assignment) {
  std::string name;
  uint32_t value;
  if (!driver_parse_assignment(assignment, &name, &value)) return false;
  for (const RegisterName& r : REGISTER_NAMES) {
    if (name != r.name) continue;
    if (r.size == 1)
      kvr_host_regs().set_u8(r.offset, static_cast<uint8_t>(value));
    else
      kvr_host_regs().set_u16(r.offset, static_cast<uint16_t>(value));
    // The guest runs in real mode: a selector's base is its paragraph, and
    // services that address ES:BX by the base find the same bytes.
    if (r.base) kvr_host_regs().set_u32(r.base, (value & 0xFFFF) * REAL_MODE_PARAGRAPH);
    return true;
  }
  return false;
}

// The real backend runs emulated time no faster than the real clock.
class Pacer {
 public:
  void pace() {
    if (gui_is_headless()) return;
    uint64_t emulated_ms = kvr_host_now_us() / 1000;
    uint32_t real_ms = host_time_ms() - start_;
    if (emulated_ms > real_ms) host_sleep_ms(static_cast<uint32_t>(emulated_ms - real_ms));
  }

 private:
  uint32_t start_ = host_time_ms();
};

std::map<uint32_t, bool> keys_down;
WindowHandle host_window;
// The settings window with its tab control, made for the first page, and
// the pages the plug-ins added to it.
WindowHandle settings_window;
WindowHandle settings_tab;
std::vector<WindowHandle> pages;

LResult settings_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

// A plug-in's page added to the settings window's tab control, on the GUI
// thread (FastGUI).
void add_page(const std::string& name) {
  gui_call_blocking([&] {
    if (!settings_window) {
      gui_register_class(WindowClass{"WhwHostSettings", settings_window_proc, 0, 0, 0});
      settings_window = gui_create_window("WhwHostSettings", "Settings", WS_POPUP, 0, 0, 640, 420, 0);
      settings_tab = gui_create_tab_control(settings_window, 0, 0, 640, 420);
    }
  });
  int index = static_cast<int>(gui_tab_items(settings_tab).size());
  WindowHandle page = kvr_host_page(name, settings_tab, index);
  if (page) {
    pages.push_back(page);
    if (gui_tab_selection(settings_tab) < 0) gui_tab_select(settings_tab, index);
  }
}

// The pages go before the plug-ins that made them.
void close_pages() {
  for (WindowHandle page : pages)
    if (gui_is_window(page)) gui_destroy_window(page);
  pages.clear();
  if (settings_window) gui_destroy_window(settings_window);
  settings_window = settings_tab = 0;
}

// The sound stream a script adds through the published add_sound_stream:
// it adds one constant to both sides of every frame.
int32_t stream_constant = 0;
void WHW_CALL constant_stream(uint32_t mode, int32_t* buffer, uint32_t count) {
  if (mode != 1 || !buffer) return;
  for (uint32_t i = 0; i < 2 * count; ++i) buffer[i] += stream_constant;
}

// One verb; false when the line cannot be read.
bool run_verb(const std::string& line, Pacer& pacer) {
  DriverLine split = driver_split_line(line);
  const std::string& verb = split.verb;
  if (verb.empty()) return true;
  std::vector<std::string>& args = split.args;
  std::vector<uint32_t> numbers;
  auto numeric = [&](size_t from, size_t count) { return split.numbers(from, count, &numbers); };
  auto tick = [&] {
    kvr_host_tick(1);
    pacer.pace();
  };
  if (verb == "tick") {
    if (!numeric(0, 1)) return false;
    for (uint32_t i = 0; i < numbers[0]; ++i) tick();
  } else if (verb == "out" || verb == "out16") {
    if (!numeric(0, 2)) return false;
    if (verb == "out")
      kvr_host_out(numbers[0], static_cast<uint8_t>(numbers[1]));
    else
      kvr_host_out16(numbers[0], static_cast<uint16_t>(numbers[1]));
  } else if (verb == "in") {
    if (!numeric(0, 1)) return false;
    kvr_host_in(numbers[0]);
  } else if (verb == "int") {
    uint32_t vector;
    if (args.empty() || !driver_parse_number(args[0], 16, &vector) || vector > 0xFF) return false;
    for (size_t i = 1; i < args.size(); ++i)
      if (!set_register(args[i])) return false;
    kvr_host_int(static_cast<uint8_t>(vector));
  } else if (verb == "key") {
    if (args.size() != 2 || (args[0] != "down" && args[0] != "up") || !numeric(1, 1)) return false;
    uint32_t dik = numbers[0];
    uint32_t virtual_key = key_virtual_code(dik);
    if (!virtual_key) return false;
    bool down = args[0] == "down";
    bool was_down = keys_down[dik];
    keys_down[dik] = down;
    kvr_host_key(down, virtual_key, key_lparam(dik, down, was_down));
  } else if (verb == "peek") {
    if (args.size() == 1) args.push_back("1");
    if (!numeric(0, 2) || numbers[1] > PEEK_MAX) return false;
    kvr_host_log_line("peek", driver_hex_bytes(numbers[0], 5, numbers[1], kvr_host_peek));
  } else if (verb == "poke") {
    if (!driver_poke(split, kvr_host_poke)) return false;
  } else if (verb == "save" || verb == "load") {
    if (args.size() != 1) return false;
    if (verb == "save")
      kvr_host_save(args[0]);
    else
      kvr_host_load_state(args[0]);
  } else if (verb == "stream") {
    if (!numeric(0, 1)) return false;
    stream_constant = static_cast<int32_t>(numbers[0]);
    AddSoundStreamFn add = kvr_host_block()->add_sound_stream;
    uint32_t added = add ? add(constant_stream) : 0;
    kvr_host_log_line("status", "stream " + std::to_string(stream_constant) + (added ? " added" : " refused"));
  } else if (verb == "regs") {
    const CpuRegisterBlock& r = kvr_host_regs();
    char text[96];
    std::snprintf(text, sizeof text, "regs AX=%04X BX=%04X CX=%04X DX=%04X BP=%04X ES=%04X CS=%04X IP=%04X",
                  r.u16(CPU_AX), r.u16(CPU_BX), r.u16(CPU_CX), r.u16(CPU_DX), r.u16(CPU_BP), r.u16(CPU_ES),
                  r.u16(CPU_CS), r.u16(CPU_IP));
    kvr_host_log_line("status", text);
  } else if (verb == "reset") {
    kvr_host_reset();
  } else if (verb == "wait") {
    // A call a worker thread answers: the host keeps ticking until it is
    // done, however long the worker takes in real time. The limit is the
    // real clock's: headless, host_time_ms follows the emulated time, which
    // the ticks run far ahead of a worker on a loaded machine.
    if (!args.empty()) return false;
    if (!driver_await([] { return !kvr_host_bios_pending(); }, tick))
      kvr_host_log_line("status", "still pending");
  } else if (verb == "await-played") {
    // Sound the device must have taken before the script goes on (a note
    // held until it has been heard): the ticks run at the pacer's pace,
    // however slowly the device pulls on a loaded machine.
    if (!numeric(0, 1)) return false;
    const uint64_t mark = sound_frames_played();
    const uint32_t frames = numbers[0];
    bool played = driver_await([&] { return sound_frames_played() >= mark + frames; }, tick);
    kvr_host_log_line("status", "played " + std::to_string(frames) + (played ? "" : " timed out"));
  } else if (verb == "await-text") {
    // What the last page added shows once a person at the window has acted
    // on it; the host ticks meanwhile, as it would while the person works.
    int id;
    std::string text;
    if (!driver_parse_await_text(line, &id, &text) || pages.empty()) return false;
    WindowHandle page = pages.back();
    auto ticks = [&] {
      for (uint32_t i = 0; i < AWAIT_TEXT_TICKS; ++i) tick();
    };
    bool shown = driver_await([&] { return driver_dialog_text(page, id) == text; }, ticks);
    kvr_host_log_line("status", "await " + std::to_string(id) + " " + text + (shown ? "" : " timed out"));
  } else if (verb == "config" || verb == "page" || verb == "ver") {
    if (args.size() != 1) return false;
    if (verb == "config") kvr_host_config(args[0]);
    if (verb == "page") add_page(args[0]);
    if (verb == "ver") kvr_host_version(args[0]);
  } else if (verb == "click") {
    if (args.size() != 1) return false;
    kvr_host_click(args[0]);
  } else if (verb == "drop") {
    // A file dropped on a control of the last page added: drop ID PATH,
    // the path the rest of the line.
    std::istringstream words(line);
    std::string word, id_text, path;
    uint32_t id;
    words >> word >> id_text;
    std::getline(words, path);
    path.erase(0, path.find_first_not_of(" \t"));
    if (path.empty() || pages.empty() || !driver_parse_number(id_text, 0, &id)) return false;
    // The drop arrives as a posted message; the GUI thread handles what was
    // posted before it and then the drop itself before the line ends, so
    // that the next lines see what the drop did.
    bool dropped = false;
    gui_call_blocking([&] {
      uintptr_t drop = gui_drop_files(gui_dlg_item(pages.back(), static_cast<int>(id)), {path}, 0, 0);
      dropped = drop != 0;
      GuiMessage message;
      while (dropped && gui_peek_message(&message, true)) {
        gui_dispatch_message(message);
        if (message.message == WM_DROPFILES && message.wparam == drop) break;
      }
    });
    if (!dropped) return false;
  } else if (verb == "gui") {
    // One line of the headless script, run on the GUI thread and waited
    // for: a post, an answer queued for the next box or file dialog, or an
    // act on the top open dialog.
    std::vector<GuiScriptAction> actions;
    int error_line = 0;
    std::string error;
    std::string rest = driver_line_after(line, verb);
    if (!gui_parse_script(rest, &actions, &error_line, &error)) return false;
    for (const GuiScriptAction& action : actions) {
      if (action.kind == GuiScriptAction::ANSWER || action.kind == GuiScriptAction::ANSWER_FILE) {
        if (!gui_queue_answers(rest)) return false;
      } else if (action.kind == GuiScriptAction::DIALOG) {
        bool done = false;
        gui_call_blocking([&] { done = gui_dialog_act(action.path, &error); });
        if (!done) return false;
      } else if (action.kind == GuiScriptAction::POST) {
        gui_send_message(host_window, action.message, action.wparam, action.lparam);
      } else {
        return false;
      }
    }
  } else {
    return false;
  }
  return true;
}

// The host's window passes its key messages to the plug-ins, as a Windows
// host's window does.
LResult host_window_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      kvr_host_key(true, static_cast<uint32_t>(wparam), static_cast<uint32_t>(lparam));
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      kvr_host_key(false, static_cast<uint32_t>(wparam), static_cast<uint32_t>(lparam));
      return 0;
    default:
      return driver_window_proc(window, message, wparam, lparam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    usage();
    return DRIVER_EXIT_USAGE;
  }
  std::string base = options.base.empty() ? std::filesystem::path(options.plugins[0]).parent_path().string()
                                          : std::filesystem::absolute(options.base).string();
  if (base.empty() || base.back() != '/') base += '/';
  std::string ini = options.ini.empty() ? base + "whw-host.ini" : std::filesystem::absolute(options.ini).string();

  std::vector<std::string> lines;
  if (!driver_read_script(options.script, &lines)) {
    std::fprintf(stderr, "whw-host: cannot read %s\n", options.script.c_str());
    return DRIVER_EXIT_USAGE;
  }

  std::string title = "whw-host";
  for (const std::string& plugin : options.plugins) title += " " + std::filesystem::path(plugin).filename().string();
  host_window = driver_start_gui("WhwHost", title, host_window_proc);

  KvrHostOptions host_options;
  host_options.base_directory = base;
  host_options.ini_path = ini;
  host_options.no_bios = options.no_bios;
  host_options.main_window = host_window;
  kvr_host_start(host_options);
  kvr_host_echo_log(true);
  kvr_host_name_thread("gui");
  for (const std::string& plugin : options.plugins) kvr_host_load(plugin);
  // The page is made between DeviceEntry and DeviceConect, so that what
  // the plug-ins publish to each other there stays in force.
  if (!options.page.empty()) add_page(options.page);
  kvr_host_connect();

  int status = 0;
  driver_run_beside_window(host_window, [&] {
    kvr_host_name_thread("emu");
    if (!options.off) kvr_host_reset();
    Pacer pacer;
    auto run = [&](const std::string& line) { return run_verb(line, pacer); };
    if (!driver_run_script("whw-host", lines, run)) status = DRIVER_EXIT_SCRIPT_ERROR;
  });
  close_pages();
  if (!options.frame.empty()) {
    DisplayPicture picture;
    if (!display_last_present(&picture) || !display_write_bmp(options.frame, picture)) {
      std::fprintf(stderr, "whw-host: no frame written to %s\n", options.frame.c_str());
      status = DRIVER_EXIT_SCRIPT_ERROR;
    }
  }
  kvr_host_stop();
  gui_shutdown();
  return status;
}
