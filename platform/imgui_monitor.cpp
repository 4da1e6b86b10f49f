// The floating windows and the tracked popup as SDL windows of their own.
// A floating window's SDL window holds the window's client area with an
// ImGui caption (and menu bar) above it, placed so that the client lies
// where the window layer's rectangle puts it; there is no system frame, so
// moving and sizing are done here, and the window hears them as the system
// would tell it: WM_ENTERSIZEMOVE, the moves or WM_SIZING and WM_SIZE, then
// WM_EXITSIZEMOVE.
#include "platform/imgui_monitor.h"

#ifdef RYT_HAVE_SDL

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/gui_menu.h"
#include "platform/imgui_input.h"
#include "platform/imgui_textures.h"
#include "platform/sdl_backend.h"

namespace {

constexpr float FONT_SIZE = 13.0f;  // ImGui's own font: the menus and captions are English
constexpr float FRAME_PADDING_Y = 3.0f;
constexpr float BAR_HEIGHT = FONT_SIZE + 2 * FRAME_PADDING_Y;  // the caption, and the menu bar
constexpr int SIZING_EDGE = 5;          // the bottom edge that sizes a window with a sizing frame
constexpr uint32_t REDRAW_MS = 250;     // drawn at least this often, for the hovered items
constexpr float MIN_POPUP_SIZE = 8.0f;
constexpr int POPUP_MEASURE_SIZE = 600;
constexpr int POPUP_MEASURE_FRAMES = 4;  // ImGui fits a window to its items within two or three

enum class Drag { NONE, MOVING, SIZING };

// One SDL window with its renderer and ImGui context.
struct Floating {
  WindowHandle window = 0;  // the window layer's window; 0 for the popup
  SDL_Window* sdl = nullptr;
  SDL_Renderer* renderer = nullptr;
  ImGuiContext* context = nullptr;
  uint32_t id = 0;  // SDL's window id
  ImguiEventInput input;
  bool dirty = true;
  uint32_t drawn_ms = 0;
  uint32_t bitmap_version = 0;
  int placed[4] = {0, 0, 0, 0};  // the window layer's rectangle the SDL window was last fitted to
  std::string title;
  Drag drag = Drag::NONE;
  int grab[2] = {0, 0};
  std::vector<std::function<void()>> actions;
  // The popup's menu, owner and place.
  MenuHandle menu = 0;
  WindowHandle owner = 0;
  int point[2] = {0, 0};
};

struct Floatings {
  std::vector<std::unique_ptr<Floating>> windows;
  std::unique_ptr<Floating> popup;
  bool escape_held = false;  // Escape closed the popup: its release is the popup's too
  bool hidden = false;       // the windows with a caption are hidden, those made meanwhile too
};

Floatings& floatings() {
  static Floatings* f = new Floatings;
  return *f;
}

// The sizes the window layer's rectangle implies for a floating window.
struct Layout {
  int client_w = 0, client_h = 0;
  int scroll_w = 0;
  float bars = 0;       // caption and menu bar above the client
  int sdl[4] = {0, 0, 0, 0};  // where its SDL window goes: x, y, width, height
};

Layout layout_of(WindowHandle window) {
  Layout l;
  int rect[4];
  if (!gui_get_window_rect(window, rect)) return l;
  uint32_t style = gui_window_style(window);
  bool sizing = style & WS_THICKFRAME;
  bool menu = gui_get_menu(window) != 0;
  int frame_x = gui_system_metric(sizing ? SM_CXFRAME : SM_CXDLGFRAME);
  int frame_y = gui_system_metric(sizing ? SM_CYFRAME : SM_CYDLGFRAME);
  int menu_h = menu ? gui_system_metric(SM_CYMENU) : 0;
  l.scroll_w = (style & WS_VSCROLL) ? gui_system_metric(SM_CXVSCROLL) : 0;
  l.client_w = std::max(rect[2] - 2 * frame_x - l.scroll_w, 1);
  l.client_h = std::max(rect[3] - 2 * frame_y - gui_system_metric(SM_CYCAPTION) - menu_h, 1);
  l.bars = BAR_HEIGHT * (menu ? 2 : 1);
  // The client stays where the window layer has it; the bars sit right above.
  int client_x = rect[0] + frame_x, client_y = rect[1] + frame_y + gui_system_metric(SM_CYCAPTION) + menu_h;
  l.sdl[0] = client_x;
  l.sdl[1] = client_y - static_cast<int>(l.bars);
  l.sdl[2] = l.client_w + l.scroll_w;
  l.sdl[3] = l.client_h + static_cast<int>(l.bars);
  return l;
}

bool make(Floating& f, const std::string& title, const int at[4], Uint32 flags) {
  // The window opens behind the one that has the keyboard.
  SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
  f.sdl = SDL_CreateWindow(title.c_str(), at[0], at[1], std::max(at[2], 1), std::max(at[3], 1),
                           flags | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
  if (!f.sdl) return false;
  f.renderer = SDL_CreateRenderer(f.sdl, -1, 0);
  if (!f.renderer) f.renderer = SDL_CreateRenderer(f.sdl, -1, SDL_RENDERER_SOFTWARE);
  if (!f.renderer) {
    SDL_DestroyWindow(f.sdl);
    f.sdl = nullptr;
    return false;
  }
  f.id = SDL_GetWindowID(f.sdl);
  f.title = title;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  f.context = ImGui::CreateContext();
  ImGui::SetCurrentContext(f.context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImFontConfig font;
  font.SizePixels = FONT_SIZE;
  io.Fonts->AddFontDefault(&font);
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.FramePadding.y = FRAME_PADDING_Y;
  style.WindowBorderSize = 0;
  style.WindowRounding = 0;
  style.Colors[ImGuiCol_WindowBg].w = 1.0f;
  style.Colors[ImGuiCol_PopupBg].w = 1.0f;
  ImGui_ImplSDL2_InitForSDLRenderer(f.sdl);
  ImGui_ImplSDLRenderer_Init(f.renderer);
  imgui_input_start();
  imgui_textures_start(f.renderer);
  ImGui::SetCurrentContext(previous);
  return true;
}

void unmake(Floating& f) {
  if (!f.sdl) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(f.context);
  imgui_textures_stop(f.renderer);
  ImGui_ImplSDLRenderer_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(f.context);
  ImGui::SetCurrentContext(previous == f.context ? nullptr : previous);
  SDL_DestroyRenderer(f.renderer);
  SDL_DestroyWindow(f.sdl);
  f.sdl = nullptr;
}

// A menu text as shown: without its '&' marks ("&&" a plain '&').
std::string item_label(const std::string& text, size_t index) {
  std::string label;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    label += text[i];
  }
  return label + "##" + std::to_string(index);
}

void draw_menu_bar(Floating& f, MenuHandle menu) {
  if (!ImGui::BeginMenuBar()) return;
  WindowHandle window = f.window;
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
        f.actions.push_back([window, id] { gui_post_message(window, WM_COMMAND, static_cast<WParam>(id), 0); });
      }
    }
    if (open) ImGui::EndMenu();
  }
  ImGui::EndMenuBar();
}

