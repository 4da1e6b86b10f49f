// What vprn. keeps of the guest's printing: every byte, in lines of at most
// 256 bytes that also end after 0Ah or 0Ch, with a counter of changes, up
// to PRINT_CAPTURE_MAX bytes. A lock covers every access: the emulation
// thread appends while the page reads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr uint32_t PRINT_LINE_MAX = 256;
// A guest that prints forever fills this much (8 MB, thousands of pages)
// and no more: later bytes are dropped, with one notice on standard error
// and in the log, until the capture is cleared.
constexpr size_t PRINT_CAPTURE_MAX = 8 * 1024 * 1024;

class PrintCapture {
 public:
  PrintCapture() { clear(); }

  // False when the capture is full and the byte is dropped.
  bool append(uint8_t byte);
  void clear();
  // Bytes dropped since the capture filled.
  uint32_t dropped() const;
  uint32_t changes() const;
  int32_t line_count() const;
  // Line i as printed, or as shown (kanji sequences as Shift-JIS, control
  // pairs dropped); "" beyond the last line.
  std::string line(int32_t index, bool display) const;
  // The bytes from offset on, at most count of them.
  std::string raw(size_t offset, size_t count) const;
  size_t size() const;

 private:
  void push(uint8_t byte);

  mutable std::mutex lock_;
  uint32_t changes_ = 0;
  uint32_t dropped_ = 0;
  std::vector<int32_t> starts_;
  std::vector<uint8_t> text_;
};

// A line's bytes as shown: ESC "K" starts kanji mode and ESC "H" ends it,
// other ESC pairs and FS pairs are dropped; in kanji mode each two bytes
// are a JIS X 0208 code written in Shift-JIS. A pair cut by the line's end
// ends the text.
std::string print_display_text(const uint8_t* bytes, size_t count);
// The Shift-JIS bytes of a JIS X 0208 code; 0 0 outside the code space.
void print_jis_to_sjis(uint8_t first, uint8_t second, uint8_t out[2]);
