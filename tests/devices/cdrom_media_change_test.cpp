// Changes of the CD from the GUI thread while the emulation thread reads:
// the menu's re-check waits until the sector read in progress has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "machine/board.h"
#include "machine/io_bus.h"
#include "machine/scheduler.h"
#include "platform/cdrom.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "support/cdrom_bench.h"
#include "ui/menu.h"

namespace cdrom_media_change_test {
namespace {

// The emulation thread's first sector read, held inside the read until the
// GUI thread serves a message sent to its window: it does that only where it
// waits for messages, that is while it waits for the pause, or after its
// command has ended.
struct HeldRead {
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false;
  WindowHandle gui_window = 0;
  std::weak_ptr<CdDisc> disc;
};
HeldRead* held = nullptr;

void hold_first_read() {
  {
    std::lock_guard<std::mutex> guard(held->lock);
    if (held->inside) return;
    held->inside = true;
    held->changed.notify_all();
  }
  gui_send_message(held->gui_window, WM_USER, 0, 0);
  EXPECT_FALSE(held->disc.expired()) << "the disc under a read in progress was freed";
}

LResult quiet_proc(WindowHandle, uint32_t, WParam, LParam) { return 0; }

// A guest that asks the controller once for sector 16 (00:02:16), then
// lets the time pass.
std::atomic<bool> read_sent{false};
void reading_core() {
  if (!read_sent.exchange(true)) {
    for (uint8_t parameter : {0x00, 0x02, 0x16, 0x00, 0x02, 0x16, 0x00, 0x00}) io_out(0x4C4, 1, parameter);
    io_out(0x4C2, 1, 0x22);  // read, with status
  }
  cpu_slice_cycles = std::max<uint32_t>(cpu_slice_budget, 4);
}

// Over either back-end; the test's thread is the GUI thread.
class CdromMediaChangeTest : public CdromBench, public testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    CdromBench::SetUp();
    kind_ = GetParam();
    gui_register_class(WindowClass{"CdMediaChangeTest", quiet_proc, 0, 0, 0});
    held_.gui_window = gui_create_window("CdMediaChangeTest", "", 0, 0, 0, 10, 10, 0);
    held = &held_;
    read_sent = false;
    app_quit = false;
    window_was_active_ = app_window_active;
    app_window_active = false;
    core_before_ = emu_cpu_run;
    emu_requests = 0;
  }
  void TearDown() override {
    end_thread();
    gui_destroy_window(held_.gui_window);
    cd_read_hook = nullptr;
    held = nullptr;
    app_quit = false;
    app_window_active = window_was_active_;
    emu_cpu_run = core_before_;
    emu_requests = 0;
    CdromBench::TearDown();
  }

  // The emulation thread on the bench's machine, paced by the host clock,
  // with the guest above; its first sector read is held.
  void start_reading_guest() {
    held_.disc = cd_drive_disc(16);
    cd_read_hook = hold_first_read;
    host_use_real_clock();
    settings.FullSpeed = 0;
    sched_register(SCHED_SLOT_TICK_1MS, emu_tick_1ms);
    sched_arm(SCHED_SLOT_TICK_1MS, 0.001, 0);
    emu_cpu_run = reading_core;
    emu_start_thread();
  }
  bool wait_inside_read() {
    std::unique_lock<std::mutex> guard(held_.lock);
    return held_.changed.wait_for(guard, std::chrono::seconds(10), [&] { return held_.inside; });
  }
  // Serves the held read's message while the emulation thread ends.
  static void end_thread() {
    app_quit = true;
    while (!emu_thread_ended()) {
      GuiMessage message;
      gui_peek_message(&message, false);
      host_sleep_ms(1);
    }
    emu_wait_thread_end();
  }
  // Drive Q loses its image, as host.ini says from now on.
  void take_the_disc_out() {
    write_file(dir_.file("host.ini"), "[CD-ROM drives]\n");
    std::filesystem::last_write_time(dir_.file("host.ini"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  }

  HeldRead held_;
  bool window_was_active_ = false;
  CpuRunEntry core_before_ = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Backends, CdromMediaChangeTest, testing::Values(CD_BACKEND_SCSI, CD_BACKEND_VOLUME),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == CD_BACKEND_SCSI ? std::string("Scsi") : std::string("Volume");
                         });

// The user takes the disc out and chooses "Re-check CD" while the guest
// reads: the read in progress ends with the sector of the disc it began on,
// and only then does the re-check run: the drive is empty and no sector of
// the old disc is left in the cache.
TEST_P(CdromMediaChangeTest, MenuReCheckWaitsForTheSectorReadInProgress) {
  start("disc.iso");
  start_reading_guest();
  ASSERT_TRUE(wait_inside_read());
  take_the_disc_out();
  menu_dispatch_command(MENU_CMD_CD_NOTIFY);
  end_thread();

  const std::vector<uint8_t> iso = cd_images::iso_bytes();
  EXPECT_EQ(0, std::memcmp(cdc_sector_buffer, &iso[16 * cd_images::SECTOR], cd_images::SECTOR));
  EXPECT_EQ(cd_drive_disc(16), nullptr);
  EXPECT_NE(read(16), 0);
}

}  // namespace
}  // namespace cdrom_media_change_test
