// host.ini in the program folder: what a Windows machine would know about
// itself and this one cannot (which drive letter is which disc, the folder
// the guest may see). The profile rules of ryt.ini apply; each path in it is
// relative to the program folder unless absolute. The file is read again on
// every call, so a changed file takes effect at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string host_ini_path();

// The value, or "" when the section, the key or the file is missing.
std::string host_ini_get(const std::string& section, const std::string& key);

// One "KEY = VALUE" line of a section.
struct HostIniEntry {
  std::string key;
  std::string value;
};
// The section's lines in file order (a repeated key once, its first value).
std::vector<HostIniEntry> host_ini_section(const std::string& section);

// A path from host.ini made absolute against the program folder; "" stays "".
std::string host_ini_resolve(const std::string& value);

// The file's modification time in nanoseconds, -1 when it does not exist:
// a change tells a reader to look again.
int64_t host_ini_mtime();
