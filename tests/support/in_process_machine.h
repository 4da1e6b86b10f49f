// A folder's machine built and run in the test's own process by the
// program's own start-up and emulation loop: states saved at exact moments
// of the machine's own time, an emulated millisecond a turn, however fast
// the host runs it; and a state loaded and saved again at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/cmdline.h"
#include "app/emu_loop.h"
#include "app/host_blocks.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "devices/fdc.h"
#include "devices/scsi.h"
#include "platform/cdrom.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "support/temp_folder.h"

// The folder's machine built by the program's own start-up in this process,
// with the media the switches of a run name, up to where the program starts
// the machine running (its clock and its scheduler's callbacks): a state
// loaded into it and saved again at once holds what the load made of the
// file. Built after the folder's whole runs have ended, which lock its disk
// images while they run, and gone before the next one starts.
class InProcessMachine {
 public:
  explicit InProcessMachine(const TempFolder& folder, const std::vector<std::string>& media = {}) {
    gui_reset_for_test();
    host_set_program_folder(folder.with_slash());
    cd_drive_forget_all();
    app_folder = folder.with_slash();
    cfg_load_ini();
    app_detect_environment();
    built_ = app_init(1) == 0;
    if (built_) cmdline_mount_media(media);
    emu_set_cpu_clock(settings.Clock);
  }
  ~InProcessMachine() {
    // The program lets go of its images only as it ends: this process lets
    // go of them here, for the runs that come after.
    fdc_eject(0);
    fdc_eject(1);
    for (std::string& path : settings.ImagePath) path.clear();
    scsi_reset();
    app_shutdown();
    emu_free_memory();
    cd_drive_forget_all();
    host_set_program_folder(std::string());
  }
  InProcessMachine(const InProcessMachine&) = delete;
  InProcessMachine& operator=(const InProcessMachine&) = delete;
  bool built() const { return built_; }

  // Loads the state and saves it again at once to `again`; false when
  // either failed.
  bool load_and_save(const std::string& state, const std::string& again) {
    emu_requests = 0;
    if (!state_set_file(state) || state_load_file() != 0 || (emu_requests & EMU_REQ_RESET)) return false;
    state_file_path = again;
    state_save_file();
    return std::filesystem::exists(again);
  }

  // Runs the machine from its start as the program's emulation thread runs
  // it, a request or an emulated millisecond a turn, until the guest powers
  // it off or `last_ms` have run. Once each millisecond of `moments` has
  // run, a state is saved to path_of(ms) before the next turn, as a save
  // asked from the menu is made between two turns.
  void run_saving(const std::vector<int>& moments, const std::function<std::string(int)>& path_of, int last_ms) {
    emu_clocks_start();
    emu_loop_begin();
    auto next = moments.begin();
    for (int ms = 0; ms < last_ms;) {
      const bool a_millisecond = emu_requests.load() == 0;
      if (!emu_loop_turn()) break;
      if (!a_millisecond) continue;
      ++ms;
      if (next != moments.end() && *next == ms) {
        state_file_path = path_of(ms);
        state_save_file();
        ++next;
      }
    }
  }

 private:
  bool built_ = false;
};

// The folder's machine with the media the switches name, run in this
// process from its start until the guest powers it off, a state saved once
// each of the moments (emulated milliseconds, in order) has run, to
// path_of(ms). As a whole run's, its log is folder/saving.log, the save's
// word among its lines, and its last picture folder/saving.bmp. The log's
// path.
inline std::filesystem::path saving_run(const TempFolder& folder, const std::vector<std::string>& media,
                                        const std::vector<int>& moments,
                                        const std::function<std::string(int)>& path_of) {
  constexpr int LONGEST_MS = 60000;  // far beyond any of the guests' runs
  const std::filesystem::path log = folder / "saving.log";
  setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
  setenv("RYT_HEADLESS_FRAME", folder.file("saving.bmp").c_str(), 1);
  gui_init();
  {
    InProcessMachine machine(folder, media);
    EXPECT_TRUE(machine.built());
    if (machine.built()) machine.run_saving(moments, path_of, LONGEST_MS);
  }
  gui_shutdown();
  unsetenv("RYT_HEADLESS_FRAME");
  unsetenv("RYT_HEADLESS_LOG");
  return log;
}
