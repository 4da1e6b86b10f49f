/*
 * Feeds a karaoke subcode file to the guest, one symbol per data read. Once karaoke is on, the
 * first read turns the stored start into a file offset; later reads walk the file block by block,
 * with a marker read after each sector's 96 symbols. Each finished sector moves the position on by
 * a frame, and once a second that position is compared with the CD audio to set how often the
 * status port reports a symbol. A raised reposition flag defers seeking to the following data
 * read.
 */
#include "devices/subq.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "devices/cdrom.h"
#include "machine/menu_port.h"
#include "machine/program_port.h"
#include "platform/file_handle.h"
#include "platform/gui.h"
#include "platform/msf.h"

// Ports 0x4CC (symbol ready) and 0x4CD (symbol); no state chunk.
const PortMapReadEntry SUBQ_PORT_READS[] = {
    {0x4CC, subq_read_status},
    {0x4CD, subq_read_data},
    {PORT_MAP_END, nullptr},
};
const PortMapWriteEntry SUBQ_PORT_WRITES[] = {
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr int SECTOR_BYTES = 96;
constexpr int PLANE_BYTES = 12;
constexpr int PLANES = 8;
constexpr int BLOCK_SECTORS = 340;
constexpr int BLOCK_BYTES = BLOCK_SECTORS * SECTOR_BYTES;
// The file leaves out the 150 frames before 00:02:00, and 150 * 96 = 14400. A start at 00:03:00 is
// frame 225, so byte 21600 - 14400 = 7200.
constexpr int32_t FIRST_SECTOR_OFFSET = 14400;  // 00:02:00 at byte 0
constexpr uint32_t SECTOR_MARKER = 0x9F;
constexpr int32_t PACING_MAX = 1000;

struct SubcodeState {
  std::string path;
  std::unique_ptr<FileHandle> file;
  bool karaoke = false;
  uint8_t position[3] = {};  // binary minute, second, frame
  uint8_t start[3] = {};
  bool reposition = true;
  int64_t offset = 0;
  std::array<uint8_t, BLOCK_BYTES> block{};
  bool block_loaded = false;
  int sector_offset = 0;
  int symbol = 0;  // byte within each plane, 0-11
  int bit = 7;
  bool marker = false;
  int32_t reads = 0;
  int32_t threshold = 0;
};

SubcodeState sub;

// Once per subcode second: ahead of the audio the reports thin out, behind
// it every read reports a symbol.
void adjust_pacing() {
  uint8_t audio[3];
  if (!cdrom_play_position(audio)) return;
  int audio_seconds = from_bcd(audio[0]) * 60 + from_bcd(audio[1]);
  int sub_seconds = sub.position[0] * 60 + sub.position[1];
  // Whole seconds are compared, without frames. Equal seconds leave the threshold as it is.
  if (sub_seconds > audio_seconds)
    sub.threshold = std::min(sub.threshold + 1, PACING_MAX);
  else if (sub_seconds < audio_seconds)
    sub.threshold = 0;
}

void advance_frame() {
  uint8_t second = sub.position[1];
  if (++sub.position[2] >= 75) {
    sub.position[2] = 0;
    if (++sub.position[1] >= 60) {
      sub.position[1] = 0;
      ++sub.position[0];
    }
  }
  if (sub.position[1] != second) adjust_pacing();
}

}  // namespace

void subq_init() {
  sub = SubcodeState{};
  subq_reset();
}

// The file and the start are kept, so the following play begins again from the same start.
void subq_reset() {
  sub.reposition = true;
  if (sub.karaoke) menu_enable_karaoke(true);
  sub.karaoke = false;
  sub.reads = 0;
  sub.threshold = 0;
}

uint32_t subq_read_status(uint32_t, uint32_t) {
  if (!sub.karaoke) return 0;
  // A threshold of 0 or 1 reports a symbol on every read, 3 on every third.
  if (++sub.reads >= sub.threshold) {
    sub.reads = 0;
    return 1;
  }
  return 0;
}

uint32_t subq_read_data(uint32_t, uint32_t) {
  if (!sub.karaoke || !sub.file) return 0;
  if (sub.reposition) {
    std::copy(sub.start, sub.start + 3, sub.position);
    int64_t sector = msf_to_frames(sub.position[0], sub.position[1], sub.position[2]);
    sub.offset = std::max<int64_t>(sector * SECTOR_BYTES - FIRST_SECTOR_OFFSET, 0);
    sub.bit = 7;
    sub.symbol = 0;
    sub.block_loaded = false;
    sub.marker = false;
    sub.reposition = false;
  }
  // The marker stands for the sector's sync: it takes no symbol.
  if (sub.marker) {
    sub.marker = false;
    return SECTOR_MARKER;
  }
  if (!sub.block_loaded || sub.sector_offset >= BLOCK_BYTES) {
    // The seek takes a 32-bit offset, so a larger one is not narrowed to a wrong place.
    if (sub.offset <= 0xFFFFFFFF && sub.file->file_stream_seek(static_cast<uint32_t>(sub.offset)))
      sub.file->file_stream_read(sub.block.data(), BLOCK_BYTES);
    sub.offset += BLOCK_BYTES;
    sub.sector_offset = 0;
    sub.block_loaded = true;
  }
  uint32_t value = 0;
  // Each plane gives one bit, plane 0 ending up as bit 7. With symbol 2 and bit 5, bytes 2, 14, 26
  // and so on to 86 of the sector each give their bit 5.
  const uint8_t* sector = sub.block.data() + sub.sector_offset;
  for (int plane = 0; plane < PLANES; ++plane)
    value = (value << 1) | ((sector[plane * PLANE_BYTES + sub.symbol] >> sub.bit) & 1);
  if (--sub.bit < 0) {
    sub.bit = 7;
    if (++sub.symbol >= PLANE_BYTES) {
      sub.symbol = 0;
      sub.sector_offset += SECTOR_BYTES;
      sub.marker = true;
      advance_frame();
    }
  }
  return value;
}

bool subq_open_file(const std::string& path) {
  auto file = std::make_unique<FileHandle>(path);
  // A failed open returns before the state is touched, so the former file stays in use.
  if (!file->file_open_read()) return false;
  sub.file = std::move(file);
  sub.path = path;
  sub.reposition = true;
  return true;
}

void subq_open_file_dialog() {
  GuiFileDialog dialog;
  dialog.title = app_ui_english ? "Open a karaoke file" : "カラオケファイルを開く";
  dialog.filters = {{app_ui_english ? "SUB channel data (*.sub)" : "SUBﾁｬﾈﾙﾃﾞｰﾀ (*.sub)", "*.sub"}};
  std::string path;
  if (gui_file_dialog(app_main_window, dialog, &path)) subq_open_file(path);
}

void subq_set_position(int minute, int second, int frame) {
  sub.start[0] = static_cast<uint8_t>(minute);
  sub.start[1] = static_cast<uint8_t>(second);
  sub.start[2] = static_cast<uint8_t>(frame);
  sub.reposition = true;
}

void subq_enable_menu(int active) {
  if (!sub.file) return;
  bool on = active != 0;
  // The menu is told only of real changes, and gets the opposite of the mode.
  if (on == sub.karaoke) return;
  sub.karaoke = on;
  menu_enable_karaoke(!on);
}

int32_t subq_pacing_threshold() { return sub.threshold; }
