/*
 * Checks the sound layer on its headless backend under a virtual clock that moves only when a test
 * advances it, so cursor positions come out as exact byte counts. The fixture opens a device and a
 * looping buffer; tests write through lock and unlock, advance the clock, and read back cursors,
 * unlocked blocks or played bytes. The last test leaves the fixture aside and goes through
 * gui_init and gui_shutdown to the WAV and log files.
 */
#include "platform/sound.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/host.h"
#include "support/temp_folder.h"

namespace sound_test {
namespace {

constexpr int RATE = 1000;            // 4 bytes a millisecond: easy cursor sums
// Offsets stay below this size: 400 itself is refused both by a lock and by setting the play
// cursor.
constexpr uint32_t BUFFER_BYTES = 400;  // 100 ms

class SoundTest : public testing::Test {
 protected:
  void SetUp() override {
    host_use_virtual_clock(5000);
    sound_headless_reset();
  }
  void TearDown() override {
    // Also runs with device_ null, as the device list test leaves it.
    sound_release(device_);
    sound_headless_reset();
    host_use_real_clock();
  }
  void open() {
    // A failing ASSERT returns from open() only, and the calling test goes on.
    ASSERT_EQ(sound_create("", &device_), SOUND_OK);
    ASSERT_EQ(sound_get_caps(device_), SOUND_OK);
    ASSERT_EQ(sound_set_cooperative_level(device_, 0), SOUND_OK);
    ASSERT_EQ(sound_set_primary_format(device_, RATE), SOUND_OK);
    ASSERT_EQ(sound_create_buffer(device_, BUFFER_BYTES, RATE, &buffer_), SOUND_OK);
  }
  // Checks with EXPECT because ASSERT returns without a value and does not compile in a function
  // that returns one.
  uint32_t play_cursor() {
    uint32_t play = 0, write = 0;
    EXPECT_EQ(sound_get_position(buffer_, &play, &write), SOUND_OK);
    return play;
  }
  // Writes value into every byte of [offset, offset + bytes).
  void fill(uint32_t offset, uint32_t bytes, uint8_t value) {
    uint8_t *a, *b;
    uint32_t na, nb;
    ASSERT_EQ(sound_lock(buffer_, offset, bytes, &a, &na, &b, &nb), SOUND_OK);
    std::memset(a, value, na);
    // The second region is there only for a range that runs past the end, so b may be null.
    if (b) std::memset(b, value, nb);
    ASSERT_EQ(sound_unlock(buffer_, a, na, b, nb), SOUND_OK);
  }

  SoundDevice* device_ = nullptr;
  SoundBuffer* buffer_ = nullptr;
};

TEST_F(SoundTest, DeviceListStartsWithTheDefaultWithoutIdentifier) {
  sound_headless_set_devices({"Speakers", "Headphones"});
  std::vector<SoundDeviceInfo> list = sound_list_devices();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0].name.empty());
  EXPECT_TRUE(list[0].id.empty());
  EXPECT_EQ(list[1].name, "Speakers");
  EXPECT_EQ(list[2].id, "Headphones");
  EXPECT_EQ(sound_create("Headphones", &device_), SOUND_OK);
  sound_release(device_);
  // Without this TearDown would release the same device twice if the next create left the pointer
  // alone, and the check for null below would prove nothing.
  device_ = nullptr;
  EXPECT_NE(sound_create("Nowhere", &device_), SOUND_OK);
  EXPECT_EQ(device_, nullptr);
}

TEST_F(SoundTest, CreationFaultsPerDeviceAndForTheBuffer) {
  sound_headless_set_devices({"Speakers"});
  SoundFaults faults;
  // Counts places in the device list: 0 is the default and 1 is Speakers.
  faults.fail_create = {1};
  sound_headless_set_faults(faults);
  EXPECT_EQ(sound_create("Speakers", &device_), SOUND_ERR_FAILED);
  ASSERT_EQ(sound_create("", &device_), SOUND_OK);  // the default still opens
  faults.fail_buffer = true;
  sound_headless_set_faults(faults);
  EXPECT_EQ(sound_create_buffer(device_, BUFFER_BYTES, RATE, &buffer_), SOUND_ERR_FAILED);
  EXPECT_EQ(buffer_, nullptr);
}

