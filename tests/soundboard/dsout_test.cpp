// The board's sound output on the headless sound device with the virtual
// clock: the stream registry, buffer sizes, the two-half pump with its
// renders and carry-over, lost and failed locks, the open's failures and
// the two 16-bit conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/sound.h"
#include "plugins/whw/soundboard/chip_backend.h"
#include "plugins/whw/soundboard/dsout.h"
#include "plugins/whw/soundboard/tonelia_settings.h"
#include "soundboard/support/opna_fixture.h"
#include "support/headless_log.h"

namespace dsout_test {
namespace {

constexpr uint32_t RATE_44100 = 1;
constexpr uint32_t RATE_55466 = 2;

// A stream that adds a ramp: the n-th frame it is asked for is n on the
// left and -n on the right. Its calls are counted.
std::vector<std::string> stream_calls;
int32_t ramp = 0;
void WHW_CALL ramp_stream(uint32_t mode, int32_t* buffer, uint32_t count) {
  stream_calls.push_back(std::to_string(mode) + " " + std::to_string(count));
  if (mode != 1) return;
  for (uint32_t i = 0; i < count; ++i, ++ramp) {
    buffer[2 * i] += ramp;
    buffer[2 * i + 1] -= ramp;
  }
}
void WHW_CALL other_stream(uint32_t mode, int32_t*, uint32_t count) {
  stream_calls.push_back("other " + std::to_string(mode) + " " + std::to_string(count));
}

class Dsout : public testing::Test {
 protected:
  void SetUp() override {
    host_use_virtual_clock(1000);
    sound_headless_reset();
    tonelia = {};  // the newer build's defaults
    opna_test_init(softchip);
    dsout_clear_streams();
    stream_calls.clear();
    ramp = 0;
  }
  void TearDown() override {
    dsout_close();
    sound_headless_reset();
    host_use_real_clock();
  }
  void open_playing(uint32_t rate_index = RATE_55466, uint32_t ms = 200) {
    ASSERT_TRUE(dsout_open(0, rate_index, ms));
    dsout_add_stream(ramp_stream);
    dsout_restart();
    stream_calls.clear();
  }
  // The left samples of the block unlocked last, and where it went.
  std::vector<int16_t> last_block_left(uint32_t* offset = nullptr) {
    std::vector<SoundBlock> blocks = sound_headless_blocks();
    EXPECT_FALSE(blocks.empty());
    if (blocks.empty()) return {};
    if (offset) *offset = blocks.back().offset;
    std::vector<int16_t> left(blocks.back().bytes.size() / 4);
    for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], &blocks.back().bytes[4 * i], 2);
    return left;
  }
};

TEST_F(Dsout, RegistryHoldsSixteenStreams) {
  for (uint32_t i = 0; i < DSOUT_MAX_STREAMS; ++i) EXPECT_EQ(dsout_add_stream(other_stream), 1u) << i;
  EXPECT_EQ(dsout_add_stream(other_stream), 0u);
  EXPECT_EQ(dsout_view().stream_count, DSOUT_MAX_STREAMS);
  dsout_clear_streams();
  EXPECT_EQ(dsout_view().stream_count, 0u);
}

TEST_F(Dsout, HalfAndReserveByRateAndBuffer) {
  struct Case {
    uint32_t rate_index, ms;
    uint32_t rate, half, reserve;
  };
  const Case cases[] = {
      {RATE_44100, 200, 44100, 4412, 3528}, {0, 40, 22050, 444, 1764},      {RATE_55466, 200, 55466, 5548, 4437},
      {RATE_55466, 10, 55466, 1112, 4437},  {RATE_55466, 5000, 55466, 27736, 4437},
      {3, 200, 88200, 8820, 7056},          {7, 200, 55466, 5548, 4437},  // an unknown index opens at 55,466 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate_index << " " << c.ms);
    sound_headless_reset();
    ASSERT_TRUE(dsout_open(0, c.rate_index, c.ms));
    DsoutView v = dsout_view();
    EXPECT_EQ(v.rate, c.rate);
    EXPECT_EQ(v.half_frames, c.half);
    EXPECT_EQ(v.reserve, c.reserve);
    EXPECT_EQ(v.capacity, c.half + c.reserve);
    EXPECT_EQ(v.free, v.capacity);
    std::vector<SoundBlock> blocks = sound_headless_blocks();
    ASSERT_EQ(blocks.size(), 1u);  // the buffer cleared whole
    EXPECT_EQ(blocks[0].bytes, std::vector<uint8_t>(8 * c.half, 0));
    dsout_close();
    EXPECT_EQ(dsout_view().rate, 0u);
  }
}

