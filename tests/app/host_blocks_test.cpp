/*
 * Checks how the machine's main RAM block is allocated, resized and refused, and what happens when
 * the host has no memory to give. Tests that resize first allocate the system memory, then a
 * starting RAM block, and then look at the size, the pointer and the contents. The allocating
 * calls return true on failure, hence ASSERT_FALSE on them. All of it works on globals, among them
 * emu_block_allocator, which two tests replace for the resize alone and put back themselves,
 * because the teardown only frees the memory.
 */
#include "app/host_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "machine/memory_bus.h"
#include "platform/execmem.h"
#include "platform/gui.h"
#include "support/byte_patterns.h"
#include "support/temp_folder.h"
#include "support/thread_state.h"
#include "support/change_signal.h"
#include "support/wait_until.h"

namespace host_blocks_test {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t MB = 1024 * 1024;

class HostBlocksTest : public testing::Test {
 protected:
  void SetUp() override {
    // The last case of the Marty test leaves this 0, but an aborted one could leave it 1, and the
    // 16 MB resize would then stop at 6.
    emu_is_marty = 0;
    app_folder = root_.with_slash();
    app_log_seq = 0;
  }
  void TearDown() override { emu_free_memory(); }

  // Declared before dir_, whose initialiser reads it: members are initialised in declaration
  // order.
  TempFolder root_;
  fs::path dir_ = root_.path();
};

TEST_F(HostBlocksTest, MainRamBlockSizeAndAlignment) {
  ASSERT_FALSE(emu_alloc_main_ram(8));
  EXPECT_EQ(emu_ram_mb, 8);
  // 8 * 1048576 + 0x2000 = 8388608 + 8192: the RAM and its margin.
  EXPECT_EQ(emu_main_ram_block_size(), 8396800u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(emu_main_ram) % 4096, 0u);
  emu_main_ram[8396800 - 1] = 1;  // the margin is there
  // Only the RAM proper is compared, as the line above has just written into the margin.
  EXPECT_TRUE(filled_with(emu_main_ram, 0, 8 * MB));
}

TEST_F(HostBlocksTest, UnchangedSizeKeepsMainRam) {
  ASSERT_FALSE(emu_alloc_system_memory());
  ASSERT_FALSE(emu_alloc_main_ram(8));
  uint8_t* ram = emu_main_ram;
  // A step of a page plus 3 bytes, so successive samples fall at different offsets in their pages.
  for (uint32_t i = 0; i < 8 * MB; i += 4099) ram[i] = pattern(7, i);
  EXPECT_FALSE(emu_alloc_main_ram(8));
  EXPECT_EQ(emu_resize_main_ram(8), 0);
  EXPECT_EQ(emu_main_ram, ram);
  for (uint32_t i = 0; i < 8 * MB; i += 4099) ASSERT_EQ(ram[i], pattern(7, i)) << i;
}

TEST_F(HostBlocksTest, ResizeGivesANewClearedBlock) {
  ASSERT_FALSE(emu_alloc_system_memory());
  ASSERT_FALSE(emu_alloc_main_ram(8));
  // Non-zero everywhere, so old contents carried over could not pass for a cleared block.
  std::memset(emu_main_ram, 0x3C, 8 * MB);
  EXPECT_EQ(emu_resize_main_ram(16), 0);
  EXPECT_EQ(emu_ram_mb, 16);
  EXPECT_EQ(emu_main_ram_block_size(), 16 * MB + 0x2000u);
  EXPECT_TRUE(filled_with(emu_main_ram, 0, 16 * MB));
}

TEST_F(HostBlocksTest, ResizeLimitsTheMartyToSixMegabytes) {
  struct Case {
    int32_t marty;
    int32_t request;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 8, 6}, {1, 96, 6}, {1, 6, 6}, {1, 4, 4}, {1, -1, 6}, {0, 12, 12}, {0, 2, 2},
  };
  ASSERT_FALSE(emu_alloc_system_memory());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "marty " << c.marty << ", " << c.request << " MB");
    emu_is_marty = c.marty;
    // Back to 8 MB, which no case expects, so a resize that did nothing would show.
    ASSERT_FALSE(emu_alloc_main_ram(8));
    EXPECT_EQ(emu_resize_main_ram(c.request), 0);
    EXPECT_EQ(emu_ram_mb, c.expected);
    EXPECT_EQ(emu_main_ram_block_size(), static_cast<size_t>(c.expected) * MB + 0x2000);
  }
}

