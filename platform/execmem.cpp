/*
 * Hands out private anonymous mmap mappings and records no sizes, so host_block_free needs the
 * size the block was allocated with.
 */
#include "platform/execmem.h"

#include <sys/mman.h>

#include <cstring>

void* host_block_alloc(size_t bytes, bool executable) {
  if (bytes == 0) return nullptr;
  int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
  void* block = mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, which is not null.
  return block == MAP_FAILED ? nullptr : block;
}

void host_block_free(void* block, size_t bytes) {
  if (block) munmap(block, bytes);
}

const void* host_block_alloc_filled_guarded(size_t bytes, unsigned char fill) {
  const size_t guard = 4096;
  void* block = mmap(nullptr, bytes + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  auto* bytes_at = static_cast<unsigned char*>(block);
  std::memset(bytes_at, fill, bytes);
  // Write access ends only after the fill. mprotect needs a page-aligned start: with bytes 8192,
  // the guard covers offsets 8192 to 12287.
  if (mprotect(bytes_at, bytes, PROT_READ) != 0 || mprotect(bytes_at + bytes, guard, PROT_NONE) != 0) {
    munmap(block, bytes + guard);
    return nullptr;
  }
  return block;
}
