// The graphic memory of gr.: eight planes of two 32 KB pages (B, R, G, E
// and four more for 256 colours), the packed copy of the 256-colour pixels
// (one byte a dot), the per-line table the host's display reads, and the
// block masks that say what changed and which copy is out of date. One
// mutex guards the masks and the conversions between the two copies.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

constexpr uint32_t GRAPHIC_MEMORY_SIZE = 0xA0000;
constexpr uint32_t GRAPHIC_PLANE_STRIDE = 0x10020;
constexpr uint32_t GRAPHIC_PLANES = 8;
constexpr uint32_t GRAPHIC_PAGE_SIZE = 0x8000;
constexpr uint32_t GRAPHIC_PLANE_SIZE = 2 * GRAPHIC_PAGE_SIZE;
constexpr uint32_t GRAPHIC_BLOCK_SHIFT = 10;
constexpr uint32_t GRAPHIC_LINE_TABLE_SIZE = 512;  // 2048 bytes
constexpr uint32_t GRAPHIC_MAX_LINES = 480;
constexpr uint32_t GRAPHIC_BLANK_LINE = 0xFFFFFFFFu;

class GraphicMemory {
 public:
  GraphicMemory();

  // Everything to zero.
  void clear();

  // A plane byte at offset 0-FFFFh (page 1 from 8000h); the planar copy
  // is brought up to date first. Writes mark the block changed and the
  // packed copy out of date.
  uint8_t read_plane(uint32_t plane, uint32_t offset);
  void write_plane(uint32_t plane, uint32_t offset, uint8_t value);
  // A packed pixel 0-7FFFFh (bank = index SHR 15); the packed copy is
  // brought up to date first.
  uint8_t read_packed(uint32_t index);
  void write_packed(uint32_t index, uint8_t value);

  // Marks every block changed and the packed copies out of date (after a
  // load), or only every block changed (for a redraw).
  void mark_all_stale();
  void mark_all_changed();
  // Brings the planar copy up to date everywhere, and the packed copy.
  void update_planar();
  void update_packed();
  uint32_t changed_mask(uint32_t page) const { return changed_[page & 1]; }
  void take_changed(uint32_t page) { changed_[page & 1] = 0; }

  std::vector<uint8_t>& planes() { return planes_; }
  const std::vector<uint8_t>& packed() const { return packed_; }
  uint32_t* line_table() { return line_table_; }
  std::mutex& lock() { return lock_; }

 private:
  static uint32_t block_of(uint32_t offset) { return offset >> GRAPHIC_BLOCK_SHIFT; }
  void ensure_planar(uint32_t block);
  void ensure_packed(uint32_t block);
  void to_packed(uint32_t block);
  void to_planar(uint32_t block);
  void mark_written(uint32_t block, uint32_t* other_stale);

  std::vector<uint8_t> planes_;
  std::vector<uint8_t> packed_;
  uint32_t line_table_[GRAPHIC_LINE_TABLE_SIZE];
  // Per page, one bit per 1 KB block of a plane.
  uint32_t changed_[2] = {0, 0};
  uint32_t packed_stale_[2] = {0, 0};
  uint32_t planar_stale_[2] = {0, 0};
  std::mutex lock_;
};
