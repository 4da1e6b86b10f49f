// plvxx21's graphic display controller: commands and parameters, status
// and read-back, the figures it draws (lines, arcs, rectangles, graphic
// characters, word writes) and the per-line table of the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "plugins/pdx/display/graphic_controller.h"
#include "support/thread_state.h"
#include "tests/pdx/display_fixture.h"

namespace graphic_controller_test {
namespace {

using Dots = std::set<std::pair<int, int>>;

// A straight line by stepping x and y themselves.
Dots straight_line(int x0, int y0, int dx, int dy) {
  int major = std::max(std::abs(dx), std::abs(dy)), minor = std::min(std::abs(dx), std::abs(dy));
  bool x_major = std::abs(dx) >= std::abs(dy);
  int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  int e = 2 * minor - major, x = x0, y = y0;
  Dots dots;
  for (int i = 0; i < major; ++i) {
    dots.insert({x, y});
    if (e >= 0) {
      x += sx;
      y += sy;
      e += 2 * minor - 2 * major;
    } else {
      (x_major ? x : y) += x_major ? sx : sy;
      e += 2 * minor;
    }
  }
  dots.insert({x, y});
  return dots;
}

// The direction whose major and diagonal steps lead from the start to
// (dx, dy).
uint8_t octant(int dx, int dy) {
  bool x_major = std::abs(dx) > std::abs(dy);
  if (!x_major) {
    if (dy > 0) return dx >= 0 ? 0 : 7;
    return dx >= 0 ? 3 : 4;
  }
  if (dx > 0) return dy >= 0 ? 1 : 2;
  return dy < 0 ? 5 : 6;
}

struct GdcHost : DisplayHost {
  GdcHost() { gdc.command(0x78, {0xFF, 0xFF}); }  // a solid line pattern
  GdcDriver gdc{host};
  uint8_t status() { return host.in(0xA0); }
  // Draws a line as software would program the controller for it.
  void line(uint32_t plane, int x, int y, int dx, int dy) {
    int major = std::max(std::abs(dx), std::abs(dy)), minor = std::min(std::abs(dx), std::abs(dy));
    gdc.cursor(plane, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    gdc.figs(static_cast<uint8_t>(0x08 | octant(dx, dy)), static_cast<uint32_t>(major), 2 * minor - major,
             2 * (minor - major), 2 * minor);
    gdc.command(0x6C);
  }
  const uint32_t* table() {
    uint32_t lines;
    host.frame(&lines);
    return host.display_record().line_table;
  }
};

TEST(GraphicController, LinesInEveryDirectionAreStraight) {
  const std::pair<int, int> ends[] = {{5, 17}, {17, 5}, {17, -5}, {5, -17}, {-5, -17}, {-17, -5}, {-17, 5}, {-5, 17}};
  for (auto [dx, dy] : ends) {
    SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
    GdcHost display;
    ASSERT_TRUE(display.loaded);
    display.line(1, 100, 100, dx, dy);
    EXPECT_EQ(display.gdc.dots(1), straight_line(100, 100, dx, dy));
    EXPECT_TRUE(display.gdc.dots(0).empty());
  }
}

TEST(GraphicController, LinePatternAndSingleDot) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  display.gdc.command(0x78, {0x55, 0x55});  // pattern: even dots
  display.line(0, 16, 4, 9, 0);
  EXPECT_EQ(display.gdc.dots(0), (Dots{{16, 4}, {18, 4}, {20, 4}, {22, 4}, {24, 4}}));
  display.gdc.command(0x78, {0xFF, 0xFF});
  display.line(2, 7, 300, 0, 0);  // DC 0: the final dot alone
  EXPECT_EQ(display.gdc.dots(2), (Dots{{7, 300}}));
}

TEST(GraphicController, StatusShowsDrawingForThreeReads) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  EXPECT_EQ(display.status() & 0x0D, 0x04);
  display.line(0, 0, 0, 3, 1);
  EXPECT_EQ(display.status() & 0x0D, 0x0C);
  EXPECT_EQ(display.status() & 0x0D, 0x0C);
  EXPECT_EQ(display.status() & 0x0D, 0x0C);
  EXPECT_EQ(display.status() & 0x0D, 0x04);
}

TEST(GraphicController, CurdReadsFiveBytesThenFF) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  display.gdc.command(0x70, {0x45, 0x23, 0x01, 0x20});  // area 0 starts at 12345h
  display.gdc.command(0xE0);
  const uint8_t expected[] = {0x28, 0x1A, 0, 0, 0, 0xFF};
  for (uint8_t byte : expected) {
    EXPECT_EQ(display.status() & 0x01, byte == 0xFF ? 0 : 1);
    EXPECT_EQ(display.host.in(0xA2), byte);
  }
}

