#include "video/frame_pacing.h"
#include "video/sprite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/emu_loop.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "video/crtc.h"
#include "video/palette.h"
#include "video/sprite.h"
#include "video/video.h"

namespace frame_pacing_test {
namespace {

constexpr int32_t CYCLES_PER_SECOND = 600000;
constexpr int32_t CYCLES_PER_MS = CYCLES_PER_SECOND / 1000;
constexpr uint32_t IRQ11_SLAVE_BIT = 0x08;

// Emulated cycles since the test began; what the renderer saw at each call.
int64_t now_cycles;
struct Draw {
  int64_t cycles;
  uint8_t in_vsync;
};
std::vector<Draw> draws;
int render_result;

int fake_renderer() {
  draws.push_back({now_cycles, video_in_vsync});
  return render_result;
}

class FramePacingTest : public testing::Test {
 protected:
  void SetUp() override {
    io_map_init(latches_.data(), nullptr);
    pic_reset();
    sched_init();
    sched_cycles_per_second = CYCLES_PER_SECOND;
    sched_cycles_per_ms = CYCLES_PER_MS;
    sched_register(SCHED_SLOT_VSYNC, emu_vsync_event);
    sched_register(SCHED_SLOT_VSYNC_END, emu_vsync_end_event);
    video_init(nullptr, 640, 480);
    sprite_reset();  // no sprites drawn at the retraces an earlier test enabled them for
    // The palette snapshots a reset keeps, as the program starts with them.
    std::memset(&video_chase_draw, 0, sizeof video_chase_draw);
    std::memset(&video_chase_bands, 0, sizeof video_chase_bands);
    host_use_virtual_clock(1000);
    emu_ms_elapsed = 1000;
    video_frame_renderer = fake_renderer;
    settings.FrameRate = 1;
    now_cycles = 0;
    cpu_slice_cycles = 0;
    draws.clear();
    render_result = 0;
    video_skip_count = video_frame_counter = video_frames_shown = video_vsync_count = 0;
  }

  void TearDown() override {
    host_use_real_clock();
    video_frame_renderer = video_render_frame;
  }

  // A fake core that runs each slice exactly to its target; the cycle counts
  // at which VSYNCs happened and at which the retrace ended.
  struct Timeline {
    std::vector<int64_t> vsyncs, ends;
  };
  static Timeline run_until(int64_t end) {
    Timeline t;
    while (now_cycles < end) {
      int32_t count = video_vsync_count;
      uint8_t in_vsync = video_in_vsync;
      sched_run_target();
      cpu_slice_cycles = cpu_slice_budget;
      now_cycles += cpu_slice_cycles;
      sched_advance();
      if (video_vsync_count != count) t.vsyncs.push_back(now_cycles);
      if (in_vsync && !video_in_vsync) t.ends.push_back(now_cycles);
    }
    return t;
  }

  // One frame driven straight through both events.
  static void frame() {
    emu_vsync_event(0);
    emu_vsync_end_event(0);
  }

  // Drives n frames; the numbers (from 1) of the frames drawn.
  static std::vector<int> frames_drawn(int n) {
    std::vector<int> drawn;
    for (int i = 1; i <= n; ++i) {
      size_t before = draws.size();
      frame();
      if (draws.size() != before) drawn.push_back(i);
    }
    return drawn;
  }

  std::vector<uint8_t> latches_ = std::vector<uint8_t>(IO_PORT_COUNT);
};

TEST_F(FramePacingTest, VsyncAtTheVerticalFrequencyWithIrq11) {
  sched_arm(SCHED_SLOT_VSYNC, 1.0 / 60, 0);
  Timeline first = run_until(9000);  // slices end on millisecond bounds
  EXPECT_TRUE(first.vsyncs.empty());
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & IRQ11_SLAVE_BIT, 0u);

  Timeline t = run_until(CYCLES_PER_SECOND + 1200);  // one second and the last retrace's end
  ASSERT_EQ(t.vsyncs.size(), 60u);
  ASSERT_EQ(t.ends.size(), 60u);
  for (size_t k = 0; k < t.vsyncs.size(); ++k) {
    int64_t period = t.vsyncs[k] - (k ? t.vsyncs[k - 1] : 0);
    EXPECT_NEAR(period, 10000, 1) << k;                 // 1/60 s
    EXPECT_NEAR(t.ends[k] - t.vsyncs[k], 1000, 1) << k;  // 1/600 s
  }
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & IRQ11_SLAVE_BIT, IRQ11_SLAVE_BIT);
  // Only the guest's acknowledgement lowers the line; the next VSYNC raises it again.
  pic_lower_irq(11);
  run_until(CYCLES_PER_SECOND + 10000);
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & IRQ11_SLAVE_BIT, IRQ11_SLAVE_BIT);
}

TEST_F(FramePacingTest, NewFrequencyAppliesFromTheFrameAfterNext) {
  sched_arm(SCHED_SLOT_VSYNC, 1.0 / 60, 0);
  run_until(15000);  // a VSYNC at 10000; the next one is armed for 20000
  crtc_select_register(0x440, CRTC_HSW1, 1);
  crtc_write_low(0x442, 0x40, 1);  // 24 kHz: 55 Hz
  ASSERT_EQ(video_vsync_hz, 55);
  Timeline t = run_until(45000);
  ASSERT_EQ(t.vsyncs.size(), 3u);
  EXPECT_NEAR(t.vsyncs[0], 20000, 1);
  EXPECT_NEAR(t.vsyncs[1] - t.vsyncs[0], 10909, 1);  // 1/55 s
  EXPECT_NEAR(t.vsyncs[2] - t.vsyncs[1], 10909, 1);
}

