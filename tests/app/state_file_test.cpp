#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/rom_files.h"
#include "app/machine_reset.h"
#include "app/notices.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "cpu/interp/cpu.h"
#include "cpu/interp/stack.h"
#include "devices/cdrom.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/keyboard.h"
#include "devices/scsi.h"
#include "machine/cpu_facade.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "platform/file.h"
#include "platform/cdrom.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "sound/sound_stream.h"
#include "ui/menu.h"
#include "support/cd_images.h"
#include "support/guest_memory.h"
#include "support/killed_mid_write.h"
#include "support/live_process.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/temp_state_file.h"
#include "support/failing_writes.h"
#include "support/file_watch.h"
#include "support/wait_until.h"
#include "support/without_file_override.h"
#include "video/crtc2.h"
#include "video/frame_pacing.h"
#include "video/sprite.h"
#include "video/video.h"

// A second-CRTC block is filled with a poison pattern as it is freed while
// a test asks for it, so that a read of the freed block shows in what it
// read (and ASan, where it runs, reports the read itself). Arrays are then
// taken and given back through the single-object forms, in pairs, so an
// allocator that checks how a block was taken finds them matched.
namespace state_file_test {
std::atomic<bool> poison_crtc2_frees{false};
constexpr uint8_t POISON = 0xA5;
}  // namespace state_file_test

void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ::operator new(size, std::nothrow); }
void operator delete[](void* block) noexcept {
  if (state_file_test::poison_crtc2_frees && block && block == video_crtc2_block)
    std::memset(block, state_file_test::POISON, VIDEO_CRTC2_BLOCK_SIZE);
  ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept { operator delete[](block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete[](block); }

namespace state_file_test {
namespace {

constexpr int32_t RAM_MB = 2;

using Chunk = StateChunk;

std::vector<Chunk> parse(const std::string& bytes) { return state_chunks(bytes); }
std::string compose(const std::vector<Chunk>& chunks) { return compose_state_chunks(chunks); }
Chunk& find(std::vector<Chunk>& chunks, const std::string& name) { return find_state_chunk(chunks, name); }

void remove(std::vector<Chunk>& chunks, const std::string& name) {
  std::erase_if(chunks, [&](const Chunk& chunk) { return chunk.name == name; });
}

// The 1-ms tick of a saved schedule, disarmed.
void disarm_tick(std::vector<Chunk>& chunks) { put_le32(find(chunks, "SCHEDULE").data, 2 * 12 + 4, 0); }

// The program's own test of a save target, which a test may replace.
const StateWritableCheck DEFAULT_WRITABLE_CHECK = state_writable_check;

class StateFile : public GuestMemoryTest {
 protected:
  void SetUp() override {
    state_writable_check = DEFAULT_WRITABLE_CHECK;
    app_notices_reset_for_test();  // nothing another test told waits to be shown
    app_log_seq = 0;
    cfg_set_defaults();
    settings.CoreType = 0;
    settings.AvailableMemory = RAM_MB;
    app_ui_english = 1;
    app_folder = log_folder_.with_slash();
    app_log_seq = 0;
    setenv("RYT_BACKEND", "headless", 1);
    setenv("RYT_HEADLESS_LOG", log_path_.c_str(), 1);
    unsetenv("RYT_HEADLESS_SCRIPT");
    gui_init();
    // Empty drives and card slot: a medium an earlier test left, whose file
    // may be gone, would not come back from the file the same.
    for (int drive = 0; drive < FDC_DRIVE_COUNT; ++drive) fdc_eject(drive);
    icm_eject();
    build(false, RAM_MB);
    snd_init(sys(SYS_WAVE_RAM));
    cpu_facade_attach_memory(emu_main_ram);
    // The slots start-up registers: a schedule without them cannot run.
    sched_register(SCHED_SLOT_VSYNC, emu_vsync_event);
    sched_register(SCHED_SLOT_TICK_1MS, emu_tick_1ms);
    emu_machine_reset();
    state_file_path = file_.path();
    emu_requests = 0;
  }
  void TearDown() override {
    state_writable_check = writable_check_;
    state_close_file();
    cpu_facade_release();
    gui_shutdown();
    GuestMemoryTest::TearDown();
  }

  StateWritableCheck writable_check_ = state_writable_check;  // a test may replace it

  // A recognisable byte in every store a state file holds.
  void fill_stores(uint8_t seed) {
    uint8_t* stores[] = {ram(0), mem_host_ptr(0x80000000), mem_host_ptr(0x80100000), mem_host_ptr(0x81000000),
                         snd_wave_ram, mem_host_ptr(0xC2140000)};
    const uint32_t sizes[] = {RAM_MB * MB, 0x80000, 0x80000, 0x20000, 0x10000, 0x2000};
    const uint32_t steps[] = {7, 3, 5, 1, 11, 13};
    for (int s = 0; s < 6; ++s)
      for (uint32_t i = 0; i < sizes[s]; ++i) stores[s][i] = static_cast<uint8_t>(i * steps[s] + seed);
  }

  // The FM pans the guest sets before it plays: a load takes them from the
  // chip's register image.
  static void set_fm_pans() {
    for (int part = 0; part < 2; ++part) {
      for (uint32_t reg = 0xB4; reg <= 0xB6; ++reg) {
        ym2612_write(2 * part, reg);
        ym2612_write(2 * part + 1, 0xC0);
      }
    }
  }

  std::string save() {
    state_save_file();
    return read_file(file_.path());
  }

  // The status bar's texts so far, from the headless log.
  std::string status_lines() { return read_file(log_path_); }
  // The text of the last box the GUI thread showed, once it looked at its
  // messages (as an escaped log field).
  std::string last_box() {
    GuiMessage message;
    gui_peek_message(&message, false);
    std::string lines = read_file(log_path_);
    size_t start = lines.rfind("\nbox\t");
    if (start == std::string::npos) return "";
    start = lines.find('\t', start + 5) + 1;
    return lines.substr(start, lines.find('\n', start) - start);
  }
  std::string last_status() {
    std::string lines = status_lines();
    size_t start = lines.rfind("status\t", lines.size() > 0 ? lines.size() - 1 : 0);
    if (start == std::string::npos) return "";
    start += 7;
    return lines.substr(start, lines.find('\n', start) - start);
  }

  // Writes the crafted file and loads it.
  int load_crafted(const std::vector<Chunk>& chunks) {
    write_file(file_.path(), compose(chunks));
    return state_load_file();
  }

  TempStateFile file_;
  TempFolder log_folder_;
  std::string log_path_ = log_folder_.file("effects.log");
};

TEST_F(StateFile, SaveLoadSaveGivesTheSameFile) {
  fill_stores(1);
  set_fm_pans();
  cpu.gpr[CPU_REG_EBX] = 0x12345678;
  cpu.eip = 0x0123;
  emu_fast_mode = true;
  // A user's file of the name a careless save would use for its temporary.
  const std::string user_file = file_.path() + ".tmp";
  write_file(user_file, "mine");
  std::string first = save();
  EXPECT_EQ(read_file(user_file), "mine");
  std::filesystem::remove(user_file);
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file_.path()).parent_path()))
    EXPECT_EQ(entry.path().string().find(file_.path() + ".tmp"), std::string::npos) << entry.path();

  std::vector<Chunk> chunks = parse(first);
  std::vector<std::string> names;
  for (const Chunk& chunk : chunks) names.push_back(chunk.name);
  EXPECT_EQ(names, (std::vector<std::string>{"HEADER", "MEDIACD", "MEMORY", "VRAM1", "VRAM2", "VRAMH", "SPRRAM",
                                             "WAVERAM", "CMOS", "CPU", "IOPORT", "USCOUNT", "VIDEOHW", "PIC", "SOUNDHW",
                                             "YM2612", "PCM16", "MIDI", "DMA", "PAD", "PIT", "ICM", "MEDIAICM", "CARDTIME",
                                             "PRINTER", "KEYBOARD", "SPRITE", "SPRLATCH", "RTC", "FDC", "MEDIAFD0",
                                             "MEDIAFD1", "FDTIME0", "FDTIME1", "CDC", "SCSI", "MEDIAHD0",
                                             "MEDIAHD1", "MEDIAHD2", "MEDIAHD3", "MEDIAHD4", "MOUSE", "KROM", "WINDRV",
                                             "SCHEDULE"}));
  const Chunk& header = find(chunks, "HEADER");
  ASSERT_EQ(header.data.size(), 64u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data.data())), "FM TOWNS EMULATOR RYT STATEFILE");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data.data() + 32)), "V0.5 L30");
  EXPECT_EQ(le32(header.data, 52), static_cast<uint32_t>(RAM_MB));
  EXPECT_EQ(header.data[56], 0);
  EXPECT_EQ(header.data[57], 1);
  EXPECT_EQ(find(chunks, "MEMORY").data.size(), RAM_MB * MB);
  EXPECT_EQ(find(chunks, "CPU").data.size(), CPU_STATE_RECORD_SIZE);

  fill_stores(99);
  cpu.gpr[CPU_REG_EBX] = 0;
  emu_fast_mode = false;
  EXPECT_EQ(state_load_file(), 0);
  EXPECT_EQ(emu_requests & EMU_REQ_RESET, 0u);
  EXPECT_EQ(*ram(0x1235), static_cast<uint8_t>(0x1235 * 7 + 1));
  EXPECT_EQ(snd_wave_ram[0x77], static_cast<uint8_t>(0x77 * 11 + 1));
  EXPECT_EQ(cpu.gpr[CPU_REG_EBX], 0x12345678u);
  EXPECT_TRUE(emu_fast_mode);
  EXPECT_EQ(save(), first);
}

