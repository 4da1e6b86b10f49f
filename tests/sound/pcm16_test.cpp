#include "sound/pcm16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/settings.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/sound.h"
#include "sound/sound_stream.h"
#include "sound/support/wave.h"
#include "support/guest_memory.h"
#include "support/temp_state_file.h"

namespace pcm16_test {
namespace {

constexpr int32_t CYCLES_PER_SECOND = 16000000;
constexpr uint32_t BLOCK = 0x10000;  // guest address of the test's blocks

class Pcm16Test : public GuestMemoryTest {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    settings.PCM16enable = 1;
    build(false, 2);
    io_map_init(io_latches, nullptr);
    sched_init();
    sched_cycles_per_second = CYCLES_PER_SECOND;
    pic_reset();
    pcm16_init();
    // A reset keeps the rate, format, control, select, flags and both
    // register sets; the guest's writes give them their first values.
    for (uint32_t select : {1u, 0u}) {
      io_out(0x510, 1, select);
      io_out(0x512, 4, 0);
      io_out(0x514, 4, 0);
    }
    for (uint32_t port : {0x511u, 0x518u, 0x519u, 0x51Au}) io_out(port, 1, 0);
    pcm16_reset();
    pcm16_set_output_rate(44100);
    for (uint32_t i = 0; i < 0x8000; ++i) ram(BLOCK)[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  static bool armed() { return sched_slot(SCHED_SLOT_PCM16).callback != nullptr; }
  static bool irq_pending(uint32_t line) {
    uint32_t status = line < 8 ? pic_read_master_status(0x00, 1) : pic_read_slave_status(0x10, 1);
    return status & 1u << (line & 7);
  }
  // Rate, format, line, one block at address of length, then play.
  void start(uint32_t rate, uint32_t format, uint32_t address, uint32_t length, uint32_t flags = 0x02) {
    io_out(0x518, 1, rate);
    io_out(0x519, 1, format);
    io_out(0x51A, 1, 0x00);  // IRQ 4
    io_out(0x510, 1, 0);
    io_out(0x512, 2, length);
    io_out(0x514, 4, address);
    io_out(0x511, 1, flags);
    io_out(0x51C, 1, 0);
  }
  std::vector<int32_t> mix(int count) {
    std::vector<int32_t> block(static_cast<size_t>(count));
    pcm16_mix(block.data(), count);
    return block;
  }
};

TEST_F(Pcm16Test, PortsAnswerPresentOrAbsent) {
  struct Case {
    uint32_t port, present, absent;
  };
  io_out(0x510, 1, 1);
  io_out(0x512, 2, 0x1234);  // the second set only
  io_out(0x514, 4, 0xABCDE);
  io_out(0x518, 1, 0x29);
  io_out(0x519, 1, 0x18);
  io_out(0x511, 1, 0x12);
  const Case cases[] = {
      {0x510, 0x01, 0xFF}, {0x511, 0x12, 0xFF},   {0x512, 0x1234, 0xFF}, {0x513, 0, 0xFF},
      {0x514, 0xABCDE, 0xFF}, {0x517, 0, 0xFF}, {0x518, 0x29, 0xFF},   {0x519, 0x18, 0x18},
      {0x51C, 0, 0},        {0x51F, 0, 0},
  };
  for (bool present : {true, false}) {
    pcm16_present = present;
    for (const Case& k : cases) EXPECT_EQ(io_in(k.port, 4), present ? k.present : k.absent) << std::hex << k.port;
  }
  pcm16_present = true;
  EXPECT_EQ(pcm16_rate10, 55125);
  EXPECT_EQ(pcm16_count, 0u);
  EXPECT_EQ(pcm16_addr, 0u);
  EXPECT_EQ(pcm16_channels, 2);
  EXPECT_EQ(pcm16_bytes, 2);
  io_out(0x510, 1, 0);
  EXPECT_EQ(io_in(0x512, 2), 0u);
  io_out(0x512, 2, 0x55);
  EXPECT_EQ(pcm16_count, 0x55u);
  EXPECT_EQ(pcm16_count_reload, 0x55u);
  // Bit 7 of the control resets the device and reads back cleared.
  pcm16_buffered = 10;
  pcm16_stopped = false;
  io_out(0x51A, 1, 0x84);
  EXPECT_EQ(io_in(0x51A, 1), 0x04u);
  EXPECT_EQ(pcm16_control, 0x04);
  EXPECT_EQ(pcm16_buffered, 0);
  EXPECT_TRUE(pcm16_stopped);
  EXPECT_EQ(pcm16_irq_line, 15);
  io_out(0x51A, 1, 0x06);
  EXPECT_EQ(pcm16_irq_line, PCM16_NO_IRQ);
  // A new rate drops what is buffered.
  pcm16_buffered = 10;
  io_out(0x518, 1, 1);
  EXPECT_EQ(pcm16_buffered, 0);
  EXPECT_EQ(pcm16_rate10, 441000);
}

// Play arms slot 16 0.0001 s ahead; the event takes the block, raises the
// line and stops without a reload.
TEST_F(Pcm16Test, APlayWriteFetchesTheBlockOnSlot16) {
  start(1, 0x08, BLOCK, 0x7FF);
  ASSERT_TRUE(armed());
  EXPECT_EQ(sched_slot(SCHED_SLOT_PCM16).due, 1600);
  pcm16_dma_event(0);
  EXPECT_EQ(pcm16_buffered, 4096);
  EXPECT_TRUE(pcm16_active);
  EXPECT_EQ(std::memcmp(pcm16_buffer(), ram(BLOCK), 4096), 0);
  EXPECT_EQ(pcm16_addr, BLOCK + 4096);
  EXPECT_EQ(pcm16_count, 0u);
  EXPECT_TRUE(pcm16_stopped);
  EXPECT_TRUE(irq_pending(4));
  EXPECT_EQ(io_in(0x510, 1), 0x10u);
  EXPECT_EQ(io_in(0x511, 1), 0x03u);
  io_out(0x511, 1, 0x03);  // bit 0 clears the block flag
  EXPECT_EQ(io_in(0x511, 1), 0x02u);
  io_out(0x510, 1, 0);
  EXPECT_EQ(io_in(0x510, 1), 0x00u);
  // Stopped or paused, or without a length: nothing is fetched.
  pcm16_dma_event(0);
  EXPECT_EQ(pcm16_buffered, 4096);
}

// With the reload flag each block is followed by the second set's; the mixer
// asks for it once fewer than 500 bytes are left.
TEST_F(Pcm16Test, TheReloadChainFetchesWhileTheBufferRunsLow) {
  start(1, 0x08, BLOCK, 0x1FF, 0x12);  // 1024 bytes: 512 mono 16-bit frames
  io_out(0x510, 1, 1);
  io_out(0x512, 2, 0xFF);
  io_out(0x514, 4, BLOCK + 0x4000);
  pcm16_dma_event(0);
  EXPECT_EQ(pcm16_addr, BLOCK + 0x4000);
  EXPECT_EQ(pcm16_count, 0xFFu);
  EXPECT_FALSE(pcm16_stopped);
  sched_cancel(SCHED_SLOT_PCM16);
  mix(400);  // 200 frames, 400 bytes: 624 left
  EXPECT_EQ(pcm16_buffered, 624);
  EXPECT_EQ(std::memcmp(pcm16_buffer(), ram(BLOCK) + 400, 624), 0);
  EXPECT_FALSE(armed());
  mix(400);  // 224 left
  EXPECT_TRUE(armed());
  pcm16_dma_event(0);
  EXPECT_EQ(pcm16_buffered, 224 + 512);
  EXPECT_EQ(std::memcmp(pcm16_buffer() + 224, ram(BLOCK + 0x4000), 512), 0);
  EXPECT_EQ(pcm16_addr, BLOCK + 0x4000);  // and again from the second set
  // A pause stops the chain.
  io_out(0x51C, 1, 1);
  sched_cancel(SCHED_SLOT_PCM16);
  mix(1000);
  EXPECT_FALSE(armed());
}

// Each format at rate 9 (5512.5 Hz): every sample lasts eight output frames.
TEST_F(Pcm16Test, EachFormatIsResampledToTheOutputRate) {
  struct Case {
    uint32_t format;
    std::vector<uint8_t> bytes;
    int32_t left0, right0, left1, right1;
    int32_t left_over;  // the third sample of 8-bit mono plays as 0
  };
  const Case cases[] = {
      {0x20, {0x85, 0x05, 0x00, 0x00}, 5 * 32, 5 * 32, -5 * 32, -5 * 32, 2},      // sign-magnitude
      {0x00, {0x90, 0x70, 0x80, 0x80}, 16 * 32, 16 * 32, -16 * 32, -16 * 32, 2},  // unsigned mono
      {0x10, {0x90, 0x70, 0x81, 0x7F}, 16 * 32, -16 * 32, 32, -32, 0},            // unsigned stereo
      {0x08, {0x34, 0x12, 0xCC, 0xED}, 0x1234, 0x1234, -0x1234, -0x1234, 0},      // 16-bit mono
      {0x18, {0x34, 0x12, 0xCC, 0xED, 1, 0, 2, 0}, 0x1234, -0x1234, 1, 2, 0},     // 16-bit stereo
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    pcm16_reset();
    std::memcpy(ram(BLOCK), k.bytes.data(), k.bytes.size());
    start(9, k.format, BLOCK, static_cast<uint32_t>(k.bytes.size() / 2 - 1));
    pcm16_dma_event(0);
    std::vector<int32_t> out = mix(40);  // 20 frames: two samples, then silence past the buffered bytes
    for (int f = 0; f < 8; ++f) {
      EXPECT_EQ(out[2 * f], k.left0) << f;
      EXPECT_EQ(out[2 * f + 1], k.right0) << f;
      EXPECT_EQ(out[16 + 2 * f], k.left1) << f;
      EXPECT_EQ(out[17 + 2 * f], k.right1) << f;
    }
    for (int i = 32; i < 40; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(pcm16_buffered, k.left_over);
    EXPECT_EQ(pcm16_active, k.left_over != 0);
  }
}

// A stream mixed in calls of 1 to 600 frames while its buffer is kept fed:
// output frame n is input frame floor(n x ratio) counted from the stream's
// start, in every format at every rate the device offers, and the buffer
// only ever gives up whole frames.
TEST_F(Pcm16Test, ResamplingKeepsItsPlaceAcrossMixCalls) {
  struct Format {
    uint32_t value;
    int bytes, channels;
  };
  const Format formats[] = {{0x20, 1, 1}, {0x00, 1, 1}, {0x10, 1, 2}, {0x08, 2, 1}, {0x18, 2, 2}};
  const int32_t rates10[] = {480000, 441000, 320000, 220500, 192000, 160000,
                             110250, 96000,  80000,  55125,  240000, 120000};
  constexpr int OUTPUT_FRAMES = 2400;
  constexpr int32_t KEEP_FED = 8192;
  // Source byte i: neighbours differ, and so do the two sides of a frame.
  auto source = [](int64_t i) { return static_cast<uint8_t>((i * 97 + 13) % 251); };
  auto decode = [&](const Format& f, int64_t frame, int side) -> int32_t {
    const int64_t at = frame * f.bytes * f.channels + (f.channels == 2 ? side * f.bytes : 0);
    const uint8_t b = source(at);
    if (f.value == 0x20) return (b & 0x80 ? b & 0x7F : -(b & 0x7F)) * 32;
    if (f.bytes == 1) return (b - 128) * 32;
    return static_cast<int16_t>(b | source(at + 1) << 8);
  };
  for (int32_t output_rate : {44100, 22050}) {
    pcm16_set_output_rate(output_rate);
    for (const Format& f : formats) {
      for (uint32_t index = 0; index < std::size(rates10); ++index) {
        SCOPED_TRACE(testing::Message() << "output " << output_rate << ", format " << f.value << ", rate " << index);
        pcm16_reset();
        io_out(0x518, 1, index);
        io_out(0x519, 1, f.value);
        ASSERT_EQ(pcm16_rate10, rates10[index]);
        int64_t fed = 0;  // source bytes given to the buffer so far
        auto feed = [&] {
          while (pcm16_buffered < KEEP_FED) pcm16_buffer()[pcm16_buffered++] = source(fed++);
          pcm16_active = true;
        };
        feed();
        uint32_t random = index * 7919 + f.value;
        int64_t n = 0;
        while (n < OUTPUT_FRAMES) {
          random = random * 1103515245 + 12345;
          const int frames = 1 + static_cast<int>(random >> 8) % 600;
          std::vector<int32_t> out = mix(2 * frames);
          for (int i = 0; i < frames; ++i, ++n) {
            const int64_t want = n * rates10[index] / (output_rate * 10);
            ASSERT_EQ(out[2 * i], decode(f, want, 0)) << "output frame " << n;
            ASSERT_EQ(out[2 * i + 1], decode(f, want, 1)) << "output frame " << n;
          }
          ASSERT_EQ(pcm16_buffered % (f.bytes * f.channels), 0);
          feed();
        }
      }
    }
  }
}

TEST_F(Pcm16Test, OversizedBlocksAreSkippedButStillTaken) {
  struct Case {
    uint32_t length;
    int32_t buffered_before;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0},   // 8 GB: never wrapped into a small block
      {0x80000000, 0},   // 4 GB + 2
      {0x1FFFF, 0},      // exactly 256 KB
      {0xFF, 0x3FE00},   // 512 more would reach the end
  };
  for (const Case& k : cases) {
    pcm16_reset();
    pic_reset();
    start(1, 0x08, BLOCK, k.length);
    pcm16_buffered = k.buffered_before;
    pcm16_dma_event(0);
    EXPECT_EQ(pcm16_buffered, k.buffered_before) << k.length;
    EXPECT_EQ(pcm16_addr, BLOCK + 2 * k.length + 2) << k.length;
    EXPECT_TRUE(irq_pending(4));
  }
}

// A block past the end of main RAM is read on through the memory bus.
TEST_F(Pcm16Test, ABlockPastTheEndOfRamReadsThroughTheBus) {
  const uint32_t end = 2 * MB;
  std::memset(ram(end - 16), 0x42, 16);
  start(1, 0x08, end - 16, 15);  // 32 bytes
  pcm16_dma_event(0);
  ASSERT_EQ(pcm16_buffered, 32);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pcm16_buffer()[i], 0x42) << i;
  for (uint32_t i = 16; i < 32; ++i) EXPECT_EQ(pcm16_buffer()[i], mem_read(end - 16 + i, 1) & 0xFF) << i;
}

TEST_F(Pcm16Test, SelectionsFiveToSevenRaiseNoLine) {
  start(1, 0x08, BLOCK, 3);
  io_out(0x51A, 1, 0x06);
  pcm16_dma_event(0);
  EXPECT_TRUE(pcm16_irq_pending);
  for (uint32_t line = 0; line < 16; ++line) EXPECT_FALSE(irq_pending(line)) << line;
}

// The whole road: the guest's block played by DMA with reload through the
// sound stream on the virtual clock, the stream updated at random intervals
// of 1 to 40 ms, as a busy emulation thread would.
class Pcm16StreamTest : public Pcm16Test {
 protected:
  void SetUp() override {
    Pcm16Test::SetUp();
    settings.SamplingRate = 44100;
    settings.SoundbufferSize = 20;
    host_use_virtual_clock(1000);
    sound_headless_reset();
    host_cpu_features[0] = 0;  // the mix reaches the output unscaled
    sched_cycles_per_ms = CYCLES_PER_SECOND / 1000;
    ASSERT_EQ(snd_init(wave_ram_.data()), 0);
  }
  void TearDown() override {
    snd_shutdown();
    sound_headless_reset();
    host_use_real_clock();
    Pcm16Test::TearDown();
  }
  // One emulated millisecond: the scheduler's events fall due as the CPU
  // would reach them, and the host clock moves on with it.
  static void run_ms() {
    int32_t left = sched_cycles_per_ms;
    while (left > 0) {
      sched_run_target();
      cpu_slice_cycles = std::min<uint32_t>(cpu_slice_budget, static_cast<uint32_t>(left));
      left -= static_cast<int32_t>(cpu_slice_cycles);
      cpu_slice_budget = cpu_slice_cycles;
      sched_advance();
    }
    host_advance_clock(1);
  }
  std::vector<uint8_t> wave_ram_ = std::vector<uint8_t>(65536);
};

// A 441 Hz tone in a block of 500 stereo frames (five periods, 2000 bytes),
// its second set the same block: for 60 emulated seconds no frame is lost
// to silence, and what is heard is the tone frame after frame, so its pitch
// is exact.
TEST_F(Pcm16StreamTest, AFedStreamPlaysWithoutGapsAtEveryUpdateInterval) {
  constexpr int PERIOD = 100, FRAMES = 500;
  // Never 0: a silent frame can only be a gap.
  auto tone = [](int k) { return static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * (k + 0.5) / PERIOD))); };
  for (int k = 0; k < FRAMES; ++k) {
    const int16_t left = tone(k), right = static_cast<int16_t>(-tone(k));
    std::memcpy(ram(BLOCK) + 4 * k, &left, 2);
    std::memcpy(ram(BLOCK) + 4 * k + 2, &right, 2);
  }
  io_out(0x510, 1, 1);  // the second set: the same block again
  io_out(0x512, 2, 2 * FRAMES - 1);
  io_out(0x514, 4, BLOCK);
  start(1, 0x18, BLOCK, 2 * FRAMES - 1, 0x12);
  uint32_t random = 1;
  for (int ms = 0; ms < 60000;) {
    random = random * 1103515245 + 12345;
    const int interval = 1 + static_cast<int>(random >> 16) % 40;
    for (int i = 0; i < interval; ++i) run_ms();
    ms += interval;
    snd_stream_update(false);
  }
  const std::vector<uint8_t> played = sound_headless_played();
  std::vector<int16_t> s(played.size() / 2);
  std::memcpy(s.data(), played.data(), 2 * s.size());
  const size_t frames = s.size() / 2;
  size_t first = 0;
  while (first < frames && s[2 * first] == 0) ++first;
  ASSERT_LT(first, static_cast<size_t>(44100 / 10));  // the tone starts within the first blocks
  ASSERT_GT(frames - first, static_cast<size_t>(59 * 44100));
  for (size_t n = first; n < frames; ++n) {
    ASSERT_EQ(s[2 * n], tone(static_cast<int>((n - first) % PERIOD))) << "frame " << n - first;
    ASSERT_EQ(s[2 * n + 1], -tone(static_cast<int>((n - first) % PERIOD))) << "frame " << n - first;
  }
  EXPECT_DOUBLE_EQ(rising_crossing_frequency(s.data(), first, frames, 2, 44100.0), 441.0);
}

