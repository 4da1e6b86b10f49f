#include "app/state_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/host_blocks.h"
#include "app/machine_reset.h"
#include "app/notices.h"
#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/keyboard.h"
#include "devices/media_file.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "devices/printer.h"
#include "devices/scsi.h"
#include "devices/windrv.h"
#include "machine/cpu_facade.h"
#include "machine/dma.h"
#include "machine/kanji_rom.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/scheduler.h"
#include "machine/system_ports.h"
#include "platform/file.h"
#include "platform/gui.h"
#include "sound/midi.h"
#include "sound/pcm16.h"
#include "sound/sound_stream.h"
#include "ui/statusbar.h"
#include "video/sprite.h"
#include "video/video.h"

std::string state_file_path;

// A folder opens for reading too, but is no state file.
bool state_set_file(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  int fd = host_file_open(path, HostFileOpen::ExistingRead);
  if (fd == HOST_FILE_NONE) return false;
  host_file_close(fd);
  state_file_path = path;
  return true;
}

// ---- The header chunk ----

namespace {

constexpr char HEADER_MAGIC[] = "FM TOWNS EMULATOR RYT STATEFILE";  // 31 characters and its zero
constexpr char HEADER_VERSION[] = "V0.5 L30";
constexpr uint32_t HEADER_SIZE = 64;
constexpr uint32_t HEADER_VERSION_AT = 32;
constexpr uint32_t HEADER_VERSION_FIELD = 16;
constexpr uint32_t HEADER_RAM_AT = 52;
constexpr uint32_t HEADER_MARTY_AT = 56;
constexpr uint32_t HEADER_FAST_AT = 57;
static_assert(sizeof HEADER_MAGIC == 32);

constexpr int32_t RAM_MB_MIN = 1;
constexpr int32_t RAM_MB_MAX = 96;
constexpr int32_t MARTY_RAM_MB_MAX = 6;

struct HeaderInfo {
  int32_t ram_mb;
  bool fast;
};

// The main RAM size of the file being loaded, from its header: the size of
// its "MEMORY" chunk.
int32_t loading_ram_mb = 0;
// The file being loaded has no header of this program's state files.
bool foreign_file = false;

// Reads and checks the header; nothing of the machine changes.
int read_header(HeaderInfo* info) {
  std::vector<uint8_t> data;
  int result = state_read_record("HEADER", HEADER_SIZE, 0, &data);
  foreign_file = result == STATE_ERR_MISSING ||
                 (result == STATE_OK && std::memcmp(data.data(), HEADER_MAGIC, sizeof HEADER_MAGIC) != 0);
  if (result != STATE_OK) return result;
  if (foreign_file) return STATE_ERR_OPEN;
  if (std::memcmp(data.data() + HEADER_VERSION_AT, HEADER_VERSION, sizeof HEADER_VERSION - 1) != 0)
    return STATE_ERR_FILE_VERSION;
  bool marty_file = data[HEADER_MARTY_AT] != 0;
  if (emu_is_marty && !marty_file) return STATE_ERR_NEED_TOWNS;
  if (!emu_is_marty && marty_file) return STATE_ERR_NEED_MARTY;
  int32_t mb = static_cast<int32_t>(le_get32(data.data() + HEADER_RAM_AT));
  if (mb < RAM_MB_MIN || mb > (emu_is_marty ? MARTY_RAM_MB_MAX : RAM_MB_MAX))
    return state_chunk_failed("HEADER", STATE_ERR_INTERNAL);
  info->ram_mb = mb;
  info->fast = data[HEADER_FAST_AT] != 0;
  return STATE_OK;
}

}  // namespace

int state_save_header() {
  uint8_t data[HEADER_SIZE] = {};
  std::memcpy(data, HEADER_MAGIC, sizeof HEADER_MAGIC);
  std::memcpy(data + HEADER_VERSION_AT, HEADER_VERSION, sizeof HEADER_VERSION - 1);
  static_assert(sizeof HEADER_VERSION - 1 <= HEADER_VERSION_FIELD);
  le_put32(data + HEADER_RAM_AT, static_cast<uint32_t>(emu_ram_mb));
  data[HEADER_MARTY_AT] = emu_is_marty ? 1 : 0;
  data[HEADER_FAST_AT] = emu_fast_mode ? 1 : 0;
  return state_write_chunk("HEADER", data, HEADER_SIZE, 0);
}