// A machine that ran on one core saves a state; loaded under the same core
// or the other, it saves again byte for byte.
TEST_F(StateFile, SaveLoadSaveGivesTheSameFileOnEitherCore) {
  struct Case {
    int32_t saving, loading;  // CoreType
  };
  const Case cases[] = {{1, 1}, {1, 0}, {0, 1}};
  // At the reset vector: mov ax,0x1234; push ax; mov bx,0x5678; add ax,bx; hlt.
  const uint8_t program[] = {0xB8, 0x34, 0x12, 0x50, 0xBB, 0x78, 0x56, 0x01, 0xD8, 0xF4};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.saving) + " then " + std::to_string(c.loading));
    settings.CoreType = c.saving;
    fill_stores(1);
    std::memcpy(sys(SYS_SYSTEM_ROM + 0x3FFF0), program, sizeof program);
    emu_machine_reset();
    ASSERT_EQ(cpu_facade_code_cache != nullptr, c.saving == 1);
    set_fm_pans();
    cpu_slice_budget = 1000;
    emu_cpu_run();
    std::string first = save();
    std::vector<Chunk> chunks = parse(first);
    const std::vector<uint8_t>& record = find(chunks, "CPU").data;
    ASSERT_EQ(le32(record, CPU_RECORD_GPR), 0x68ACu);  // AX
    EXPECT_EQ(le32(record, CPU_RECORD_EIP), 9u);  // on the HLT, the halt beside it
    EXPECT_NE(le32(record, CPU_RECORD_HALT), 0u);

    settings.CoreType = c.loading;
    fill_stores(99);
    ASSERT_EQ(state_load_file(), 0);
    EXPECT_EQ(cpu_facade_code_cache != nullptr, c.loading == 1);
    EXPECT_TRUE(save() == first);
  }
}

// What a crafted file does to the load: its error code, and whether the
// machine was reset for it (a failure after the reset asks for another).
struct CraftCase {
  const char* what;
  std::function<void(std::vector<Chunk>&)> craft;
  int code;
  bool after_reset;
  const char* reason;  // what the box says is wrong, after the file's name; "": the code's text says it
};

constexpr const char* NOT_OURS = "It is not a state file of this program.";
constexpr const char* HEADER_DAMAGED = "Its part \"HEADER\" is damaged.";
constexpr const char* SCHEDULE_DAMAGED = "Its part \"SCHEDULE\" is damaged.";

