#include "ui/textgrid.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ui/monitor.h"
#include "ui_fixture.h"

namespace textgrid_test {
namespace {

class TextGridTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A font of its own: the monitors' font takes the language of the test
    // that made it first, and these runs are the bytes as put.
    grid.font = gdi_create_font(FontParams{-TEXTGRID_CELL_HEIGHT, 0, ANSI_CHARSET, "MS Gothic"});
    textgrid_resize(grid, 10 * 6, 3 * 12);
  }
  void TearDown() override { textgrid_destroy(grid); }

  std::string row(int r) const { return mon_grid_row(grid, r); }

  // The runs drawn by one pass: (x, y, text).
  std::vector<std::tuple<int, int, std::string>> draw() {
    DcHandle dc = gdi_create_compatible_dc(0);
    gdi_select_font(dc, grid.font);
    gdi_clear_records();
    drawn = textgrid_draw_changes(grid, dc);
    gdi_delete_dc(dc);
    std::vector<std::tuple<int, int, std::string>> runs;
    for (const GdiRecord& r : gdi_records()) {
      if (r.kind == GdiRecord::TEXT_OUT) runs.emplace_back(r.x, r.y, r.text);
    }
    return runs;
  }

  TextGrid grid;
  int drawn = 0;
};

TEST_F(TextGridTest, PutClipsAtTheLastColumnAndRowAndLineFeedsReturnToTheStartColumn) {
  struct Case {
    int column, row;
    const char* text;
    const char* rows[3];
  };
  const Case cases[] = {
      {0, 0, "ABCDEFGHIJKL\nMN", {"ABCDEFGHIJ", "          ", "          "}},  // the rest dropped, later lines too
      {7, 0, "ab\ncd\nef\ngh", {"       ab ", "       cd ", "       ef "}},
      {8, 1, "xyz\nuv", {"          ", "        xy", "          "}},
      {2, 2, "12\n34", {"          ", "          ", "  12      "}},  // no row below the last
  };
  for (const Case& c : cases) {
    textgrid_resize(grid, 60, 36);
    textgrid_put(grid, c.column, c.row, c.text);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(row(r), c.rows[r]) << c.text << " row " << r;
  }
}

TEST_F(TextGridTest, ChangedRunsAreDrawnAtTheirCellsAndCounted) {
  textgrid_put(grid, 1, 0, "ab d");
  textgrid_put(grid, 7, 2, "xyz");
  using Run = std::tuple<int, int, std::string>;
  // The blank between b and d is unchanged: two runs on row 0.
  EXPECT_EQ(draw(), (std::vector<Run>{{6, 0, "ab"}, {24, 0, "d"}, {42, 24, "xyz"}}));
  EXPECT_EQ(drawn, 6);
  EXPECT_EQ(draw(), std::vector<Run>{});
  EXPECT_EQ(drawn, 0);
  textgrid_put(grid, 2, 0, "q");
  EXPECT_EQ(draw(), (std::vector<Run>{{12, 0, "q"}}));
  EXPECT_EQ(drawn, 1);
}

TEST_F(TextGridTest, ADoubleByteCharacterTakesTwoCellsAndItsOverwrittenHalfIsRedrawn) {
  const std::string kanji = "\x88\xA0";  // one Shift-JIS character over two cells
  using Run = std::tuple<int, int, std::string>;
  textgrid_put(grid, 3, 1, kanji + "A");
  EXPECT_EQ(draw(), (std::vector<Run>{{18, 12, kanji + "A"}}));
  EXPECT_EQ(drawn, 2);
  // A single byte over the lead: the old trail's cell is drawn again by
  // itself, although its byte did not change.
  textgrid_put(grid, 3, 1, "B");
  EXPECT_EQ(draw(), (std::vector<Run>{{18, 12, "B\xA0"}}));
  EXPECT_EQ(drawn, 2);
  // A byte over the trail makes a new pair with the lead before it.
  textgrid_put(grid, 3, 1, kanji);
  draw();
  textgrid_put(grid, 4, 1, "C");
  EXPECT_EQ(draw(), (std::vector<Run>{{18, 12, "\x88" "C"}}));
  EXPECT_EQ(drawn, 1);
}

TEST_F(TextGridTest, ResizeRoundsUpAndBlanksBothBuffers) {
  textgrid_put(grid, 0, 0, "abc");
  draw();
  grid.window_width = 100;
  grid.window_height = 80;
  textgrid_resize(grid, 61, 25);
  EXPECT_EQ(grid.columns, 11);
  EXPECT_EQ(grid.rows, 3);
  EXPECT_EQ(grid.window_width, 101);  // the window changes as the client did
  EXPECT_EQ(grid.window_height, 69);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(grid.front), 33), std::string(33, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(grid.back), 33), std::string(33, ' '));
  int size[2];
  ASSERT_TRUE(gdi_bitmap_size(grid.bitmap, size));
  EXPECT_EQ(size[0], 61);
  EXPECT_EQ(size[1], 25);
  EXPECT_EQ(gdi_bitmap_pixel(grid.bitmap, 60, 24), TEXTGRID_BACKGROUND);
  // Nothing but blanks: nothing to draw on a plain bitmap.
  EXPECT_TRUE(draw().empty());
}

TEST_F(TextGridTest, PresentShowsTheBitmapOnlyWhenACellChanged) {
  gui_register_class(WindowClass{"TEXTGRID_TEST", [](WindowHandle w, uint32_t m, WParam wp, LParam lp) -> LResult {
                                   return gui_def_window_proc(w, m, wp, lp);
                                 },
                                 0, 0, 0});
  grid.window = gui_create_window("TEXTGRID_TEST", "", WS_CAPTION, 0, 0, 60, 36, app_main_window);
  auto copies = [&] {
    GuiMessage message;
    int paints = 0;
    while (gui_peek_message(&message, true)) {
      if (message.window == grid.window && message.message == WM_PAINT) {
        ++paints;
        textgrid_wndproc(grid, grid.window, WM_PAINT, 0, 0);
      }
    }
    int blits = 0;
    for (const GdiRecord& r : gdi_records()) blits += r.kind == GdiRecord::BIT_BLT && r.source == grid.bitmap;
    EXPECT_EQ(blits, paints);
    return blits;
  };
  gdi_clear_records();
  textgrid_put(grid, 0, 0, "hello");
  textgrid_present(grid);
  EXPECT_EQ(copies(), 1);
  gdi_clear_records();
  textgrid_present(grid);
  EXPECT_EQ(copies(), 0);
}

}  // namespace
}  // namespace textgrid_test
