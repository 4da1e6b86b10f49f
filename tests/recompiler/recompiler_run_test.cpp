// Whole runs of ryt, headless, with CoreType 1: the program chooses the
// recompiler core, which runs two CPU programs and a program of the devices
// to the end state each reaches under the interpreter (registers, RAM, what it
// produces), and the CPU monitor names the core. The other guest programs
// are compared in process (translated_programs_test.cpp and its
// neighbours), where a run takes milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/cd_images.h"
#include "cpu/interp/cpu.h"
#include "support/guest_machine.h"
#include "support/temp_state_file.h"
#include "tests/recompiler/support/differential.h"
#include "ui/menu.h"
#include "ui/settings_ids.h"

namespace recompiler_run_test {
namespace {

// How a program starts. A system ROM is the machine's own; the others are
// made for the CPU's test machines and start through
// tests/guest/program_loader.asm, which takes them from the ROM's start.
enum class Start { SYSTEM_ROM = 0, FLAT32 = 1, REAL16 = 2, BOOT = 3 };

// One program: its image and how it starts (with where it loads, its
// entry, EAX and ESP for the loader), what its folder holds besides, the
// ini keys beyond [General] and the CPU core ("{folder}" names the program
// folder), its script, and the files and log lines it produces. A program
// that powers the machine off ends the run; the script closes the others
// once they have halted for good.
struct Program {
  const char* name;
  const char* image;
  Start start;
  uint32_t load, entry, eax, esp;
  std::function<void(const TempFolder&)> files;
  std::string ini;
  std::string script;
  std::vector<std::string> outputs;    // files the run writes or changes
  std::vector<std::string> log_kinds;  // its log lines of these kinds
};

std::string block(uint8_t seed, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 31 + seed + (i >> 9) * 7);
  return s;
}

void disc(const TempFolder& f) {
  cd_images::write_all(f);
  write_file(f / "host.ini", "[CD-ROM drives]\nQ = disc.iso\n");
}

constexpr char CD_DRIVE[] = "[CDROM Emulation]\r\nEnableCDROMemulation=2\r\nIOCTRLdrive=16\r\n";
// A program that halts for good is closed then.
constexpr char CLOSE_WHEN_HALTED[] = "wait halt\nclose\n";

const Program PROGRAMS[] = {
    // The floppy and the hard disk over DMA, and the printer; the program
    // powers the machine off.
    {"Storage", "storage_dma.bin", Start::SYSTEM_ROM, 0, 0, 0, 0,
     [](const TempFolder& f) {
       write_file(f / "disk.img", block(3, 1474560));
       write_file(f / "hd.h0", block(101, 1024 * 1024));
     },
     "[Harddisk Units]\r\nImagePath0={folder}hd.h0\r\n", "", {"disk.img"}, {"print"}},
    // Real mode, 16-bit and 32-bit protected mode, paging, V86 mode, gates,
    // task switches and faults inside far transfers, from the reset vector.
    {"ProtectedTour", "protected_tour.bin", Start::BOOT, 0xF0000, 0, 0, 0, nullptr, "", CLOSE_WHEN_HALTED, {}, {}},
    // Interrupts and their timing in real mode: on the machine, where its
    // test ports are absent, as far as both cores get.
    {"RealModeBoot", "real_mode_boot.bin", Start::BOOT, 0xF0000, 0, 0, 0, nullptr, "", CLOSE_WHEN_HALTED, {}, {}},
};

// The media test's program reads for ever; what it prints is compared as
// far as both runs got.
const Program ENDLESS = {"MediaStress", "media_stress.bin", Start::SYSTEM_ROM, 0, 0, 0, 0,
                         [](const TempFolder& f) {
                           disc(f);
                           write_file(f / "disk.img", std::string(1474560, '\x42'));
                         },
                         CD_DRIVE, "wait log print 8\nclose\n", {}, {"print"}};

// Only a hung run comes near it: the script's waits end a run that never
// gets there before.
constexpr int HANG_LIMIT_MS = 300000;

struct Outcome {
  int exit_status;
  std::map<std::string, std::string> files;
  std::vector<std::string> lines;
  std::vector<uint8_t> cpu;  // the CPU record at the end
  std::vector<uint8_t> ram;
};

void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The loader ROM with the program's image at its start and the loader's
// parameters (tests/guest/program_loader.asm) after it.
void install_loaded_program(const TempFolder& folder, const Program& p) {
  constexpr size_t PARAMETERS = 0x37F00;
  std::string rom = read_file(folder / "fmt_sys.rom");
  std::string image = read_file(std::filesystem::path(RYT_GUEST_BIN_DIR) / p.image);
  ASSERT_FALSE(image.empty()) << p.image;
  ASSERT_LE(image.size(), PARAMETERS);
  image.resize((image.size() + 3) & ~size_t{3}, '\0');
  rom.replace(0, image.size(), image);
  const uint32_t words[] = {static_cast<uint32_t>(p.start), p.load, static_cast<uint32_t>(image.size()),
                            p.entry, p.eax, p.esp};
  for (size_t i = 0; i < std::size(words); ++i) put32(rom, PARAMETERS + 4 * i, words[i]);
  write_file(folder / "fmt_sys.rom", rom);
}

Outcome run(const Program& p, int core) {
  TempFolder folder;
  install_guest_machine(folder, p.start == Start::SYSTEM_ROM ? p.image : "program_loader.bin");
  if (p.start != Start::SYSTEM_ROM) install_loaded_program(folder, p);
  if (p.files) p.files(folder);
  std::string ini = p.ini;
  if (size_t at = ini.find("{folder}"); at != std::string::npos) ini.replace(at, 8, folder.with_slash());
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n[Intel 80386 Emulation]\r\nCoreType=" +
                                     std::to_string(core) + "\r\n" + ini);
  std::vector<std::string> env = {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                                   "RYT_HEADLESS_FRAME=" + folder.file("frame.bmp"),
                                   "RYT_HEADLESS_STATE=" + folder.file("end.ryt")};
  if (!p.script.empty()) {
    write_file(folder / "script.txt", p.script);
    env.push_back("RYT_HEADLESS_SCRIPT=" + folder.file("script.txt"));
  }
  std::vector<std::string> args;
  if (std::string(p.image) == "storage_dma.bin" || std::string(p.image) == "media_stress.bin")
    args = {"-f0", folder.file("disk.img")};
  ProgramResult result = run_ryt(folder.path().string(), args, env, HANG_LIMIT_MS);
  Outcome out{result.exit_status, {}, {}, {}, {}};
  for (const std::string& name : p.outputs) out.files[name] = read_file(folder / name);
  for (const std::string& kind : p.log_kinds) {
    for (const std::string& line : log_lines(folder / "log.txt", kind)) out.lines.push_back(kind + " " + line);
  }
  std::vector<StateChunk> chunks = state_chunks(read_file(folder / "end.ryt"));
  for (StateChunk& chunk : chunks) {
    if (chunk.name == "CPU") out.cpu = chunk.data;
    if (chunk.name == "MEMORY") out.ram = chunk.data;
  }
  EXPECT_EQ(result.exit_status, 0) << "core " << core << ": " << result.stderr_text << read_file(folder / "log.txt");
  EXPECT_EQ(out.cpu.size(), CPU_STATE_RECORD_SIZE) << "core " << core << ": no state at the end";
  return out;
}

