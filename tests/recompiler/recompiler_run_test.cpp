// Whole runs of ryt, headless, with CoreType 1: the recompiler core runs the
// guest programs of tests/guest that drive the machine (storage, CD-ROM,
// video, input) to what they produce under the interpreter, and the CPU
// monitor names the core. (The sound program's samples depend on the
// host's timing under either core, so they are not compared.)
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/cd_images.h"
#include "support/guest_machine.h"
#include "ui/menu.h"

namespace recompiler_run_test {
namespace {

// One program: its system ROM, what its folder holds besides, the ini keys
// beyond [General] and the CPU core ("{folder}" names the program folder),
// its script, and the files and log lines it produces.
struct Program {
  const char* name;
  const char* rom;
  std::function<void(const TempFolder&)> files;
  std::string ini;
  std::string script;
  std::vector<std::string> outputs;   // files the run writes or changes
  std::vector<std::string> log_kinds;  // its log lines of these kinds
};

std::string block(uint8_t seed, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 31 + seed + (i >> 9) * 7);
  return s;
}

const Program PROGRAMS[] = {
    {"Storage", "storage_dma.bin",
     [](const TempFolder& f) {
       write_file(f / "disk.img", block(3, 1474560));
       write_file(f / "hd.h0", block(101, 1024 * 1024));
     },
     "[Harddisk Units]\r\nImagePath0={folder}hd.h0\r\n", "", {"disk.img"}, {"print"}},
    {"CdRead", "cd_read.bin",
     [](const TempFolder& f) {
       cd_images::write_all(f);
       write_file(f / "host.ini", "[CD-ROM drives]\nQ = disc.iso\n");
     },
     "[CDROM Emulation]\r\nEnableCDROMemulation=2\r\nIOCTRLdrive=16\r\n", "", {}, {"print"}},
    {"VideoMode", "video_mode.bin", nullptr, "[Screen]\r\nFrameRate=1\r\n", "", {"frame.bmp"}, {"present"}},
    {"Sprites", "sprite_screen.bin", nullptr, "[Screen]\r\nFrameRate=1\r\n", "", {"frame.bmp"}, {"present"}},
    {"HighResolution", "hires_screen.bin", nullptr, "[Screen]\r\nFrameRate=1\r\nEnableCRTC2=1\r\n", "", {"frame.bmp"},
     {"present"}},
    {"Input", "input_poll.bin",
     [](const TempFolder& f) {
       std::string keymap(512, '\0');
       keymap[0x1E] = 0x1E;
       write_file(f / "key.def", keymap);
     },
     "[PAD&MOUSE Port1]\r\nP1_Device=2\r\nP1_Enable6Button=0\r\n[RYT System Keys]\r\nSystemKey2=200\r\n",
     "after 2000 key down 0x1E\nafter 2050 key up 0x1E\nafter 2100 key down 0xC8\n", {}, {"print"}},
};

struct Outcome {
  int exit_status;
  std::map<std::string, std::string> files;
  std::vector<std::string> lines;
};

Outcome run(const Program& p, int core) {
  TempFolder folder;
  install_guest_machine(folder, p.rom);
  if (p.files) p.files(folder);
  std::string ini = p.ini;
  if (size_t at = ini.find("{folder}"); at != std::string::npos) ini.replace(at, 8, folder.with_slash());
  write_file(folder / "ryt.ini", "[General]\r\nfirstboot=0\r\n[Intel 80386 Emulation]\r\nCoreType=" +
                                     std::to_string(core) + "\r\n" + ini);
  std::vector<std::string> env = {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                                   "RYT_HEADLESS_FRAME=" + folder.file("frame.bmp")};
  if (!p.script.empty()) {
    write_file(folder / "script.txt", p.script);
    env.push_back("RYT_HEADLESS_SCRIPT=" + folder.file("script.txt"));
  }
  std::vector<std::string> args;
  if (std::string(p.rom) == "storage_dma.bin") args = {"-f0", folder.file("disk.img")};
  ProgramResult result = run_ryt(folder.path().string(), args, env, 60000);
  Outcome out{result.exit_status, {}, {}};
  for (const std::string& name : p.outputs) out.files[name] = read_file(folder / name);
  for (const std::string& kind : p.log_kinds) {
    for (const std::string& line : log_lines(folder / "log.txt", kind)) out.lines.push_back(kind + " " + line);
  }
  EXPECT_EQ(result.exit_status, 0) << "core " << core << ": " << result.stderr_text << read_file(folder / "log.txt");
  return out;
}

class RecompilerRun : public testing::TestWithParam<Program> {};

TEST_P(RecompilerRun, EndsAsUnderTheInterpreter) {
  const Program& p = GetParam();
  Outcome interpreter = run(p, 0);
  Outcome recompiler = run(p, 1);
  EXPECT_FALSE(interpreter.lines.empty() && p.outputs.empty());
  EXPECT_EQ(recompiler.lines, interpreter.lines);
  for (const std::string& name : p.outputs) {
    EXPECT_FALSE(interpreter.files[name].empty()) << name;
    EXPECT_TRUE(recompiler.files[name] == interpreter.files[name]) << name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(GuestPrograms, RecompilerRun, testing::ValuesIn(PROGRAMS),
                         [](const auto& info) { return std::string(info.param.name); });

// The CPU monitor of a run with CoreType 1 names the recompiler; the guest
// stopped on its HLT as under the interpreter.
TEST(RecompilerMonitor, TheCpuMonitorShowsTheRecompilerStoppedOnTheHalt) {
  for (int core : {0, 1}) {
    SCOPED_TRACE(core);
    TempFolder folder;
    install_guest_machine(folder, "halt_rom.bin");
    write_file(folder / "ryt.ini",
               "[General]\r\nfirstboot=0\r\n[Intel 80386 Emulation]\r\nCoreType=" + std::to_string(core) + "\r\n");
    write_file(folder / "script.txt", "after 200 command " + std::to_string(MENU_CMD_MONITOR) +
                                          "\nafter 1000 monitor dump 0\nafter 1200 close\n");
    ProgramResult result = run_ryt(folder.path().string(), {},
                                   {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + folder.file("log.txt"),
                                    "RYT_HEADLESS_SCRIPT=" + folder.file("script.txt")},
                                   60000);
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

}  // namespace
}  // namespace recompiler_run_test