int state_load_header() {
  HeaderInfo info{};
  int result = read_header(&info);
  if (result != STATE_OK) return result;
  loading_ram_mb = info.ram_mb;
  if (state_checking()) return STATE_OK;
  emu_set_fast_mode(info.fast);
  emu_resize_main_ram(info.ram_mb);
  return emu_ram_mb == info.ram_mb ? STATE_OK : STATE_ERR_INTERNAL;
}

// ---- The memory chunks ----

namespace {

struct MemoryChunk {
  const char* name;
  uint32_t address;  // guest address; WAVERAM is found through snd_wave_ram
  uint32_t length;   // 0: the main RAM size
  bool towns_only;
  bool wave_ram;
};

constexpr uint32_t WAVE_RAM_SIZE = 0x10000;

constexpr MemoryChunk MEMORY_CHUNKS[] = {
    {"MEMORY", 0x00000000, 0, false, false},      {"VRAM1", 0x80000000, 0x80000, false, false},
    {"VRAM2", 0x80100000, 0x80000, false, false}, {"VRAMH", 0x83000000, 0x100000, true, false},
    {"SPRRAM", 0x81000000, 0x20000, false, false}, {"WAVERAM", 0, WAVE_RAM_SIZE, false, true},
    {"CMOS", 0xC2140000, 0x2000, false, false},
};

// The host store of a chunk of length bytes, or null when the memory bus
// does not back all of them.
uint8_t* chunk_store(const MemoryChunk& chunk, uint32_t length) {
  if (chunk.wave_ram) return snd_wave_ram;
  if (mem_host_span(chunk.address) < length) return nullptr;
  return mem_host_ptr(chunk.address);
}

// Runs transfer (name, store, length) on each chunk of this model in file
// order, up to the first failure; "MEMORY" holds ram_mb megabytes. While
// checking the stores are neither needed nor touched (the RAM may not have
// the file's size yet).
template <typename Transfer>
int each_memory_chunk(int32_t ram_mb, Transfer transfer) {
  for (const MemoryChunk& chunk : MEMORY_CHUNKS) {
    if (chunk.towns_only && emu_is_marty) continue;
    uint32_t length = chunk.length ? chunk.length : static_cast<uint32_t>(ram_mb) << 20;
    uint8_t* store = state_checking() ? nullptr : chunk_store(chunk, length);
    if (!store && !state_checking()) return STATE_ERR_INTERNAL;
    int result = transfer(chunk.name, store, length);
    if (result != STATE_OK) return result;
  }
  return STATE_OK;
}

}  // namespace

int state_save_memory() {
  return each_memory_chunk(emu_ram_mb, [](const char* name, const uint8_t* store, uint32_t length) {
    return state_write_chunk(name, store, length, 0);
  });
}

int state_load_memory() {
  return each_memory_chunk(loading_ram_mb, [](const char* name, uint8_t* store, uint32_t length) {
    return state_read_chunk(name, store, length, 0);
  });
}

// ---- Handler tables ----

constexpr StateHandler StateSaveHandlers[] = {
    state_save_header, cdrom_save_state, state_save_memory, cpu_facade_save_state, io_save_state,
    video_save_state,  pic_save_state,   snd_save_state,    ym2612_save_state,     pcm16_save_state,
    midi_save_state,   dma_save_state,   pad_save_state,    pit_save_state,        icm_save_state,
    prn_save_state,    kbd_save_state,   sprite_save_state, rtc_save_state,        fdc_save_state,
    cdc_save_state,    scsi_save_state,  mouse_save_state,  krom_save_state,       windrv_save_state,
    sched_save_state,  nullptr,
};

constexpr StateHandler StateLoadHandlers[] = {
    state_load_header, state_load_memory, cpu_facade_load_state, io_load_state,     video_load_state,
    pic_load_state,    ym2612_load_state, snd_load_state,        pcm16_load_state,  midi_load_state,
    dma_load_state,    pad_load_state,    pit_load_state,        icm_load_state,    prn_load_state,
    kbd_load_state,    sprite_load_state, rtc_load_state,        fdc_load_state,    cdc_load_state,
    scsi_load_state,   mouse_load_state,  krom_load_state,       windrv_load_state, sched_load_state,
    cdrom_load_state,  nullptr,
};

// ---- Messages ----

