// The frame pipeline: presentation paths and geometry, the smoothing
// filter, the drawing thread's hand-off, the status overlay, captures, the
// state thumbnail and the window's size and full screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/host.h"
#include "platform/profile.h"
#include "plugins/whw/display/present.h"
#include "tests/whw/vidora_fixture.h"

namespace vidora_test::vidora_present_test {
namespace {

// Adds a window to VidoraCore and reads results back from two places: the recorded GDI calls, for
// path and geometry, and the window's bitmap, for colours. Most tests write colour numbers
// straight into layers.text, mark the lines and call vid_frame_end, so no guest memory or font is
// involved.
class VidoraPresent : public VidoraCore {
 protected:
  void SetUp() override {
    // First, because the base clears vid_host and with it main_window.
    VidoraCore::SetUp();
    gui_register_class(WindowClass{"VidoraPresentWindow", plain_proc, 0, 0, 0});
  }
  void TearDown() override {
    // Drawing ends before its window is destroyed. A failed ASSERT leaves a test at once, so the
    // held blits and the fixed clock, which outlive the fixture object, are undone here and not in
    // the tests. The base then calls vid_exit a second time, so that function must bear being
    // called twice.
    vid_exit();
    if (vid_host.main_window) gui_destroy_window(vid_host.main_window);
    vid_host.main_window = 0;
    gdi_hold_window_blits(false);
    host_set_local_time(nullptr);
    VidoraCore::TearDown();
  }
  // Replaces the window of an earlier call, so a loop can open one per case and TearDown has a
  // single one to destroy.
  static void open_window(int w, int h, int x = 0, int y = 0) {
    if (vid_host.main_window) gui_destroy_window(vid_host.main_window);
    vid_host.main_window = gui_create_window("VidoraPresentWindow", "", 0, x, y, w, h, 0);
  }
  // The pipeline looks for the outside scaler when it starts, so a test that installs the scaler
  // or switches it off calls this before its next frame.
  static void restart() {
    vid_draw_stop();
    vid_draw_start();
  }
  // Text layer all colour c: the frame shows text_colours[c] everywhere.
  static void fill_text(uint8_t c) {
    std::memset(layers.text, c, sizeof layers.text);
    // Writing into the layer directly sets no change marks, and unmarked lines would keep their
    // old picture.
    compose_mark_all_lines();
  }
  // Copies into other bitmaps are left out by comparing the target, so the count is of what
  // reached the window.
  static std::vector<GdiRecord> window_blits() {
    std::vector<GdiRecord> out;
    BitmapHandle surface = gdi_window_bitmap(vid_host.main_window);
    for (const GdiRecord& r : gdi_records())
      if ((r.kind == GdiRecord::BIT_BLT || r.kind == GdiRecord::STRETCH_BLT) && r.target == surface) out.push_back(r);
    return out;
  }
  static ColorRef window_pixel(int x, int y) { return gdi_bitmap_pixel(gdi_window_bitmap(vid_host.main_window), x, y); }
  // Frame pixels are 0x00RRGGBB; passing the channels through gdi_rgb keeps the tests free of
  // ColorRef's own byte order. The shifts bind tighter than the masks.
  static ColorRef as_colorref(uint32_t rgb) { return gdi_rgb(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF); }
  template <typename Pred>
  static bool wait_for(Pred pred) {
    // Gives up after 2000 sleeps of 5 ms, about ten seconds, with a last look after the final
    // sleep. The condition runs many times, so one with side effects must allow for that.
    for (int i = 0; i < 2000; ++i) {
      if (pred()) return true;
      host_sleep_ms(5);
    }
    return pred();
  }
};

TEST_F(VidoraPresent, PathAndGeometryFollowTheClientSize) {
  struct Case {
    int w, h;
    bool smoothing;
    GdiRecord::Kind kind;
    int x, y, rw, rh;
  };
  // The picture takes the largest 640:400 size that fits and is centred. For 1000 × 600 the scale
  // is the smaller of 1.5625 and 1.5, giving 960 × 600 with (1000 - 960) / 2 = 20 at the left.
  // Whole multiples are stretched even with smoothing on, and so is a picture of normal size in a
  // client that is not 640 × 400.
  const Case cases[] = {
      {640, 400, true, GdiRecord::BIT_BLT, 0, 0, 640, 400},
      {1280, 800, true, GdiRecord::STRETCH_BLT, 0, 0, 1280, 800},
      {960, 600, false, GdiRecord::STRETCH_BLT, 0, 0, 960, 600},
      {960, 600, true, GdiRecord::BIT_BLT, 0, 0, 960, 600},  // the filter's client bitmap
      {1000, 600, false, GdiRecord::STRETCH_BLT, 20, 0, 960, 600},
      {640, 480, true, GdiRecord::STRETCH_BLT, 0, 40, 640, 400},
  };
  for (const Case& c : cases) {
    vid_settings.smoothing = c.smoothing;
    open_window(c.w, c.h);
    fill_text(7);
    gdi_clear_records();
    vid_frame_end();
    std::vector<GdiRecord> blits = window_blits();
    ASSERT_EQ(blits.size(), 1u) << c.w;
    EXPECT_EQ(blits[0].kind, c.kind) << c.w;
    EXPECT_EQ(std::vector<int>({blits[0].x, blits[0].y, blits[0].width, blits[0].height}),
              std::vector<int>({c.x, c.y, c.rw, c.rh}))
        << c.w;
    if (c.kind == GdiRecord::STRETCH_BLT) {
      // Width and height checked in one number: 640 * 1000 + 400.
      EXPECT_EQ(blits[0].swidth * 1000 + blits[0].sheight, 640400);
    }
    // The smoothing filter sets the lowest bit of each channel. The added term is 010101h just for
    // the case that went through it, a BitBlt to a client other than 640 wide, and zero elsewhere.
    EXPECT_EQ(window_pixel(c.x + c.rw / 2, c.y + c.rh / 2), as_colorref(text_colours[7] | 0x010101 * (c.kind == GdiRecord::BIT_BLT && c.w != 640))) << c.w;
  }
  // A 0 × 0 window presents nothing.
  open_window(0, 0);
  gdi_clear_records();
  vid_frame_end();
  EXPECT_TRUE(window_blits().empty());
}

TEST_F(VidoraPresent, TheOutsideScalerDrawsTheScaledPicture) {
  std::filesystem::create_directories(folder / "device");
  std::filesystem::copy_file(FAKE_SCALER, folder / "device" / "DispVantro.dll");
  std::string log = folder.file("scaler.log");
  setenv("RYT_FAKE_SCALER_LOG", log.c_str(), 1);
  open_window(1000, 600);
  restart();
  fill_text(7);
  gdi_clear_records();
  vid_frame_end();
  unsetenv("RYT_FAKE_SCALER_LOG");
  char first[16];
  std::snprintf(first, sizeof first, "%08x", text_colours[7]);
  // The scaler's arguments in order: client size, the picture's position and size, source size, a
  // 1, and the first source pixel in hex.
  EXPECT_EQ(read_file(log), std::string("1000 600 20 0 960 600 640 400 1 ") + first + "\n");
  EXPECT_EQ(window_pixel(500, 300), as_colorref(0x123456));
  EXPECT_EQ(window_pixel(10, 300), 0u);  // the bars stay black
  std::vector<GdiRecord> blits = window_blits();
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].kind, GdiRecord::BIT_BLT);

