// A sprite list drawn across a state's load, on either CPU core: a guest
// draws one whole list slowly, its sprites placed with the offsets it
// latched, and writes other offsets to the registers while it is drawn
// (tests/guest/sprite_list.asm). One run, in this process, saves a state
// every few milliseconds of the machine's own time, however fast the host
// runs it; each state saved while the list was being drawn, loaded into a
// fresh run, ends on the picture of a run never saved. The same
// state without the latched values, as an older build wrote it, loads and
// runs to its end as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/bmp_picture.h"
#include "support/guest_machine.h"
#include "support/in_process_machine.h"
#include "support/script_run.h"
#include "support/temp_state_file.h"

namespace sprite_list_state_test {
namespace {

constexpr int STEP_MS = 4, LAST_MS = 400;
// Fewer states saved in the list than this would say little.
constexpr size_t LEAST_STATES = 6;
// The chunk "SPRITE": its byte that says a list is being drawn.
constexpr size_t SPRITE_BUSY = 1;

// The guest's drawn sprites: 32 on a grid of 8 x 4, 28 pixels apart from
// (8, 8), with the offsets 24 and 16 added.
constexpr int SPRITES = 32, SIDE = 16, FIRST_X = 8 + 24, FIRST_Y = 8 + 16, APART = 28;

// A program folder with the guest and settings for the core; FullSpeed 0
// keeps the emulated time to the host's, and every frame is drawn.
void prepare(const TempFolder& folder, int core) {
  install_guest_machine(folder, "sprite_list.bin");
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\nAvailableMemory=1\r\nFullSpeed=0\r\n"
                                 "[Screen]\r\nFrameRate=1\r\n[Intel 80386 Emulation]\r\nCoreType=" +
                                     std::to_string(core) + "\r\n");
}

std::string state_path(const TempFolder& folder, int ms) { return folder.file("at" + std::to_string(ms) + ".ryt"); }

// A run until the guest powers the machine off; the last picture shown is
// left in NAME.bmp, the log in NAME.log.
std::filesystem::path run(const TempFolder& folder, const std::string& name,
                          const std::vector<std::string>& args = {}) {
  return run_script(folder, name, "", args, {"RYT_HEADLESS_FRAME=" + folder.file(name + ".bmp")});
}

// The unsaved run's picture is the whole list at the offsets it latched:
// each sprite whole in a colour of its own, black round it.
void expect_the_whole_list(const std::string& bmp) {
  BgrPicture picture;
  ASSERT_TRUE(read_bmp_picture(std::vector<uint8_t>(bmp.begin(), bmp.end()), &picture));
  std::set<uint32_t> colours;
  for (int k = 0; k < SPRITES; ++k) {
    SCOPED_TRACE(k);
    const int x = FIRST_X + APART * (k % 8), y = FIRST_Y + APART * (k / 8);
    const uint32_t colour = picture.at(x, y);
    EXPECT_NE(colour, 0u);
    EXPECT_EQ(picture.at(x + SIDE - 1, y + SIDE - 1), colour);
    EXPECT_EQ(picture.at(x - 1, y), 0u);
    EXPECT_EQ(picture.at(x + SIDE, y + SIDE - 1), 0u);
    EXPECT_EQ(picture.at(x, y - 1), 0u);
    colours.insert(colour);
  }
  EXPECT_EQ(colours.size(), static_cast<size_t>(SPRITES));
}

class SpriteListAcrossALoad : public ::testing::TestWithParam<int> {};

TEST_P(SpriteListAcrossALoad, EachStateSavedInTheListEndsOnTheUnsavedPicture) {
  TempFolder folder;
  prepare(folder, GetParam());
  run(folder, "unsaved");
  const std::string whole = read_file(folder / "unsaved.bmp");
  expect_the_whole_list(whole);

  std::vector<int> moments;
  for (int ms = STEP_MS; ms <= LAST_MS; ms += STEP_MS) moments.push_back(ms);
  const std::filesystem::path saving = saving_run(folder, {}, moments, [&](int ms) { return state_path(folder, ms); });
  EXPECT_TRUE(read_file(folder / "saving.bmp") == whole);
  std::vector<std::string> in_list;  // the states saved while the list was drawn
  for (int ms : moments) {
    if (!std::filesystem::exists(state_path(folder, ms))) break;  // the guest had powered off
    std::vector<StateChunk> chunks = state_chunks(read_file(state_path(folder, ms)));
    if (find_state_chunk(chunks, "SPRITE").data.at(SPRITE_BUSY)) in_list.push_back(state_path(folder, ms));
  }
  ASSERT_GE(in_list.size(), LEAST_STATES) << read_file(saving);

  for (const std::string& path : in_list) {
    SCOPED_TRACE(path);
    const std::vector<std::string> status = log_lines(run(folder, "loaded", {"-s", path}), "status");
    EXPECT_NE(std::find(status.begin(), status.end(), "Load state completed"), status.end());
    EXPECT_TRUE(read_file(folder / "loaded.bmp") == whole);
  }

  // An older build's state of the middle of the list.
  std::vector<StateChunk> chunks = state_chunks(read_file(in_list[in_list.size() / 2]));
  ASSERT_EQ(std::erase_if(chunks, [](const StateChunk& chunk) { return chunk.name == "SPRLATCH"; }), 1u);
  write_file(folder / "older.ryt", compose_state_chunks(chunks));
  const std::vector<std::string> status =
      log_lines(run(folder, "older", {"-s", folder.file("older.ryt")}), "status");
  EXPECT_NE(std::find(status.begin(), status.end(), "Load state completed"), status.end());
}

INSTANTIATE_TEST_SUITE_P(Cores, SpriteListAcrossALoad, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Recompiler" : "Interpreter"; });

}  // namespace
}  // namespace sprite_list_state_test