TEST_F(StateFile, CraftedFilesFailWithTheirCodes) {
  auto set_header = [](size_t at, uint32_t value) {
    return [=](std::vector<Chunk>& c) { put_le32(find(c, "HEADER").data, at, value); };
  };
  const CraftCase cases[] = {
      {"magic text", [](std::vector<Chunk>& c) { find(c, "HEADER").data[3] = 'X'; }, STATE_ERR_OPEN, false,
       NOT_OURS},
      {"version text", [](std::vector<Chunk>& c) { find(c, "HEADER").data[37] = '9'; }, STATE_ERR_FILE_VERSION,
       false, "It was saved by another version of the program."},
      {"MARTY file", [](std::vector<Chunk>& c) { find(c, "HEADER").data[56] = 1; }, STATE_ERR_NEED_MARTY, false, ""},
      {"no RAM", set_header(52, 0), STATE_ERR_INTERNAL, false, HEADER_DAMAGED},
      {"97 MB", set_header(52, 97), STATE_ERR_INTERNAL, false, HEADER_DAMAGED},
      {"negative RAM", set_header(52, 0xFFFFFFFF), STATE_ERR_INTERNAL, false, HEADER_DAMAGED},
      {"header cut short", [](std::vector<Chunk>& c) { c.resize(1); c[0].data.resize(10); }, STATE_ERR_OPEN,
       false, "It ends inside its part \"HEADER\": the file is cut short."},
      {"PIT version 0", [](std::vector<Chunk>& c) { find(c, "PIT").version = 0; }, STATE_ERR_CHUNK_VERSION, false,
       "Its part \"PIT\" is of another version of the program."},
      {"no VRAM2", [](std::vector<Chunk>& c) { remove(c, "VRAM2"); }, STATE_ERR_MISSING, false,
       "Its part \"VRAM2\" is missing: the file is damaged or cut short."},
      {"no IOPORT", [](std::vector<Chunk>& c) { remove(c, "IOPORT"); }, STATE_ERR_MISSING, false,
       "Its part \"IOPORT\" is missing: the file is damaged or cut short."},
      {"oversized CPU",
       [](std::vector<Chunk>& c) {
         Chunk& chunk = find(c, "CPU");
         chunk.data.resize(CPU_STATE_RECORD_SIZE + 4);
         chunk.length += 4;
       },
       STATE_ERR_INTERNAL, false, "Its part \"CPU\" is damaged."},
      {"oversized MEMORY",
       [](std::vector<Chunk>& c) {
         Chunk& chunk = find(c, "MEMORY");
         chunk.data.resize(chunk.data.size() + 16, 0xEE);
         chunk.length += 16;
       },
       STATE_ERR_INTERNAL, false, "Its part \"MEMORY\" is damaged."},
      {"huge length", [](std::vector<Chunk>& c) { find(c, "CMOS").length = 0xFFFFFFF0; }, STATE_ERR_INTERNAL, false,
       "Its part \"CMOS\" is damaged."},
      {"last chunk cut short", [](std::vector<Chunk>& c) { c.back().data.resize(c.back().data.size() / 2); },
       STATE_ERR_OPEN, false, "It ends inside its part \"SCHEDULE\": the file is cut short."},
      // A length that does not lead to the next header is its own chunk's
      // fault, not a missing chunk's.
      {"YM2612 length one short", [](std::vector<Chunk>& c) { --find(c, "YM2612").length; }, STATE_ERR_INTERNAL,
       false, "Its part \"YM2612\" is damaged."},
      {"SOUNDHW length past the end", [](std::vector<Chunk>& c) { find(c, "SOUNDHW").length += 0x40000000; },
       STATE_ERR_OPEN, false, "It ends inside its part \"SOUNDHW\": the file is cut short."},
      {"tick disarmed", [](std::vector<Chunk>& c) { disarm_tick(c); }, STATE_ERR_INTERNAL, false, SCHEDULE_DAMAGED},
      {"VSYNC far ahead", [](std::vector<Chunk>& c) { put_le32(find(c, "SCHEDULE").data, 13 * 12, 0x7FFFFFFF); },
       STATE_ERR_INTERNAL, false, SCHEDULE_DAMAGED},
      {"DMA moved past its running transfer",
       [](std::vector<Chunk>& c) {
         put_le32(find(c, "DMA").data, 0xA0, 512);
         put_le32(find(c, "DMA").data, 0xB0, 513);
       },
       STATE_ERR_INTERNAL, false, "Its part \"DMA\" is damaged."},
      {"sprite busy, its slot unarmed", [](std::vector<Chunk>& c) { find(c, "SPRITE").data[1] = 1; },
       STATE_ERR_INTERNAL, false, "Its part \"SPRITE\" is damaged."},
      // A memory chunk is read only by the load itself.
      {"MEMORY last and cut short",
       [](std::vector<Chunk>& c) {
         Chunk memory = find(c, "MEMORY");
         remove(c, "MEMORY");
         memory.data.resize(memory.data.size() / 2);
         c.push_back(memory);
       },
       STATE_ERR_OPEN, true, "It ends inside its part \"MEMORY\": the file is cut short."},
  };
  fill_stores(1);
  const std::string saved = save();
  for (const CraftCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Chunk> chunks = parse(saved);
    c.craft(chunks);
    fill_stores(50);
    emu_requests = 0;
    EXPECT_EQ(load_crafted(chunks), 0);
    // What is wrong shows in the status bar, in debug.log, and without a
    // status bar to show it in a box that names the file; a load that
    // failed after the reset says that the machine was reset.
    const std::string text = state_error_text(c.code);
    std::vector<std::string> reasons;
    if (*c.reason) reasons.push_back(c.reason);
    if (c.after_reset) reasons.push_back("The machine has been reset.");
    std::string line = text, box = text + "\\n" + file_.path(), logged;
    for (const std::string& reason : reasons) {
      line += "  " + reason;
      box += "\\n" + reason;
      logged += (logged.empty() ? "" : " ") + reason;
    }
    EXPECT_EQ(last_status(), line);
    std::string log = read_file(log_folder_ / "debug.log");
    logged = "Notice: State file " + file_.path() + " not loaded: " + (logged.empty() ? text + "." : logged) + "\n";
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_EQ(last_box(), box);
    EXPECT_EQ((emu_requests & EMU_REQ_RESET) != 0, c.after_reset);
    EXPECT_EQ(emu_ram_mb, RAM_MB);
    if (!c.after_reset) {
      EXPECT_EQ(*ram(0x4321), static_cast<uint8_t>(0x4321 * 7 + 50)) << "machine untouched";
    }
  }  std::string log = read_file(log_folder_ / "debug.log");
  size_t tick = log.find("Notice: State file refused: its schedule cannot run (slot 2 is disarmed).\n");
  EXPECT_NE(tick, std::string::npos) << log;
  EXPECT_NE(log.find("Notice: State file refused: its schedule cannot run (slot 13 is due farther ahead than it "
                     "ever re-arms).\n",
                     tick),
            std::string::npos)
      << log;
}

// A refused file changes nothing at all: memories, registers and every
// device save the same bytes after the attempt as before it (a reset, or a
// device loaded before the refusing one, would show). Every chunk of the
// file is crafted in turn, the last one loaded included, so that every
// load handler is seen to check before it changes anything.
TEST_F(StateFile, RefusedFilesLeaveTheWholeMachineAsItWas) {
  struct Case {
    std::string what;
    std::function<void(std::vector<Chunk>&)> craft;
    int code;
  };
  std::vector<Case> cases = {
      {"a schedule without its tick", disarm_tick, STATE_ERR_INTERNAL},
      {"a sprite controller busy without its drawing event",
       [](std::vector<Chunk>& c) { find(c, "SPRITE").data[1] = 1; }, STATE_ERR_INTERNAL},
      {"a sprite walk off the table", [](std::vector<Chunk>& c) { put_le32(find(c, "SPRITE").data, 32, 0x2008); },
       STATE_ERR_INTERNAL},
  };
  fill_stores(3);
  const std::string other = save();
  for (const Chunk& chunk : parse(other)) {
    const std::string name = chunk.name;
    cases.push_back(
        {name + " in another version", [name](std::vector<Chunk>& c) { ++find(c, name).version; }, STATE_ERR_CHUNK_VERSION});
  }
  fill_stores(7);
  cpu.gpr[CPU_REG_EBX] = 0x12345678;
  cpu.eip = 0x0456;
  const std::string before = save();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The crafted file holds other memories and registers.
    std::vector<Chunk> chunks = parse(other);
    c.craft(chunks);
    emu_requests = 0;
    EXPECT_EQ(load_crafted(chunks), 0);
    EXPECT_EQ(last_status().rfind(state_error_text(c.code), 0), 0u) << last_status();
    EXPECT_EQ(emu_requests & EMU_REQ_RESET, 0u);
    EXPECT_TRUE(save() == before) << "the machine changed";
  }
}