TEST_F(SoundTest, PlayCursorFollowsTheClockAndStopKeepsIt) {
  open();
  // The write cursor runs 40 bytes ahead: 30 ms of play give 120 and 160.
  sound_headless_set_write_lead(40);
  host_advance_clock(30);
  EXPECT_EQ(play_cursor(), 0u);  // not playing yet
  ASSERT_EQ(sound_play(buffer_), SOUND_OK);
  host_advance_clock(30);
  uint32_t play, write;
  ASSERT_EQ(sound_get_position(buffer_, &play, &write), SOUND_OK);
  EXPECT_EQ(play, 120u);
  EXPECT_EQ(write, 160u);
  host_advance_clock(80);  // wraps: 440 bytes
  EXPECT_EQ(play_cursor(), 40u);
  ASSERT_EQ(sound_stop(buffer_), SOUND_OK);
  // Stopped time must not count. The cursor goes on from 40 by 10 * 4 bytes to 80; counting the 50
  // ms as well would give 280.
  host_advance_clock(50);
  EXPECT_EQ(play_cursor(), 40u);
  ASSERT_EQ(sound_play(buffer_), SOUND_OK);
  host_advance_clock(10);
  EXPECT_EQ(play_cursor(), 80u);
}

TEST_F(SoundTest, LockingAcrossTheEndGivesTwoRegions) {
  open();
  uint8_t *a, *b;
  uint32_t na, nb;
  // Bytes 360 to 399 make the first region, 400 - 360 = 40, and the other 60 go on from offset 0.
  ASSERT_EQ(sound_lock(buffer_, 360, 100, &a, &na, &b, &nb), SOUND_OK);
  EXPECT_EQ(na, 40u);
  EXPECT_EQ(nb, 60u);
  ASSERT_NE(b, nullptr);
  std::memset(a, 1, na);
  std::memset(b, 2, nb);
  ASSERT_EQ(sound_unlock(buffer_, a, na, b, nb), SOUND_OK);
  std::vector<SoundBlock> blocks = sound_headless_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].offset, 360u);
  EXPECT_EQ(blocks[0].bytes, std::vector<uint8_t>(40, 1));
  EXPECT_EQ(blocks[1].offset, 0u);
  EXPECT_EQ(blocks[1].bytes, std::vector<uint8_t>(60, 2));
  EXPECT_EQ(sound_lock(buffer_, 400, 4, &a, &na, &b, &nb), SOUND_ERR_INVALID);
}

TEST_F(SoundTest, BufferLostOnTheNthLockUntilRestored) {
  open();
  fill(0, 8, 7);
  SoundFaults faults;
  // Counts locks from the moment the faults are set: the one inside fill() does not count, so the
  // next lock works and the one after it loses the buffer.
  faults.lost_on_lock = 2;
  sound_headless_set_faults(faults);
  uint8_t *a, *b;
  uint32_t na, nb;
  ASSERT_EQ(sound_lock(buffer_, 0, 4, &a, &na, &b, &nb), SOUND_OK);
  ASSERT_EQ(sound_unlock(buffer_, a, na, b, nb), SOUND_OK);
  EXPECT_EQ(sound_lock(buffer_, 0, 4, &a, &na, &b, &nb), SOUND_ERR_BUFFER_LOST);
  EXPECT_EQ(sound_play(buffer_), SOUND_ERR_BUFFER_LOST);
  ASSERT_EQ(sound_restore(buffer_), SOUND_OK);
  ASSERT_EQ(sound_lock(buffer_, 0, 4, &a, &na, &b, &nb), SOUND_OK);
  EXPECT_EQ(a[0], 0);  // the memory came back empty
  sound_unlock(buffer_, a, na, b, nb);
}

TEST_F(SoundTest, CursorReadFault) {
  open();
  SoundFaults faults;
  faults.fail_position = true;
  sound_headless_set_faults(faults);
  uint32_t play, write;
  EXPECT_EQ(sound_get_position(buffer_, &play, &write), SOUND_ERR_FAILED);
}

// A writer that stops feeding the buffer: the listener hears the old
// contents again.
// The play cursor can be set; the clock moves it on from there.
TEST_F(SoundTest, PlayPositionIsSet) {
  open();
  ASSERT_EQ(sound_play(buffer_), SOUND_OK);
  host_advance_clock(30);
  EXPECT_EQ(play_cursor(), 120u);
  EXPECT_EQ(sound_set_position(buffer_, 8), SOUND_OK);
  EXPECT_EQ(play_cursor(), 8u);
  host_advance_clock(10);
  EXPECT_EQ(play_cursor(), 48u);
  EXPECT_EQ(sound_set_position(buffer_, BUFFER_BYTES), SOUND_ERR_INVALID);
  // Inside the buffer but not on a 4-byte frame.
  EXPECT_EQ(sound_set_position(buffer_, 2), SOUND_ERR_INVALID);
}