TEST(GraphicController, GraphicCharacterFromParameterRam) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  const uint8_t rows[8] = {0x81, 0x42, 0x24, 0x18, 0x11, 0x22, 0x44, 0x88};
  display.gdc.command(0x78, {rows[0], rows[1], rows[2], rows[3], 0, 0, 0, 0});
  display.gdc.command(0x7C, {rows[4], rows[5], rows[6], rows[7], 0xEE});  // the fifth byte is past the RAM
  display.gdc.cursor(0, 40, 50);
  display.gdc.figs(0x10 | 2, 8, 8);  // eight rows of eight dots, rightwards, rows going up
  display.gdc.command(0x68);
  Dots expected;
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k)
      if (rows[7 - r] >> k & 1) expected.insert({40 + k, 50 - r});
  EXPECT_EQ(display.gdc.dots(0), expected);
  // The fifth byte of 7Ch went nowhere: CURD still reads area 0 as zero.
  display.gdc.command(0xE0);
  EXPECT_EQ(display.host.in(0xA2), 0);

  // Slanted, two full rows of three dots.
  display.gdc.command(0x78, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
  display.gdc.cursor(1, 100, 100);
  display.gdc.figs(0x90 | 2, 2, 3);
  display.gdc.command(0x68);
  EXPECT_EQ(display.gdc.dots(1), (Dots{{100, 100}, {101, 100}, {102, 100}, {103, 99}, {102, 99}, {101, 99}}));
  // A width below 1 draws the final dot of each row only (the third row,
  // byte 13, is empty).
  display.gdc.cursor(2, 200, 200);
  display.gdc.figs(0x10 | 2, 3, 0);
  display.gdc.command(0x68);
  EXPECT_EQ(display.gdc.dots(2), (Dots{{200, 200}, {200, 199}}));
}

TEST(GraphicController, RectanglesAndTheirSkippedSides) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  display.gdc.cursor(0, 10, 10);
  display.gdc.figs(0x40, 0, 3, 5);  // down 3, right 5, up 3, left 5
  display.gdc.command(0x6C);
  Dots outline;
  for (int x = 10; x <= 15; ++x) outline.insert({x, 10}), outline.insert({x, 13});
  for (int y = 10; y <= 13; ++y) outline.insert({10, y}), outline.insert({15, y});
  EXPECT_EQ(display.gdc.dots(0), outline);
  display.gdc.cursor(1, 10, 10);
  display.gdc.figs(0x40, 0, 3, 0x2005);  // D2 bit 13: the two sides of D only
  display.gdc.command(0x6C);
  EXPECT_EQ(display.gdc.dots(1), (Dots{{10, 10}, {10, 11}, {10, 12}, {10, 13}}));
}

TEST(GraphicController, ArcsFollowTheCircle) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  const int r = 40;
  uint32_t dc = static_cast<uint32_t>(r / std::sqrt(2.0));
  display.gdc.cursor(0, 300, 100);  // the top of a circle round (300, 140), rightwards
  display.gdc.figs(0x20 | 1, dc, r - 1, 2 * (r - 1), -1);
  display.gdc.command(0x6C);
  Dots dots = display.gdc.dots(0);
  EXPECT_EQ(dots.size(), dc + 1);
  for (auto [x, y] : dots) {
    double distance = std::hypot(x - 300.0, y - 140.0);
    EXPECT_NEAR(distance, r, 1.5) << x << "," << y;
  }
}

TEST(GraphicController, WordWritesInTheirFourModes) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  display.gdc.cursor(0, 0, 0);
  display.gdc.figs(0x02, 2);  // two words rightwards
  display.gdc.command(0x20, {0x0F, 0xF0});
  display.gdc.cursor(0, 0, 0);
  display.gdc.figs(0x02, 1);
  display.gdc.command(0x21, {0xFF, 0x00});
  EXPECT_EQ(display.gdc.plane_byte(0, 0), 0xF0);
  display.gdc.cursor(0, 0, 0);
  display.gdc.command(0x22, {0x30, 0x00});
  display.gdc.cursor(0, 0, 0);
  display.gdc.command(0x23, {0x01, 0x01});
  const uint8_t expected[] = {0xC1, 0xF1, 0x0F, 0xF0, 0x00};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(display.gdc.plane_byte(0, i), expected[i]) << i;
}