class Pcm16StateTest : public Pcm16Test {
 protected:
  TempStateFile file_;
  std::vector<uint8_t> record() {
    std::vector<uint8_t> r(PCM16_STATE_SIZE);
    le_put32(&r[4], 8);        // buffered
    le_put32(&r[12], 0x29);    // rate index
    le_put32(&r[16], 0x18);    // format
    le_put32(&r[20], 0x02);    // control: IRQ 10
    le_put32(&r[24], 1);
    le_put32(&r[28], 2);
    le_put32(&r[32], 2);
    return r;
  }
  int load(const std::vector<uint8_t>& rec, const std::vector<uint8_t>* buffered) {
    EXPECT_TRUE(file_.open_for_writing());
    state_write_chunk("PCM16", rec.data(), static_cast<uint32_t>(rec.size()), 0);
    if (buffered) state_write_chunk("PCM16b", buffered->data(), static_cast<uint32_t>(buffered->size()), 0);
    state_close_file();
    return file_.load(pcm16_load_state);
  }
};

TEST_F(Pcm16StateTest, SaveAndLoadKeepTheDeviceAndItsBuffer) {
  start(1, 0x18, BLOCK, 0x7F, 0x12);
  pcm16_dma_event(0);
  io_out(0x51A, 1, 0x03);
  ASSERT_EQ(file_.save(pcm16_save_state), STATE_OK);
  std::vector<uint8_t> saved(pcm16_buffer(), pcm16_buffer() + 256);
  pcm16_reset();
  std::memset(pcm16_buffer(), 0, 256);
  ASSERT_EQ(file_.load(pcm16_load_state), STATE_OK);
  EXPECT_EQ(pcm16_buffered, 256);
  EXPECT_TRUE(pcm16_active);
  EXPECT_EQ(std::vector<uint8_t>(pcm16_buffer(), pcm16_buffer() + 256), saved);
  EXPECT_EQ(pcm16_irq_line, 14);
  EXPECT_EQ(pcm16_channels, 2);
  EXPECT_EQ(pcm16_addr, BLOCK);  // reloaded from the second set
  EXPECT_EQ(pcm16_count, 0x7Fu);
  EXPECT_TRUE(pcm16_reload);
  EXPECT_FALSE(pcm16_stopped);
}

