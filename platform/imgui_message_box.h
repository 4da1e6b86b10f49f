// Inside the platform layer only: the message box of the real renderer, an
// ImGui window over the picture with the text and the type's buttons, whose
// modal loop serves the GUI thread's messages while it waits, and ends as
// the Escape button would when the program is told to quit. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs the box modally and returns the pressed button's ID* value; when the
// quit message comes first, the Escape button's (Cancel, else the last one),
// with the quit message posted again for the loop outside. False (nothing
// shown) when no renderer runs.
bool imgui_message_box_run(const std::string& text, const std::string& caption, uint32_t type, int default_result,
                           int* result);
// Where the open box stands among the modal windows (gui_modal_opening); 0
// while none is open.
uint64_t imgui_message_box_opened();
// Draws the open box into the overlay's frame; only the top-most modal
// window takes the focus and the user's input.
void imgui_message_box_frame(bool top_most);
// The texts it shows now, for the font's glyphs.
std::vector<std::string> imgui_message_box_texts();
