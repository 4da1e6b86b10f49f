/*
 * Reads and writes a state file as a flat run of chunks, each a fixed header (magic, name,
 * version, length) followed by its data. One file handle is shared by all calls, so a file must be
 * opened or created first, and opening another closes it. Writers append at the current position;
 * readers walk from the start for each chunk, so load order need not match save order. Failed
 * reads record the chunk at fault and a reason for the caller to fetch afterwards, and a checking
 * mode lets handlers validate a file without changing the machine.
 */
#include "machine/state.h"

#include <cstring>

#include "platform/file.h"

namespace {

constexpr char CHUNK_MAGIC[3] = {'!', '$', '!'};

int state_file = HOST_FILE_NONE;
// While set, state_read_chunk tests a chunk but leaves the caller's buffer untouched.
bool checking = false;
bool checking_media = true;
std::string failed_chunk;
std::string failed_reason;

// The chunk a failed read or a handler refused.
int fail(const std::string& name, int code, const std::string& reason = std::string()) {
  // Both are replaced together, so a failure without a reason also drops the reason of an earlier
  // one.
  failed_chunk = name;
  failed_reason = reason;
  return code;
}

}  // namespace

int StateWriter::write_chunk(const char* name, uint8_t version) const {
  return state_write_chunk(name, data_.data(), static_cast<uint32_t>(data_.size()), version);
}

int state_init() {
  state_close_file();
  return 0;
}

bool state_open_file(const std::string& path, bool for_writing) {
  state_close_file();
  failed_chunk.clear();
  failed_reason.clear();
  // A save starts an empty file: nothing of an older state may remain.
  state_file = host_file_open(path, for_writing ? HostFileOpen::CreateReadWrite : HostFileOpen::ExistingRead);
  return state_file != HOST_FILE_NONE;
}

bool state_create_temp_file(const std::string& target, std::string* temp_path) {
  state_close_file();
  state_file = host_file_create_temp(target, temp_path);
  return state_file != HOST_FILE_NONE;
}

bool state_sync_file() { return host_file_sync(state_file); }

void state_close_file() {
  host_file_close(state_file);
  state_file = HOST_FILE_NONE;
}

int state_write_chunk(const char* name, const void* data, uint32_t length, uint8_t version) {
  size_t name_length = std::strlen(name);
  if (state_file == HOST_FILE_NONE || name_length > STATE_CHUNK_NAME_MAX) return STATE_ERR_INTERNAL;
  // Zeroed first, so a name shorter than its field is padded with NULs.
  uint8_t header[STATE_CHUNK_HEADER_SIZE] = {};
  std::memcpy(header, CHUNK_MAGIC, sizeof CHUNK_MAGIC);
  std::memcpy(header + 3, name, name_length);
  header[11] = version;
  le_put32(header + 12, length);
  // A short write counts as a failure too, and leaves a partial chunk at the end of the file.
  if (host_file_write(state_file, header, sizeof header) != sizeof header) return STATE_ERR_OPEN;
  if (length != 0 && host_file_write(state_file, data, length) != length) return STATE_ERR_OPEN;
  return STATE_OK;
}

// On success the file stands just behind the found header, at the first data byte; read_chunk
// relies on this and reads without seeking.
bool state_find_chunk(const char* name, StateChunkHeader* header, int* error) {
  int ignored;
  if (!error) error = &ignored;
  size_t name_length = std::strlen(name);
  if (state_file == HOST_FILE_NONE || name_length > STATE_CHUNK_NAME_MAX) {
    *error = fail(name, STATE_ERR_INTERNAL);
    return false;
  }
  const int64_t file_size = host_file_size(state_file);
  // Chunk positions are 64-bit: a length near 4 GB walks past the end of
  // the file instead of wrapping back into it.
  uint64_t position = 0;
  std::string before;  // the chunk the walk passed last
  for (;;) {
    // The chunks end exactly where the file does; a length that leads
    // elsewhere is the fault of the chunk it belongs to.
    if (position == static_cast<uint64_t>(file_size)) {
      *error = fail(name, STATE_ERR_MISSING);
      return false;
    }
    if (position > static_cast<uint64_t>(file_size)) {
      *error = fail(before, STATE_ERR_OPEN);
      return false;
    }
    uint8_t raw[STATE_CHUNK_HEADER_SIZE];
    // A header that is cut short or lacks the magic means the previous chunk's length led to a
    // wrong place, so that chunk is blamed. At position 0 there is none to blame, and the wanted
    // chunk counts as missing.
    if (!host_file_seek(state_file, static_cast<int64_t>(position)) ||
        host_file_read(state_file, raw, sizeof raw) != sizeof raw ||
        std::memcmp(raw, CHUNK_MAGIC, sizeof CHUNK_MAGIC) != 0) {
      *error = before.empty() ? fail(name, STATE_ERR_MISSING) : fail(before, STATE_ERR_INTERNAL);
      return false;
    }
    uint32_t length = le_get32(raw + 12);
    if (std::memcmp(raw + 3, name, name_length) == 0) {
      std::memcpy(header->name, raw + 3, STATE_CHUNK_NAME_MAX);
      header->name[STATE_CHUNK_NAME_MAX] = '\0';
      header->version = raw[11];
      header->length = length;
      return true;
    }
    const char* found = reinterpret_cast<const char*>(raw + 3);
    // A name that fills its field has no terminator, hence the bounded length.
    before.assign(found, strnlen(found, STATE_CHUNK_NAME_MAX));
    // For example, a 24-byte record at position 0 puts the next header at STATE_CHUNK_HEADER_SIZE
    // + 24.
    position += STATE_CHUNK_HEADER_SIZE + static_cast<uint64_t>(length);
  }
}

