// plvxx21's settings and mode flip-flops: the "video" block as it is read
// and written, the mode word of vmode.0 and who hears of its changes, and
// the "Video" page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "plugins/pdx/framework/addon_ui_interfaces.h"
#include "tests/pdx/display_fixture.h"

namespace video_mode_test {
namespace {

// Checks plvxx21 from its stored settings to the mode word its listeners hear and the page that
// edits the settings. The block is corrected on loading and written back at shutdown; writes to
// 68h and 6Ah change the mode word, which is then announced and logged. Tests compare the last
// announced word as eight hex digits, the form hex8 gives. Within a mode case the steps build on
// each other, and the page tests edit the live block through dialog controls.
std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// stored is the block as the settings store holds it, loaded the same block in memory after
// correction. In the second row 10001h becomes 00007h: bit 16 is turned over, bit 1 is set, and
// the sync bit 0 brings in the palette bit 2.
struct BlockCase {
  const char* name;
  VideoSettings stored;
  VideoSettings loaded;
};

// A number out of range is replaced by its default, not moved to the nearest limit: 61 becomes 5
// and not 60, 1001 becomes 30 and not 1000. The limits 60, 1000 and 1 are themselves accepted.
const BlockCase BLOCKS[] = {
    {"missing block: defaults", {0, 0, 0}, {0x10002, 5, 30}},
    {"Sync sets real-time palette", {0x10001, 0, 0}, {0x00007, 5, 30}},
    {"ASync clears it", {0x00004, 60, 1000}, {0x10002, 60, 1000}},
    {"values out of range", {0x10000, 61, 1001}, {0x00002, 5, 30}},
    {"low values", {0x50000, 1, 29}, {0x40002, 1, 30}},
};

TEST(VideoSettings, TheBlockIsReadCorrectedAndWrittenBack) {
  for (const BlockCase& c : BLOCKS) {
    SCOPED_TRACE(c.name);
    PilvoxHost host;
    // Three zeros mean that no block is stored at all, which is how the missing-block row is made.
    if (c.stored.flags || c.stored.sync || c.stored.async)
      store_video_block(host, c.stored.flags, c.stored.sync, c.stored.async);
    ASSERT_TRUE(host.load(pdx_path("plvxx21")));
    VideoSettings* video = static_cast<VideoIface*>(host.instance(MT_VIDEO))->settings_block();
    EXPECT_EQ(video->flags, c.loaded.flags);
    EXPECT_EQ(video->sync, c.loaded.sync);
    EXPECT_EQ(video->async, c.loaded.async);
    // The block is written during shutdown, so the store is read after it.
    host.shutdown();
    const std::vector<uint8_t>& bytes = host.settings()["video"].bytes;
    ASSERT_EQ(bytes.size(), sizeof(VideoSettings));
    VideoSettings written;
    std::memcpy(&written, bytes.data(), sizeof written);
    // Flags go back in their stored form, with the inverted bit turned over again, while the
    // corrections made on loading stay.
    EXPECT_EQ(written.flags, c.loaded.flags ^ VIDEO_STORED_INVERTED);
    EXPECT_EQ(written.sync, c.loaded.sync);
    EXPECT_EQ(written.async, c.loaded.async);
  }
}

// One port write and the full word expected after it. For 68h, bits 3 to 1 of the value name a
// flip-flop and bit 0 is its new state: 0Eh clears number 7, which takes bit 25 along, so
// 02020088h becomes 00020008h. 8Fh counts as 0Fh and brings both back.
struct ModeStep {
  uint32_t port;
  uint8_t value;
  uint32_t mode;  // the mode word after it
};

struct ModeCase {
  const char* name;
  uint32_t video_flags;  // as stored
  std::vector<ModeStep> steps;
};

// On 6Ah, 07h sets bit 10, and 05h and 04h change bit 9 only while bit 10 is set: 05h alone leaves
// 02020088h, after 07h it gives 02020688h. 83h and 85h set bits 20 and 21 one at a time, and bit
// 28 appears when both are set. 82h or 84h clears both, and bit 28 with them.
const ModeCase MODES[] = {
    {"68h: only the low four bits count",
     VIDEO_STORED_INVERTED,
     {{0x68, 0x0E, 0x0020008}, {0x68, 0x8F, 0x2020088}, {0x68, 0x03, 0x202008A}, {0x68, 0x02, 0x2020088}}},
    {"6Ah 05h before 07h is refused, after it taken",
     VIDEO_STORED_INVERTED,
     {{0x6A, 0x05, 0x2020088}, {0x6A, 0x07, 0x2020488}, {0x6A, 0x05, 0x2020688}, {0x6A, 0x06, 0x2020288},
      {0x6A, 0x04, 0x2020288}, {0x6A, 0x07, 0x2020688}, {0x6A, 0x04, 0x2020488}}},
    {"6Ah flip-flops 00/01, 20/21, 68/69; others ignored",
     VIDEO_STORED_INVERTED,
     {{0x6A, 0x01, 0x2020188}, {0x6A, 0x21, 0x2020988}, {0x6A, 0x69, 0x2021988}, {0x6A, 0x00, 0x2021888},
      {0x6A, 0x20, 0x2021088}, {0x6A, 0x68, 0x2020088}, {0x6A, 0x41, 0x2020088}}},
    {"82h-85h and bit 28",
     VIDEO_STORED_INVERTED,
     {{0x6A, 0x83, 0x2120088}, {0x6A, 0x85, 0x12320088}, {0x6A, 0x82, 0x2020088}, {0x6A, 0x85, 0x2220088},
      {0x6A, 0x83, 0x12320088}, {0x6A, 0x84, 0x2020088}}},
    {"bit 25 follows bit 7 with bit 17, bit 26 bit 4",
     VIDEO_STORED_INVERTED,
     {{0x68, 0x0E, 0x0020008}, {0x68, 0x09, 0x4020018}, {0x68, 0x0F, 0x6020098}, {0x68, 0x08, 0x2020088}}},
    {"Disable lo-res. keeps bit 26 clear",
     VIDEO_STORED_INVERTED | VIDEO_DISABLE_LORES,
     {{0x68, 0x09, 0x2020098}, {0x68, 0x08, 0x2020088}}},
};

TEST(VideoMode, PortWritesSetTheModeWord) {
  for (const ModeCase& c : MODES) {
    SCOPED_TRACE(c.name);
    DisplayHost display(c.video_flags);
    ASSERT_TRUE(display.loaded);
    // Makes the device announce its word unchanged, which gives the steps a known starting point.
    display.host.event(EVENT_DISPLAY_REFRESH);
    EXPECT_EQ(display.last_mode(), "02020088");
    for (const ModeStep& step : c.steps) {
      display.host.out(step.port, step.value);
      EXPECT_EQ(display.last_mode(), hex8(step.mode)) << std::hex << step.port << " " << int(step.value);
    }
  }
}

TEST(VideoMode, SetModeDerivesBit24AndTellsEveryListenerInOrder) {
  DisplayHost display;
  ASSERT_TRUE(display.loaded);
  display.host.clear_log();
  // Sets bit 16. Bit 24 follows because bit 7 is on, so 02020088h becomes 03030088h. The listeners
  // are told in the order 1A, 1D, 1B, 1E, which is not the order of their numbers.
  display.vmode()->set_mode(MODE_GRAPHIC_ON, true);
  EXPECT_EQ(display.host.log_of("display"),
            (std::vector<std::string>{"1A 1 03030088", "1D 1 03030088", "1B 1 03030088", "1E 1 03030088"}));
  display.host.out(0x68, 0x0E);  // bit 7 off: 24 and 25 go with it
  EXPECT_EQ(display.last_mode(), "00030008");
  display.vmode()->set_mode(MODE_GRAPHIC_ON, false);
  EXPECT_EQ(display.last_mode(), "00020008");
}

TEST(VideoMode, ResetWordFollowsTheGdcClock) {
  for (bool five : {false, true}) {
    // For 5 MHz this works out to the clock flag alone, without the inverted bit. Loading turns
    // that bit over, so in memory both are set, the same pair that control 1125 sets on the page.
    DisplayHost display(VIDEO_STORED_INVERTED ^ (five ? VIDEO_GDC_5MHZ | VIDEO_STORED_INVERTED : 0));
    ASSERT_TRUE(display.loaded);
    // Sets bit 8 first, so that the reset has something to clear.
    display.host.out(0x6A, 0x01);
    display.host.reset();
    // The 5 MHz setting adds bits 4, 5 and 12 to the reset word: 02020088h + 1030h = 020210B8h.
    EXPECT_EQ(display.last_mode(), five ? "020210B8" : "02020088");
    display.host.out(0x6A, 0x01);
    // Resetting the device directly gives the plain word whatever the clock setting is; the
    // setting counts in the reset of the whole host.
    display.host.component(MT_VMODE)->device()->reset();
    EXPECT_EQ(display.last_mode(), "02020088");
  }
}

TEST(VideoMode, TheWordIsSavedAndEventsRepeatIt) {
  DisplayHost display;
  ASSERT_TRUE(display.loaded);
  display.host.out(0x6A, 0x21);
  std::vector<uint8_t> saved = display.host.serialize_to(MT_VMODE);
  // Clears bit 11 again, so the 800h seen below can only have come from the loaded state.
  display.host.out(0x6A, 0x20);
  ASSERT_TRUE(display.host.serialize_from(MT_VMODE, saved));
  display.host.clear_log();
  display.host.event(EVENT_DISPLAY_REFRESH);
  EXPECT_EQ(display.last_mode(), "02020888");
  // With the log emptied, an empty last mode proves that power-on announced nothing.
  display.host.clear_log();
  display.host.event(EVENT_POWER_ON);
  EXPECT_EQ(display.last_mode(), "");  // power-on sets the word without telling
}

class VideoPageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { gui_init(); }

