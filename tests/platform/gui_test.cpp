/*
 * Checks the window layer in its headless form: message queues, windows, timers, message boxes,
 * the effect log, the script that plays the user, close signals and finding windows of other
 * processes. Windows from make_window record their messages in a shared list behind a mutex; tests
 * post or send, take messages by get or peek, dispatch them and then read that list. Script and
 * log tests set environment variables, call gui_init, and compare the log file with the expected
 * lines. Timer tests move a virtual clock instead of waiting. Where the program is expected to
 * end, or a second process must own a window, the code runs in a child process.
 */
#include "platform/gui.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "support/gui_wait.h"
#include "support/temp_folder.h"
#include "support/thread_state.h"

namespace gui_test {
namespace {

// One call of the window procedure, with its arguments as they came in.
struct Seen {
  WindowHandle window;
  uint32_t message;
  WParam wparam;
  LParam lparam;
};

std::mutex g_seen_mutex;
// Entries are in the order the calls began, since a call is recorded before it is handed on: a
// WM_CLOSE stands before the WM_DESTROY it causes.
std::vector<Seen> g_seen;
// The thread of the latest procedure call. Tests set it to an empty id first when they must know
// that a new call took place.
std::atomic<std::thread::id> g_proc_thread;

LResult recording_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  {
    // The lock ends with this block, before the default procedure runs. That one may destroy the
    // window and so call this procedure again on the same thread, which would deadlock on a mutex
    // still held.
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    g_seen.push_back({window, message, wparam, lparam});
  }
  g_proc_thread = std::this_thread::get_id();
  // A value the send tests can recognise as this procedure's own answer; a send to an unknown
  // window gives 0 instead.
  if (message == WM_USER) return 42;
  return gui_def_window_proc(window, message, wparam, lparam);
}

// Returns a copy, so a test can walk it without holding the lock.
std::vector<Seen> seen() {
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  return g_seen;
}

void clear_seen() {
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  g_seen.clear();
}

// Set by counting_timer: how often it ran, and the timer id of its last call.
std::atomic<int> g_timer_calls{0};
std::atomic<uintptr_t> g_timer_id{0};

// Each test starts with nothing seen by the procedures and timers here.
class GuiTest : public testing::Test {
 protected:
  // Clears just the records kept in this file. Windows, classes and queued messages belong to the
  // window layer and are not touched here.
  void SetUp() override {
    clear_seen();
    g_timer_calls = 0;
    g_timer_id = 0;
  }
};
class GuiQueue : public GuiTest {};
class GuiWindow : public GuiTest {};
class GuiTimer : public GuiTest {};

std::vector<uint32_t> seen_messages() {
  std::vector<uint32_t> messages;
  for (const Seen& s : seen()) messages.push_back(s.message);
  return messages;
}

// The result of the registration is ignored, so the function can be called again with a name that
// is already registered. A parent of 0 makes a top-level window, and a result of 0 means that no
// window was made.
WindowHandle make_window(const std::string& class_name = "TestClass", const std::string& title = "",
                         WindowHandle parent = 0) {
  gui_register_class(WindowClass{class_name, recording_proc, 0, 0, 0});
  return gui_create_window(class_name, title, 0, 0, 0, 100, 100, parent);
}

// Writes a headless script into the folder for the next gui_init to run.
void use_script(const TempFolder& folder, const std::string& text) {
  write_file(folder / "script.txt", text);
  // The variable stays set for the whole process, so a test that calls this unsets it at its end;
  // otherwise a later gui_init would look for a script in a folder of this test.
  setenv("RYT_HEADLESS_SCRIPT", (folder / "script.txt").c_str(), 1);
}

TEST_F(GuiQueue, PostedMessagesComeInOrderAndQuitEndsGet) {
  WindowHandle window = make_window();
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(gui_post_message(window, WM_USER + 1, 10, -1));
  EXPECT_TRUE(gui_post_message(window, WM_USER + 2, 20, 2));
  gui_post_quit_message(3);
  // Posted after the quit but delivered before it: the quit is held back until the posted messages
  // have been taken.
  EXPECT_TRUE(gui_post_message(window, WM_USER + 3, 30, 3));

  GuiMessage m;
  ASSERT_TRUE(gui_get_message(&m));
  EXPECT_EQ(m.window, window);
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_EQ(m.wparam, 10u);
  EXPECT_EQ(m.lparam, -1);
  ASSERT_TRUE(gui_get_message(&m));
  EXPECT_EQ(m.message, WM_USER + 2);
  ASSERT_TRUE(gui_get_message(&m));
  EXPECT_EQ(m.message, WM_USER + 3);
  // Get returns false for the quit message but still fills it in, with the exit code 3 in wparam.
  EXPECT_FALSE(gui_get_message(&m));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_FALSE(gui_peek_message(&m, true));  // WM_QUIT is taken once
  // A handle that was not given out: the post is refused.
  EXPECT_FALSE(gui_post_message(window + 100, WM_USER, 0, 0));
}

TEST_F(GuiQueue, PeekLooksOrTakes) {
  WindowHandle window = make_window();
  GuiMessage m;
  EXPECT_FALSE(gui_peek_message(&m, true));
  gui_post_message(window, WM_USER, 1, 0);
  gui_post_message(window, WM_USER, 2, 0);
  // Looking without taking leaves the message at the head, so two looks in a row see wparam 1, and
  // so does the first take.
  ASSERT_TRUE(gui_peek_message(&m, false));
  EXPECT_EQ(m.wparam, 1u);
  ASSERT_TRUE(gui_peek_message(&m, false));
  EXPECT_EQ(m.wparam, 1u);
  ASSERT_TRUE(gui_peek_message(&m, true));
  EXPECT_EQ(m.wparam, 1u);
  ASSERT_TRUE(gui_peek_message(&m, true));
  EXPECT_EQ(m.wparam, 2u);
  EXPECT_FALSE(gui_peek_message(&m, true));

  gui_post_quit_message(0);
  // The look leaves the quit pending, and the get after it still receives it and returns false.
  ASSERT_TRUE(gui_peek_message(&m, false));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_FALSE(gui_get_message(&m));
}

TEST_F(GuiQueue, MessagesGoToTheOwnerThreadsQueue) {
  WindowHandle window = make_window();
  std::thread other([] {
    GuiMessage m;
    // This may run before or after the post below. Either way it finds nothing, because the
    // message goes to the thread that created the window.
    EXPECT_FALSE(gui_peek_message(&m, true));  // the other thread's queue is empty
  });
  gui_post_message(window, WM_USER, 0, 0);
  other.join();
  GuiMessage m;
  EXPECT_TRUE(gui_peek_message(&m, true));
}

TEST_F(GuiQueue, PostFromAnotherThreadWakesBlockedGet) {
  WindowHandle window = make_window();
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    // Gives the main thread time to block in its get, so that the post has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    posted = true;
    gui_post_message(window, WM_USER + 7, 7, 0);
  });
  GuiMessage m;
  ASSERT_TRUE(gui_get_message(&m));
  // The flag is set before the post, so a get that returned without waiting for the message would
  // find it still false.
  EXPECT_TRUE(posted);
  EXPECT_EQ(m.message, WM_USER + 7);
  poster.join();
}

