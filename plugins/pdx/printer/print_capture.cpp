/*
 * Keeps printed bytes in one growing buffer beside a list of line starts, and gives them back by
 * line or by offset. append stores a byte through push, which opens a new line when the current
 * one ends; line takes what lies between two neighbouring starts and can pass it through
 * print_display_text, which turns kanji codes into Shift-JIS. The class's public methods share one
 * lock, and push relies on append holding it.
 */
#include "plugins/pdx/printer/print_capture.h"

#include <algorithm>
#include <cstdio>

#include "platform/gui.h"

namespace {

constexpr uint8_t LINE_FEED = 0x0A;
constexpr uint8_t FORM_FEED = 0x0C;
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t FS = 0x1C;
constexpr uint8_t KANJI_ON = 'K';
constexpr uint8_t KANJI_OFF = 'H';
constexpr uint8_t JIS_FIRST = 0x21;
constexpr uint8_t JIS_LAST = 0x7E;
constexpr size_t TEXT_GROWTH = 4096;
constexpr size_t LINES_AT_START = 1000;
constexpr size_t TEXT_AT_START = 65536;

void notice_full() {
  std::fprintf(stderr, "vprn.: the print capture is full (%zu bytes); what is printed now is dropped until it is cleared\n",
               PRINT_CAPTURE_MAX);
  gui_log_fields("printer", {"capture full", std::to_string(PRINT_CAPTURE_MAX)});
}

}  // namespace

bool PrintCapture::append(uint8_t byte) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (text_.size() < PRINT_CAPTURE_MAX) {
      push(byte);
      return true;
    }
    // The post-increment lets just the first byte refused after a clear reach the notice, which is
    // written with the lock released so that slow output does not hold up a reader.
    if (dropped_++ != 0) return false;
  }
  notice_full();
  return false;
}

// Under the lock.
void PrintCapture::push(uint8_t byte) {
  text_.push_back(byte);
  int32_t length = static_cast<int32_t>(text_.size());
  // starts_ is not empty here, since clear puts 0 in it. "AB" and 0Ah leave the starts 0 and 3;
  // 256 bytes with no line end leave 0 and 256.
  if (byte == LINE_FEED || byte == FORM_FEED || length - starts_.back() >= static_cast<int32_t>(PRINT_LINE_MAX)) {
    starts_.push_back(length);
    // Room for 4096 more bytes, grown by doubling: a long capture is not
    // copied again every few lines.
    if (text_.capacity() - text_.size() < TEXT_GROWTH) text_.reserve(std::max(2 * text_.capacity(), text_.size() + TEXT_GROWTH));
  }
  ++changes_;
}

void PrintCapture::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  // changes_ stays as it is, so a view that compares counters sees no difference and has to be
  // told of the clearing.
  dropped_ = 0;
  starts_.clear();
  text_.clear();
  starts_.reserve(LINES_AT_START);
  text_.reserve(TEXT_AT_START);
  starts_.push_back(0);
}

uint32_t PrintCapture::dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

uint32_t PrintCapture::changes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return changes_;
}

// The open last line counts too: an empty capture has one line, and "A" with 0Ah has two, the
// second empty.
int32_t PrintCapture::line_count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(starts_.size());
}

std::string PrintCapture::line(int32_t index, bool display) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || index >= static_cast<int32_t>(starts_.size())) return "";
  size_t start = static_cast<size_t>(starts_[static_cast<size_t>(index)]);
  size_t end = static_cast<size_t>(index) + 1 < starts_.size() ? static_cast<size_t>(starts_[static_cast<size_t>(index) + 1])
                                                               : text_.size();
  if (end - start > PRINT_LINE_MAX) end = start + PRINT_LINE_MAX;
  if (display) return print_display_text(text_.data() + start, end - start);
  return std::string(text_.begin() + static_cast<std::ptrdiff_t>(start), text_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string PrintCapture::raw(size_t offset, size_t count) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (offset >= text_.size()) return "";
  size_t end = offset + count < text_.size() ? offset + count : text_.size();
  return std::string(text_.begin() + static_cast<std::ptrdiff_t>(offset), text_.begin() + static_cast<std::ptrdiff_t>(end));
}

size_t PrintCapture::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return text_.size();
}

void print_jis_to_sjis(uint8_t first, uint8_t second, uint8_t out[2]) {
  if (first < JIS_FIRST || first > JIS_LAST || second < JIS_FIRST || second > JIS_LAST) {
    out[0] = out[1] = 0;
    return;
  }
  // Two JIS rows share one lead byte: 30h 21h gives 18h + 70h = 88h, then 21h + 7Eh = 9Fh. From
  // row 5Fh on, the larger addend steps over A0h-DFh, the half-width katakana.
  out[0] = static_cast<uint8_t>(((first + 1) >> 1) + (first <= 0x5E ? 0x70 : 0xB0));
  if (first & 1)
    out[1] = static_cast<uint8_t>(second + (second < 0x60 ? 0x1F : 0x20));
  else
    out[1] = static_cast<uint8_t>(second + 0x7E);
}

std::string print_display_text(const uint8_t* bytes, size_t count) {
  std::string out;
  // Kanji mode starts off for each call, whatever mode the line before ended in.
  bool kanji = false;
  for (size_t i = 0; i < count;) {
    uint8_t byte = bytes[i];
    // ESC is looked for in kanji mode too, or ESC "H" would be read as a character code and the
    // mode could not end.
    if (byte == ESC || byte == FS || kanji) {
      if (i + 1 >= count) break;  // the pair's second byte is not in the line
      uint8_t next = bytes[i + 1];
      i += 2;
      if (byte == ESC && next == KANJI_ON) {
        kanji = true;
      } else if (byte == ESC && next == KANJI_OFF) {
        kanji = false;
      } else if (byte != ESC && byte != FS) {
        uint8_t sjis[2];
        print_jis_to_sjis(byte, next, sjis);
        out.append(reinterpret_cast<const char*>(sjis), 2);
      }
      continue;
    }
    out += static_cast<char>(byte);
    ++i;
  }
  return out;
}
