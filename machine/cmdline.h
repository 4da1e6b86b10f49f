// The command line: switches read before the machine exists, media mounted after.
#pragma once

#include <string>
#include <vector>

// First pass: switches that shape start-up (-fs, -jpn, -eng, -no).
void cmdline_parse_switches(const std::vector<std::string>& args);
// Second pass: media and a state file named on the command line.
void cmdline_mount_media(const std::vector<std::string>& args);
