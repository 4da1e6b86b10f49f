// The SCSI controller and hard-disk images.
//
// Ports: 0xC30 data, 0xC32 control and status.
// Scheduler slot 5: the bus phases. DMA channel 1: the data phase.
// State chunks: "SCSI", "MEDIAHD0" to "MEDIAHD4", version 0.
#include "devices/scsi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "devices/media_file.h"
#include "machine/board.h"
#include "machine/dma.h"
#include "machine/image_port.h"
#include "machine/pic.h"
#include "machine/program_port.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "machine/status_port.h"
#include "platform/file.h"
#include "platform/gui.h"
#include "platform/host.h"

const PortMapReadEntry SCSI_PORT_READS[] = {
    {0xC30, scsi_read_data},
    {0xC32, scsi_read_status},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry SCSI_PORT_WRITES[] = {
    {0xC30, scsi_write_data},
    {0xC32, scsi_write_control},
    {PORT_MAP_END, nullptr},
};

ScsiState scsi_state;
ScsiUnit scsi_units[SCSI_UNIT_COUNT];

namespace {

constexpr char SCSI_CHUNK[] = "SCSI";
constexpr const char* MEDIA_CHUNKS[SCSI_UNIT_COUNT] = {"MEDIAHD0", "MEDIAHD1", "MEDIAHD2", "MEDIAHD3", "MEDIAHD4"};
constexpr uint8_t SCSI_CHUNK_VERSION = 0;
constexpr uint32_t MEDIA_TIME_SIZE = 8;

constexpr uint32_t SCSI_IRQ = 8;
constexpr uint32_t SCSI_DMA_CHANNEL = 1;
constexpr uint32_t SCSI_DMA_MASK = 0x02;
constexpr uint32_t SCSI_DMA_STATUS_TC = 0x02;

// Control port bits.
constexpr uint32_t CONTROL_DMA_ENABLE = 0x02;
constexpr uint32_t CONTROL_SELECT = 0x04;
constexpr uint32_t CONTROL_ATTENTION = 0x10;
constexpr uint32_t CONTROL_IRQ_ENABLE = 0x40;
constexpr uint32_t TARGET_BITS = 7;
// Status port bits.
constexpr uint32_t STATUS_BUSY = 0x08;
constexpr uint32_t STATUS_INTERRUPT = 0x02;
constexpr uint32_t STATUS_NO_TARGET = 0x08;
constexpr uint32_t NO_TARGET_REPEAT_MS = 2000;

// Phase delays in seconds; argument 1 runs the transfer.
constexpr double DELAY_PHASE = 0.001;
constexpr double DELAY_BYTE = 0.0005;
constexpr int32_t EVENT_TRANSFER = 1;

// Opcodes and their command lengths.
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_READ_CAPACITY = 0x25;
constexpr uint8_t OP_READ10 = 0x28;
constexpr uint8_t OP_WRITE10 = 0x2A;
struct OpcodeLength {
  uint8_t opcode;
  int32_t length;
};
constexpr OpcodeLength OPCODE_LENGTHS[] = {
    {0x00, 6}, {0x01, 6}, {0x0B, 6}, {0x12, 6}, {0x1E, 6}, {0x8E, 6},
    {0x25, 10}, {0x2B, 10}, {0x2F, 10}, {0x28, 10}, {0x2A, 10},
};
constexpr uint32_t MAX_TRANSFER_BLOCKS = 0xFFFF;

constexpr uint32_t INQUIRY_SIZE = 128;
constexpr uint32_t CAPACITY_SIZE = 8;

ScsiState& s = scsi_state;
// When the bus last answered a selection without a target; none yet.
bool no_target_answered;
uint32_t no_target_time;

std::string image_path_of(int unit) { return settings.ImagePath[unit]; }

void lamp(bool on) { ui_lamp_access(STATUS_PART_HD, on); }

const uint8_t* inquiry_reply() {
  static uint8_t reply[INQUIRY_SIZE];
  static bool made = false;
  if (!made) {
    const uint8_t head[8] = {0x00, 0x00, 0x02, 0x02, 0x7C, 0x00, 0x00, 0x1A};
    std::memcpy(reply, head, sizeof head);
    std::memcpy(reply + 8, "RYT     RYT_HD_IMAGEFILE0001FM-TOWNS_EMULATOR   ", 48);
    std::memcpy(reply + 98, "GENERIC                   ", 26);
    made = true;
  }
  return reply;
}

uint32_t big32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

uint32_t block_address() { return big32(s.command + 2); }
uint32_t transfer_blocks() { return static_cast<uint32_t>(s.command[7]) << 8 | s.command[8]; }

ScsiUnit* selected_unit() {
  return s.target >= 0 && s.target < SCSI_UNIT_COUNT && !scsi_units[s.target].path.empty() ? &scsi_units[s.target] : nullptr;
}

void notice(const char* what) {
  app_debug_log(std::string("SCSI: ") + what + " past the end of the image of unit " + std::to_string(s.target) + "\n");
}

// Moves count bytes between the image, from block on, and data; only the
// blocks inside the image take part: a read gives zeros past its end and a
// write there is dropped.
// False when the host refused the file operation.
bool move_blocks(uint64_t block, uint8_t* data, uint32_t count, bool write) {
  if (!write) std::memset(data, 0, count);
  ScsiUnit* unit = selected_unit();
  if (!unit) return true;
  uint64_t inside_blocks = block < static_cast<uint64_t>(unit->blocks) ? unit->blocks - block : 0;
  uint64_t inside = std::min<uint64_t>(count, inside_blocks * SCSI_BLOCK_SIZE);
  if (inside < count) notice(write ? "a write" : "a read");
  if (!inside) return true;
  uint64_t offset = block * SCSI_BLOCK_SIZE;
  if (write) return host_file_write_at(unit->file, offset, data, static_cast<size_t>(inside));
  host_file_read_at(unit->file, offset, data, static_cast<size_t>(inside));
  return true;
}

void arm_if_interrupts(double seconds) {
  if (s.interrupt_enable) sched_arm(SCHED_SLOT_SCSI, seconds, 0);
}

void enter_status_phase() {
  s.phase = SCSI_PHASE_STATUS;
  s.status_byte = 0;
  arm_if_interrupts(DELAY_BYTE);
}

// Runs the complete command block: the data phase it needs, if any.
void execute_command() {
  s.direction = SCSI_DIRECTION_NONE;
  s.data_length = 0;
  switch (s.command[0]) {
    case OP_INQUIRY:
      if (!s.dma_enable) break;
      std::memcpy(s.buffer, inquiry_reply(), INQUIRY_SIZE);
      s.direction = SCSI_DIRECTION_IN;
      s.data_length = INQUIRY_SIZE;
      break;
    case OP_READ_CAPACITY: {
      if (!s.dma_enable) break;
      ScsiUnit* unit = selected_unit();
      uint32_t last = unit ? static_cast<uint32_t>(unit->blocks - 1) : 0;
      const uint8_t reply[CAPACITY_SIZE] = {static_cast<uint8_t>(last >> 24), static_cast<uint8_t>(last >> 16),
                                            static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last), 0, 0, 2, 0};
      std::memcpy(s.buffer, reply, CAPACITY_SIZE);
      s.direction = SCSI_DIRECTION_IN;
      s.data_length = CAPACITY_SIZE;
      break;
    }
    case OP_READ10:
      s.data_length = static_cast<int32_t>(transfer_blocks() * SCSI_BLOCK_SIZE);
      // The first buffer's worth now; a longer read goes on a buffer at a time
      // when the data moves.
      move_blocks(block_address(), s.buffer, std::min<uint32_t>(s.data_length, SCSI_BUFFER_SIZE), false);
      if (s.data_length) s.direction = SCSI_DIRECTION_IN;
      break;
    case OP_WRITE10:
      s.data_length = static_cast<int32_t>(transfer_blocks() * SCSI_BLOCK_SIZE);
      if (s.data_length) s.direction = SCSI_DIRECTION_OUT;
      break;
    default: break;
  }
}

// The longest data phase a state may hold for the command in its block.
uint32_t data_limit(uint8_t opcode) {
  return opcode == OP_READ10 || opcode == OP_WRITE10 ? MAX_TRANSFER_BLOCKS * SCSI_BLOCK_SIZE : SCSI_BUFFER_SIZE;
}

bool valid_phase(int32_t phase) {
  switch (phase) {
    case SCSI_PHASE_FREE: case SCSI_PHASE_DATA_OUT: case SCSI_PHASE_COMMAND: case SCSI_PHASE_MESSAGE_OUT:
    case SCSI_PHASE_DATA_IN: case SCSI_PHASE_STATUS: case SCSI_PHASE_MESSAGE_IN: case SCSI_PHASE_UNSUPPORTED:
      return true;
    default: return false;
  }
}

}  // namespace