void draw_scroll_bar(Floating& f, int width, float height) {
  ScrollInfo info;
  WindowHandle window = f.window;
  if (!gui_get_scroll_info(window, SB_VERT, &info)) return;
  int top = std::max(info.min, info.max - std::max(info.page, 1) + 1);
  int value = info.pos;
  ImGui::SameLine(0, 0);
  ImGui::BeginDisabled(info.greyed);
  // The top of the bar is the first line.
  if (ImGui::VSliderInt("##scroll", ImVec2(static_cast<float>(width), height), &value, top, info.min, "") &&
      !info.greyed) {
    f.actions.push_back([window, value] {
      gui_set_scroll_track(window, SB_VERT, value);
      gui_post_message(window, WM_VSCROLL, SB_THUMBTRACK, 0);
    });
  }
  ImGui::EndDisabled();
}

void begin_frame(Floating& f) {
  ImGui::SetCurrentContext(f.context);
  imgui_textures_select(f.renderer);
  ImGui_ImplSDLRenderer_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  imgui_input_apply(&f.input);
  ImGui::NewFrame();
}

void end_frame(Floating& f) {
  ImGui::Render();
  sdl_slow_frame();
  SDL_SetRenderDrawColor(f.renderer, 0, 0, 0, 255);
  SDL_RenderClear(f.renderer);
  ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
  SDL_RenderPresent(f.renderer);
  f.drawn_ms = SDL_GetTicks();
  // A button let go since the frame began owes one more.
  f.dirty = imgui_input_pending(f.input);
}