// A restart starts every stream at the output rate and plays silence from
// the buffer's start; the first pump fills the half the cursor is not in,
// rendering the H frames nothing had rendered.
TEST_F(Dsout, RestartAndTheFirstFill) {
  ASSERT_TRUE(dsout_open(0, RATE_55466, 200));
  dsout_add_stream(ramp_stream);
  dsout_add_stream(other_stream);
  dsout_restart();
  EXPECT_EQ(stream_calls, (std::vector<std::string>{"0 55466", "other 0 55466"}));
  EXPECT_EQ(dsout_view().fill_state, DSOUT_FILLED_NONE);
  stream_calls.clear();
  dsout_pump();
  const uint32_t h = dsout_view().half_frames;
  EXPECT_EQ(stream_calls, (std::vector<std::string>{"1 " + std::to_string(h), "other 1 " + std::to_string(h)}));
  uint32_t offset;
  std::vector<int16_t> left = last_block_left(&offset);
  EXPECT_EQ(offset, 4 * h);
  ASSERT_EQ(left.size(), h);
  for (uint32_t n = 0; n < h; ++n) ASSERT_EQ(left[n], static_cast<int16_t>(n)) << n;
  EXPECT_EQ(dsout_view().fill_state, 1);
  EXPECT_EQ(dsout_view().free, dsout_view().capacity);
  // Nothing more until the cursor crosses into the second half.
  host_advance_clock(100);
  dsout_pump();
  EXPECT_EQ(sound_headless_blocks().size(), 3u);
  host_advance_clock(1);
  dsout_pump();
  EXPECT_EQ(sound_headless_blocks().size(), 4u);
  left = last_block_left(&offset);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(left[0], static_cast<int16_t>(h));
  EXPECT_EQ(dsout_view().fill_state, 0);
}

// Frames rendered beyond a half wait at the mix buffer's start for the
// following one; rendering stops when the mix buffer is full and the pump
// renders what is missing.
TEST_F(Dsout, CarryOverAndTheFillLimit) {
  open_playing();
  DsoutView v = dsout_view();
  const uint32_t h = v.half_frames, k = v.capacity;
  dsout_render(h + 100);
  EXPECT_EQ(dsout_view().free, k - h - 100);
  dsout_pump();
  EXPECT_EQ(dsout_view().write_frame, 100u);
  EXPECT_EQ(dsout_view().free, h - 100 + v.reserve);
  EXPECT_EQ(dsout_view().mix[0], static_cast<int32_t>(h));
  EXPECT_EQ(dsout_view().mix[2 * 99], static_cast<int32_t>(h + 99));
  // Ahead by more than the reserve: the rest is not rendered.
  dsout_render(k);
  EXPECT_EQ(dsout_view().free, 0u);
  stream_calls.clear();
  dsout_render(10);
  EXPECT_TRUE(stream_calls.empty());
  host_advance_clock(101);
  dsout_pump();
  std::vector<int16_t> left = last_block_left();
  for (uint32_t n = 0; n < h; ++n) ASSERT_EQ(left[n], static_cast<int16_t>(h + n)) << n;
  EXPECT_EQ(dsout_view().write_frame, v.reserve);
  EXPECT_EQ(dsout_view().free, h);
}

