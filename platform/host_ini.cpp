/*
 * Reads host.ini through a new ProfileFile for each lookup; the file's path and relative values
 * both start from host_program_folder, so a changed folder moves them together.
 */
#include "platform/host_ini.h"

#include <sys/stat.h>

#include "platform/host.h"
#include "platform/profile.h"

std::string host_ini_path() { return host_program_folder() + "host.ini"; }

std::string host_ini_get(const std::string& section, const std::string& key) {
  return ProfileFile(host_ini_path()).get_string(section, key, std::string());
}

std::vector<HostIniEntry> host_ini_section(const std::string& section) {
  ProfileFile file(host_ini_path());
  std::vector<HostIniEntry> entries;
  for (const std::string& key : file.keys(section))
    entries.push_back({key, file.get_string(section, key, std::string())});
  return entries;
}

std::string host_ini_resolve(const std::string& value) {
  if (value.empty() || value.front() == '/') return value;
  return host_program_folder() + value;
}

int64_t host_ini_mtime() {
  struct stat info;
  if (::stat(host_ini_path().c_str(), &info) != 0) return -1;
  // The cast comes first so that the multiplication runs in 64 bits even where time_t has 32.
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}
