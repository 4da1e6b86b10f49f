// Host memory blocks from the system: data blocks (read-write) and, for code
// the program generates, read-write-execute blocks. Both start page-aligned
// and zero-filled.
#pragma once

#include <cstddef>

void* host_block_alloc(size_t bytes, bool executable);
void host_block_free(void* block, size_t bytes);