// A lost buffer is restored once in a fill; a lock that still fails drops
// the half, and its frames go with it.
TEST_F(Dsout, LostBufferRestoredOnceAndAFailedLockDropsTheHalf) {
  open_playing();
  const uint32_t h = dsout_view().half_frames;
  SoundFaults faults;
  faults.lost_on_lock = 1;
  sound_headless_set_faults(faults);
  dsout_pump();
  EXPECT_EQ(sound_headless_blocks().size(), 3u);
  EXPECT_EQ(last_block_left()[1], 1);
  faults.lost_locks = 2;
  sound_headless_set_faults(faults);
  host_advance_clock(101);
  dsout_pump();
  EXPECT_EQ(sound_headless_blocks().size(), 3u);
  EXPECT_EQ(dsout_view().free, dsout_view().capacity);
  EXPECT_EQ(dsout_view().write_frame, 0u);
  host_advance_clock(100);
  dsout_pump();
  EXPECT_EQ(sound_headless_blocks().size(), 4u);
  EXPECT_EQ(last_block_left()[0], static_cast<int16_t>(2 * h));
}

TEST_F(Dsout, FailuresRefuseTheOpenAndReleaseAll) {
  struct Case {
    const char* what;
    SoundFaults faults;
    bool fail_allocation;
    bool opens;
  };
  SoundFaults no_device, no_level, no_priority, no_primary, no_buffer;
  no_device.fail_create = {0};
  no_level.fail_levels = {SOUND_LEVEL_PRIORITY, SOUND_LEVEL_NORMAL};
  no_priority.fail_levels = {SOUND_LEVEL_PRIORITY};
  no_primary.fail_primary = true;
  no_buffer.fail_buffer = true;
  const Case cases[] = {
      {"no device", no_device, false, false},
      {"no cooperative level", no_level, false, false},
      {"no primary buffer", no_primary, false, false},
      {"no secondary buffer", no_buffer, false, false},
      {"no mix buffer", {}, true, false},
      {"the normal level when priority is refused", no_priority, false, true},
  };
  HeadlessLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sound_headless_set_faults(c.faults);
    if (c.fail_allocation) dsout_fail_next_allocation();
    EXPECT_EQ(dsout_open(0, RATE_55466, 200), c.opens);
    EXPECT_EQ(dsout_view().rate, c.opens ? 55466u : 0u);
    sound_headless_set_faults({});
    if (!c.opens) {
      // Nothing is held: the device opens again.
      SoundDevice* device = nullptr;
      EXPECT_EQ(sound_create("", &device), SOUND_OK);
      sound_release(device);
    }
    dsout_close();
  }
  log.stop();
  EXPECT_EQ(log.lines("box"), (std::vector<std::string>{"\tDSPri", "\tDS2nd", "\tstream_initialize"}));
}

int32_t mmx_feature_edx = 0;
bool id_toggles() { return true; }
CpuidRegs cpuid(uint32_t) { return {0, 0, 0, static_cast<uint32_t>(mmx_feature_edx)}; }
uint64_t rdtsc() { return 0; }
const CpuidSource fake_cpu = {id_toggles, cpuid, rdtsc};

TEST_F(Dsout, ConversionModeFollowsTheProcessorAndBothGiveTheSameBytes) {
  host_set_cpuid_source(&fake_cpu);
  for (int32_t edx : {0, 1 << 23}) {
    mmx_feature_edx = edx;
    ASSERT_TRUE(dsout_open(0, RATE_55466, 200));
    EXPECT_EQ(dsout_view().mmx, edx != 0);
    dsout_close();
  }
  host_set_cpuid_source(nullptr);
  std::vector<int32_t> mix;
  for (int32_t v : {0, 1, -1, 32767, 32768, -32768, -32769, 100000, -100000, 12345, INT32_MAX, INT32_MIN, 7})
    mix.push_back(v);
  std::vector<int16_t> scalar(mix.size()), packs(mix.size());
  dsout_convert(mix.data(), scalar.data(), static_cast<uint32_t>(mix.size()), false);
  dsout_convert(mix.data(), packs.data(), static_cast<uint32_t>(mix.size()), true);
  EXPECT_EQ(packs, scalar);
  EXPECT_EQ(scalar, (std::vector<int16_t>{0, 1, -1, 32767, 32767, -32768, -32768, 32767, -32768, 12345, 32767,
                                           -32768, 7}));
}

}  // namespace
}  // namespace dsout_test
