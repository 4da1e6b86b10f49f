// The IC memory card.
//
// Ports: 0x48A status, 0x490 bank, 0x491 control.
// Memory: 0xC0000000 to 0xC0FFFFFF.
// State chunks: "ICM", "MEDIAICM" and "CARDTIME", version 0; "CARDTIME"
// holds the image's last-write time (devices/media_file.h), which states
// of older builds lack.
#include "devices/icm.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "devices/media_file.h"
#include "machine/board.h"
#include "machine/image_port.h"
#include "machine/program_port.h"
#include "machine/state.h"
#include "machine/status_port.h"
#include "platform/file.h"
#include "platform/gui.h"

const PortMapReadEntry ICM_PORT_READS[] = {
    {0x48A, icm_read_status},
    {0x490, icm_read_bank},
    {0x491, io_read_0x80},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry ICM_PORT_WRITES[] = {
    {0x490, icm_write_bank},
    {0x491, icm_write_control},
    {PORT_MAP_END, nullptr},
};

IcmState icm_state;

namespace {

constexpr char ICM_CHUNK[] = "ICM";
constexpr char ICM_MEDIA_CHUNK[] = "MEDIAICM";
constexpr char ICM_TIME_CHUNK[] = "CARDTIME";
constexpr uint8_t ICM_CHUNK_VERSION = 0;
constexpr uint32_t ICM_CHUNK_SIZE = 12;

constexpr uint32_t ICM_STATUS_NO_CARD = 7;
constexpr uint32_t ICM_STATUS_INSERTED = 0x80;
constexpr uint32_t ICM_BANK_MASK = 0x3F;
constexpr uint32_t ICM_CONTROL_LATCH = 0x01;

// The card's first byte is at 0xC0000000: the offset wraps around.
constexpr uint32_t ICM_OFFSET_BIAS = 0x40000000;
constexpr uint32_t ICM_BLOCK_MASK = 0x3FF;
constexpr uint32_t ICM_BLOCK_SIZE = 1024;
constexpr uint32_t ICM_SPILL = ICM_FLUSH_SIZE - ICM_BLOCK_SIZE;
// The card's whole address range: 0xC0000000 to 0xC0FFFFFF.
constexpr int64_t ICM_CARD_SIZE = 16 * 1024 * 1024;

IcmState& c = icm_state;

// A card image holds whole kilobytes of the card, up to its 16 MB.
bool card_size_fits(int64_t bytes) { return bytes > 0 && bytes % ICM_BLOCK_SIZE == 0 && bytes <= ICM_CARD_SIZE; }
constexpr MediaImageSizes CARD_IMAGE_SIZES = {"an IC card image", "ICカードイメージ", card_size_fits};

// One write-back to the image; false when the host refused it. The write
// stops at the end of the image: the card never grows.
bool write_back(int64_t base, const uint8_t* data) {
  int64_t count = std::min<int64_t>(ICM_FLUSH_SIZE, host_file_size(c.file) - base);
  if (count <= 0) return true;
  return host_file_write_at(c.file, static_cast<uint64_t>(base), data, static_cast<size_t>(count));
}

// The window's changes join the waiting write-backs; the neighbours'
// overlapping bytes follow them, so all agree on every byte.
void keep_pending() {
  int64_t base = c.window_base;
  std::copy(c.window, c.window + ICM_FLUSH_SIZE, c.pending[base].begin());
  if (auto next = c.pending.find(base + ICM_BLOCK_SIZE); next != c.pending.end())
    std::copy(c.window + ICM_BLOCK_SIZE, c.window + ICM_FLUSH_SIZE, next->second.begin());
  if (auto before = c.pending.find(base - ICM_BLOCK_SIZE); before != c.pending.end())
    std::copy(c.window, c.window + ICM_SPILL, before->second.begin() + ICM_BLOCK_SIZE);
}

// The waiting write-backs that lie in the window at base.
void apply_pending(int64_t base) {
  for (int64_t other = base - ICM_BLOCK_SIZE; other <= base + ICM_BLOCK_SIZE; other += ICM_BLOCK_SIZE) {
    auto it = c.pending.find(other);
    if (it == c.pending.end()) continue;
    int64_t from = std::max<int64_t>(other, base), to = std::min<int64_t>(other + ICM_FLUSH_SIZE, base + ICM_WINDOW_SIZE);
    for (int64_t at = from; at < to; ++at) c.window[at - base] = it->second[static_cast<size_t>(at - other)];
  }
}

// Writes the window's changes back, and with all every change still
// waiting. What the host refuses stays in force and waits for the next
// flush; debug.log says so whenever more is waiting than it last said.
void flush(bool all = true) {
  if (!c.path.empty() && c.dirty && c.window_base >= 0) {
    keep_pending();
    auto it = c.pending.find(c.window_base);
    if (write_back(it->first, it->second.data())) c.pending.erase(it);
  }
  c.dirty = 0;
  c.window_base = -1;
  if (all)
    for (auto it = c.pending.begin(); it != c.pending.end();)
      it = write_back(it->first, it->second.data()) ? c.pending.erase(it) : std::next(it);
  if (c.pending.size() > c.pending_told)
    app_debug_log("Notice: Cannot write the IC card image " + c.path + ": " + std::to_string(c.pending.size()) +
                  " changed blocks wait.\n");
  c.pending_told = c.pending.size();
  // The user hears it once a card, not at every flush. The changes live
  // only in this run's slot: they are lost when the card leaves it.
  if (!c.pending.empty() && !c.failure_told) {
    c.failure_told = true;
    media_file_refuse(c.path,
                      "The IC card image cannot be written; the card keeps its changes only while it stays in its "
                      "slot and the program runs",
                      "ICカードのイメージに書き込めません。変更はカードがスロットにあり、プログラムが動いている間だけ"
                      "保持されます");
  }
}

// A card taken out (an eject, a state load, the end of the run): what its
// image still refuses is lost, and the user hears so, naming the file. The
// slot then lets go of the image (and its lock on it).
void release_card(bool at_exit = false) {
  flush();
  if (!c.pending.empty())
    media_file_tell(app_ui_english ? "The IC card image cannot be written: the changes to " + c.path + " are lost"
                                   : "ICカードのイメージに書き込めないため、" + c.path + " への変更は失われました",
                    at_exit);
  c.pending.clear();
  c.pending_told = 0;
  c.failure_told = false;
  host_file_close(c.file);
  c.file = HOST_FILE_NONE;
  c.write_protected = false;
  c.path.clear();
}

// The window for an access at address; the offset in it.
uint32_t select_window(uint32_t address) {
  uint32_t offset = address + ICM_OFFSET_BIAS;
  int64_t base = offset & ~ICM_BLOCK_MASK;
  if (base != c.window_base) {
    flush(false);
    std::memset(c.window, 0xFF, sizeof c.window);
    std::vector<uint8_t> data(ICM_WINDOW_SIZE);
    int64_t count = std::clamp<int64_t>(host_file_size(c.file) - base, 0, ICM_WINDOW_SIZE);
    if (count > 0 && host_file_read_at(c.file, static_cast<uint64_t>(base), data.data(), static_cast<size_t>(count)))
      std::memcpy(c.window, data.data(), static_cast<size_t>(count));
    apply_pending(base);
    c.window_base = base;
  }
  return offset & ICM_BLOCK_MASK;
}

void show_card() {
  ui_set_media_name(STATUS_PART_ICM, c.path);
  ui_lamp_media(STATUS_PART_ICM, !c.path.empty());
}

}  // namespace

// ---- Lifecycle ----

void icm_init() {
  host_file_close(c.file);
  c.file = HOST_FILE_NONE;
  c.write_protected = false;
  c.path.clear();
  c.dirty = 0;
  c.pending.clear();
  c.pending_told = 0;
  c.failure_told = false;
  icm_reset();
}

void icm_reset() {
  flush();
  c.bank = 0;
  c.latch = 0;
  c.inserted = 0;
  c.window_base = -1;
}

void icm_shutdown() { release_card(true); }

// ---- Media ----

bool icm_mount_image(const std::string& path) {
  release_card();
  bool writable = false, refused = false, wrong_size = false;
  int file = path.empty() ? HOST_FILE_NONE
                          : media_file_open(path, &writable, &refused, false, &CARD_IMAGE_SIZES, &wrong_size);
  if (file != HOST_FILE_NONE) {
    c.file = file;
    c.path = path;
    // A card the user may not write is read, write-protected: a write the
    // guest saw taken would be lost at the eject.
    c.write_protected = !writable;
    if (!writable && !wrong_size)
      media_file_refuse(path, "The IC card is write-protected: its image file cannot be written",
                        "ICカードは書き込み禁止です（イメージファイルに書き込めません）");
  }
  show_card();
  return file == HOST_FILE_NONE;
}

void icm_open_image_dialog() {
  flush();
  GuiFileDialog dialog;
  dialog.title = app_ui_english ? "Open IC memory card image" : "ICメモリカードイメージを開く";
  dialog.name = app_ui_english ? "(Insert filename here to make a new image)" : "(新規イメージ作成時はファイル名を入力)";
  dialog.filters = {{"IC memory image (*.icm)", "*.icm"}};
  dialog.default_extension = "icm";
  std::string path;
  if (!gui_file_dialog(gui_main_window(), dialog, &path)) return;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    uint32_t megabytes = ui_icm_size_choice();
    if (megabytes == 0 || !ui_icm_image_write(path, megabytes)) return;
  }
  if (icm_mount_image(path)) return;
  c.inserted = 1;
}