// ---- Lifecycle ----

void scsi_init() {
  sched_register(SCHED_SLOT_SCSI, scsi_phase_event);
  scsi_reset();
}

void scsi_reset() {
  // Every unit lets go first: the images may have changed units.
  for (ScsiUnit& u : scsi_units) {
    host_file_close(u.file);
    u = ScsiUnit{};
  }
  bool any = false;
  for (int unit = 0; unit < SCSI_UNIT_COUNT; ++unit) {
    ScsiUnit& u = scsi_units[unit];
    std::string path = image_path_of(unit);
    if (path.empty()) continue;
    bool writable = false, refused = false;
    int file = media_file_open(path, &writable, &refused);
    if (refused) continue;
    // Only a regular file of at least one block is a disk.
    int64_t size = host_file_size(file);
    if (size < SCSI_BLOCK_SIZE) {
      host_file_close(file);
      app_error_box(app_ui_english ? "Can't open HD image file:\n" + path
                                   : "HDイメージファイル\n " + path + " \nがオープンできません");
      continue;
    }
    u.blocks = size / SCSI_BLOCK_SIZE;
    u.path = path;
    u.file = file;
    any = true;
  }
  if (any) ui_lamp_media(STATUS_PART_HD, true);
  std::memset(&s, 0, sizeof s);
  s.target = -1;
  no_target_answered = false;
  lamp(false);
}

