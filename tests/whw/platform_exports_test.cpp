// The shared platform library exports its declared interface and nothing
// else: what nm finds defined in libryt_platform.so is exactly the list of
// platform/exports.map.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/command_output.h"

namespace platform_exports_test {
namespace {

std::set<std::string> declared_list() {
  std::set<std::string> names;
  std::ifstream in(RYT_PLATFORM_EXPORTS);
  // The names stand one a line as "name";
  for (std::string line; std::getline(in, line);) {
    size_t open = line.find_first_not_of(' ');
    if (open == std::string::npos || line[open] != '"' || line.size() < open + 3 ||
        line.compare(line.size() - 2, 2, "\";") != 0)
      continue;
    names.insert(line.substr(open + 1, line.size() - open - 3));
  }
  return names;
}

TEST(PlatformExports, TheLibraryExportsExactlyTheDeclaredList) {
  std::set<std::string> declared = declared_list();
  ASSERT_FALSE(declared.empty());
  std::string output;
  std::string library = std::string(RYT_WHW_DIR) + "libryt_platform.so";
  ASSERT_EQ(run_command(std::string(RYT_NM) + " -D --defined-only -C " + shell_quote(library), &output), 0) << output;
  // Lines of "address type name", the name with its blanks.
  std::set<std::string> exported;
  std::istringstream lines(output);
  std::string address, type, name;
  while (lines >> address >> type && std::getline(lines, name)) exported.insert(name.substr(1));
  EXPECT_EQ(exported, declared);
}

}  // namespace
}  // namespace platform_exports_test