  // The page made, its window created; the checks run on it.
  template <typename Checks>
  void with_page(DisplayHost& display, Checks checks) {
    // add_pages answers a void pointer to a PageIface, so it is cast to that type and no other.
    auto* page = static_cast<PageIface*>(display.host.component(MT_VIDEO)->add_pages(display.host.page_site()));
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->title(), "Video");
    WindowHandle window = page->create(0);
    ASSERT_NE(window, 0u);
    checks(window, page);
    // The window goes before the page, since the page still serves the window's messages until
    // then.
    gui_destroy_window(window);
    page->destroy(DESTROY_FREE);
  }
  static void act(const std::string& action) {
    std::string error;
    EXPECT_TRUE(gui_dialog_act(action, &error)) << action << ": " << error;
  }
};

TEST_F(VideoPageTest, TemplatesFollowTheSite) {
  for (bool alt : {false, true}) {
    PilvoxHostOptions options;
    options.alt_template = alt;
    DisplayHost display(VIDEO_STORED_INVERTED, 5, 30, options);
    ASSERT_TRUE(display.loaded);
    // The site's option decides which dialog id the page opens: 190 with the alternate template,
    // 128 without.
    with_page(display, [&](WindowHandle window, PageIface*) { EXPECT_EQ(gui_dialog_id(window), alt ? 190 : 128); });
  }
}