TEST_F(SoundTest, CooperativeLevelsAndThePrimaryBufferFailOnRequest) {
  SoundFaults faults;
  faults.fail_levels = {SOUND_LEVEL_PRIORITY};
  faults.fail_primary = true;
  sound_headless_set_faults(faults);
  ASSERT_EQ(sound_create("", &device_), SOUND_OK);
  EXPECT_EQ(sound_set_cooperative_level(device_, 0, SOUND_LEVEL_PRIORITY), SOUND_ERR_FAILED);
  EXPECT_EQ(sound_set_cooperative_level(device_, 0, SOUND_LEVEL_NORMAL), SOUND_OK);
  EXPECT_EQ(sound_create_primary_buffer(device_), SOUND_ERR_FAILED);
  sound_headless_set_faults({});
  EXPECT_EQ(sound_set_cooperative_level(device_, 0, SOUND_LEVEL_PRIORITY), SOUND_OK);
  EXPECT_EQ(sound_create_primary_buffer(device_), SOUND_OK);
}

TEST_F(SoundTest, PlayedBytesFollowTheCursorAndAStallReplays) {
  open();
  fill(0, 200, 1);
  fill(200, 200, 2);
  ASSERT_EQ(sound_play(buffer_), SOUND_OK);
  host_advance_clock(50);
  // The cursor stands at 200, so the 3s overwrite a half already played. The next 600 bytes are
  // the 2s, the 3s and, as nothing refills the second half, the 2s again: 800 bytes in all.
  fill(0, 200, 3);
  host_advance_clock(150);
  std::vector<uint8_t> want(200, 1);
  want.insert(want.end(), 200, 2);
  want.insert(want.end(), 200, 3);
  want.insert(want.end(), 200, 2);
  EXPECT_EQ(sound_headless_played(), want);
}

TEST(SoundShutdownTest, UnlockedBlocksBecomeAWavAndAreLogged) {
  TempFolder dir;
  std::string wav = dir.file("out.wav");
  std::string log = dir.file("log.txt");
  setenv("RYT_HEADLESS_AUDIO", wav.c_str(), 1);
  setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
  gui_init();
  SoundDevice* device;
  SoundBuffer* buffer;
  ASSERT_EQ(sound_create("", &device), SOUND_OK);
  ASSERT_EQ(sound_create_buffer(device, 16, 22050, &buffer), SOUND_OK);
  uint8_t *a, *b;
  uint32_t na, nb;
  // In a 16-byte buffer this wraps: 8 bytes from offset 8, then 4 from offset 0. The file keeps
  // the order of the regions, so the 0x80 bytes come last although they lie first in the buffer.
  ASSERT_EQ(sound_lock(buffer, 8, 12, &a, &na, &b, &nb), SOUND_OK);
  for (uint32_t i = 0; i < na; ++i) a[i] = static_cast<uint8_t>(i);
  for (uint32_t i = 0; i < nb; ++i) b[i] = static_cast<uint8_t>(0x80 + i);
  ASSERT_EQ(sound_unlock(buffer, a, na, b, nb), SOUND_OK);
  gui_shutdown();  // shuts the sound output down too
  unsetenv("RYT_HEADLESS_AUDIO");
  unsetenv("RYT_HEADLESS_LOG");

  std::string file = read_file(wav);
  ASSERT_EQ(file.size(), 44u + 12);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    // The cast to uint8_t keeps a byte such as 0x83 from being sign-extended over the higher
    // bytes.
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(file[at + i])) << (8 * i);
    return v;
  };
  EXPECT_EQ(le(20, 2), 1u);
  EXPECT_EQ(le(22, 2), 2u);
  EXPECT_EQ(le(24, 4), 22050u);
  EXPECT_EQ(le(28, 4), 88200u);
  EXPECT_EQ(le(32, 2), 4u);
  EXPECT_EQ(le(34, 2), 16u);
  EXPECT_EQ(le(40, 4), 12u);
  EXPECT_EQ(le(44, 4), 0x03020100u);
  EXPECT_EQ(le(52, 4), 0x83828180u);
  EXPECT_NE(read_file(log).find("audio\t22050 Hz, 12 bytes\n"), std::string::npos) << read_file(log);
}

}  // namespace
}  // namespace sound_test
