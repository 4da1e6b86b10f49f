// What the stand-in hosts' drivers share: reading their script and its
// numbers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

// A whole number in the base (0: decimal, or 0x hexadecimal), at most 32 bits.
inline bool driver_parse_number(const std::string& text, int base, uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// The script's lines, from the file or, without a path, standard input.
// False when the file cannot be read.
inline bool driver_read_script(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream file;
  std::istream* source = &std::cin;
  if (!path.empty()) {
    file.open(path);
    if (!file) return false;
    source = &file;
  }
  for (std::string line; std::getline(*source, line);) lines->push_back(line);
  return true;
}