namespace {

// store false tests the chunk without reading its data.
int read_chunk(const char* name, void* buffer, uint32_t capacity, uint8_t version, bool store) {
  StateChunkHeader header;
  int error = STATE_OK;
  if (!state_find_chunk(name, &header, &error)) return error;
  if (header.version != version) return fail(name, STATE_ERR_CHUNK_VERSION);
  // Only a longer chunk is refused, as it would overrun the buffer; a shorter one passes and fills
  // just the front.
  if (header.length > capacity) return fail(name, STATE_ERR_INTERNAL);
  if (header.length == 0 || !store) return STATE_OK;
  // A chunk whose header promises more than the file holds is broken.
  if (host_file_read(state_file, buffer, header.length) != static_cast<int64_t>(header.length))
    return fail(name, STATE_ERR_OPEN);
  return STATE_OK;
}

}  // namespace

int state_read_chunk(const char* name, void* buffer, uint32_t capacity, uint8_t version) {
  return read_chunk(name, buffer, capacity, version, !checking);
}

std::string state_failed_chunk() { return failed_chunk; }

int state_chunk_failed(const char* name, int code) { return fail(name, code); }

int state_medium_refused(const char* name, int code, const std::string& reason) { return fail(name, code, reason); }

std::string state_failed_reason() { return failed_reason; }

bool state_checking() { return checking; }
void state_set_checking(bool on, bool media) {
  checking = on;
  // Media checks can be turned off only for a checking pass; leaving checking mode turns them back
  // on.
  checking_media = !on || media;
}
bool state_checks_media() { return checking_media; }

int state_read_record(const char* name, uint32_t size, uint8_t version, std::vector<uint8_t>* record) {
  // The zero fill stays behind the data of a chunk shorter than size, so handlers can parse the
  // full size either way.
  record->assign(size, 0);
  // A record is the handler's own: it is read while checking too.
  int result = read_chunk(name, record->data(), size, version, true);
  // On failure the record is empty, never half filled.
  if (result != STATE_OK) record->clear();
  return result;
}

// An absent chunk gives STATE_OK with an empty record, which is how the caller tells it from a
// present one of non-zero size.
int state_read_optional_record(const char* name, uint32_t size, uint8_t version, std::vector<uint8_t>* record) {
  // A chunk that is not there is no failure: what a failure before named
  // stays named.
  const std::string chunk_before = failed_chunk, reason_before = failed_reason;
  int result = state_read_record(name, size, version, record);
  if (result != STATE_ERR_MISSING || failed_chunk != name) return result;
  // Called only to put the earlier names back; its return value is not used.
  fail(chunk_before, STATE_OK, reason_before);
  return STATE_OK;
}

int state_write_path_chunk(const char* name, const std::vector<uint8_t>& prefix, const std::string& path) {
  // A path that exactly fills the field is refused too, which leaves room for at least one
  // terminating NUL.
  if (path.size() >= STATE_PATH_FIELD_SIZE) return STATE_ERR_PATH_TOO_LONG;
  std::vector<uint8_t> data(prefix);
  data.insert(data.end(), path.begin(), path.end());
  data.resize(prefix.size() + STATE_PATH_FIELD_SIZE, 0);
  return state_write_chunk(name, data.data(), static_cast<uint32_t>(data.size()), 0);
}

// Reads even while checking, since it goes through state_read_record. The prefix may be null when
// the caller doesn't need it; both outputs keep their old values on failure.
int state_read_path_chunk(const char* name, uint32_t prefix_size, std::vector<uint8_t>* prefix, std::string* path) {
  std::vector<uint8_t> record;
  int result = state_read_record(name, prefix_size + STATE_PATH_FIELD_SIZE, 0, &record);
  if (result != STATE_OK) return result;
  if (prefix) prefix->assign(record.begin(), record.begin() + prefix_size);
  const char* field = reinterpret_cast<const char*>(record.data() + prefix_size);
  *path = std::string(field, strnlen(field, STATE_PATH_FIELD_SIZE));
  return STATE_OK;
}