TEST_F(GuiQueue, SendRunsOnTheOwnerThread) {
  WindowHandle window = make_window();
  // On the owner thread: at once, without a get.
  EXPECT_EQ(gui_send_message(window, WM_USER, 0, 0), 42);
  // No message was taken in between: the procedure ran inside the send itself.
  EXPECT_EQ(g_proc_thread.load(), std::this_thread::get_id());

  // From another thread: blocks until the owner looks at its queue.
  std::atomic<bool> returned{false};
  std::atomic<long> sender_id{0};
  LResult result = 0;
  std::thread sender([&] {
    // With the kernel's id for this thread the test can see that it is asleep, instead of guessing
    // a delay after which it should be.
    sender_id = this_thread_kernel_id();
    result = gui_send_message(window, WM_USER, 5, 6);
    returned = true;
  });
  // Until the owner looks, the sender sleeps in its send, not returned.
  ASSERT_TRUE(wait_for([&] { return returned || (sender_id && thread_is_asleep(sender_id)); }));
  // The sender sleeps although the procedure could answer at once, so it is waiting for the owner
  // thread.
  EXPECT_FALSE(returned);
  // Wipes the mark left by the direct send above. Without this the thread check at the end would
  // pass even if the second call had not set it.
  g_proc_thread = std::thread::id();
  GuiMessage m;
  // The peeks below run the waiting send as a side effect. The time limit keeps the loop from
  // turning forever if the send is not served.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!returned && std::chrono::steady_clock::now() < deadline) gui_peek_message(&m, true);
  sender.join();
  // The result is a plain variable, read only after the join, when the sender can no longer write
  // it.
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_proc_thread.load(), std::this_thread::get_id());
  EXPECT_EQ(gui_send_message(window + 100, WM_USER, 0, 0), 0);
}

TEST_F(GuiQueue, CallBlockingRunsOnTheGuiThread) {
  // Without gui_init there is no GUI thread but the caller.
  std::thread::id ran_on;
  std::thread early([&] { gui_call_blocking([&] { ran_on = std::this_thread::get_id(); }); });
  // Taken before the join, since a joined thread object has an empty id.
  std::thread::id early_id = early.get_id();
  early.join();
  EXPECT_EQ(ran_on, early_id);

  // From here on the calling thread is the GUI thread, and calls from other threads have to wait
  // for it.
  gui_init();
  // On the GUI thread itself the call runs at once; waiting for its own queue would block for
  // good.
  gui_call_blocking([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  std::atomic<bool> done{false};
  std::atomic<long> caller_id{0};
  // Cleared, so that the check after the join shows where this call ran and not where the one
  // before it did.
  ran_on = std::thread::id();
  std::thread caller([&] {
    caller_id = this_thread_kernel_id();
    gui_call_blocking([&] { ran_on = std::this_thread::get_id(); });
    done = true;
  });
  // Until the GUI thread looks at its queue, the caller sleeps in its call.
  ASSERT_TRUE(wait_for([&] { return done || (caller_id && thread_is_asleep(caller_id)); }));
  // The caller is asleep and its function has not run, because the GUI thread has not looked at
  // its queue yet.
  EXPECT_FALSE(done);
  GuiMessage m;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) gui_peek_message(&m, true);
  caller.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // An exception travels back to the caller.
  std::atomic<bool> thrown{false};
  // The function throws on the GUI thread, inside one of the peeks below, but the exception has to
  // come out of the call on this thread and leave the GUI thread's loop alone.
  std::thread failing([&] {
    try {
      gui_call_blocking([] { throw 5; });
    } catch (int) {
      thrown = true;
    }
  });
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!thrown && std::chrono::steady_clock::now() < deadline) gui_peek_message(&m, true);
  failing.join();
  EXPECT_TRUE(thrown);
  gui_shutdown();
}

