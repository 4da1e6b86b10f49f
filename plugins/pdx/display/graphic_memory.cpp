/*
 * Holds the same pixels in two layouts, planar and packed, and converts a block only when its
 * out-of-date copy is needed. A write first brings its own copy up to date and then marks the
 * other stale, so a block is never stale in both. The lock is taken inside these methods, so a
 * caller must not already hold it.
 */
#include "plugins/pdx/display/graphic_memory.h"

#include <algorithm>

namespace {

constexpr uint32_t BLOCKS = GRAPHIC_PLANE_SIZE >> GRAPHIC_BLOCK_SHIFT;  // 64, 32 a page
constexpr uint32_t BLOCK_BYTES = 1u << GRAPHIC_BLOCK_SHIFT;
constexpr uint32_t PACKED_SIZE = GRAPHIC_PLANE_SIZE * 8;
constexpr uint32_t ALL_BLOCKS = 0xFFFFFFFFu;

// Block 40 starts at plane offset A000h, so it is page 1, bit 8.
uint32_t page_of(uint32_t block) { return (block >> 5) & 1; }
uint32_t bit_of(uint32_t block) { return 1u << (block & 31); }

}  // namespace

GraphicMemory::GraphicMemory() : planes_(GRAPHIC_MEMORY_SIZE, 0), packed_(GRAPHIC_MEMORY_SIZE, 0) { clear(); }

void GraphicMemory::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  std::fill(planes_.begin(), planes_.end(), 0);
  std::fill(packed_.begin(), packed_.end(), 0);
  std::fill(std::begin(line_table_), std::end(line_table_), 0);
  for (int page = 0; page < 2; ++page) changed_[page] = packed_stale_[page] = planar_stale_[page] = 0;
}

// Plane n supplies bit n of a pixel, and bit 7 of a plane byte is the leftmost dot. If only planes
// 0 and 2 have 80h set at offset 2, packed_[16] becomes 5.
void GraphicMemory::to_packed(uint32_t block) {
  uint32_t first = block * BLOCK_BYTES;
  for (uint32_t offset = first; offset < first + BLOCK_BYTES; ++offset)
    for (uint32_t dot = 0; dot < 8; ++dot) {
      uint8_t pixel = 0;
      for (uint32_t plane = 0; plane < GRAPHIC_PLANES; ++plane)
        if (planes_[plane * GRAPHIC_PLANE_STRIDE + offset] & (0x80 >> dot)) pixel |= static_cast<uint8_t>(1u << plane);
      packed_[offset * 8 + dot] = pixel;
    }
}

// The reverse of to_packed; it overwrites the block in all eight planes.
void GraphicMemory::to_planar(uint32_t block) {
  uint32_t first = block * BLOCK_BYTES;
  for (uint32_t offset = first; offset < first + BLOCK_BYTES; ++offset)
    for (uint32_t plane = 0; plane < GRAPHIC_PLANES; ++plane) {
      uint8_t byte = 0;
      for (uint32_t dot = 0; dot < 8; ++dot)
        if (packed_[offset * 8 + dot] & (1u << plane)) byte |= static_cast<uint8_t>(0x80 >> dot);
      planes_[plane * GRAPHIC_PLANE_STRIDE + offset] = byte;
    }
}

void GraphicMemory::ensure_planar(uint32_t block) {
  uint32_t page = page_of(block), bit = bit_of(block);
  if (!(planar_stale_[page] & bit)) return;
  std::lock_guard<std::mutex> guard(lock_);
  to_planar(block);
  planar_stale_[page] &= ~bit;
}

void GraphicMemory::ensure_packed(uint32_t block) {
  uint32_t page = page_of(block), bit = bit_of(block);
  if (!(packed_stale_[page] & bit)) return;
  std::lock_guard<std::mutex> guard(lock_);
  to_packed(block);
  packed_stale_[page] &= ~bit;
}

void GraphicMemory::mark_written(uint32_t block, uint32_t* other_stale) {
  uint32_t page = page_of(block), bit = bit_of(block);
  // The lock is skipped only if both bits are set. Testing the stale bit alone would miss writes
  // made after take_changed has cleared the changed bit.
  if ((other_stale[page] & bit) && (changed_[page] & bit)) return;
  std::lock_guard<std::mutex> guard(lock_);
  other_stale[page] |= bit;
  changed_[page] |= bit;
}

uint8_t GraphicMemory::read_plane(uint32_t plane, uint32_t offset) {
  offset &= GRAPHIC_PLANE_SIZE - 1;
  ensure_planar(block_of(offset));
  return planes_[(plane % GRAPHIC_PLANES) * GRAPHIC_PLANE_STRIDE + offset];
}

void GraphicMemory::write_plane(uint32_t plane, uint32_t offset, uint8_t value) {
  offset &= GRAPHIC_PLANE_SIZE - 1;
  uint32_t block = block_of(offset);
  // The whole block must be current before one byte changes, or a later conversion from the packed
  // copy would overwrite that byte.
  ensure_planar(block);
  planes_[(plane % GRAPHIC_PLANES) * GRAPHIC_PLANE_STRIDE + offset] = value;
  mark_written(block, packed_stale_);
}

uint8_t GraphicMemory::read_packed(uint32_t index) {
  index &= PACKED_SIZE - 1;
  ensure_packed(block_of(index >> 3));
  return packed_[index];
}

void GraphicMemory::write_packed(uint32_t index, uint8_t value) {
  index &= PACKED_SIZE - 1;
  // Eight pixels share one plane byte, so index 8000h is plane offset 1000h, in block 4.
  uint32_t block = block_of(index >> 3);
  ensure_packed(block);
  packed_[index] = value;
  mark_written(block, planar_stale_);
}

// After a load the planes are the truth: the packed copy is made again
// from them and the host redraws everything.
void GraphicMemory::mark_all_stale() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int page = 0; page < 2; ++page) {
    packed_stale_[page] = ALL_BLOCKS;
    planar_stale_[page] = 0;
    changed_[page] = ALL_BLOCKS;
  }
}

void GraphicMemory::mark_all_changed() {
  std::lock_guard<std::mutex> guard(lock_);
  changed_[0] = changed_[1] = ALL_BLOCKS;
}

// Needed before the planes are read directly through planes(), which converts nothing.
void GraphicMemory::update_planar() {
  for (uint32_t block = 0; block < BLOCKS; ++block) ensure_planar(block);
}

void GraphicMemory::update_packed() {
  for (uint32_t block = 0; block < BLOCKS; ++block) ensure_packed(block);
}
