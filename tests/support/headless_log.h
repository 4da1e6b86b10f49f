// The headless layer started for one test with a log (and optionally a
// script), so the test can read the effects the program recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "support/temp_folder.h"

class HeadlessLog {
 public:
  explicit HeadlessLog(const std::string& script = "") {
    if (!script.empty()) {
      write_file(folder_ / "script.txt", script);
      setenv("RYT_HEADLESS_SCRIPT", folder_.file("script.txt").c_str(), 1);
    }
    setenv("RYT_HEADLESS_LOG", folder_.file("log.txt").c_str(), 1);
    gui_init();
  }
  ~HeadlessLog() { stop(); }
  HeadlessLog(const HeadlessLog&) = delete;
  HeadlessLog& operator=(const HeadlessLog&) = delete;

  // Closes the log; the lines stay readable.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    gui_shutdown();
    unsetenv("RYT_HEADLESS_LOG");
    unsetenv("RYT_HEADLESS_SCRIPT");
  }

  // The log file, for a reader while it is written.
  std::string path() const { return folder_.file("log.txt"); }

  // The text of every line of this kind, in order (after stop()).
  std::vector<std::string> lines(const std::string& kind) const {
    std::vector<std::string> out;
    std::istringstream in(read_file(folder_ / "log.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(kind + "\t", 0) == 0) out.push_back(line.substr(kind.size() + 1));
    }
    return out;
  }

 private:
  TempFolder folder_;
  bool stopped_ = false;
};