TEST_F(FramePacingTest, WithoutSpritesTheFrameIsDecidedAtTheEndOfTheRetrace) {
  sched_arm(SCHED_SLOT_VSYNC, 1.0 / 60, 0);
  Timeline t = run_until(CYCLES_PER_SECOND / 10);
  ASSERT_EQ(draws.size(), t.ends.size());
  ASSERT_FALSE(draws.empty());
  for (size_t k = 0; k < draws.size(); ++k) {
    EXPECT_EQ(draws[k].cycles, t.ends[k]) << k;
    EXPECT_EQ(draws[k].in_vsync, 1) << k;  // drawn before the retrace flag drops
  }
  EXPECT_EQ(video_vsync_rendered, 0);
  EXPECT_EQ(video_frames_shown, static_cast<int32_t>(draws.size()));
}

TEST_F(FramePacingTest, FrameRateDrawsEveryNthFrame) {
  struct Case {
    int32_t frame_rate;
    std::vector<int> drawn;
  };
  const Case cases[] = {
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {2, {2, 4, 6, 8, 10, 12}},
      {3, {3, 6, 9, 12}},
      {6, {6, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame_rate);
    emu_set_frame_skip(c.frame_rate);
    EXPECT_EQ(settings.FrameRate, c.frame_rate);
    video_frame_counter = 0;
    video_frames_shown = 0;
    host_advance_clock(1000);  // the time is not consulted
    EXPECT_EQ(frames_drawn(12), c.drawn);
    EXPECT_EQ(video_frames_shown, static_cast<int32_t>(c.drawn.size()));
  }
  // Frames not shown are not counted, but the divider runs on.
  render_result = 1;
  video_frames_shown = 0;
  EXPECT_EQ(frames_drawn(12), (std::vector<int>{6, 12}));
  EXPECT_EQ(video_frames_shown, 0);
}

TEST_F(FramePacingTest, AutomaticModeDrawsEveryFrameOnTime) {
  settings.FrameRate = 0;
  video_skip_count = 0;
  for (int i = 0; i < 20; ++i) {
    host_advance_clock(16);
    emu_ms_elapsed += 17;
    frame();
  }
  EXPECT_EQ(draws.size(), 20u);
  EXPECT_EQ(video_frames_shown, 20);
  EXPECT_EQ(video_skip_count, 20);
}

TEST_F(FramePacingTest, AutomaticModeWhileLateDrawsOneFrameInEightAtMostFivePerSecond) {
  settings.FrameRate = 0;
  // The state right after the per-second bookkeeping.
  video_skip_count = 50;
  video_frame_counter = 0;
  emu_ms_elapsed = host_time_ms() - 5;
  EXPECT_EQ(frames_drawn(60), (std::vector<int>{1, 9, 17, 25, 33}));
  EXPECT_EQ(video_frames_shown, 5);
  EXPECT_EQ(video_frame_counter, 5);

  // Frames that were not shown do not use up the five.
  render_result = 1;
  video_skip_count = 50;
  video_frame_counter = 0;
  EXPECT_EQ(frames_drawn(60), (std::vector<int>{1, 9, 17, 25, 33, 41, 49, 57}));
  EXPECT_EQ(video_frame_counter, 0);
}

TEST_F(FramePacingTest, LatenessTolerance) {
  struct Case {
    int32_t full_speed;
    uint32_t elapsed, now;
    bool drawn;
  };
  const Case cases[] = {
      {0, 1000, 1000, true},
      {0, 1000, 1001, false},
      {1, 1000, 1001, true},  // FullSpeed bit 0: one more millisecond
      {1, 1000, 1002, false},
      {-1, 1000, 1001, true},
      {2, 1000, 1001, false},
      {0, 0xFFFFFFFE, 0xFFFFFFFE, true},
      {0, 0xFFFFFFFF, 0x00000002, false},  // late across the clock's wrap
  };
  settings.FrameRate = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.full_speed << " " << c.elapsed << " " << c.now);
    settings.FullSpeed = c.full_speed;
    host_use_virtual_clock(c.now);
    emu_ms_elapsed = c.elapsed;
    video_skip_count = 0;
    EXPECT_EQ(frames_drawn(1).size(), c.drawn ? 1u : 0u);
    EXPECT_EQ(video_skip_count, 1);  // drawn on time or skipped while late
  }
}

TEST_F(FramePacingTest, ChaseHqSnapshotsAtTheRetrace) {
  video_chase_draw.w16[0][2] = 0;  // another test's picture may have left one
  video_chase_bands.w16[0][2] = 0x1111;
  video_host_pal16.w16[0][2] = 0x2222;
  emu_vsync_event(0);
  EXPECT_EQ(video_chase_draw.w16[0][2], 0);  // off: nothing copied
  emu_vsync_end_event(0);
  EXPECT_EQ(video_chase_bands.w16[0][2], 0x1111);

  settings.ChaseHQmode = 1;
  video_chase_counts[2] = 3;
  emu_vsync_event(0);
  EXPECT_EQ(video_chase_draw.w16[0][2], 0x1111);
  EXPECT_EQ(video_chase_bands.w16[4][2], 0x1111);
  EXPECT_EQ(video_chase_counts[2], 0);
  EXPECT_EQ(video_chase_bands.w16[0][2], 0x1111);
  emu_vsync_end_event(0);
  EXPECT_EQ(video_chase_bands.w16[0][2], 0x2222);
}

TEST_F(FramePacingTest, VideoBlitterSettingRedrawsEverything) {
  video_layout_changed = video_full_redraw = 0;
  emu_set_video_blitter(1);
  EXPECT_EQ(settings.VideoBlitter, 1);
  EXPECT_TRUE(video_layout_changed && video_full_redraw);
}

}  // namespace
}  // namespace frame_pacing_test