void icm_eject() {
  release_card();
  show_card();
}

// ---- Memory ----

uint32_t icm_mem_read(uint32_t address, uint32_t size) {
  if (c.path.empty()) return 0xFFFFFFFF;
  uint32_t at = select_window(address);
  uint32_t value = 0;
  for (uint32_t i = 0; i < size && i < 4; ++i) value |= static_cast<uint32_t>(c.window[at + i]) << (8 * i);
  return value;
}

void icm_mem_write(uint32_t address, uint32_t width, uint32_t value) {
  if (c.path.empty() || c.write_protected) return;
  uint32_t at = select_window(address);
  for (uint32_t i = 0; i < width && i < 4; ++i) c.window[at + i] = static_cast<uint8_t>(value >> (8 * i));
  c.dirty = 1;
}

// ---- Ports ----

uint32_t icm_read_status(uint32_t, uint32_t) {
  if (c.path.empty()) return ICM_STATUS_NO_CARD;
  if (!c.inserted) return 0;
  c.inserted = 0;
  return ICM_STATUS_INSERTED;
}

uint32_t icm_read_bank(uint32_t, uint32_t) { return static_cast<uint32_t>(c.bank); }
void icm_write_bank(uint32_t, uint32_t value, uint32_t) { c.bank = static_cast<int32_t>(value & ICM_BANK_MASK); }

