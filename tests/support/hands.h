// A person's hands on a real window, beside the test's own thread (which
// pumps the window, or waits for the program that shows it): they wait for
// what they answer to (the window shown, a log line, the window drawn) and
// act with xdotool, real input as the X server takes it from a person.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// How many times a window is let be drawn after an action before the hands
// take the action as missed and give it again: a program answers within a
// few of its frames, however slowly it draws them.
constexpr int MISSED_AFTER_DRAWINGS = 30;

class Hands {
 public:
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
  bool file_holds(const std::filesystem::path& file, const std::function<bool()>& holds);

  // Waits until holds() is true, looking again each time the X server says a
  // window changed (drawn, among others), or until the server has said so
  // `times` times with holds() still false: false then, or when the hands
  // are stopped.
  bool holds_within_drawings(const std::function<bool()>& holds, int times);

  // Lets the window be drawn `times` times (a key held over as many frames
  // of a program that reads the keys' state once a frame); false when the
  // hands are stopped first.
  bool drawn(int times) {
    return !holds_within_drawings([] { return false; }, times) && !stopped();
  }

  // xdotool with the C locale, so that key names mean the same keys
  // everywhere. Given while the hands are stopping too, so that what they
  // hold is let go; nothing acts once they are joined.
  void act(const std::string& arguments);

  bool stopped() const { return stop_; }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::filesystem::path watched_;  // the file a wait of the hands watches
  std::thread thread_;
};
