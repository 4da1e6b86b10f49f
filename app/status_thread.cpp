/*
 * Refreshes the title and status bar on a background thread until app_quit is set, pausing while
 * ui_fullscreen holds. Set app_quit before joining, or the join times out and detaches the thread.
 */
#include "app/status_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "ui/statusbar.h"
#include "video/display_geometry.h"

namespace {

std::thread status_thread;
std::mutex status_mutex;
std::condition_variable status_wake;
bool status_thread_running;  // guarded by status_mutex

}  // namespace

void app_start_status_thread() {
  {
    std::lock_guard<std::mutex> lock(status_mutex);
    // Set before the thread exists, so an early join cannot mistake an unstarted thread for an
    // ended one.
    status_thread_running = true;
  }
  try {
    status_thread = std::thread(app_status_thread);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(status_mutex);
    status_thread_running = false;
  }
}

void app_status_thread() {
  std::unique_lock<std::mutex> lock(status_mutex);
  while (!app_quit) {
    if (!ui_fullscreen) {
      // Released so a slow refresh cannot block the join beyond its 100 ms wait.
      lock.unlock();
      ui_update_title();
      ui_statusbar_update();
      lock.lock();
    }
    status_wake.wait_for(lock, std::chrono::milliseconds(200), [] { return app_quit.load(); });
  }
  status_thread_running = false;
  status_wake.notify_all();
}

void app_join_status_thread() {
  if (!status_thread.joinable()) return;
  std::unique_lock<std::mutex> lock(status_mutex);
  status_wake.notify_all();
  bool ended = status_wake.wait_for(lock, std::chrono::milliseconds(100), [] { return !status_thread_running; });
  lock.unlock();
  if (ended) {
    status_thread.join();
  } else {
    // Destroying a still joinable std::thread at exit would call std::terminate.
    status_thread.detach();
  }
}
