// The settings sheet drawn with Dear ImGui: the frame, its caption and the
// tabs as rows of buttons that wrap at the frame's width, the current page's
// controls below them, and OK and Cancel at the bottom; and report list
// views as tables with their headings.
#include "platform/imgui_sheet.h"

#ifdef RYT_HAVE_SDL

#include <imgui.h>
#include <imgui_internal.h>  // ImGui::ClearActiveID

#include <vector>

#include "platform/gui_internal.h"
#include "platform/imgui_overlay.h"

namespace {

// Sizes in window pixels. place_tabs and imgui_sheet_draw share them, so a tab is measured with
// the same padding and row height it is drawn with.
constexpr float SHEET_MARGIN = 8;
constexpr float TAB_PADDING = 10;  // each side of a tab's text
constexpr float TAB_HEIGHT = 22;
constexpr float BUTTON_WIDTH = 88;
constexpr float BUTTON_HEIGHT = 24;
constexpr float BUTTONS_AREA = 40;

// Relative to the first tab's corner, not to the window. y is a whole multiple of TAB_HEIGHT,
// which imgui_sheet_draw relies on to count the rows.
struct TabPlace {
  float x, y, width;
};

// The tabs in rows: a row ends where the next tab would pass the width.
std::vector<TabPlace> place_tabs(const SheetView& sheet, float width, float* height) {
  std::vector<TabPlace> places;
  float x = 0, y = 0;
  for (const std::string& tab : sheet.tabs) {
    // Measured with ImGui's current font, so this has to run inside a frame.
    float w = ImGui::CalcTextSize(tab.c_str()).x + 2 * TAB_PADDING;
    // With width 200 and tabs of 90, 80 and 60, the third would end at 230, so it starts a second
    // row at y 22 and the height comes to 44. The test for x > 0 keeps a tab wider than the whole
    // row from leaving an empty row before it. Without multiline the tabs stay in one row, however
    // long.
    if (sheet.multiline && x > 0 && x + w > width) {
      x = 0;
      y += TAB_HEIGHT;
    }
    places.push_back(TabPlace{x, y, w});
    x += w;
  }
  *height = sheet.tabs.empty() ? 0 : y + TAB_HEIGHT;
  return places;
}

}  // namespace

// A text of the frame or the headings that is newly drawn from the model has to be passed on here
// too, or its glyphs may be missing from the font.
void imgui_sheet_texts(const DialogView& view, const std::function<void(const std::string&)>& note) {
  note(view.sheet.caption);
  for (const std::string& tab : view.sheet.tabs) note(tab);
  for (const DialogControlView& c : view.controls) {
    for (const auto& column : c.columns) note(column.first);
  }
}

// With rect {300, 200, 400, 300}, origin {100, 50} and a title bar of 20, the window goes to (200,
// 130), so the title bar ends where the rectangle starts. Centred and drawn 400 x 360, it goes to
// (200, 120): the 60 extra pixels are split above and below.
void imgui_dialog_place(const int rect[4], const int origin[2], float width, float height, bool centred,
                        float at[2]) {
  at[0] = static_cast<float>(rect[0] - origin[0]);
  at[1] = static_cast<float>(rect[1] - origin[1]);
  if (centred) {
    at[0] += (rect[2] - width) / 2;
    at[1] += (rect[3] - height) / 2;
  } else {
    at[1] -= ImGui::GetFrameHeight();
  }
}