TEST(GraphicController, DisplayTableFromAreasPitchRepeatAndMode) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  display.gdc.command(0x0D);  // graphic display on
  // Area 0: 100h words, 3 lines; area 1: 2000h, 2 lines; area 2 (its
  // first word is the line pattern FFFFh) fills the rest.
  display.gdc.command(0x70, {0x00, 0x01, 0x30, 0x00, 0x00, 0x20, 0x20, 0x00});
  const uint32_t* table = display.table();
  const uint32_t plain[] = {0x200, 0x250, 0x2A0, 0x4000, 0x4050, 0x1FFFE, 0x1FFFE + 80};
  for (size_t y = 0; y < std::size(plain); ++y) EXPECT_EQ(table[y], plain[y]) << y;
  EXPECT_EQ(table[399], 0x1FFFEu + 80 * 394);
  EXPECT_EQ(table[400], 0xFFFFFFFFu);

  display.gdc.command(0x4B, {0x01});  // every line twice
  display.gdc.command(0x47, {0x50});  // pitch 80 words
  table = display.table();
  const uint32_t repeated[] = {0x200, 0x200, 0x2A0, 0x4000, 0x4000};
  for (size_t y = 0; y < std::size(repeated); ++y) EXPECT_EQ(table[y], repeated[y]) << y;

  // Mode bit 2 is not a source of rebuilding; the next mark takes it.
  display.host.out(0x68, 0x05);
  table = display.table();
  EXPECT_EQ(table[1], 0x200u);
  display.host.event(EVENT_DISPLAY_REFRESH);
  table = display.table();
  EXPECT_EQ(table[1], 0xFFFFFFFFu);
  EXPECT_EQ(table[2], 0x2A0u);

  display.host.out(0x68, 0x04);
  display.host.out(0x68, 0x09);  // bit 4 (and 26): start addresses as they are
  display.host.out(0x6A, 0x83);
  display.host.out(0x6A, 0x85);  // bit 28: the pitch as it is
  table = display.table();
  const uint32_t lores[] = {0x100, 0x100, 0x150, 0x2000, 0x2000};
  for (size_t y = 0; y < std::size(lores); ++y) EXPECT_EQ(table[y], lores[y]) << y;
}

// The table as the host's display reads it on its own thread: under the
// record's lock, which rebuilds it when marked.
std::vector<uint32_t> display_table(PilvoxHost& host) {
  DisplayAreaRecord& record = host.display_record();
  record.lock(&record);
  std::vector<uint32_t> table(record.line_table, record.line_table + *record.line_count);
  record.unlock(&record);
  return table;
}

// One round of port writes takes the controller from one whole state to
// the other: the pitch, then the first display area byte by byte. The
// writes go straight to the controller's port handler, as the host's
// emulation thread makes them, without the host's log between them.
struct TableState {
  uint8_t pitch;
  uint8_t area[4];
};
constexpr TableState STATE_A = {0x28, {0x00, 0x01, 0x00, 0x19}};  // 100h words, 400 lines
constexpr TableState STATE_B = {0x50, {0x45, 0x23, 0x31, 0x0A}};  // 12345h words, 163 lines

struct GdcPorts {
  explicit GdcPorts(PilvoxHost& host) {
    for (const PortHandler& handler : host.write_ranges())
      if (handler.object == host.instance(MT_GRAPHICS)) write = handler;
  }
  void out(uint32_t port, uint8_t value) { write.fn(write.object, port, 1, &value); }
  void round(const TableState& to) {
    out(0xA2, 0x47);
    out(0xA0, to.pitch);
    out(0xA2, 0x70);
    for (uint8_t byte : to.area) out(0xA0, byte);
  }
  PortHandler write{};
};

// The tables of every state a round passes through, from the one it
// starts in to the one it ends in, as a host built them one write at a time.
std::vector<std::vector<uint32_t>> round_tables(const TableState& from, const TableState& to) {
  GdcHost display;
  GdcPorts ports(display.host);
  ports.out(0xA2, 0x0D);
  ports.round(from);
  std::vector<std::vector<uint32_t>> tables = {display_table(display.host)};
  ports.out(0xA2, 0x47);
  ports.out(0xA0, to.pitch);
  tables.push_back(display_table(display.host));
  ports.out(0xA2, 0x70);
  for (uint8_t byte : to.area) {
    ports.out(0xA0, byte);
    tables.push_back(display_table(display.host));
  }
  return tables;
}

