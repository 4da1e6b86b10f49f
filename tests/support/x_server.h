// A virtual X server of a test's own, which it can take away. It does not
// reset when the program's first look at it ends (-noreset), or the
// program's next connection could meet the reset and find no display.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

struct XServer {
  int pid = -1;
  std::string display;
};

inline XServer start_x_server() {
  XServer server;
  FILE* out =
      popen("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>&1 >/dev/null 2>&1 & echo pid $!", "r");
  if (!out) return server;
  char line[64];
  while ((server.pid < 0 || server.display.empty()) && std::fgets(line, sizeof line, out)) {
    int number = 0;
    if (std::sscanf(line, "pid %d", &number) == 1) {
      server.pid = number;
    } else if (std::sscanf(line, "%d", &number) == 1) {
      server.display = ":" + std::to_string(number);
    }
  }
  pclose(out);
  return server;
}

// Whether the server has ended (and with it every connection to it): no
// longer there, or a zombie nobody has reaped yet.
inline bool x_server_ended(const XServer& server) {
  std::ifstream stat("/proc/" + std::to_string(server.pid) + "/stat");
  std::string pid, name, state;
  if (!(stat >> pid >> name >> state)) return true;
  return state == "Z" || state == "X";
}
