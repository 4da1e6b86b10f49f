// plvxx21's frame timing: the periods from the host's rate, the first
// frame, the CRT interrupt armed by port 64h, the VSYNC and blank status
// bits, the screen updates with and without the real-time palette, and
// its saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/pdx/display_fixture.h"

namespace vsync_timer_test {
namespace {

// Each test loads the add-on into its own DisplayHost, steps emulated time by exact unit counts
// and judges the result by what the host logged or what the vsync interface answers. Times count
// from the load: the first VSYNC starts at FIRST, the display period follows VSYNC_100 units
// later, and the next VSYNC starts DISPLAY_100 units after that. The raise times compared are
// absolute, so the run_units calls in a test add up and their order matters.
constexpr uint64_t FIRST = 0x7FEE00;
constexpr uint64_t DISPLAY_100 = 16885376;
constexpr uint64_t VSYNC_100 = 1688328;
// 400 lines of 42213 units make 16885200, 176 short of DISPLAY_100, so the last line event still
// falls inside the display period.
constexpr uint64_t LINE_100 = 42213;

std::vector<uint64_t> raises(const PilvoxHost& host) {
  std::vector<uint64_t> times;
  for (const std::string& text : host.log_of("irq"))
    if (text.rfind("raise 2 @", 0) == 0) times.push_back(std::stoull(text.substr(9)));
  return times;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

TEST(VSyncTimer, PortWriteRaisesLine2OnceAtTheNextVsyncStart) {
  DisplayHost display;
  ASSERT_TRUE(display.loaded);
  display.host.out(0x64, 0);
  display.host.run_units(FIRST - 1);
  EXPECT_TRUE(raises(display.host).empty());
  display.host.run_units(1);
  EXPECT_EQ(raises(display.host), std::vector<uint64_t>{FIRST});
  display.host.run_units(VSYNC_100 + 1000);  // in the display period
  display.host.out(0x64, 0);
  // Two whole periods from 1000 units into the display pass two VSYNC starts, at FIRST + 18573704
  // and one period later. Just the first may raise, because one write to the port arms one
  // interrupt.
  display.host.run_units(2 * (VSYNC_100 + DISPLAY_100));
  EXPECT_EQ(raises(display.host), (std::vector<uint64_t>{FIRST, FIRST + VSYNC_100 + DISPLAY_100}));
}

// A host display status and the periods expected from it; the rate counts only with flag 0x02 set.
struct RateCase {
  uint32_t flags;
  uint16_t rate;
  uint64_t display, vsync;
};

TEST(VSyncTimer, PeriodsComeFromTheHostRate) {
  const RateCase cases[] = {
      {0x02, 100, DISPLAY_100, VSYNC_100},
      {0x00, 50, DISPLAY_100, VSYNC_100},  // rate not valid
      {0x02, 0, DISPLAY_100, VSYNC_100},   // 0 counts as 100
      {0x02, 200, 8442688, 844164},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.rate);
    DisplayHost display;
    ASSERT_TRUE(display.loaded);
    display.host.display_status().flags = c.flags;
    display.host.display_status().rate = c.rate;
    display.host.event(EVENT_DISPLAY_START);
    display.host.out(0x64, 0);
    display.host.run_units(FIRST);
    display.host.out(0x64, 0);
    display.host.run_units(c.vsync + c.display);
    display.host.out(0x64, 0);
    // Stopping one unit short and then stepping that unit pins the period exactly: a third raise
    // that came early would fail the first check, a late one the second.
    display.host.run_units(c.vsync + c.display - 1);
    EXPECT_EQ(raises(display.host), (std::vector<uint64_t>{FIRST, FIRST + c.vsync + c.display}));
    display.host.run_units(1);
    EXPECT_EQ(raises(display.host).size(), 3u);
  }
}

TEST(VSyncTimer, StatusBitsCountDown) {
  DisplayHost display;
  ASSERT_TRUE(display.loaded);
  display.host.display_status().counts[0] = 2;
  display.host.display_status().counts[1] = 1;
  VSyncIface* vsync = display.vsync();
  EXPECT_EQ(vsync->text_status(), 0u);  // nothing counts before the first frame
  display.host.run_units(FIRST);        // VSYNC: blank countdown 80
  EXPECT_EQ(vsync->text_status(), 0x60u);  // 79: blank 1; no countdown: in VSYNC
  EXPECT_EQ(vsync->graphic_status(), 0x20u);
  display.host.run_units(VSYNC_100);  // display: text 4, graphic 2, blank 800
  // Each read takes one from the blank countdown and one from its own text or graphic countdown,
  // and an odd remainder sets the bit. Text goes 4 to 3, 2, 1, 0, giving 0x20 on, off, on, off;
  // blank goes 800 to 799, 798 and so on, giving 0x40 on every other read.
  const uint32_t text[] = {0x60, 0x00, 0x60, 0x00, 0x40, 0x00};
  for (uint32_t expected : text) EXPECT_EQ(vsync->text_status(), expected);
  const uint32_t graphic[] = {0x60, 0x00, 0x40};
  for (uint32_t expected : graphic) EXPECT_EQ(vsync->graphic_status(), expected);
  // The nine reads above left the blank countdown at 791, so 800 more are enough to empty it, and
  // it must then stay at 0 and not wrap.
  for (int i = 0; i < 800; ++i) vsync->text_status();
  EXPECT_EQ(vsync->text_status(), 0x00u);  // blank countdown spent
}

TEST(VSyncTimer, SyncUpdatesEverySyncFrames) {
  DisplayHost display(VIDEO_STORED_INVERTED, 3, 30);  // ASync: no real-time palette
  ASSERT_TRUE(display.loaded);
  display.vsync()->request_update();
  display.host.run_units(FIRST + 5 * (VSYNC_100 + DISPLAY_100));
  std::vector<std::string> lines;
  for (const std::string& line : display.host.log_of("display"))
    if (line == "15 1 0" || line == "1E 3") lines.push_back(line);
  // Five frames pass, and "1E 3" appears in the first and the fourth, three frames apart as the 3
  // given to the fixture asks.
  EXPECT_EQ(lines, (std::vector<std::string>{"15 1 0", "1E 3", "15 1 0", "15 1 0", "15 1 0", "1E 3", "15 1 0"}));
}

TEST(VSyncTimer, RealTimePaletteRunsLineEvents) {
  DisplayHost display(VIDEO_SYNC_UPDATE | VIDEO_STORED_INVERTED, 1, 30);
  ASSERT_TRUE(display.loaded);
  ASSERT_TRUE(display.video()->flags & VIDEO_REALTIME_PALETTE);
  display.vsync()->request_update();
  display.host.run_units(FIRST + VSYNC_100);  // display start: update
  EXPECT_TRUE(display.host.logged("display", "1E 2 -1"));
  display.host.palette_flags() = 0x04;
  display.host.run_units(LINE_100);
  EXPECT_TRUE(display.host.logged("display", "1E 2 1"));
  EXPECT_EQ(display.host.palette_flags(), 0u);
  display.host.run_units(3 * LINE_100);
  display.host.palette_flags() = 0x04;
  display.host.run_units(LINE_100);
  EXPECT_TRUE(display.host.logged("display", "1E 2 5"));
  EXPECT_EQ(count_of(display.host.log_of("display"), "1E 2 2"), 0u);
  EXPECT_EQ(display.vsync()->lines()->count, 5u);
  // Half a line after a line event the blank bit is set, before it clear.
  EXPECT_EQ(display.vsync()->text_status() & 0x40, 0u);
  display.host.run_units(LINE_100 / 2 + 1);
  EXPECT_EQ(display.vsync()->text_status() & 0x40, 0x40u);
  // The line event stops at the limit; the VSYNC start tells the host.
  display.host.run_units(DISPLAY_100);
  // This point lies 232172 units past the end of the display period, still within VSYNC, so the
  // count has not started again for a new frame.
  EXPECT_EQ(display.vsync()->lines()->count, 400u);
  EXPECT_TRUE(display.host.logged("display", "1E 2 -2"));
}

TEST(VSyncTimer, RefreshAsksEveryComponent) {
  DisplayHost display;
  ASSERT_TRUE(display.loaded);
  // Without this, lines logged while loading could satisfy the search below, which wants the three
  // requests next to each other and in this order.
  display.host.clear_log();
  display.host.event(EVENT_DISPLAY_REFRESH);
  std::vector<std::string> lines = display.host.log_of("display");
  const std::vector<std::string> refresh = {"1B 7", "1E 5", "15 5"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), refresh.begin(), refresh.end()), lines.end());
}