  // The file is still in the folder; the setting alone keeps it out. The filter's low channel bits
  // in the result tell which path drew.
  vid_settings.vantro_plugin = false;  // not loaded: the filter again
  restart();
  fill_text(7);
  vid_frame_end();
  EXPECT_EQ(window_pixel(500, 300), as_colorref(text_colours[7] | 0x010101));
}

TEST_F(VidoraPresent, SmoothingFilterMapsAndPixels) {
  // A 4 × 4 frame into 6 × 6 at (1, 1) of an 8 × 8 client: both maps take
  // source 0, 1, 2, 2 blended with 3, 3, 3.
  const int map[6] = {0, 1, 2, 2, 3, 3};
  const bool blend[6] = {false, false, false, true, false, false};
  // Red follows the column and green the row, so a pixel taken from the wrong place has a wrong
  // colour.
  auto source = [](int x, int y) { return static_cast<uint32_t>((x * 0x40) << 16 | (y * 0x40) << 8 | 0x80); };
  std::vector<uint32_t> frame(16);
  // Frames are stored bottom row first, so picture row y lies at row 3 - y; the client below is
  // indexed the same way.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) frame[(3 - y) * 4 + x] = source(x, y);
  // Each channel is halved before the sum, so none can carry into the next, and the mask removes
  // the bit shifted in from the channel above. 80h and C0h give 40h + 60h = A0h.
  auto half = [](uint32_t a, uint32_t b) { return ((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F); };
  auto row_pixel = [&](int k, int r) {
    return (blend[k] ? half(source(map[k], r), source(map[k] + 1, r)) : source(map[k], r)) | 0x010101;
  };
  std::vector<uint32_t> client(64, 0xAAAAAAAA);
  auto at = [&](int x, int y) { return client[(7 - y) * 8 + x]; };
  uint8_t changed[4] = {1, 1, 1, 1};
  vid_smooth(frame.data(), 4, 4, client.data(), 8, 8, 1, 1, 6, 6, changed);
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 6; ++k) {
      // A blended row mixes the finished rows above and below it, not the source: row 3 is the
      // mean of rows 2 and 4, which show source rows 2 and 3.
      uint32_t want = blend[i] ? half(row_pixel(k, map[i - 1]), row_pixel(k, map[i + 1])) | 0x010101 : row_pixel(k, map[i]);
      EXPECT_EQ(at(1 + k, 1 + i), want) << k << "," << i;
    }
  // One pixel left of the picture and one at the client's corner: the filter must not write
  // outside its rectangle.
  EXPECT_EQ(at(0, 3), 0xAAAAAAAAu);
  EXPECT_EQ(at(7, 7), 0xAAAAAAAAu);

  // Only the rows of changed source lines are built again.
  std::fill(client.begin(), client.end(), 0xAAAAAAAA);
  uint8_t line_0[4] = {1, 0, 0, 0};
  vid_smooth(frame.data(), 4, 4, client.data(), 8, 8, 1, 1, 6, 6, line_0);
  EXPECT_EQ(at(1, 1), row_pixel(0, 0));
  for (int i = 1; i < 6; ++i) EXPECT_EQ(at(3, 1 + i), 0xAAAAAAAAu) << i;
}

