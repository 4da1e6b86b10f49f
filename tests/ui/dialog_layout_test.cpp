// Every dialog of the program, in English and in Japanese, as the window's
// renderer draws it: each control's text measured with the font fits its
// drawn rectangle without a word or number broken, no control runs past its
// page or over another, a list's columns hold their cells, and the
// templates keep their own rectangles.
#include "platform/dialog_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gui_dialog.h"
#include "ui/about.h"
#include "ui/image_create.h"
#include "ui/resources.h"
#include "ui/settings_templates.h"

namespace dialog_layout_test {
namespace {

std::vector<int> every_template() {
  std::vector<int> ids = {ABOUT_JAPANESE,        ABOUT_ENGLISH,        ABOUT_WITH_MACHINE,
                          DIALOG_FD_CREATE,      DIALOG_FD_CREATE + 1, DIALOG_HD_CREATE,
                          DIALOG_HD_CREATE + 1,  DIALOG_ICM_CREATE,    DIALOG_ICM_CREATE + 1,
                          ui_welcome_machine_template().id};
  for (auto list : {ui_settings_page_templates(), ui_settings_dialog_templates(), ui_welcome_templates()}) {
    for (const BilingualDialog& dialog : list) {
      ids.push_back(dialog.id);
      ids.push_back(dialog.id + 1);
    }
  }
  return ids;
}

std::vector<DialogLayoutControl> controls_of(const DialogTemplate& view) {
  std::vector<DialogLayoutControl> controls;
  for (const DialogControlTemplate& c : view.controls) {
    controls.push_back(DialogLayoutControl{c.class_name, c.text, c.style, {c.x, c.y, c.width, c.height}});
  }
  return controls;
}

bool intersect(const std::array<int, 4>& a, const std::array<int, 4>& b) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

bool inside(const std::array<int, 4>& outer, const std::array<int, 4>& inner) {
  return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[0] + inner[2] <= outer[0] + outer[2] &&
         inner[1] + inner[3] <= outer[1] + outer[3];
}

class DialogLayoutTest : public testing::Test {
 protected:
  void SetUp() override {
    ui_register_resources();
    ASSERT_GT(gdi_text_width("M", DIALOG_FONT_PIXELS), 0) << "needs the CJK font (fonts-ipafont-gothic)";
  }
};

// The runs of ASCII characters without a blank in a label: its words and
// numbers ("44.1(1)" is one).
std::vector<std::string> words_of(const std::string& label) {
  std::vector<std::string> words(1);
  for (char c : label) {
    bool word = static_cast<unsigned char>(c) < 0x80 && c != ' ' && c != '\n';
    if (word) {
      words.back() += c;
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

TEST_F(DialogLayoutTest, EveryControlsTextFitsAndNoneOverlapsAnotherOrItsPage) {
  for (int id : every_template()) {
    const DialogTemplate* view = gui_find_dialog(gui_module_main(), id);
    ASSERT_NE(view, nullptr) << id;
    std::vector<DialogLayoutControl> controls = controls_of(*view);
    DialogLayout layout = dialog_layout(controls, view->width, view->height);
    const std::array<int, 4> page = {0, 0, layout.width, layout.height};
    for (size_t i = 0; i < controls.size(); ++i) {
      const DialogLayoutControl& c = controls[i];
      const std::array<int, 4>& r = layout.drawn[i];
      std::string which = std::to_string(id) + " control " + std::to_string(c.rect[0]) + "," +
                          std::to_string(c.rect[1]) + " \"" + c.text + "\"";
      EXPECT_TRUE(inside(page, r)) << which;
      bool one_line = dialog_control_text_width(c) <= r[2];
      if (dialog_control_is_group(c)) {
        EXPECT_TRUE(one_line) << which;  // the label along the top
      } else {
        EXPECT_TRUE(one_line || dialog_control_text_height(c, r[2]) <= r[3]) << which;
        // It may wrap at a blank or between Japanese characters, never
        // inside a word or a number.
        for (const std::string& word : words_of(dialog_control_label(c.text))) {
          EXPECT_LE(gdi_text_width(word, DIALOG_FONT_PIXELS), dialog_control_label_width(c, r[2])) << which << ": " << word;
        }
      }
      for (size_t j = i + 1; j < controls.size(); ++j) {
        const std::array<int, 4>& other = layout.drawn[j];
        bool nested = (dialog_control_is_group(c) && inside(r, other)) ||
                      (dialog_control_is_group(controls[j]) && inside(other, r));
        EXPECT_FALSE(!nested && intersect(r, other)) << which << " and \"" << controls[j].text << "\"";
      }
    }
  }
}

// A list's column is drawn as wide as its widest cell or heading and a
// gap, or as it was set where that is wider.
TEST(DialogListColumns, EachColumnHoldsItsWidestCell) {
  auto needs = [](const std::string& text) {
    return static_cast<int>(std::ceil(gdi_text_width(text, DIALOG_FONT_PIXELS))) + DIALOG_LIST_CELL_GAP;
  };
  const std::vector<std::pair<std::string, int>> columns = {{"M", 10 * needs("M")}, {"Function", 2}, {"MMMM", 1}};
  const std::vector<std::vector<std::string>> rows = {{"M", " Mouse capture/release", "M"}, {"MM", "F"}};
  EXPECT_EQ(dialog_list_column_widths(columns, rows),
            (std::vector<int>{10 * needs("M"), needs(" Mouse capture/release"), needs("MMMM")}));
}

// The About box's two notice lines are longer than its width: the first
// wraps, and the line and the button below it move down, the box growing.
TEST_F(DialogLayoutTest, TheAboutBoxsLongLineWrapsAndPushesTheLinesBelowDown) {
  const DialogTemplate* view = gui_find_dialog(gui_module_main(), ABOUT_ENGLISH);
  ASSERT_NE(view, nullptr);
  std::vector<DialogLayoutControl> controls = controls_of(*view);
  ASSERT_GT(dialog_control_text_width(controls[3]), controls[3].rect[2]);  // the first notice line
  DialogLayout layout = dialog_layout(controls, view->width, view->height);
  EXPECT_EQ(layout.drawn[3][3], 2 * DIALOG_LINE_HEIGHT);
  EXPECT_GE(layout.drawn[4][1], layout.drawn[3][1] + layout.drawn[3][3]);
  EXPECT_GT(layout.height, view->height);
  // The template itself is as it was.
  EXPECT_EQ(view->controls[4].y, controls[4].rect[1]);
}

TEST(DialogWrap, LinesBreakAtBlanksElseBetweenCharacters) {
  int m = static_cast<int>(gdi_text_width("MMMM", DIALOG_FONT_PIXELS)) + 1;  // room for four
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"MM MM MM", {"MM", "MM", "MM"}},
      {"MMMMMM", {"MMMM", "MM"}},
      {"M&M", {"MM"}},
      {"MM\nM", {"MM", "M"}},
      {"漢字かなカナ", {"漢字", "かな", "カナ"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dialog_wrap_text(dialog_control_label(c.text), m), c.lines) << c.text;
}

}  // namespace
}  // namespace dialog_layout_test
