// The real renderer's file dialog. Its state lives here; the overlay draws
// it each frame, and the modal loop of imgui_file_dialog_run serves the
// GUI thread's messages until the user chose or cancelled.
#include "platform/imgui_file_dialog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool glob_match(const char* pattern, const char* name) {
  for (; *pattern; ++pattern, ++name) {
    if (*pattern == '*') {
      for (const char* rest = name;; ++rest) {
        if (glob_match(pattern + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*name) return false;
    if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                               std::tolower(static_cast<unsigned char>(*name))) {
      return false;
    }
  }
  return !*name;
}

}  // namespace

bool file_dialog_name_matches(const std::string& name, const std::string& patterns) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    std::string pattern = patterns.substr(start, end - start);
    // "*.*" is every file, also one without a dot.
    if (pattern == "*.*" || (!pattern.empty() && glob_match(pattern.c_str(), name.c_str()))) return true;
    start = end + 1;
  }
  return false;
}

std::vector<FileDialogEntry> file_dialog_entries(const std::string& folder, const std::string& patterns) {
  std::vector<FileDialogEntry> folders, files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (it->is_directory(error)) {
      folders.push_back({name, true});
    } else if (file_dialog_name_matches(name, patterns)) {
      files.push_back({name, false});
    }
  }
  auto by_name = [](const FileDialogEntry& a, const FileDialogEntry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  std::vector<FileDialogEntry> entries;
  if (fs::path(folder).has_relative_path()) entries.push_back({"..", true});
  entries.insert(entries.end(), folders.begin(), folders.end());
  entries.insert(entries.end(), files.begin(), files.end());
  return entries;
}

std::string file_dialog_path(const std::string& folder, const std::string& name, const std::string& default_extension) {
  fs::path path(name);
  if (path.is_relative()) path = fs::path(folder) / path;
  if (!path.has_extension() && !default_extension.empty()) path += "." + default_extension;
  return path.lexically_normal().string();
}

#ifdef RYT_HAVE_SDL

#include <imgui.h>

#include <cstdio>

#include "platform/gui_dialog.h"
#include "platform/imgui_overlay.h"
#include "platform/input.h"

namespace {

constexpr float DIALOG_WIDTH = 480;
constexpr float DIALOG_HEIGHT = 360;
constexpr size_t NAME_SIZE = 1024;

struct FileDialogState {
  bool open = false;
  uint64_t opened = 0;
  bool done = false;
  bool chosen = false;
  bool first_frame = false;
  bool typing_noted = false;
  bool name_untouched = false;  // the name is the one the dialog opened with (a placeholder, as a rule)
  GuiFileDialog dialog;
  std::string folder;
  char name[NAME_SIZE] = {};
  int filter = 0;
  bool ask_read_only = false;
  bool read_only = false;
  std::string path;
  std::vector<FileDialogEntry> entries;
};

FileDialogState& state() {
  static FileDialogState* s = new FileDialogState;
  return *s;
}

// The folder the previous dialog ended in.
std::string& last_folder() {
  static std::string* folder = new std::string;
  return *folder;
}

void list(FileDialogState& s) {
  std::string patterns = s.filter < static_cast<int>(s.dialog.filters.size()) ? s.dialog.filters[s.filter].second : "*.*";
  s.entries = file_dialog_entries(s.folder, patterns);
  if (s.dialog.choose_folder)
    s.entries.erase(std::remove_if(s.entries.begin(), s.entries.end(), [](const FileDialogEntry& e) { return !e.folder; }),
                    s.entries.end());
}

void enter(FileDialogState& s, const std::string& folder) {
  s.folder = fs::path(folder).lexically_normal().string();
  if (s.folder.size() > 1 && s.folder.back() == '/') s.folder.pop_back();
  list(s);
}

void finish(FileDialogState& s, bool chosen) {
  s.chosen = chosen;
  s.done = true;
  gui_post_message(0, WM_NULL, 0, 0);  // wakes the modal loop
}

// OK: a folder's name enters it; anything else is the answer.
// Choosing a folder, an empty name takes the folder shown.
void accept(FileDialogState& s) {
  if (!s.name[0] && s.dialog.choose_folder) {
    s.path = s.folder;
    finish(s, true);
    return;
  }
  if (!s.name[0]) return;
  std::string path = file_dialog_path(s.folder, s.name, s.dialog.default_extension);
  std::error_code error;
  if (fs::is_directory(fs::path(s.folder) / s.name, error)) {
    enter(s, (fs::path(s.folder) / s.name).string());
    s.name[0] = '\0';
    // The name box takes the keys again, and says so.
    s.first_frame = true;
    s.typing_noted = false;
    return;
  }
  s.path = path;
  finish(s, true);
}

// The name box: while it still holds the name the dialog opened with, a
// click into it selects that name whole, as it was when the box took the
// keys, so that what is typed replaces it (the click would otherwise put
// the caret into a placeholder such as "(HD image name)").
int name_box_callback(ImGuiInputTextCallbackData* data) {
  auto* s = static_cast<FileDialogState*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    s->name_untouched = false;
  } else if (s->name_untouched && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    data->SelectAll();
  }
  return 0;
}

// A chosen file that exists, when the dialog asks before replacing one:
// whether the user keeps it (the dialog then stays open).
bool replace_refused(const FileDialogState& s) {
  std::error_code error;
  if (!s.dialog.ask_replace || !fs::exists(s.path, error)) return false;
  std::string text = fs::path(s.path).filename().string() + " already exists.\nDo you want to replace it?";
  return gui_message_box(0, text, s.dialog.title, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES;
}

}  // namespace

