// A user's whole journey with states, on either CPU core: a guest reads a
// raw floppy and a D88 floppy over DMA, a SCSI disk and a CD, writes and
// reads back the IC card, keeps PCM playing and sends MIDI notes, and
// prints a checksum of each read (tests/guest/state_journey.asm). One run
// saves a state at five moments: half-way through a floppy transfer, with
// a CD sector in the drive's buffer before its transfer, with a CD read of
// three sectors under way through the channel programmed before it, after
// every transfer, and after drive 0 was ejected. Each state, loaded into a
// fresh run, loads (telling that the images the guest wrote since changed),
// and what that run prints and plays from then on is what a run that was
// never saved printed and played after the same moment; so does the second
// one as an earlier build wrote it, which says "Load state completed". Then
// states saved every few emulated milliseconds through a floppy, a SCSI and
// a CD read, and the 1 MHz counter across a load: those moments are the
// machine's own time, taken by running it in this process a millisecond a
// turn, as the program's emulation thread runs it, however fast the host
// runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/cd_images.h"
#include "support/d88_images.h"
#include "support/guest_machine.h"
#include "support/in_process_machine.h"
#include "support/script_run.h"
#include "support/temp_state_file.h"
#include "ui/menu.h"

namespace state_journey_test {
namespace {

// Where the guest waits, in order: the marker it prints, the line that
// marker is among the prints of a whole run, the key (a DirectInput code,
// mapped to the same guest code) that lets it go on, and whether drive 0 is
// ejected there first.
struct Moment {
  const char* marker;
  int print_line;
  int key;
  bool eject;
};
const Moment MOMENTS[] = {
    {"A1", 1, 0x1E, false},   // channel 0 masked after its first block
    {"A2", 5, 0x1F, false},   // a CD sector in the drive's buffer, not yet moved
    {"A3", 9, 0x20, false},   // a CD read under way, channel 3 programmed before it
    {"A4", 11, 0x30, false},  // every transfer done
    {"A5", 12, 0x2E, true},   // drive 0 ejected
};
// The moment at which an earlier build's state is loaded too: channel 3 is
// programmed only after it.
constexpr int EARLIER_BUILD_MOMENT = 1;
constexpr int MOMENT_COUNT = static_cast<int>(std::size(MOMENTS));

// Channel 0's transfer length and bytes moved in the chunk "DMA"; the mark
// of a chunk that holds channel 3, and channel 3's slots.
constexpr size_t DMA_TO_MOVE0 = 0xA0, DMA_MOVED0 = 0xB0, DMA_CHANNEL3_MARK = 0x6D;
constexpr size_t DMA_CHANNEL3_SLOTS[] = {0x14, 0x24, 0x38, 0x48, 0x58, 0x7C, 0x8C, 0x9C, 0xAC, 0xBC};

// The state as an earlier build wrote it: no chunk of the 1 MHz counter,
// and nothing of channel 3 in the DMA chunk.
std::string as_earlier_build(const std::string& state) {
  std::vector<StateChunk> chunks = state_chunks(state);
  std::erase_if(chunks, [](const StateChunk& chunk) {
    return chunk.name == "USCOUNT" || chunk.name == "FDTIME0" || chunk.name == "FDTIME1" || chunk.name == "CARDTIME";
  });
  std::vector<uint8_t>& dma = find_state_chunk(chunks, "DMA").data;
  std::fill(dma.begin() + DMA_CHANNEL3_MARK, dma.begin() + DMA_CHANNEL3_MARK + 3, 0);
  for (size_t slot : DMA_CHANNEL3_SLOTS) put_le32(dma, slot, 0);
  return compose_state_chunks(chunks);
}

// A program folder with the guest, its media and settings for the core;
// FullSpeed 0 keeps the emulated time to the host's.
void prepare(const TempFolder& folder, int core, const std::string& guest = "state_journey.bin", int full_speed = 2) {
  install_guest_machine(folder, guest);
  cd_images::write_all(folder);
  write_file(folder / "host.ini", "[CD-ROM drives]\nQ = disc.iso\n");
  std::string raw(1474560, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 13 + (i >> 9) * 5);
  write_file(folder / "fd0.img", raw);
  const std::vector<uint8_t> d88 = D88OddBuilder().track(0, {{0, 0, 1, 2, 1, 512}}).bytes();
  write_file(folder / "fd1.d88", std::string(d88.begin(), d88.end()));
  std::string disk(1024 * 1024, '\0');
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<char>(i * 7 + 1);
  write_file(folder / "hd.h0", disk);
  std::string card(64 * 1024, '\0');
  for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<char>(i * 3 + 11);
  write_file(folder / "card.icm", card);
  std::string keymap(512, '\0');
  for (const Moment& m : MOMENTS) keymap[m.key] = static_cast<char>(m.key);
  write_file(folder / "key.def", keymap);
  write_file(folder / "ryt.ini",
             "[General]\r\nfirstboot=0\r\nAvailableMemory=1\r\nFullSpeed=" + std::to_string(full_speed) +
                 "\r\n[CDROM Emulation]\r\nEnableCDROMemulation=2\r\nIOCTRLdrive=16\r\n[Harddisk Units]\r\n"
                 "ImagePath0=" + folder.file("hd.h0") + "\r\n[Sound Emulation]\r\nMIDIenable=1\r\n"
                 "[Intel 80386 Emulation]\r\nCoreType=" + std::to_string(core) + "\r\n");
}

std::string state_path(const TempFolder& folder, int moment) {
  return folder.file("moment" + std::to_string(moment + 1) + ".ryt");
}

// The script of a run: from the start (`loaded` -1), or loaded at moment
// `loaded`. At each moment still to come, once the guest printed its
// marker, drive 0 is ejected where the moment asks for it, a state saved
// when `save`, then the key given. The moment a run was loaded at needs
// only its key: the state holds the rest. A line "wait time" after a
// command waits until the window took it, so the key never overtakes it;
// the keys come once the machine has run long enough to have taken the
// keyboard.
std::string script(const TempFolder& folder, int loaded, bool save) {
  std::ostringstream s;
  const int printed_before = loaded < 0 ? 0 : MOMENTS[loaded].print_line;
  for (int k = std::max(loaded, 0); k < MOMENT_COUNT; ++k) {
    const Moment& m = MOMENTS[k];
    const bool to_come = k != loaded;
    if (to_come) s << "wait log print " << m.print_line - printed_before << "\n";
    s << "wait time 100\n";
    if (to_come && m.eject) s << "command " << MENU_CMD_FD_EJECT << "\nwait time 0\n";
    if (save) s << "answer-file " << state_path(folder, k) << "\ncommand " << MENU_CMD_SAVE_STATE << "\nwait time 0\n";
    s << "key down " << m.key << "\nkey up " << m.key << "\n";
  }
  return s.str();
}

// What the guest printed and played, in order.
std::vector<std::string> journal(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("print\t", 0) == 0 || line.rfind("midi\tout\t", 0) == 0) out.push_back(line);
  return out;
}

// The switches that put the folder's media in.
std::vector<std::string> media_switches(const TempFolder& folder) {
  return {"-f0", folder.file("fd0.img"), "-f1", folder.file("fd1.d88"), "-icm", folder.file("card.icm")};
}

// A run of the folder's machine with its media, the script given; the
// guest powers the machine off at its end.
std::filesystem::path run(const TempFolder& folder, const std::string& name, const std::string& script_text,
                          const std::vector<std::string>& extra_args = {}) {
  std::vector<std::string> args = media_switches(folder);
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return run_script(folder, name, script_text, args);
}

class StateJourney : public ::testing::TestWithParam<int> {};

TEST_P(StateJourney, EachSavedMomentLoadsAndGoesOnAsARunNeverSaved) {
  const int core = GetParam();
  TempFolder unsaved, saved;
  prepare(unsaved, core);
  prepare(saved, core);

  const std::vector<std::string> whole = journal(run(unsaved, "unsaved", script(unsaved, -1, false)));
  std::vector<size_t> marker_at;  // where each marker is in the whole journal
  for (const Moment& m : MOMENTS) {
    size_t at = 0;
    while (at < whole.size() && whole[at] != std::string("print\t") + m.marker) ++at;
    ASSERT_LT(at, whole.size()) << m.marker;
    marker_at.push_back(at);
  }
  // The guest's own prints: its markers where the scripts wait for them,
  // each read's checksum, and the empty drive's status after the eject.
  EXPECT_EQ(log_lines(unsaved / "unsaved.log", "print").size(), 17u);
  const std::vector<std::string> prints = log_lines(unsaved / "unsaved.log", "print");
  for (const Moment& m : MOMENTS) EXPECT_EQ(prints.at(m.print_line - 1), m.marker);
  EXPECT_EQ(prints.at(12), "80");

  const std::filesystem::path saving = run(saved, "saving", script(saved, -1, true));
  EXPECT_EQ(journal(saving), whole);
  std::vector<std::string> status = log_lines(saving, "status");
  EXPECT_EQ(std::count(status.begin(), status.end(), "Save state completed"), MOMENT_COUNT) << read_file(saving);

  for (int k = 0; k < MOMENT_COUNT; ++k) {
    SCOPED_TRACE(MOMENTS[k].marker);
    ASSERT_TRUE(std::filesystem::exists(state_path(saved, k)));
    // The moment is what it says: channel 0 half-way through the floppy's
    // 512 bytes, or the transfer ended with its count kept.
    std::vector<StateChunk> chunks = state_chunks(read_file(state_path(saved, k)));
    const std::vector<uint8_t>& dma = find_state_chunk(chunks, "DMA").data;
    EXPECT_EQ(le32(dma, DMA_TO_MOVE0), k == 0 ? 512u : 0u);
    EXPECT_EQ(le32(dma, DMA_MOVED0), k == 0 ? 256u : 512u);
    std::vector<std::string> states = {state_path(saved, k)};
    if (k == EARLIER_BUILD_MOMENT) {
      states.push_back(saved.file("earlier_build.ryt"));
      write_file(states.back(), as_earlier_build(read_file(states[0])));
    }
    // The guest writes the card, and drive 0 while it holds its image, after
    // every moment (in the saving run, or in a loaded run before this one):
    // the load tells that they changed since the save, in place of its word.
    // An earlier build kept no record of their times and says its word.
    const std::string changed =
        "The image changed since the state was saved; the loaded program may write over what changed: ";
    std::string word = changed + saved.file("card.icm");
    if (!MOMENTS[k].eject) word += "  " + changed + saved.file("fd0.img");
    for (size_t n = 0; n < states.size(); ++n) {
      SCOPED_TRACE(states[n]);
      const std::filesystem::path loaded = run(saved, "loaded" + std::to_string(k + 1) + "_" + std::to_string(n),
                                               script(saved, k, false), {"-s", states[n]});
      status = log_lines(loaded, "status");
      const std::string expected = n == 0 ? word : "Load state completed";
      EXPECT_NE(std::find(status.begin(), status.end(), expected), status.end()) << read_file(loaded);
      EXPECT_EQ(journal(loaded), std::vector<std::string>(whole.begin() + marker_at[k] + 1, whole.end()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, StateJourney, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Recompiler" : "Interpreter"; });

// ---- States saved every few milliseconds ----

// The sweep's guest (tests/guest/state_sweep.asm) reads floppy sectors,
// then SCSI blocks, then CD sectors; it prints a checksum after each floppy
// sector and each SCSI block and one for the whole CD read.
enum class Medium { FLOPPY, SCSI, CD };
constexpr size_t SWEEP_FLOPPY_PRINTS = 18, SWEEP_SCSI_PRINTS = 16, SWEEP_PRINTS = 18 + 16 + 1;
constexpr int SWEEP_STEP_MS = 5, SWEEP_LAST_MS = 1000;
// A phase of the run with fewer states than this would say little.
constexpr size_t SWEEP_LEAST_STATES = 2;

// The read under way when a state was saved after `printed` prints.
Medium medium_at(size_t printed) {
  if (printed < SWEEP_FLOPPY_PRINTS) return Medium::FLOPPY;
  return printed < SWEEP_FLOPPY_PRINTS + SWEEP_SCSI_PRINTS ? Medium::SCSI : Medium::CD;
}

std::string sweep_state_path(const TempFolder& folder, int ms) {
  return folder.file("sweep" + std::to_string(ms) + ".ryt");
}

// Where two chunks differ: offset, the saved byte and the byte saved again.
// No field of a state records the host's time (the clock chip reads it at
// each question and keeps none), so a state saved again at once differs
// nowhere.
std::string chunk_differences(const StateChunk& saved, const StateChunk& again) {
  if (saved.version != again.version || saved.data.size() != again.data.size())
    return "version or size: " + std::to_string(saved.version) + "/" + std::to_string(saved.data.size()) + " and " +
           std::to_string(again.version) + "/" + std::to_string(again.data.size());
  if (saved.data == again.data) return "";
  std::string text;
  for (size_t i = 0; i < saved.data.size(); ++i) {
    if (saved.data[i] == again.data[i]) continue;
    char at[32];
    std::snprintf(at, sizeof at, " %zu:%02X/%02X", i, saved.data[i], again.data[i]);
    text += at;
  }
  return text;
}

struct SweepCase {
  int core;
  Medium medium;
};

class StateSweep : public ::testing::TestWithParam<SweepCase> {};

std::string sweep_case_name(const ::testing::TestParamInfo<SweepCase>& info) {
  static const char* const READS[] = {"Floppy", "Scsi", "Cd"};
  return std::string(READS[static_cast<int>(info.param.medium)]) + (info.param.core ? "Recompiler" : "Interpreter");
}

// Of a run saved every few emulated milliseconds, each state saved during
// one read (a floppy, a SCSI or a CD read), loaded into a fresh run, says
// "Load state completed" and prints from then on what a run never saved
// printed after the same print; and loaded and saved again at once it gives
// back every chunk as it was.
TEST_P(StateSweep, EachStateOfAReadGoesOnAsTheUnsavedRunAndSavesBackAsItWas) {
  const SweepCase c = GetParam();
  TempFolder folder;
  prepare(folder, c.core, "state_sweep.bin", 0);
  const std::vector<std::string> whole = log_lines(run(folder, "unsaved", ""), "print");
  ASSERT_EQ(whole.size(), SWEEP_PRINTS);

  std::vector<int> moments;
  for (int ms = SWEEP_STEP_MS; ms <= SWEEP_LAST_MS; ms += SWEEP_STEP_MS) moments.push_back(ms);
  const std::filesystem::path saving =
      saving_run(folder, media_switches(folder), moments, [&](int ms) { return sweep_state_path(folder, ms); });
  EXPECT_EQ(log_lines(saving, "print"), whole);
  // The prints before each save, in the order of the saves.
  std::vector<size_t> printed_before;
  std::istringstream in(read_file(saving));
  size_t printed = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("print\t", 0) == 0) ++printed;
    if (line == "status\tSave state completed") printed_before.push_back(printed);
  }
  std::vector<std::pair<std::string, size_t>> states;  // this read's: path, prints before it
  for (size_t k = 0; k < printed_before.size(); ++k) {
    const std::string path = sweep_state_path(folder, moments.at(k));
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    if (medium_at(printed_before[k]) == c.medium) states.emplace_back(path, printed_before[k]);
  }
  ASSERT_GE(states.size(), SWEEP_LEAST_STATES) << read_file(saving);

  for (const auto& [path, before] : states) {
    SCOPED_TRACE(path + " after " + std::to_string(before) + " prints");
    const std::filesystem::path loaded = run(folder, "loaded", "", {"-s", path});
    std::vector<std::string> status = log_lines(loaded, "status");
    EXPECT_NE(std::find(status.begin(), status.end(), "Load state completed"), status.end()) << read_file(loaded);
    EXPECT_EQ(log_lines(loaded, "print"),
              std::vector<std::string>(whole.begin() + static_cast<long>(before), whole.end()));
  }

  InProcessMachine machine(folder);
  ASSERT_TRUE(machine.built());
  for (const auto& [path, before] : states) {
    SCOPED_TRACE(path);
    const std::string again = folder.file("again.ryt");
    ASSERT_TRUE(machine.load_and_save(path, again));
    const std::vector<StateChunk> saved_chunks = state_chunks(read_file(path));
    const std::vector<StateChunk> again_chunks = state_chunks(read_file(again));
    ASSERT_EQ(again_chunks.size(), saved_chunks.size());
    for (size_t n = 0; n < saved_chunks.size(); ++n) {
      SCOPED_TRACE(saved_chunks[n].name);
      ASSERT_EQ(again_chunks[n].name, saved_chunks[n].name);
      EXPECT_EQ(chunk_differences(saved_chunks[n], again_chunks[n]), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ReadsAndCores, StateSweep,
                         ::testing::Values(SweepCase{0, Medium::FLOPPY}, SweepCase{0, Medium::SCSI},
                                           SweepCase{0, Medium::CD}, SweepCase{1, Medium::FLOPPY},
                                           SweepCase{1, Medium::SCSI}, SweepCase{1, Medium::CD}),
                         sweep_case_name);

// ---- The 1 MHz counter across a load ----

// The largest step the guest printed: its low byte, then its high byte.
uint32_t largest_step(const std::vector<std::string>& prints) {
  if (prints.size() != 2) return UINT32_MAX;
  return static_cast<uint32_t>(std::stoul(prints[0], nullptr, 16) | std::stoul(prints[1], nullptr, 16) << 8);
}

class CounterAcrossALoad : public ::testing::TestWithParam<int> {};

// A guest reads the 1 MHz counter (port 0x26) in a loop for 400 ms of it
// and prints the largest step it saw between two reads
// (tests/guest/counter_steps.asm). Loaded from a state saved 100 emulated
// ms into the loop, it sees no step larger than a run never saved sees, a few
// microseconds: the counter goes on from where the saved run's stood.
TEST_P(CounterAcrossALoad, TheLoadedGuestSeesNoStepBeyondTheTimeThatPassed) {
  TempFolder folder;
  prepare(folder, GetParam(), "counter_steps.bin", 0);
  const uint32_t unsaved = largest_step(log_lines(run(folder, "unsaved", ""), "print"));
  EXPECT_LT(unsaved, 200u);
  const std::string state = folder.file("loop.ryt");
  const std::filesystem::path saving = saving_run(folder, media_switches(folder), {100}, [&](int) { return state; });
  // Saved in the loop, before the guest printed.
  const std::string saving_log = read_file(saving);
  ASSERT_LT(saving_log.find("status\tSave state completed"), saving_log.find("print\t")) << saving_log;
  const std::filesystem::path loaded = run(folder, "loaded", "", {"-s", state});
  EXPECT_LE(largest_step(log_lines(loaded, "print")), unsaved) << read_file(loaded);
}

INSTANTIATE_TEST_SUITE_P(Cores, CounterAcrossALoad, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Recompiler" : "Interpreter"; });

}  // namespace
}  // namespace state_journey_test
