// The command line: switches read before the machine exists, media mounted
// after. Each argument is one token; a command line given as one string is
// split by cmdline_tokenize first.
#pragma once

#include <string>
#include <vector>

enum class CmdlineSwitch {
  None,
  FullScreen,  // -fs
  Japanese,    // -jpn
  English,     // -eng
  NoCpuExt,    // -no
  Floppy0,     // -f0
  Floppy0WriteProtected,  // -f0p
  Floppy1,     // -f1
  Floppy1WriteProtected,  // -f1p
  IcCard,      // -icm
  StateFile,   // -s
};

// Splits at spaces; a token opened by a double quote runs to the next one
// (dropped) or the end, and may hold spaces.
std::vector<std::string> cmdline_tokenize(const std::string& line);
// A token that begins with '-' or '/' is a switch token, whether it names a
// switch or not; an absolute path ("/" and a further "/") is none.
bool cmdline_is_switch_token(const std::string& token);
// The switch a token names, or None.
CmdlineSwitch cmdline_match_switch(const std::string& token);

// First pass: switches that shape start-up (-fs, -jpn, -eng, -no).
void cmdline_parse_switches(const std::vector<std::string>& args);
// Second pass: media and a state file named on the command line.
void cmdline_mount_media(const std::vector<std::string>& args);
