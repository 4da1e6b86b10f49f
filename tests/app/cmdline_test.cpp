/*
 * Checks how a command line becomes settings, mounted media and a state to load. A line is split
 * into tokens, each token is matched against the switch table, and two passes act on the list:
 * cmdline_parse_switches sets language, full screen and CPU features, and cmdline_mount_media
 * fills drives and card slot or asks for a state load. The results land in globals that outlive a
 * test, so the fixture empties drives, card slot and requests around each one, and tests set the
 * other globals they compare beforehand.
 */
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/state_file.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "support/temp_folder.h"
#include "video/display_geometry.h"

namespace cmdline_test {
namespace {

using Tokens = std::vector<std::string>;
using Sw = CmdlineSwitch;

// A quote opens a quoted token only where a token starts; inside an unquoted one it is an ordinary
// character. An empty pair of quotes still yields a token, while runs of spaces yield none.
TEST(CmdlineTokenize, SplitsAtSpacesAndQuotes) {
  const std::string long_token(300, 'x');
  struct Case {
    std::string line;
    Tokens tokens;
  };
  const Case cases[] = {
      {"", {}},
      {"    ", {}},
      {"a", {"a"}},
      {"  -f0   disk.d88 ", {"-f0", "disk.d88"}},
      {"-f0p \"my disks/a b.d88\" -f1 b.d88", {"-f0p", "my disks/a b.d88", "-f1", "b.d88"}},
      {"\"ab\"cd", {"ab", "cd"}},          // the closing quote ends the token
      {"\"ab\"\"c d\"", {"ab", "c d"}},
      {"\"open to the end", {"open to the end"}},
      {"x\"y z", {"x\"y", "z"}},           // a quote inside a token is kept
      {"\"\" a", {"", "a"}},
      {"-s " + long_token + " b", {"-s", long_token, "b"}},  // never cut
  };
  for (const Case& c : cases) EXPECT_EQ(cmdline_tokenize(c.line), c.tokens) << c.line;
}

// Matching goes by prefix, so -save counts as -s and -f0x as -f0. Letter case matters per switch:
// -jpn, -eng and -icm need their letters all lower or all upper case, -no takes a mix, and only a
// lower-case p after the drive number asks for write protection (-f0P is plain -f0).
TEST(CmdlineMatch, SwitchTable) {
  struct Case {
    const char* token;
    Sw sw;
    // False for tokens that are values. A token can look like a switch and still match none, as -x
    // does, so this is checked apart from sw.
    bool switch_token = true;
  };
  const Case cases[] = {
      {"-fs", Sw::FullScreen},
      {"/FS", Sw::FullScreen},
      {"-fScreen", Sw::FullScreen},
      {"-jpn", Sw::Japanese},
      {"/JPN", Sw::Japanese},
      {"-jPn", Sw::None},
      {"-j", Sw::None},
      {"-eng", Sw::English},
      {"-english", Sw::English},
      {"/ENGLISH", Sw::English},
      {"-eNg", Sw::None},
      {"-en", Sw::None},
      {"-no", Sw::NoCpuExt},
      {"-NO", Sw::NoCpuExt},
      {"-nO", Sw::NoCpuExt},
      {"-n", Sw::None},
      {"-f0", Sw::Floppy0},
      {"-F0", Sw::Floppy0},
      {"-f0p", Sw::Floppy0WriteProtected},
      {"-f0P", Sw::Floppy0},
      {"-f0x", Sw::Floppy0},
      {"-f1", Sw::Floppy1},
      {"/f1p", Sw::Floppy1WriteProtected},
      {"-f1protect", Sw::Floppy1WriteProtected},
      {"-f2", Sw::None},
      {"-f", Sw::None},
      {"-icm", Sw::IcCard},
      {"-ICM", Sw::IcCard},
      {"-iCm", Sw::None},
      {"-s", Sw::StateFile},
      {"/S", Sw::StateFile},
      {"-save", Sw::StateFile},
      {"-x", Sw::None},
      {"-", Sw::None},
      {"/", Sw::None},
      {"s", Sw::None, false},
      {"disk.d88", Sw::None, false},
      {"", Sw::None, false},
      {"/srv/disk.d88", Sw::None, false},  // an absolute path, not "/s"
      {"/no/state.ryt", Sw::None, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmdline_match_switch(c.token), c.sw) << c.token;
    EXPECT_EQ(cmdline_is_switch_token(c.token), c.switch_token) << c.token;
  }
}

// What the drives and the card slot hold: one entry per drive, its path
// (empty: none) and its write protection.
struct FloppyMount {
  std::string path;
  bool write_protected;
  // Lets EXPECT_EQ compare whole lists of drives, path and protection together.
  bool operator==(const FloppyMount&) const = default;
};
using Floppies = std::vector<FloppyMount>;

Floppies floppies() {
  Floppies out;
  for (int drive = 0; drive < FDC_DRIVE_COUNT; ++drive) out.push_back({fdc_drives[drive].path, fdc_is_write_protected(drive)});
  return out;
}

void eject_all() {
  for (int drive = 0; drive < FDC_DRIVE_COUNT; ++drive) fdc_eject(drive);
}

// The drives and the card slot empty and no request waiting, whatever an
// earlier test mounted or asked for.
class CmdlineTest : public testing::Test {
 protected:
  void SetUp() override {
    eject_all();
    icm_eject();
    emu_requests = 0;
  }
  // What a test mounted goes with it: a later test would save it in a state.
  void TearDown() override {
    eject_all();
    icm_eject();
  }
};

// The size of a 640 KB raw floppy image, which a card image may have too:
// a file of another size is mounted write-protected.
constexpr size_t IMAGE_SIZE = 655360;

using CmdlineFirstPass = CmdlineTest;
using CmdlineSecondPass = CmdlineTest;

// The pass looks at each token by itself and the last language switch wins. In the last case
// -eng.d88 stands where a file name for -f0 would, yet it still switches to English by its prefix.
TEST_F(CmdlineFirstPass, UiSwitchesTakeEffect) {
  struct Case {
    Tokens args;
    int32_t english;
  };
  const Case cases[] = {
      {{"-jpn", "-eng"}, 1},
      {{"-eng", "-jpn"}, 0},
      {{"/ENGLISH"}, 1},
      {{"-eNg"}, 7},  // unchanged
      {{"-f0", "-eng.d88"}, 1},
  };
  for (const Case& c : cases) {
    // 7 is neither language value, so a case that changes nothing is told apart from one that sets
    // 0 or 1.
    app_ui_english = 7;
    cmdline_parse_switches(c.args);
    EXPECT_EQ(app_ui_english, c.english) << c.args[0];
  }
}

TEST_F(CmdlineFirstPass, FullScreenAndNoCpuExtensions) {
  // All entries start at 1, so the counts of 6 below cover the whole array: first none is cleared,
  // then -no clears every one.
  std::fill(std::begin(host_cpu_features), std::end(host_cpu_features), 1);
  ui_fullscreen = false;
  cmdline_parse_switches({"disk.d88", "-f0", "a.d88"});
  EXPECT_FALSE(ui_fullscreen);
  EXPECT_EQ(std::count(std::begin(host_cpu_features), std::end(host_cpu_features), 1), 6);

  cmdline_parse_switches({"-fs", "-no"});
  EXPECT_TRUE(ui_fullscreen);
  EXPECT_EQ(std::count(std::begin(host_cpu_features), std::end(host_cpu_features), 0), 6);
}

// Replaces each '%' with the folder.
std::string in_folder(const std::string& text, const TempFolder& folder) {
  std::string out;
  // "%/a.img" becomes the folder's path followed by "/a.img"; text without a '%', the empty path
  // included, comes back unchanged.
  for (char c : text) out += c == '%' ? folder.path().string() : std::string(1, c);
  return out;
}

TEST_F(CmdlineFirstPass, MountsNothing) {
  TempFolder folder;
  write_file(folder / "a.img", "");
  cmdline_parse_switches({"-f0", folder.file("a.img"), "-icm", "card.icm", "-s", "/no/such/file"});
  EXPECT_EQ(floppies(), (Floppies{{"", false}, {"", false}}));
  EXPECT_TRUE(icm_state.path.empty());
  EXPECT_EQ(emu_requests.load(), 0u);
}

TEST_F(CmdlineSecondPass, MountsWhatTheSwitchesName) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "my disks");
  // The files have the full image size because a wrong size would itself mount write-protected,
  // hiding whether the p in the switch did it.
  for (const char* name : {"my disks/a b.img", "a.img", "b.img", "card.icm"}) write_file(folder / name, std::string(IMAGE_SIZE, 'x'));
  struct Case {
    std::string line;
    Floppies floppies;
    std::string card;
  };
  // A switch takes just the next token as its value: in "-f0 a.img b.img" the second path is
  // ignored, and in "-icm -f0 a.img" the card slot stays empty while -f0 still gets its file.
  const Case cases[] = {
      {"-f0p \"%/my disks/a b.img\" -f1 %/b.img", {{"%/my disks/a b.img", true}, {"%/b.img", false}}, ""},
      {"-f0 %/a.img %/b.img", {{"%/a.img", false}, {"", false}}, ""},
      {"-f1p %/a.img -f0 %/b.img", {{"%/b.img", false}, {"%/a.img", true}}, ""},
      {"/F1 %/a.img -icm %/card.icm", {{"", false}, {"%/a.img", false}}, "%/card.icm"},
      {"-icm -f0 %/a.img", {{"%/a.img", false}, {"", false}}, ""},
      {"-f0 -fs %/a.img", {{"", false}, {"", false}}, ""},   // a switch without a value leaves nothing pending
      {"-f0 -x %/a.img", {{"", false}, {"", false}}, ""},
      {"stray.d88 -f2 %/b.img", {{"", false}, {"", false}}, ""},
      {"-f0 %/missing.img", {{"", false}, {"", false}}, ""},
      {"-f0", {{"", false}, {"", false}}, ""},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so what the previous case mounted must go first.
    eject_all();
    icm_eject();
    cmdline_mount_media(cmdline_tokenize(in_folder(c.line, folder)));
    Floppies expected = c.floppies;
    for (FloppyMount& m : expected) m.path = in_folder(m.path, folder);
    EXPECT_EQ(floppies(), expected) << c.line;
    EXPECT_EQ(icm_state.path, in_folder(c.card, folder)) << c.line;
  }
  EXPECT_EQ(emu_requests.load(), 0u);
}

