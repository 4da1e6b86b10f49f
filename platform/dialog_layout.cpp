// The drawn rectangles of a dialog's controls: widened, wrapped, moved down.
#include "platform/dialog_layout.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/gdi.h"
#include "platform/gui_dialog.h"

namespace {

constexpr int DIALOG_EDGE = 4;   // kept free along the dialog's right edge
constexpr int GROUP_EDGE = 8;    // kept free inside a group box's right and bottom edges

enum class Kind { NONE, TEXT, CHECK, GROUP, PUSH };

Kind kind_of(const DialogLayoutControl& c) {
  if (c.class_name == WC_STATIC) return c.text.empty() || c.text[0] == '#' ? Kind::NONE : Kind::TEXT;
  if (c.class_name != WC_BUTTON) return Kind::NONE;
  switch (c.style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return Kind::CHECK;
    case BS_GROUPBOX: return Kind::GROUP;
    default: return Kind::PUSH;
  }
}

// Measured once per text: the renderer lays its dialogs out every frame,
// and a list such as the key map's holds hundreds of cells.
int text_width(const std::string& text) {
  static std::mutex mutex;
  static std::unordered_map<std::string, int> measured;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = measured.find(text);
  if (it != measured.end()) return it->second;
  int width = static_cast<int>(std::ceil(gdi_text_width(text, DIALOG_FONT_PIXELS)));
  // A font that failed to load measures nothing; it is not remembered.
  if (width > 0 || text.empty()) measured.emplace(text, width);
  return width;
}

// The characters of UTF-8 text, each with its bytes.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[at]);
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out.push_back(text.substr(at, length));
    at += length;
  }
  return out;
}

// The pieces a line may break between: a run of ASCII letters stays whole,
// a blank or any other character stands alone.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& c : characters(text)) {
    bool word = c.size() == 1 && c[0] != ' ';
    if (word && !out.empty() && out.back().size() >= 1 && static_cast<uint8_t>(out.back()[0]) < 0x80 &&
        out.back()[0] != ' ') {
      out.back() += c;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int lines_at(const DialogLayoutControl& c, int width) {
  return static_cast<int>(dialog_wrap_text(dialog_control_label(c.text), width).size());
}

bool inside(const std::array<int, 4>& outer, const std::array<int, 4>& inner) {
  return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[0] + inner[2] <= outer[0] + outer[2] &&
         inner[1] + inner[3] <= outer[1] + outer[3];
}

bool spans_overlap(int a, int a_length, int b, int b_length) { return a < b + b_length && b < a + a_length; }

}  // namespace

std::string dialog_control_label(const std::string& text) {
  std::string label;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    label += text[i];
  }
  return label;
}

