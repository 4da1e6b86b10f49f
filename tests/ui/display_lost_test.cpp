// The X server of a run goes away (the session ended, the server was
// killed): the program ends at once and says why. One that lingered would
// keep the display's single-instance socket, and every later start on a
// display of that number would find it and give way.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "support/file_watch.h"
#include "support/run_program.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "support/x_server.h"
#include "ui/menu.h"

namespace display_lost_test {
namespace {

TEST(DisplaySdl, ARunWhoseXServerGoesEndsAtOnce) {
  SKIP_UNLESS_SDL_RUN();
  XServer server = start_x_server();
  ASSERT_GT(server.pid, 0);
  ASSERT_FALSE(server.display.empty());
  TempFolder folder;
  install_ryt_with_filler_roms(folder.path().string(), "[General]\r\nfirstboot=0\r\n");
  // The six monitors open on slow frames: the case that lingered.
  std::string script = "wait time 100\n";
  for (int n = 0; n < 6; ++n) script += "command " + std::to_string(MENU_CMD_MONITOR + n) + "\n";
  script += "monitor dump 5\n";
  write_file(folder / "script.txt", script);
  std::vector<std::string> env = sdl_run_env(folder.path().string(), "C");
  env.push_back("DISPLAY=" + server.display);
  env.push_back("RYT_SLOW_FRAMES=100");
  ProgramRun run = start_ryt(folder.path().string(), {}, env);
  std::string log_path = (folder / "headless.log").string();
  FileWatch written(log_path);
  bool monitors = wait_until([&] { return read_file(log_path).find("grid\t5\t") != std::string::npos; }, written);
  kill(server.pid, SIGTERM);
  // Not this process's child (its shell has gone): its end is a state.
  ASSERT_TRUE(wait_until([&] { return x_server_ended(server); }, std::chrono::seconds(60),
                         std::chrono::milliseconds(10)));
  ASSERT_TRUE(monitors) << read_file(log_path);
  ProgramResult result = wait_ryt(run, 120000);
  EXPECT_EQ(result.exit_status, 1) << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("ryt: the connection to the X display was lost\n"), std::string::npos)
      << result.stderr_text;
}

}  // namespace
}  // namespace display_lost_test
