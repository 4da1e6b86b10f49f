// A state file of its own for one test, and the little-endian fields of
// saved records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/state.h"
#include "support/temp_folder.h"

// A state file in a temporary folder; the open state file is closed before
// the folder goes. Each call below closes what it opened, except the two
// opens, whose file stays open for the test's own chunk calls.
class TempStateFile {
 public:
  TempStateFile() : path_(folder_.file("test.ryt")) {}
  ~TempStateFile() { state_close_file(); }

  const std::string& path() const { return path_; }

  [[nodiscard]] bool open_for_writing() {
    state_close_file();
    return state_open_file(path_, true);
  }
  [[nodiscard]] bool reopen_for_reading() {
    state_close_file();
    return state_open_file(path_, false);
  }

  // The file's bytes, after closing it.
  std::vector<uint8_t> bytes() {
    state_close_file();
    std::string data = read_file(path_);
    return std::vector<uint8_t>(data.begin(), data.end());
  }

  // The handler's result, or STATE_ERR_OPEN (and a failure) when the file
  // does not open.
  [[nodiscard]] int save(StateHandler save_handler) {
    if (!open_for_writing()) return open_failed();
    int result = save_handler();
    state_close_file();
    return result;
  }
  [[nodiscard]] int load(StateHandler load_handler) {
    if (!reopen_for_reading()) return open_failed();
    int result = load_handler();
    state_close_file();
    return result;
  }

  // Makes the file this one chunk.
  [[nodiscard]] int write_chunk(const char* name, const std::vector<uint8_t>& data, uint8_t version = 0) {
    if (!open_for_writing()) return open_failed();
    int result = state_write_chunk(name, data.data(), static_cast<uint32_t>(data.size()), version);
    state_close_file();
    return result;
  }

  // Makes the file this one chunk, then loads it.
  int load_chunk(const char* name, const std::vector<uint8_t>& data, uint8_t version, StateHandler load_handler) {
    EXPECT_EQ(write_chunk(name, data, version), STATE_OK) << name;
    return load(load_handler);
  }

  // The record of a chunk as state_read_record gives it; a failure when it
  // does not read.
  std::vector<uint8_t> read_record(const char* name, uint32_t size, uint8_t version = 0) {
    std::vector<uint8_t> record;
    EXPECT_TRUE(reopen_for_reading()) << path_;
    EXPECT_EQ(state_read_record(name, size, version, &record), STATE_OK) << name;
    state_close_file();
    return record;
  }

 private:
  int open_failed() {
    ADD_FAILURE() << "cannot open " << path_;
    return STATE_ERR_OPEN;
  }

  TempFolder folder_;
  std::string path_;
};

// What the handler saves as a file's only chunk, without the chunk header;
// a failure unless the chunk holds exactly size bytes.
inline std::vector<uint8_t> saved_record(StateHandler save_handler, uint32_t size) {
  TempStateFile file;
  EXPECT_EQ(file.save(save_handler), STATE_OK);
  std::vector<uint8_t> bytes = file.bytes();
  EXPECT_EQ(bytes.size(), STATE_CHUNK_HEADER_SIZE + size);
  if (bytes.size() < STATE_CHUNK_HEADER_SIZE) return {};
  return std::vector<uint8_t>(bytes.begin() + STATE_CHUNK_HEADER_SIZE, bytes.end());
}

// A chunk header as the file holds it: "!$!", the name padded with zeros to
// 8 bytes, the version and the little-endian length.
inline std::string chunk_header(std::string name, uint8_t version, uint32_t length) {
  name.resize(STATE_CHUNK_NAME_MAX, '\0');
  std::string header = "!$!" + name;
  header.push_back(static_cast<char>(version));
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(length >> (8 * i)));
  return header;
}

inline uint32_t le32(const std::vector<uint8_t>& data, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data.at(at + i)) << (8 * i);
  return value;
}

inline void put_le32(std::vector<uint8_t>& data, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) data.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// A whole state file as its chunks, and back.
struct StateChunk {
  std::string name;
  uint8_t version;
  std::vector<uint8_t> data;
  uint32_t length;  // as written in the header
};

inline std::vector<StateChunk> state_chunks(const std::string& bytes) {
  std::vector<StateChunk> chunks;
  size_t at = 0;
  while (at + STATE_CHUNK_HEADER_SIZE <= bytes.size()) {
    StateChunk chunk;
    chunk.name = std::string(bytes.c_str() + at + 3, strnlen(bytes.c_str() + at + 3, 8));
    chunk.version = static_cast<uint8_t>(bytes[at + 11]);
    std::vector<uint8_t> header(bytes.begin() + at, bytes.begin() + at + STATE_CHUNK_HEADER_SIZE);
    chunk.length = le32(header, 12);
    at += STATE_CHUNK_HEADER_SIZE;
    size_t end = std::min(bytes.size(), at + chunk.length);
    chunk.data.assign(bytes.begin() + at, bytes.begin() + end);
    at = end;
    chunks.push_back(chunk);
  }
  return chunks;
}

inline std::string compose_state_chunks(const std::vector<StateChunk>& chunks) {
  std::string bytes;
  for (const StateChunk& chunk : chunks) {
    bytes += chunk_header(chunk.name, chunk.version, chunk.length);
    bytes.append(chunk.data.begin(), chunk.data.end());
  }
  return bytes;
}

inline StateChunk& find_state_chunk(std::vector<StateChunk>& chunks, const std::string& name) {
  for (StateChunk& chunk : chunks)
    if (chunk.name == name) return chunk;
  throw std::runtime_error("no chunk " + name);
}