TEST_F(HostBlocksTest, SizesTheHostCannotHaveAreRefusedAndKeepTheBlock) {
  ASSERT_FALSE(emu_alloc_system_memory());
  ASSERT_FALSE(emu_alloc_main_ram(8));
  uint8_t* ram = emu_main_ram;
  ram[12345] = 0x9D;
  // 4096 MB is 2^32 bytes, one more than 32 bits can count.
  for (int32_t mb : {0, -5, 4096}) {
    SCOPED_TRACE(mb);
    EXPECT_TRUE(emu_alloc_main_ram(mb));
    // The resize returns 0 here too: that value does not mean the size was changed.
    EXPECT_EQ(emu_resize_main_ram(mb), 0);
    EXPECT_EQ(emu_ram_mb, 8);
    EXPECT_EQ(emu_main_ram, ram);
    EXPECT_EQ(ram[12345], 0x9D);
  }
}

// Another thread must not see the RAM block change: the allocation runs
// under the program lock, which a second thread cannot take meanwhile.
std::atomic<bool> other_thread_got_the_lock;
std::atomic<long> other_thread_id;
ChangeSignal lock_taken;
// Stands in for the allocator during a resize. Joining the thread here would deadlock, since it
// waits for the lock that the resize holds until this function has returned.
void* allocate_while_probing_the_lock(size_t bytes, bool executable) {
  other_thread_id = 0;
  std::thread other([] {
    other_thread_id = this_thread_kernel_id();
    app_enter_lock();
    other_thread_got_the_lock = true;
    app_leave_lock();
    lock_taken.notify();
  });
  // The other thread either sleeps on the lock or has it.
  EXPECT_TRUE(wait_for([] { return other_thread_got_the_lock || (other_thread_id && thread_is_asleep(other_thread_id)); }));
  EXPECT_FALSE(other_thread_got_the_lock);
  void* block = host_block_alloc(bytes, executable);
  // The thread gets the lock once the resize has let it go.
  other.detach();
  return block;
}

TEST_F(HostBlocksTest, ResizeRunsUnderTheProgramLock) {
  ASSERT_FALSE(emu_alloc_system_memory());
  ASSERT_FALSE(emu_alloc_main_ram(1));
  other_thread_got_the_lock = false;
  // Installed only after the first allocations, so the probe sees the resize alone.
  emu_block_allocator = allocate_while_probing_the_lock;
  EXPECT_EQ(emu_resize_main_ram(2), 0);
  emu_block_allocator = host_block_alloc;
  EXPECT_TRUE(wait_until([] { return other_thread_got_the_lock.load(); }, lock_taken));
}

void* no_block(size_t, bool) { return nullptr; }

// Neither size to be had at a reset: the emulation thread hands the fatal
// condition to the GUI thread, which logs it; the machine keeps no pointer
// into the freed block.
TEST_F(HostBlocksTest, ResizeWithoutMemoryHandsTheFatalToTheGuiThread) {
  gui_init();
  ASSERT_FALSE(emu_alloc_system_memory());
  ASSERT_FALSE(emu_alloc_main_ram(1));
  app_quit = false;
  emu_block_allocator = no_block;
  // 1 reports the lost block, unlike a refused size, which returns 0 and keeps the old one.
  EXPECT_EQ(emu_resize_main_ram(2), 1);
  emu_block_allocator = host_block_alloc;
  EXPECT_EQ(emu_ram_mb, 0);
  EXPECT_EQ(emu_main_ram, nullptr);
  EXPECT_EQ(mem_host_span(0), 0u);
  EXPECT_TRUE(app_quit);
  EXPECT_FALSE(fs::exists(dir_ / "debug.log"));
  EXPECT_TRUE(app_report_fatal());
  // Number 00001 follows from the log sequence that SetUp sets to 0.
  EXPECT_EQ(::read_file(dir_ / "debug.log"), "00001: Fatal error: User memory allocation failed.\n");
  gui_shutdown();
}

}  // namespace
}  // namespace host_blocks_test