// Every output row is built at every size, also where blended rows meet
// each other or the edge (a picture of half the source's height or less).
TEST_F(VidoraPresent, SmoothingFilterBuildsEveryRow) {
  struct Case {
    int sw, sh, w, h;
  };
  const Case cases[] = {{8, 8, 4, 4}, {4, 4, 2, 2}, {8, 8, 3, 3}, {640, 400, 320, 200}, {640, 400, 300, 187}, {4, 4, 6, 6}};
  auto half = [](uint32_t a, uint32_t b) { return ((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<uint32_t> frame(static_cast<size_t>(c.sw) * c.sh);
    // The top byte stays zero here and in the filter's output, so a built pixel can never equal
    // the fill value AAAAAAAAh.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i * 0x010203) & 0xFEFEFE;
    std::vector<uint32_t> client(static_cast<size_t>(c.w) * c.h, 0xAAAAAAAA);
    std::vector<uint8_t> changed(static_cast<size_t>(c.sh), 1);
    vid_smooth(frame.data(), c.sw, c.sh, client.data(), c.w, c.h, 0, 0, c.w, c.h, changed.data());
    for (int row = 0; row < c.h; ++row)
      EXPECT_NE(client[static_cast<size_t>(row) * c.w], 0xAAAAAAAAu) << "row " << row;
  }
  // Half size: row 0 is source row 0, every other row blends source rows
  // 2i and 2i + 1; columns likewise.
  std::vector<uint32_t> frame(64);
  auto source = [](int x, int y) { return static_cast<uint32_t>((x * 0x20) << 16 | (y * 0x20) << 8 | 0x40); };
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) frame[(7 - y) * 8 + x] = source(x, y);
  // Column 3 mixes source columns 6 and 7: red C0h and E0h give 60h + 70h = D0h. Column 0 has no
  // left neighbour to blend with and is taken as it is.
  auto column = [&](int k, int y) { return k == 0 ? source(0, y) : half(source(2 * k, y), source(2 * k + 1, y)); };
  std::vector<uint32_t> client(16, 0xAAAAAAAA);
  uint8_t changed[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  vid_smooth(frame.data(), 8, 8, client.data(), 4, 4, 0, 0, 4, 4, changed);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) {
      // The two rows mixed here lack the low bits the filter has already set in them, which makes
      // no difference, as halving drops the lowest bit of each channel.
      uint32_t want = (i == 0 ? column(k, 0) : half(column(k, 2 * i), column(k, 2 * i + 1))) | 0x010101;
      EXPECT_EQ(client[(3 - i) * 4 + k], want) << k << "," << i;
    }
}

TEST_F(VidoraPresent, BusyDrawingThreadDropsFramesAndLinesAccumulate) {
  vid_settings.draw_thread = true;
  open_window(640, 400);
  fill_text(0);
  gdi_hold_window_blits(true);
  gdi_clear_records();
  vid_frame_end();  // handed off; the thread waits at its blit
  // Once the thread is stopped at its blit, the first frame is already composed, so the line
  // changed next cannot slip into it.
  ASSERT_TRUE(wait_for([] { return gdi_held_blits() == 1; }));
  std::memset(&layers.text[10 * FRAME_WIDTH], 7, FRAME_WIDTH);
  layers.line_changed[10] = 1;
  vid_frame_end();  // dropped
  vid_frame_end();
  // A dropped frame must leave the mark standing, or the change would never be drawn. The held
  // blit is not recorded yet, hence no blits below.
  EXPECT_EQ(layers.line_changed[10], 1);
  EXPECT_EQ(window_blits().size(), 0u);
  gdi_hold_window_blits(false);
  ASSERT_TRUE(wait_for([] { return window_blits().size() == 1; }));
  EXPECT_EQ(window_pixel(5, 10), as_colorref(text_colours[0]));
  // The next hand-off carries the line changed meanwhile.
  ASSERT_TRUE(wait_for([] {
    vid_frame_end();
    return window_blits().size() >= 2;
  }));
  EXPECT_EQ(layers.line_changed[10], 0);
  // The first blit after the release still shows the old line, so the colour is waited for and not
  // read at once.
  EXPECT_TRUE(wait_for([] { return window_pixel(5, 10) == as_colorref(text_colours[7]); }));
  EXPECT_EQ(window_pixel(5, 11), as_colorref(text_colours[0]));
}

TEST_F(VidoraPresent, StatusOverlayDarkensAndWritesTheTexts) {
  StatusTexts texts{};
  texts.shown = 1;
  std::strcpy(texts.text[0], "one");
  std::strcpy(texts.text[1], "two");
  std::strcpy(texts.text[2], "three");
  vid_host.status_texts = &texts;
  // The overlay reads the key state from guest memory through vid_host.read8, which the fixture
  // serves from this array.
  recorded.memory[0x53A] = 0x02;  // CAPS on, KANA off
  open_window(800, 400);  // 1:1 picture centred at x 80
  vid_settings.smoothing = false;
  fill_text(7);
  gdi_clear_records();
  vid_frame_end();
  uint32_t white = text_colours[7];
  EXPECT_EQ(window_pixel(400, 300), as_colorref(white));
  EXPECT_EQ(window_pixel(400, 334), as_colorref(white));
  // Rows 335 and 336 are halved as an edge and from 337 on the picture is quartered: a channel of
  // FFh becomes 7Fh, then 3Fh. The masks drop bits shifted in from the neighbouring channel.
  EXPECT_EQ(window_pixel(400, 335), as_colorref((white >> 1) & 0x7F7F7F));
  EXPECT_EQ(window_pixel(400, 336), as_colorref((white >> 1) & 0x7F7F7F));
  EXPECT_EQ(window_pixel(400, 337), as_colorref((white >> 2) & 0x3F3F3F));
  EXPECT_EQ(window_pixel(710, 399), as_colorref((white >> 2) & 0x3F3F3F));
  EXPECT_EQ(window_pixel(790, 300), 0u);  // the bars stay black
  std::vector<std::string> got;
  for (const GdiRecord& r : gdi_records())
    if (r.kind == GdiRecord::TEXT_OUT)
      got.push_back(r.text + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.color));
  const std::string white_ref = std::to_string(gdi_rgb(255, 255, 255));
  // Positions count from the client's edge, so they include the picture's offset of 80: the texts
  // start at or just inside its left edge, and CAPS stands at 604 and KANA at 564 within it. A key
  // that is off is written in grey.
  EXPECT_EQ(got, (std::vector<std::string>{"one 84 343 " + white_ref, "two 80 363 " + white_ref,
                                           "three 80 378 " + white_ref, "CAPS 684 343 " + white_ref,
                                           "KANA 644 343 " + std::to_string(gdi_rgb(0x60, 0x60, 0x70))}));
  // The texts are a local variable, and TearDown still runs vid_exit after they are gone.
  vid_host.status_texts = nullptr;
}

