// The printer port.
//
// Ports: 0x800 data and status, 0x802 control, 0x804 (writes ignored).
// State chunks: "PRINTER" and "PRINTERb", version 0.
#include "devices/printer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "machine/dma.h"
#include "machine/state.h"
#include "platform/gui.h"

const PortMapReadEntry PRN_PORT_READS[] = {
    {0x800, prn_read_status},
    {0x802, prn_read_control},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry PRN_PORT_WRITES[] = {
    {0x800, prn_write_data},
    {0x802, prn_write_control},
    {0x804, io_write_ignore},
    {PORT_MAP_END, nullptr},
};

PrinterState prn_state;

namespace {

constexpr char PRN_CHUNK[] = "PRINTER";
constexpr char PRN_BUFFER_CHUNK[] = "PRINTERb";
constexpr uint8_t PRN_CHUNK_VERSION = 0;
constexpr uint32_t PRN_CHUNK_SIZE = 8;

constexpr uint32_t PRN_STATUS_BUSY = 5;
constexpr uint32_t PRN_STATUS_READY = 1;
constexpr uint32_t PRN_CONTROL_ANSWER = 8;
constexpr uint32_t PRN_CONTROL_DMA_BLOCK = 0x01;

constexpr uint32_t PRN_DMA_CHANNEL = 2;
constexpr uint32_t PRN_DMA_STATUS_TC = 0x04;  // terminal count of channel 2
constexpr uint32_t PRN_DMA_COUNT_DONE = 0xFFFF;

PrinterState& p = prn_state;

// The printed bytes go into the buffer as far as it holds them; every byte
// reaches the headless log, one line per write or block.
void append(const uint8_t* bytes, uint32_t count) {
  uint32_t room = PRN_BUFFER_SIZE - static_cast<uint32_t>(p.length);
  uint32_t kept = std::min(room, count);
  std::memcpy(p.buffer + p.length, bytes, kept);
  p.length += static_cast<int32_t>(kept);

  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 3);
  for (uint32_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += HEX[bytes[i] >> 4];
    text += HEX[bytes[i] & 0xF];
  }
  gui_log_effect("print", text);
}

}  // namespace

void prn_init() { prn_reset(); }

void prn_reset() {
  p.length = 0;
  p.busy = 0;
}

uint32_t prn_read_status(uint32_t, uint32_t) { return p.busy ? PRN_STATUS_BUSY : PRN_STATUS_READY; }

void prn_write_data(uint32_t, uint32_t value, uint32_t) {
  uint8_t byte = static_cast<uint8_t>(value);
  append(&byte, 1);
  p.busy = 1;
}

// The handshake: reading the control port acknowledges the byte.
uint32_t prn_read_control(uint32_t, uint32_t) {
  p.busy = 0;
  return PRN_CONTROL_ANSWER;
}

// Bit 0 takes one block of the programmed length from channel 2 at once.
void prn_write_control(uint32_t, uint32_t value, uint32_t) {
  if (!(value & PRN_CONTROL_DMA_BLOCK)) return;
  constexpr uint32_t ch = PRN_DMA_CHANNEL;
  uint32_t count = (dma_state.cur_count[ch] & PRN_DMA_COUNT_DONE) + 1;
  std::vector<uint8_t> block(count);
  dma_copy_from_guest(block.data(), dma_state.cur_addr[ch], count);
  append(block.data(), count);
  dma_state.cur_addr[ch] += count;
  dma_state.cur_count[ch] = PRN_DMA_COUNT_DONE;
  dma_state.status |= PRN_DMA_STATUS_TC;
}

int prn_save_state() {
  StateWriter w;
  w.i32(p.length);
  w.u8(p.busy);
  w.zeros(3);
  int result = w.write_chunk(PRN_CHUNK, PRN_CHUNK_VERSION);
  if (result != STATE_OK || p.length <= 0) return result;
  return state_write_chunk(PRN_BUFFER_CHUNK, p.buffer, PRN_BUFFER_SIZE, PRN_CHUNK_VERSION);
}

int prn_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(PRN_CHUNK, PRN_CHUNK_SIZE, PRN_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  StateReader r(record);
  int32_t length = std::clamp<int32_t>(r.i32(), 0, PRN_BUFFER_SIZE);
  uint8_t busy = r.u8() & 1;
  if (length == 0 && state_checking()) return STATE_OK;
  if (length > 0) {
    std::vector<uint8_t> buffer;
    result = state_read_record(PRN_BUFFER_CHUNK, PRN_BUFFER_SIZE, PRN_CHUNK_VERSION, &buffer);
    if (result != STATE_OK || state_checking()) return result;
    std::memcpy(p.buffer, buffer.data(), PRN_BUFFER_SIZE);
  }
  p.length = length;
  p.busy = busy;
  return STATE_OK;
}