// The menu's register dump runs on the GUI thread while the emulation
// thread loads states without the second CRTC, each of which frees the
// block the reset before it made: the dump never reads a freed block.
TEST_F(StateFile, RegisterDumpDuringLoadsWithoutTheSecondCrtc) {
  constexpr int ROUNDS = 300;
  settings.EnableCRTC2 = 0;
  emu_machine_reset();
  ASSERT_FALSE(video_has_crtc2());
  save();
  settings.EnableCRTC2 = 1;
  emu_machine_reset();
  ASSERT_TRUE(video_has_crtc2());
  poison_crtc2_frees = true;
  std::atomic<bool> loading{true};
  std::atomic<int> dumps{0};
  std::thread gui([&] {
    while (loading) {
      video_dump_registers();
      ++dumps;
    }
  });
  for (int round = 0; round < ROUNDS; ++round) {
    EXPECT_EQ(state_load_file(), 0);
    EXPECT_FALSE(video_has_crtc2());
    emu_machine_reset();
  }
  loading = false;
  gui.join();
  poison_crtc2_frees = false;
  settings.EnableCRTC2 = 0;
  EXPECT_GT(dumps.load(), 0);
  std::string log = read_file(log_folder_ / "debug.log");
  EXPECT_NE(log.find("registers for CRTC2"), std::string::npos);
  EXPECT_EQ(log.find("a5a5"), std::string::npos) << "the dump read a freed block";
}

// A whole headless run asked to load such a file refuses its schedule and
// still ends promptly when its window is closed.
TEST_F(StateFile, ARunWithACraftedScheduleEndsOnItsClose) {
  TempFolder run_folder;
  std::vector<Chunk> chunks = parse(save());
  disarm_tick(chunks);
  write_file(run_folder.file("crafted.ryt"), compose(chunks));
  write_file(run_folder.file("fmt_sys.rom"), std::string(256 * 1024, '\x11'));
  write_file(run_folder.file("fmt_fnt.rom"), std::string(256 * 1024, '\x22'));
  write_file(run_folder.file("fmt_dos.rom"), std::string(512 * 1024, '\x33'));
  write_file(run_folder.file("fmt_dic.rom"), std::string(512 * 1024, '\x44'));
  write_file(run_folder.file("ryt.ini"), std::string("[General]\r\nfirstboot=0\r\n"));
  // The load comes before the machine's first millisecond: the menu's
  // lines show that it ran on after the refusal.
  write_file(run_folder.file("script.txt"), std::string("wait time 100\nmenu dump\n"));
  install_ryt(run_folder.path().string());
  ProgramRun run = start_ryt(run_folder.path().string(), {"-s", run_folder.file("crafted.ryt")},
                             {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + run_folder.file("headless.log"),
                              "RYT_HEADLESS_SCRIPT=" + run_folder.file("script.txt")});
  FileWatch written(run_folder / "headless.log");
  auto ran_on = [&] { return read_file(run_folder / "headless.log").find("\nmenu\t") != std::string::npos; };
  EXPECT_TRUE(wait_until(ran_on, written));
  EXPECT_NE(read_file(run_folder / "debug.log").find("(slot 2 is disarmed)"), std::string::npos);
  auto closed = std::chrono::steady_clock::now();
  signal_ryt(run, SIGTERM);  // closes the window
  ProgramResult result = wait_ryt(run, 120000);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
}

// A save that grows past the file-size limit the program was started with
// is a failed save, told with its reason: the program goes on, the older
// state stays as it was, no temporary is left, and the run ends as any
// run, its backup RAM saved.
TEST_F(StateFile, ASavePastTheFileSizeLimitFailsAndTheRunGoesOn) {
  TempFolder run_folder;
  install_ryt_with_filler_roms(run_folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  const std::string state = run_folder.file("a.ryt");
  write_file(state, std::string("older state"));
  write_file(run_folder.file("script.txt"), "wait time 100\nanswer-file " + state + "\ncommand " +
                                                std::to_string(MENU_CMD_SAVE_STATE) + "\n");
  const std::string log_path = run_folder.file("headless.log");
  ProgramRun run;
  {
    FileSizeLimit limit(1024 * 1024);  // the program's small files fit, a state does not
    run = start_ryt(run_folder.path().string(), {},
                    {"RYT_BACKEND=headless", "RYT_HEADLESS_LOG=" + log_path,
                     "RYT_HEADLESS_SCRIPT=" + run_folder.file("script.txt"), "LANG=C", "LC_ALL=", "LC_MESSAGES="});
  }
  const std::string failed = "Can't open state file  The file is too large to be written there.";
  FileWatch written(log_path);
  EXPECT_TRUE(wait_until([&] { return read_file(log_path).find("status\t" + failed + "\n") != std::string::npos; },
                         written))
      << read_file(log_path);
  signal_ryt(run, SIGTERM);  // closes the window
  ProgramResult result = wait_ryt(run, 120000);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_EQ(read_file(state), "older state");
  for (const auto& entry : std::filesystem::directory_iterator(run_folder.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  EXPECT_NE(read_file(run_folder / "debug.log")
                .find("Notice: State file " + state + " not saved: The file is too large to be written there.\n"),
            std::string::npos)
      << read_file(run_folder / "debug.log");
  EXPECT_TRUE(std::filesystem::exists(run_folder / "cmos.dat"));
}

// A machine whose part saves what that part's own load refuses: the save
// is told as failed, naming the part, in the status bar, in a box while
// the bar is hidden and in debug.log; the file already there stays as it
// was and no temporary is left. Once the part is sound again, the save
// goes through and loads.
TEST_F(StateFile, AStateItsOwnLoadWouldRefuseIsAFailedSave) {
  struct Case {
    const char* part;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"PIC", [] { pic_cpu_mode_mask = 0x12345678; }},
      {"SPRITE",
       [] {
         sprite_regs.busy = 1;
         sched_cancel(SCHED_SLOT_SPRITE);
       }},
  };
  const std::filesystem::path folder = std::filesystem::path(file_.path()).parent_path();
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path().filename());
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    emu_machine_reset();
    write_file(file_.path(), std::string("older state"));
    const std::vector<std::string> before = names();
    c.spoil();
    state_save_file();
    EXPECT_EQ(read_file(file_.path()), "older state");
    EXPECT_EQ(names(), before);
    const std::string reason = std::string("Not saved: its part \"") + c.part + "\" would not load again.";
    EXPECT_EQ(last_status(), "Emulator internal error  " + reason);
    EXPECT_EQ(last_box(), "Emulator internal error\\n" + file_.path() + "\\n" + reason);
    std::string log = read_file(log_folder_ / "debug.log");
    EXPECT_NE(log.find("Notice: State file " + file_.path() + " not saved: its part \"" + c.part +
                       "\" would not load again (Emulator internal error).\n"),
              std::string::npos)
        << log;

    emu_machine_reset();
    state_save_file();
    EXPECT_EQ(last_status(), "Save state completed");
    EXPECT_EQ(state_load_file(), 0);
    EXPECT_EQ(last_status(), "Load state completed");
  }
}

