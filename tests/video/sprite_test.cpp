#include "video/sprite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/io_bus.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "support/temp_state_file.h"
#include "video/crtc.h"
#include "video/sprite_renderer.h"
#include "video/video.h"

namespace sprite_test {
namespace {

constexpr int32_t CYCLES_PER_SECOND = 600000;
constexpr int64_t BATCH_CYCLES = CYCLES_PER_SECOND / 600;
constexpr uint32_t VRAM_BYTES = 0x202000;
constexpr uint32_t LAYER1 = 0x40000;

int64_t now_cycles;
std::vector<int64_t> events;  // cycles at which slot 11 fired

void counted_draw_event(int32_t batch) {
  events.push_back(now_cycles);
  sprite_draw_event(batch);
}

class SpriteTest : public testing::Test {
 protected:
  void SetUp() override {
    io_map_init(latches_.data(), nullptr);
    sched_init();
    sched_cycles_per_second = CYCLES_PER_SECOND;
    sched_cycles_per_ms = CYCLES_PER_SECOND / 1000;
    settings.SpriteBoost = 0;
    state_set_checking(false);
    std::fill(std::begin(video_crtc_regs), std::end(video_crtc_regs), 0u);
    sprite_init(vram_.data() + LAYER1, sram_.data());
    sched_register(SCHED_SLOT_SPRITE, counted_draw_event);
    now_cycles = 0;
    events.clear();
  }
  void TearDown() override {
    settings.SpriteBoost = 0;
    sched_init();
  }

  // A fake core running each slice to its target.
  static void run_cycles(int64_t cycles) {
    const int64_t end = now_cycles + cycles;
    while (now_cycles < end) {
      sched_run_target();
      cpu_slice_cycles = std::min<uint32_t>(cpu_slice_budget, static_cast<uint32_t>(end - now_cycles));
      now_cycles += cpu_slice_cycles;
      sched_advance();
    }
  }
  static void run_list_to_end() { run_cycles(BATCH_CYCLES * 45); }
  // A retrace, at a slice boundary as the scheduler calls it.
  static void vsync() {
    cpu_slice_cycles = 0;
    sprite_on_vsync();
  }

  static void write_reg(uint32_t reg, uint32_t value) {
    io_out(0x450, 1, reg);
    io_out(0x452, 1, value);
  }
  static uint32_t read_reg(uint32_t reg) {
    io_out(0x450, 1, reg);
    return io_in(0x452, 1) & 0xFF;
  }
  static uint32_t shown_page() { return (video_crtc_regs[CRTC_FA1] & CRTC_FA1_SPRITE_PAGE) ? 1 : 0; }
  // Starts the controller at entry `first`.
  static void start(uint32_t first) {
    write_reg(0, first & 0xFF);
    write_reg(1, 0x80 | (first >> 8));
  }

