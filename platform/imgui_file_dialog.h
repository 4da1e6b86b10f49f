// Inside the platform layer only: the file dialog of the real renderer, an
// ImGui window over the picture with the folder's entries (folders first,
// files through the chosen filter), the name box pre-filled, and the
// read-only box when the caller asks for it. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui.h"

// One line of the list: a folder (shown with a slash) or a file.
struct FileDialogEntry {
  std::string name;
  bool folder;
};
// The folder's entries, ".." first unless it is the root, then the folders
// and the files whose names match one of the ';'-separated patterns (case
// ignored; '*' any run, '?' one character), each group by name.
std::vector<FileDialogEntry> file_dialog_entries(const std::string& folder, const std::string& patterns);
bool file_dialog_name_matches(const std::string& name, const std::string& patterns);
// The path a typed name names: itself when absolute, else inside the folder;
// a name without an extension gets the default one.
std::string file_dialog_path(const std::string& folder, const std::string& name, const std::string& default_extension);

// Runs the dialog modally; true with the chosen path (and the read-only
// box's state when read_only is given). False when cancelled or when no
// renderer runs.
bool imgui_file_dialog_run(const GuiFileDialog& dialog, std::string* path, bool* read_only);
// Where the open dialog stands among the modal windows (gui_modal_opening);
// 0 while none is open.
uint64_t imgui_file_dialog_opened();
// Draws the open dialog into the overlay's frame; only the top-most modal
// window takes the focus and the user's input.
void imgui_file_dialog_frame(bool top_most);
// The texts it shows now, for the font's glyphs.
std::vector<std::string> imgui_file_dialog_texts();
