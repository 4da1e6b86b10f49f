// The front-end drawn with Dear ImGui over the guest picture. Each frame
// reads the models (menu, status bar, dialogs) afresh; what the user does
// becomes the messages and dialog actions the headless script would give,
// done once the frame is on the screen so that no window procedure runs in
// the middle of drawing.
#include "platform/imgui_overlay.h"

#ifdef RYT_HAVE_SDL

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>  // ImTextCharFromUtf8, ArrowButtonEx
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dialog_layout.h"
#include "platform/gdi.h"
#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/gui_internal.h"
#include "platform/gui_menu.h"
#include "platform/gui_statusbar.h"
#include "platform/imgui_file_dialog.h"
#include "platform/imgui_input.h"
#include "platform/imgui_message_box.h"
#include "platform/imgui_sheet.h"
#include "platform/imgui_textures.h"
#include "platform/input.h"
#include "platform/sdl_backend.h"

namespace {

// Japanese texts need a font with their glyphs; only the glyphs of the texts
// in use are built.
// The font and frames the dialogs' layout is measured for.
constexpr float FONT_SIZE = DIALOG_FONT_PIXELS;

struct Overlay {
  bool started = false;
  ImGuiContext* context = nullptr;  // the main window's own; the floating windows have theirs
  SDL_Renderer* renderer = nullptr;
  std::set<ImWchar> glyphs;
  bool glyphs_changed = true;
  std::vector<ImWchar> ranges;
  bool menu_open = false;  // a popup of the bar is open
  bool open_bar = false;   // the first popup drops down at the next frame
  // The menus as the keyboard drives them once a key reached an open one:
  // the keys waiting for the next frame, and those of them still held down
  // (their releases are the menu's too).
  size_t open_title = MENU_NO_ITEM;  // the bar's menu open at the last frame
  MenuKeyState key_menu;
  std::vector<MenuKey> menu_keys;
  std::set<int> menu_keys_down;
  std::vector<std::function<void()>> actions;
  // The pointer and buttons as the window's events told them (ImGui's own
  // reading of the global pointer misses a pointer moved without a device's
  // motion), and the click count of the last press of the left button.
  ImguiEventInput input;
  int clicks = 0;
};

Overlay& overlay() {
  static Overlay* o = new Overlay;
  return *o;
}

void note_text(Overlay& o, const std::string& text) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    int used = ImTextCharFromUtf8(&c, p, end);
    if (used <= 0) break;
    p += used;
    if (c >= 0x80 && c <= 0xFFFF && o.glyphs.insert(static_cast<ImWchar>(c)).second) o.glyphs_changed = true;
  }
}

void build_font(Overlay& o) {
  ImGuiIO& io = ImGui::GetIO();
  o.ranges.assign({0x0020, 0x007E});
  for (ImWchar c : o.glyphs) {
    if (o.ranges.back() + 1 == c) {
      o.ranges.back() = c;
    } else {
      o.ranges.push_back(c);
      o.ranges.push_back(c);
    }
  }
  o.ranges.push_back(0);
  io.Fonts->Clear();
  // ImGui stops the program on a font file it cannot read: asked only for one there.
  std::FILE* file = std::fopen(GUI_CJK_FONT_FILE, "rb");
  if (file) std::fclose(file);
  if (!file || !io.Fonts->AddFontFromFileTTF(GUI_CJK_FONT_FILE, FONT_SIZE, nullptr, o.ranges.data())) {
    std::fprintf(stderr, "ryt: no font %s (fonts-ipafont-gothic): Japanese texts cannot be shown\n", GUI_CJK_FONT_FILE);
    ImFontConfig config;
    config.SizePixels = FONT_SIZE;
    io.Fonts->AddFontDefault(&config);
  }
  ImGui_ImplSDLRenderer_DestroyFontsTexture();
  ImGui_ImplSDLRenderer_CreateFontsTexture();
  o.glyphs_changed = false;
  // A text drawn with the fallback glyph is a text the user cannot read.
  for (ImWchar c : o.glyphs) {
    if (io.Fonts->Fonts[0]->FindGlyphNoFallback(c)) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    gui_log_fields("imgui", {"no glyph", code});
  }
}

