#include "sound/realchip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/pci.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"
#include "support/temp_folder.h"

namespace realchip_test {
namespace {

constexpr uint32_t BASE = 0xFE000000;
constexpr uint32_t ADDRESS_A = BASE + 0x100, DATA_A = BASE + 0x104;
constexpr uint32_t ADDRESS_B = BASE + 0x108, DATA_B = BASE + 0x10C;
constexpr uint32_t CONTROL = BASE + 0x11C;

// A register write as the card sees it: address port, then data port.
struct RegWrite {
  bool bank_b;
  uint32_t reg, value;
  bool operator==(const RegWrite&) const = default;
};

std::vector<RegWrite> reg_writes(const std::vector<PciWrite>& writes) {
  std::vector<RegWrite> out;
  for (size_t i = 0; i + 1 < writes.size(); ++i) {
    if (writes[i].address == ADDRESS_A && writes[i + 1].address == DATA_A)
      out.push_back({false, writes[i].value, writes[i + 1].value});
    if (writes[i].address == ADDRESS_B && writes[i + 1].address == DATA_B)
      out.push_back({true, writes[i].value, writes[i + 1].value});
  }
  return out;
}

class RealChipTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    app_folder = folder_.path().string() + "/";
    host_use_virtual_clock(5000);
    pci_headless_reset();
    realchip_active = realchip_muted = false;
  }
  void TearDown() override {
    realchip_unload();
    pci_headless_reset();
    host_use_real_clock();
    realchip_active = realchip_muted = false;
  }
  void open_card(PciFakeCard fake = {}) {
    fake.bus = 1;
    fake.device = 8;
    pci_headless_set_card(fake);
    ASSERT_EQ(realchip_load(), 0);
    ASSERT_EQ(realchip_open(), 0);
  }
  TempFolder folder_;
};

TEST_F(RealChipTest, TheKeptPlaceIsLookedAtFirst) {
  settings.ROMEObusDevFunc = 0x00010800;
  open_card();
  EXPECT_EQ(pci_headless_probes(), std::vector<uint32_t>({0x140}));
}

TEST_F(RealChipTest, TheScanTriesFunctionsFastestAndKeepsThePlace) {
  PciFakeCard fake;
  fake.bus = 2;
  fake.device = 3;
  fake.function = 5;
  fake.id = 0x81216809;
  pci_headless_set_card(fake);
  ASSERT_EQ(realchip_load(), 0);
  EXPECT_EQ(realchip_find_card(), 0x21D);
  std::vector<uint32_t> probes = pci_headless_probes();
  ASSERT_EQ(probes.size(), 0x21Eu);
  for (uint32_t i = 0; i < probes.size(); ++i) ASSERT_EQ(probes[i], i);
  EXPECT_EQ(settings.ROMEObusDevFunc, 0x00020305);
}

TEST_F(RealChipTest, NoCardOrNoLibraryLeavesTheSoftwareEngine) {
  struct Case {
    bool library, function_missing, card;
    int load, open;
  };
  const Case cases[] = {
      {false, false, false, 1, 1},
      {true, true, true, 1, 1},
      {true, false, false, 0, 1},
  };
  for (const Case& k : cases) {
    pci_headless_reset();
    PciFakeCard fake;
    fake.library = k.library;
    fake.function_missing = k.function_missing;
    fake.card = k.card;
    pci_headless_set_card(fake);
    settings.ROMEObusDevFunc = 0x00010800;
    EXPECT_EQ(realchip_load(), k.load);
    EXPECT_EQ(realchip_available(), k.load == 0);
    EXPECT_EQ(realchip_open(), k.open);
    if (k.load == 0) {
      EXPECT_EQ(settings.ROMEObusDevFunc, 0);
    }
  }
}

// Opening resets the chip: carriers silenced, the reset pulse, six-channel mode.
TEST_F(RealChipTest, OpeningResetsTheChip) {
  open_card();
  std::vector<PciWrite> writes = pci_headless_writes();
  ASSERT_GE(writes.size(), 6u);
  EXPECT_EQ(reg_writes(writes).front(), (RegWrite{false, 0x07, 63}));
  EXPECT_EQ(reg_writes(writes).back(), (RegWrite{false, 0x29, 0x80}));
  std::vector<PciWrite> control;
  for (const PciWrite& w : writes)
    if (w.address == CONTROL) control.push_back(w);
  ASSERT_EQ(control.size(), 2u);
  EXPECT_EQ(control[0].value, 0u);
  EXPECT_EQ(control[1].value, 0x80u);
  EXPECT_EQ(control[1].ms - control[0].ms, 100u);
}

// A write waits in the queue until it is as old as the flush's delay.
TEST_F(RealChipTest, AQueuedWriteIsSentOnceOldEnough) {
  open_card();
  const size_t before = pci_headless_writes().size();
  realchip_queue_write_b(0x30, 0x71);
  host_advance_clock(79);
  realchip_flush(80);
  EXPECT_EQ(pci_headless_writes().size(), before);
  EXPECT_EQ(realchip_queued(), 1u);
  host_advance_clock(1);
  realchip_flush(80);
  std::vector<PciWrite> writes = pci_headless_writes();
  ASSERT_EQ(writes.size(), before + 2);
  EXPECT_EQ(reg_writes(writes).back(), (RegWrite{true, 0x30, 0x71}));
  EXPECT_EQ(realchip_queued(), 0u);
}