// ---- Ports ----

void scsi_write_control(uint32_t, uint32_t value, uint32_t) {
  s.attention = (value & CONTROL_ATTENTION) != 0;
  s.interrupt_enable = (value & CONTROL_IRQ_ENABLE) != 0;
  s.dma_enable = (value & CONTROL_DMA_ENABLE) != 0;
  if (!(value & CONTROL_SELECT)) {
    s.selecting = 0;
    return;
  }
  s.target = -1;
  for (uint32_t bit = 0; bit < TARGET_BITS; ++bit) {
    if (s.data_register & (1 << bit)) {
      s.target = static_cast<int32_t>(bit);
      break;
    }
  }
  if (selected_unit()) {
    s.phase = SCSI_PHASE_COMMAND;
    s.status_byte = 0;
    s.command_received = 0;
    s.unit_flags[0] = s.unit_flags[1] = 1;
    arm_if_interrupts(DELAY_PHASE);
  }
  s.selecting = 1;
}

uint32_t scsi_read_status(uint32_t, uint32_t) {
  if (s.target == -1) {
    uint32_t now = host_time_ms();
    if (s.data_register != 0 && (!no_target_answered || now - no_target_time > NO_TARGET_REPEAT_MS)) {
      no_target_answered = true;
      no_target_time = now;
      s.data_register = 0;
      return STATUS_NO_TARGET;
    }
    return 0;
  }
  uint32_t status = static_cast<uint32_t>(s.phase);
  if (s.phase != SCSI_PHASE_FREE) status |= STATUS_BUSY;
  if (s.interrupt_flag) status |= STATUS_INTERRUPT;
  s.interrupt_flag = 0;
  return status;
}

