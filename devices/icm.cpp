// The IC memory card.
//
// Ports: 0x48A status, 0x490 bank, 0x491 control.
// Memory: 0xC0000000 to 0xC0FFFFFF.
// State chunks: "ICM" and "MEDIAICM", version 0.
#include "devices/icm.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "app/file_handle.h"
#include "machine/state.h"
#include "platform/gui.h"
#include "ui/image_create.h"
#include "ui/statusbar.h"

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
constexpr uint8_t ICM_CHUNK_VERSION = 0;
constexpr uint32_t ICM_CHUNK_SIZE = 12;

constexpr uint32_t ICM_STATUS_NO_CARD = 7;
constexpr uint32_t ICM_STATUS_INSERTED = 0x80;
constexpr uint32_t ICM_BANK_MASK = 0x3F;
constexpr uint32_t ICM_CONTROL_LATCH = 0x01;

// The card's first byte is at 0xC0000000: the offset wraps around.
constexpr uint32_t ICM_OFFSET_BIAS = 0x40000000;
constexpr uint32_t ICM_BLOCK_MASK = 0x3FF;
// A flush writes the block and the bytes a wide access at its end spilled.
constexpr uint32_t ICM_FLUSH_SIZE = 1024 + 16;

IcmState& c = icm_state;

void flush() {
  if (!c.path.empty() && c.dirty && c.window_base >= 0) {
    c.dirty = 0;
    FileHandle file(c.path);
    if (file.file_open_existing_rw()) {
      // The write stops at the end of the image: the card never grows.
      int64_t size = file.file_size64();
      int64_t count = std::min<int64_t>(ICM_FLUSH_SIZE, size - c.window_base);
      if (count > 0 && file.file_seek(static_cast<uint32_t>(c.window_base))) file.file_write(c.window, static_cast<size_t>(count));
    }
  }
  c.dirty = 0;
  c.window_base = -1;
}

// The window for an access at address; the offset in it.
uint32_t select_window(uint32_t address) {
  uint32_t offset = address + ICM_OFFSET_BIAS;
  int64_t base = offset & ~ICM_BLOCK_MASK;
  if (base != c.window_base) {
    flush();
    std::memset(c.window, 0xFF, sizeof c.window);
    FileHandle file(c.path);
    if (file.file_open_existing_read() && file.file_seek(static_cast<uint32_t>(base))) {
      std::vector<uint8_t> data(ICM_WINDOW_SIZE);
      int64_t size = file.file_size64();
      int64_t count = std::clamp<int64_t>(size - base, 0, ICM_WINDOW_SIZE);
      if (count > 0 && file.file_read(data.data(), static_cast<size_t>(count))) std::memcpy(c.window, data.data(), static_cast<size_t>(count));
    }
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
  c.path.clear();
  c.dirty = 0;
  icm_reset();
}

void icm_reset() {
  flush();
  c.bank = 0;
  c.latch = 0;
  c.inserted = 0;
  c.window_base = -1;
}

void icm_shutdown() { flush(); }

// ---- Media ----

bool icm_mount_image(const std::string& path) {
  flush();
  FileHandle file(path);
  if (path.empty() || !file.file_open_existing_read()) {
    c.path.clear();
    show_card();
    return true;
  }
  c.path = path;
  show_card();
  return false;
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
  flush();
  c.path.clear();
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
  if (c.path.empty()) return;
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
  if (result != STATE_OK) return result;
  return state_write_path_chunk(ICM_MEDIA_CHUNK, {}, c.path);
}

// A path that names no regular file leaves the slot empty.
int icm_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(ICM_CHUNK, ICM_CHUNK_SIZE, ICM_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  std::string path;
  result = state_read_path_chunk(ICM_MEDIA_CHUNK, 0, nullptr, &path);
  if (result != STATE_OK || state_checking()) return result;
  flush();
  StateReader r(record);
  c.bank = static_cast<int32_t>(r.u32() & ICM_BANK_MASK);
  c.latch = static_cast<int32_t>(r.u32() & ICM_CONTROL_LATCH);
  c.inserted = r.u8() & 1;
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error) || icm_mount_image(path)) {
    c.path.clear();
    show_card();
  }
  return STATE_OK;
}
