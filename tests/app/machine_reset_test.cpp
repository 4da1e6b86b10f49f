#include "app/machine_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/host_blocks.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "devices/printer.h"
#include "devices/scsi.h"
#include "devices/windrv.h"
#include "machine/cpu_facade.h"
#include "machine/dma.h"
#include "machine/kanji_rom.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/scheduler.h"
#include "machine/system_ports.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "platform/input.h"
#include "sound/midi.h"
#include "sound/pcm.h"
#include "sound/pcm16.h"
#include "sound/sound_ports.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"
#include "platform/cdrom.h"
#include "support/cd_images.h"
#include "support/lifecycle_order.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/temp_state_file.h"
#include "video/crtc2.h"
#include "video/frame_pacing.h"
#include "video/sprite.h"
#include "video/video.h"
#include "video/video_ports.h"

namespace machine_reset_test {
namespace {

// The reset clears the scheduler and then arms VSYNC and the 1-ms tick
// again; what each device's reset leaves is the table below's.
TEST(EmuReset, ClearsTheScheduleThenRearmsVsyncAndTick) {
  cfg_set_defaults();
  sched_init();
  emu_set_cpu_clock(1600);
  sched_register(SCHED_SLOT_VSYNC, emu_vsync_event);
  sched_register(SCHED_SLOT_VSYNC_END, emu_vsync_end_event);
  sched_register(SCHED_SLOT_TICK_1MS, emu_tick_1ms);
  sched_arm(SCHED_SLOT_VSYNC_END, 0.5, 0);
  expect_lifecycle_order(emu_machine_reset_steps(),
                         {{lifecycle_call<sched_clear>, emu_arm_vsync_and_tick,
                           "the clear would disarm VSYNC and the tick, and the machine would not run"}});
  emu_machine_reset();
  EXPECT_NE(sched_slot(SCHED_SLOT_VSYNC).callback, nullptr);
  EXPECT_EQ(sched_slot(SCHED_SLOT_VSYNC).due, 16000000 / 60);
  EXPECT_NE(sched_slot(SCHED_SLOT_TICK_1MS).callback, nullptr);
  EXPECT_EQ(sched_slot(SCHED_SLOT_VSYNC_END).callback, nullptr);
  EXPECT_NE(emu_cpu_run, nullptr);
}

// ---- What a reset leaves behind ----

using WriteList = const PortMapWriteEntry*;
using ReadList = const PortMapReadEntry*;

// A device or core: the handlers of the chunks it saves and loads, the
// ports a guest uses it through, the ports left alone (a write there resets
// the machine, ends the run or changes its speed), the writes that
// configure it the same way before both saves, and what more its use takes.
struct ResetCase {
  const char* device;
  StateHandler save;
  StateHandler load;
  std::vector<std::pair<WriteList, ReadList>> ports;
  std::vector<uint32_t> left_alone;
  std::function<void()> configure;
  std::function<void()> use;
  // The load takes back running values the save writes from what the
  // registers say (its own test holds what follows a load): no byte-for-byte
  // round trip.
  bool derives_on_load = false;
};

void out(uint32_t port, uint32_t value, uint32_t size = 1) { io_out(port, size, value); }

// Every port of the lists written with a spread of values and read, in
// byte, word and double-word widths.
void use_ports(const ResetCase& c) {
  static constexpr uint32_t VALUES[] = {0xFF, 0x00, 0xA5, 0x5A, 0x81, 0x3C, 0x07, 0xF0};
  auto left_alone = [&](uint32_t port) {
    return std::find(c.left_alone.begin(), c.left_alone.end(), port) != c.left_alone.end();
  };
  for (uint32_t size : {1u, 2u, 4u}) {
    for (uint32_t value : VALUES) {
      for (const auto& [writes, reads] : c.ports) {
        for (WriteList w = writes; w && w->port != PORT_MAP_END; ++w)
          if (!left_alone(w->port)) out(w->port, value * 0x01010101u, size);
        for (ReadList r = reads; r && r->port != PORT_MAP_END; ++r)
          if (!left_alone(r->port)) io_in(r->port, size);
      }
    }
  }
}

// Every FM register of both parts 0: the register image and the LFO a reset
// keeps.
void ym2612_all_registers_zero() {
  for (uint32_t part : {0u, 1u}) {
    for (uint32_t reg = 0; reg < 0x100; ++reg) {
      out(0x4D8 + 4 * part, reg);
      out(0x4DA + 4 * part, 0);
    }
  }
}

// What the video keeps over a reset: the register selects, the priority and
// the timing class (register 0).
void video_kept_registers() {
  out(0x440, 0);
  out(0x442, 0x40);
  out(0x448, 1);
  out(0x44A, 0);
  out(0x448, 0);
}

// The PCM channels' frequencies, which a reset keeps.
void pcm_frequencies_zero() {
  for (uint32_t channel = 0; channel < 8; ++channel) {
    out(0x4F7, 0x40 | channel);
    out(0x4F2, 0);
    out(0x4F3, 0);
  }
}

// What the 16-bit PCM keeps over a reset: rate, format, control, select,
// flags and both register sets.
void pcm16_kept_registers() {
  for (uint32_t select : {1u, 0u}) {
    out(0x510, select);
    out(0x512, 0, 4);
    out(0x514, 0, 4);
  }
  for (uint32_t port : {0x511u, 0x518u, 0x519u, 0x51Au}) out(port, 0);
}

// The CD-ROM controller's parameters and last command, which survive a
// reset.
void cdc_kept_registers() {
  for (int i = 0; i < 8; ++i) out(0x4C4, 0);
  out(0x4C2, 0);
}

// The drive's chunk, then the controller's: a load of the drive's resumes
// the audio state the controller's gives.
int cd_drive_save_state() {
  int result = cdrom_save_state();
  return result != STATE_OK ? result : cdc_save_state();
}
int cd_drive_load_state() {
  int result = cdc_load_state();
  return result != STATE_OK ? result : cdrom_load_state();
}

// The guest's first instructions from the reset vector, on the core in use.
void run_instructions(int32_t count) {
  cpu_slice_budget = 4 * count;
  emu_cpu_run();
}

const ResetCase RESET_CASES[] = {
    // The 1 MHz counter runs on across a reset: it starts alike before both
    // saves.
    {"system ports", io_save_state, io_load_state, {{SYS_PORT_WRITES, SYS_PORT_READS}}, {0x20, 0x22, 0x5EC},
     io_reset_us_counter, nullptr},
    {"video", video_save_state, video_load_state, {{VIDEO_PORT_WRITES, VIDEO_PORT_READS}, {CRTC2_PORT_WRITES, CRTC2_PORT_READS}}, {},
     video_kept_registers, nullptr},
    {"interrupt controllers", pic_save_state, pic_load_state, {{PIC_PORT_WRITES, PIC_PORT_READS}}, {}, [] {}, nullptr},
    {"sound ports and PCM", snd_save_state, snd_load_state,
     {{SND_PORT_WRITES, SND_PORT_READS}, {PCM_PORT_WRITES, PCM_PORT_READS}, {YM2612_PORT_WRITES, YM2612_PORT_READS}},
     {}, pcm_frequencies_zero, nullptr},
    {"YM2612 engine", ym2612_save_state, ym2612_load_state, {{YM2612_PORT_WRITES, YM2612_PORT_READS}}, {}, ym2612_all_registers_zero,
     nullptr, true},
    {"16-bit PCM", pcm16_save_state, pcm16_load_state, {{PCM16_PORT_WRITES, PCM16_PORT_READS}}, {}, pcm16_kept_registers, nullptr},
    // The select register and the device control survive a reset.
    {"DMA controller", dma_save_state, dma_load_state, {{DMA_PORT_WRITES, DMA_PORT_READS}}, {},
     [] {
       out(0xA1, 0);
       out(0xA8, 0);
     },
     nullptr},
    {"interval timers", pit_save_state, pit_load_state, {{PIT_PORT_WRITES, PIT_PORT_READS}}, {}, [] {}, nullptr},
    {"IC card", icm_save_state, icm_load_state, {{ICM_PORT_WRITES, ICM_PORT_READS}}, {}, [] {}, nullptr},
    {"printer", prn_save_state, prn_load_state, {{PRN_PORT_WRITES, PRN_PORT_READS}}, {}, [] {}, nullptr},
    {"keyboard", kbd_save_state, kbd_load_state, {{KBD_PORT_WRITES, KBD_PORT_READS}}, {}, [] {},
     [] {
       for (uint8_t key : {0x1E, 0x2A, 0x1D, 0x3A}) input_host_key(key, true, false);
       kbd_poll();
       for (uint8_t key : {0x1E, 0x2A, 0x1D, 0x3A}) input_host_key(key, false, false);
       kbd_poll();
     }},
    {"sprites", sprite_save_state, sprite_load_state, {{SPRITE_PORT_WRITES, SPRITE_PORT_READS}}, {}, [] {}, nullptr},
    {"clock chip", rtc_save_state, rtc_load_state, {{RTC_PORT_WRITES, RTC_PORT_READS}}, {}, [] {}, nullptr},
    {"floppy controller", fdc_save_state, fdc_load_state, {{FDC_PORT_WRITES, FDC_PORT_READS}}, {}, [] {}, nullptr},
    {"CD-ROM controller", cdc_save_state, cdc_load_state, {{CDC_PORT_WRITES, CDC_PORT_READS}}, {},
     cdc_kept_registers, nullptr},
    // A guest that asks for a target where there is none: the bus answers
    // once in two seconds.
    {"SCSI controller", scsi_save_state, scsi_load_state, {{SCSI_PORT_WRITES, SCSI_PORT_READS}}, {},
     [] {
       out(0xC30, 0x80);
       out(0xC32, 0x04);
       out(0xC30, 0x80);
       io_in(0xC32, 1);
     },
     nullptr},
    // The mouse on port 2, captured: the host mouse moves and the guest
    // starts a sequence, which polls it at once.
    {"mouse", mouse_save_state, mouse_load_state, {}, {},
     [] {
       if (!mouse_is_captured()) mouse_capture_on();
       input_host_mouse(-20, 3, 0, 0);
       out(0x4D6, 0x20);
     },
     [] {
       for (int i = 0; i < 8; ++i) {
         input_host_mouse(5, -5, 1, 0);
         host_advance_clock(20);
         mouse_poll();
         out(0x4D6, (i & 1) ? 0x20 : 0);
         io_in(0x4D2, 1);
       }
     }},
    {"pad ports", pad_save_state, pad_load_state, {}, {}, [] {}, [] {
       for (uint32_t value : {0x30u, 0x0Fu, 0x10u, 0x20u}) out(0x4D6, value);
     }},
    {"kanji ROM", krom_save_state, krom_load_state, {{KROM_PORT_WRITES, KROM_PORT_READS}}, {}, [] {}, nullptr},
    // Enabled, on the second bank, with bytes in its window.
    {"host-folder drive", windrv_save_state, windrv_load_state, {}, {}, [] {},
     [] {
       out(0x4000, 1);
       out(0x4001, 1);
       out(0x4000, 6);
       for (uint32_t port = 0x7000; port < 0x7010; ++port) out(port, port & 0xFF);
     }},
    {"CPU core", cpu_facade_save_state, cpu_facade_load_state, {}, {}, [] { run_instructions(16); }, [] { run_instructions(1000); }},
    // The card's control, timer and flags through its port handlers (its
    // ports are on the bus only while a host MIDI output is open).
    {"MIDI interface", midi_save_state, midi_load_state, {}, {}, [] {},
     [] {
       midi_write_port_04a0(0x4A0, 0x03, 1);
       midi_write_port_04a1(0x4A1, 0x01, 1);
       midi_write_port_04a4(0x4A4, 0x34, 1);
       midi_write_port_04a4(0x4A4, 0x12, 1);
       midi_write_port_04a3(0x4A3, 0x03, 1);
       midi_write_data(0x4A8, 0x90, 1);
       midi_write_port_04ac(0x4AC, 0x01, 1);
     }},
    // The disc the fixture maps, played from 2 seconds to 4 through the
    // controller (whose chunk a load of the drive's follows).
    {"CD-ROM drive", cd_drive_save_state, cd_drive_load_state, {}, {}, cdc_kept_registers,
     [] {
       for (uint32_t param : {0x00u, 0x02u, 0x00u, 0x00u, 0x04u, 0x00u, 0x00u, 0x00u}) out(0x4C4, param);
       out(0x4C2, 0x04);
     }},
    // Events of the old machine armed, the 1-ms tick moved; VSYNC and the
    // tick are the start-up's (a schedule without them cannot run).
    {"scheduler", sched_save_state, sched_load_state, {}, {},
     [] {
       sched_register(SCHED_SLOT_VSYNC, emu_vsync_event);
       sched_register(SCHED_SLOT_TICK_1MS, emu_tick_1ms);
       emu_arm_vsync_and_tick();
     },
     [] {
       sched_arm(SCHED_SLOT_FDC, 0.01, 3);
       sched_arm(SCHED_SLOT_MIDI_TIMER, 0.02, 1);
       sched_arm(SCHED_SLOT_TICK_1MS, 0.0005, 0);
     }},
};

std::vector<StateChunk> state_chunks_of(const std::vector<uint8_t>& file) {
  return state_chunks(std::string(file.begin(), file.end()));
}

// Where the two files differ: offset, the used byte and the fresh one.
std::string differences(const std::vector<uint8_t>& used, const std::vector<uint8_t>& fresh) {
  if (used.size() != fresh.size()) return "sizes " + std::to_string(used.size()) + " and " + std::to_string(fresh.size());
  std::string text;
  for (size_t i = 0; i < used.size(); ++i) {
    if (used[i] == fresh[i]) continue;
    char line[48];
    std::snprintf(line, sizeof line, " %zu:%02X/%02X", i, used[i], fresh[i]);
    text += line;
  }
  return "offset:used/fresh" + text;
}

// The machine as the program builds it, on the virtual clock and a fixed
// local time, so two saves differ only by what the device kept.
class MachineReset : public testing::Test {
 protected:
  void SetUp() override {
    gui_reset_for_test();
    host_use_virtual_clock(100000);
    host_set_local_time(&when_);
    install_ryt_with_filler_roms(folder_.path().string(), "");
    // A disc in drive Q.
    cd_images::write_all(folder_);
    write_file(folder_.file("host.ini"), "[CD-ROM drives]\nQ = disc.iso\n");
    host_set_program_folder(folder_.with_slash());
    cd_drive_forget_all();
    app_folder = folder_.with_slash();
    app_log_seq = 0;
    cfg_set_defaults();
    settings.EnableCDROMemulation = CD_BACKEND_VOLUME;
    settings.IOCTRLdrive = 16;
    app_detect_environment();
    ASSERT_FALSE(app_init(1));
  }
  void TearDown() override {
    state_set_checking(false);
    app_shutdown();
    emu_free_memory();
    cd_drive_forget_all();
    host_set_program_folder(std::string());
    host_set_local_time(nullptr);
    host_use_real_clock();
  }

