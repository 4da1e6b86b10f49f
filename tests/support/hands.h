// A person's hands on a real window, beside the test's own thread (which
// pumps the window, or waits for the program that shows it): they wait for
// what they answer to (the window shown, a log line, the program's answer
// to pings) and act with xdotool, real input as the X server takes it from
// a person.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class Hands {
 public:
  // The longest any wait of the hands lasts: only a hung run meets it.
  static constexpr std::chrono::seconds LIMIT{180};
  // How long a program that has taken an act must have idled without its
  // answer before the hands take the act as missed (one that had not yet
  // drawn what was acted on) and give it again, as a person would: wall
  // time through which none of its threads was at work most of the time.
  // A program at work, however slowly, is let be.
  static constexpr std::chrono::seconds MISSED_AFTER{5};

  // Starts work on a thread of its own.
  explicit Hands(std::function<void(Hands&)> work);
  Hands(const Hands&) = delete;
  Hands& operator=(const Hands&) = delete;
  // Stops the hands: the wait they are in ends at once, they act no more,
  // and their thread is joined, so that nothing is left to act on a later
  // test's display.
  ~Hands();

  // The first shown window whose name matches (as x_window takes it); empty
  // when the hands are stopped or none showed within the limit.
  std::string window(const std::string& pattern);

  // Waits until holds() is true, looking again at each write to the file;
  // false when the hands are stopped or the limit came first.
  bool file_holds(const std::filesystem::path& file, const std::function<bool()>& holds,
                  std::chrono::seconds limit = LIMIT);

  // Waits until the program that shows the window has taken every event
  // sent before the call and come round its loop again, drawing what it
  // draws for them (x_program_caught_up): a key or button held meanwhile is
  // held in one of its frames. False when the hands are stopped first, or
  // the program did not answer.
  bool caught_up(const std::string& window);

  // Gives act once the program that shows the window has caught up (as a
  // person acts on what the window shows), then waits until holds() is
  // true, looking again at each write to the file. The act is given again,
  // as a person gives a missed click again, only once holds() is still
  // false after the program has idled through MISSED_AFTER and caught up
  // again. False when the hands are stopped, or holds() stayed false for
  // LIMIT.
  bool until(const std::string& window, const std::function<void()>& act, const std::filesystem::path& file,
             const std::function<bool()>& holds);

  // The program did what it must not, or did not do what it must: the
  // hands keep what went wrong for the test to say, and end the program
  // that shows the window, as a person ends a program gone wrong, so that
  // the run ends at once instead of at its own limits.
  void fail(const std::string& window, const std::string& what);
  // What fail() was told, empty while nothing went wrong.
  std::string failure();

  // xdotool with the C locale, so that key names mean the same keys
  // everywhere. Given while the hands are stopping too, so that what they
  // hold is let go; nothing acts once they are joined.
  void act(const std::string& arguments);

  bool stopped() const { return stop_; }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::filesystem::path watched_;  // the file a wait of the hands watches
  std::string failure_;
  std::thread thread_;
};