TEST_F(VidoraPresent, CaptureAndThumbnailFiles) {
  std::filesystem::create_directories(folder / "caps");
  vid_host.ini_path = folder.file("host.ini");
  write_file(folder.file("host.ini"), std::string("[CRT]\r\nCAPTUREDIR=caps\\\r\n"));
  // The fixed clock makes the file name predictable: two digits each for year, month and day, an
  // underscore, then the time.
  HostLocalTime when{2010, 5, 23, 0, 8, 18, 18};
  host_set_local_time(&when);
  // Its marks cover the white line written next, too. No window is open in this test, so the
  // capture must come from the composed frame and not from the screen.
  fill_text(2);
  std::memset(&layers.text[0], 7, FRAME_WIDTH);  // the top line white
  vid_frame_end();
  // The count lives as long as the pipeline: what this test adds to it.
  char count[16];
  vid_capture_text(count);
  EXPECT_EQ(std::strlen(count), 6u);
  int before = std::atoi(count);
  auto added = [&] {
    vid_capture_text(count);
    return std::atoi(count) - before;
  };
  vid_capture_click();
  EXPECT_EQ(added(), 1);
  std::string bmp = read_file(folder / "caps" / "100523_081818.bmp");
  // A 14-byte file header and a 40-byte info header, then three bytes a pixel. Rows need no
  // padding, as 640 * 3 = 1920 is a multiple of four; the thumbnail's 160 * 3 = 480 is as well.
  ASSERT_EQ(bmp.size(), 54u + 640 * 400 * 3);
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(uint8_t(bmp[at]) | uint8_t(bmp[at + 1]) << 8 | uint8_t(bmp[at + 2]) << 16 |
                                 uint8_t(bmp[at + 3]) << 24);
  };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // Offset 26 holds two 16-bit fields read as one number: one plane in the low half and 24 bits a
  // pixel in the high half. The image size may be zero in an uncompressed bitmap.
  EXPECT_EQ(std::vector<uint32_t>({u32(2), u32(6), u32(10), u32(14), u32(18), u32(22), u32(26), u32(30), u32(34),
                                   u32(38), u32(42), u32(46), u32(50)}),
            std::vector<uint32_t>({54 + 640 * 400 * 3, 0, 54, 40, 640, 400, 1 | 24 << 16, 0, 0, 0, 0, 0, 0}));
  auto pixel = [&](int x, int y) {  // bottom-up rows of blue, green, red
    size_t at = 54 + (static_cast<size_t>(399 - y) * 640 + x) * 3;
    return static_cast<uint32_t>(uint8_t(bmp[at + 2]) << 16 | uint8_t(bmp[at + 1]) << 8 | uint8_t(bmp[at]));
  };
  EXPECT_EQ(pixel(3, 0), text_colours[7]);
  EXPECT_EQ(pixel(639, 399), text_colours[2]);

  // A folder that does not exist: nothing written, not counted, and said.
  write_file(folder.file("host.ini"), std::string("[CRT]\r\nCAPTUREDIR=nowhere\\\r\n"));
  size_t messages = recorded.messages.size();
  vid_capture_click();
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
  EXPECT_EQ(added(), 1);
  ASSERT_EQ(recorded.messages.size(), messages + 1);
  EXPECT_NE(recorded.messages.back().find("Capture failed"), std::string::npos) << recorded.messages.back();
  EXPECT_NE(recorded.messages.back().find("100523_081818.bmp"), std::string::npos) << recorded.messages.back();

  // The thumbnail of slot 3: a quarter of each side, 4 × 4 blocks summed.
  std::filesystem::create_directories(folder / "Save");
  // The slot digit goes in front of the extension, so slot 3 writes CpuSave_3.bmp. One digit is
  // all there is room for: slot 10 below must write no file.
  vid_host.thumbnail_path = folder.with_slash() + "Save\\CpuSave_.bmp";
  vid_write_thumbnail(3);
  std::string thumb = read_file(folder / "Save" / "CpuSave_3.bmp");
  ASSERT_EQ(thumb.size(), 54u + 160 * 100 * 3);
  auto quarter = [](uint32_t c) {
    // Each of the 16 pixels gives a sixteenth of its channels, so a sum reaches at most 16 * 0Fh =
    // F0h and cannot carry. Adding the upper digit again as the lower one brings full white back
    // to FFh.
    uint32_t sum = 16 * ((c >> 4) & 0x0F0F0F);
    return sum + ((sum >> 4) & 0x0F0F0F);
  };
  auto thumb_pixel = [&](int x, int y) {
    size_t at = 54 + (static_cast<size_t>(99 - y) * 160 + x) * 3;
    return static_cast<uint32_t>(uint8_t(thumb[at + 2]) << 16 | uint8_t(thumb[at + 1]) << 8 | uint8_t(thumb[at]));
  };
  EXPECT_EQ(thumb_pixel(50, 50), quarter(text_colours[2]));
  // The block at the corner has one white row of four pixels and three rows, twelve pixels, of
  // colour 2.
  uint32_t mixed = 4 * ((text_colours[7] >> 4) & 0x0F0F0F) + 12 * ((text_colours[2] >> 4) & 0x0F0F0F);
  EXPECT_EQ(thumb_pixel(0, 0), mixed + ((mixed >> 4) & 0x0F0F0F));
  vid_write_thumbnail(10);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "Save"), {}), 1);

  // A state save writes the thumbnail of the slot MachineConfig names.
  auto block = std::make_unique<HostBlock>();
  MachineConfig config{};
  // The slot is read from byte 8 of the configuration, so it is set by offset.
  reinterpret_cast<uint8_t*>(&config)[8] = 7;
  block->machine_config = &config;
  vid_host.block = block.get();
  std::vector<uint8_t> blob(VIDORA_STATE_SIZE);
  vid_state_save(blob.data());
  // The block is freed at the end of this test, before TearDown runs, so the host must not keep
  // its address.
  vid_host.block = nullptr;
  // No frame was drawn since slot 3 was written, so both files must match byte for byte.
  EXPECT_EQ(read_file(folder / "Save" / "CpuSave_7.bmp"), thumb);
}