namespace {

struct StateText {
  const char* japanese;
  const char* english;
};

constexpr StateText ERROR_TEXTS[] = {
    {"ステートファイルが開けません", "Can't open state file"},
    {"ステートファイルのバージョンが違います", "Statefile version mismatch"},
    {"コンポーネントのローカルバージョンが違います", "Component local version mismatch"},
    {"コンポーネントが見つかりません", "Can't find component"},
    {"HDイメージが保存時以降に更新されています", "HD image file has been overwritten"},
    {"HDイメージが見つかりません", "Can't find HD image file"},
    {"正しいCDをセットしてください", "Insert proper CD-ROM"},
    {"TOWNSエミュレーションモードで起動してください", "Switch to TOWNS emulation mode"},
    {"MARTYエミュレーションモードで起動してください", "Switch to MARTY emulation mode"},
    {"エミュレータ内部エラー", "Emulator internal error"},
    {"イメージファイルのパスが長すぎるため保存できません", "Can't save: an image file path is too long"},
};

constexpr StateText TEXT_SAVING = {"マシンステートを保存中...", "Saving state..."};
constexpr StateText TEXT_SAVED = {"マシンステートを保存しました", "Save state completed"};
constexpr StateText TEXT_LOADING = {"マシンステートを復元中...", "Restoring state..."};
constexpr StateText TEXT_LOADED = {"マシンステートを復元しました", "Load state completed"};

constexpr int32_t MESSAGE_OPEN_MS = 3000;
constexpr int32_t MESSAGE_DONE_MS = 2000;
constexpr int32_t MESSAGE_ERROR_MS = 4000;

const char* text_of(const StateText& text) { return app_ui_english ? text.english : text.japanese; }

// A target that exists must open for writing; a new one is tried when the
// temporary file is made beside it.
bool target_writable(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return true;
  int fd = host_file_open(path, HostFileOpen::ExistingReadWrite);
  if (fd == HOST_FILE_NONE) return false;
  host_file_close(fd);
  return true;
}

}  // namespace

StateWritableCheck state_writable_check = target_writable;

const char* state_error_text(int code) {
  if (code < STATE_ERR_OPEN || code > STATE_ERR_PATH_TOO_LONG) code = STATE_ERR_INTERNAL;
  return text_of(ERROR_TEXTS[code - 1]);
}

void state_report_error(int code, int32_t milliseconds) { ui_status_message(state_error_text(code), milliseconds); }