// A menu text without its '&' marks ("&&" is a plain '&'), split at the tab
// before its key name.
void menu_label(const std::string& text, std::string* label, std::string* keys) {
  label->clear();
  keys->clear();
  size_t tab = text.find('\t');
  for (size_t i = 0; i < text.size() && i < tab; ++i) {
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
    if (text[i] == '&') ++i;
    label->push_back(text[i]);
  }
  if (tab != std::string::npos) *keys = text.substr(tab + 1);
}

// A command chosen from the menu, by a click or by Enter.
void choose(Overlay& o, WindowHandle main, int id) {
  o.actions.push_back([main, id] { gui_post_message(main, WM_COMMAND, static_cast<WParam>(id), 0); });
}

// What the keyboard asks of a menu item now: its popup open, or it lit (the
// hovered look drawn behind it).
void key_menu_item(const Overlay& o, size_t index, const std::string& label, bool popup) {
  const MenuKeyState& m = o.key_menu;
  if (m.open.empty()) return;
  if (popup && std::find(m.open.begin(), m.open.end(), index) != m.open.end() && !ImGui::IsPopupOpen(label.c_str())) {
    ImGui::OpenPopup(label.c_str());
  }
  if (index != m.lit) return;
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 gap = ImGui::GetStyle().ItemSpacing;
  float right = at.x + ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x - gap.x / 2, at.y - gap.y / 2),
                                            ImVec2(right + gap.x / 2, at.y + ImGui::GetTextLineHeight() + gap.y / 2),
                                            ImGui::GetColorU32(ImGuiCol_HeaderHovered));
}

// The keys that reached the open menu since the last frame, taken in order;
// the popups the keyboard closed close now.
void take_menu_keys(Overlay& o, WindowHandle main, const std::vector<MenuItemInfo>& items) {
  MenuKeyState& m = o.key_menu;
  for (MenuKey key : o.menu_keys) {
    if (m.open.empty()) {
      // The first key takes the menu over as it is open: its title alone.
      if (o.open_title == MENU_NO_ITEM) break;
      m.open.assign(1, o.open_title);
      m.lit = MENU_NO_ITEM;
    }
    size_t before = m.open.size();
    int chosen = gui_menu_key(items, &m, key);
    if (chosen) choose(o, main, chosen);
    // Each popup open is a level of ImGui's popups: the bar's menu the first.
    int remaining = static_cast<int>(m.open.size());
    if (m.open.size() < before && remaining < ImGui::GetCurrentContext()->OpenPopupStack.Size) {
      ImGui::ClosePopupToLevel(remaining, true);
    }
    if (m.open.empty()) o.open_title = MENU_NO_ITEM;
  }
  o.menu_keys.clear();
}

// The items of one level from items[*at] on, while they are at that level.
void draw_menu_items(Overlay& o, WindowHandle main, const std::vector<MenuItemInfo>& items, size_t* at, int level) {
  while (*at < items.size() && items[*at].level == level) {
    const MenuItemInfo& item = items[*at];
    size_t index = (*at)++;
    if (item.flags & MF_SEPARATOR) {
      ImGui::Separator();
      continue;
    }
    std::string label, keys;
    menu_label(item.text, &label, &keys);
    label += "##" + std::to_string(index);
    bool enabled = !(item.flags & MF_GRAYED);
    key_menu_item(o, index, label, (item.flags & MF_POPUP) != 0);
    if (item.flags & MF_POPUP) {
      if (ImGui::BeginMenu(label.c_str(), enabled)) {
        draw_menu_items(o, main, items, at, level + 1);
        ImGui::EndMenu();
      }
      // The popup's items, when it stayed closed.
      while (*at < items.size() && items[*at].level > level) ++*at;
      continue;
    }
    if (ImGui::MenuItem(label.c_str(), keys.empty() ? nullptr : keys.c_str(), (item.flags & MF_CHECKED) != 0,
                        enabled)) {
      choose(o, main, item.id);
    }
  }
}

// The window hears when its menu opens and closes, as a menu loop.
void note_menu_open(Overlay& o, WindowHandle main, bool open) {
  if (open == o.menu_open) return;
  uint32_t message = open ? WM_ENTERMENULOOP : WM_EXITMENULOOP;
  o.actions.push_back([main, message] { gui_send_message(main, message, 0, 0); });
  o.menu_open = open;
}