// Algorithm 4 on the second bank's channel 2 (channel 5) makes operators 2
// and 4 its carriers, which a reset then silences.
TEST_F(RealChipTest, CarrierMasksFollowTheAlgorithmAndAreSilenced) {
  open_card();
  realchip_queue_write_b(0xB1, 0x04);
  realchip_queue_write_a(0xB0, 0x07);
  realchip_flush(0);
  EXPECT_EQ(realchip_carrier_mask(5), 12);
  EXPECT_EQ(realchip_carrier_mask(0), 15);
  const size_t before = pci_headless_writes().size();
  realchip_reset();
  std::vector<PciWrite> all = pci_headless_writes();
  std::vector<RegWrite> silencing = reg_writes(std::vector<PciWrite>(all.begin() + before, all.end()));
  const std::vector<RegWrite> want = {
      {false, 0x07, 63}, {false, 0x40, 127}, {false, 0x44, 127}, {false, 0x48, 127}, {false, 0x4C, 127},
      {true, 0x49, 127}, {true, 0x4D, 127},  {false, 0x29, 0x80},
  };
  EXPECT_EQ(silencing, want);
}

TEST_F(RealChipTest, MuteQueuesKeyOffsAndResyncTheRegisterImage) {
  open_card();
  ym2612_destroy();  // one engine at a time: none left by another test
  ASSERT_EQ(ym2612_create(SND_FM_CLOCK, 44100), 0);
  ym2612_write(0, 0x27);
  ym2612_write(1, 0x3F);
  ym2612_write(2, 0x31);
  ym2612_write(3, 0x22);
  realchip_active = true;
  snd_mute_real_chip();
  snd_mute_real_chip();  // once
  EXPECT_EQ(realchip_queued(), 6u);
  snd_resync_real_chip();
  const size_t before = pci_headless_writes().size();
  realchip_flush(0);
  std::vector<PciWrite> all = pci_headless_writes();
  std::vector<RegWrite> sent = reg_writes(std::vector<PciWrite>(all.begin() + before, all.end()));
  const uint32_t image = 0xB6 - 0x30 + 1;
  ASSERT_EQ(sent.size(), 6 + 6 + 2 * image + 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sent[i].reg, 0x28u) << i;
  EXPECT_EQ(sent[1].value, 1u);
  EXPECT_EQ(sent[3].value, 4u);
  EXPECT_EQ(sent[12], (RegWrite{false, 0x30, ym2612_read_reg(0x30)}));
  EXPECT_EQ(sent[13], (RegWrite{true, 0x30, 0}));
  EXPECT_EQ(sent[15], (RegWrite{true, 0x31, 0x22}));  // each register to both banks in turn
  EXPECT_EQ(sent.back(), (RegWrite{false, 0x27, 0x00}));  // only bits 7-6 of 0x3F
  snd_resync_real_chip();  // not muted: nothing
  EXPECT_EQ(realchip_queued(), 0u);
  ym2612_destroy();
}

// The GUI thread pauses and resumes while the emulation thread updates the
// stream: however the calls meet, each pause silences the chip once and
// each resume re-sends it once.
TEST_F(RealChipTest, PausesFromTwoThreadsSilenceAndResendOnce) {
  static_assert(std::is_same_v<decltype(realchip_muted), std::atomic<bool>>);
  open_card();
  ym2612_destroy();  // one engine at a time: none left by another test
  ASSERT_EQ(ym2612_create(SND_FM_CLOCK, 44100), 0);
  realchip_active = true;
  constexpr uint32_t RESEND = 6 + 2 * (0xB6 - 0x30 + 1) + 1;
  for (int round = 0; round < 100; ++round) {
    const std::pair<void (*)(), uint32_t> steps[] = {{snd_mute_real_chip, 6}, {snd_resync_real_chip, RESEND}};
    for (auto [call, queued] : steps) {
      std::atomic<int> ready{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t)
        threads.emplace_back([&ready, call] {
          ready.fetch_add(1);
          while (ready.load() < 2) {
          }
          call();
        });
      for (std::thread& t : threads) t.join();
      ASSERT_EQ(realchip_queued(), queued) << "round " << round;
      realchip_flush(0);
    }
  }
  ym2612_destroy();
}

// A busy bit that never clears: the wait gives up after 10 ms and the card
// counts as gone.
TEST_F(RealChipTest, AStuckBusyBitEndsTheCardsWrites) {
  PciFakeCard fake;
  fake.busy_reads = 0xFFFFFFFF;
  const uint32_t start = host_time_ms();
  open_card(fake);
  EXPECT_EQ(host_time_ms() - start, 10u + 2 * 100);  // the give-up, then the reset pulse
  const std::vector<PciWrite> writes = pci_headless_writes();
  ASSERT_EQ(writes.size(), 3u);  // the first address write went, the rest were not waited for
  EXPECT_EQ(writes[0].address, ADDRESS_A);
  realchip_queue_write_a(0x30, 1);
  host_advance_clock(1000);
  realchip_flush(80);
  EXPECT_EQ(pci_headless_writes().size(), 3u);
  EXPECT_NE(read_file(folder_.file("debug.log")).find("busy"), std::string::npos);
}

}  // namespace
}  // namespace realchip_test
