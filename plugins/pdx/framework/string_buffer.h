// StringBuffer: counted text in a block of the host's heap. The pointer
// points at the text; the block's capacity and length lie in the 8 bytes
// before it. One shared empty buffer (negative capacity) stands for every
// empty string and is never freed.
#pragma once

#include <cstdint>

class StringBuffer {
 public:
  StringBuffer();
  ~StringBuffer() { release(); }
  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;

  // A null text leaves the buffer as it is; otherwise empties it and
  // appends the text.
  void assign(const char* text);
  void append(const char* bytes, int32_t count);
  // Room for count more characters, the length grown by count.
  void extend(int32_t count);
  void reserve(int32_t needed, int32_t extra);
  void clear();
  void release();

  const char* c_str() const { return text_; }
  char* data() { return text_; }
  int32_t length() const { return header()[1]; }
  int32_t capacity() const { return header()[0]; }
  bool is_shared_empty() const;

 private:
  int32_t* header() const { return reinterpret_cast<int32_t*>(text_) - 2; }
  char* text_;
};
static_assert(sizeof(StringBuffer) == 4);