TEST_F(StateFile, MartyRefusesTownsFilesAndLargeRam) {
  std::vector<Chunk> chunks = parse(save());
  emu_is_marty = 1;
  EXPECT_EQ(load_crafted(chunks), 0);
  EXPECT_EQ(last_status(), "Switch to TOWNS emulation mode");
  find(chunks, "HEADER").data[56] = 1;
  put_le32(find(chunks, "HEADER").data, 52, 7);
  EXPECT_EQ(load_crafted(chunks), 0);
  EXPECT_EQ(last_status(), std::string("Emulator internal error  ") + HEADER_DAMAGED);
  EXPECT_EQ(emu_requests & EMU_REQ_RESET, 0u);
}

TEST_F(StateFile, ReadOnlyTargetKeepsItsContents) {
  write_file(file_.path(), std::string("older state"));
  state_writable_check = [](const std::string&) {
    errno = EACCES;  // as the system answers an open of a read-only file
    return false;
  };
  state_save_file();
  EXPECT_EQ(read_file(file_.path()), "older state");
  EXPECT_EQ(last_status(),
            "Can't open state file  Writing there is not permitted (the folder or the file is read-only).");

  app_ui_english = 0;
  state_save_file();
  EXPECT_EQ(last_status(),
            "ステートファイルが開けません  書き込みが許可されていません（フォルダかファイルが読み取り専用です）。");
}

// A save that fails is told in a box naming the file and why, the status
// bar and debug.log giving the reason too; a file that is no state file of
// this program is told so.
TEST_F(StateFile, AFailedSaveAndAFileThatIsNoStateAreToldInABox) {
  state_file_path = log_folder_.file("gone/a.ryt");
  state_save_file();
  EXPECT_EQ(last_status(), "Can't open state file  The folder is not there (any more).");
  EXPECT_EQ(last_box(), "Can't open state file\\n" + state_file_path + "\\nThe folder is not there (any more).");
  EXPECT_NE(read_file(log_folder_ / "debug.log")
                .find("Notice: State file " + state_file_path + " not saved: The folder is not there (any more).\n"),
            std::string::npos);

  write_file(file_.path(), std::string("Dear diary,\nno state here.\n"));
  state_file_path = file_.path();
  EXPECT_EQ(state_load_file(), 0);
  EXPECT_EQ(last_status(), "Can't find component  It is not a state file of this program.");
  EXPECT_EQ(last_box(), "Can't find component\\n" + file_.path() + "\\nIt is not a state file of this program.");
}

// A save or a load asked as the program closes, which the emulation thread
// left undone when it ended, is done then; one that fails so is told in
// debug.log and on stderr too, where the user of a closed window still
// reads it. Where the guest had switched the machine off, it is told and
// not done: such a machine would never go on.
TEST_F(StateFile, ASaveOrALoadLeftUndoneAtTheCloseIsDoneOrTold) {
  struct Case {
    uint32_t request;
    bool folder_gone, switched_off;
    const char* status;  // none: nothing shown
    const char* notice;  // after "Notice: State file PATH"
  };
  const Case cases[] = {
      {EMU_REQ_SAVE, false, false, "Save state completed", nullptr},
      {EMU_REQ_LOAD, false, false, "Load state completed", nullptr},
      {EMU_REQ_SAVE, true, false, "Can't open state file  The folder is not there (any more).",
       " not saved: The folder is not there (any more)."},
      {EMU_REQ_SAVE, true, true, nullptr, " not saved: the machine was switched off first."},
      {EMU_REQ_LOAD, false, true, nullptr, " not loaded: the machine was switched off first."},
  };
  std::filesystem::remove(file_.path());
  app_quit = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    SCOPED_TRACE(c.status ? c.status : c.notice);
    state_file_path = c.folder_gone ? log_folder_.file("gone/a.ryt") : file_.path();
    app_switched_off = c.switched_off;
    emu_requests = c.request;
    const std::string shown_before = status_lines();
    testing::internal::CaptureStderr();
    emu_wait_thread_end();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(emu_requests.load(), 0u);
    if (c.status) {
      EXPECT_EQ(last_status(), c.status);
    } else {
      EXPECT_EQ(status_lines(), shown_before);
    }
    const std::string notice = c.notice ? "Notice: State file " + state_file_path + c.notice + "\n" : "";
    EXPECT_EQ(told, c.notice ? "ryt: " + notice : "");
    if (c.notice) {
      EXPECT_NE(read_file(log_folder_ / "debug.log").find(notice), std::string::npos);
    }
  }
  app_quit = app_switched_off = false;
  EXPECT_TRUE(std::filesystem::exists(file_.path()));
  EXPECT_FALSE(std::filesystem::exists(log_folder_ / "gone"));
}

TEST_F(StateFile, MissingFileLeavesTheMachineAlone) {
  std::filesystem::remove(file_.path());
  EXPECT_EQ(state_load_file(), 1);
  EXPECT_EQ(last_status(), "Can't open state file");
  state_file_path.clear();
  EXPECT_EQ(state_load_file(), 1);
}

// Media that changed places since the save come back in the places the
// file names: the card, put back before the drives, takes its file once
// the drive that held it has let go, and nothing is refused.
TEST_F(StateFile, SwappedMediaComeBackInTheirPlaces) {
  TempFolder media;
  const std::string floppy = media.file("x.img"), card = media.file("y.img");
  for (const std::string& path : {floppy, card}) write_file(path, std::string(1474560, '\0'));
  ASSERT_FALSE(fdc_mount_image(floppy, 0, false));
  ASSERT_FALSE(icm_mount_image(card));
  save();
  icm_eject();
  fdc_eject(0);
  ASSERT_FALSE(fdc_mount_image(card, 0, false));
  ASSERT_FALSE(icm_mount_image(floppy));
  EXPECT_EQ(state_load_file(), 0);
  EXPECT_TRUE(host_file_is(fdc_drives[0].file, floppy));
  EXPECT_TRUE(host_file_is(icm_state.file, card));
  EXPECT_EQ(last_status(), "Load state completed");
  EXPECT_EQ(status_lines().find("already in"), std::string::npos) << status_lines();
  EXPECT_EQ(last_box(), "");
  fdc_eject(0);
  icm_eject();
}