void icm_write_control(uint32_t, uint32_t value, uint32_t) {
  flush();
  c.latch = static_cast<int32_t>(value & ICM_CONTROL_LATCH);
}

// ---- State ----

int icm_save_state() {
  flush();
  StateWriter w;
  w.i32(c.bank);
  w.i32(c.latch);
  w.u8(c.inserted);
  w.zeros(3);
  int result = w.write_chunk(ICM_CHUNK, ICM_CHUNK_VERSION);
  if (result == STATE_OK) result = state_write_path_chunk(ICM_MEDIA_CHUNK, {}, c.path);
  // After the flush: the time of the image as the state knows it.
  if (result == STATE_OK) result = media_file_save_time(ICM_TIME_CHUNK, c.path);
  return result;
}

// A path that names no regular file leaves the slot empty, and says so; a
// file another medium still holds is taken once the load has put every
// medium back.
int icm_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(ICM_CHUNK, ICM_CHUNK_SIZE, ICM_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  std::string path;
  uint64_t time = 0;
  result = state_read_path_chunk(ICM_MEDIA_CHUNK, 0, nullptr, &path);
  if (result == STATE_OK) result = media_file_load_time(ICM_TIME_CHUNK, &time);
  if (result != STATE_OK || state_checking()) return result;
  flush();
  StateReader r(record);
  c.bank = static_cast<int32_t>(r.u32() & ICM_BANK_MASK);
  c.latch = static_cast<int32_t>(r.u32() & ICM_CONTROL_LATCH);
  c.inserted = r.u8() & 1;
  std::error_code error;
  bool usable = !path.empty() && std::filesystem::is_regular_file(path, error);
  if (!usable || icm_mount_image(path)) {
    if (usable)
      media_file_mount_later(path, [path, time] {
        if (!icm_mount_image(path)) media_file_tell_changed(path, time);
      });
    else if (!path.empty())
      media_file_missing(path, media_card_name());
    icm_eject();
    return STATE_OK;
  }
  media_file_tell_changed(path, time);
  return STATE_OK;
}