// An asynchronous call never waits for the GUI thread: another thread's
// call, and the GUI thread's own, run there at its next look at the queue.
TEST_F(GuiQueue, CallAsyncRunsOnTheGuiThreadAtItsNextLook) {
  std::thread::id ran_on;
  gui_call_async([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());  // no GUI thread: at once

  gui_init();
  std::vector<std::string> order;
  // The function only refers to the list. It is run by the GUI thread during a peek, so the two
  // threads do not write the list at the same time.
  std::thread caller([&] { gui_call_async([&] { order.push_back("other thread"); }); });
  caller.join();  // returned without the GUI thread having looked
  gui_call_async([&] { order.push_back("own"); });
  // Even the GUI thread's own call is put off until the next look, so nothing has run yet.
  EXPECT_TRUE(order.empty());
  GuiMessage m;
  // The peek reports no message although it ran both calls: they are not messages and do not show
  // up as such.
  EXPECT_FALSE(gui_peek_message(&m, true));
  EXPECT_EQ(order, (std::vector<std::string>{"other thread", "own"}));
  // One that throws is dropped; the queue goes on.
  gui_call_async([] { throw 5; });
  // Queued behind the throwing call and run by the same peek, which shows that the exception does
  // not cut the rest off.
  gui_call_async([&] { order.push_back("after"); });
  EXPECT_FALSE(gui_peek_message(&m, true));
  EXPECT_EQ(order.back(), "after");
  // One the run did not get to is not made in the next run.
  gui_call_async([&] { order.push_back("left over"); });
  // Shuts down with one call still queued. If it survived into the next run, the peek there would
  // append "left over".
  gui_shutdown();
  gui_init();
  EXPECT_FALSE(gui_peek_message(&m, true));
  EXPECT_EQ(order.back(), "after");
  gui_shutdown();
}

// A quit message whose loop has ended is dropped, posted or flagged; what
// else waits stays.
TEST_F(GuiQueue, ADroppedQuitMessageEndsNoLaterLoop) {
  WindowHandle window = make_window();
  // The two forms of a quit: this one sets the pending quit, the next line puts WM_QUIT into the
  // queue as a posted message. The drop must remove both and keep the WM_USER + 1 behind them.
  gui_post_quit_message(3);
  gui_post_message(window, WM_QUIT, 0, 0);
  gui_post_message(window, WM_USER + 1, 0, 0);
  gui_drop_quit_message();
  GuiMessage m;
  ASSERT_TRUE(gui_peek_message(&m, true));
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_FALSE(gui_peek_message(&m, true));
  // On the first turn the condition posts a message, so that the loop has something to take, and
  // says to go on; on the second, turns is 2 and it ends the loop. True means that the loop ended
  // by its condition and not by a quit.
  int turns = 0;
  EXPECT_TRUE(gui_run_modal_loop([&] { return ++turns > 1 || !gui_post_message(window, WM_USER, 0, 0); }));
}

TEST_F(GuiWindow, CloseDestroysThroughDefWindowProc) {
  WindowHandle main = make_window("TestClass", "Main");
  WindowHandle child = make_window("TestClass", "", main);
  ASSERT_NE(child, 0u);
  // The first top-level window became the main window, and the child made after it did not change
  // that.
  EXPECT_EQ(gui_main_window(), main);
  gui_post_message(main, WM_CLOSE, 0, 0);
  gui_post_message(main, WM_USER, 0, 0);  // dropped with the window
  GuiMessage m;
  ASSERT_TRUE(gui_get_message(&m));
  ASSERT_EQ(m.message, WM_CLOSE);
  // Removes the WM_CREATE entries of both windows, so that the record holds just what the close
  // causes.
  clear_seen();
  // The procedure passes WM_CLOSE to the default procedure, which destroys the window and its
  // child.
  gui_dispatch_message(m);
  EXPECT_FALSE(gui_peek_message(&m, true));

  std::vector<Seen> log = seen();
  // The parent hears of its destruction before the child does.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].message, WM_CLOSE);
  EXPECT_EQ(log[1].message, WM_DESTROY);
  EXPECT_EQ(log[1].window, main);
  EXPECT_EQ(log[2].message, WM_DESTROY);
  EXPECT_EQ(log[2].window, child);
  EXPECT_FALSE(gui_is_window(main));
  EXPECT_FALSE(gui_is_window(child));
  EXPECT_EQ(gui_main_window(), 0u);
  // The old handle is dead for posting as well; it does not quietly swallow messages.
  EXPECT_FALSE(gui_post_message(main, WM_USER, 0, 0));
  // A later top-level window does not become the main window.
  EXPECT_NE(make_window(), 0u);
  EXPECT_EQ(gui_main_window(), 0u);
}

// The window system as the program starts it: no windows, no classes, no
// timers, nothing queued, handles from 1 and no main window yet.
TEST_F(GuiWindow, AResetForTestsForgetsEveryWindowClassAndTimer) {
  WindowHandle first = make_window();
  gui_set_timer(first, 1, 10, nullptr);
  // A message without a window: the reset has to empty the queue itself, not just drop what
  // belongs to the window.
  gui_post_message(0, WM_USER, 0, 0);
  gui_reset_for_test();
  EXPECT_FALSE(gui_is_window(first));
  EXPECT_EQ(gui_find_window("TestClass"), 0u);
  EXPECT_EQ(gui_create_window("TestClass", "", 0, 0, 0, 1, 1, 0), 0u);  // the class is gone too
  GuiMessage m;
  // Time passes far beyond the 10 ms period, so a timer that outlived the reset would show up in
  // the peek.
  host_use_virtual_clock(0);
  host_advance_clock(1000);
  EXPECT_FALSE(gui_peek_message(&m, true));
  // The clock serves the whole process, so the virtual one is switched off again.
  host_use_real_clock();
  // Handles are counted from the start again. The comparison holds only if the first window also
  // had the first handle, so the test has to begin with a fresh window system.
  EXPECT_EQ(make_window(), first);
  EXPECT_EQ(gui_main_window(), first);
}

// The dialogs are drawn inside the main window's picture: a move of the
// main window takes the top-level popups along by as much, and nothing else.
TEST_F(GuiWindow, AMoveOfTheMainWindowTakesItsPopupsAlong) {
  // Without this, a window left from before could be the main window, and the one created below
  // would not get that role.
  gui_reset_for_test();
  gui_register_class(WindowClass{"TestClass", recording_proc, 0, 0, 0});
  WindowHandle main = gui_create_window("TestClass", "Main", 0, 100, 50, 640, 480, 0);
  WindowHandle dialog = gui_create_window("TestClass", "", WS_POPUP, 260, 200, 320, 136, 0);
  WindowHandle beside = gui_create_window("TestClass", "", WS_CAPTION, 800, 50, 168, 240, 0);
  // Has the popup style too, but also a parent, so its position must stay as it is.
  WindowHandle child = gui_create_window("TestClass", "", WS_POPUP, 10, 20, 30, 40, main);
  ASSERT_EQ(gui_main_window(), main);
  // The main window goes from (100, 50) to (40, 90), that is by -60 and +40. The dialog follows
  // from (260, 200) to (200, 240); the captioned window beside it has no popup style and stays.
  gui_set_window_pos(main, 40, 90);
  struct Case {
    WindowHandle window;
    int x, y;
  };
  const Case cases[] = {{main, 40, 90}, {dialog, 200, 240}, {beside, 800, 50}, {child, 10, 20}};
  for (const Case& c : cases) {
    // The first two values of the rectangle are the left and top edges.
    int rect[4] = {0, 0, 0, 0};
    ASSERT_TRUE(gui_get_window_rect(c.window, rect)) << c.window;
    EXPECT_EQ(rect[0], c.x) << c.window;
    EXPECT_EQ(rect[1], c.y) << c.window;
  }
  // A popup moved alone moves alone.
  gui_set_window_pos(dialog, 230, 230);
  int rect[4] = {0, 0, 0, 0};
  ASSERT_TRUE(gui_get_window_rect(main, rect));
  EXPECT_EQ(rect[0], 40);
  EXPECT_EQ(rect[1], 90);
  gui_reset_for_test();
}

TEST_F(GuiWindow, CreationSendsCreateAndRefusedCreationFails) {
  EXPECT_EQ(gui_create_window("Unknown", "", 0, 0, 0, 1, 1, 0), 0u);
  WindowHandle window = make_window();
  ASSERT_NE(window, 0u);
  // Creation sends exactly one message, and it arrives before the create call returns, without a
  // get or a dispatch.
  EXPECT_EQ(seen_messages(), std::vector<uint32_t>{WM_CREATE});
  EXPECT_EQ(gui_create_window("TestClass", "", 0, 0, 0, 1, 1, window + 100), 0u);  // no such parent

  // Answers WM_CREATE with -1, which refuses the window. The create call must then return 0.
  gui_register_class(WindowClass{"Refusing",
                                 [](WindowHandle, uint32_t message, WParam, LParam) -> LResult {
                                   return message == WM_CREATE ? -1 : 0;
                                 },
                                 0, 0, 0});
  EXPECT_EQ(gui_create_window("Refusing", "", 0, 0, 0, 1, 1, 0), 0u);
  // The failed creations did not disturb the main window.
  EXPECT_EQ(gui_main_window(), window);
}

TEST_F(GuiWindow, DestroyBelongsToTheOwnerThread) {
  WindowHandle window = make_window();
  bool destroyed = true;
  // Another thread is refused and the window stays; the owner can still destroy it afterwards.
  std::thread other([&] { destroyed = gui_destroy_window(window); });
  other.join();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(gui_is_window(window));
  EXPECT_TRUE(gui_destroy_window(window));
  // The handle is gone after the first destroy, so the second reports failure.
  EXPECT_FALSE(gui_destroy_window(window));
}

TEST_F(GuiTimer, FiresOnTheVirtualClockOnePendingAtATime) {
  host_use_virtual_clock(1000);
  WindowHandle window = make_window();
  // Set at 1000 with a period of 20, the timer is first due at 1020. The result is the timer's id,
  // or 0 when it was refused, which is why 0 cannot be an id.
  EXPECT_EQ(gui_set_timer(window, 1, 20, nullptr), 1u);
  EXPECT_EQ(gui_set_timer(window, 0, 20, nullptr), 0u);
  EXPECT_EQ(gui_set_timer(window + 100, 1, 20, nullptr), 0u);
  GuiMessage m;
  EXPECT_FALSE(gui_peek_message(&m, true));
  // Brings the clock to 1019, one millisecond early.
  host_advance_clock(19);
  EXPECT_FALSE(gui_peek_message(&m, true));
  host_advance_clock(1);
  ASSERT_TRUE(gui_peek_message(&m, false));  // looking leaves it there
  ASSERT_TRUE(gui_peek_message(&m, true));
  EXPECT_EQ(m.window, window);
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wparam, 1u);
  EXPECT_EQ(m.lparam, 0);
  // One period gives one message: once taken, the timer is quiet until its next due time.
  EXPECT_FALSE(gui_peek_message(&m, true));

  // Five periods pass unattended: one message, and the rhythm holds.
  host_advance_clock(105);
  // The clock is at 1125, past the due times 1040, 1060, 1080, 1100 and 1120. They merge into one
  // message, and the next due time stays on the grid at 1140 instead of moving to 1145.
  ASSERT_TRUE(gui_peek_message(&m, true));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_FALSE(gui_peek_message(&m, true));
  host_advance_clock(14);  // 1139: the next is due at 1140
  EXPECT_FALSE(gui_peek_message(&m, true));
  host_advance_clock(1);
  EXPECT_TRUE(gui_peek_message(&m, true));

  // Posted messages go before timers.
  host_advance_clock(20);
  // At 1160 the timer is already due when this is posted, yet the posted message is delivered
  // first.
  gui_post_message(window, WM_USER, 0, 0);
  ASSERT_TRUE(gui_peek_message(&m, true));
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_TRUE(gui_peek_message(&m, true));
  EXPECT_EQ(m.message, WM_TIMER);

  // The first kill finds the timer and the second does not, so the result tells whether there was
  // one.
  EXPECT_TRUE(gui_kill_timer(window, 1));
  EXPECT_FALSE(gui_kill_timer(window, 1));
  host_advance_clock(100);
  EXPECT_FALSE(gui_peek_message(&m, true));

  // A destroyed window takes its timers along.
  gui_set_timer(window, 2, 20, nullptr);
  // No kill is needed before this: the timer, due again after 20 ms, stays silent although 100 ms
  // pass.
  gui_destroy_window(window);
  host_advance_clock(100);
  EXPECT_FALSE(gui_peek_message(&m, true));
}

