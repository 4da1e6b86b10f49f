// The real-window tests: CTest runs each of them in the virtual X server and
// asks for the SDL backend (RYT_BACKEND=sdl); a run that does not ask, such
// as a plain run of the test program, skips them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool sdl_run_asked() {
  const char* backend = std::getenv("RYT_BACKEND");
  return backend && std::strcmp(backend, "sdl") == 0;
}

#define SKIP_UNLESS_SDL_RUN() \
  if (!sdl_run_asked()) GTEST_SKIP() << "a real-window test: CTest runs it in the virtual X server (RYT_BACKEND=sdl)"

// A real-window test driven as a person drives it: the virtual display, and
// xdotool for the hands.
#define SKIP_UNLESS_SDL_RUN_WITH_HANDS() \
  SKIP_UNLESS_SDL_RUN(); \
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)"; \
  ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "needs xdotool (tools/setup installs it)"