void scsi_write_data(uint32_t, uint32_t value, uint32_t) {
  s.data_register = static_cast<int32_t>(value & 0xFF);
  if (s.phase == SCSI_PHASE_MESSAGE_IN) {
    s.phase = SCSI_PHASE_MESSAGE_OUT;
    return;
  }
  if (s.phase != SCSI_PHASE_COMMAND) return;
  uint8_t byte = static_cast<uint8_t>(value);
  if (s.command_received == 0) {
    s.command_length = 0;
    for (const OpcodeLength& o : OPCODE_LENGTHS)
      if (o.opcode == byte) s.command_length = o.length;
    if (byte == OP_READ10 || byte == OP_WRITE10) lamp(true);
    if (s.command_length == 0) {
      // An opcode the disk does not know ends at once, without data.
      s.command[0] = byte;
      s.direction = SCSI_DIRECTION_NONE;
      s.data_length = 0;
      enter_status_phase();
      return;
    }
  }
  s.command[s.command_received++] = byte;
  if (s.command_received < s.command_length) {
    arm_if_interrupts(DELAY_BYTE);
    return;
  }
  execute_command();
  if (s.direction == SCSI_DIRECTION_NONE) {
    s.phase = SCSI_PHASE_STATUS;
    s.status_byte = 0;
    arm_if_interrupts(DELAY_PHASE);
    return;
  }
  s.phase = s.direction == SCSI_DIRECTION_OUT ? SCSI_PHASE_DATA_OUT : SCSI_PHASE_DATA_IN;
  if (!(dma_state.mask & SCSI_DMA_MASK)) sched_arm(SCHED_SLOT_SCSI, DELAY_PHASE, EVENT_TRANSFER);
}

uint32_t scsi_read_data(uint32_t, uint32_t) {
  switch (s.phase) {
    case SCSI_PHASE_STATUS:
      s.data_register = 0;
      s.phase = SCSI_PHASE_MESSAGE_IN;
      sched_arm(SCHED_SLOT_SCSI, DELAY_BYTE, SCSI_PHASE_MESSAGE_IN);
      return s.status_byte;
    case SCSI_PHASE_MESSAGE_IN:
      s.data_register = 0;
      s.phase = SCSI_PHASE_FREE;
      return 0;  // COMMAND COMPLETE
    default: return static_cast<uint32_t>(s.data_register);
  }
}

// ---- DMA ----

bool scsi_dma_pending() {
  return s.data_length > 0 && (s.phase == SCSI_PHASE_DATA_OUT || s.phase == SCSI_PHASE_DATA_IN);
}

// The whole data phase moves at once, whatever the channel count; more
// than a buffer moves a buffer at a time.
void scsi_dma_transfer() {
  constexpr uint32_t ch = SCSI_DMA_CHANNEL;
  if (dma_state.cur_count[ch] == 0 || !scsi_dma_pending()) return;
  uint32_t guest = dma_state.cur_addr[ch];
  uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(s.data_length), data_limit(s.command[0]));
  uint64_t block = block_address();
  bool blocks = s.command[0] == OP_READ10 || s.command[0] == OP_WRITE10;
  bool write_failed = false;
  for (uint32_t done = 0; done < length;) {
    uint32_t run = std::min(length - done, SCSI_BUFFER_SIZE);
    if (s.direction == SCSI_DIRECTION_OUT) {
      dma_copy_from_guest(s.buffer, guest + done, run);
      if (s.command[0] == OP_WRITE10 && !move_blocks(block + done / SCSI_BLOCK_SIZE, s.buffer, run, true))
        write_failed = true;
    } else {
      if (done && blocks) move_blocks(block + done / SCSI_BLOCK_SIZE, s.buffer, run, false);
      dma_copy_to_guest(guest + done, s.buffer, run);
    }
    done += run;
  }
  s.phase = SCSI_PHASE_STATUS;
  // Blocks the host could not store end the command in CHECK CONDITION.
  s.status_byte = write_failed ? SCSI_STATUS_CHECK_CONDITION : SCSI_STATUS_GOOD;
  if (write_failed) app_debug_log("SCSI: the image of unit " + std::to_string(s.target) + " could not be written\n");
  arm_if_interrupts(DELAY_BYTE);
  dma_state.cur_addr[ch] += dma_state.cur_count[ch] + 1;
  dma_state.cur_count[ch] = 0;
  dma_state.status |= SCSI_DMA_STATUS_TC;
  lamp(false);
}