void imgui_sheet_draw(const DialogView& view, const int origin[2], bool centred, bool top_most,
                      const ImguiControlDrawer& draw, const ImguiActor& act) {
  const SheetView& sheet = view.sheet;
  float title = ImGui::GetFrameHeight();
  float inner = static_cast<float>(sheet.rect[2]) - 2 * SHEET_MARGIN;
  float tabs_height = 0;
  std::vector<TabPlace> places = place_tabs(sheet, inner, &tabs_height);
  // How the tabs fell into rows, told once per sheet and count.
  static WindowHandle told_sheet = 0;
  static int told_rows = 0;
  // The last tab is in the lowest row: its y of 22 gives 22 / 22 + 1 = 2 rows.
  int rows = places.empty() ? 0 : static_cast<int>(places.back().y / TAB_HEIGHT) + 1;
  if (told_sheet != sheet.window || told_rows != rows) {
    told_sheet = sheet.window;
    told_rows = rows;
    gui_log_fields("imgui", {"tab rows", std::to_string(rows)});
  }
  float page_top = title + SHEET_MARGIN + tabs_height;
  // The height follows from what is drawn, not from the sheet's own rectangle: a title of 20, a
  // margin of 8, two tab rows of 44, a page of 250 and the button strip of 40 make 362.
  float height = page_top + static_cast<float>(view.drawn_size[1]) + BUTTONS_AREA;
  float at[2];
  imgui_dialog_place(sheet.rect, origin, static_cast<float>(sheet.rect[2]), height, centred, at);
  ImGui::SetNextWindowPos(ImVec2(at[0], at[1]));
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(sheet.rect[2]), height));
  if (top_most) ImGui::SetNextWindowFocus();
  // The id stays while the caption changes.
  std::string name = sheet.caption + "###sheet" + std::to_string(sheet.window);
  bool open = true;
  ImGuiWindowFlags flags = imgui_dialog_window_flags();
  // A null pointer leaves out the close button, so a sheet under another dialog cannot be closed
  // from its title bar.
  if (ImGui::Begin(name.c_str(), top_most ? &open : nullptr, flags)) {
    ImGui::BeginDisabled(!top_most);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    for (size_t i = 0; i < places.size(); ++i) {
      const TabPlace& place = places[i];
      // Cursor positions count from the window's top, title bar included. Half the margin goes
      // above the tabs, the other half stays between the last row and the page.
      ImGui::SetCursorPos(ImVec2(SHEET_MARGIN + place.x, title + SHEET_MARGIN / 2 + place.y));
      bool current = static_cast<int>(i) == sheet.current;
      if (current) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_TabActive));
      // The index after ## keeps the ids apart when two tabs have the same text.
      std::string label = sheet.tabs[i] + "##tab" + std::to_string(i);
      if (ImGui::Button(label.c_str(), ImVec2(place.width, TAB_HEIGHT)) && !current) act("tab " + std::to_string(i));
      if (current) ImGui::PopStyleColor();
    }
    // Restored before the page, so that its controls are drawn with the usual spacing.
    ImGui::PopStyleVar();
    // A copy, so the shift by the margin leaves the model as it was. Both rectangles move
    // together.
    for (DialogControlView control : view.controls) {
      control.rect[0] += static_cast<int>(SHEET_MARGIN);
      control.drawn[0] += static_cast<int>(SHEET_MARGIN);
      draw(control, page_top);
    }
    float buttons_y = height - BUTTONS_AREA + (BUTTONS_AREA - BUTTON_HEIGHT) / 2;
    float right = static_cast<float>(sheet.rect[2]) - SHEET_MARGIN;
    // In a sheet 400 wide, right is 392: OK spans 208 to 296 and Cancel 304 to 392.
    ImGui::SetCursorPos(ImVec2(right - 2 * BUTTON_WIDTH - SHEET_MARGIN, buttons_y));
    if (ImGui::Button("OK##sheet", ImVec2(BUTTON_WIDTH, BUTTON_HEIGHT))) act("ok");
    ImGui::SetCursorPos(ImVec2(right - BUTTON_WIDTH, buttons_y));
    if (ImGui::Button("Cancel##sheet", ImVec2(BUTTON_WIDTH, BUTTON_HEIGHT))) act("cancel");
    ImGui::EndDisabled();
    // Still between Begin and End, because the focus test inside asks about the current window.
    if (top_most) imgui_dialog_keys(act);
  }
  // ImGui wants End after each Begin, even one that returned false.
  ImGui::End();
  if (!open) act("close");
}

int imgui_dialog_window_flags() {
  return ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNavInputs;
}

void imgui_dialog_keys(const ImguiActor& act) {
  if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return;
  // The false turns off key repeat: holding Enter down acts once. The numbers in the actions are
  // Windows virtual key codes.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) act("key 13");
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) act("key 27");
  // Tab and Shift+Tab leave the edit being typed into, as a click elsewhere
  // does: its dialog then takes or refuses the text.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false)) {
    ImGui::ClearActiveID();
    act("key 9");
  }
}

// Needs at least one column, as ImGui's tables do. The first cell of a row carries the selection
// for the whole row; the others are plain text.
void imgui_list_view_draw(const DialogControlView& c, const ImguiActor& act) {
  std::string id = std::to_string(c.id);
  int columns = static_cast<int>(c.columns.size());
  ImVec2 size(static_cast<float>(c.drawn[2]), static_cast<float>(c.drawn[3]));
  ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX | ImGuiTableFlags_BordersOuter |
                          ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_RowBg;
  // EndTable belongs only to a BeginTable that returned true, hence the return here.
  if (!ImGui::BeginTable(("##list" + id).c_str(), columns, flags, size)) return;
  for (const auto& column : c.columns) {
    ImGui::TableSetupColumn(column.first.c_str(), ImGuiTableColumnFlags_WidthFixed, static_cast<float>(column.second));
  }
  // Keeps the heading row in view while the rows scroll; ImGui wants this before the first row is
  // begun.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  for (int row = 0; row < static_cast<int>(c.rows.size()); ++row) {
    ImGui::TableNextRow();
    for (int column = 0; column < columns; ++column) {
      ImGui::TableSetColumnIndex(column);
      // A row with fewer cells than there are columns is filled up with empty ones. The reference
      // keeps the temporary string alive until the end of the loop's body.
      const std::string& cell = column < static_cast<int>(c.rows[row].size()) ? c.rows[row][column] : std::string();
      if (column == 0) {
        std::string label = cell + "##row" + std::to_string(row);
        // A row is chosen when the button is let go; the second click of a
        // double click, as the system counts them, opens it.
        if (ImGui::Selectable(label.c_str(), row == c.sel, ImGuiSelectableFlags_SpanAllColumns)) {
          // For list 1003 and its fifth row this gives "select 1003 4", or "dblclick 1003 4" on
          // the second click.
          act((imgui_overlay_double_click() ? "dblclick " : "select ") + id + " " + std::to_string(row));
        }
      } else {
        ImGui::TextUnformatted(cell.c_str());
      }
    }
  }
  ImGui::EndTable();
}

#else  // no SDL in this build

void imgui_sheet_texts(const DialogView&, const std::function<void(const std::string&)>&) {}
// Without ImGui there is no title bar to make room for, and the centred flag is ignored.
void imgui_dialog_place(const int rect[4], const int origin[2], float, float, bool, float at[2]) {
  at[0] = static_cast<float>(rect[0] - origin[0]);
  at[1] = static_cast<float>(rect[1] - origin[1]);
}
void imgui_sheet_draw(const DialogView&, const int[2], bool, bool, const ImguiControlDrawer&, const ImguiActor&) {}
int imgui_dialog_window_flags() { return 0; }
void imgui_dialog_keys(const ImguiActor&) {}
void imgui_list_view_draw(const DialogControlView&, const ImguiActor&) {}

#endif
