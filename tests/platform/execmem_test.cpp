/*
 * Checks that host_block_alloc hands out zeroed, writable memory on a 4 KB boundary, executable or
 * not, and that machine code copied into an executable block can be called.
 */
#include "platform/execmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace execmem_test {
namespace {

TEST(Execmem, BlocksStartAlignedAndZeroFilled) {
  for (bool executable : {false, true}) {
    SCOPED_TRACE(executable);
    constexpr size_t SIZE = 0x3000;
    auto* block = static_cast<uint8_t*>(host_block_alloc(SIZE, executable));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 0x1000, 0u);
    for (size_t i = 0; i < SIZE; ++i) ASSERT_EQ(block[i], 0) << i;
    block[SIZE - 1] = 0x5A;  // writable to its end
    host_block_free(block, SIZE);
  }
}

// Code written into an executable block runs: mov eax, 0x12345678; ret.
TEST(Execmem, ExecutableBlockRunsCode) {
  // The immediate is stored low byte first, so 78 56 34 12 loads 0x12345678 into eax, where an x86
  // function returns its uint32_t.
  constexpr uint8_t CODE[] = {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3};
  void* block = host_block_alloc(0x1000, true);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, CODE, sizeof CODE);
  auto function = reinterpret_cast<uint32_t (*)()>(block);
  EXPECT_EQ(function(), 0x12345678u);
  host_block_free(block, 0x1000);
}

}  // namespace
}  // namespace execmem_test
