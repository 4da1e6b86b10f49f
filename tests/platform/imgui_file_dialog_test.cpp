/*
 * Checks the file dialog's two helpers without opening a dialog: the listing of a folder under a
 * filter, run on a temporary folder, and the turning of a typed name into a full path.
 */
#include "platform/imgui_file_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace imgui_file_dialog_test {
namespace {

// The slash marks folders, so one comparison of strings covers name, kind and order.
std::vector<std::string> names(const std::vector<FileDialogEntry>& entries) {
  std::vector<std::string> out;
  for (const FileDialogEntry& e : entries) out.push_back(e.name + (e.folder ? "/" : ""));
  return out;
}

TEST(ImguiFileDialog, FoldersFirstThenTheFilesOfTheFilter) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "b");
  std::filesystem::create_directory(folder / "A");
  // "w.d88.bak" has the wanted extension only in its middle, so "*.d88" must leave it out.
  for (const char* file : {"x.d88", "y.D77", "z.txt", "noext", "w.d88.bak"}) write_file(folder / file, "");
  const std::string root = folder.path().string();
  EXPECT_EQ(names(file_dialog_entries(root, "*.d88;*.d77")),
            (std::vector<std::string>{"../", "A/", "b/", "x.d88", "y.D77"}));
  // "*.*" takes "noext" too, though it has no dot.
  EXPECT_EQ(names(file_dialog_entries(root, "*.*")),
            (std::vector<std::string>{"../", "A/", "b/", "noext", "w.d88.bak", "x.d88", "y.D77", "z.txt"}));
  // Case is ignored in the pattern as well: "?.TXT" finds "z.txt", the "?" standing for the "z".
  EXPECT_EQ(names(file_dialog_entries(root, "?.TXT")), (std::vector<std::string>{"../", "A/", "b/", "z.txt"}));
  // The root has nothing above it.
  for (const FileDialogEntry& e : file_dialog_entries("/", "*.none")) EXPECT_NE(e.name, "..");
}

TEST(ImguiFileDialog, TheTypedNameBecomesAPath) {
  struct Case {
    const char* name;
    const char* extension;
    const char* path;
  };
  // The extension is added only to a name without one, an absolute name replaces the folder, and
  // ".." is resolved: "/data/disks" with "../up.bin" gives "/data/up.bin".
  const Case cases[] = {
      {"new", "hdm", "/data/disks/new.hdm"},
      {"new.d88", "hdm", "/data/disks/new.d88"},
      {"new", "", "/data/disks/new"},
      {"/cards/a.icm", "icm", "/cards/a.icm"},
      {"../up.bin", "hdm", "/data/up.bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_dialog_path("/data/disks", c.name, c.extension), c.path) << c.name;
}

}  // namespace
}  // namespace imgui_file_dialog_test
