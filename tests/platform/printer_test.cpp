/*
 * Drives the printer module through one sequence of calls, open, start document, write, end page,
 * end document, close, on two backends. The headless backend turns finished documents into
 * numbered files and can be told to fail at a chosen step. The real backend runs lpstat and lp,
 * which the last test replaces by shell scripts that record what they were given. Backend choice,
 * printer list and faults outlive a single job, so the fixture sets them back around each test.
 */
#include "platform/printer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/gui.h"
#include "support/temp_folder.h"

namespace printer_test {
namespace {

class PrinterTest : public testing::Test {
 protected:
  void SetUp() override {
    printer_use_real(false);
    printer_headless_reset();
  }
  void TearDown() override {
    printer_headless_reset();
    printer_use_real(false);
  }
};

TEST_F(PrinterTest, HeadlessDocumentsBecomeFilesAndLogLines) {
  TempFolder dir;
  std::string log = dir.file("log.txt");
  setenv("RYT_HEADLESS_LOG", log.c_str(), 1);
  gui_init();
  EXPECT_TRUE(printer_names().empty());
  EXPECT_EQ(printer_open("Laser"), nullptr);  // not in the list
  printer_headless_set_printers({"Laser", "Ink"});
  EXPECT_EQ(printer_names(), (std::vector<std::string>{"Laser", "Ink"}));
  printer_headless_set_folder(dir.path().string());
  PrinterJob* job = printer_open("Ink");
  ASSERT_NE(job, nullptr);
  EXPECT_FALSE(printer_write(job, "x", 1));  // no document yet
  ASSERT_TRUE(printer_start_document(job, "Pilvox raw print"));
  EXPECT_TRUE(printer_write(job, "abc", 3));
  // The test writes the form feed itself: printer_end_page adds no byte, since the file and the
  // logged count of 4 hold just "abc" and this one.
  EXPECT_TRUE(printer_write(job, "\x0C", 1));
  EXPECT_TRUE(printer_end_page(job));
  EXPECT_TRUE(printer_end_document(job));
  printer_close(job);
  // A document not ended leaves nothing behind.
  job = printer_open("Laser");
  ASSERT_TRUE(printer_start_document(job, "t"));
  printer_write(job, "lost", 4);
  printer_close(job);
  gui_shutdown();
  unsetenv("RYT_HEADLESS_LOG");
  EXPECT_EQ(read_file(dir.file("doc-1.prn")), "abc\x0C");
  EXPECT_FALSE(std::filesystem::exists(dir.file("doc-2.prn")));
  EXPECT_EQ(read_file(log), "spool\tInk\t4\n");
}

TEST_F(PrinterTest, HeadlessFailures) {
  TempFolder dir;
  printer_headless_set_printers({"P"});
  printer_headless_set_folder(dir.path().string());
  struct Case {
    PrinterHeadlessFaults faults;
    bool opens, starts, writes, ends;
  };
  // Each row switches on one fault. A failed write does not spoil the document: in the third row
  // ending it still succeeds.
  const Case cases[] = {
      {{true, false, false, false}, false, false, false, false},
      {{false, true, false, false}, true, false, false, false},
      {{false, false, true, false}, true, true, false, true},
      {{false, false, false, true}, true, true, true, false},
  };
  for (const Case& c : cases) {
    printer_headless_set_faults(c.faults);
    PrinterJob* job = printer_open("P");
    EXPECT_EQ(job != nullptr, c.opens);
    if (!job) continue;
    bool started = printer_start_document(job, "t");
    EXPECT_EQ(started, c.starts);
    // Without a started document the write and end columns are not looked at, as in the second
    // row.
    if (started) {
      EXPECT_EQ(printer_write(job, "a", 1), c.writes);
      EXPECT_EQ(printer_end_document(job), c.ends);
    }
    printer_close(job);
  }
}

// The real backend with lpstat and lp stand-ins first on PATH: the list
// from lpstat -e, and lp given its argument vector as is, the document on
// its standard input, its exit status the answer.
TEST_F(PrinterTest, RealBackendThroughLpstatAndLp) {
  TempFolder dir;
  std::string bin = dir.file("bin");
  std::filesystem::create_directory(bin);
  // Holds a blank, a semicolon, a command substitution and both kinds of quote. A shell that
  // parsed the name would run touch and create "pwned", which the end of the test looks for.
  std::string odd = "a b;$(touch " + dir.file("pwned") + ")'\"";
  // The odd name comes in through the environment, so the script text needs no quoting for it.
  write_file(bin + "/lpstat", "#!/bin/sh\n[ \"$1\" = -e ] || exit 3\nprintf 'Laser\\n%s\\n' \"$ODD_NAME\"\n");
  // $2 is the printer name after -d. All input is copied before the exit status is chosen, so even
  // a refused document has its arguments on record.
  write_file(bin + "/lp",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$LP_ARGS\"\ncat > \"$LP_INPUT\"\n"
             "[ \"$2\" = Laser ] || exit 1\n");
  chmod((bin + "/lpstat").c_str(), 0755);
  chmod((bin + "/lp").c_str(), 0755);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  // The old PATH stays behind bin because the lp script itself needs cat.
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  setenv("ODD_NAME", odd.c_str(), 1);
  setenv("LP_ARGS", dir.file("args").c_str(), 1);
  setenv("LP_INPUT", dir.file("input").c_str(), 1);
  printer_use_real(true);
  EXPECT_EQ(printer_names(), (std::vector<std::string>{"Laser", odd}));
  EXPECT_EQ(printer_open("Ink"), nullptr);
  PrinterJob* job = printer_open("Laser");
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(printer_start_document(job, "Pilvox raw print"));
  std::string document(10000, 'x');
  EXPECT_TRUE(printer_write(job, document.data(), document.size()));
  EXPECT_TRUE(printer_end_page(job));
  EXPECT_TRUE(printer_end_document(job));
  printer_close(job);
  EXPECT_EQ(read_file(dir.file("args")), "-d\nLaser\n-o\nraw\n-t\nPilvox raw print\n");
  EXPECT_EQ(read_file(dir.file("input")), document);
  // A name with shell characters reaches lp as one argument; lp's failure
  // is the document's.
  job = printer_open(odd);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(printer_start_document(job, "Pilvox raw print"));
  EXPECT_TRUE(printer_write(job, "z", 1));
  EXPECT_FALSE(printer_end_document(job));
  printer_close(job);
  EXPECT_EQ(read_file(dir.file("args")), "-d\n" + odd + "\n-o\nraw\n-t\nPilvox raw print\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
  // The environment belongs to the whole process: later tests would otherwise still find the
  // scripts first.
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace printer_test