void draw_window(Floating& f, const Layout& l) {
  WindowHandle window = f.window;
  MenuHandle menu = gui_get_menu(window);
  begin_frame(f);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(l.sdl[2]), static_cast<float>(l.sdl[3])));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                           ImGuiWindowFlags_NoScrollWithMouse;
  if (menu) flags |= ImGuiWindowFlags_MenuBar;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  bool open = true;
  std::string name = gui_get_window_text(window) + "##floating";
  if (ImGui::Begin(name.c_str(), &open, flags)) {
    if (menu) draw_menu_bar(f, menu);
    ImGui::SetCursorPos(ImVec2(0, l.bars));
    ImVec2 shown(static_cast<float>(l.client_w), static_cast<float>(l.client_h));
    int size[2];
    if (void* texture = imgui_bitmap_texture(gdi_window_bitmap(window), size)) {
      ImGui::Image(texture, shown, ImVec2(0, 0), ImVec2(shown.x / size[0], shown.y / size[1]));
    } else {
      ImGui::Dummy(shown);
    }
    float wheel = ImGui::GetIO().MouseWheel;
    if (wheel != 0 && ImGui::IsWindowHovered()) {
      WParam delta = static_cast<WParam>(static_cast<uint16_t>(wheel > 0 ? 120 : -120)) << 16;
      f.actions.push_back([window, delta] { gui_post_message(window, WM_MOUSEWHEEL, delta, 0); });
    }
    if (l.scroll_w) draw_scroll_bar(f, l.scroll_w, shown.y);
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (!open) f.actions.push_back([window] { gui_post_message(window, WM_CLOSE, 0, 0); });
  end_frame(f);
}

// The popup's items; their window's size. A frame that is not drawn only
// measures them.
ImVec2 popup_frame(Floating& f, bool drawn) {
  begin_frame(f);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  ImVec2 size(0, 0);
  if (ImGui::Begin("##trackedpopup", nullptr, flags)) {
    std::vector<MenuItemInfo> items = gui_menu_items(f.menu);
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
        f.actions.push_back([id] { gui_end_tracked_popup(id); });
      }
    }
    size = ImGui::GetWindowSize();
  }
  ImGui::End();
  if (drawn) {
    end_frame(f);
  } else {
    ImGui::EndFrame();
  }
  return size;
}

// Hidden and large, the window lets the items be measured, in frames that
// are not drawn, until their size holds from one frame to the next; it then
// takes that size and shows, drawn at once.
void show_popup(Floating& f) {
  int measured[2] = {0, 0};
  for (int frame = 0; frame < POPUP_MEASURE_FRAMES; ++frame) {
    ImVec2 size = popup_frame(f, false);
    int w = static_cast<int>(size.x), h = static_cast<int>(size.y);
    bool steady = size.x >= MIN_POPUP_SIZE && size.y >= MIN_POPUP_SIZE && w == measured[0] && h == measured[1];
    measured[0] = w;
    measured[1] = h;
    if (steady) break;
  }
  SDL_SetWindowSize(f.sdl, std::max(measured[0], 1), std::max(measured[1], 1));
  // Shown as the monitors are, without the keyboard: the window that has it
  // keeps it while the popup is open and after it has gone. SDL's own show
  // gives it to the popup where no window manager runs, and the popup's end
  // then leaves it with no window at all.
  sdl_show_owned(f.sdl, true);
  popup_frame(f, true);
}

// A frame of a floating window or of the popup.
void draw(Floating& f) {
  if (f.window) {
    draw_window(f, layout_of(f.window));
  } else {
    popup_frame(f, true);
  }
}

Floating* find(uint32_t id) {
  Floatings& all = floatings();
  if (all.popup && all.popup->id == id) return all.popup.get();
  for (auto& f : all.windows) {
    if (f->id == id) return f.get();
  }
  return nullptr;
}

uint32_t window_id_of(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    default: return 0;
  }
}