  std::vector<uint8_t> latches_ = std::vector<uint8_t>(0x10000);
  std::vector<uint8_t> vram_ = std::vector<uint8_t>(VRAM_BYTES);
  std::vector<uint8_t> sram_ = std::vector<uint8_t>(SPRITE_RAM_SIZE);
};

TEST_F(SpriteTest, RegistersWriteAndReadAsTheTableSays) {
  struct Case {
    uint32_t reg, value;
    uint32_t SpriteRegs::*field;
    uint32_t stored;
    uint32_t read;
  };
  // Each case starts from reset.
  const Case cases[] = {
      {0, 0x23, &SpriteRegs::list_start, 0x023, 0x23},
      {1, 0x83, &SpriteRegs::list_start, 0x300, 0x83},
      {2, 0x7F, &SpriteRegs::h_offset, 0x07F, 0x7F},
      {3, 0xFF, &SpriteRegs::h_offset, 0xFF00, 1},
      {4, 0x45, &SpriteRegs::v_offset, 0x045, 0x45},
      {5, 0x01, &SpriteRegs::v_offset, 0x100, 1},
      {6, 0x80, &SpriteRegs::page_select, 1, 0x10},
      {6, 0x7F, &SpriteRegs::page_select, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg);
    sprite_reset();
    write_reg(c.reg, c.value);
    EXPECT_EQ(sprite_regs.*c.field, c.stored);
    EXPECT_EQ(read_reg(c.reg), c.read);
  }
  sprite_reset();
  write_reg(1, 0x81);
  write_reg(0, 0x23);
  EXPECT_EQ(sprite_regs.list_start, 0x123u);
  EXPECT_TRUE(sprite_enabled());
  EXPECT_EQ(read_reg(1), 0x81u);
  // A low write keeps bit 8 and clears the bits above it.
  write_reg(3, 0xFF);
  write_reg(2, 0x10);
  EXPECT_EQ(sprite_regs.h_offset, 0x110u);
  write_reg(7, 0x55);
  EXPECT_EQ(read_reg(7), 0u);
  io_out(0x450, 1, 0xFE);
  EXPECT_EQ(io_in(0x450, 1) & 0xFF, 6u);
}

TEST_F(SpriteTest, TheStatusPortShowsThePageAndTheDrawing) {
  EXPECT_EQ(io_in(0x44C, 1) & 0xFF, 0u);  // stopped
  vsync();
  EXPECT_EQ(io_in(0x44C, 1) & 0xFF, 0u);  // still stopped
  start(0);
  EXPECT_EQ(io_in(0x44C, 1) & 0xFF, 0u);  // idle until the retrace
  vsync();
  EXPECT_EQ(io_in(0x44C, 1) & 0xFF, 3u);  // drawing page 1
  run_list_to_end();
  EXPECT_EQ(io_in(0x44C, 1) & 0xFF, 1u);
  vsync();
  EXPECT_EQ(io_in(0x44C, 1) & 0xFF, 2u);  // drawing page 0
}

TEST_F(SpriteTest, RetracesSwapPagesOnlyBetweenLists) {
  start(0);
  vsync();
  EXPECT_EQ(shown_page(), 0u);
  EXPECT_EQ(sprite_regs.draw_page, 1u);
  // A retrace while the list is drawn neither swaps nor restarts.
  run_cycles(BATCH_CYCLES * 10);
  const size_t so_far = events.size();
  vsync();
  EXPECT_EQ(shown_page(), 0u);
  EXPECT_EQ(sprite_regs.draw_page, 1u);
  EXPECT_EQ(sprite_regs.busy, 1u);
  run_list_to_end();
  EXPECT_EQ(events.size(), 40u);
  EXPECT_GT(events.size(), so_far);
  EXPECT_EQ(sprite_regs.status, 1u | SPRITE_STATUS_WAITING);
  vsync();  // the finished page is shown, the other one drawn
  EXPECT_EQ(shown_page(), 1u);
  EXPECT_EQ(sprite_regs.draw_page, 0u);

  // Stopped while drawing: the list runs on to its end, then the chosen page
  // is shown once.
  write_reg(6, 0x00);
  write_reg(1, 0x00);
  vsync();
  EXPECT_EQ(shown_page(), 1u);
  run_list_to_end();
  EXPECT_EQ(sprite_regs.busy, 0u);
  vsync();
  EXPECT_EQ(shown_page(), 0u);
  EXPECT_EQ(sprite_regs.status & SPRITE_STATUS_WAITING, 0u);
  video_set_sprite_page(1);
  vsync();
  EXPECT_EQ(shown_page(), 1u);  // later retraces change nothing
}

TEST_F(SpriteTest, ListsArePacedInBatches) {
  struct Case {
    uint32_t first;
    bool boost;
    std::vector<int64_t> due;  // cycles of each event after the retrace
  };
  const int64_t boost_cycles = CYCLES_PER_SECOND / 240;
  const Case cases[] = {
      {1024 - 26, false, {BATCH_CYCLES}},
      {1023 - 26, false, {BATCH_CYCLES, 2 * BATCH_CYCLES}},
      {1024 - 60, false, {BATCH_CYCLES, 2 * BATCH_CYCLES, 3 * BATCH_CYCLES}},
      {0, true, {boost_cycles}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    sprite_reset();
    events.clear();
    settings.SpriteBoost = c.boost;
    start(c.first);
    const int64_t start_cycles = now_cycles;
    vsync();
    run_list_to_end();
    ASSERT_EQ(events.size(), c.due.size());
    for (size_t i = 0; i < events.size(); ++i) EXPECT_NEAR(events[i] - start_cycles, c.due[i], 2) << i;
    EXPECT_EQ(sprite_regs.busy, 0u);
  }
  // 40 events for a whole list.
  sprite_reset();
  events.clear();
  settings.SpriteBoost = 0;
  start(0);
  vsync();
  run_list_to_end();
  EXPECT_EQ(events.size(), 40u);
}

TEST_F(SpriteTest, TheChunkLaysOutTheRegisterRecord) {
  sprite_regs.enabled = 1;
  sprite_regs.busy = 1;
  sprite_regs.draw_page = 1;
  sprite_regs.status = 3;
  sprite_regs.list_start = 0x155;
  sprite_regs.h_offset = 0x1234;
  sprite_regs.v_offset = 0x0567;
  sprite_regs.page_select = 1;
  sprite_regs.reg_index = 5;
  sprite_set_position(0x88, 17);
  TempStateFile file;
  ASSERT_EQ(file.save(sprite_save_state), STATE_OK);
  const std::vector<StateChunk> chunks = state_chunks(read_file(file.path()));
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].name, "SPRITE");
  const std::vector<uint8_t>& record = chunks[0].data;
  ASSERT_EQ(record.size(), SPRITE_STATE_SIZE);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(record[1], 1);
  EXPECT_EQ(record[2], 0);
  const uint32_t words[] = {1, 3, 0x155, 0x1234, 0x0567, 1, 5, 0x88, 17};
  for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(le32(record, 4 + 4 * i), words[i]) << i;