// ---- Events ----

void scsi_phase_event(int32_t argument) {
  if (argument == EVENT_TRANSFER) {
    scsi_dma_transfer();
    return;
  }
  if (s.interrupt_enable) {
    s.interrupt_flag = 1;
    pic_raise_irq(SCSI_IRQ);
    return;
  }
  if (argument != s.phase) return;
  switch (s.phase) {
    case SCSI_PHASE_DATA_OUT:
    case SCSI_PHASE_DATA_IN: s.phase = SCSI_PHASE_STATUS; break;
    case SCSI_PHASE_COMMAND: s.phase = s.command_received ? SCSI_PHASE_STATUS : SCSI_PHASE_FREE; break;
    case SCSI_PHASE_MESSAGE_OUT: s.phase = SCSI_PHASE_MESSAGE_IN; break;
    case SCSI_PHASE_STATUS: s.phase = s.attention ? SCSI_PHASE_MESSAGE_OUT : SCSI_PHASE_MESSAGE_IN; break;
    case SCSI_PHASE_MESSAGE_IN: s.phase = SCSI_PHASE_FREE; break;
    default: break;
  }
  s.status_byte = 0;
}

// ---- Settings dialogs ----

namespace {

// The file dialog of the hard-disk images; "" when cancelled. A new image
// goes over a file that is there only when the user says so: the disk it
// holds would be lost.
std::string hd_image_dialog(bool save, const char* english_title, const char* title, const char* english_name,
                            const char* name) {
  GuiFileDialog dialog;
  dialog.save = save;
  dialog.ask_replace = save;
  dialog.title = app_ui_english ? english_title : title;
  dialog.name = app_ui_english ? english_name : name;
  dialog.filters = {{"HD image (*.h0/*.h1/*.h2/*.h3/*.h4)", "*.h0;*.h1;*.h2;*.h3;*.h4"}};
  dialog.default_extension = "h0";
  std::string path;
  return gui_file_dialog(gui_main_window(), dialog, &path) ? path : "";
}

}  // namespace

std::string scsi_ui_open_image(int unit, const std::string (&other_paths)[SCSI_UNIT_COUNT]) {
  std::string path = hd_image_dialog(false, "Open HD image", "ハードディスクイメージを開く",
                                     "(Input filename for a new image)", "(新規イメージ作成時はファイル名を入力)");
  if (path.empty()) return "";
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return ui_hd_image_create(gui_main_window(), path) ? path : "";
  for (int other = 0; other < SCSI_UNIT_COUNT; ++other) {
    if (other != unit && other_paths[other] == path) {
      gui_message_box(gui_main_window(),
                      app_ui_english ? "This image file is already mounted to another unit."
                                     : "HDイメージファイルを重複してセットはできません",
                      "RYT", MB_OK | MB_ICONERROR);
      return "";
    }
  }
  return path;
}

std::string scsi_ui_create_image() {
  std::string path = hd_image_dialog(true, "Create a new HD image", "ﾊｰﾄﾞﾃﾞｨｽｸｲﾒｰｼﾞの新規作成", "(HD image name)",
                                     "(新規イメージのファイル名)");
  return !path.empty() && ui_hd_image_create(gui_main_window(), path) ? path : "";
}

// ---- State ----

