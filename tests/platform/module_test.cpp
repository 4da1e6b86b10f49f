#include "platform/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui.h"
#include "platform/host.h"
#include "platform/module_thread.h"

namespace module_test {
namespace {

void marker() {}

TEST(Module, HandleOfTheObjectHoldingAnAddress) {
  ModuleHandle module = module_attach(reinterpret_cast<const void*>(&marker));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module_attach(reinterpret_cast<const void*>(&marker)), module);  // the same object: the same handle
  std::string path = module_path(module);
  std::string folder = module_folder(module);
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
  EXPECT_EQ(folder, path.substr(0, path.rfind('/') + 1));
  EXPECT_EQ(module_file_beside(module, "helper.dll"), folder + "helper.dll");
  EXPECT_EQ(module_file_beside(module, "/opt/helper.dll"), "/opt/helper.dll");

  std::vector<int> dropped;
  module_on_detach(module, [&] { dropped.push_back(1); });
  module_on_detach(module, [&] { dropped.push_back(2); });
  int before = module_count();
  module_detach(module);
  EXPECT_EQ(dropped, (std::vector<int>{2, 1}));  // last registered first
  EXPECT_EQ(module_count(), before - 1);
}

LResult quiet_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

void module_timer(WindowHandle, uint32_t, uintptr_t, uint32_t) {}

// This test program stands in for a plug-in: attached as a module, whatever
// it registers under that handle goes when it is detached, while the same
// kinds of things of the program's own module stay.
TEST(Module, DetachDropsWindowsTimersAndWaitsForThreads) {
  host_use_virtual_clock(1000);
  ModuleHandle module = module_attach(reinterpret_cast<const void*>(&quiet_proc));
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module_contains(module, reinterpret_cast<const void*>(&module_timer)));
  EXPECT_FALSE(module_contains(module_main(), reinterpret_cast<const void*>(&module_timer)));

  gui_register_class(WindowClass{"Kept", quiet_proc, 0, 0, 0});
  gui_register_class(WindowClass{"Dropped", quiet_proc, 0, 0, 0, module});
  WindowHandle kept = gui_create_window("Kept", "", 0, 0, 0, 10, 10, 0);
  WindowHandle dropped = gui_create_window("Dropped", "", 0, 0, 0, 10, 10, 0, module);
  WindowHandle child = gui_create_window("Kept", "", 0, 0, 0, 5, 5, dropped);
  ASSERT_TRUE(kept && dropped && child);
  gui_set_timer(kept, 1, 20, nullptr);           // the program's own: stays
  gui_set_timer(kept, 2, 20, module_timer);      // calls into the module: goes
  gui_set_timer(dropped, 3, 20, nullptr);        // on the module's window: goes
  gui_post_message(dropped, WM_USER, 0, 0);      // waiting for the module's window: goes

  std::atomic<bool> started_detach{false};
  std::atomic<bool> finished{false};
  ModuleThread worker = module_thread_start(module, [&] {
    started_detach.wait(false);
    // Still at work while the detach begins, as a slow module thread is.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    finished = true;
  });
  ASSERT_NE(worker, nullptr);
  EXPECT_FALSE(module_thread_wait(worker, 0));
  started_detach = true;
  started_detach.notify_all();
  module_thread_close(worker);  // closed early: the detach still waits for it

  module_detach(module);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(gui_is_window(kept));
  EXPECT_FALSE(gui_is_window(dropped));
  EXPECT_FALSE(gui_is_window(child));
  EXPECT_FALSE(gui_kill_timer(kept, 2));
  host_advance_clock(20);
  GuiMessage m;
  ASSERT_TRUE(gui_peek_message(&m, true));
  EXPECT_EQ(m.window, kept);
  EXPECT_EQ(m.wparam, 1u);
  EXPECT_FALSE(gui_peek_message(&m, true));
  EXPECT_TRUE(gui_kill_timer(kept, 1));
  gui_destroy_window(kept);
}

TEST(Module, ThreadsReportTheirEnd) {
  std::atomic<bool> release{false};
  ModuleThread thread = module_thread_start(nullptr, [&] {
    release.wait(false);
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(module_thread_wait(thread, 20));
  release = true;
  release.notify_all();
  EXPECT_TRUE(module_thread_wait(thread, 5000));
  EXPECT_TRUE(module_thread_wait(thread, 0));
  module_thread_close(thread);
}

}  // namespace
}  // namespace module_test