  uint8_t monitor[SPRITE_STATE_SIZE];
  sprite_copy_registers(monitor);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), monitor));
}

// A state saved in the middle of a list: after the load the rest of it is
// drawn with the start and offsets the saved run latched for it, whatever
// was latched before the load (another run's list, or none). A state
// without them, as an older build wrote it, draws the rest with the values
// latched before the load.
TEST_F(SpriteTest, ALoadInTheMiddleOfAListDrawsItsRestWithTheSavedLatchedValues) {
  struct Case {
    bool latched_in_state;
    int x, y;  // the right end of the top row of the last sprite
  };
  const Case cases[] = {{true, 58 + 3 + 15, 100}, {false, 58 + 50 + 15, 100 + 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latched_in_state);
    SetUp();
    // 30 sprites of pattern 1, palette 1 entry 1 red, at x = 2i, y = 100
    // with the offsets added.
    auto put16 = [&](uint32_t at, uint16_t v) {
      sram_[at] = static_cast<uint8_t>(v);
      sram_[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    for (uint32_t i = 0; i < 30; ++i) {
      const uint32_t e = (994 + i) * 8;
      put16(e, static_cast<uint16_t>(2 * i));
      put16(e + 2, 100);
      put16(e + 4, 0x8000 | 1);
      put16(e + 6, 0x8000 | 1);
    }
    for (uint32_t b = 0; b < 128; ++b) sram_[128 + b] = 0x11;
    put16(32 + 2, 0x7C00);
    std::fill(vram_.begin(), vram_.end(), 0);
    write_reg(2, 3);  // h_offset 3
    start(994);
    vsync();
    run_cycles(BATCH_CYCLES);  // 26 done, 4 left
    ASSERT_EQ(sprite_regs.busy, 1u);

    // A schedule loads only with the machine's tick and retrace armed.
    for (int slot : {SCHED_SLOT_TICK_1MS, SCHED_SLOT_VSYNC}) {
      sched_register(slot, [](int32_t) {});
      sched_arm(slot, 0.5, 0);
    }
    TempStateFile file;
    ASSERT_TRUE(file.open_for_writing());
    ASSERT_EQ(sprite_save_state(), STATE_OK);
    ASSERT_EQ(sched_save_state(), STATE_OK);
    state_close_file();
    std::vector<StateChunk> chunks = state_chunks(read_file(file.path()));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].name, "SPRLATCH");
    if (!c.latched_in_state) {
      chunks.erase(chunks.begin() + 1);
      write_file(file.path(), compose_state_chunks(chunks));
    }

    // What the loading run latched for a list of its own.
    write_reg(2, 50);  // changes only the following list
    sprite_latched_start = 0;
    sprite_latched_hoff = 50;
    sprite_latched_voff = 7;
    sprite_reset();
    sprite_set_position(0, 0);
    ASSERT_TRUE(file.reopen_for_reading());
    ASSERT_EQ(sprite_load_state(), STATE_OK);
    ASSERT_EQ(sched_load_state(), STATE_OK);
    state_close_file();
    EXPECT_EQ(sprite_regs.busy, 1u);
    EXPECT_EQ(sprite_regs.h_offset, 3u);
    run_list_to_end();
    EXPECT_EQ(sprite_regs.busy, 0u);
    // The last entry (29) at x = 58 plus the horizontal offset on page 1;
    // nothing of it at the other case's place.
    const uint8_t* page1 = vram_.data() + LAYER1 + SPRITE_PAGE_SIZE;
    auto pixel = [&](int x, int y) { return page1[(y * 256 + x) * 2] | page1[(y * 256 + x) * 2 + 1] << 8; };
    EXPECT_EQ(pixel(c.x, c.y), 0x7C00);
    EXPECT_EQ(pixel(c.x + 1, c.y), 0);
    const Case& other = cases[&c == &cases[0] ? 1 : 0];
    EXPECT_EQ(pixel(other.x, other.y), 0);
  }
}

