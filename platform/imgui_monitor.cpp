// The floating windows: their bitmaps are shown as textures; a click, a wheel turn, a drag or a menu choice
// becomes the message the window would get from the system.
#include "platform/imgui_monitor.h"

#ifdef RYT_HAVE_SDL

#include <SDL.h>
#include <imgui.h>

#include <string>

#include "platform/gdi.h"
#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/gui_menu.h"
#include "platform/imgui_textures.h"

namespace {

// A menu text as shown: without its '&' marks ("&&" a plain '&').
std::string item_label(const std::string& text, size_t index) {
  std::string label;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    label += text[i];
  }
  return label + "##" + std::to_string(index);
}

void draw_menu_bar(WindowHandle window, MenuHandle menu, std::vector<std::function<void()>>* actions) {
  if (!ImGui::BeginMenuBar()) return;
  std::vector<MenuItemInfo> items = gui_menu_items(menu);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].level != 0 || !(items[i].flags & MF_POPUP)) continue;
    bool open = ImGui::BeginMenu(item_label(items[i].text, i).c_str(), !(items[i].flags & MF_GRAYED));
    for (size_t j = i + 1; j < items.size() && items[j].level > 0; ++j) {
      const MenuItemInfo& item = items[j];
      if (!open || item.level != 1 || (item.flags & (MF_POPUP | MF_SEPARATOR))) continue;
      if (ImGui::MenuItem(item_label(item.text, j).c_str(), nullptr, (item.flags & MF_CHECKED) != 0,
                          !(item.flags & MF_GRAYED))) {
        int id = item.id;
        actions->push_back([window, id] { gui_post_message(window, WM_COMMAND, static_cast<WParam>(id), 0); });
      }
    }
    if (open) ImGui::EndMenu();
  }
  ImGui::EndMenuBar();
}

void draw_scroll_bar(WindowHandle window, float height, std::vector<std::function<void()>>* actions) {
  ScrollInfo info;
  if (!gui_get_scroll_info(window, SB_VERT, &info)) return;
  int top = std::max(info.min, info.max - std::max(info.page, 1) + 1);
  int value = info.pos;
  ImGui::SameLine(0, 0);
  ImGui::BeginDisabled(info.greyed);
  // The top of the bar is the first line.
  if (ImGui::VSliderInt("##scroll", ImVec2(static_cast<float>(gui_system_metric(SM_CXVSCROLL)), height), &value, top,
                        info.min, "") &&
      !info.greyed) {
    actions->push_back([window, value] {
      gui_set_scroll_track(window, SB_VERT, value);
      gui_post_message(window, WM_VSCROLL, SB_THUMBTRACK, 0);
    });
  }
  ImGui::EndDisabled();
}

