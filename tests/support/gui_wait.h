// A wait for the GUI queue's next message with a limit for a hung run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/gui.h"
#include "support/change_signal.h"

// Takes the next message of this thread's queue, waiting in the queue's own
// get; false when the real time runs out first: a thread then posts a
// message of its own to the main window to end the get.
inline bool wait_for_message(GuiMessage* message, int timeout_ms) {
  constexpr uint32_t WM_WAIT_LIMIT = WM_USER + 0x61;
  WindowHandle main = gui_main_window();
  if (!main) {
    ADD_FAILURE() << "no main window to end the wait";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::atomic<bool> taken{false};
  ChangeSignal took;
  std::thread limit([&] {
    took(deadline);
    if (!taken) gui_post_message(main, WM_WAIT_LIMIT, 0, 0);
  });
  gui_get_message(message);
  taken = true;
  took.notify();
  limit.join();
  return !(message->window == main && message->message == WM_WAIT_LIMIT);
}