// A medium the load cannot bring back leaves its drive or slot empty and
// the load goes on; what kept it out, naming its file, stays in the status
// bar in place of the word of success, and while the bar is hidden a box
// tells it too.
TEST_F(StateFile, AMediumTheLoadCannotBringBackIsNamed) {
  TempFolder media;
  const std::string floppy = media.file("x.img"), card = media.file("y.img");
  const std::string floppy_gone = "The image file for drive 0 is not there: " + floppy;
  const std::string card_gone = "The image file for the IC card slot is not there: " + card;
  struct Case {
    const char* name;
    std::function<void(std::string& state)> change;  // after the save, before the load
    std::vector<std::string> told;
    bool floppy_back, card_back;
  };
  int other = HOST_FILE_NONE;
  const Case cases[] = {
      {"the floppy's file is gone", [&](std::string&) { std::filesystem::remove(floppy); }, {floppy_gone}, false, true},
      {"the card's file is gone", [&](std::string&) { std::filesystem::remove(card); }, {card_gone}, true, false},
      {"both files are gone",
       [&](std::string&) {
         std::filesystem::remove(floppy);
         std::filesystem::remove(card);
       },
       {card_gone, floppy_gone}, false, false},
      {"another program holds the floppy's file",
       [&](std::string&) {
         bool writable = false, busy = false;
         other = host_file_open_image(floppy, &writable, &busy);
       },
       {"The image is in use by another program: " + floppy}, false, true},
      // The card takes the file first; the drive's turn comes at the end,
      // and the file is still the card's then.
      {"the state names the card's file for the drive too",
       [&](std::string& state) {
         std::vector<Chunk> chunks = parse(state);
         std::vector<uint8_t>& data = find(chunks, "MEDIAFD0").data;
         auto at = std::search(data.begin(), data.end(), floppy.begin(), floppy.end());
         ASSERT_NE(at, data.end());
         std::copy(card.begin(), card.end(), at);  // names of one length
         state = compose(chunks);
       },
       {"The image is already in the IC card slot: " + card}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {floppy, card}) write_file(path, std::string(1474560, '\0'));
    ASSERT_FALSE(fdc_mount_image(floppy, 0, false));
    ASSERT_FALSE(icm_mount_image(card));
    std::string state = save();
    fdc_eject(0);
    icm_eject();
    c.change(state);
    write_file(file_.path(), state);
    EXPECT_EQ(state_load_file(), 0);
    std::string line, box;
    for (const std::string& text : c.told) {
      line += (line.empty() ? "" : "  ") + text;
      box += (box.empty() ? "" : "\\n") + text;
    }
    EXPECT_EQ(last_status(), line);
    EXPECT_EQ(last_box(), box);
    EXPECT_EQ(fdc_drives[0].path, c.floppy_back ? floppy : "");
    EXPECT_EQ(icm_state.path, c.card_back ? card : "");
    host_file_close(other);
    other = HOST_FILE_NONE;
    fdc_eject(0);
    icm_eject();
  }
}

// A load that fails after its checks passed (the settings were changed to
// give unit 1's image to unit 0 too, which the reset opens first, so unit 1
// cannot have it) says that the machine was reset, and still tells what the
// media told meanwhile, here that the card's file is gone, beside the
// failure that takes the place of its word.
TEST_F(StateFile, ALoadThatFailsLateStillTellsWhatItsMediaTold) {
  TempFolder media;
  const std::string card = media.file("y.img"), disk = media.file("disk.h0");
  write_file(card, std::string(1474560, '\0'));
  write_file(disk, std::string(64 * 512, '\0'));
  settings.ImagePath[1] = disk;
  emu_machine_reset();
  ASSERT_FALSE(icm_mount_image(card));
  save();
  icm_eject();
  std::filesystem::remove(card);
  settings.ImagePath[0] = disk;
  EXPECT_EQ(state_load_file(), 0);
  EXPECT_NE(emu_requests & EMU_REQ_RESET, 0u);
  const std::string failed = state_error_text(STATE_ERR_HD_MISSING);
  const std::string reason = "Its part \"MEDIAHD1\" names the hard disk image " + disk + ", which is not in its unit.";
  const std::string reset = "The machine has been reset.";
  const std::string card_gone = "The image file for the IC card slot is not there: " + card;
  EXPECT_EQ(last_status(), failed + "  " + reason + "  " + reset + "  " + card_gone);
  // The reset's refusal of the image comes first, in the same box.
  EXPECT_EQ(last_box(), "The image is already in hard disk unit 0: " + disk + "\\n\\n" + failed + "\\n" +
                            file_.path() + "\\n" + reason + "\\n" + reset + "\\n" + card_gone);
  settings.ImagePath[0].clear();
  settings.ImagePath[1].clear();
  emu_machine_reset();
}

// The disk a unit of the running machine holds, locked, is no disk another
// program holds: a state that names it loads without a reset, and the unit
// holds it again.
TEST_F(StateFile, AStateOfTheDiskItsUnitHoldsLoads) {
  TempFolder media;
  const std::string disk = media.file("disk.h0");
  write_file(disk, std::string(64 * 512, '\0'));
  settings.ImagePath[0] = disk;
  emu_machine_reset();
  ASSERT_TRUE(host_file_is(scsi_units[0].file, disk));
  save();
  EXPECT_EQ(state_load_file(), 0);
  EXPECT_EQ(last_status(), "Load state completed");
  EXPECT_EQ(emu_requests & EMU_REQ_RESET, 0u);
  EXPECT_TRUE(host_file_is(scsi_units[0].file, disk));
  settings.ImagePath[0].clear();
  emu_machine_reset();
}

// A process of its own that holds a file as a mount holds its image, open
// and locked, for as long as it lives. The lock is the open file's, which
// the process shares: once this process lets go of it, that one alone
// holds it.
class HeldByAnotherProcess {
 public:
  explicit HeldByAnotherProcess(const std::string& path) : file_(opened(path)) { host_file_close(file_); }

 private:
  static int opened(const std::string& path) {
    bool writable = false, busy = false;
    const int file = host_file_open_image(path, &writable, &busy);
    EXPECT_NE(file, HOST_FILE_NONE) << path;
    return file;
  }
  const int file_;      // opened before the holder starts
  LiveProcess holder_;  // then closed in this process
};