// The SDL window follows the window layer's rectangle and title.
void fit(Floating& f) {
  int rect[4];
  if (!gui_get_window_rect(f.window, rect)) return;
  std::string title = gui_get_window_text(f.window);
  if (title != f.title) {
    SDL_SetWindowTitle(f.sdl, title.c_str());
    f.title = title;
    f.dirty = true;
  }
  if (std::equal(rect, rect + 4, f.placed)) return;
  Layout l = layout_of(f.window);
  if (rect[2] != f.placed[2] || rect[3] != f.placed[3]) SDL_SetWindowSize(f.sdl, l.sdl[2], l.sdl[3]);
  if (rect[0] != f.placed[0] || rect[1] != f.placed[1]) SDL_SetWindowPosition(f.sdl, l.sdl[0], l.sdl[1]);
  std::copy(rect, rect + 4, f.placed);
  f.dirty = true;
}

// A press on the caption moves the window, one on the bottom edge of a
// window with a sizing frame sizes it; the window hears both begin and end.
void start_drag(Floating& f, const SDL_MouseButtonEvent& button) {
  if (!f.window || button.button != SDL_BUTTON_LEFT) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(f.sdl, &w, &h);
  bool caption = button.y < BAR_HEIGHT && button.x < w - BAR_HEIGHT;  // the close box is no caption
  bool edge = (gui_window_style(f.window) & WS_THICKFRAME) && button.y >= h - SIZING_EDGE;
  if (!caption && !edge) return;
  f.drag = caption ? Drag::MOVING : Drag::SIZING;
  f.grab[0] = button.x;
  f.grab[1] = caption ? button.y : h - button.y;
  SDL_CaptureMouse(SDL_TRUE);
  gui_send_message(f.window, WM_ENTERSIZEMOVE, 0, 0);
}

void follow_drag(Floating& f, const SDL_MouseMotionEvent& motion) {
  int rect[4];
  if (!gui_get_window_rect(f.window, rect)) return;
  if (f.drag == Drag::MOVING) {
    // The window goes at once, so that the next motion counts from there.
    int dx = motion.x - f.grab[0], dy = motion.y - f.grab[1];
    if (dx == 0 && dy == 0) return;
    gui_set_window_pos(f.window, rect[0] + dx, rect[1] + dy);
    fit(f);
    return;
  }
  // Only the height follows the edge; the window may narrow it no further
  // than one line.
  Layout l = layout_of(f.window);
  int client_h = std::max(motion.y + f.grab[1] - static_cast<int>(l.bars), 1);
  if (client_h == l.client_h) return;
  int outer_h = rect[3] + client_h - l.client_h;
  int sized[4] = {rect[0], rect[1], rect[0] + rect[2], rect[1] + outer_h};
  gui_send_message(f.window, WM_SIZING, 0, reinterpret_cast<LParam>(sized));
  gui_set_window_size(f.window, sized[2] - sized[0], sized[3] - sized[1]);
  Layout now = layout_of(f.window);
  gui_send_message(f.window, WM_SIZE, 0, static_cast<LParam>(now.client_w | now.client_h << 16));
}

void end_drag(Floating& f) {
  f.drag = Drag::NONE;
  SDL_CaptureMouse(SDL_FALSE);
  gui_send_message(f.window, WM_EXITSIZEMOVE, 0, 0);
}

void run_actions(Floating& f) {
  std::vector<std::function<void()>> actions;
  actions.swap(f.actions);
  for (const auto& action : actions) action();
}

void pump_popup(Floatings& all) {
  MenuHandle menu;
  WindowHandle owner;
  int point[2];
  bool open = gui_tracked_popup(&menu, &owner, point);
  if (all.popup && (!open || all.popup->menu != menu || all.popup->owner != owner)) {
    unmake(*all.popup);
    all.popup.reset();
  }
  if (!open) return;
  if (!all.popup) {
    auto f = std::make_unique<Floating>();
    f->menu = menu;
    f->owner = owner;
    f->point[0] = point[0];
    f->point[1] = point[1];
    // Made large enough for ImGui to measure the items in; then it shrinks to them.
    int at[4] = {point[0], point[1], POPUP_MEASURE_SIZE, POPUP_MEASURE_SIZE};
    if (!make(*f, "", at, SDL_WINDOW_POPUP_MENU | SDL_WINDOW_HIDDEN)) {
      gui_end_tracked_popup(0);
      return;
    }
    show_popup(*f);
    all.popup = std::move(f);
  }
  // Its items change only with the pointer over them.
  Floating& f = *all.popup;
  if (f.dirty) draw(f);
  run_actions(f);
}

