// Every platform test starts with the layer as the program starts it: the
// windows, classes, timers, menus, dialogs and GDI objects another test
// made, its display, sound and input state and the host facts it
// overrode do not meet it, so the tests also pass one after another in one
// process.
#include <gtest/gtest.h>

#include "platform/display.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "platform/input.h"
#include "platform/sound.h"

namespace {

class FreshPlatform : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    gui_shutdown();  // of a run a failed test left going
    gui_reset_for_test();
    display_headless_reset();
    sound_headless_reset();
    input_reset_for_test();
    host_set_program_folder(std::string());
    host_use_real_screen_size();
    host_use_real_keyboard_type();
    host_set_local_time(nullptr);
    host_set_cpuid_source(nullptr);
    host_use_real_clock();
  }
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshPlatform);
  return true;
}();

}  // namespace
