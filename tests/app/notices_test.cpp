// The boxes of failures: told from any thread without waiting, shown by
// the GUI thread together at its next look at its messages, a failed save
// once per run and file, and the reasons in the user's words.
#include "app/notices.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app.h"
#include "support/headless_log.h"
#include "support/interface_language.h"

namespace notices_test {
namespace {

class Notices : public testing::Test {
 protected:
  void SetUp() override { app_notices_reset_for_test(); }
  void TearDown() override { app_notices_reset_for_test(); }
  InterfaceLanguage english_{1};
};

TEST_F(Notices, ReasonsInTheUsersWords) {
  struct Case {
    std::error_code error;
    int english;
    std::string reason;
  };
  const Case cases[] = {
      {std::make_error_code(std::errc::permission_denied), 1,
       "Writing there is not permitted (the folder or the file is read-only)."},
      {std::make_error_code(std::errc::operation_not_permitted), 1,
       "Writing there is not permitted (the folder or the file is read-only)."},
      {std::make_error_code(std::errc::read_only_file_system), 1, "The disk is read-only."},
      {std::make_error_code(std::errc::no_space_on_device), 1, "The disk is full."},
      {std::make_error_code(std::errc::no_such_file_or_directory), 1, "The folder is not there (any more)."},
      {std::make_error_code(std::errc::resource_unavailable_try_again), 1, "Another program is using the file."},
      {std::make_error_code(std::errc::is_a_directory), 1, "A folder has that name."},
      {std::error_code(), 1, "The file could not be written."},
      // The rarer ones in the system's words.
      {std::make_error_code(std::errc::io_error), 1, std::make_error_code(std::errc::io_error).message() + "."},
      {std::make_error_code(std::errc::read_only_file_system), 0, "ディスクが読み取り専用です。"},
      {std::error_code(), 0, "ファイルを書き込めませんでした。"},
      // A filesystem error of the system's category is the same reason.
      {std::error_code(static_cast<int>(std::errc::no_space_on_device), std::system_category()), 1,
       "The disk is full."},
  };
  for (const Case& c : cases) {
    app_ui_english = c.english;
    EXPECT_EQ(app_write_failure_reason(c.error), c.reason) << c.error.message();
  }
}

// Told from other threads, nothing waits for the GUI thread; it shows what
// waits in one box when it next looks at its messages. A save is told once
// for its file in a run.
TEST_F(Notices, ToldFromAnyThreadShownTogetherOnceAFile) {
  HeadlessLog log;
  std::thread other([] {
    EXPECT_TRUE(app_save_failed("The settings could not be saved.", "/x/ryt.ini",
                                std::make_error_code(std::errc::read_only_file_system)));
    EXPECT_FALSE(app_save_failed("The settings could not be saved.", "/x/ryt.ini", std::error_code()));
    app_notice("Not a disk image file: /x/a.d88");
  });
  other.join();
  EXPECT_TRUE(app_save_failed("The backup RAM could not be saved.", "/x/cmos.dat", std::error_code()));
  GuiMessage message;
  gui_peek_message(&message, true);
  EXPECT_FALSE(app_save_failed("The backup RAM could not be saved.", "/x/cmos.dat", std::error_code()));
  app_show_notices();  // nothing waits any more
  log.stop();
  EXPECT_EQ(log.lines("box"),
            std::vector<std::string>{"RYT window\tThe settings could not be saved.\\n/x/ryt.ini\\nThe disk is "
                                     "read-only.\\n\\nNot a disk image file: /x/a.d88\\n\\nThe backup RAM could not "
                                     "be saved.\\n/x/cmos.dat\\nThe file could not be written."});
}

}  // namespace
}  // namespace notices_test