void draw_menu_bar(Overlay& o, WindowHandle main, const std::vector<MenuItemInfo>& items) {
  bool open = false;
  size_t open_title = MENU_NO_ITEM;
  take_menu_keys(o, main, items);
  if (ImGui::BeginMainMenuBar()) {
    size_t at = 0;
    while (at < items.size()) {
      const MenuItemInfo& item = items[at];
      if (item.level != 0) {
        ++at;
        continue;
      }
      if (!(item.flags & MF_POPUP)) {
        draw_menu_items(o, main, items, &at, 0);
        continue;
      }
      std::string label, keys;
      menu_label(item.text, &label, &keys);
      label += "##" + std::to_string(at);
      size_t title = at++;
      if (o.open_bar) {
        ImGui::OpenPopup(label.c_str());
        o.open_bar = false;
      }
      key_menu_item(o, title, label, true);
      if (ImGui::BeginMenu(label.c_str(), !(item.flags & MF_GRAYED))) {
        draw_menu_items(o, main, items, &at, 1);
        ImGui::EndMenu();
        // A command clicked in it closed the menus: the menu loop ends with
        // this frame, before the command runs (its dialog's frames come
        // later), and the keyboard's path into the menu goes with it, so
        // that nothing opens it again behind the dialog.
        if (ImGui::IsPopupOpen(label.c_str())) {
          open = true;
          open_title = title;
        }
      }
      while (at < items.size() && items[at].level > 0) ++at;
    }
    ImGui::EndMainMenuBar();
  }
  // Closed by a click or by the keyboard: the keyboard starts afresh.
  o.open_title = open_title;
  if (!open) o.key_menu = MenuKeyState{};
  note_menu_open(o, main, open);
}

// The part of a bitmap under rect (left, top, right, bottom), at the same
// place in the current window: what the owner drew there.
void draw_bitmap_part(BitmapHandle bitmap, const int rect[4]) {
  int size[2];
  void* texture = imgui_bitmap_texture(bitmap, size);
  if (!texture) return;
  // Only what lies inside the bitmap: the renderer refuses the whole
  // window's drawing for a texture coordinate outside it.
  int left = std::max(rect[0], 0), top = std::max(rect[1], 0);
  int right = std::min(rect[2], size[0]), bottom = std::min(rect[3], size[1]);
  if (right <= left || bottom <= top) return;
  ImGui::SetCursorPos(ImVec2(static_cast<float>(left), static_cast<float>(top)));
  ImGui::Image(texture, ImVec2(static_cast<float>(right - left), static_cast<float>(bottom - top)),
               ImVec2(static_cast<float>(left) / size[0], static_cast<float>(top) / size[1]),
               ImVec2(static_cast<float>(right) / size[0], static_cast<float>(bottom) / size[1]));
}