namespace {

// %s: the chunk's name.
using ReasonText = StateText;

constexpr ReasonText NOT_A_STATE_FILE = {"このプログラムのステートファイルではありません。",
                                         "It is not a state file of this program."};
constexpr ReasonText OTHER_VERSION = {"別のバージョンのプログラムが保存したファイルです。",
                                      "It was saved by another version of the program."};
constexpr ReasonText PART_MISSING = {"ファイルに「%s」の部分がありません（壊れているか途中で切れています）。",
                                     "Its part \"%s\" is missing: the file is damaged or cut short."};
constexpr ReasonText PART_VERSION = {"「%s」の部分が別のバージョンのものです。",
                                     "Its part \"%s\" is of another version of the program."};
constexpr ReasonText PART_CUT = {"ファイルが「%s」の部分の途中で終わっています（途中で切れています）。",
                                 "It ends inside its part \"%s\": the file is cut short."};
constexpr ReasonText PART_DAMAGED = {"「%s」の部分が壊れています。", "Its part \"%s\" is damaged."};

constexpr ReasonText MACHINE_RESET = {"マシンはリセットされました。", "The machine has been reset."};

// A save or a load that failed, in debug.log. One done as the program
// closes has no status bar or box left to be read in: the terminal hears of
// it too.
void log_notice(const std::string& line) {
  app_debug_log(line);
  if (app_quit) std::fprintf(stderr, "ryt: %s", line.c_str());
}

// What is wrong with a file the load refused, in the user's words; empty
// where the error's own text says it (the machine model). A medium that is
// not the one the file names is told as its device words it, naming the
// part and the medium's file.
std::string load_failure_reason(int code) {
  if (foreign_file) return text_of(NOT_A_STATE_FILE);
  const ReasonText* reason = nullptr;
  switch (code) {
    case STATE_ERR_FILE_VERSION: reason = &OTHER_VERSION; break;
    case STATE_ERR_MISSING: reason = &PART_MISSING; break;
    case STATE_ERR_CHUNK_VERSION: reason = &PART_VERSION; break;
    case STATE_ERR_OPEN: reason = &PART_CUT; break;
    case STATE_ERR_INTERNAL: reason = &PART_DAMAGED; break;
    case STATE_ERR_HD_CHANGED:
    case STATE_ERR_HD_MISSING:
    case STATE_ERR_WRONG_CD: return state_failed_reason();
    default: return std::string();
  }
  std::string chunk = state_failed_chunk();
  if (reason != &OTHER_VERSION && chunk.empty()) return std::string();
  char text[256];
  std::snprintf(text, sizeof text, text_of(*reason), chunk.c_str());
  return text;
}

// A load refused: the status text followed by what is wrong, in the status
// bar, in a box naming the file while the status bar is not there to show
// it, and in debug.log. A load that failed once the machine was reset says
// that it was. What the media told while the load ran (a card's changes
// lost) follows, as the failure takes the place of the load's word.
void report_load_failure(int code, int32_t milliseconds, const std::string& path, bool reset = false,
                         const std::vector<std::string>& media_texts = {}) {
  const std::string text = state_error_text(code);
  std::vector<std::string> reasons;
  if (std::string reason = load_failure_reason(code); !reason.empty()) reasons.push_back(reason);
  if (reset) reasons.push_back(text_of(MACHINE_RESET));
  std::string line = text, box = text + "\n" + path, logged;
  for (const std::string& reason : reasons) {
    line += "  " + reason;
    box += "\n" + reason;
    logged += (logged.empty() ? "" : " ") + reason;
  }
  log_notice("Notice: State file " + path + " not loaded: " + (logged.empty() ? text + "." : logged) + "\n");
  for (const std::string& told : media_texts) {
    line += "  " + told;
    box += "\n" + told;
  }
  ui_status_failure(line, milliseconds, box);
}

// %s: the part's name.
constexpr ReasonText SAVED_PART_REFUSED = {"保存したステートの「%s」の部分が復元できないため、保存しませんでした。",
                                           "Not saved: its part \"%s\" would not load again."};

// A save whose own load would refuse what it wrote: the file already there
// stays as it was, and the user is told which part refused it.
void report_refused_save(int code) {
  const std::string text = state_error_text(code);
  std::string chunk = state_failed_chunk();
  char reason[256];
  std::snprintf(reason, sizeof reason, text_of(SAVED_PART_REFUSED), chunk.c_str());
  log_notice("Notice: State file " + state_file_path + " not saved: its part \"" + chunk +
             "\" would not load again (" + state_error_text(code) + ").\n");
  ui_status_failure(text + "  " + reason, MESSAGE_ERROR_MS, text + "\n" + state_file_path + "\n" + reason);
}

// A file to load that does not open: the error's text says why.
void report_unopened(const std::string& path) {
  std::string text = state_error_text(STATE_ERR_OPEN);
  log_notice("Notice: State file " + path + " not loaded: " + text + ".\n");
  ui_status_failure(text, MESSAGE_OPEN_MS, text + "\n" + path);
}

// What the load's media told: one line in the status bar, and while the
// bar is not there a box with each on its own line.
void report_media_texts(const std::vector<std::string>& texts) {
  std::string line, box;
  for (const std::string& text : texts) {
    line += (line.empty() ? "" : "  ") + text;
    box += (box.empty() ? "" : "\n") + text;
  }
  ui_status_failure(line, MESSAGE_ERROR_MS, box);
}

// A save that failed: the status text and why, a box naming the file and
// why, and its line in debug.log.
void report_save_failure(int code, int32_t milliseconds, const std::error_code& error) {
  const std::string text = state_error_text(code);
  const std::string reason = app_write_failure_reason(error);
  log_notice("Notice: State file " + state_file_path + " not saved: " + reason + "\n");
  app_asked_save_failed(text, state_file_path, error, text + "  " + reason, milliseconds);
}

}  // namespace

// ---- Drivers ----

namespace {

// The load handlers in table order, up to the first failure.
int run_load_handlers() {
  int result = STATE_OK;
  for (const StateHandler* handler = StateLoadHandlers; *handler && result == STATE_OK; ++handler) result = (*handler)();
  return result;
}

// The checking pass over the open file: every handler reads and tests its
// chunks and changes nothing. A load's check compares the media too; the
// check of a save's own file does not.
int check_open_file(bool media) {
  state_set_checking(true, media);
  int result = run_load_handlers();
  state_set_checking(false);
  return result;
}

}  // namespace