// The window being moved or sized, if any.
Floating* dragging() {
  for (auto& f : floatings().windows) {
    if (f->drag != Drag::NONE) return f.get();
  }
  return nullptr;
}

// A pointer event as the window f would see it: the pointer may be over
// another window by now, or the event told to another window.
SDL_Event seen_by(const SDL_Event& event, const Floating& f) {
  SDL_Event seen = event;
  int from[2] = {0, 0}, to[2] = {0, 0};
  if (SDL_Window* window = SDL_GetWindowFromID(window_id_of(event))) SDL_GetWindowPosition(window, &from[0], &from[1]);
  SDL_GetWindowPosition(f.sdl, &to[0], &to[1]);
  int* x = event.type == SDL_MOUSEMOTION ? &seen.motion.x : &seen.button.x;
  int* y = event.type == SDL_MOUSEMOTION ? &seen.motion.y : &seen.button.y;
  *x += from[0] - to[0];
  *y += from[1] - to[1];
  if (event.type == SDL_MOUSEMOTION) {
    seen.motion.windowID = f.id;
  } else {
    seen.button.windowID = f.id;
  }
  return seen;
}

// Whether a pointer event told to another of the program's windows lies
// over the popup. The window that has the keyboard takes hold of the
// pointer while a button is down (SDL's capture), so a click held on the
// popup's item is let go there, told to that window.
bool over_popup(const SDL_Event& event, const Floating& popup) {
  uint32_t id = window_id_of(event);
  if (!id || id == popup.id || !SDL_GetWindowFromID(id)) return false;
  SDL_Event seen = seen_by(event, popup);
  int x = event.type == SDL_MOUSEMOTION ? seen.motion.x : seen.button.x;
  int y = event.type == SDL_MOUSEMOTION ? seen.motion.y : seen.button.y;
  int w = 0, h = 0;
  SDL_GetWindowSize(popup.sdl, &w, &h);
  return x >= 0 && y >= 0 && x < w && y < h;
}

// The right button let go over a window's client area: the window hears
// it where the button was let go, at once, as the system would tell it,
// unless a menu of the window's own bar is open over the client (the
// window's ImGui context is the current one).
void right_click(Floating& f, const SDL_MouseButtonEvent& button) {
  if (!f.window || button.button != SDL_BUTTON_RIGHT || f.drag != Drag::NONE) return;
  if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) return;
  Layout l = layout_of(f.window);
  int x = button.x, y = button.y - static_cast<int>(l.bars);
  if (x < 0 || y < 0 || x >= l.client_w || y >= l.client_h) return;
  gui_post_message(f.window, WM_RBUTTONUP, 0, static_cast<LParam>((x & 0xFFFF) | (y & 0xFFFF) << 16));
}

// Escape closes the popup, whichever of the program's windows has the
// keyboard, as it closes a menu; its release goes with it.
bool close_popup_on_escape(Floatings& all, const SDL_Event& event) {
  bool escape = (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) &&
                event.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
  if (!escape) return false;
  if (event.type == SDL_KEYUP) return std::exchange(all.escape_held, false);
  MenuHandle menu;
  WindowHandle owner;
  int point[2];
  if (!gui_tracked_popup(&menu, &owner, point)) return false;
  gui_end_tracked_popup(0);
  all.escape_held = true;
  return true;
}

}  // namespace

bool imgui_monitor_handle_event(const SDL_Event& incoming) {
  Floatings& all = floatings();
  if (close_popup_on_escape(all, incoming)) return true;
  Floating* moved = dragging();
  bool pointer = incoming.type == SDL_MOUSEMOTION || incoming.type == SDL_MOUSEBUTTONDOWN ||
                 incoming.type == SDL_MOUSEBUTTONUP;
  // While a window is moved or sized, the pointer belongs to it; while the
  // popup is open, the pointer over it is its own.
  SDL_Event event = incoming;
  if (moved && pointer) {
    event = seen_by(incoming, *moved);
  } else if (all.popup && pointer && over_popup(incoming, *all.popup)) {
    event = seen_by(incoming, *all.popup);
  }
  uint32_t id = window_id_of(event);
  Floating* f = id ? find(id) : nullptr;
  // A press anywhere but on the popup dismisses it.
  if (all.popup && event.type == SDL_MOUSEBUTTONDOWN && f != all.popup.get()) gui_end_tracked_popup(0);
  if (!f) return false;
  f->dirty = true;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(f->context);
  // A press that would hide a click the window's ImGui has not seen yet
  // waits for a frame that shows that click.
  if (imgui_input_owes_frame(f->input, event)) draw(*f);
  ImGui::SetCurrentContext(f->context);
  switch (event.type) {
    case SDL_MOUSEMOTION:
      if (f->drag != Drag::NONE) follow_drag(*f, event.motion);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (f->drag == Drag::NONE) start_drag(*f, event.button);
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT && f->drag != Drag::NONE) end_drag(*f);
      right_click(*f, event.button);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        if (f->window) {
          gui_post_message(f->window, WM_CLOSE, 0, 0);
        } else {
          gui_end_tracked_popup(0);
        }
      }
      break;
    default: break;
  }
  ImGui_ImplSDL2_ProcessEvent(&event);
  imgui_input_take(&f->input, event);
  ImGui::SetCurrentContext(previous);
  return true;
}

