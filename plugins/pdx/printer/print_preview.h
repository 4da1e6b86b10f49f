// The live preview on vprn.'s page: the captured lines with their numbers,
// in rows of 12 pixels and characters of 6, scrolled both ways by the
// window's own scroll bars, the keys and typed line numbers. A timer looks
// for new bytes every 300 ms; the view is drawn again only after a change.
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "plugins/pdx/framework/addon_page.h"

class PrintCapture;

constexpr uintptr_t PREVIEW_TIMER = 123;
constexpr uint32_t PREVIEW_TIMER_MS = 300;
constexpr int PREVIEW_LINE_HEIGHT = 12;
constexpr int PREVIEW_CHAR_WIDTH = 6;

class PrintPreview final : public MessageHandlerBase {
 public:
  explicit PrintPreview(PrintCapture* capture) : capture_(capture) {}
  ~PrintPreview();
  void PDX_CALL destroy(uint32_t) override {}
  uint32_t PDX_CALL on_message(MessageFrame* frame) override;

  // Makes the view's window over the rectangle (x, y, width, height) of the
  // page and starts its timer.
  WindowHandle bind(WindowHandle page, const int rect[4]);
  // Looks at the capture now: a change since the last look scrolls to the
  // end and draws again. cleared: the capture was emptied.
  void refresh(bool cleared = false);
  uint32_t typed_number() const { return typed_; }

 private:
  void scroll_to(int bar, int position);
  void scroll_by(int bar, int amount);
  void paint();

  PrintCapture* capture_;
  FontHandle font_ = 0;
  uint32_t seen_changes_ = 0;
  uint32_t typed_ = 0;
  int width_ = 0;
  int height_ = 0;
};
