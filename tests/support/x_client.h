// The test's own client of the X server a real-window test runs in: the
// shown windows and a wait that wakes when the server says one changed, what
// a window shows at a place and where it lies, and a drag of a file onto it,
// as a file manager would make one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

// Looks at holds() at once and again each time the X server has said that a
// window was made, shown, hidden, moved, resized, renamed, drawn or
// destroyed, until it is true; gives up as wait_until does, when the limit
// (wall time) has passed: what a window does meanwhile (drawn again,
// renamed) does not move it.
bool x_wait_until(const std::function<bool()>& holds, std::chrono::seconds limit,
                  std::source_location where = std::source_location::current());

// Waits until the program that owns the window has acted on every event the
// X server sent it before the call (a window manager's placing, a move) and
// drawn what it draws for them: its event loop answers two pings in turn.
// Holds whatever the program's picture does; false when the program did
// not answer within the limit.
bool x_program_caught_up(const std::string& window, std::chrono::seconds limit = std::chrono::seconds(120),
                         std::source_location where = std::source_location::current());
// The same, false at once when stop() becomes true (looked at each time
// the server says a window changed).
bool x_program_caught_up(const std::string& window, const std::function<bool()>& stop,
                         std::chrono::seconds limit = std::chrono::seconds(120),
                         std::source_location where = std::source_location::current());

// Makes the server say a window changed, so that an x_wait_until in another
// thread looks at its holds() again (one that now tells it to end).
void x_wake_waits();

// How many times the X server has said the window was drawn since the
// test's client began to watch the windows (its first call here), counting
// every drawing the server has taken up to the call.
int x_drawings(const std::string& window);

// How many times the X server has said the top-level window was shown
// (mapped) since the test's client began to watch the windows, counting
// every showing the server has taken up to the call. A window a window
// manager framed is shown inside its frame, unseen here.
int x_showings(const std::string& window);

// The sizes ("WIDTHxHEIGHT") the X server has said the top-level window
// had, in turn, each change once: from its making on, or for a window made
// before the test's client began to watch the windows (its first call
// here), from then on. A window a window manager framed is followed inside
// its frame.
std::vector<std::string> x_sizes(const std::string& window);

// The shown top-level windows (ids as xdotool takes them) whose name matches
// the pattern (an extended regular expression, looked for anywhere in the
// name), from the bottom of the stack up; a window a window manager framed
// is found inside its frame. A window that goes while they are looked for
// is left out.
std::vector<std::string> x_shown_windows(const std::string& pattern);

// The first shown window whose name matches, waited for until the limit; empty
// when none showed. Shown, as a person finds it: SDL may make the program's
// window again before it shows it, and the first one, gone by then, takes no
// key.
std::string x_window(const std::string& pattern, std::chrono::seconds limit = std::chrono::seconds(180),
                     std::source_location where = std::source_location::current());

// A window's place on the screen and its size (x, y, width, height); false
// when it cannot be told (the window has gone).
bool x_geometry(const std::string& window, int out[4]);

// A window manager runs on the display (it names its own window on the root).
bool x_window_manager_runs();

// The frame a window manager drew round the window, as it says it: its
// left, right, top and bottom widths; false while it has said nothing.
bool x_frame_extents(const std::string& window, int out[4]);

// A window's 32-bit property (the root's for an empty window), a value an
// item: a property of atoms by their names, any other by its numbers (a
// window's as the ids above). Empty where it has none.
std::vector<std::string> x_property(const std::string& window, const std::string& name);

// How many pixels of the window's rectangle x0 <= x < x1, y0 <= y < y1 are
// of that colour (blue, green, red); -1 when the window cannot be read.
int x_window_pixels(const std::string& window, const uint8_t bgr[3], int x0, int y0, int x1, int y1);

// What the whole window shows: its size, and its pixels as blue, green, red,
// row by row from the top; false when the window cannot be read.
bool x_window_picture(const std::string& window, int* width, int* height, std::vector<uint8_t>* bgr);

// What a window manager sends when a person clicks the window's close box:
// the WM_DELETE_WINDOW message of its WM_PROTOCOLS. False when it could not
// be sent (no display, or the window does not take it).
bool x_close_window(const std::string& window);

// Drags the file over the window to its point (x, y) and drops it there,
// answering the window's request for the file's name; empty when the
// window took the drop and said it had finished, else what went wrong.
std::string x_drop_file(const std::string& window, int x, int y, const std::string& path);