  static std::vector<uint8_t> saved(const ResetCase& c) {
    TempStateFile file;
    EXPECT_EQ(file.save(c.save), STATE_OK) << c.device;
    return file.bytes();
  }
  // A reset, the configuring writes, and the device's chunks.
  static std::vector<uint8_t> after_reset(const ResetCase& c) {
    emu_machine_reset();
    c.configure();
    return saved(c);
  }

  TempFolder folder_;
  HostLocalTime when_{2024, 5, 6, 1, 12, 34, 56};
};

// After the same configuring writes, a device that was used and reset saves
// what one fresh from the start-up and reset saves: the reset restores all
// it names and everything outside the saved state, and what it keeps the
// configuring writes set.
TEST_F(MachineReset, AUsedDeviceResetSavesWhatAFreshOneDoes) {
  std::vector<std::vector<uint8_t>> fresh;
  for (const ResetCase& c : RESET_CASES) fresh.push_back(after_reset(c));
  for (size_t n = 0; n < std::size(RESET_CASES); ++n) {
    const ResetCase& c = RESET_CASES[n];
    SCOPED_TRACE(c.device);
    use_ports(c);
    if (c.use) c.use();
    EXPECT_NE(saved(c), fresh[n]) << "the use changed nothing";
    std::vector<uint8_t> used = after_reset(c);
    EXPECT_TRUE(used == fresh[n]) << differences(used, fresh[n]);
  }
}

// The state file's save table and the rows above hold the same devices: a
// device that saves state with no row would have its reset go unchecked.
// The table's entries are matched by the chunks they write; the header and
// the memory blocks, which no device's reset is about, stand apart.
TEST_F(MachineReset, EverySavedDeviceHasItsResetRow) {
  std::set<std::string> in_rows;
  for (const ResetCase& c : RESET_CASES)
    for (const StateChunk& chunk : state_chunks_of(saved(c))) in_rows.insert(chunk.name);
  int devices = 0;
  for (const StateHandler* handler = StateSaveHandlers; *handler; ++handler) {
    if (*handler == state_save_header || *handler == state_save_memory) continue;
    ++devices;
    TempStateFile file;
    ASSERT_EQ(file.save(*handler), STATE_OK) << "entry " << handler - StateSaveHandlers;
    const std::vector<StateChunk> chunks = state_chunks_of(file.bytes());
    EXPECT_FALSE(chunks.empty()) << "entry " << handler - StateSaveHandlers;
    for (const StateChunk& chunk : chunks) EXPECT_EQ(in_rows.count(chunk.name), 1u) << chunk.name << " has no reset row";
  }
  EXPECT_GT(devices, 0);
}

// ---- Each device's chunks ----

// The chunks as a state file, loaded through the device's handler.
int load(const ResetCase& c, const std::vector<StateChunk>& chunks) {
  TempStateFile file;
  write_file(file.path(), compose_state_chunks(chunks));
  return file.load(c.load);
}


// What a file can do wrong with a device's first chunk.
struct ChunkCraft {
  const char* what;
  std::function<void(std::vector<StateChunk>&)> craft;
  int code;
};
const ChunkCraft REFUSED_CRAFTS[] = {
    {"another version", [](std::vector<StateChunk>& c) { ++c[0].version; }, STATE_ERR_CHUNK_VERSION},
    {"none of its chunks", [](std::vector<StateChunk>& c) { c = {{"NOTHING", 0, {}, 0}}; }, STATE_ERR_MISSING},
    {"longer than its record",
     [](std::vector<StateChunk>& c) {
       c[0].data.push_back(0);
       ++c[0].length;
     },
     STATE_ERR_INTERNAL},
};

// Each device's chunks, saved after its use: while a load only checks a
// file they change nothing; loaded into the reset machine they save the
// same again; its first chunk in another version or longer than its
// record, or none of its chunks, is refused with the device as it was; its first chunk cut short loads as
// if its tail were zero (but for the latches', whose own test says what a
// short one keeps).
TEST_F(MachineReset, EachDevicesChunksLoadWholeOrNotAtAll) {
  for (const ResetCase& c : RESET_CASES) {
    SCOPED_TRACE(c.device);
    after_reset(c);
    use_ports(c);
    if (c.use) c.use();
    const std::vector<uint8_t> used = saved(c);
    const std::vector<StateChunk> chunks = state_chunks_of(used);
    ASSERT_FALSE(chunks.empty());
    const std::vector<uint8_t> fresh = after_reset(c);

    state_set_checking(true);
    EXPECT_EQ(load(c, chunks), STATE_OK);
    state_set_checking(false);
    std::vector<uint8_t> checked = saved(c);
    EXPECT_TRUE(checked == fresh) << "the check changed the device: " << differences(checked, fresh);

    ASSERT_EQ(load(c, chunks), STATE_OK);
    std::vector<uint8_t> loaded = saved(c);
    if (!c.derives_on_load) {
      EXPECT_TRUE(loaded == used) << differences(loaded, used);
    }

    for (const ChunkCraft& k : REFUSED_CRAFTS) {
      SCOPED_TRACE(k.what);
      std::vector<StateChunk> crafted = chunks;
      k.craft(crafted);
      EXPECT_EQ(load(c, crafted), k.code);
      std::vector<uint8_t> after = saved(c);
      EXPECT_TRUE(after == loaded) << differences(after, loaded);
    }

    if (chunks[0].name == "IOPORT") continue;
    const size_t half = chunks[0].data.size() / 2;
    std::vector<StateChunk> cut = chunks, zeroed = chunks;
    cut[0].data.resize(half);
    cut[0].length = static_cast<uint32_t>(half);
    std::fill(zeroed[0].data.begin() + static_cast<long>(half), zeroed[0].data.end(), 0);
    after_reset(c);
    int cut_result = load(c, cut);
    std::vector<uint8_t> from_cut = saved(c);
    after_reset(c);
    EXPECT_EQ(cut_result, load(c, zeroed)) << "a short chunk";
    std::vector<uint8_t> from_zeroed = saved(c);
    EXPECT_TRUE(from_cut == from_zeroed) << "a short chunk: " << differences(from_cut, from_zeroed);
  }
}

}  // namespace
}  // namespace machine_reset_test
