// The test's own paste from the X clipboard, asked for as a program that
// pastes asks: a target's bytes and whether they came in pieces (INCR), and
// the targets the clipboard's owner offers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bmp_picture.h"

struct XPaste {
  std::string type;            // the type the owner gave the bytes
  std::vector<uint8_t> bytes;  // a property of 8-bit items
  bool in_pieces = false;      // they came by INCR
};

// The clipboard's bytes for the target (such as "image/png"); false when no
// program owns the clipboard, its owner refuses the target, or no whole
// answer came within the limit (which only ends a hung run).
bool x_paste(const std::string& target, XPaste* paste, std::chrono::seconds limit = std::chrono::seconds(120));

// The names of the targets the clipboard's owner offers; empty when none.
std::vector<std::string> x_paste_targets(std::chrono::seconds limit = std::chrono::seconds(120));

// The window that owns the clipboard, as the server says it (0: none).
unsigned long x_clipboard_owner();

// A picture pasted.
using PastedPicture = BgrPicture;
// Reads a PNG (through stb's reader) or a bottom-up 24-bit BMP file; false
// when the bytes are neither, or not whole.
bool pasted_picture(const std::vector<uint8_t>& file, PastedPicture* picture);