TEST(VSyncTimer, StateRoundTripsAndCraftedStreamsLoadMasked) {
  DisplayHost display;
  ASSERT_TRUE(display.loaded);
  display.host.out(0x64, 0);
  std::vector<uint8_t> saved = display.host.serialize_to(MT_VSYNC);
  // Two signed event words come first, the frame event's remaining time leading, then eleven
  // 32-bit state fields.
  ASSERT_EQ(saved.size(), 8u + 44u);
  int32_t frame_word;
  std::memcpy(&frame_word, saved.data(), 4);
  EXPECT_EQ(frame_word, static_cast<int32_t>(FIRST));

  // Periods of 0, a line count past the screen, a limit of 9999, huge
  // countdowns and an idle frame.
  std::vector<uint8_t> crafted(saved.size(), 0);
  int32_t words[2] = {-1, 0};
  uint32_t state[11] = {7, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 5, 0, 0, 0, 0, 9999, 9999};
  std::memcpy(crafted.data(), words, sizeof words);
  std::memcpy(crafted.data() + 8, state, sizeof state);
  ASSERT_TRUE(display.host.serialize_from(MT_VSYNC, crafted));
  display.host.clear_log();
  display.host.run_ms(100);
  size_t frames = count_of(display.host.log_of("display"), "15 1 0");
  // The bounds show that the zero periods were replaced: taken as loaded, they would not give a
  // normal number of frames in 100 ms.
  EXPECT_GE(frames, 5u);
  EXPECT_LE(frames, 6u);
  std::vector<uint8_t> after = display.host.serialize_to(MT_VSYNC);
  uint32_t loaded[11];
  std::memcpy(loaded, after.data() + 8, sizeof loaded);
  EXPECT_EQ(loaded[5], DISPLAY_100);
  EXPECT_EQ(loaded[6], VSYNC_100);
  EXPECT_EQ(loaded[7], LINE_100);
  EXPECT_EQ(loaded[8], LINE_100 / 2);
  EXPECT_LE(loaded[9], 400u);
  EXPECT_EQ(loaded[10], 400u);

  // Loading over the state the crafted stream left shows that a load replaces what was there,
  // since the bytes must match exactly.
  ASSERT_TRUE(display.host.serialize_from(MT_VSYNC, saved));
  EXPECT_EQ(display.host.serialize_to(MT_VSYNC), saved);
}

}  // namespace
}  // namespace vsync_timer_test