// The latched values' chunk keeps each field to its width; a load's
// checking pass changes nothing.
TEST_F(SpriteTest, TheLatchedValuesChunkLoadsCutToTheirWidths) {
  TempStateFile file;
  sprite_latched_start = 0x2AB;
  sprite_latched_hoff = 0x1FF;
  sprite_latched_voff = 0x123;
  ASSERT_EQ(file.save(sprite_save_state), STATE_OK);
  std::vector<StateChunk> chunks = state_chunks(read_file(file.path()));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].name, "SPRLATCH");
  ASSERT_EQ(chunks[1].data.size(), SPRITE_LATCH_STATE_SIZE);
  EXPECT_EQ(le32(chunks[1].data, 0), 0x2ABu);
  EXPECT_EQ(le32(chunks[1].data, 4), 0x1FFu);
  EXPECT_EQ(le32(chunks[1].data, 8), 0x123u);

  std::fill(chunks[1].data.begin(), chunks[1].data.end(), 0xFF);
  write_file(file.path(), compose_state_chunks(chunks));
  sprite_latched_start = sprite_latched_hoff = sprite_latched_voff = 5;
  state_set_checking(true);
  EXPECT_EQ(file.load(sprite_load_state), STATE_OK);
  state_set_checking(false);
  EXPECT_EQ(sprite_latched_start, 5u);
  EXPECT_EQ(sprite_latched_hoff, 5u);
  EXPECT_EQ(sprite_latched_voff, 5u);
  EXPECT_EQ(file.load(sprite_load_state), STATE_OK);
  EXPECT_EQ(sprite_latched_start, 0x3FFu);
  EXPECT_EQ(sprite_latched_hoff, 0xFFFFu);
  EXPECT_EQ(sprite_latched_voff, 0xFFFFu);
}

// A file of this "SPRITE" chunk and a schedule that arms the machine's
// tick and retrace, and slot 11 when sprite_armed.
void write_sprite_file(TempStateFile& file, const std::vector<uint8_t>& sprite, bool sprite_armed) {
  for (int slot : {SCHED_SLOT_TICK_1MS, SCHED_SLOT_VSYNC}) sched_register(slot, [](int32_t) {});
  std::vector<uint8_t> schedule(SCHED_STATE_SIZE, 0);
  for (int slot : {SCHED_SLOT_TICK_1MS, SCHED_SLOT_VSYNC}) put_le32(schedule, slot * 12 + 4, 1);
  if (sprite_armed) put_le32(schedule, SCHED_SLOT_SPRITE * 12 + 4, 1);
  ASSERT_TRUE(file.open_for_writing());
  ASSERT_EQ(state_write_chunk("SPRITE", sprite.data(), static_cast<uint32_t>(sprite.size()), 0), STATE_OK);
  ASSERT_EQ(state_write_chunk("SCHEDULE", schedule.data(), static_cast<uint32_t>(schedule.size()), 0), STATE_OK);
  state_close_file();
}