// The first difference of two RAM images, for the message.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  auto at = std::mismatch(a.begin(), a.end(), b.begin());
  if (at.first == a.end()) return "none";
  char text[64];
  std::snprintf(text, sizeof text, "at 0x%zx: %02x and %02x", static_cast<size_t>(at.first - a.begin()), *at.first,
                *at.second);
  return text;
}

// The arithmetic flags: the programs settle those the i386 leaves undefined
// before they end.
constexpr uint32_t ARITHMETIC_FLAGS = 0x8D5;

void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

class RecompilerRun : public testing::TestWithParam<Program> {};

// The end state: the CPU's registers, the whole RAM and what the program
// produced. A program the script closes has halted by then under both
// cores.
TEST_P(RecompilerRun, EndsAsUnderTheInterpreter) {
  const Program& p = GetParam();
  Outcome interpreter = run(p, 0);
  Outcome recompiler = run(p, 1);
  if (!p.script.empty() && p.log_kinds.empty()) {
    ASSERT_EQ(interpreter.cpu.size(), CPU_STATE_RECORD_SIZE);
    EXPECT_NE(le32(interpreter.cpu, CPU_RECORD_HALT), 0u) << "the program had not halted when the run was closed";
  }
  ASSERT_EQ(recompiler.cpu.size(), interpreter.cpu.size());
  same_cpu_records(interpreter.cpu.data(), recompiler.cpu.data(), ARITHMETIC_FLAGS, p.name);
  EXPECT_FALSE(interpreter.ram.empty());
  EXPECT_TRUE(recompiler.ram == interpreter.ram) << "RAM differs, first " << first_difference(interpreter.ram, recompiler.ram);
  EXPECT_EQ(recompiler.lines, interpreter.lines);
  for (const std::string& name : p.outputs) {
    EXPECT_FALSE(interpreter.files[name].empty()) << name;
    EXPECT_TRUE(recompiler.files[name] == interpreter.files[name]) << name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(GuestPrograms, RecompilerRun, testing::ValuesIn(PROGRAMS),
                         [](const auto& info) { return std::string(info.param.name); });

// The program that reads for ever prints the same under both cores, as far
// as both got before the run was closed.
TEST(RecompilerRunEndless, TheMediaReaderPrintsAsUnderTheInterpreter) {
  auto printed = [](const Outcome& o) {
    std::string all;
    for (const std::string& line : o.lines) all += line.substr(line.find(' ') + 1) + " ";
    return all;
  };
  std::string interpreter = printed(run(ENDLESS, 0));
  std::string recompiler = printed(run(ENDLESS, 1));
  size_t common = std::min(interpreter.size(), recompiler.size());
  EXPECT_GE(common, 24u) << interpreter << "\n" << recompiler;
  EXPECT_EQ(recompiler.substr(0, common), interpreter.substr(0, common));
}

// A headless run of the halting ROM under a core, driven by the script.
ProgramResult run_halt_rom(const TempFolder& folder, int core, const std::string& script) {
  install_guest_machine(folder, "halt_rom.bin");
  write_file(folder / "ryt.ini",
             "[General]\r\nfirstboot=0\r\n[Intel 80386 Emulation]\r\nCoreType=" + std::to_string(core) + "\r\n");
  write_file(folder / "script.txt", script);
  return run_ryt(folder.path().string(), {},
                 {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                  "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt")},
                 HANG_LIMIT_MS);
}

// The CPU monitor of a run with CoreType 1 names the recompiler; the guest
// stopped on its HLT as under the interpreter.
TEST(RecompilerMonitor, TheCpuMonitorShowsTheRecompilerStoppedOnTheHalt) {
  for (int core : {0, 1}) {
    SCOPED_TRACE(core);
    TempFolder folder;
    ProgramResult result =
        run_halt_rom(folder, core, "command " + std::to_string(MENU_CMD_MONITOR) + "\nwait halt\nmonitor dump 0\nclose\n");
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    // Rows of monitor 0 ("0\t<row>\t<text>"), by row.
    std::map<int, std::string> rows;
    for (const std::string& line : log_lines(folder / "log.txt", "grid")) {
      size_t second = line.find('\t', 2);
      if (line.rfind("0\t", 0) == 0 && second != std::string::npos)
        rows.emplace(std::stoi(line.substr(2, second - 2)), line.substr(second + 1));
    }
    ASSERT_EQ(rows.count(14), 1u) << read_file(folder / "log.txt");
    EXPECT_EQ(rows[0], core ? "CORE     80386DX RECOMPILER" : "CORE     80386DX INTERPRETER");
    EXPECT_EQ(rows[1].substr(0, 12), "EIP 00000100");
    EXPECT_EQ(rows[14].substr(20), "HALT YES");
  }
}

// The core chosen in the settings sheet runs from the next reset: the
// recompiler chosen and the machine reset, the CPU monitor names it and the
// guest halts again on it; the interpreter chosen back and the machine
// reset, the interpreter runs.
TEST(RecompilerSettings, TheSheetsCoreChoiceTakesEffectAtEachReset) {
  TempFolder folder;
  const std::string sheet = std::to_string(MENU_CMD_PROPERTY), reset = std::to_string(MENU_CMD_RESET);
  auto choose = [&](int control) {
    return "command " + sheet + "\ndialog tab 1\ndialog click " + std::to_string(control) +
           "\ndialog ok\ncommand " + reset + "\nwait halt\nmonitor dump 0\n";
  };
  ProgramResult result =
      run_halt_rom(folder, 0,
                   "command " + std::to_string(MENU_CMD_MONITOR) + "\n" + choose(ID_CORE_RECOMPILER) +
                       choose(ID_CORE_INTERPRETER) + "close\n");
  ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
  // Rows 0 and 1 of each dump of monitor 0, in order.
  std::vector<std::string> cores, eips;
  for (const std::string& line : log_lines(folder / "log.txt", "grid")) {
    if (line.rfind("0\t0\t", 0) == 0) cores.push_back(line.substr(4));
    if (line.rfind("0\t1\t", 0) == 0) eips.push_back(line.substr(4, 12));
  }
  EXPECT_EQ(cores, (std::vector<std::string>{"CORE     80386DX RECOMPILER", "CORE     80386DX INTERPRETER"}))
      << read_file(folder / "log.txt");
  EXPECT_EQ(eips, (std::vector<std::string>{"EIP 00000100", "EIP 00000100"}));
  EXPECT_NE(read_file(folder / "ryt.ini").find("CoreType=0"), std::string::npos);
}

}  // namespace
}  // namespace recompiler_run_test
