// vprn.: the capture and its display text (the test program's own copy),
// and plvprn's printer page: the printer list, Print Raw, the saves and
// the preview as the GDI log shows it.
#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/gdi.h"
#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/printer.h"
#include "plugins/pdx/framework/addon_ui_interfaces.h"
#include "plugins/pdx/printer/print_capture.h"
#include "plugins/pdx/printer/printer_capture.h"
#include "support/temp_folder.h"
#include "tests/pdx/pdx_fixture.h"

namespace capture_printer_test {
namespace {

// The same number finds both the component that adds the page and the running instance that takes
// the bytes.
constexpr uint32_t CAPTURE = 0x51;
constexpr int PRINTERS = 1203;
constexpr int PRINT_RAW = 1204;
constexpr int SAVE_AS = 1056;
constexpr int SAVE_RAW_AS = 1201;
constexpr int CLEAR = 1092;

// Takes ints so that bytes above 7Fh can be listed without a narrowing error, and so that a zero
// can stand in the middle, where a string literal would seem to end.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(PrintCapture, LinesEndAt256BytesAndAfterLineOrFormFeeds) {
  PrintCapture capture;
  // There is always an open line, so even an empty capture counts one.
  EXPECT_EQ(capture.line_count(), 1);
  for (int i = 0; i < 300; ++i) capture.append(static_cast<uint8_t>('a' + i % 26));
  EXPECT_EQ(capture.line_count(), 2);
  EXPECT_EQ(capture.line(0, false).size(), 256u);
  EXPECT_EQ(capture.line(1, false).size(), 44u);
  EXPECT_EQ(capture.changes(), 300u);
  // The form feed closes the 44-byte line as its 45th byte, and "x" with its line feed makes the
  // third line. The fourth is the open one, still empty.
  capture.append(0x0C);
  capture.append('x');
  capture.append(0x0A);
  EXPECT_EQ(capture.line_count(), 4);
  EXPECT_EQ(capture.line(1, false).back(), '\x0C');
  EXPECT_EQ(capture.line(2, false), "x\n");
  EXPECT_EQ(capture.line(3, false), "");
  // An index past the last line gives an empty text.
  EXPECT_EQ(capture.line(9, false), "");
  // Byte 298 is 'm', as 298 % 26 is 12. Only 303 bytes have been printed, so a request for 10
  // gives the 5 that are left.
  EXPECT_EQ(capture.raw(298, 10), "mn\x0Cx\n");
  capture.clear();
  EXPECT_EQ(capture.line_count(), 1);
  EXPECT_EQ(capture.size(), 0u);
}

// A guest printing forever fills the capture to its cap and no further:
// the rest is dropped with one notice, and clearing takes bytes again.
TEST(PrintCapture, FillsToItsCapThenDropsWithOneNotice) {
  PrintCapture capture;
  // Each line is 100 bytes with its line feed. The first loop prints as many whole lines as fit,
  // and the second fills the rest with 'y'; the later check for a final 'y' therefore needs a cap
  // that is not a multiple of 100.
  std::string line(99, 'x');
  line += '\n';
  // append answers whether it kept the byte, so the sum counts the bytes kept.
  size_t kept = 0;
  for (size_t lines = PRINT_CAPTURE_MAX / line.size(); lines > 0; --lines)
    for (char byte : line) kept += capture.append(static_cast<uint8_t>(byte));
  for (size_t i = kept; i < PRINT_CAPTURE_MAX; ++i) kept += capture.append('y');
  EXPECT_EQ(kept, PRINT_CAPTURE_MAX);
  // Capturing begins only now that the capture is full, so the text holds what the two dropped
  // bytes caused: one notice for both, though dropped() counts each.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(capture.append('z'));
  EXPECT_FALSE(capture.append('z'));
  std::string notices = testing::internal::GetCapturedStderr();
  EXPECT_EQ(notices, "vprn.: the print capture is full (" + std::to_string(PRINT_CAPTURE_MAX) +
                         " bytes); what is printed now is dropped until it is cleared\n");
  EXPECT_EQ(capture.size(), PRINT_CAPTURE_MAX);
  EXPECT_EQ(capture.dropped(), 2u);
  EXPECT_EQ(capture.raw(PRINT_CAPTURE_MAX - 1, 10), "y");
  capture.clear();
  EXPECT_EQ(capture.dropped(), 0u);
  EXPECT_TRUE(capture.append('a'));
}

TEST(PrintCapture, DisplayText) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // ESC K switches to kanji and ESC H back. Two JIS rows share one Shift-JIS lead byte: odd row
  // 21h uses the lower cells, 40h to 9Eh, and even row 7Eh the upper ones, ending in FCh. A single
  // byte left at the end in kanji mode is dropped. An invalid pair becomes two zero bytes and the
  // mode goes on, so the ESC H after 0Ah 30h still works.
  const Case cases[] = {
      {"kanji on", bytes_of({0x1B, 0x4B, 0x30, 0x21}), bytes_of({0x88, 0x9F})},
      {"kanji on and off", bytes_of({'A', 0x1B, 0x4B, 0x30, 0x21, 0x1B, 0x48, 'B', '\n'}),
       bytes_of({'A', 0x88, 0x9F, 'B', '\n'})},
      {"odd row, low and high cells", bytes_of({0x1B, 0x4B, 0x21, 0x21, 0x21, 0x7E, 0x7E, 0x7E}),
       bytes_of({0x81, 0x40, 0x81, 0x9E, 0xEF, 0xFC})},
      {"other ESC and FS pairs dropped", bytes_of({'a', 0x1B, 0x41, 'b', 0x1C, 0x26, 'c'}), "abc"},
      {"ESC at the line's end", bytes_of({'a', 0x1B}), "a"},
      {"FS at the line's end", bytes_of({'a', 0x1C}), "a"},
      {"a cut pair in kanji mode", bytes_of({0x1B, 0x4B, 0x30, 0x21, 0x30}), bytes_of({0x88, 0x9F})},
      {"an invalid pair", bytes_of({0x1B, 0x4B, 0x0A, 0x30, 0x1B, 0x48, 'z'}), bytes_of({0, 0, 'z'})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(print_display_text(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out) << c.name;
  }
  // A line is shown as displayed text of its own bytes.
  PrintCapture capture;
  for (char byte : bytes_of({'x', 0x1B, 0x4B, 0x30, 0x21, '\n'})) capture.append(static_cast<uint8_t>(byte));
  EXPECT_EQ(capture.line(0, true), bytes_of({'x', 0x88, 0x9F}));  // the line feed pairs away in kanji mode
}

// Every JIS X 0208 code the system's converter knows converts as it does.
TEST(PrintCapture, EveryJisPairMatchesTheSystemsConverter) {
  iconv_t convert = iconv_open("SHIFT_JIS", "EUC-JP");
  ASSERT_NE(convert, reinterpret_cast<iconv_t>(-1));
  int compared = 0;
  for (int first = 0x21; first <= 0x7E; ++first) {
    for (int second = 0x21; second <= 0x7E; ++second) {
      // EUC-JP is the JIS pair with the top bit set in both bytes, so 30h 21h is handed over as
      // B0h A1h.
      char in[2] = {static_cast<char>(first | 0x80), static_cast<char>(second | 0x80)};
      char out[8];
      // iconv moves these pointers and lowers the counts, so they must be set afresh for each
      // pair.
      char* in_at = in;
      char* out_at = out;
      size_t in_left = 2, out_left = sizeof out;
      // With null arguments iconv returns to its starting state, so a pair it refused cannot
      // affect the next one.
      iconv(convert, nullptr, nullptr, nullptr, nullptr);
      if (iconv(convert, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) || out_at - out != 2)
        continue;
      uint8_t ours[2];
      print_jis_to_sjis(static_cast<uint8_t>(first), static_cast<uint8_t>(second), ours);
      ASSERT_EQ(ours[0], static_cast<uint8_t>(out[0])) << std::hex << first << " " << second;
      ASSERT_EQ(ours[1], static_cast<uint8_t>(out[1])) << std::hex << first << " " << second;
      ++compared;
    }
  }
  iconv_close(convert);
  // Refused pairs are skipped, so a converter that knew nothing would pass the loop without one
  // comparison. Of the 94 * 94 = 8836 pairs, more than 6000 must have been compared.
  EXPECT_GT(compared, 6000);
  uint8_t none[2];
  // Either byte outside 21h to 7Eh gives two zero bytes; the OR of both is 0 only if each of them
  // is.
  print_jis_to_sjis(0x20, 0x21, none);
  EXPECT_EQ(none[0] | none[1], 0);
  print_jis_to_sjis(0x21, 0x7F, none);
  EXPECT_EQ(none[0] | none[1], 0);
}

// ---- plvprn's page ----

class VprnTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { gui_init(); }
  // The headless printer's faults, list and folder are shared by the whole program, so the state
  // is reset before each test as well as after it.
  void SetUp() override {
    printer_use_real(false);
    printer_headless_reset();
    printer_headless_set_folder(spool.path().string());
  }
  // Undoes the shared switches even when a test stopped half way, then closes the page while the
  // host it belongs to still exists.
  void TearDown() override {
    host_file_fail_replace(false);
    gui_set_dialog_driver(nullptr);
    printer_headless_reset();
    close_page();
  }
  // plvprn with the saved printer name, then its page made.
  void open(const std::string& saved, bool save_block = true) {
    if (save_block) {
      std::vector<uint8_t> block(saved.begin(), saved.end());
      block.push_back(0);
      block.push_back('z');  // after the zero: cut off
      host->settings()["printer"] = SettingsBlock{STREAM_TYPE_TEXT, block};
    }
    ASSERT_TRUE(host->load(pdx_path("plvprn")));
    page = static_cast<PageIface*>(host->component(CAPTURE)->add_pages(host->page_site()));
    ASSERT_NE(page, nullptr);
    window = page->create(0);
    ASSERT_NE(window, 0u);
  }
  // May be called twice, as after stored_name TearDown calls it again; that is why both members
  // are cleared. The window goes before the page, and the host then drops its list, which would
  // otherwise still name the freed page.
  void close_page() {
    if (window) gui_destroy_window(window);
    if (page) page->destroy(DESTROY_FREE);
    window = 0;
    page = nullptr;
    host->forget_pages();
  }
  // The page is closed and the host shut down before the settings are read, so this has to be the
  // last step with that host. The closing zero is part of what is returned.
  std::string stored_name() {
    close_page();
    host->shutdown();
    return std::string(host->settings()["printer"].bytes.begin(), host->settings()["printer"].bytes.end());
  }
  // Hands the bytes straight to the capture, one at a time and unchanged, control codes included.
  void print(const std::string& text) {
    auto* capture = static_cast<PrinterCapture*>(host->instance(CAPTURE));
    for (char byte : text) capture->put_byte(static_cast<uint8_t>(byte));
  }
  void click(int id) {
    // WM_COMMAND carries the notification in the high half of its parameter and the control's id
    // in the low half.
    gui_send_message(window, WM_COMMAND, static_cast<WParam>(BN_CLICKED << 16 | static_cast<uint32_t>(id)), 0);
  }
  // The messages shown while fn runs, each as "TEMPLATE TEXT"; questions
  // are answered with answer.
  std::vector<std::string> messages(const std::function<void()>& fn, int answer = IDOK) {
    std::vector<std::string> seen;
    // Runs once for each dialog shown and must press a button, or the code that opened the dialog
    // would keep waiting. It refers to the local list, so it is removed before the function
    // returns.
    gui_set_dialog_driver([&](WindowHandle d) {
      seen.push_back(std::to_string(gui_dialog_id(d)) + " " + gui_dlg_text(d, 2100));
      std::string error;
      gui_dialog_act(answer == IDOK ? "click 1" : "click 2", &error);
    });
    fn();
    gui_set_dialog_driver(nullptr);
    return seen;
  }

  // Declared before the host and so destroyed after it, which keeps the printers' folder there for
  // as long as the host lives.
  TempFolder spool;
  std::unique_ptr<PilvoxHost> host = std::make_unique<PilvoxHost>();
  PageIface* page = nullptr;
  WindowHandle window = 0;
};

TEST_F(VprnTest, ThePrinterList) {
  struct Case {
    std::vector<std::string> printers;
    std::string saved;
    std::vector<std::string> rows;
    int selected;
    std::string stored;
  };
  // Rows run from the last printer to the first, and names that differ only in case share one row,
  // so "b" and "B" show as "B". The saved name must match exactly: "b" selects nothing. The stored
  // value is compared only when the list is empty, since the other cases go on to choose row 2.
  const Case cases[] = {
      {{"A", "b", "B", "C"}, "B", {"C", "B", "A"}, 1, "B"},
      {{"A", "b", "B", "C"}, "b", {"C", "B", "A"}, -1, ""},
      {{}, "Laser", {}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    printer_headless_set_printers(c.printers);
    // Each case needs a fresh host with its own settings. The old one can be replaced because
    // stored_name has closed its page and shut it down.
    host = std::make_unique<PilvoxHost>();
    open(c.saved);
    std::vector<std::string> rows;
    for (int row = 0; row < gui_dlg_row_count(window, PRINTERS); ++row) {
      rows.push_back(gui_dlg_row_text(window, PRINTERS, row, 0));
      // Row data counts from 1, so no row has 0.
      EXPECT_EQ(gui_dlg_row_data(window, PRINTERS, row), row + 1);
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(gui_dlg_sel(window, PRINTERS), c.selected);
    EXPECT_EQ(gui_dlg_enabled(window, PRINT_RAW), c.selected >= 0);
    if (!c.rows.empty()) {
      // Setting the selection does not tell the page, so the notification a user's choice would
      // cause is sent by hand. Row 2 is "A", the first printer in the list.
      gui_dlg_set_sel(window, PRINTERS, 2);
      gui_send_message(window, WM_COMMAND, static_cast<WParam>(CBN_SELCHANGE << 16 | PRINTERS), 0);
      EXPECT_TRUE(gui_dlg_enabled(window, PRINT_RAW));
      EXPECT_EQ(stored_name(), std::string("A") + '\0');
    } else {
      EXPECT_EQ(stored_name(), c.stored + '\0');
    }
  }
}

TEST_F(VprnTest, PrintRawAndItsFailures) {
  printer_headless_set_printers({"Laser"});
  open("Laser");
  std::string document;
  // The values run from 0 to 250 and take in zeros, escapes and line feeds, none of which may be
  // changed on the way. As 251 is odd, the pattern does not line up with power-of-two blocks, so a
  // block lost or repeated would show.
  for (int i = 0; i < 10000; ++i) document += static_cast<char>(i % 251);
  print(document);
  EXPECT_TRUE(messages([&] { click(PRINT_RAW); }).empty());
  EXPECT_EQ(read_file(spool.file("doc-1.prn")), document);
  struct Case {
    PrinterHeadlessFaults faults;
    const char* text;
  };
  // The flags fail one step each. The third and the fourth end in the same message.
  const Case cases[] = {
      {{true, false, false, false}, "505 Cannot open printer"},
      {{false, true, false, false}, "505 Cannot start document"},
      {{false, false, true, false}, "505 Cannot write printer"},
      {{false, false, false, true}, "505 Cannot write printer"},
  };
  for (const Case& c : cases) {
    printer_headless_set_faults(c.faults);
    // The capture keeps its bytes after printing, so each click sends the same document again.
    EXPECT_EQ(messages([&] { click(PRINT_RAW); }), std::vector<std::string>{c.text});
  }
  printer_headless_set_faults({});
  printer_headless_set_printers({});  // gone since the page was made
  EXPECT_EQ(messages([&] { click(PRINT_RAW); }), std::vector<std::string>{"505 Cannot open printer"});
}

TEST_F(VprnTest, SavesAsTextAndRaw) {
  open("", false);
  std::string printed = bytes_of({'A', 0x1B, 0x4B, 0x30, 0x21, 0x1B, 0x48, '\r', '\n', 'B', 0x1C, 0x41, '\n'});
  print(printed);
  TempFolder dir;
  std::string text = dir.file("out.txt"), raw = dir.file("out.prn");
  gui_answer_file(text);
  EXPECT_TRUE(messages([&] { click(SAVE_AS); }).empty());
  // The text save converts the kanji and drops the escape pairs, but keeps the carriage return and
  // the line feeds.
  EXPECT_EQ(read_file(text), bytes_of({'A', 0x88, 0x9F, '\r', '\n', 'B', '\n'}));
  gui_answer_file(raw);
  EXPECT_TRUE(messages([&] { click(SAVE_RAW_AS); }).empty());
  EXPECT_EQ(read_file(raw), printed);

  // Replaced after "&OK"; kept after "&Cancel".
  write_file(raw, "old");
  gui_answer_file(raw);
  EXPECT_EQ(messages([&] { click(SAVE_RAW_AS); }, IDOK),
            std::vector<std::string>{"125 File alreay exists. Over write ?"});
  EXPECT_EQ(read_file(raw), printed);
  // A save over a file that fails keeps the old file whole, and leaves no
  // temporary file behind.
  write_file(raw, "old");
  host_file_fail_replace(true);
  gui_answer_file(raw);
  // The question is answered with OK, so the failure comes after the user agreed, when the new
  // file is to take the old one's place.
  EXPECT_EQ(messages([&] { click(SAVE_RAW_AS); }, IDOK),
            (std::vector<std::string>{"125 File alreay exists. Over write ?", "505 Cannot write file"}));
  host_file_fail_replace(false);
  EXPECT_EQ(read_file(raw), "old");
  // The two entries are out.txt and out.prn; a third would be a leftover.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
  gui_answer_file(raw);
  // Declining shows a second message, and cancelling that one leaves the old file as it was.
  EXPECT_EQ(messages([&] { click(SAVE_RAW_AS); }, IDCANCEL),
            (std::vector<std::string>{"125 File alreay exists. Over write ?", "505 File already exists"}));
  EXPECT_EQ(read_file(raw), "old");
  gui_answer_file(dir.file("missing/out.txt"));
  // The folder does not exist, so there is no file to ask about and creating it fails at once.
  EXPECT_EQ(messages([&] { click(SAVE_AS); }), std::vector<std::string>{"505 Cannot create file"});
  // No answer: the dialog is cancelled and nothing happens.
  EXPECT_TRUE(messages([&] { click(SAVE_AS); }).empty());
}

// Keeps only the text records, in the order drawn, so fills and other drawing do not shift the
// indexes the tests use.
std::vector<GdiRecord> drawn_texts() {
  std::vector<GdiRecord> texts;
  for (const GdiRecord& r : gdi_records())
    if (r.kind == GdiRecord::DRAW_TEXT) texts.push_back(r);
  return texts;
}

TEST_F(VprnTest, ThePreview) {
  open("", false);
  WindowHandle view = 0;
  // The page does not hand out its preview window, so the handles are tried in turn until one has
  // the control class. The upper bound ends the search if there is none.
  for (WindowHandle w = 1; w < 100000 && !view; ++w) {
    ModuleHandle module;
    if (gui_is_window(w) && gui_window_class(w, &module) == "zwxctl") view = w;
  }
  ASSERT_NE(view, 0u);
  // Sends the timer message directly, so the test decides when the view looks for new bytes and
  // does not wait for a clock.
  auto timer = [&] { gui_send_message(view, WM_TIMER, 123, 0); };
  gdi_clear_records();
  timer();
  EXPECT_TRUE(drawn_texts().empty());  // nothing printed: nothing drawn again
  print("one\n");
  print(bytes_of({0x1B, 0x4B, 0x30, 0x21, 0x1B, 0x48, '\n'}));
  timer();
  std::vector<GdiRecord> texts = drawn_texts();
  // Each line draws two texts, its number and then its contents, so line n has indexes 2n and 2n +
  // 1.
  ASSERT_EQ(texts.size(), 6u);  // three lines, the last empty
  EXPECT_EQ(texts[0].text, "00000001");
  EXPECT_EQ(texts[0].x, 1);
  EXPECT_EQ(texts[0].y, 0);
  EXPECT_EQ(texts[0].width, 1024);
  EXPECT_EQ(texts[1].text, "one");
  EXPECT_EQ(texts[1].x, 55);
  // The second line's number: lines are 12 apart, the step all vertical positions below are
  // counted in.
  EXPECT_EQ(texts[2].y, 12);
  EXPECT_EQ(texts[3].text, "\xE4\xBA\x9C");  // 88h 9Fh in CP932
  EXPECT_EQ(texts[4].text, "00000003");
  gdi_clear_records();
  timer();
  EXPECT_TRUE(drawn_texts().empty());

  // Horizontal: by character and by page, clamped to 1000 - page + 1.
  auto hscroll = [&](uint32_t code) { gui_send_message(view, WM_HSCROLL, code, 0); };
  hscroll(1);
  // One step to the right moves the drawing 6 to the left, so the number at 1 is now at -5.
  EXPECT_EQ(drawn_texts().front().x, 1 - 6);
  for (int i = 0; i < 5; ++i) hscroll(3);
  ScrollInfo h;
  ASSERT_TRUE(gui_get_scroll_info(view, SB_HORZ, &h));
  // The scroll range includes its maximum, so with a page of 200, for example, the last position
  // would be 801.
  EXPECT_EQ(h.pos, 1000 - h.page + 1);
  gdi_clear_records();
  hscroll(3);  // already at the end: not drawn again
  EXPECT_TRUE(drawn_texts().empty());
  gui_send_message(view, WM_KEYDOWN, 0x24, 0);  // Home: a page left
  gui_send_message(view, WM_KEYDOWN, 0x24, 0);
  ASSERT_TRUE(gui_get_scroll_info(view, SB_HORZ, &h));
  EXPECT_EQ(h.pos, 0);

  // Vertical: 100 lines, typed line numbers, clamps.
  for (int i = 0; i < 100; ++i) print("x\n");
  timer();
  ScrollInfo v;
  ASSERT_TRUE(gui_get_scroll_info(view, SB_VERT, &v));
  // Two lines were printed before and 100 now, and with the open empty one that makes 103.
  EXPECT_EQ(v.max, 103 * 12);
  EXPECT_EQ(v.pos, v.max - v.page + 1);  // at the end
  // The "x" is ignored, and the digits build up a number, first 2 and then 25. It counts from 0
  // while the numbers shown count from 1, so after the backspace the 2 brings "00000003" to the
  // top.
  for (char ch : std::string("x25")) gui_send_message(view, WM_CHAR, static_cast<WParam>(ch), 0);
  ASSERT_TRUE(gui_get_scroll_info(view, SB_VERT, &v));
  EXPECT_EQ(v.pos, 25 * 12);
  gdi_clear_records();
  gui_send_message(view, WM_CHAR, 0x08, 0);  // backspace: line 2
  texts = drawn_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0].text, "00000003");
  EXPECT_EQ(texts[0].y, 0);
  gui_send_message(view, WM_VSCROLL, 0, 0);  // a line up
  gui_send_message(view, WM_VSCROLL, 0, 0);
  gui_send_message(view, WM_VSCROLL, 0, 0);
  ASSERT_TRUE(gui_get_scroll_info(view, SB_VERT, &v));
  EXPECT_EQ(v.pos, 0);
  EXPECT_EQ(gui_send_message(view, 0x0087, 0, 0), 1);  // it wants the arrow keys

  // "&Clear" empties the view at once.
  gdi_clear_records();
  click(CLEAR);
  // No timer message was sent here, so the button itself caused the drawing. The one line left is
  // the open empty one, with its number and an empty text.
  texts = drawn_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "00000001");
  EXPECT_EQ(texts[1].text, "");
}

}  // namespace
}  // namespace capture_printer_test