int scsi_save_state() {
  StateWriter w;
  w.i32(s.data_register);
  w.i32(s.phase);
  w.i32(s.target);
  w.u8(s.selecting);
  w.u8(s.unit_flags[0]);
  w.u8(s.unit_flags[1]);
  w.u8(s.interrupt_enable);
  w.u8(s.attention);
  w.u8(s.dma_enable);
  w.u8(s.interrupt_flag);
  w.zeros(1);
  w.i32(s.command_received);
  w.bytes(s.command, sizeof s.command);
  w.i32(s.command_length);
  w.i32(s.direction);
  w.i32(s.data_length);
  w.u8(s.status_byte);
  w.bytes(s.buffer, SCSI_BUFFER_SIZE);
  w.zeros(3);
  int result = w.write_chunk(SCSI_CHUNK, SCSI_CHUNK_VERSION);
  for (int unit = 0; unit < SCSI_UNIT_COUNT && result == STATE_OK; ++unit) {
    StateWriter time;
    time.u64(host_file_time(scsi_units[unit].path));
    result = state_write_path_chunk(MEDIA_CHUNKS[unit], time.data(), scsi_units[unit].path);
  }
  return result;
}

namespace {

// A load refuses the disk its part names; %s: the part, the image's path.
struct RefusalText {
  int code;
  const char* english;
  const char* japanese;
};
constexpr RefusalText DISK_GONE = {STATE_ERR_HD_MISSING,
                                   "Its part \"%s\" names the hard disk image %s, which is not there.",
                                   "「%s」の部分が指すハードディスクイメージ %s がありません。"};
constexpr RefusalText DISK_NOT_IN_UNIT = {STATE_ERR_HD_MISSING,
                                          "Its part \"%s\" names the hard disk image %s, which is not in its unit.",
                                          "「%s」の部分が指すハードディスクイメージ %s がユニットに入っていません。"};
constexpr RefusalText DISK_WRITTEN = {
    STATE_ERR_HD_CHANGED, "Its part \"%s\" names the hard disk image %s, which was written after the state was saved.",
    "「%s」の部分が指すハードディスクイメージ %s は、ステートの保存後に書き換えられています。"};
// The third %s: the medium of this machine that holds the image.
constexpr RefusalText DISK_HELD_HERE = {STATE_ERR_HD_MISSING,
                                        "Its part \"%s\" names the hard disk image %s, which is already in %s.",
                                        "「%s」の部分が指すハードディスクイメージ %s は、既に%sに入っています。"};
constexpr RefusalText DISK_IN_USE = {STATE_ERR_HD_MISSING,
                                     "Its part \"%s\" names the hard disk image %s, which another program uses.",
                                     "「%s」の部分が指すハードディスクイメージ %s は、他のプログラムが使用中です。"};
constexpr RefusalText DISK_UNOPENED = {STATE_ERR_HD_MISSING,
                                       "Its part \"%s\" names the hard disk image %s, which cannot be opened.",
                                       "「%s」の部分が指すハードディスクイメージ %s を開けません。"};

int refuse_disk(int unit, const std::string& path, const RefusalText& text, const MediumName& holder = {}) {
  char reason[STATE_PATH_FIELD_SIZE + 256];
  std::snprintf(reason, sizeof reason, app_ui_english ? text.english : text.japanese, MEDIA_CHUNKS[unit], path.c_str(),
                (app_ui_english ? holder.english : holder.japanese).c_str());
  return state_medium_refused(MEDIA_CHUNKS[unit], text.code, reason);
}

// Refuses the unit's image when the reset could not open it. The reset lets
// every unit's image go first, so one a unit holds opens (a try beside it
// would meet the unit's own lock); any other is tried as a mount tries it.
int refuse_unopenable(int unit, const std::string& path) {
  for (const ScsiUnit& u : scsi_units)
    if (host_file_is(u.file, path)) return STATE_OK;
  MediumName holder;
  switch (media_file_probe(path, &holder)) {
    case MediaProbe::OPENS: return STATE_OK;
    case MediaProbe::HELD_HERE: return refuse_disk(unit, path, DISK_HELD_HERE, holder);
    case MediaProbe::IN_USE: return refuse_disk(unit, path, DISK_IN_USE);
    case MediaProbe::UNOPENED: break;
  }
  return refuse_disk(unit, path, DISK_UNOPENED);
}

// Whether path is a disk image the reset can open: a regular file of at
// least one block.
bool disk_image_there(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size >= SCSI_BLOCK_SIZE;
}

}  // namespace