// Counts calls that carry WM_TIMER and keeps the id, so the test can tell that the callback got
// the right timer.
void counting_timer(WindowHandle, uint32_t message, uintptr_t id, uint32_t) {
  if (message == WM_TIMER) {
    g_timer_id = id;
    ++g_timer_calls;
  }
}

TEST_F(GuiTimer, CallbackRunsOnDispatchAndBlockedGetSeesTheVirtualClock) {
  host_use_virtual_clock(5000);
  WindowHandle window = make_window();
  gui_set_timer(window, 9, 20, counting_timer);
  // The timer is due at 5020 and the virtual clock stands still, so the get below can return only
  // after this thread has moved it. A get that slept by real time would miss the change.
  std::thread ticker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host_advance_clock(20);
  });
  GuiMessage m;
  ASSERT_TRUE(gui_get_message(&m));
  ticker.join();
  EXPECT_EQ(m.message, WM_TIMER);
  // A timer with a callback carries a value here, while the one without a callback in the test
  // above carries 0.
  EXPECT_NE(m.lparam, 0);
  // Drops the WM_CREATE entry, so that an empty record proves that the procedure was passed over.
  clear_seen();
  gui_dispatch_message(m);
  EXPECT_EQ(g_timer_calls, 1);
  EXPECT_EQ(g_timer_id, 9u);
  EXPECT_TRUE(seen().empty());  // the window procedure was not called

  // A posted WM_TIMER for the timer reaches the callback too; one for an
  // unknown id, carrying a made-up pointer, reaches the procedure only.
  gui_post_message(window, WM_TIMER, 9, 0);
  ASSERT_TRUE(gui_get_message(&m));
  gui_dispatch_message(m);
  EXPECT_EQ(g_timer_calls, 2);
  // The callback is looked up by timer id and not taken from the message; calling 0x1234 as a
  // function would crash.
  gui_post_message(window, WM_TIMER, 3, 0x1234);
  ASSERT_TRUE(gui_get_message(&m));
  gui_dispatch_message(m);
  EXPECT_EQ(g_timer_calls, 2);
  // One entry since the record was cleared: the message with the unknown id. The two for timer 9
  // went to the callback.
  EXPECT_EQ(seen_messages(), std::vector<uint32_t>{WM_TIMER});
}

TEST(GuiMessageBox, DefaultButtons) {
  struct Case {
    uint32_t type;
    int expected;
  };
  // With no scripted answer the box returns its default button. MB_DEFBUTTON2 picks the second of
  // the set, so it means cancel for OK and Cancel but no for Yes and No.
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
      {MB_YESNOCANCEL, IDYES},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui_message_box(0, "text", "caption", c.type), c.expected) << std::hex << c.type;
  }
}

TEST(GuiMessageBox, ScriptedAnswersAndLogLines) {
  TempFolder folder;
  // An answer is given by name or by number, and the text from # on is ignored.
  use_script(folder, "answer IDNO\nanswer 2 # cancel\n");
  setenv("RYT_HEADLESS_LOG", (folder / "log.txt").c_str(), 1);
  gui_init();
  EXPECT_TRUE(gui_is_headless());
  EXPECT_EQ(gui_message_box(0, "Quit?", "RYT window", MB_YESNO), IDNO);
  int from_thread = 0;
  // The script's answers are shared by the threads: this box takes the second one, though the
  // first was used on another thread.
  std::thread other([&] { from_thread = gui_message_box(0, "Two\nlines", "Cap", MB_OKCANCEL); });
  other.join();
  EXPECT_EQ(from_thread, IDCANCEL);
  // The two answers are used up, so the box falls back to its default button, here the second.
  EXPECT_EQ(gui_message_box(0, "Fine", "Cap", MB_YESNO | MB_DEFBUTTON2), IDNO);
  gui_shutdown();
  // Caption and text stand in the other order than in the call, and the line break inside the text
  // is escaped, so that one box stays one line.
  EXPECT_EQ(read_file(folder / "log.txt"),
            "box\tRYT window\tQuit?\n"
            "box\tCap\tTwo\\nlines\n"
            "box\tCap\tFine\n");
  unsetenv("RYT_HEADLESS_LOG");
  unsetenv("RYT_HEADLESS_SCRIPT");
}

TEST(GuiLog, EscapesAndTruncates) {
  struct Case {
    std::string text;
    std::string logged;
  };
  // Backslashes are doubled so that a log line can be read back without doubt: a line break
  // becomes \n, while a backslash followed by the letter n becomes \\n.
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a\\b", "a\\\\b"},
      {"one\ntwo", "one\\ntwo"},
      {"cr\r\n", "cr\\r\\n"},
      {"tab\there", "tab\\there"},
      {"\\n", "\\\\n"},
  };
  TempFolder folder;
  // Must be gone after gui_init: a run starts its log anew and does not append to an old one.
  write_file(folder / "log.txt", "old contents\n");
  setenv("RYT_HEADLESS_LOG", (folder / "log.txt").c_str(), 1);
  gui_init();
  std::string expected;
  for (const Case& c : cases) {
    gui_log_effect("kind", c.text);
    expected += "kind\t" + c.logged + "\n";
    EXPECT_EQ(read_file(folder / "log.txt"), expected) << c.text;  // flushed at once
  }
  gui_shutdown();
  // Logging after the shutdown is allowed and does nothing; the file keeps its contents.
  gui_log_effect("after", "shutdown");
  EXPECT_EQ(read_file(folder / "log.txt"), expected);
  unsetenv("RYT_HEADLESS_LOG");
}

TEST(GuiLog, MainWindowTitleChanges) {
  TempFolder folder;
  setenv("RYT_HEADLESS_LOG", (folder / "log.txt").c_str(), 1);
  gui_init();
  WindowHandle main = make_window("TestClass", "RYT");
  WindowHandle child = make_window("TestClass", "child", main);
  // A second top-level window. It is not the main window, so neither its first title nor the
  // change below is logged.
  WindowHandle other = make_window("TestClass", "other");
  gui_set_window_text(main, "RYT 100%");
  // Setting the text the window already has adds no line to the log.
  gui_set_window_text(main, "RYT 100%");  // no change
  gui_set_window_text(child, "child 2");
  gui_set_window_text(other, "other 2");
  EXPECT_EQ(gui_get_window_text(main), "RYT 100%");
  EXPECT_EQ(gui_get_window_text(child), "child 2");
  EXPECT_TRUE(gui_set_foreground_window(main));
  gui_shutdown();
  // The main window's first title counts as a change and is logged when it is created. Bringing
  // the window to the front logs the title it has by then.
  EXPECT_EQ(read_file(folder / "log.txt"), "title\tRYT\ntitle\tRYT 100%\nforeground\tRYT 100%\n");
  unsetenv("RYT_HEADLESS_LOG");
}

