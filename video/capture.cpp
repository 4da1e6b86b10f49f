// Screen capture. The picture is what the last frame drew into the render
// surface, at the surface's size; its 16 lines below the picture are not
// read.
#include "video/capture.h"

#include <algorithm>
#include <vector>

#include "machine/program_port.h"
#include "platform/display.h"
#include "platform/gui.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/video.h"

// Copies the render surface into memory as 24-bit bottom-up rows, halves the copy in place if
// asked, and hands it to a BMP file or the clipboard. Both routes begin with read_picture, which
// holds the renderer off just for the copy, so the slower writing happens after the release. The
// two globals carry the numbered sequence from one capture to the next; saving under a single
// chosen name ends it. A missing surface ends a capture silently, while a failed read or write
// brings up an error box.
std::string video_capture_base;
int32_t video_capture_counter;

namespace {

constexpr int32_t CAPTURE_BITS = 24;
constexpr size_t EXTENSION_LENGTH = 4;  // ".bmp"

const char* capture_failed_text() {
  return app_ui_english ? "Screen capturing failed." : "画面キャプチャに失敗しました";
}
const char* clipboard_failed_text() {
  return app_ui_english ? "Copying to clipboard failed." : "クリップボードへのコピーに失敗しました";
}

// The callers treat the two failures differently: NO_SURFACE makes them return without a word,
// FAILED leads to the error box.
enum class Read { OK, NO_SURFACE, FAILED };

// The picture of the render surface as bottom-up 24-bit rows.
Read read_picture(std::vector<uint8_t>* bits) {
  // A quick way out that needs no hold on the renderer. The same test is repeated once the hold is
  // taken, because the surface may have gone in between.
  if (!dd_render_surface) return Read::NO_SURFACE;
  video_take_render();
  Read result = Read::FAILED;
  uint8_t* pixels = nullptr;
  int pitch = 0;
  if (!dd_render_surface) {
    result = Read::NO_SURFACE;
  } else if (display_lock(dd_render_surface, nullptr, DISPLAY_WAIT, &pixels, &pitch) == DISPLAY_OK) {
    display_convert_to_dib(pixels, pitch, video_surface_width, video_surface_height, dd_render_desc.format, bits);
    display_unlock(dd_render_surface);
    result = Read::OK;
  }
  video_release_render();
  return result;
}

}  // namespace

void video_capture_reset() {
  video_capture_base.clear();
  video_capture_counter = 0;
}

bool video_capture_choose_file(std::string* buffer) {
  GuiFileDialog dialog;
  dialog.save = true;
  if (app_ui_english) {
    dialog.title = "Save a screenshot";
    dialog.name = "(Screenshot filename)";
    dialog.filters = {{"Bitmap(*.bmp)", "*.bmp"}, {"All files (*.*)", "*.*"}};
  } else {
    dialog.title = "キャプチャ画面の保存";
    dialog.name = "(キャプチャファイル名)";
    dialog.filters = {{"ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞ (*.bmp)", "*.bmp"}, {"すべてのﾌｧｲﾙ (*.*)", "*.*"}};
  }
  dialog.default_extension = "bmp";
  // The path is gathered in a local string, so a cancelled dialog leaves the caller's buffer as it
  // was.
  std::string path;
  if (!gui_file_dialog(app_main_window, dialog, &path)) return false;
  *buffer = path;
  return true;
}

