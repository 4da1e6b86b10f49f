// The message box drawn with Dear ImGui: the box is a model that the overlay
// draws each frame, and the modal loop of imgui_message_box_run serves the
// GUI thread's messages until a button was pressed or the program quits.
#include "platform/imgui_message_box.h"

#ifdef RYT_HAVE_SDL

#include <imgui.h>
#include <imgui_internal.h>  // ImGuiWindow::Hidden

#include <span>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/imgui_overlay.h"
#include "platform/input.h"
#include "platform/sdl_backend.h"

namespace {

constexpr float BOX_WIDTH = 360;
constexpr float BUTTON_WIDTH = 80;

struct MessageBoxState {
  bool open = false;
  uint64_t opened = 0;
  std::string text, caption;
  uint32_t type = 0;
  int default_result = IDOK;
  int escape_result = IDOK;
  int result = 0;
  bool done = false;
  bool shown_noted = false;
};

MessageBoxState& state() {
  static MessageBoxState* s = new MessageBoxState;
  return *s;
}

void finish(MessageBoxState& s, int result) {
  s.result = result;
  s.done = true;
  gui_post_message(0, WM_NULL, 0, 0);  // wakes the modal loop
}

}  // namespace

bool imgui_message_box_run(const std::string& text, const std::string& caption, uint32_t type, int default_result,
                           int* result) {
  MessageBoxState& s = state();
  if (s.open || !imgui_overlay_running()) return false;
  s = MessageBoxState{};
  s.open = true;
  s.opened = gui_modal_opening();
  s.text = text;
  s.caption = caption;
  s.type = type;
  s.default_result = default_result;
  // Escape answers the last button: Cancel, or No when there is no Cancel.
  s.escape_result = gui_message_box_buttons(type).back().id;
  input_modal_dialog_begin();
  if (!gui_run_modal_loop([&] { return s.done; })) s.result = s.escape_result;
  input_modal_dialog_end();
  s.open = false;
  *result = s.result;
  return true;
}

std::vector<std::string> imgui_message_box_texts() {
  MessageBoxState& s = state();
  if (!s.open) return {};
  return {s.caption, s.text};
}

uint64_t imgui_message_box_opened() {
  const MessageBoxState& s = state();
  return s.open ? s.opened : 0;
}

void imgui_message_box_frame(bool top_most) {
  MessageBoxState& s = state();
  if (!s.open || s.done) return;
  ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(BOX_WIDTH, 0), ImVec2(BOX_WIDTH, display.y));
  if (top_most) ImGui::SetNextWindowFocus();
  bool open = true;
  std::string title = s.caption + "##messagebox";
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin(title.c_str(), top_most ? &open : nullptr, flags)) {
    // A box new to ImGui is measured unseen in its first frame, and a click
    // reaches a window only from the frame after one that showed it: the log
    // says when the box stands on the screen, for whoever clicks it from
    // outside.
    if (!s.shown_noted && !ImGui::GetCurrentWindow()->Hidden) {
      s.shown_noted = true;
      gui_log_fields("imgui", {"box shown", s.caption});
    }
    ImGui::BeginDisabled(!top_most);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(s.text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    std::span<const MessageBoxButton> buttons = gui_message_box_buttons(s.type);
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      std::string label = std::string(buttons[i].label) + "##messagebox" + std::to_string(i);
      if (ImGui::Button(label.c_str(), ImVec2(BUTTON_WIDTH, 0))) finish(s, buttons[i].id);
    }
    ImGui::EndDisabled();
    if (top_most && !s.done && ImGui::IsWindowFocused()) {
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) finish(s, s.default_result);
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) finish(s, s.escape_result);
    }
  }
  ImGui::End();
  if (!open && !s.done) finish(s, s.escape_result);
}

#else  // no SDL in this build

bool imgui_message_box_run(const std::string&, const std::string&, uint32_t, int, int*) { return false; }
uint64_t imgui_message_box_opened() { return 0; }
void imgui_message_box_frame(bool) {}
std::vector<std::string> imgui_message_box_texts() { return {}; }

#endif