// A file at the top of the file system, such as "/disk.d88", is a path
// although it reads like the switch "/d".
TEST_F(CmdlineSecondPass, AFileAtTheRootIsAPath) {
  // The clock count makes a clash with an existing file in the root folder unlikely.
  const std::string path = "/ryt-cmdline-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".img";
  if (!std::ofstream(path)) GTEST_SKIP() << "cannot create " << path;
  // The new file is empty; without this size the mount would be write-protected and the comparison
  // with false would fail.
  std::filesystem::resize_file(path, IMAGE_SIZE);
  EXPECT_FALSE(cmdline_is_switch_token(path));
  cmdline_mount_media({"-f0", path});
  // A copy taken before the second call, so the checks at the end can tell the two mounts apart.
  Floppies mounted = floppies();
  cmdline_mount_media({"-f1", "/fs"});  // no such file: a switch, nothing mounted
  std::filesystem::remove(path);
  EXPECT_EQ(mounted, (Floppies{{path, false}, {"", false}}));
  EXPECT_EQ(floppies()[1], (FloppyMount{"", false}));
}

// The list goes in without cmdline_tokenize, so spaces and quotes in a path are plain characters.
TEST_F(CmdlineSecondPass, EachArgumentIsOneToken) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "a folder");
  const std::string path = folder.file("a folder/\"quoted\" name.img");
  write_file(path, std::string(IMAGE_SIZE, 'x'));
  cmdline_mount_media({"-f1", path});
  EXPECT_EQ(floppies(), (Floppies{{"", false}, {path, false}}));
}

