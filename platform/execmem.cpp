#include "platform/execmem.h"

#include <sys/mman.h>

void* host_block_alloc(size_t bytes, bool executable) {
  if (bytes == 0) return nullptr;
  int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
  void* block = mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void host_block_free(void* block, size_t bytes) {
  if (block) munmap(block, bytes);
}