std::vector<std::string> dialog_wrap_text(const std::string& label, int width) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = label.find('\n', start);
    std::string paragraph = label.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string line;
    for (const std::string& piece : pieces(paragraph)) {
      if (piece == " " && line.empty() && !lines.empty()) continue;  // no blank opens a wrapped line
      if (line.empty() || text_width(line + piece) <= width) {
        line += piece;
      } else {
        // The blanks where the line breaks are not drawn.
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        line = piece == " " ? std::string() : piece;
      }
      // A piece wider than the whole line is cut between its characters.
      while (text_width(line) > width && characters(line).size() > 1) {
        std::vector<std::string> chars = characters(line);
        std::string head;
        size_t used = 0;
        while (used < chars.size() && (head.empty() || text_width(head + chars[used]) <= width)) head += chars[used++];
        lines.push_back(head);
        line.clear();
        for (size_t i = used; i < chars.size(); ++i) line += chars[i];
      }
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

int dialog_control_text_width(const DialogLayoutControl& c) {
  int label = text_width(dialog_control_label(c.text));
  switch (kind_of(c)) {
    case Kind::TEXT: return label;
    case Kind::CHECK: return DIALOG_FRAME_HEIGHT + (label ? DIALOG_BOX_GAP + label : 0);
    case Kind::GROUP: return label ? 2 * DIALOG_GROUP_LABEL_X + label : 0;
    case Kind::PUSH: return label + 2 * DIALOG_FRAME_PADDING_X;
    default: return 0;
  }
}

int dialog_control_label_width(const DialogLayoutControl& c, int width) {
  switch (kind_of(c)) {
    case Kind::CHECK: return width - DIALOG_FRAME_HEIGHT - DIALOG_BOX_GAP;
    case Kind::PUSH: return width - 2 * DIALOG_FRAME_PADDING_X;
    default: return width;
  }
}

int dialog_control_text_height(const DialogLayoutControl& c, int width) {
  int lines = lines_at(c, dialog_control_label_width(c, width));
  switch (kind_of(c)) {
    case Kind::TEXT: return lines * DIALOG_LINE_HEIGHT;
    case Kind::CHECK: return std::max(DIALOG_FRAME_HEIGHT, lines * DIALOG_LINE_HEIGHT + 2 * DIALOG_FRAME_PADDING_Y);
    case Kind::PUSH: return lines * DIALOG_LINE_HEIGHT + 2 * DIALOG_FRAME_PADDING_Y;
    default: return 0;
  }
}

bool dialog_control_is_group(const DialogLayoutControl& c) { return kind_of(c) == Kind::GROUP; }

std::vector<int> dialog_list_column_widths(const std::vector<std::pair<std::string, int>>& columns,
                                           const std::vector<std::vector<std::string>>& rows) {
  std::vector<int> widths;
  for (size_t k = 0; k < columns.size(); ++k) {
    int width = std::max(columns[k].second, text_width(columns[k].first) + DIALOG_LIST_CELL_GAP);
    for (const std::vector<std::string>& row : rows) {
      if (k < row.size()) width = std::max(width, text_width(row[k]) + DIALOG_LIST_CELL_GAP);
    }
    widths.push_back(width);
  }
  return widths;
}

DialogLayout dialog_layout(const std::vector<DialogLayoutControl>& controls, int width, int height) {
  DialogLayout layout{{}, width, height};
  for (const DialogLayoutControl& c : controls) layout.drawn.push_back({c.rect[0], c.rect[1], c.rect[2], c.rect[3]});
  std::vector<std::array<int, 4>>& d = layout.drawn;
  const size_t n = controls.size();
  for (size_t i = 0; i < n; ++i) {
    const DialogLayoutControl& c = controls[i];
    if (kind_of(c) == Kind::NONE || kind_of(c) == Kind::GROUP) continue;
    std::array<int, 4>& r = d[i];
    // The group boxes around it, as they stood before it grew.
    std::vector<bool> holds(n, false);
    for (size_t g = 0; g < n; ++g) holds[g] = g != i && dialog_control_is_group(controls[g]) && inside(d[g], r);
    // Wider, as far as the group or the dialog and the next control right
    // of it leave room.
    int right = width - DIALOG_EDGE;
    int floor = height;
    for (size_t g = 0; g < n; ++g) {
      if (!holds[g]) continue;
      right = std::min(right, d[g][0] + d[g][2] - GROUP_EDGE);
      floor = std::min(floor, d[g][1] + d[g][3] - GROUP_EDGE);
    }
    int wanted = dialog_control_text_width(c);
    if (wanted > r[2]) {
      for (size_t j = 0; j < n; ++j) {
        if (j == i || holds[j] || !spans_overlap(r[1], r[3], d[j][1], d[j][3])) continue;
        if (d[j][0] >= r[0] + r[2]) right = std::min(right, d[j][0]);
      }
      r[2] = std::max(r[2], std::min(wanted, right - r[0]));
    }
    // Then as high as its wrapped text; what lies below moves down when the
    // room there is taken.
    int needed = dialog_control_text_height(c, r[2]);
    if (needed <= r[3]) continue;
    int bottom = r[1] + r[3];
    for (size_t j = 0; j < n; ++j) {
      if (j == i || holds[j] || !spans_overlap(r[0], r[2], d[j][0], d[j][2])) continue;
      if (d[j][1] >= bottom) floor = std::min(floor, d[j][1]);
    }
    int shift = r[1] + needed - floor;
    r[3] = needed;
    if (shift <= 0) continue;
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      if (holds[j]) {
        d[j][3] += shift;  // the group around it grows with it
      } else if (d[j][1] >= bottom) {
        d[j][1] += shift;
      }
    }
    layout.height += shift;
  }
  return layout;
}