void video_capture_shrink(uint8_t* pixels, int32_t& width, int32_t& height) {
  const int32_t half_width = width / 2, half_height = height / 2;
  // Rows are padded to four bytes: a width of 5 gives in_row 16 and, halved to 2 pixels, out_row
  // 8.
  const uint32_t in_row = display_dib_row_bytes(width, CAPTURE_BITS);
  const uint32_t out_row = display_dib_row_bytes(half_width, CAPTURE_BITS);
  // Every output byte lies at or before the first input byte it is made
  // from, so the buffer can be overwritten from its start.
  for (int32_t y = 0; y < half_height; ++y) {
    const uint8_t* top = pixels + static_cast<size_t>(2 * y) * in_row;
    const uint8_t* below = top + in_row;
    uint8_t* out = pixels + static_cast<size_t>(y) * out_row;
    for (int32_t x = 0; x < half_width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t left = static_cast<size_t>(6 * x + c), right = left + 3;
        // Four bytes add up to at most 1020, so the shifted sum fits a byte; the fraction is
        // dropped, 10, 11, 11 and 11 giving 10.
        out[3 * x + c] = static_cast<uint8_t>((top[left] + top[right] + below[left] + below[right]) >> 2);
      }
    }
    // The padding still holds old picture bytes, so it is cleared: with 2 output pixels, bytes 6
    // and 7.
    for (uint32_t pad = static_cast<uint32_t>(3 * half_width); pad < out_row; ++pad) out[pad] = 0;
  }
  width = half_width;
  height = half_height;
}

void video_capture_header(uint8_t* header, int32_t bits) {
  display_dib_info_header(header, video_surface_width, video_surface_height, bits, true);
}

void video_capture_bmp(bool numbered, bool half) {
  std::string path;
  // A cancelled dialog returns before the reset, so a sequence in progress goes on.
  if (!numbered) {
    if (!video_capture_choose_file(&path)) return;
    video_capture_reset();
  } else {
    if (video_capture_base.empty()) {
      std::string chosen;
      if (!video_capture_choose_file(&chosen)) return;
      // A three-letter extension of the file's own name is dropped once,
      // when the base is chosen; a dot in a folder's name is no extension.
      const size_t dot = chosen.size() > EXTENSION_LENGTH ? chosen.size() - EXTENSION_LENGTH : std::string::npos;
      // "/a/shot.bmp" becomes "/a/shot"; "/a.b/c" stays whole, since a slash follows the dot.
      if (dot != std::string::npos && chosen[dot] == '.' && chosen.find('/', dot) == std::string::npos) {
        chosen.resize(dot);
      }
      video_capture_base = chosen;
    }
    path = video_capture_base + std::to_string(video_capture_counter) + ".bmp";
    // Counted before the picture is read, so a capture that then fails still uses up its number.
    ++video_capture_counter;
  }

  std::vector<uint8_t> bits;
  Read read = read_picture(&bits);
  if (read == Read::NO_SURFACE) return;
  int32_t width = video_surface_width, height = video_surface_height;
  bool ok = read == Read::OK;
  if (ok && half) video_capture_shrink(bits.data(), width, height);
  if (ok) ok = display_write_dib_file(path, bits.data(), width, height, true);
  if (!ok) app_error_box(capture_failed_text());
}

void video_copy_to_clipboard(bool half) {
  std::vector<uint8_t> bits;
  Read read = read_picture(&bits);
  if (read == Read::NO_SURFACE) return;
  bool ok = read == Read::OK;
  std::string reason;  // why the clipboard did not take it
  if (ok) {
    int32_t width = video_surface_width, height = video_surface_height;
    if (half) video_capture_shrink(bits.data(), width, height);
    // Sized from the width and height after any halving, while bits keeps its full length; the
    // copy below therefore stops at the block's size. A halved 640 x 480 picture takes 40 + 960 *
    // 240 bytes.
    std::vector<uint8_t> block(DISPLAY_BMP_INFO_HEADER_SIZE +
                               display_dib_row_bytes(width, CAPTURE_BITS) * static_cast<size_t>(height));
    display_dib_info_header(block.data(), width, height, CAPTURE_BITS, true);
    std::copy(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(block.size() - DISPLAY_BMP_INFO_HEADER_SIZE),
              block.begin() + DISPLAY_BMP_INFO_HEADER_SIZE);
    ok = gui_clipboard_set_dib(block, &reason);
  }
  if (!ok) {
    std::string text = clipboard_failed_text();
    // The reason stays empty when the surface could not be read, and the message is then the first
    // line alone.
    if (!reason.empty()) text += "\n" + reason;
    app_error_box(text);
  }
}
