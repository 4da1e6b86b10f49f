// The state-chunk framework: a state file is the whole machine as a flat
// sequence of chunks, each a 16-byte header (the bytes "!$!", an 8-byte zero-padded name, a version
// byte, the data length as a little-endian 32-bit number) and its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/state_fields.h"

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
// also stops at "PCM16b"); the file is then positioned at its data. False
// when none is found, with *error (when given) telling why, and the failed
// chunk set: 4 and name when the chunks end with the file before one; or a
// chunk the walk met whose length cannot be right: 1 when it runs past the
// end of the file, 10 when the next header is not where the length says.
bool state_find_chunk(const char* name, StateChunkHeader* header, int* error = nullptr);
// Reads the first matching chunk into buffer: 4 when none, 3 when its
// version differs, 10 when it is longer than capacity, 1 when the file ends
// before its data does. A chunk shorter than capacity fills only its length.
// While checking, everything is tested but buffer is left alone.
int state_read_chunk(const char* name, void* buffer, uint32_t capacity, uint8_t version);
// The chunk the last failed read of the open file looked for, or that a
// handler refused ("" when none failed): the part of a state file that a
// failed load tells the user of.
std::string state_failed_chunk();
// A handler refuses its chunk name (or finds it wanting): name becomes the
// failed chunk; returns code.
int state_chunk_failed(const char* name, int code);
// A handler refuses the file because a medium is not the one its chunk
// name holds (a disk gone or written since, another disc): name becomes
// the failed chunk and reason, in the user's words, naming the medium's
// file where it has one, what the load tells; returns code.
int state_medium_refused(const char* name, int code, const std::string& reason);
// The reason of the last refusal over a medium ("" when the last failure
// was none).
std::string state_failed_reason();

// The load's checking pass, before the machine is reset: each load handler
// reads and tests its chunks exactly as in the load itself but returns
// before it changes anything, so a file that would be refused leaves the
// running machine as it was.
bool state_checking();
// media false: the check of a save's own file, which the media the file
// names do not fail (a medium missing at the save is no failed save).
void state_set_checking(bool on, bool media = true);
// Whether the load handlers compare the media the file names with the
// machine's (a disk's time, a disc's table of contents): in a load and its
// checking pass, not in the check of a save's own file.
bool state_checks_media();

// Reads a whole chunk of at most size bytes into a zero-filled buffer of
// exactly size bytes (also while checking); on an error the buffer is left
// empty.
int state_read_record(const char* name, uint32_t size, uint8_t version, std::vector<uint8_t>* record);
// The same for a chunk that states of older builds lack: a file whose
// chunks end without it gives 0 and an empty record.
int state_read_optional_record(const char* name, uint32_t size, uint8_t version, std::vector<uint8_t>* record);

// Media chunks hold a path in a fixed field of this many bytes, with its
// terminating NUL. A longer path is refused, never cut.
constexpr uint32_t STATE_PATH_FIELD_SIZE = 260;
// Appends the path as its field, after prefix bytes (written first).
int state_write_path_chunk(const char* name, const std::vector<uint8_t>& prefix, const std::string& path);
// Reads a path chunk: the prefix bytes into *prefix (prefix_size of them)
// and the path up to its first NUL.
int state_read_path_chunk(const char* name, uint32_t prefix_size, std::vector<uint8_t>* prefix, std::string* path);