// A state whose hard disk or disc is not the one it names, or whose disk
// the reset could not open, is refused before the machine is reset: the
// running machine saves the same bytes after the attempt as before it, its
// guest counts on, and the status bar and debug.log name the part and the
// disk's file. A disk gone at the save does not fail the save.
TEST_F(StateFile, ARefusedMediumLeavesTheRunningMachineAsItWas) {
  TempFolder media;
  cd_images::write_all(media);
  host_set_program_folder(media.with_slash());
  cdrom_worker_threaded = false;
  settings.EnableCDROMemulation = CD_BACKEND_VOLUME;
  settings.IOCTRLdrive = 16;  // Q:
  auto insert_disc = [&](const char* image) {
    cdrom_shutdown();
    write_file(media.file("host.ini"), std::string("[CD-ROM drives]\nQ = ") + image + "\n");
    cd_drive_forget_all();
    cdrom_init();
    cdrom_worker_turn();
  };
  // At the reset vector: inc word [0x500]; jmp short back to it.
  const uint8_t counter[] = {0xFF, 0x06, 0x00, 0x05, 0xEB, 0xFA};
  std::memcpy(sys(SYS_SYSTEM_ROM + 0x3FFF0), counter, sizeof counter);
  auto run = [] {
    cpu_slice_budget = 1000;
    emu_cpu_run();
  };
  auto count = [&] { return load32(ram(0x500)) & 0xFFFF; };
  const std::string disk = media.file("disk.h0");
  const std::string disk_reason = "Its part \"MEDIAHD0\" names the hard disk image " + disk;
  // This run started while the disk was held elsewhere: its unit is empty.
  auto unit_without_disk = [&] {
    settings.ImagePath[0].clear();
    emu_machine_reset();
    settings.ImagePath[0] = disk;
  };
  std::optional<HeldByAnotherProcess> other;
  std::optional<WithoutFileOverride> unreadable;  // by this thread, through the disk's permission bits
  struct Case {
    const char* what;
    std::function<void()> change;  // after the save
    int code;
    std::string reason;
    bool english;
  };
  const Case cases[] = {
      {"the disk is gone", [&] { std::filesystem::remove(disk); }, STATE_ERR_HD_MISSING,
       disk_reason + ", which is not there.", true},
      {"the disk was written",
       [&] { std::filesystem::last_write_time(disk, std::filesystem::last_write_time(disk) + std::chrono::seconds(5)); },
       STATE_ERR_HD_CHANGED, disk_reason + ", which was written after the state was saved.", true},
      {"another disc", [&] { insert_disc("disc.cue"); }, STATE_ERR_WRONG_CD,
       "Its part \"MEDIACD\" holds a disc laid out otherwise than the one in the CD drive.", true},
      {"no disc", [] { cdrom_menu_eject(); }, STATE_ERR_WRONG_CD,
       "Its part \"MEDIACD\" holds a disc, and the CD drive is empty.", true},
      {"another program holds the disk",
       [&] {
         unit_without_disk();
         other.emplace(disk);
       },
       STATE_ERR_HD_MISSING, disk_reason + ", which another program uses.", true},
      {"the disk cannot be read",
       [&] {
         unit_without_disk();
         std::filesystem::permissions(disk, std::filesystem::perms::none);
         unreadable.emplace();
       },
       STATE_ERR_HD_MISSING, disk_reason + ", which cannot be opened.", true},
      {"the card slot holds the disk",
       [&] {
         unit_without_disk();
         ASSERT_FALSE(icm_mount_image(disk));
       },
       STATE_ERR_HD_MISSING, disk_reason + ", which is already in the IC card slot.", true},
      {"the disk was written, in Japanese",
       [&] { std::filesystem::last_write_time(disk, std::filesystem::last_write_time(disk) + std::chrono::seconds(5)); },
       STATE_ERR_HD_CHANGED,
       "「MEDIAHD0」の部分が指すハードディスクイメージ " + disk + " は、ステートの保存後に書き換えられています。", false},
  };
  const std::string running = log_folder_.file("running.ryt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_ui_english = c.english;
    write_file(disk, std::string(64 * 512, '\x5A'));
    settings.ImagePath[0] = disk;
    insert_disc("disc.iso");
    emu_machine_reset();
    run();
    state_file_path = file_.path();
    const std::string saved = c.english ? "Save state completed" : "マシンステートを保存しました";
    state_save_file();
    ASSERT_EQ(last_status(), saved);
    run();
    c.change();
    state_file_path = running;
    state_save_file();
    EXPECT_EQ(last_status(), saved);
    const std::string before = read_file(running);
    const uint32_t counted = count();

    state_file_path = file_.path();
    emu_requests = 0;
    EXPECT_EQ(state_load_file(), 0);
    EXPECT_EQ(emu_requests & EMU_REQ_RESET, 0u);
    EXPECT_EQ(last_status(), state_error_text(c.code) + std::string("  ") + c.reason);
    EXPECT_NE(read_file(log_folder_ / "debug.log")
                  .find("Notice: State file " + file_.path() + " not loaded: " + c.reason + "\n"),
              std::string::npos);
    state_file_path = running;
    state_save_file();
    EXPECT_TRUE(read_file(running) == before) << "the machine changed";
    run();
    EXPECT_GT(count(), counted) << "the guest stopped counting";
    other.reset();
    unreadable.reset();
    std::error_code gone;
    std::filesystem::permissions(disk, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, gone);
    icm_eject();
  }
  settings.ImagePath[0].clear();
  cdrom_shutdown();
  cd_drive_forget_all();
  settings.EnableCDROMemulation = 0;
  emu_machine_reset();
  host_set_program_folder(std::string());
}

// An image in a drive or the card slot that was written after the save
// still loads, and the load tells so, naming the file, in place of its word
// of success; a state of an older build, which has no record of the
// images' times, loads without a word as it did.
TEST_F(StateFile, AnImageWrittenSinceTheSaveIsToldAtTheLoad) {
  TempFolder media;
  const std::string floppy = media.file("x.img"), card = media.file("y.img");
  auto written = [](const std::string& path) {
    return [path] {
      std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    };
  };
  const std::string changed = "The image changed since the state was saved; the loaded program may write over what "
                              "changed: ";
  struct Case {
    const char* what;
    std::function<void()> change;  // after the save
    std::vector<const char*> older;  // chunks an older build did not write
    std::string told;                // "": the load's word of success
  };
  const Case cases[] = {
      {"nothing written", [] {}, {}, ""},
      {"the floppy written", written(floppy), {}, changed + floppy},
      {"the card written", written(card), {}, changed + card},
      {"the floppy written, an older state", written(floppy), {"FDTIME0", "FDTIME1", "CARDTIME"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& path : {floppy, card}) write_file(path, std::string(1474560, '\0'));
    ASSERT_FALSE(fdc_mount_image(floppy, 0, false));
    ASSERT_FALSE(icm_mount_image(card));
    std::vector<Chunk> chunks = parse(save());
    for (const char* name : c.older) remove(chunks, name);
    c.change();
    emu_requests = 0;
    EXPECT_EQ(load_crafted(chunks), 0);
    EXPECT_EQ(emu_requests & EMU_REQ_RESET, 0u);
    EXPECT_EQ(last_status(), c.told.empty() ? std::string("Load state completed") : c.told);
    EXPECT_EQ(fdc_drives[0].path, floppy);
    EXPECT_EQ(icm_state.path, card);
    if (!c.told.empty()) {
      EXPECT_NE(read_file(log_folder_ / "debug.log").find(c.told + "\n"), std::string::npos);
    }
    fdc_eject(0);
    icm_eject();
  }
}

TEST_F(StateFile, ProgressTextsFollowTheLanguage) {
  app_ui_english = 0;
  std::string saved = save();
  EXPECT_EQ(last_status(), "マシンステートを保存しました");
  EXPECT_EQ(state_load_file(), 0);
  EXPECT_EQ(last_status(), "マシンステートを復元しました");
  EXPECT_NE(status_lines().find("status\tマシンステートを復元中..."), std::string::npos);
  EXPECT_STREQ(state_error_text(STATE_ERR_NEED_TOWNS), "TOWNSエミュレーションモードで起動してください");
  app_ui_english = 1;
  EXPECT_STREQ(state_error_text(STATE_ERR_WRONG_CD), "Insert proper CD-ROM");
}

TEST_F(StateFile, DialogTakesTheAnsweredFile) {
  gui_shutdown();
  std::string missing = log_folder_.file("missing.ryt");
  write_file(log_folder_.file("script.txt"), "answer-file " + file_.path() + "\nanswer-file " + missing +
                                                 "\nanswer-file " + missing + "\n");
  setenv("RYT_HEADLESS_SCRIPT", log_folder_.file("script.txt").c_str(), 1);
  gui_init();
  write_file(file_.path(), std::string("state"));
  state_file_path.clear();
  EXPECT_TRUE(state_file_dialog(false));
  EXPECT_EQ(state_file_path, file_.path());
  EXPECT_EQ(last_status(), "");
  EXPECT_FALSE(state_file_dialog(false));  // a load needs a file that opens
  EXPECT_EQ(state_file_path, file_.path());
  EXPECT_EQ(last_status(), "Can't open state file");
  EXPECT_TRUE(state_file_dialog(true));
  EXPECT_EQ(state_file_path, missing);
  EXPECT_FALSE(state_file_dialog(true));  // no answer left: cancelled
  EXPECT_NE(status_lines().find("filedialog\tRestore state\t" + file_.path()), std::string::npos);
  EXPECT_NE(status_lines().find("filedialog\tSave state\t" + missing), std::string::npos);
  unsetenv("RYT_HEADLESS_SCRIPT");
}

// ---- The CPU record ----

using Record = std::vector<uint8_t>;

Record saved_cpu_record() { return saved_record(cpu_facade_save_state, CPU_STATE_RECORD_SIZE); }

TEST_F(StateFile, CpuRecordRoundTrip) {
  for (uint32_t i = 0; i < 8; ++i) cpu.gpr[i] = 0x01010101 * (i + 1);
  cpu.seg_selector[CPU_SEG_DS] = 0x1234;
  cpu.seg_base[CPU_SEG_DS] = 0x12340;
  cpu.cr[3] = 0x5000;
  cpu.debug_reg[7] = 0x400;
  cpu.flag_df = 1;
  cpu.string_step[0] = -1;
  cpu.string_step[1] = -2;
  cpu.string_step[2] = -4;
  cpu.iopl = 2;
  cpu.cpl = 0;
  cpu.halt_adjust = 1;
  Record first = saved_cpu_record();
  EXPECT_EQ(le32(first, CPU_RECORD_TSS_REF), 0u);
  EXPECT_EQ(le32(first, CPU_RECORD_DF), 1u);
  EXPECT_EQ(le32(first, CPU_RECORD_PRIVILEGE), 2u);
  EXPECT_EQ(le32(first, CPU_RECORD_FLAGS) & 2, 2u);

  emu_machine_reset();
  EXPECT_NE(cpu.gpr[CPU_REG_EDI], 0x08080808u);
  TempStateFile file;
  ASSERT_EQ(file.load_chunk("CPU", first, 0, cpu_facade_load_state), STATE_OK);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDI], 0x08080808u);
  EXPECT_EQ(cpu.halt_adjust, 1u);
  EXPECT_EQ(saved_cpu_record(), first);
}

