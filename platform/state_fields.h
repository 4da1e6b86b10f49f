// The fields of a state record, written and read one by one, little-endian,
// in layout order: the one serializer of the program's state chunks and the
// plug-ins' state blocks alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
  void u64(uint64_t value) {
    u32(static_cast<uint32_t>(value));
    u32(static_cast<uint32_t>(value >> 32));
  }
  void bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + size);
  }
  void zeros(size_t size) { data_.insert(data_.end(), size, 0); }

  const std::vector<uint8_t>& data() const { return data_; }
  size_t size() const { return data_.size(); }
  // Writes the data as one chunk of the program's state file
  // (state_write_chunk); a plug-in hands its data to its host instead.
  int write_chunk(const char* name, uint8_t version) const;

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
  uint64_t u64() {
    uint64_t low = u32();
    return low | (static_cast<uint64_t>(u32()) << 32);
  }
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