TEST_F(VidoraPresent, WindowSizesAndFullScreen) {
  host_set_screen_size(1024, 768);
  struct Case {
    int scale, x, y;
    int rect[4];
  };
  // Each step adds 320 × 200 to 640 × 400, up to step 5: 640 + 5 * 320 = 2240, and 9 gives the
  // same. A window past the screen's edge is moved back, as x 500 becomes 1024 - 960 = 64, and one
  // larger than the screen starts at 0, 0.
  const Case cases[] = {
      {0, 100, 50, {100, 50, 640, 400}},
      {1, 500, 500, {64, 168, 960, 600}},
      {5, 10, 10, {0, 0, 2240, 1400}},
      {9, 10, 10, {0, 0, 2240, 1400}},
  };
  for (const Case& c : cases) {
    open_window(300, 200, c.x, c.y);
    vid_settings.window_scale = c.scale;
    vid_draw_stop();
    vid_resize_window();
    int rect[4];
    ASSERT_TRUE(gui_get_window_rect(vid_host.main_window, rect));
    EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(c.rect, c.rect + 4)) << c.scale;
  }

  // "Disp" twice: full screen over the desktop, then back where it was.
  vid_host.ini_path = folder.file("host.ini");
  vid_settings.window_scale = 0;
  // A position away from the corner, so that a return to 0, 0 would be noticed.
  open_window(640, 400, 120, 80);
  char text[16];
  vid_disp_item_text(text);
  EXPECT_STREQ(text, "window");
  vid_disp_item_click();
  // The window is looked at after a tick, so the test does not ask that the click alone resizes
  // it.
  vid_tick();
  int rect[4];
  gui_get_window_rect(vid_host.main_window, rect);
  EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{0, 0, 1024, 768}));
  EXPECT_EQ(profile_get_string("CRT", "FULLSCREEN", "", vid_host.ini_path), "1");
  vid_disp_item_text(text);
  EXPECT_STREQ(text, " full ");
  vid_disp_item_click();
  vid_tick();
  gui_get_window_rect(vid_host.main_window, rect);
  EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{120, 80, 640, 400}));
  EXPECT_EQ(profile_get_string("CRT", "FULLSCREEN", "", vid_host.ini_path), "0");
}

}  // namespace
}  // namespace vidora_test::vidora_present_test