TEST(GuiScript, ParsesGoodLines) {
  const std::string text =
      "# a comment\n"
      "\n"
      "post WM_USER\n"
      "after 15 post 0x401 7 -1   # trailing comment\n"
      "  post 123 0xFFFFFFFF 0x80000000\r\n"
      "command 40012\n"
      "after 2000 close\n"
      "answer IDYES\n"
      "after 5 answer 1234\n"
      "popup 40141\n"
      "popup cancel\n"
      "menu dump\n";
  std::vector<GuiScriptAction> actions;
  int line = 0;
  std::string error;
  // On failure the parser gives the line number and the reason, which are printed here.
  ASSERT_TRUE(gui_parse_script(text, &actions, &line, &error)) << line << ": " << error;
  struct Expected {
    uint32_t after_ms;
    GuiScriptAction::Kind kind;
    uint32_t message;
    WParam wparam;
    // Signed: the script's 0x80000000 arrives as the lowest 32-bit value, whereas 0xFFFFFFFF as
    // wparam stays positive.
    LParam lparam;
    // Popup lines use this field too, for the id of the chosen item, with 0 standing for cancel.
    int answer;
  };
  // A line without `after` has the time of the line before it.
  const Expected expected[] = {
      {0, GuiScriptAction::POST, WM_USER, 0, 0, 0},
      {15, GuiScriptAction::POST, 0x401, 7, -1, 0},
      {15, GuiScriptAction::POST, 123, 0xFFFFFFFFu, INT32_MIN, 0},
      {15, GuiScriptAction::POST, WM_COMMAND, 40012, 0, 0},
      {2000, GuiScriptAction::POST, WM_CLOSE, 0, 0, 0},
      {2000, GuiScriptAction::ANSWER, 0, 0, 0, IDYES},
      {5, GuiScriptAction::ANSWER, 0, 0, 0, 1234},
      {5, GuiScriptAction::POPUP, 0, 0, 0, 40141},
      {5, GuiScriptAction::POPUP, 0, 0, 0, 0},
      {5, GuiScriptAction::MENU_DUMP, 0, 0, 0, 0},
  };
  ASSERT_EQ(actions.size(), std::size(expected));
  for (size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].after_ms, expected[i].after_ms) << i;
    EXPECT_EQ(actions[i].kind, expected[i].kind) << i;
    EXPECT_EQ(actions[i].message, expected[i].message) << i;
    EXPECT_EQ(actions[i].wparam, expected[i].wparam) << i;
    EXPECT_EQ(actions[i].lparam, expected[i].lparam) << i;
    EXPECT_EQ(actions[i].answer, expected[i].answer) << i;
  }
  // A dialog action is the rest of its line, inner spaces kept.
  ASSERT_TRUE(gui_parse_script("after 3  dialog text 20 a  b \r\n", &actions, &line, &error)) << error;
  // The list held ten actions from the script before, so a size of one shows that parsing replaces
  // its contents.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, GuiScriptAction::DIALOG);
  EXPECT_EQ(actions[0].after_ms, 3u);
  // The text starts at the first word after "dialog" and ends at the last one: the blank and the
  // carriage return at the end go, the two blanks between a and b stay.
  EXPECT_EQ(actions[0].path, "text 20 a  b");
  // So is a screenshot's path.
  ASSERT_TRUE(gui_parse_script("after 9 screenshot /tmp/a b.bmp \n", &actions, &line, &error)) << error;
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, GuiScriptAction::SCREENSHOT);
  EXPECT_EQ(actions[0].after_ms, 9u);
  EXPECT_EQ(actions[0].path, "/tmp/a b.bmp");
}

// The one action of a one-line script.
GuiScriptAction parse_one(const std::string& text) {
  std::vector<GuiScriptAction> actions;
  int line = 0;
  std::string error;
  EXPECT_TRUE(gui_parse_script(text, &actions, &line, &error)) << text << ": " << error;
  EXPECT_EQ(actions.size(), 1u) << text;
  // The expectation above does not leave the function when it fails, so an empty list must not be
  // indexed.
  return actions.empty() ? GuiScriptAction{} : actions[0];
}

// The file answers: the path is the rest of the line, less a last word
// "readonly" that checks the read-only box.
TEST(GuiScript, FileAnswersAndTheReadOnlyBox) {
  struct Case {
    std::string line;
    std::string path;
    bool read_only;
  };
  // "readonly" counts as the switch only as a separate last word with a path before it. Alone it
  // is the path itself, and as the end of a longer word it belongs to the name.
  const Case cases[] = {
      {"answer-file /tmp/a b.d88", "/tmp/a b.d88", false},
      {"answer-file /tmp/a b.d88 readonly", "/tmp/a b.d88", true},
      {"answer-file /tmp/a.d88   readonly  ", "/tmp/a.d88", true},
      {"answer-file readonly", "readonly", false},
      {"answer-file /tmp/areadonly", "/tmp/areadonly", false},
  };
  for (const Case& c : cases) {
    GuiScriptAction action = parse_one(c.line);
    EXPECT_EQ(action.kind, GuiScriptAction::ANSWER_FILE);
    EXPECT_EQ(action.path, c.path) << c.line;
    EXPECT_EQ(action.read_only, c.read_only) << c.line;
  }
}

TEST(GuiScript, CdLinesNameADriveAndAnImage) {
  std::vector<GuiScriptAction> actions;
  int line = 0;
  std::string error;
  ASSERT_TRUE(gui_parse_script("cd-insert q  discs/my game.cue \nafter 5 cd-eject R\n", &actions, &line, &error))
      << error;
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].kind, GuiScriptAction::CD_INSERT);
  // The drive letter is stored as its distance from A, and a small letter counts like a capital: q
  // gives 16 and R gives 17.
  EXPECT_EQ(actions[0].answer, 16);
  EXPECT_EQ(actions[0].path, "discs/my game.cue");
  EXPECT_EQ(actions[1].kind, GuiScriptAction::CD_EJECT);
  EXPECT_EQ(actions[1].answer, 17);
  EXPECT_EQ(actions[1].after_ms, 5u);
}