// The host's display thread reads the table while the emulation thread
// programs the controller: the table it reads is built from one whole
// state, as no port write changes what it is built from while the display
// holds the record's lock, and its next read shows the writes made since.
// The display takes the lock, the emulation thread is let go on a round of
// writes, and the test waits until that thread has either finished the
// round or sleeps on the lock: a write that passes the display's lock fails
// every run.
TEST(GraphicController, TheDisplayThreadReadsOnlyTablesOfWholeStates) {
  const std::vector<std::vector<uint32_t>> to_b = round_tables(STATE_A, STATE_B);
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  GdcPorts ports(display.host);
  ASSERT_NE(ports.write.fn, nullptr);
  ports.out(0xA2, 0x0D);
  ports.round(STATE_A);
  ASSERT_EQ(display_table(display.host), to_b.front());
  std::atomic<long> writer_id{0};
  std::atomic<bool> go{false}, finished{false};
  std::jthread emulation([&] {
    writer_id = this_thread_kernel_id();
    while (!go) std::this_thread::yield();
    ports.round(STATE_B);
    finished = true;
  });
  ASSERT_TRUE(wait_for([&] { return writer_id != 0; }));
  DisplayAreaRecord& record = display.host.display_record();
  record.lock(&record);
  go = true;
  bool settled = wait_for([&] { return finished || thread_is_asleep(writer_id); });
  bool written_meanwhile = finished;
  std::vector<uint32_t> held(record.line_table, record.line_table + *record.line_count);
  record.unlock(&record);
  emulation.join();
  EXPECT_TRUE(settled);
  EXPECT_FALSE(written_meanwhile) << "a port write passed the display's lock";
  EXPECT_EQ(held, to_b.front());
  EXPECT_EQ(display_table(display.host), to_b.back());
}

TEST(GraphicController, DisplayOffCommandsAndPages) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  display.gdc.command(0x6B);
  EXPECT_EQ(display.last_mode(), "03030088");
  display.gdc.command(0x0C);
  EXPECT_EQ(display.last_mode(), "02020088");
  display.host.out(0xA6, 0x03);  // access page 1
  display.gdc.cursor(0, 8, 1);
  display.gdc.figs(0x00, 0);
  display.gdc.command(0x6C);
  EXPECT_TRUE(display.gdc.dot(0, 8, 1, 1));
  EXPECT_FALSE(display.gdc.dot(0, 8, 1, 0));
  display.host.out(0xA4, 0xFF);
  EXPECT_EQ(*display.host.display_record().display_page, 1u);
}

TEST(GraphicController, CraftedStatesLoadMaskedAndExtremesStayInside) {
  GdcHost display;
  ASSERT_TRUE(display.loaded);
  std::vector<uint8_t> saved = display.host.serialize_to(MT_GRAPHICS);
  ASSERT_EQ(saved.size(), sizeof(GraphicsSavedState) + GRAPHIC_MEMORY_SIZE);
  GdcState state;
  std::memcpy(&state, saved.data(), sizeof state);
  state.param_count = 0xFF;
  state.command = 0x70;
  state.readback_count = 0xC8;
  state.readback_index = 0x10;
  state.draw_mode = 0xFE;
  state.access_page = 0x77;
  state.display_page = 0x12344;
  state.lines = 9999;
  state.position = 0xFFFFFFFF;
  state.busy = 0xFF;
  std::memcpy(saved.data(), &state, sizeof state);
  saved[sizeof(GraphicsSavedState) + 0x100] = 0xA5;  // a plane byte
  ASSERT_TRUE(display.host.serialize_from(MT_GRAPHICS, saved));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(display.host.in(0xA2), 0xFF);
  display.host.out(0xA0, 0x11);  // a PRAM parameter past the RAM: ignored
  EXPECT_EQ(*display.host.display_record().display_page, 0u);
  EXPECT_EQ(*display.host.display_record().line_count, 400u);
  EXPECT_EQ(display.gdc.plane_byte(0, 0x100), 0xA5);
  // Figures with the largest counts and far-off positions finish inside.
  display.gdc.command(0x78, {0xFF, 0xFF});
  for (uint8_t type : {0x08, 0x20, 0x40, 0x10, 0x90}) {
    bool character = type == 0x10 || type == 0x90;
    display.gdc.command(0x49, {0xFF, 0xFF, 0xF3});
    display.gdc.figs(type | 5, 0x3FFF, character ? 16 : 0x1FFF, 0x1FFF, -0x2000);
    display.gdc.command(0x6C);
  }
  display.gdc.figs(0x07, 0x3FFF);
  display.gdc.command(0x23, {0xFF, 0xFF});
  EXPECT_EQ(display.status() & 0x08, 0x08);
}

}  // namespace
}  // namespace graphic_controller_test