void imgui_monitor_pump() {
  Floatings& all = floatings();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  std::vector<WindowHandle> wanted = gui_captioned_windows();
  std::erase_if(all.windows, [&](const std::unique_ptr<Floating>& f) {
    if (std::find(wanted.begin(), wanted.end(), f->window) != wanted.end()) return false;
      unmake(*f);
    return true;
  });
  for (WindowHandle window : wanted) {
    auto it = std::find_if(all.windows.begin(), all.windows.end(),
                           [&](const std::unique_ptr<Floating>& f) { return f->window == window; });
    if (it != all.windows.end()) continue;
    auto f = std::make_unique<Floating>();
    f->window = window;
    Layout l = layout_of(window);
    // Owned by the main window before it shows: a window manager then keeps
    // it above the main window from the start. While the others are hidden
    // it shows with them. The main window keeps the keyboard.
    if (!make(*f, gui_get_window_text(window), l.sdl, SDL_WINDOW_HIDDEN)) continue;
    sdl_own_by_main_window(f->sdl);
    if (!all.hidden) sdl_show_owned(f->sdl, true);
    gui_get_window_rect(window, f->placed);
    all.windows.push_back(std::move(f));
  }
  // One window a pass, the one drawn longest ago: on a slow host a pass
  // then holds the messages (a close among them) one frame and not a round
  // of every open window's; the others take their turns at the next passes.
  const uint32_t now = SDL_GetTicks();
  std::vector<Floating*> order;
  for (auto& f : all.windows) order.push_back(f.get());
  std::stable_sort(order.begin(), order.end(),
                   [now](const Floating* a, const Floating* b) { return now - a->drawn_ms > now - b->drawn_ms; });
  bool drew = false;
  for (Floating* f : order) {
    if (f->drag == Drag::NONE) fit(*f);
    uint32_t version = gdi_bitmap_version(gdi_window_bitmap(f->window));
    if (version != f->bitmap_version) {
      f->bitmap_version = version;
      f->dirty = true;
    }
    if (all.hidden || (!f->dirty && SDL_GetTicks() - f->drawn_ms < REDRAW_MS)) continue;
    if (drew) continue;
    draw_window(*f, layout_of(f->window));
    drew = true;
  }
  pump_popup(all);
  ImGui::SetCurrentContext(previous);
  for (auto& f : all.windows) run_actions(*f);
}

void imgui_monitor_popup() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  pump_popup(floatings());
  ImGui::SetCurrentContext(previous);
}

void imgui_monitor_hide(bool hidden) {
  Floatings& all = floatings();
  if (hidden == all.hidden) return;
  all.hidden = hidden;
  for (auto& f : all.windows) {
    sdl_show_owned(f->sdl, !hidden);
    // What it showed went with it.
    f->dirty = true;
  }
}

void imgui_monitor_stop() {
  Floatings& all = floatings();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  for (auto& f : all.windows) unmake(*f);
  all.windows.clear();
  if (all.popup) unmake(*all.popup);
  all.popup.reset();
  all.hidden = false;
  ImGui::SetCurrentContext(previous);
}

#else  // no SDL in this build

bool imgui_monitor_handle_event(const SDL_Event&) { return false; }
void imgui_monitor_pump() {}
void imgui_monitor_popup() {}
void imgui_monitor_hide(bool) {}
void imgui_monitor_stop() {}

#endif