TEST_F(VideoPageTest, ControlsEditTheBlock) {
  DisplayHost display(VIDEO_STORED_INVERTED, 7, 100);
  ASSERT_TRUE(display.loaded);
  VideoSettings* video = display.video();
  with_page(display, [&](WindowHandle w, PageIface*) {
    // The page opens in the mode without sync updates. 1127 edits the async number and 1128 the
    // sync number, and the one that belongs to the chosen mode is enabled.
    EXPECT_TRUE(gui_dlg_checked(w, 1113));
    EXPECT_TRUE(gui_dlg_enabled(w, 1127));
    EXPECT_FALSE(gui_dlg_enabled(w, 1128));
    EXPECT_EQ(gui_dlg_text(w, 1127), "100");
    act("click 1114");
    EXPECT_EQ(video->flags & VIDEO_SYNC_UPDATE, VIDEO_SYNC_UPDATE);
    EXPECT_FALSE(gui_dlg_enabled(w, 1127));
    EXPECT_TRUE(gui_dlg_enabled(w, 1128));
    // Two steps up from the loaded 7.
    act("spin 1129 2");
    EXPECT_EQ(video->sync, 9u);
    EXPECT_EQ(gui_dlg_text(w, 1128), "9");
    gui_dlg_set_text(w, 1128, "61");
    // Setting the text alone commits nothing; the number is read and checked when the field loses
    // focus. The notification code sits in the high 16 bits of wparam.
    gui_send_message(w, WM_COMMAND, 1128 | EN_KILLFOCUS << 16, 0);
    EXPECT_EQ(video->sync, 5u);  // out of range: the default
    gui_dlg_set_text(w, 1127, "20");
    gui_send_message(w, WM_COMMAND, 1127 | EN_KILLFOCUS << 16, 0);
    // 20 is below the minimum of 30, which is also the default.
    EXPECT_EQ(video->async, 30u);
    act("click 1125");
    // The control switches the clock flag and the inverted bit together; the second click clears
    // both.
    EXPECT_EQ(video->flags & (VIDEO_GDC_5MHZ | VIDEO_STORED_INVERTED), VIDEO_GDC_5MHZ | VIDEO_STORED_INVERTED);
    act("click 1125");
    EXPECT_EQ(video->flags & (VIDEO_GDC_5MHZ | VIDEO_STORED_INVERTED), 0u);
    // 1116 depends on 1149 and stays disabled until that is switched on.
    EXPECT_FALSE(gui_dlg_enabled(w, 1116));
    act("click 1149");
    EXPECT_TRUE(gui_dlg_enabled(w, 1116));
    act("click 1116");
    act("click 1151");
    act("click 1118");
    act("click 1126");
    act("click 1150");
    // The sum of the clicks so far, with the sync bit from the first one and the loaded mark from
    // reading the block. The two clicks on 1125 have cancelled out.
    EXPECT_EQ(video->flags, VIDEO_SYNC_UPDATE | VIDEO_LOADED | VIDEO_FORCE_TEXT | VIDEO_20_LINES | VIDEO_FORCE_GRAPH |
                                VIDEO_200_LINES | VIDEO_DISABLE_LORES | VIDEO_REALTIME_PALETTE);
    // Restores the defaults. The flags become 10000h and not the 10002h of a missing block,
    // because the loaded mark goes as well. The page follows at once, with 1113 checked again.
    act("click 1059");
    EXPECT_EQ(video->flags, 0x10000u);
    EXPECT_EQ(video->sync, 5u);
    EXPECT_EQ(video->async, 30u);
    EXPECT_TRUE(gui_dlg_checked(w, 1113));
  });
}

TEST_F(VideoPageTest, ControlsAreDisabledWhileRunning) {
  PilvoxHostOptions options;
  options.running = true;
  DisplayHost display(VIDEO_STORED_INVERTED, 5, 30, options);
  ASSERT_TRUE(display.loaded);
  with_page(display, [&](WindowHandle w, PageIface* page) {
    for (int id : {1113, 1114, 1127, 1128, 1150, 1125, 1126, 1149, 1151, 1059}) EXPECT_FALSE(gui_dlg_enabled(w, id)) << id;
    display.host.set_running(false);
    // The page takes the running state from its site when it is refreshed.
    page->refresh();
    EXPECT_TRUE(gui_dlg_enabled(w, 1059));
  });
}

}  // namespace
}  // namespace video_mode_test