void draw_window(WindowHandle window, const int origin[2],
                 std::vector<std::function<void()>>* actions) {
  int rect[4];
  if (!gui_get_window_rect(window, rect)) return;
  uint32_t style = gui_window_style(window);
  MenuHandle menu = gui_get_menu(window);
  bool sizing = style & WS_THICKFRAME;
  bool scroll = style & WS_VSCROLL;
  int frame_x = gui_system_metric(sizing ? SM_CXFRAME : SM_CXDLGFRAME);
  int frame_y = gui_system_metric(sizing ? SM_CYFRAME : SM_CYDLGFRAME);
  int scroll_width = scroll ? gui_system_metric(SM_CXVSCROLL) : 0;
  int client_w = rect[2] - 2 * frame_x - scroll_width;
  int client_h = rect[3] - 2 * frame_y - gui_system_metric(SM_CYCAPTION) - (menu ? gui_system_metric(SM_CYMENU) : 0);
  if (client_w <= 0 || client_h <= 0) return;

  ImGui::SetNextWindowPos(ImVec2(static_cast<float>(rect[0] - origin[0]), static_cast<float>(rect[1] - origin[1])),
                          ImGuiCond_Appearing);
  ImGui::SetNextWindowContentSize(ImVec2(static_cast<float>(client_w + scroll_width), static_cast<float>(client_h)));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_AlwaysAutoResize;
  if (menu) flags |= ImGuiWindowFlags_MenuBar;
  if (sizing) {
    // Only the height follows the border; the width stays the grid's.
    flags &= ~ImGuiWindowFlags_AlwaysAutoResize;
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, FLT_MAX));
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  std::string name = gui_get_window_text(window) + "##floating" + std::to_string(window);
  bool open = true;
  if (ImGui::Begin(name.c_str(), &open, flags)) {
    if (menu) draw_menu_bar(window, menu, actions);
    ImVec2 position = ImGui::GetWindowPos();
    int moved_x = static_cast<int>(position.x) + origin[0], moved_y = static_cast<int>(position.y) + origin[1];
    if (moved_x != rect[0] || moved_y != rect[1]) {
      actions->push_back([window, moved_x, moved_y] { gui_set_window_pos(window, moved_x, moved_y); });
    }
    float shown_h = static_cast<float>(client_h);
    if (sizing) {
      float available = ImGui::GetContentRegionAvail().y;
      int wanted = static_cast<int>(available);
      if (wanted > 0 && wanted != client_h && !ImGui::IsWindowAppearing()) {
        int outer_h = rect[3] + wanted - client_h;
        actions->push_back([window, wanted, client_w, outer_h] {
          int frame[4];
          if (!gui_get_window_rect(window, frame)) return;
          int sized[4] = {frame[0], frame[1], frame[0] + frame[2], frame[1] + outer_h};
          gui_send_message(window, WM_SIZING, 0, reinterpret_cast<LParam>(sized));
          gui_set_window_size(window, sized[2] - sized[0], sized[3] - sized[1]);
          gui_send_message(window, WM_SIZE, 0, static_cast<LParam>(client_w | wanted << 16));
        });
      }
    }
    int size[2];
    if (void* texture = imgui_bitmap_texture(gdi_window_bitmap(window), size)) {
      ImGui::Image(texture, ImVec2(static_cast<float>(client_w), shown_h), ImVec2(0, 0),
                   ImVec2(static_cast<float>(client_w) / size[0], shown_h / size[1]));
    } else {
      ImGui::Dummy(ImVec2(static_cast<float>(client_w), shown_h));
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
      ImVec2 at = ImGui::GetMousePos();
      ImVec2 min = ImGui::GetItemRectMin();
      LParam point = static_cast<LParam>((static_cast<int>(at.x - min.x) & 0xFFFF) |
                                         (static_cast<int>(at.y - min.y) & 0xFFFF) << 16);
      actions->push_back([window, point] { gui_post_message(window, WM_RBUTTONUP, 0, point); });
    }
    float wheel = ImGui::GetIO().MouseWheel;
    if (wheel != 0 && ImGui::IsWindowHovered()) {
      WParam delta = static_cast<WParam>(static_cast<uint16_t>(wheel > 0 ? 120 : -120)) << 16;
      actions->push_back([window, delta] { gui_post_message(window, WM_MOUSEWHEEL, delta, 0); });
    }
    if (scroll) draw_scroll_bar(window, shown_h, actions);
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (!open) actions->push_back([window] { gui_post_message(window, WM_CLOSE, 0, 0); });
}

void draw_tracked_popup(const int origin[2], std::vector<std::function<void()>>* actions) {
  MenuHandle menu;
  WindowHandle owner;
  int point[2];
  if (!gui_tracked_popup(&menu, &owner, point)) return;
  ImGui::SetNextWindowPos(ImVec2(static_cast<float>(point[0] - origin[0]), static_cast<float>(point[1] - origin[1])));
  ImGui::SetNextWindowFocus();
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  bool chosen = false;
  if (ImGui::Begin("##trackedpopup", nullptr, flags)) {
    std::vector<MenuItemInfo> items = gui_menu_items(menu);
    for (size_t i = 0; i < items.size(); ++i) {
      const MenuItemInfo& item = items[i];
      if (item.level != 0) continue;
      if (item.flags & MF_SEPARATOR) {
        ImGui::Separator();
        continue;
      }
      if (ImGui::MenuItem(item_label(item.text, i).c_str(), nullptr, (item.flags & MF_CHECKED) != 0,
                          !(item.flags & MF_GRAYED))) {
        int id = item.id;
        actions->push_back([id] { gui_end_tracked_popup(id); });
        chosen = true;
      }
    }
    // A click anywhere else dismisses it.
    bool outside = !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (!chosen && outside && (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right))) {
      actions->push_back([] { gui_end_tracked_popup(0); });
    }
  }
  ImGui::End();
}

}  // namespace

void imgui_monitor_frame(const int origin[2], std::vector<std::function<void()>>* actions) {
  std::vector<WindowHandle> windows = gui_captioned_windows();
  for (WindowHandle window : windows) draw_window(window, origin, actions);
  draw_tracked_popup(origin, actions);
}

#else  // no SDL in this build

void imgui_monitor_frame(const int[2], std::vector<std::function<void()>>*) {}

#endif