TEST_F(StateFile, CpuLoadMasksEveryField) {
  Record record(CPU_STATE_RECORD_SIZE, 0xFF);
  put_le32(record, CPU_RECORD_EIP_MASK, 0x1234);
  put_le32(record, CPU_RECORD_CODE_STATE, 7);
  put_le32(record, CPU_RECORD_DF, 2);  // DF clear: the steps count up whatever the record says
  TempStateFile file;
  ASSERT_EQ(file.load_chunk("CPU", record, 0, cpu_facade_load_state), STATE_OK);
  EXPECT_EQ(cpu.seg_selector[CPU_SEG_CS], 0xFFFFu);
  EXPECT_EQ(cpu.ldtr, 0xFFFFu);
  EXPECT_EQ(cpu.gdtr_limit, 0xFFFFu);
  EXPECT_EQ(cpu.cpl, 3);
  EXPECT_EQ(cpu.iopl, 3);
  EXPECT_EQ(cpu.eip_mask, 0xFFFFFFFFu);
  EXPECT_EQ(cpu.code_state, CPU_CODE_PROT32);
  EXPECT_EQ(cpu.saved_mode, 0x30Fu | CPU_MODE_REFETCH_BIT);
  EXPECT_EQ(cpu.default_size, CPU_MODE_SIZE_BITS);
  EXPECT_EQ(cpu.halt_adjust, 1u);
  EXPECT_EQ(cpu.flag_vm, 1u);
  EXPECT_EQ(cpu.flag_nt, 1u);
  EXPECT_EQ(cpu.flag_if, 1u);
  EXPECT_EQ(cpu.flag_df, 0u);
  EXPECT_EQ(cpu.string_step[0], 1);
  EXPECT_EQ(cpu.string_step[2], 4);
  EXPECT_EQ(cpu.push32, cpu_push32_esp);

  // A short chunk loads as if its tail were zero.
  Record short_record(8, 0x11);
  ASSERT_EQ(file.load_chunk("CPU", short_record, 0, cpu_facade_load_state), STATE_OK);
  EXPECT_EQ(cpu.gpr[CPU_REG_ECX], 0x11111111u);
  EXPECT_EQ(cpu.gpr[CPU_REG_EDX], 0u);
  EXPECT_EQ(cpu.eip_mask, 0xFFFFFFFFu);
  EXPECT_EQ(cpu.code_state, 0u);
  EXPECT_EQ(cpu.saved_mode, CPU_MODE_REFETCH_BIT);
  EXPECT_EQ(cpu.push32, cpu_push32_sp);
}

// Saves of the program's own files killed half-way (a state file, ryt.ini,
// cmos.dat, a key map) leave their temporaries; the next start of the
// program removes them, but never that of a save still under way.
TEST_F(StateFile, TheTemporariesOfKilledSavesAreGoneAfterTheNextStart) {
  TempFolder program;
  install_ryt(program.path().string());
  app_folder = program.with_slash();
  app_ini_path = program.file("ryt.ini");
  state_file_path = program.file("quick.ryt");
  const std::function<void()> saves[] = {state_save_file, cfg_save_ini, [] { emu_write_cmos(); }, kbd_save_keymaps};
  for (const auto& save : saves) EXPECT_TRUE(killed_mid_write(200, save));
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program.path()))
      if (entry.path().filename().string().find(".tmp.") != std::string::npos) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> left = temporaries();
  ASSERT_EQ(left.size(), 4u);
  for (const char* file : {"cmos.dat", "key.def", "quick.ryt", "ryt.ini"})
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const std::string& name) { return name.rfind(file, 0) == 0; }))
        << file;
  std::string running;
  int held = host_file_create_temp(program.file("ryt.ini"), &running);
  ASSERT_NE(held, HOST_FILE_NONE);
  ProgramResult start = run_ryt(program.path().string(), {}, {"RYT_BACKEND=headless", "LANG=C"}, 60000);
  EXPECT_EQ(start.exit_status, 1) << start.stderr_text;  // no ROM files: it starts and ends
  EXPECT_EQ(temporaries(), std::vector<std::string>{std::filesystem::path(running).filename().string()});
  host_file_close(held);
}

}  // namespace
}  // namespace state_file_test