TEST_F(SpriteTest, ALoadMasksEachFieldAndRefusesAPositionOffTheTable) {
  TempStateFile file;
  std::vector<uint8_t> data(SPRITE_STATE_SIZE, 0xFF);
  put_le32(data, 32, 0x1000);
  put_le32(data, 36, 1024);
  write_sprite_file(file, data, true);
  ASSERT_EQ(file.load(sprite_load_state), STATE_OK);
  EXPECT_EQ(sprite_regs.enabled, 1);
  EXPECT_EQ(sprite_regs.busy, 1);
  EXPECT_EQ(sprite_regs.draw_page, 1u);
  EXPECT_EQ(sprite_regs.status, 3u);
  EXPECT_EQ(sprite_regs.list_start, 0x3FFu);
  EXPECT_EQ(sprite_regs.h_offset, 0xFFFFu);
  EXPECT_EQ(sprite_regs.v_offset, 0xFFFFu);
  EXPECT_EQ(sprite_regs.page_select, 1u);
  EXPECT_EQ(sprite_regs.reg_index, 7u);
  EXPECT_EQ(sprite_page_addr, vram_.data() + LAYER1 + SPRITE_PAGE_SIZE);
  // The rest of that list: entries 512 to 1023 of a sprite RAM full of
  // sprites; nothing outside page 1 changes.
  for (size_t i = 0; i < sram_.size(); ++i) sram_[i] = static_cast<uint8_t>(i * 29 + 5);
  for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = static_cast<uint8_t>(i * 3 + 1);
  const std::vector<uint8_t> before = vram_;
  sprite_latched_start = 0;
  sprite_latched_hoff = sprite_latched_voff = 0xFFFF;
  uint32_t pos, count;
  sprite_draw_event(9999);  // 1024 entries counted: the list is done
  sprite_get_position(&pos, &count);
  EXPECT_EQ(pos, 0x1000u);
  sprite_set_position(0x1000, 0);
  sprite_draw_event(9999);
  EXPECT_EQ(sprite_regs.busy, 0);
  sprite_get_position(&pos, &count);
  EXPECT_EQ(pos, SPRITE_TABLE_END);
  const size_t page1 = LAYER1 + SPRITE_PAGE_SIZE;
  for (size_t b = 0; b < vram_.size(); ++b) {
    if (b >= page1 && b < page1 + SPRITE_PAGE_SIZE) continue;
    ASSERT_EQ(vram_[b], before[b]) << std::hex << b;
  }

  struct Bad {
    uint32_t pos, done;
  };
  const Bad bads[] = {{0x2008, 0}, {0x0004, 0}, {0xFFFFFFF8, 0}, {0, 1025}, {0, 0xFFFFFFFF}};
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.pos);
    sprite_reset();
    sprite_set_position(0x40, 8);
    std::vector<uint8_t> chunk(SPRITE_STATE_SIZE, 0);
    chunk[0] = 1;
    put_le32(chunk, 32, b.pos);
    put_le32(chunk, 36, b.done);
    EXPECT_EQ(file.load_chunk("SPRITE", chunk, 0, sprite_load_state), STATE_ERR_INTERNAL);
    EXPECT_EQ(sprite_regs.enabled, 0);
    uint32_t pos, count;
    sprite_get_position(&pos, &count);
    EXPECT_EQ(pos, 0x40u);
    EXPECT_EQ(count, 8u);
  }
}

// A list in progress needs its drawing event: a busy controller whose file
// leaves slot 11 unarmed (or has no schedule) is refused with nothing
// changed, in the checking pass as in the load.
TEST_F(SpriteTest, ALoadBusyWithoutItsDrawingEventIsRefused) {
  TempStateFile file;
  std::vector<uint8_t> busy(SPRITE_STATE_SIZE, 0);
  busy[0] = 1;
  busy[1] = 1;
  for (bool checking : {false, true}) {
    SCOPED_TRACE(checking);
    state_set_checking(checking);
    sprite_reset();
    write_sprite_file(file, busy, false);
    EXPECT_EQ(file.load(sprite_load_state), STATE_ERR_INTERNAL);
    EXPECT_EQ(sprite_regs.busy, 0);
    EXPECT_EQ(file.load_chunk("SPRITE", busy, 0, sprite_load_state), STATE_ERR_MISSING);
    EXPECT_EQ(sprite_regs.busy, 0);
    write_sprite_file(file, busy, true);
    EXPECT_EQ(file.load(sprite_load_state), STATE_OK);
    EXPECT_EQ(sprite_regs.busy, checking ? 0 : 1);
  }
  state_set_checking(false);
}

}  // namespace
}  // namespace sprite_test
