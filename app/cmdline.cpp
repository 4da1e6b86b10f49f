// The command line.
//
// Switches begin with '-' or '/'; only their first letters are looked at.
// The first pass takes the switches that act before the machine exists; the
// second mounts images and picks a state file, each switch taking the
// following token as its value.
#include "app/cmdline.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/state_file.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "video/display_geometry.h"

namespace {

constexpr char QUOTE = '"';
constexpr char SPACE = ' ';

// The letter at i, or 0 past the end.
char at(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

bool is_letter(char c, char lower) { return c == lower || c == lower - ('a' - 'A'); }

// The two letters at i in one case, both lower or both upper.
bool is_tail(const std::string& s, size_t i, const char* lower) {
  char a = at(s, i), b = at(s, i + 1);
  if (a == lower[0] && b == lower[1]) return true;
  return a == lower[0] - ('a' - 'A') && b == lower[1] - ('a' - 'A');
}

bool takes_value(CmdlineSwitch sw) {
  switch (sw) {
    case CmdlineSwitch::Floppy0:
    case CmdlineSwitch::Floppy0WriteProtected:
    case CmdlineSwitch::Floppy1:
    case CmdlineSwitch::Floppy1WriteProtected:
    case CmdlineSwitch::IcCard:
    case CmdlineSwitch::StateFile:
      return true;
    default:
      return false;
  }
}

void clear_cpu_features() { std::fill(std::begin(host_cpu_features), std::end(host_cpu_features), 0); }

void apply_value(CmdlineSwitch sw, const std::string& value) {
  switch (sw) {
    case CmdlineSwitch::Floppy0:
      fdc_mount_image(value, 0, false);
      break;
    case CmdlineSwitch::Floppy0WriteProtected:
      fdc_mount_image(value, 0, true);
      break;
    case CmdlineSwitch::Floppy1:
      fdc_mount_image(value, 1, false);
      break;
    case CmdlineSwitch::Floppy1WriteProtected:
      fdc_mount_image(value, 1, true);
      break;
    case CmdlineSwitch::IcCard:
      icm_mount_image(value);
      break;
    case CmdlineSwitch::StateFile:
      // The emulation thread loads it as its first act.
      if (state_set_file(value)) emu_request_set(EMU_REQ_LOAD);
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<std::string> cmdline_tokenize(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == SPACE) {
      ++i;
      continue;
    }
    if (line[i] == QUOTE) {
      size_t end = line.find(QUOTE, i + 1);
      if (end == std::string::npos) end = line.size();
      tokens.push_back(line.substr(i + 1, end - i - 1));
      // Whatever follows the closing quote starts the next token.
      i = end + 1;
    } else {
      size_t end = line.find(SPACE, i);
      if (end == std::string::npos) end = line.size();
      tokens.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return tokens;
}

// An absolute path such as "/srv/disk.d88" or "/disk.d88" would otherwise
// read as a switch: a '/' token with a further '/' in it, or one that names
// an existing file, is a path.
bool cmdline_is_switch_token(const std::string& token) {
  char lead = at(token, 0);
  if (lead == '-') return true;
  if (lead != '/' || token.find('/', 1) != std::string::npos) return false;
  std::error_code error;
  return !std::filesystem::is_regular_file(token, error);
}

// Only the first letters count; whatever follows them is ignored.
CmdlineSwitch cmdline_match_switch(const std::string& token) {
  if (!cmdline_is_switch_token(token)) return CmdlineSwitch::None;
  char c = at(token, 1);
  if (is_letter(c, 'f')) {
    char d = at(token, 2);
    if (is_letter(d, 's')) return CmdlineSwitch::FullScreen;
    bool wp = at(token, 3) == 'p';
    if (d == '0') return wp ? CmdlineSwitch::Floppy0WriteProtected : CmdlineSwitch::Floppy0;
    if (d == '1') return wp ? CmdlineSwitch::Floppy1WriteProtected : CmdlineSwitch::Floppy1;
    return CmdlineSwitch::None;
  }
  if (is_letter(c, 'j')) return is_tail(token, 2, "pn") ? CmdlineSwitch::Japanese : CmdlineSwitch::None;
  if (is_letter(c, 'e')) return is_tail(token, 2, "ng") ? CmdlineSwitch::English : CmdlineSwitch::None;
  if (is_letter(c, 'n')) return is_letter(at(token, 2), 'o') ? CmdlineSwitch::NoCpuExt : CmdlineSwitch::None;
  if (is_letter(c, 'i')) return is_tail(token, 2, "cm") ? CmdlineSwitch::IcCard : CmdlineSwitch::None;
  if (is_letter(c, 's')) return CmdlineSwitch::StateFile;
  return CmdlineSwitch::None;
}

// The last of -jpn and -eng wins.
void cmdline_parse_switches(const std::vector<std::string>& args) {
  for (const std::string& token : args) {
    switch (cmdline_match_switch(token)) {
      case CmdlineSwitch::FullScreen:
        ui_fullscreen = true;
        break;
      case CmdlineSwitch::Japanese:
        app_ui_english = 0;
        break;
      case CmdlineSwitch::English:
        app_ui_english = 1;
        break;
      case CmdlineSwitch::NoCpuExt:
        clear_cpu_features();
        break;
      default:
        break;
    }
  }
}

// Each switch takes exactly one value: the token after it, unless that token
// is itself a switch token (even one that names no switch).
void cmdline_mount_media(const std::vector<std::string>& args) {
  CmdlineSwitch pending = CmdlineSwitch::None;
  for (const std::string& token : args) {
    if (cmdline_is_switch_token(token)) {
      CmdlineSwitch sw = cmdline_match_switch(token);
      if (sw == CmdlineSwitch::FullScreen) ui_fullscreen = true;
      if (sw == CmdlineSwitch::NoCpuExt) clear_cpu_features();
      pending = takes_value(sw) ? sw : CmdlineSwitch::None;
      continue;
    }
    apply_value(pending, token);
    pending = CmdlineSwitch::None;
  }
}
