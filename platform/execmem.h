// Host memory blocks from the system: data blocks (read-write) and, for code
// the program generates, read-write-execute blocks. Both start page-aligned
// and zero-filled. Also read-only blocks of one repeated byte with an
// inaccessible guard page behind them.
#pragma once

#include <cstddef>

void* host_block_alloc(size_t bytes, bool executable);
void host_block_free(void* block, size_t bytes);

// A read-only block of `bytes` (a multiple of the 4 KB page) holding fill in
// every byte, followed by one page that faults on any access, so a reader
// that runs past the block ends instead of reading foreign memory. Null when
// the system refuses; never freed.
const void* host_block_alloc_filled_guarded(size_t bytes, unsigned char fill);
