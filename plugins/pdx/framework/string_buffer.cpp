/*
 * Grows, fills and frees the text block. append and extend go through reserve, which moves the
 * text to a larger block or, when the allocation fails, leaves the old one in place; both
 * therefore test capacity() again before they write. assign is clear followed by append, so a
 * block once gained is kept for the next text.
 */
#include "plugins/pdx/framework/string_buffer.h"

#include <cstring>

#include "plugins/pdx/framework/addon_module.h"

namespace {

constexpr int32_t HEADER_BYTES = 8;
// A block: capacity, length, the text and its terminating zero.
constexpr int32_t BLOCK_OVERHEAD = HEADER_BYTES + 1;

struct EmptyBlock {
  int32_t capacity;
  int32_t length;
  char text[4];
};
// Capacity -1 lies below even a request for 0, so reserve allocates a block before text is
// written, and the sign keeps reserve and release from freeing this one.
EmptyBlock shared_empty = {-1, 0, {0, 0, 0, 0}};

}  // namespace

StringBuffer::StringBuffer() : text_(shared_empty.text) {}

bool StringBuffer::is_shared_empty() const { return text_ == shared_empty.text; }

void StringBuffer::reserve(int32_t needed, int32_t extra) {
  if (capacity() >= needed) return;
  int32_t new_capacity = needed + extra;
  auto* block = static_cast<int32_t*>(addon_malloc(static_cast<uint32_t>(new_capacity + BLOCK_OVERHEAD)));
  if (!block) return;
  int32_t old_length = length();
  char* new_text = reinterpret_cast<char*>(block + 2);
  block[0] = new_capacity;
  block[1] = old_length;
  std::memcpy(new_text, text_, static_cast<size_t>(old_length));
  new_text[new_capacity] = 0;
  new_text[old_length] = 0;
  // Taken before text_ moves, since header() and capacity() are worked out from it.
  int32_t* old_block = header();
  bool old_owned = capacity() >= 0;
  text_ = new_text;
  if (old_owned) addon_free(old_block);
}

void StringBuffer::append(const char* bytes, int32_t count) {
  if (count <= 0) return;
  int32_t old_length = length();
  // Half the old length is asked for as spare: 100 characters plus 20 in a full block gives 120 +
  // 50 = 170.
  reserve(old_length + count, old_length / 2);
  if (capacity() < old_length + count) return;
  std::memcpy(text_ + old_length, bytes, static_cast<size_t>(count));
  header()[1] = old_length + count;
  text_[old_length + count] = 0;
}

void StringBuffer::extend(int32_t count) {
  int32_t new_length = length() + count;
  reserve(new_length, 0);
  if (capacity() < new_length || count <= 0) return;
  header()[1] = new_length;
  text_[new_length] = 0;
}

void StringBuffer::assign(const char* text) {
  if (!text) return;
  clear();
  append(text, static_cast<int32_t>(std::strlen(text)));
}

void StringBuffer::clear() {
  if (is_shared_empty()) return;
  header()[1] = 0;
  text_[0] = 0;
}

void StringBuffer::release() {
  if (capacity() >= 0) addon_free(header());
  text_ = shared_empty.text;
}