bool imgui_file_dialog_run(const GuiFileDialog& dialog, std::string* path, bool* read_only) {
  FileDialogState& s = state();
  if (s.open) return false;
  s = FileDialogState{};
  s.open = true;
  s.opened = gui_modal_opening();
  s.first_frame = true;
  s.dialog = dialog;
  std::snprintf(s.name, sizeof s.name, "%s", dialog.name.c_str());
  s.name_untouched = true;
  s.ask_read_only = read_only != nullptr;
  std::error_code error;
  std::string start = !dialog.folder.empty() && fs::is_directory(dialog.folder, error) ? dialog.folder : last_folder();
  enter(s, start.empty() ? fs::current_path(error).string() : start);
  input_modal_dialog_begin();
  while (gui_run_modal_loop([&] { return s.done; }) && s.chosen && replace_refused(s)) {
    s.done = false;
    s.chosen = false;
    // The name box takes the keys again, and says so.
    s.first_frame = true;
    s.typing_noted = false;
  }
  input_modal_dialog_end();
  s.open = false;
  last_folder() = s.folder;
  if (!s.chosen) return false;
  *path = s.path;
  if (read_only) *read_only = s.read_only;
  return true;
}

std::vector<std::string> imgui_file_dialog_texts() {
  FileDialogState& s = state();
  if (!s.open) return {};
  std::vector<std::string> texts = {s.dialog.title, s.folder, s.name};
  for (const auto& filter : s.dialog.filters) texts.push_back(filter.first);
  for (const FileDialogEntry& entry : s.entries) texts.push_back(entry.name);
  return texts;
}

uint64_t imgui_file_dialog_opened() {
  const FileDialogState& s = state();
  return s.open ? s.opened : 0;
}

void imgui_file_dialog_frame(bool top_most) {
  FileDialogState& s = state();
  if (!s.open || s.done) return;
  ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2((display.x - DIALOG_WIDTH) / 2, (display.y - DIALOG_HEIGHT) / 2), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(DIALOG_WIDTH, DIALOG_HEIGHT), ImGuiCond_Appearing);
  if (top_most) ImGui::SetNextWindowFocus();
  bool open = true;
  std::string title = s.dialog.title + "##filedialog";
  if (ImGui::Begin(title.c_str(), top_most ? &open : nullptr,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::BeginDisabled(!top_most);
    ImGui::TextUnformatted(s.folder.c_str());
    float below = ImGui::GetFrameHeightWithSpacing() * (s.ask_read_only ? 4 : 3);
    std::string go_to;
    if (ImGui::BeginListBox("##entries", ImVec2(-1, -below))) {
      for (size_t i = 0; i < s.entries.size(); ++i) {
        const FileDialogEntry& entry = s.entries[i];
        std::string label = entry.name + (entry.folder ? "/" : "") + "##" + std::to_string(i);
        if (ImGui::Selectable(label.c_str(), !entry.folder && entry.name == s.name)) {
          if (entry.folder) {
            go_to = (fs::path(s.folder) / entry.name).string();
          } else {
            std::snprintf(s.name, sizeof s.name, "%s", entry.name.c_str());
            if (imgui_overlay_double_click()) accept(s);
          }
        }
      }
      ImGui::EndListBox();
    }
    if (!go_to.empty()) enter(s, go_to);
    ImGui::SetNextItemWidth(-1);
    if (s.first_frame) ImGui::SetKeyboardFocusHere();
    s.first_frame = false;
    if (ImGui::InputText("##name", s.name, sizeof s.name,
                         ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue |
                             ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackEdit,
                         name_box_callback, &s)) {
      accept(s);
      // Enter let the name box go: while the dialog stays (an empty name, a
      // folder entered), it takes the keys again, or what is typed next is lost.
      if (!s.done) s.first_frame = true;
    }
    // From here on what is typed goes into the name: the log says so, for
    // whoever types into the window from outside.
    if (!s.typing_noted && ImGui::IsItemActive()) {
      s.typing_noted = true;
      gui_log_fields("imgui", {"name box", s.dialog.title});
    }
    if (!s.dialog.filters.empty()) {
      ImGui::SetNextItemWidth(-1);
      if (ImGui::BeginCombo("##filter", s.dialog.filters[s.filter].first.c_str())) {
        for (int i = 0; i < static_cast<int>(s.dialog.filters.size()); ++i) {
          std::string label = s.dialog.filters[i].first + "##" + std::to_string(i);
          if (ImGui::Selectable(label.c_str(), i == s.filter)) {
            s.filter = i;
            list(s);
          }
        }
        ImGui::EndCombo();
      }
    }
    if (s.ask_read_only) ImGui::Checkbox("Read only", &s.read_only);
    if (ImGui::Button(s.dialog.choose_folder ? "Select" : s.dialog.save ? "Save" : "Open", ImVec2(80, 0))) accept(s);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(80, 0))) finish(s, false);
    ImGui::EndDisabled();
    // Escape cancels, as it does any dialog (the name box lets it go first).
    if (top_most && !s.done && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
      finish(s, false);
  }
  ImGui::End();
  if (!open && !s.done) finish(s, false);
}

#else  // no SDL in this build

bool imgui_file_dialog_run(const GuiFileDialog&, std::string*, bool*) { return false; }
uint64_t imgui_file_dialog_opened() { return 0; }
void imgui_file_dialog_frame(bool) {}
std::vector<std::string> imgui_file_dialog_texts() { return {}; }

#endif