void draw_status_bar(WindowHandle bar, float width, float height) {
  ImGui::SetNextWindowPos(ImVec2(0, height - GUI_STATUSBAR_HEIGHT));
  ImGui::SetNextWindowSize(ImVec2(width, GUI_STATUSBAR_HEIGHT));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                           ImGuiWindowFlags_NoNav;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  if (ImGui::Begin("##statusbar", nullptr, flags)) {
    std::vector<int> parts = gui_statusbar_parts(bar);
    for (int part = 0; part < static_cast<int>(parts.size()); ++part) {
      int rect[4];
      if (!gui_statusbar_part_rect(bar, part, rect)) continue;
      if (part > 0) {
        draw_bitmap_part(gdi_window_bitmap(bar), rect);
      } else {
        std::string text = gui_statusbar_text(bar, part);
        ImGui::SetCursorPos(ImVec2(static_cast<float>(rect[0] + 4), static_cast<float>(rect[1] + 1)));
        ImGui::TextUnformatted(text.c_str());
      }
      if (part > 0) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        ImVec2 origin = ImGui::GetWindowPos();
        list->AddLine(ImVec2(origin.x + rect[0], origin.y + 2), ImVec2(origin.x + rect[0], origin.y + height),
                      ImGui::GetColorU32(ImGuiCol_Border));
      }
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

// A dialog action, done on the top dialog after the frame.
void act(Overlay& o, const std::string& action) {
  o.actions.push_back([action] {
    std::string error;
    if (!gui_dialog_act(action, &error)) std::fprintf(stderr, "ryt: dialog %s: %s\n", action.c_str(), error.c_str());
  });
}

// A label broken into the lines that fit a width.
std::string wrapped(const std::string& label, float width) {
  std::string out;
  for (const std::string& line : dialog_wrap_text(label, static_cast<int>(width))) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// A control at its drawn rectangle (wider, or with its text wrapped, where
// its text needs it).
void draw_control(Overlay& o, ModuleHandle module, const DialogControlView& c, float top) {
  std::string id = std::to_string(c.id);
  std::string tag = "##" + id;
  ImVec2 size(static_cast<float>(c.drawn[2]), static_cast<float>(c.drawn[3]));
  ImGui::SetCursorPos(ImVec2(static_cast<float>(c.drawn[0]), top + c.drawn[1]));
  ImGui::BeginDisabled(!c.enabled);
  std::string label = dialog_control_label(c.text);
  float beside_box = size.x - DIALOG_FRAME_HEIGHT - DIALOG_BOX_GAP;
  if (c.class_name == WC_BUTTON) {
    switch (c.style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX: {
        bool checked = c.checked;
        if (ImGui::Checkbox((wrapped(label, beside_box) + tag).c_str(), &checked)) act(o, "click " + id);
        break;
      }
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        if (ImGui::RadioButton((wrapped(label, beside_box) + tag).c_str(), c.checked)) act(o, "click " + id);
        break;
      case BS_GROUPBOX: {
        ImVec2 origin = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRect(ImVec2(origin.x, origin.y + 6),
                                            ImVec2(origin.x + size.x, origin.y + size.y),
                                            ImGui::GetColorU32(ImGuiCol_Border));
        ImGui::SetCursorPos(ImVec2(c.drawn[0] + static_cast<float>(DIALOG_GROUP_LABEL_X), top + c.drawn[1]));
        ImGui::TextUnformatted(label.c_str());
        break;
      }
      default:
        if (ImGui::Button((wrapped(label, size.x - 2 * DIALOG_FRAME_PADDING_X) + tag).c_str(), size)) {
          act(o, "click " + id);
        }
        break;
    }
  } else if (c.class_name == WC_STATIC && c.image) {
    // The bitmap STM_SETIMAGE gave it.
    int bitmap_size[2];
    void* texture = imgui_bitmap_texture(static_cast<BitmapHandle>(c.image), bitmap_size);
    if (texture) ImGui::Image(texture, ImVec2(static_cast<float>(bitmap_size[0]), static_cast<float>(bitmap_size[1])));
  } else if (c.class_name == WC_STATIC && c.text.starts_with("#")) {
    // An icon: the module's bitmap of that id.
    int bitmap_size[2];
    void* texture = imgui_bitmap_texture(imgui_module_bitmap(module, std::atoi(c.text.c_str() + 1)), bitmap_size);
    if (texture) ImGui::Image(texture, ImVec2(static_cast<float>(bitmap_size[0]), static_cast<float>(bitmap_size[1])));
  } else if (c.class_name == WC_STATIC) {
    // Long texts wrap inside the control, as a static control does.
    ImGui::TextUnformatted(wrapped(label, size.x).c_str());
  } else if (c.class_name == WC_EDIT) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", c.text.c_str());
    ImGui::SetNextItemWidth(size.x);
    ImGuiInputTextFlags flags = (c.style & ES_READONLY) ? ImGuiInputTextFlags_ReadOnly : 0;
    if (ImGui::InputText(tag.c_str(), buffer, sizeof buffer, flags)) act(o, "text " + id + " " + buffer);
    // Clicked away from, tabbed out of or left with Return: the edit lost the focus.
    if (ImGui::IsItemDeactivated()) act(o, "leave " + id);
  } else if (c.class_name == WC_COMBOBOX) {
    ImGui::SetNextItemWidth(size.x);
    const char* shown = c.sel >= 0 && c.sel < static_cast<int>(c.rows.size()) && !c.rows[c.sel].empty()
                            ? c.rows[c.sel][0].c_str()
                            : "";
    if (ImGui::BeginCombo(tag.c_str(), shown)) {
      for (int row = 0; row < static_cast<int>(c.rows.size()); ++row) {
        std::string text = (c.rows[row].empty() ? std::string() : c.rows[row][0]) + "##" + std::to_string(row);
        if (ImGui::Selectable(text.c_str(), row == c.sel)) act(o, "select " + id + " " + std::to_string(row));
      }
      ImGui::EndCombo();
    }
  } else if (c.class_name == WC_LISTVIEW && !c.columns.empty()) {
    imgui_list_view_draw(c, [&o](const std::string& action) { act(o, action); });
  } else if (c.class_name == WC_LISTBOX || c.class_name == WC_LISTVIEW) {
    if (ImGui::BeginListBox(tag.c_str(), size)) {
      for (int row = 0; row < static_cast<int>(c.rows.size()); ++row) {
        std::string text;
        for (const std::string& cell : c.rows[row]) text += (text.empty() ? "" : "  ") + cell;
        text += "##" + std::to_string(row);
        if (ImGui::Selectable(text.c_str(), row == c.sel)) {
          act(o, (imgui_overlay_double_click() ? "dblclick " : "select ") + id + " " + std::to_string(row));
        }
      }
      ImGui::EndListBox();
    }
  } else if (c.class_name == WC_TRACKBAR) {
    int pos = c.pos;
    ImGui::SetNextItemWidth(size.x);
    if (ImGui::SliderInt(tag.c_str(), &pos, c.low, c.high)) act(o, "slider " + id + " " + std::to_string(pos));
  } else if (c.class_name == WC_UPDOWN) {
    // The two arrows one above the other, inside the control's rectangle.
    ImVec2 half(size.x, std::floor(size.y / 2));
    if (ImGui::ArrowButtonEx((tag + "up").c_str(), ImGuiDir_Up, half)) act(o, "spin " + id + " +1");
    ImGui::SetCursorPos(ImVec2(static_cast<float>(c.drawn[0]), top + c.drawn[1] + half.y));
    if (ImGui::ArrowButtonEx((tag + "down").c_str(), ImGuiDir_Down, half)) act(o, "spin " + id + " -1");
  } else if (c.class_name == WC_PROGRESS) {
    float span = static_cast<float>(c.high - c.low);
    ImGui::ProgressBar(span > 0 ? (c.pos - c.low) / span : 0.0f, size, "");
  }
  ImGui::EndDisabled();
}

void draw_dialog(Overlay& o, const DialogView& view, const int main_rect[4], bool centred, bool top_most) {
  // The client area takes the dialog's rectangle; the title bar sits above
  // it. As large as its drawn controls: a text that needed more room moved
  // the controls below it down.
  float title = ImGui::GetFrameHeight();
  ImVec2 size(static_cast<float>(view.drawn_size[0]), static_cast<float>(view.drawn_size[1]) + title);
  float at[2];
  imgui_dialog_place(view.rect, main_rect, size.x, size.y, centred, at);
  ImGui::SetNextWindowPos(ImVec2(at[0], at[1]));
  ImGui::SetNextWindowSize(size);
  if (top_most) ImGui::SetNextWindowFocus();
  std::string name = view.caption + "##dialog" + std::to_string(view.window);
  bool open = true;
  ImGuiWindowFlags flags = imgui_dialog_window_flags();
  if (ImGui::Begin(name.c_str(), top_most ? &open : nullptr, flags)) {
    ImGui::BeginDisabled(!top_most);
    for (const DialogControlView& control : view.controls) draw_control(o, view.module, control, title);
    ImGui::EndDisabled();
    if (top_most) imgui_dialog_keys([&o](const std::string& action) { act(o, action); });
  }
  ImGui::End();
  if (!open) act(o, "close");
}

}  // namespace

void imgui_overlay_start(SDL_Window* window, SDL_Renderer* renderer) {
  Overlay& o = overlay();
  if (o.started) return;
  IMGUI_CHECKVERSION();
  o.context = ImGui::CreateContext();
  ImGui::SetCurrentContext(o.context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.FramePadding = ImVec2(DIALOG_FRAME_PADDING_X, DIALOG_FRAME_PADDING_Y);
  style.ItemInnerSpacing.x = DIALOG_BOX_GAP;
  // Dialogs and menus hide the picture behind them.
  style.Colors[ImGuiCol_WindowBg].w = 1.0f;
  style.Colors[ImGuiCol_PopupBg].w = 1.0f;
  ImGui_ImplSDL2_InitForSDLRenderer(window);
  ImGui_ImplSDLRenderer_Init(renderer);
  imgui_input_start();
  imgui_textures_start(renderer);
  o.renderer = renderer;
  o.input = ImguiEventInput{};
  o.glyphs_changed = true;
  o.menu_open = false;
  o.started = true;
}

void imgui_overlay_stop() {
  Overlay& o = overlay();
  if (!o.started) return;
  ImGui::SetCurrentContext(o.context);
  imgui_textures_stop(o.renderer);
  ImGui_ImplSDLRenderer_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(o.context);
  o.context = nullptr;
  o.actions.clear();
  o.started = false;
  input_set_imgui_keyboard_focus(false);
}

bool imgui_overlay_running() { return overlay().started; }

namespace {

std::optional<MenuKey> menu_key_of(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_UP: return MenuKey::UP;
    case SDL_SCANCODE_DOWN: return MenuKey::DOWN;
    case SDL_SCANCODE_LEFT: return MenuKey::LEFT;
    case SDL_SCANCODE_RIGHT: return MenuKey::RIGHT;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return MenuKey::ENTER;
    case SDL_SCANCODE_ESCAPE: return MenuKey::ESCAPE;
    default: return std::nullopt;
  }
}

// The renderer hands the pointer in the picture's scaled coordinates (full
// screen scales and centres it), while ImGui draws in window pixels.
SDL_Event in_window_pixels(const Overlay& o, const SDL_Event& event) {
  SDL_Event copy = event;
  int* at[2] = {nullptr, nullptr};
  if (event.type == SDL_MOUSEMOTION) {
    at[0] = &copy.motion.x, at[1] = &copy.motion.y;
  } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
    at[0] = &copy.button.x, at[1] = &copy.button.y;
  }
  if (at[0] && o.renderer)
    SDL_RenderLogicalToWindow(o.renderer, static_cast<float>(*at[0]), static_cast<float>(*at[1]), at[0], at[1]);
  return copy;
}

}  // namespace

