// The state-chunk framework: a state file is the whole machine as a flat
// sequence of chunks, each a 16-byte header (the bytes "!$!", an 8-byte zero-padded name, a version
// byte, the data length as a little-endian 32-bit number) and its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

struct StateChunkHeader {
  char name[9];      // zero-terminated copy of the 8 name bytes
  uint8_t version;
  uint32_t length;   // data bytes after the header
};

constexpr uint32_t STATE_CHUNK_HEADER_SIZE = 16;

constexpr size_t STATE_CHUNK_NAME_MAX = 8;

// Results of the state operations; 0 is success.
enum StateResult {
  STATE_OK = 0,
  STATE_ERR_OPEN = 1,
  STATE_ERR_FILE_VERSION = 2,
  STATE_ERR_CHUNK_VERSION = 3,
  STATE_ERR_MISSING = 4,
  STATE_ERR_HD_CHANGED = 5,
  STATE_ERR_HD_MISSING = 6,
  STATE_ERR_WRONG_CD = 7,
  STATE_ERR_NEED_TOWNS = 8,
  STATE_ERR_NEED_MARTY = 9,
  STATE_ERR_INTERNAL = 10,
  STATE_ERR_PATH_TOO_LONG = 11,  // a media path does not fit its chunk
};

int state_init();

// A handler of the save or load table: 0 or a state error code.
using StateHandler = int (*)();

// The file a save or load works on; one at a time. Open for writing creates
// or truncates it.
bool state_open_file(const std::string& path, bool for_writing);
// Opens a new temporary file beside target for a save (its path in
// *temp_path); a user's file of any name is left alone.
bool state_create_temp_file(const std::string& target, std::string* temp_path);
// Flushes the open file to the disk.
bool state_sync_file();
void state_close_file();

// Appends a chunk at the current position.
int state_write_chunk(const char* name, const void* data, uint32_t length, uint8_t version);
// Finds the first chunk whose name begins with name (a search for "PCM16"
// also stops at "PCM16b"); the file is then positioned at its data.
bool state_find_chunk(const char* name, StateChunkHeader* header);
// Reads the first matching chunk into buffer: 4 when none, 3 when its
// version differs, 10 when it is longer than capacity, 1 when the file ends
// before its data does. A chunk shorter than capacity fills only its length.
// While checking, everything is tested but buffer is left alone.
int state_read_chunk(const char* name, void* buffer, uint32_t capacity, uint8_t version);

// The load's checking pass, before the machine is reset: each load handler
// reads and tests its chunks exactly as in the load itself but returns
// before it changes anything, so a file that would be refused leaves the
// running machine as it was.
bool state_checking();
void state_set_checking(bool on);

// Builds a chunk's data field by field, little-endian, in layout order.
class StateWriter {
 public:
  void u8(uint8_t value) { data_.push_back(value); }
  void u16(uint16_t value) {
    u8(static_cast<uint8_t>(value));
    u8(static_cast<uint8_t>(value >> 8));
  }
  void u32(uint32_t value) {
    u16(static_cast<uint16_t>(value));
    u16(static_cast<uint16_t>(value >> 16));
  }
  void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + size);
  }
  void zeros(size_t size) { data_.insert(data_.end(), size, 0); }

  const std::vector<uint8_t>& data() const { return data_; }
  size_t size() const { return data_.size(); }
  // Writes the data as one chunk.
  int write_chunk(const char* name, uint8_t version) const {
    return state_write_chunk(name, data_.data(), static_cast<uint32_t>(data_.size()), version);
  }

 private:
  std::vector<uint8_t> data_;
};

// Takes a chunk's data apart field by field. Reading past the end gives
// zeros, so a short chunk loads as if its missing tail were zero.
class StateReader {
 public:
  StateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit StateReader(const std::vector<uint8_t>& data) : StateReader(data.data(), data.size()) {}

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : (pos_++, 0); }
  uint16_t u16() {
    uint16_t low = u8();
    return static_cast<uint16_t>(low | (u8() << 8));
  }
  uint32_t u32() {
    uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  void bytes(void* out, size_t size) {
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < size; ++i) p[i] = u8();
  }
  void skip(size_t size) { pos_ += size; }
  size_t position() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Reads a whole chunk of at most size bytes into a zero-filled buffer of
// exactly size bytes (also while checking); on an error the buffer is left
// empty.
int state_read_record(const char* name, uint32_t size, uint8_t version, std::vector<uint8_t>* record);

// Media chunks hold a path in a fixed field of this many bytes, with its
// terminating NUL. A longer path is refused, never cut.
constexpr uint32_t STATE_PATH_FIELD_SIZE = 260;
// Appends the path as its field, after prefix bytes (written first).
int state_write_path_chunk(const char* name, const std::vector<uint8_t>& prefix, const std::string& path);
// Reads a path chunk: the prefix bytes into *prefix (prefix_size of them)
// and the path up to its first NUL.
int state_read_path_chunk(const char* name, uint32_t prefix_size, std::vector<uint8_t>* prefix, std::string* path);
