// Inside the platform layer only: the picture on the X clipboard, for the
// SDL backend. The program owns the X server's CLIPBOARD selection through
// a connection and a window nobody sees of its own, and a thread of its own
// answers the programs that paste: the picture as `image/png` and as
// `image/bmp` (a BMP file), and the list of those (TARGETS). A picture
// larger than the server's largest request goes in pieces (INCR). It stays
// on the clipboard until the program ends or another program takes the
// clipboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// GUI thread. Puts the picture (a bottom-up 24-bit DIB: the 40-byte info
// header, then the rows) on the clipboard of the X display DISPLAY names;
// true once the program owns the clipboard with it, else false with the
// reason in a sentence.
bool gui_clipboard_x11_offer(const std::vector<uint8_t>& dib, std::string* reason);

// At the program's end: gives the clipboard up, ends the thread and closes
// the connection. Nothing when no picture was ever offered.
void gui_clipboard_x11_stop();