bool imgui_overlay_double_click() { return overlay().clicks >= 2; }

bool imgui_overlay_handle_event(const SDL_Event& event) {
  Overlay& o = overlay();
  if (!o.started) return false;
  SDL_Event seen = in_window_pixels(o, event);
  // How many clicks the system counted for a press of the left button.
  if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) o.clicks = event.button.clicks;
  bool key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
  // The arrows, Enter and Escape drive an open menu of the bar, unless a
  // modal dialog over it has the keys.
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
    std::optional<MenuKey> menu_key = menu_key_of(event.key.keysym.scancode);
    int code = event.key.keysym.scancode;
    if (menu_key && event.type == SDL_KEYDOWN && o.menu_open && !input_modal_dialog_open()) {
      if (!event.key.repeat) o.menu_keys.push_back(*menu_key);
      o.menu_keys_down.insert(code);
      return true;
    }
    if (event.type == SDL_KEYUP && o.menu_keys_down.erase(code)) return true;
  }
  // A dialog that wants the raw keys leaves them to the host keyboard.
  if (key && gui_raw_keys_dialog()) return false;
  ImGui::SetCurrentContext(o.context);
  ImGui_ImplSDL2_ProcessEvent(&seen);
  imgui_input_take(&o.input, seen);
  const ImGuiIO& io = ImGui::GetIO();
  switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT: return io.WantCaptureKeyboard;
    default: return false;
  }
}

