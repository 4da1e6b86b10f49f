// Inside the platform layer only: the windows with a caption that float
// over the main window (the debug monitors), drawn with Dear ImGui inside
// the SDL window — each with its caption and close box, its bitmap at its
// client size, its menu bar and vertical scroll bar when it has them — and
// the popup menu a window tracks. GUI thread only.
#pragma once

#include <functional>
#include <vector>

// origin: where the SDL window's top left lies in the main window's
// coordinates. What the user did is queued into actions.
void imgui_monitor_frame(const int origin[2], std::vector<std::function<void()>>* actions);