int scsi_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(SCSI_CHUNK, SCSI_STATE_SIZE, SCSI_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  std::vector<uint8_t> times[SCSI_UNIT_COUNT];
  std::string paths[SCSI_UNIT_COUNT];
  for (int unit = 0; unit < SCSI_UNIT_COUNT; ++unit) {
    result = state_read_path_chunk(MEDIA_CHUNKS[unit], MEDIA_TIME_SIZE, &times[unit], &paths[unit]);
    if (result != STATE_OK) return result;
  }
  // The disks must be those the settings give the units, which the reset
  // opens, unchanged since the save, and the reset must be able to open
  // them: the checking pass refuses a state whose disks are not, before the
  // running machine is reset.
  for (int unit = 0; unit < SCSI_UNIT_COUNT && state_checks_media(); ++unit) {
    const std::string& path = paths[unit];
    if (path.empty()) continue;
    if (path != image_path_of(unit)) return refuse_disk(unit, path, DISK_NOT_IN_UNIT);
    if (!disk_image_there(path)) return refuse_disk(unit, path, DISK_GONE);
    if (StateReader(times[unit]).u64() != host_file_time(path)) return refuse_disk(unit, path, DISK_WRITTEN);
    if (int refused = refuse_unopenable(unit, path)) return refused;
  }
  if (state_checking()) return STATE_OK;
  // The reset must have opened them: the unit's file must be the one the
  // path names.
  for (int unit = 0; unit < SCSI_UNIT_COUNT; ++unit) {
    const std::string& path = paths[unit];
    if (path.empty()) continue;
    ScsiUnit& u = scsi_units[unit];
    int64_t size = host_file_size(u.file);
    if (u.path != path || !host_file_is(u.file, path) || size < SCSI_BLOCK_SIZE)
      return refuse_disk(unit, path, DISK_NOT_IN_UNIT);
    u.blocks = size / SCSI_BLOCK_SIZE;
  }
  StateReader r(record);
  auto loaded = std::make_unique<ScsiState>();
  ScsiState& n = *loaded;
  n.data_register = r.i32() & 0xFF;
  n.phase = r.i32();
  if (!valid_phase(n.phase)) n.phase = SCSI_PHASE_FREE;
  n.target = std::clamp(r.i32(), -1, static_cast<int32_t>(TARGET_BITS) - 1);
  n.selecting = r.u8() & 1;
  n.unit_flags[0] = r.u8() & 1;
  n.unit_flags[1] = r.u8() & 1;
  n.interrupt_enable = r.u8() & 1;
  n.attention = r.u8() & 1;
  n.dma_enable = r.u8() & 1;
  n.interrupt_flag = r.u8() & 1;
  r.skip(1);
  n.command_received = r.i32();
  r.bytes(n.command, sizeof n.command);
  n.command_length = r.i32();
  if (n.command_length != 6 && n.command_length != 10) n.command_length = 0;
  n.command_received = std::clamp(n.command_received, 0, n.command_length);
  n.direction = std::clamp(r.i32(), SCSI_DIRECTION_NONE, SCSI_DIRECTION_IN);
  n.data_length = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(std::max(r.i32(), 0)), data_limit(n.command[0])));
  n.status_byte = r.u8();
  r.bytes(n.buffer, SCSI_BUFFER_SIZE);
  // A data phase needs its direction.
  if ((n.phase == SCSI_PHASE_DATA_OUT && n.direction != SCSI_DIRECTION_OUT) ||
      (n.phase == SCSI_PHASE_DATA_IN && n.direction != SCSI_DIRECTION_IN))
    n.phase = SCSI_PHASE_FREE;
  std::memcpy(&s, &n, sizeof s);
  return STATE_OK;
}