bool imgui_overlay_menu_open() {
  const Overlay& o = overlay();
  return o.started && o.menu_open;
}

bool imgui_overlay_open_menu_bar() {
  Overlay& o = overlay();
  if (!o.started) return false;
  o.open_bar = true;
  return true;
}

void imgui_overlay_bars(int* top, int* bottom) {
  WindowHandle main = gui_main_window();
  *top = main && gui_get_menu(main) ? IMGUI_MENU_BAR_HEIGHT : 0;
  WindowHandle bar = main ? gui_statusbar_of(main) : 0;
  *bottom = bar && gui_window_shown(bar) ? GUI_STATUSBAR_HEIGHT : 0;
}

void imgui_overlay_frame(bool bars) {
  Overlay& o = overlay();
  if (!o.started) return;
  WindowHandle main = gui_main_window();
  MenuHandle menu = main && bars ? gui_get_menu(main) : 0;
  std::vector<MenuItemInfo> items;
  if (menu) items = gui_menu_items(menu);
  WindowHandle bar = main && bars ? gui_statusbar_of(main) : 0;
  if (bar && !gui_window_shown(bar)) bar = 0;
  std::vector<DialogView> dialogs = gui_dialog_views();
  for (const MenuItemInfo& item : items) note_text(o, item.text);
  if (bar) {
    for (int part = 0; part < static_cast<int>(gui_statusbar_parts(bar).size()); ++part) {
      note_text(o, gui_statusbar_text(bar, part));
    }
  }
  for (const DialogView& view : dialogs) {
    note_text(o, view.caption);
    imgui_sheet_texts(view, [&o](const std::string& text) { note_text(o, text); });
    for (const DialogControlView& c : view.controls) {
      note_text(o, c.text);
      for (const auto& row : c.rows) {
        for (const std::string& cell : row) note_text(o, cell);
      }
    }
  }
  for (const std::string& text : imgui_file_dialog_texts()) note_text(o, text);
  for (const std::string& text : imgui_message_box_texts()) note_text(o, text);
  if (!menu) o.open_bar = false;
  ImGui::SetCurrentContext(o.context);
  imgui_textures_select(o.renderer);
  if (o.glyphs_changed) build_font(o);

  ImGui_ImplSDLRenderer_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  imgui_input_apply(&o.input);
  ImGui::NewFrame();
  ImVec2 display = ImGui::GetIO().DisplaySize;
  if (menu) {
    draw_menu_bar(o, main, items);
  } else if (main) {
    // A bar that went away with a popup open (full screen chosen from it)
    // ends its menu loop with it.
    note_menu_open(o, main, false);
  }
  if (bar) draw_status_bar(bar, display.x, display.y);
  // The SDL window begins where the main window's frame and caption end.
  // Full screen shows the screen alone, whatever size the window keeps for
  // the way back: the window's centre is the screen's, and a dialog is
  // drawn centred where the window would have its centre, so that one
  // centred on the window stands in the middle of the screen.
  int main_rect[4] = {0, 0, 0, 0};
  if (main) gui_get_window_rect(main, main_rect);
  const bool centred = sdl_window_full_screen();
  if (centred) {
    main_rect[0] += main_rect[2] / 2 - static_cast<int>(display.x) / 2;
    main_rect[1] += main_rect[3] / 2 - static_cast<int>(display.y) / 2;
  } else {
    int inside[2];
    gui_main_inside_offset(&inside[0], &inside[1]);
    main_rect[0] += inside[0];
    main_rect[1] += inside[1];
  }
  // A modal window opened over another takes the focus and the user's input
  // for as long as it is open; the one beneath gets them back when it
  // closes. Only the top one asks for the focus: two asking each frame take
  // it from each other, and with it the button held or the text typed.
  uint64_t top = std::max(imgui_file_dialog_opened(), imgui_message_box_opened());
  for (const DialogView& view : dialogs) top = std::max(top, view.opened);
  for (size_t i = 0; i < dialogs.size(); ++i) {
    bool top_most = dialogs[i].opened == top;
    if (dialogs[i].sheet.window) {
      imgui_sheet_draw(
          dialogs[i], main_rect, centred, top_most,
          [&o, &view = dialogs[i]](const DialogControlView& c, float top) { draw_control(o, view.module, c, top); },
          [&o](const std::string& action) { act(o, action); });
    } else {
      draw_dialog(o, dialogs[i], main_rect, centred, top_most);
    }
  }
  imgui_file_dialog_frame(imgui_file_dialog_opened() == top);
  imgui_message_box_frame(imgui_message_box_opened() == top);
  ImGui::Render();
  bool raw_keys = false;
  for (const DialogView& view : dialogs) raw_keys = raw_keys || (view.opened == top && view.raw_keys);
  input_set_imgui_keyboard_focus(ImGui::GetIO().WantCaptureKeyboard && !raw_keys);
}

void imgui_overlay_render() {
  Overlay& o = overlay();
  if (!o.started) return;
  ImGui::SetCurrentContext(o.context);
  if (ImGui::GetDrawData()) ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

void imgui_overlay_run_actions() {
  Overlay& o = overlay();
  std::vector<std::function<void()>> actions;
  actions.swap(o.actions);
  for (const auto& action : actions) action();
}

#else  // no SDL in this build

void imgui_overlay_start(SDL_Window*, SDL_Renderer*) {}
void imgui_overlay_stop() {}
bool imgui_overlay_running() { return false; }
bool imgui_overlay_handle_event(const SDL_Event&) { return false; }
bool imgui_overlay_menu_open() { return false; }
bool imgui_overlay_open_menu_bar() { return false; }
void imgui_overlay_bars(int* top, int* bottom) { *top = *bottom = 0; }
void imgui_overlay_frame(bool) {}
void imgui_overlay_render() {}
void imgui_overlay_run_actions() {}

#endif