TEST_F(Pcm16StateTest, CraftedChunksAreMaskedOrRefused) {
  std::vector<uint8_t> crafted = record();
  le_put32(&crafted[4], 0x7FFFFFFF);
  le_put32(&crafted[8], 1);          // a rate of 0.1 Hz is not taken
  le_put32(&crafted[12], 0xFFFF);
  le_put32(&crafted[20], 0xFF);
  le_put32(&crafted[28], 9);
  le_put32(&crafted[32], 0);
  le_put32(&crafted[44], 3);         // the line comes from the control
  std::vector<uint8_t> full(PCM16_BUFFER_BYTES, 0x11);
  EXPECT_EQ(load(crafted, &full), STATE_OK);
  EXPECT_EQ(pcm16_buffered, 0x40000);
  EXPECT_EQ(pcm16_rate_index, 0xFF);
  EXPECT_EQ(pcm16_rate10, 192000);
  EXPECT_EQ(pcm16_irq_line, PCM16_NO_IRQ);
  EXPECT_EQ(pcm16_channels, 1);
  EXPECT_EQ(pcm16_bytes, 1);

  struct Case {
    std::vector<uint8_t> buffered;
    bool present;
    int result;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(8, 1), true, STATE_OK},
      {std::vector<uint8_t>(9, 1), true, STATE_ERR_INTERNAL},  // long
      {std::vector<uint8_t>(7, 1), true, STATE_ERR_INTERNAL},  // short
      {{}, false, STATE_ERR_MISSING},
  };
  // A refused buffer leaves the device as it was.
  for (const Case& k : cases) {
    std::memset(pcm16_buffer(), 0, 16);
    pcm16_buffered = 3;
    int result = load(record(), k.present ? &k.buffered : nullptr);
    EXPECT_EQ(result, k.result) << k.buffered.size();
    EXPECT_EQ(pcm16_buffered, result == STATE_OK ? 8 : 3);
    EXPECT_EQ(pcm16_buffer()[8], 0);  // nothing past the buffered bytes
  }
}

}  // namespace
}  // namespace pcm16_test