class CmdlineStateFile : public CmdlineTest {
 protected:
  // Creates the parent folders too, since a name may contain a slash, and returns the full path.
  std::string make_file(const std::string& name) {
    std::filesystem::path path = folder_ / name;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "state");
    return path.string();
  }

  TempFolder folder_;
};

TEST_F(CmdlineStateFile, ExistingFileIsLoadedFirst) {
  // A path far longer than 255 characters.
  std::string path = make_file(std::string(200, 'd') + "/" + std::string(200, 's') + ".ryt");
  ASSERT_GT(path.size(), 400u);
  // -f0 is still without a value when -s arrives: the path goes to the state, and drive 0 stays
  // empty.
  cmdline_mount_media({"-f0", "-s", path});
  // The pass only records the path and raises the request; the file holds just the word "state"
  // and is not restored here.
  EXPECT_EQ(emu_requests.load(), EMU_REQ_LOAD);
  EXPECT_EQ(state_file_path, path);
  EXPECT_EQ(floppies(), (Floppies{{"", false}, {"", false}}));
}

TEST_F(CmdlineStateFile, MissingFileStartsNormally) {
  // A marker that shows a refused file leaves the earlier path in place.
  state_file_path = "before";
  cmdline_mount_media({"-s", folder_.file("missing.ryt")});
  cmdline_mount_media({"-s", folder_.path().string()});  // a folder is no state file
  EXPECT_EQ(emu_requests.load(), 0u);
  EXPECT_EQ(state_file_path, "before");
}

TEST_F(CmdlineStateFile, SetFileNeedsAReadableFile) {
  std::string path = make_file("a.ryt");
  EXPECT_TRUE(state_set_file(path));
  EXPECT_EQ(state_file_path, path);
  EXPECT_FALSE(state_set_file(folder_.file("b.ryt")));
  EXPECT_EQ(state_file_path, path);
}

TEST_F(CmdlineSecondPass, FullScreenAndNoCpuExtensionsAgain) {
  std::fill(std::begin(host_cpu_features), std::end(host_cpu_features), 1);
  // Starts at English so that -jpn, had this pass obeyed it, would show as 0.
  app_ui_english = 1;
  cmdline_mount_media({"-jpn", "-fs", "-no"});
  EXPECT_TRUE(ui_fullscreen);
  EXPECT_EQ(std::count(std::begin(host_cpu_features), std::end(host_cpu_features), 0), 6);
  EXPECT_EQ(app_ui_english, 1);  // the language is a first-pass switch
}

}  // namespace
}  // namespace cmdline_test
