// A program folder for a whole run of ryt whose system ROM is one of the
// guest programs (tests/guest/*.asm), and the reading of its headless log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

// ryt and its four ROM files in folder; only the system ROM holds code.
inline void install_guest_machine(const TempFolder& folder, const std::string& guest_bin) {
  install_ryt(folder.path().string());
  std::filesystem::copy_file(std::filesystem::path(RYT_GUEST_BIN_DIR) / guest_bin, folder / "fmt_sys.rom");
  write_file(folder / "fmt_fnt.rom", std::string(256 * 1024, '\0'));
  write_file(folder / "fmt_dos.rom", std::string(512 * 1024, '\0'));
  write_file(folder / "fmt_dic.rom", std::string(512 * 1024, '\0'));
}

// The text of every log line of this kind, in order.
inline std::vector<std::string> log_lines(const std::filesystem::path& log, const std::string& kind) {
  std::vector<std::string> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kind + "\t", 0) == 0) out.push_back(line.substr(kind.size() + 1));
  return out;
}

// Bytes as the printer's log line writes them: "A0 1E ...".
template <typename Bytes>
std::string hex_bytes(const Bytes& bytes) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += HEX[static_cast<uint8_t>(bytes[i]) >> 4];
    out += HEX[static_cast<uint8_t>(bytes[i]) & 0xF];
  }
  return out;
}