TEST(GuiScript, ReportsTheBadLine) {
  struct Case {
    std::string text;
    int line;
    std::string reason_has;
  };
  const Case cases[] = {
      {"jump 5\n", 1, "unknown action"},
      {"# fine\n\nclose\npost\n", 4, "needs a message"},
      {"post WM_NOPE\n", 1, "unknown message"},
      {"post WM_USER 1 2 3\n", 1, "too many"},
      {"post WM_USER x\n", 1, "bad number"},
      {"post WM_USER 1 0x100000000\n", 1, "bad number"},
      {"command\n", 1, "needs an id"},
      {"command 12abc\n", 1, "bad number"},
      {"close now\n", 1, "too many"},
      {"answer\n", 1, "needs an id"},
      {"answer MAYBE\n", 1, "bad answer"},
      {"answer 1 2\n", 1, "too many"},
      {"close\nafter 10\n", 2, "'after' needs"},
      {"after soon close\n", 1, "bad time"},
      {"after -5 close\n", 1, "bad time"},
      {"after 0x close\n", 1, "bad time"},
      {"after 10 after 10 close\n", 1, "unknown action"},
      {"dialog\n", 1, "needs an action"},
      {"popup\n", 1, "needs an id"},
      {"popup 0\n", 1, "bad popup answer"},
      {"popup later\n", 1, "bad popup answer"},
      {"menu show\n", 1, "only 'dump'"},
      {"cd-insert\n", 1, "needs a drive letter"},
      {"cd-insert QR a.iso\n", 1, "needs a drive letter"},
      {"cd-insert Q\n", 1, "needs a path"},
      {"cd-eject Q now\n", 1, "too many"},
      {"screenshot\n", 1, "needs a path"},
      {"wait\n", 1, "'wait' knows"},
      {"wait halt now\n", 1, "'wait' knows"},
      {"wait time\n", 1, "'wait' knows"},
      {"wait time soon\n", 1, "bad time"},
      {"wait log\n", 1, "'wait' knows"},
      {"wait log print 0\n", 1, "bad count"},
      {"wait log print 2 3\n", 1, "'wait' knows"},
      {"wait line print\n", 1, "'wait' knows"},
  };
  for (const Case& c : cases) {
    std::vector<GuiScriptAction> actions;
    int line = 0;
    std::string error;
    EXPECT_FALSE(gui_parse_script(c.text, &actions, &line, &error)) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
    // Only a part of the reason is compared, so the wording around it may change.
    EXPECT_NE(error.find(c.reason_has), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(GuiScript, WaitLinesNameWhatTheyWaitFor) {
  struct Case {
    std::string line;
    GuiScriptWait wait;
    // Depends on the kind of wait: emulated milliseconds for a time, a number of lines for the
    // log. That number is 1 when the script gives none, and 0x18 is read as 24.
    uint32_t wait_for;
    // Compared with the action's path. For a whole line it holds the kind and the fields joined by
    // tabs, the form a line has in the log.
    std::string kind;
  };
  const Case cases[] = {
      {"wait halt", GuiScriptWait::HALT, 0, ""},
      {"wait time 2500", GuiScriptWait::TIME, 2500, ""},
      {"wait log print", GuiScriptWait::LOG, 1, "print"},
      {"wait log print 0x18", GuiScriptWait::LOG, 24, "print"},
      {"wait line lamp 4 1", GuiScriptWait::LINE, 1, "lamp\t4\t1"},
  };
  for (const Case& c : cases) {
    GuiScriptAction action = parse_one(c.line);
    EXPECT_EQ(action.kind, GuiScriptAction::WAIT) << c.line;
    EXPECT_EQ(action.wait, c.wait) << c.line;
    EXPECT_EQ(action.wait_for, c.wait_for) << c.line;
    EXPECT_EQ(action.path, c.kind) << c.line;
  }
}

// The machine's answer to the script's `wait` lines, as the test sets it.
std::atomic<bool> machine_ready;
// How often the script has asked. The test sets it back to 0 before the next wait, to notice a new
// question.
std::atomic<int> wait_asked;
GuiScriptWait wait_what;
uint32_t wait_ms;
bool test_wait_handler(GuiScriptWait what, uint32_t emulated_ms) {
  wait_what = what;
  wait_ms = emulated_ms;
  // Counted last, after the arguments are stored, since script_asked takes a count above 0 as the
  // sign that they are there.
  ++wait_asked;
  return machine_ready;
}

// Waits (at most a minute) until the script has asked the machine.
bool script_asked() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (wait_asked == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // False when the minute ran out without a question.
  return wait_asked > 0;
}

// A wait line asks the machine only once the window has handled the lines
// before it, and the line after it comes only once the machine says yes
// (or the log holds the lines).
TEST(GuiScript, AWaitLineHoldsTheLinesAfterItUntilItsConditionHolds) {
  TempFolder folder;
  setenv("RYT_HEADLESS_LOG", folder.file("log.txt").c_str(), 1);
  use_script(folder,
             "command 1\nwait time 250\ncommand 2\nwait halt\ncommand 3\nwait log print 2\ncommand 4\n"
             "wait line print 44\ncommand 5\n");
  // Set before gui_init starts the script, so that the first wait does not find an answer from
  // elsewhere.
  machine_ready = false;
  wait_asked = 0;
  gui_set_script_wait_handler(test_wait_handler);
  gui_init();
  WindowHandle main = make_window("TestClass", "RYT");
  GuiMessage m;
  ASSERT_TRUE(wait_for_message(&m, 60000));
  EXPECT_EQ(m.message, WM_COMMAND);
  EXPECT_EQ(m.wparam, 1u);
  // The command has been taken from the queue but not dispatched, so the window has not handled it
  // yet.
  EXPECT_EQ(wait_asked, 0) << "asked before the command before was handled";
  gui_dispatch_message(m);
  // Behind the command, the script's own mark: the machine is asked after it.
  ASSERT_TRUE(wait_for_message(&m, 60000));
  // The mark travels through the same queue as the commands. Once it is taken, the messages posted
  // before it have been taken as well.
  EXPECT_EQ(m.message, WM_NULL);
  gui_dispatch_message(m);
  ASSERT_TRUE(script_asked());
  EXPECT_EQ(wait_what, GuiScriptWait::TIME);
  EXPECT_EQ(wait_ms, 250u);
  EXPECT_FALSE(gui_peek_message(&m, false)) << "went on before the machine said yes";
  machine_ready = true;
  ASSERT_TRUE(wait_for_message(&m, 60000));
  EXPECT_EQ(m.wparam, 2u);
  // Both are set back before the window goes on. Otherwise the old yes would let the coming "wait
  // halt" through, and the old count would look like a new question.
  machine_ready = false;
  wait_asked = 0;
  gui_dispatch_message(m);
  ASSERT_TRUE(wait_for_message(&m, 60000));
  EXPECT_EQ(m.message, WM_NULL);
  ASSERT_TRUE(script_asked());
  EXPECT_EQ(wait_what, GuiScriptWait::HALT);
  // The machine still says no, so command 3 must not be in the queue.
  EXPECT_FALSE(gui_peek_message(&m, false));
  machine_ready = true;
  ASSERT_TRUE(wait_for_message(&m, 60000));
  EXPECT_EQ(m.wparam, 3u);
  // Logged before the script's mark is taken, and it still counts: with "42" below it makes the
  // two print lines that "wait log print 2" asks for.
  gui_log_effect("print", "41");
  ASSERT_TRUE(wait_for_message(&m, 60000));
  EXPECT_EQ(m.message, WM_NULL);
  gui_log_effect("print", "42");
  ASSERT_TRUE(wait_for_message(&m, 60000));
  EXPECT_EQ(m.wparam, 4u);
  EXPECT_EQ(m.window, main);
  gui_dispatch_message(m);
  ASSERT_TRUE(wait_for_message(&m, 60000));
  EXPECT_EQ(m.message, WM_NULL);
  gui_dispatch_message(m);
  // "wait line" needs this very line, logged after the wait began, so it comes after the mark has
  // been dispatched.
  gui_log_effect("print", "44");
  ASSERT_TRUE(wait_for_message(&m, 60000));
  EXPECT_EQ(m.wparam, 5u);
  gui_shutdown();
  // Takes the handler out again, so that a later script does not ask this test's variables.
  gui_set_script_wait_handler(nullptr);
  unsetenv("RYT_HEADLESS_SCRIPT");
  unsetenv("RYT_HEADLESS_LOG");
}

// A wait that never ends ends the run with status 2, naming the line; lines
// of the log of another kind do not count.
TEST(GuiScript, AWaitInVainEndsTheProgramWithStatus2) {
  TempFolder folder;
  setenv("RYT_HEADLESS_LOG", folder.file("log.txt").c_str(), 1);
  use_script(folder, "wait log print 2\ncommand 7\n");
  // The limit is shared by the process. The child processes below inherit the 300 ms, and the old
  // value is put back at the end.
  uint32_t limit = gui_script_wait_limit_ms;
  gui_script_wait_limit_ms = 300;
  // The child logs one print line and two of another kind, so the count stays at 1 of 2. It would
  // leave with status 0 only if the loop ended, for instance because command 7 arrived, and that
  // would fail the test.
  EXPECT_EXIT(
      {
        gui_init();
        make_window("TestClass", "RYT");
        gui_log_effect("print", "41");
        gui_log_effect("status", "x");
        gui_log_effect("status", "y");
        GuiMessage m;
        while (gui_get_message(&m) && m.message != WM_COMMAND) gui_dispatch_message(m);
        std::_Exit(0);
      },
      testing::ExitedWithCode(2), "'wait log print 2' did not hold within 300 ms");
  // A line waited for counts only when logged after the wait began, and
  // only with all its fields.
  use_script(folder, "wait line print 41\ncommand 7\n");
  // Here the right line is logged before the window exists. What the loop logs later comes close
  // but must not count: one line has a field too many, the other has the wrong kind.
  EXPECT_EXIT(
      {
        gui_init();
        gui_log_effect("print", "41");
        make_window("TestClass", "RYT");
        GuiMessage m;
        while (gui_get_message(&m) && m.message != WM_COMMAND) {
          // Dispatched first, so that the lines logged next come after the message that the script
          // put into the queue.
          gui_dispatch_message(m);
          gui_log_fields("print", {"41", "42"});
          gui_log_effect("status", "41");
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(2), "'wait line print 41' did not hold within 300 ms");
  gui_script_wait_limit_ms = limit;
  unsetenv("RYT_HEADLESS_SCRIPT");
  unsetenv("RYT_HEADLESS_LOG");
}

TEST(GuiScript, BadScriptEndsTheProgramWithStatus2) {
  TempFolder folder;
  use_script(folder, "close\nfly away\n");
  // The bad line ends the program inside gui_init, with its number and the unknown word on the
  // error output; the valid line before it does not help.
  EXPECT_EXIT(gui_init(), testing::ExitedWithCode(2), "RYT_HEADLESS_SCRIPT:2: unknown action 'fly'");
  unsetenv("RYT_HEADLESS_SCRIPT");
}

TEST(GuiScript, PostsCommandAndCloseToTheMainWindow) {
  TempFolder folder;
  // The close line comes first in the file but is due later.
  use_script(folder, "after 60 close\nafter 30 command 40012\n");
  gui_init();
  auto start = std::chrono::steady_clock::now();
  // By the time the window exists both lines are overdue, at 30 and 60 ms. They must have waited
  // for it and still come in the order of their times, not together or in file order.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the window comes late
  WindowHandle main = make_window("TestClass", "RYT");
  GuiMessage m;
  ASSERT_TRUE(wait_for_message(&m, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(m.window, main);
  EXPECT_EQ(m.message, WM_COMMAND);
  EXPECT_EQ(m.wparam, 40012u);
  EXPECT_EQ(m.lparam, 0);
  ASSERT_TRUE(wait_for_message(&m, 10000));
  EXPECT_EQ(m.message, WM_CLOSE);
  // The default procedure answers the close by destroying the window, as it would for a user's
  // close.
  gui_dispatch_message(m);
  EXPECT_FALSE(gui_is_window(main));
  gui_shutdown();
  unsetenv("RYT_HEADLESS_SCRIPT");
}

// The lines run by time, a line without `after` right after the line
// before it, lines of one time in the order written: the order the script
// runs its actions in. The scripts are only read and put in that order,
// never run: their times are data, and no time passes here.
TEST(GuiScript, AnUntimedLineRunsAfterTheLineBeforeIt) {
  struct Case {
    std::string script;
    std::vector<std::string> ran;
  };
  // In the third case commands 1 and 2 both have time 2, since the second inherits it, command 3
  // has time 1 and the close has 2. Sorting by time moves command 3 to the front and leaves the
  // other three as written.
  const Case cases[] = {
      {"after 2 screenshot a.bmp\nscreenshot b.bmp\nafter 3 close\n", {"shot a.bmp", "shot b.bmp", "close"}},
      {"after 2 command 1\nclose\n", {"command 1", "close"}},
      {"after 2 command 1\ncommand 2\nafter 1 command 3\nafter 2 close\n",
       {"command 3", "command 1", "command 2", "close"}},
      {"command 1\ncommand 2\nclose\n", {"command 1", "command 2", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<GuiScriptAction> actions;
    int line = 0;
    std::string error;
    ASSERT_TRUE(gui_parse_script(c.script, &actions, &line, &error)) << line << ": " << error;
    gui_script_running_order(&actions);
    std::vector<std::string> ran;
    // Turns the actions into short words, so that a failure shows the order in a readable form.
    for (const GuiScriptAction& action : actions) {
      if (action.kind == GuiScriptAction::SCREENSHOT) ran.push_back("shot " + action.path);
      if (action.kind == GuiScriptAction::POST && action.message == WM_CLOSE) ran.push_back("close");
      if (action.kind == GuiScriptAction::POST && action.message == WM_COMMAND)
        ran.push_back("command " + std::to_string(action.wparam));
    }
    EXPECT_EQ(ran, c.ran);
  }
}

// The script runs its actions in that order: a screenshot is logged before
// the script posts the line after it, and the window takes the commands and
// the close as posted.
TEST(GuiScript, TheScriptRunsItsLinesInTheirOrder) {
  TempFolder folder;
  // No line has a time, so nothing but their order in the file decides which comes first.
  use_script(folder, "screenshot " + folder.file("a.bmp") + "\ncommand 1\ncommand 2\nclose\n");
  setenv("RYT_HEADLESS_LOG", folder.file("log.txt").c_str(), 1);
  gui_init();
  make_window("TestClass", "RYT");
  GuiMessage m;
  // Runs until the close has been handled. The test writes its own "ran" lines into the log that
  // also receives the script's screenshot lines, so a single file shows the order of both.
  for (bool closed = false; !closed;) {
    ASSERT_TRUE(wait_for_message(&m, 60000));
    closed = m.message == WM_CLOSE;
    if (closed) gui_log_effect("ran", "close");
    if (m.message == WM_COMMAND) gui_log_effect("ran", "command " + std::to_string(m.wparam));
    gui_dispatch_message(m);
  }
  gui_shutdown();
  unsetenv("RYT_HEADLESS_SCRIPT");
  unsetenv("RYT_HEADLESS_LOG");
  std::vector<std::string> ran;
  std::istringstream log(read_file(folder / "log.txt"));
  for (std::string line; std::getline(log, line);) {
    // Finding the prefix at position 0 means that the line starts with it; the 4 characters cut
    // off are "ran" and the tab.
    if (line.rfind("ran\t", 0) == 0) ran.push_back(line.substr(4));
    // Keeps just the file name, since the folder differs from run to run.
    if (line.rfind("screenshot\t", 0) == 0) ran.push_back("shot " + line.substr(line.rfind('/') + 1));
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"shot a.bmp", "command 1", "command 2", "close"}));
}

TEST(GuiScript, ShutdownStopsAWaitingScript) {
  TempFolder folder;
  // Ten minutes ahead, so a shutdown that waited for the line would go far past the limit of 30
  // seconds below.
  use_script(folder, "after 600000 close\n");
  gui_init();
  auto start = std::chrono::steady_clock::now();
  gui_shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  unsetenv("RYT_HEADLESS_SCRIPT");
}

// In a process of its own, whose one thread installs the signals as the
// program does before it starts any: a thread another test left behind
// (one that has told its end but not yet gone) would take a signal sent to
// the process with its default action.
TEST(GuiSignals, TerminationSignalsCloseTheMainWindow) {
  // Status 1 means that the SIGTERM did not arrive as a close for the main window, status 2 that
  // the SIGINT did not. The first close is taken but not dispatched, so the window still exists
  // for the second.
  EXPECT_EXIT(
      {
        gui_install_close_signals();
        kill(getpid(), SIGTERM);  // before the main window: kept until it exists
        WindowHandle main = make_window();
        GuiMessage m;
        if (!wait_for_message(&m, 10000) || m.window != main || m.message != WM_CLOSE) std::_Exit(1);
        kill(getpid(), SIGINT);
        if (!wait_for_message(&m, 10000) || m.message != WM_CLOSE) std::_Exit(2);
        gui_shutdown();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(GuiFind, FindsWindowsOfThisProcess) {
  // With no desktop named, the search covers the windows of this process alone.
  unsetenv("RYT_HEADLESS_DESKTOP");
  EXPECT_EQ(gui_find_window("Ryt"), 0u);
  WindowHandle main = make_window("Ryt", "RYT here");
  // A child of the same class: the search must return the top-level window and not this one.
  make_window("Ryt", "", main);
  EXPECT_EQ(gui_find_window("Ryt"), main);
  EXPECT_EQ(gui_get_window_text(gui_find_window("Ryt")), "RYT here");
  EXPECT_EQ(gui_find_window("Other"), 0u);
}

// A process on a desktop with one "Ryt" window, until told to end.
struct WindowProcess {
  // Stays -1 when the process could not be started, which is how the tests notice it.
  pid_t pid = -1;
  int hold_fd = -1;  // closing it ends the process
};

// Forks a child that opens the window, reports over one pipe and then blocks on the other. Returns
// only once the window exists or the start has failed, so the caller can search for it right away.
WindowProcess start_window_process(const std::string& desktop, const std::filesystem::path& log) {
  // Over the first pipe the child sends one byte when its window is up or has failed; the second
  // carries no data and is there to be closed.
  int ready[2], hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // The child must give up its own copy of the write end. While it held one, its read below
    // would not see the end of the pipe.
    close(hold[1]);
    // Set in the child, so the caller's own desktop and log stay as they were.
    setenv("RYT_HEADLESS_DESKTOP", desktop.c_str(), 1);
    setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
    gui_init();
    gui_register_class(WindowClass{"Ryt", recording_proc, 0, 0, 0});
    WindowHandle window = gui_create_window("Ryt", "RYT test", 0, 0, 0, 640, 480, 0);
    // 'r' reports a window, 'x' that none could be made.
    char byte = window ? 'r' : 'x';
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    // Blocks until the parent closes its end or dies; either way read returns 0 and the child
    // shuts down.
    while (read(hold[0], &byte, 1) > 0) {
    }
    gui_shutdown();
    // Leaves without running the exit handlers or flushing the output buffers copied from the test
    // program.
    _exit(0);
  }
  // The parent's copy of the write end has to go, or the read below would hang if the child died
  // before reporting.
  close(ready[1]);
  close(hold[0]);
  char byte = 0;
  bool up = read(ready[0], &byte, 1) == 1 && byte == 'r';
  close(ready[0]);
  if (!up) {
    // Lets a child that reported 'x' leave its read loop, so that the wait on the next line comes
    // to an end.
    close(hold[1]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid, hold[1]};
}

int end_window_process(const WindowProcess& process) {
  // Closed before the wait: the child ends only when this happens, so the other order would block
  // for good.
  close(process.hold_fd);
  int status = 0;
  waitpid(process.pid, &status, 0);
  // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS.
  return status;
}

TEST(GuiFind, FindsTheWindowOfAnotherProcessOnTheSameDesktop) {
  TempFolder folder;
  // The process id keeps test runs going on at the same time apart. The colon and the slash check
  // that a desktop name may hold characters that are special in a path.
  std::string desktop = "gui-test-" + std::to_string(getpid()) + ":0/x";
  WindowProcess twin = start_window_process(desktop, folder / "twin.log");
  ASSERT_GT(twin.pid, 0);

  setenv("RYT_HEADLESS_DESKTOP", desktop.c_str(), 1);
  WindowHandle found = gui_find_window("Ryt");
  ASSERT_NE(found, 0u);
  // The handle stands for a window of the other process, so it is not one of this process's
  // windows, although reading its text and bringing it to the front work.
  EXPECT_FALSE(gui_is_window(found));
  EXPECT_EQ(gui_get_window_text(found), "RYT test");
  EXPECT_TRUE(gui_set_foreground_window(found));
  // The line appears in the twin's log, so the request was carried out over there. The twin is
  // still running, which means that it had written the line out by the time the call returned.
  EXPECT_EQ(read_file(folder / "twin.log"), "title\tRYT test\nforeground\tRYT test\n");
  EXPECT_EQ(gui_find_window("Other"), 0u);

  // A different name is a different desktop: the twin still runs but cannot be seen from there.
  setenv("RYT_HEADLESS_DESKTOP", (desktop + "-elsewhere").c_str(), 1);
  EXPECT_EQ(gui_find_window("Ryt"), 0u);
  unsetenv("RYT_HEADLESS_DESKTOP");
  EXPECT_EQ(gui_find_window("Ryt"), 0u);

  int status = end_window_process(twin);
  // The twin ended by itself with status 0, after its own shutdown, and was not killed by a
  // signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // After it ended, nobody answers.
  setenv("RYT_HEADLESS_DESKTOP", desktop.c_str(), 1);
  EXPECT_EQ(gui_find_window("Ryt"), 0u);
  unsetenv("RYT_HEADLESS_DESKTOP");
}

TEST(GuiFind, ANewProcessTakesOverTheSocketOfOneThatDied) {
  TempFolder folder;
  std::string desktop = "gui-test-stale-" + std::to_string(getpid());
  WindowProcess first = start_window_process(desktop, folder / "first.log");
  ASSERT_GT(first.pid, 0);
  // This signal cannot be caught, so the child gets no chance to clean up.
  kill(first.pid, SIGKILL);  // leaves its socket file behind
  // Waits for the killed process, so that it is really gone before the search.
  end_window_process(first);

  setenv("RYT_HEADLESS_DESKTOP", desktop.c_str(), 1);
  // The name is still there, but nobody answers behind it; the search must come back with nothing
  // rather than hang or fail.
  EXPECT_EQ(gui_find_window("Ryt"), 0u);
  // Same desktop name as before, so the new process has to put its own socket in the place of the
  // dead one.
  WindowProcess second = start_window_process(desktop, folder / "second.log");
  ASSERT_GT(second.pid, 0);
  WindowHandle found = gui_find_window("Ryt");
  EXPECT_NE(found, 0u);
  EXPECT_EQ(gui_get_window_text(found), "RYT test");
  end_window_process(second);
  unsetenv("RYT_HEADLESS_DESKTOP");
}

}  // namespace
}  // namespace gui_test
