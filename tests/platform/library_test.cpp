#include "platform/library.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/host.h"
#include "support/temp_folder.h"

namespace library_test {

TEST(Library, EmptyNameIsNoLibrary) { EXPECT_EQ(library_open("", nullptr), nullptr); }

TEST(Library, BareNameIsNeverTakenFromTheCurrentFolder) {
  // A system library by its bare name: found through the search path by
  // dlopen, but not beside the program, so not found here.
  EXPECT_EQ(library_open("libc.so.6", nullptr), nullptr);
  TempFolder folder;
  std::filesystem::copy_file("/lib/i386-linux-gnu/libm.so.6", folder / "libm.so.6");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  EXPECT_EQ(library_open("libm.so.6", nullptr), nullptr);
  ASSERT_EQ(chdir(old), 0);
}

TEST(Library, PathWithFolderOpensAndFindsSymbols) {
  LibraryHandle library = library_open("/lib/i386-linux-gnu/libm.so.6", nullptr);
  if (!library) GTEST_SKIP() << "no 32-bit libm at the usual place";
  EXPECT_NE(library_symbol(library, "cos"), nullptr);
  EXPECT_EQ(library_symbol(library, "no_such_name"), nullptr);
  library_close(library);
}

}  // namespace library_test