// The state goes to a temporary file beside the target and replaces it only
// when complete: a failed save leaves the older state intact.
void state_save_file() {
  if (state_file_path.empty()) return;
  std::string temporary;
  if (!state_writable_check(state_file_path) || !state_create_temp_file(state_file_path, &temporary)) {
    report_save_failure(STATE_ERR_OPEN, MESSAGE_OPEN_MS, host_file_last_error());
    return;
  }
  ui_status_message(text_of(TEXT_SAVING), 0);
  int result = STATE_OK;
  for (const StateHandler* handler = StateSaveHandlers; *handler && result == STATE_OK; ++handler) result = (*handler)();
  // On the disk before it replaces the older state.
  if (result == STATE_OK && !state_sync_file()) result = STATE_ERR_OPEN;
  // A write that failed left the system's reason; a refusal (a path too
  // long for its chunk) has its own text.
  std::error_code error = result == STATE_ERR_OPEN ? host_file_last_error() : std::error_code();
  // What was written must pass the load's own checks, read back from the
  // disk as a load reads it: a state that could never be loaded is no save.
  int refused = STATE_OK;
  if (result == STATE_OK) {
    if (state_open_file(temporary, false)) {
      refused = check_open_file(false);
    } else {
      error = host_file_last_error();
      result = STATE_ERR_OPEN;
    }
  }
  if (result == STATE_OK && refused == STATE_OK && !host_file_replace(temporary, state_file_path)) {
    error = host_file_last_error();
    result = STATE_ERR_OPEN;
  }
  state_close_file();
  if (result != STATE_OK || refused != STATE_OK) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (result != STATE_OK)
      report_save_failure(result, MESSAGE_ERROR_MS, error);
    else
      report_refused_save(refused);
    return;
  }
  ui_status_message(text_of(TEXT_SAVED), MESSAGE_DONE_MS);
}

void state_report_undone(bool save, StateUndone why) {
  log_notice("Notice: State file " + state_file_path + (save ? " not saved" : " not loaded") +
             (why == StateUndone::SWITCHED_OFF ? ": the machine was switched off first.\n"
                                               : ": the machine did not stop as the program closed.\n"));
}

void state_save_headless_end() {
  const char* path = std::getenv("RYT_HEADLESS_STATE");
  if (!path || !*path) return;
  state_file_path = path;
  state_save_file();
}

// Every load handler first checks the file without changing anything, and
// only a file that passes resets the machine and loads: a file of another
// kind, a missing or foreign chunk, a refused content or a disk or disc
// that is not the one the file names leaves the running machine as it was.
// What only the load can find (a read that fails, a disk the reset could
// not open) asks for a reset afterwards.
int state_load_file() {
  if (state_file_path.empty()) return 1;
  std::error_code error;
  foreign_file = false;
  if (!std::filesystem::is_regular_file(state_file_path, error) || !state_open_file(state_file_path, false)) {
    report_unopened(state_file_path);
    return 1;
  }
  int result = check_open_file(true);
  if (result != STATE_OK) {
    state_close_file();
    report_load_failure(result, MESSAGE_ERROR_MS, state_file_path);
    return 0;
  }
  emu_machine_reset();
  ui_status_message(text_of(TEXT_LOADING), 0);
  media_file_load_begin();
  result = run_load_handlers();
  state_close_file();
  std::vector<std::string> media_texts = media_file_load_end();
  if (result != STATE_OK) {
    report_load_failure(result, MESSAGE_ERROR_MS, state_file_path, true, media_texts);
    emu_request_set(EMU_REQ_RESET);
    return 0;
  }
  // A medium the load could not bring back is what the user must read:
  // its word stays in place of the word of success.
  if (!media_texts.empty()) {
    report_media_texts(media_texts);
    return 0;
  }
  ui_status_message(text_of(TEXT_LOADED), MESSAGE_DONE_MS);
  return 0;
}

// ---- File dialog ----

bool state_file_dialog(bool save) {
  GuiFileDialog dialog;
  dialog.save = save;
  dialog.ask_replace = save;
  if (app_ui_english) {
    dialog.title = save ? "Save state" : "Restore state";
    dialog.filters = {{"RYT state file", "*.ryt"}, {"All files (*.*)", "*.*"}};
  } else {
    dialog.title = save ? "ステート保存" : "ステート復元";
    dialog.filters = {{"ステートファイル", "*.ryt"}, {"すべてのﾌｧｲﾙ (*.*)", "*.*"}};
  }
  dialog.default_extension = STATE_FILE_EXTENSION;
  std::string path;
  if (!gui_file_dialog(app_main_window, dialog, &path) || path.empty()) return false;
  if (path.size() >= STATE_FILE_PATH_MAX) return false;
  if (save) {
    state_file_path = path;
    return true;
  }
  // A name typed wrong would otherwise restore nothing without a word.
  if (state_set_file(path)) return true;
  report_unopened(path);
  return false;
}
