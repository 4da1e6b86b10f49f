// Where the window's renderer draws a dialog's controls so that each text
// fits: a control whose text is longer than its rectangle is widened to the
// right as far as its neighbours and its group or dialog leave room, then
// its text is wrapped below, and when the room below is taken the controls
// under it move down and the dialog (and the group around it) grows with
// them. The templates keep their own rectangles; this is only the drawing.
//
// The metrics are those of the renderer: the CJK font at 14 pixels, frames
// 20 pixels high, a check box's square as wide, four pixels between the
// square and its text and inside a button's frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr int DIALOG_FONT_PIXELS = 14;
constexpr int DIALOG_LINE_HEIGHT = DIALOG_FONT_PIXELS;
constexpr int DIALOG_FRAME_PADDING_X = 4;
constexpr int DIALOG_FRAME_PADDING_Y = 3;
constexpr int DIALOG_FRAME_HEIGHT = DIALOG_FONT_PIXELS + 2 * DIALOG_FRAME_PADDING_Y;
constexpr int DIALOG_BOX_GAP = 4;         // between a check box's square and its text
constexpr int DIALOG_GROUP_LABEL_X = 8;   // a group box's label from its left edge

struct DialogLayoutControl {
  std::string class_name;
  std::string text;
  uint32_t style;
  int rect[4];  // x, y, width, height in the client area
};

struct DialogLayout {
  std::vector<std::array<int, 4>> drawn;  // per control: x, y, width, height
  int width, height;                      // of the client area
};

DialogLayout dialog_layout(const std::vector<DialogLayoutControl>& controls, int width, int height);

// A control's text as drawn: without its '&' marks ("&&" is a plain '&'),
// and the lines it takes at a width of text (breaking at blanks where it
// can, else between characters).
std::string dialog_control_label(const std::string& text);
std::vector<std::string> dialog_wrap_text(const std::string& label, int width);
// What a control needs to show its text on one line, and how high it is
// with its text wrapped to its width (0, 0 for a control without a text of
// its own: lists, edits, spins, sliders, icons).
int dialog_control_text_width(const DialogLayoutControl& control);
int dialog_control_text_height(const DialogLayoutControl& control, int width);
// The width a control that wide wraps its text at: what its check box's
// square or its button's frame leave of it.
int dialog_control_label_width(const DialogLayoutControl& control, int width);
// Whether the control's drawn rectangle holds a control inside it (a group box).
bool dialog_control_is_group(const DialogLayoutControl& control);

// The drawn widths of a report list's columns (heading, width as set):
// each as set, or wider where its heading or a cell needs more, with a gap
// after the text, so that no column cuts its names.
constexpr int DIALOG_LIST_CELL_GAP = 2 * DIALOG_FRAME_PADDING_X;
std::vector<int> dialog_list_column_widths(const std::vector<std::pair<std::string, int>>& columns,
                                           const std::vector<std::vector<std::string>>& rows);
