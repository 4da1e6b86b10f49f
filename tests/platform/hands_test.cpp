// The tests' hands on a real window (support/hands.h), on this program's
// own window under the virtual X server: an act whose answer comes late
// because the program works on it is given once, however long the work
// takes; an act the program missed is given again once it idled without
// its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/gui.h"
#include "support/gui_wait.h"
#include "support/hands.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"

namespace hands_test {
namespace {

constexpr const char* TITLE = "RYT hands test";
// Posted to the window as the hands end: its loop ends with them.
constexpr uint32_t WM_HANDS_ENDED = WM_USER + 0x62;

LResult quiet_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

// Keeps this thread at work until the wall time has passed.
void work_for(std::chrono::steady_clock::duration span) {
  for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
  }
}

TEST(HandsSdl, AnActIsGivenAgainOnlyOnceTheProgramIdledWithoutItsAnswer) {
  SKIP_UNLESS_SDL_RUN_WITH_HANDS();
  enum class Answer { AFTER_WORK_IN_THE_LOOP, AFTER_WORK_ON_A_THREAD, AT_THE_SECOND_CLICK };
  struct Case {
    const char* what;
    Answer answer;
    int clicks;  // that the window takes
  };
  const Case cases[] = {
      {"answered after work that holds the window's loop", Answer::AFTER_WORK_IN_THE_LOOP, 1},
      {"answered after work on a thread while the loop turns", Answer::AFTER_WORK_ON_A_THREAD, 1},
      {"missed by an idle program", Answer::AT_THE_SECOND_CLICK, 2},
  };
  // The work lasts two of the hands' spans.
  constexpr auto WORK = 2 * Hands::MISSED_AFTER;
  gui_init();
  ASSERT_FALSE(gui_is_headless()) << "needs RYT_BACKEND=sdl and a display";
  gui_register_class(WindowClass{"HandsTest", quiet_proc, 0, 0, 0});
  WindowHandle main = gui_create_window("HandsTest", TITLE, 0, 0, 0, 320, 240, 0);
  gui_show_window(main, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string answer = folder.file("answer");
    std::atomic<bool> answered{false};
    Hands hands([&](Hands& hands) {
      struct Ended {
        WindowHandle main;
        ~Ended() { gui_post_message(main, WM_HANDS_ENDED, 0, 0); }
      } at_the_end{main};
      std::string window = hands.window(std::string("^") + TITLE + "$");
      if (window.empty()) return;
      answered = hands.until(window, [&] { hands.act("mousemove --window " + window + " 100 100 click 1"); },
                             answer, [&] { return !read_file(answer).empty(); });
      // Every click given is taken before the count is read.
      hands.caught_up(window);
    });
    int clicks = 0;
    std::thread worker;
    auto take = [&](const GuiMessage& m) {
      if (m.window != main || m.message != WM_LBUTTONUP) return;
      ++clicks;
      if (c.answer == Answer::AT_THE_SECOND_CLICK) {
        if (clicks == 2) write_file(answer, "answered");
      } else if (clicks == 1 && c.answer == Answer::AFTER_WORK_IN_THE_LOOP) {
        work_for(WORK);
        write_file(answer, "answered");
      } else if (clicks == 1) {
        worker = std::thread([&] {
          work_for(WORK);
          write_file(answer, "answered");
        });
      }
    };
    // The window lives while this thread takes its messages, until the
    // hands end (their waits' limit, and a little more, ends a hung run);
    // then the clicks it took after their last look.
    constexpr int HANDS_END_LIMIT_MS = 2 * std::chrono::milliseconds(Hands::LIMIT).count();
    GuiMessage m;
    bool ended = false;
    while (!ended && wait_for_message(&m, HANDS_END_LIMIT_MS)) {
      ended = m.window == main && m.message == WM_HANDS_ENDED;
      if (!ended) take(m);
    }
    EXPECT_TRUE(ended) << "the hands did not end within their limit";
    while (gui_peek_message(&m, true)) take(m);
    if (worker.joinable()) worker.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(clicks, c.clicks);
  }
  gui_destroy_window(main);
  gui_shutdown();
}

}  // namespace
}  // namespace hands_test
