// The "Video" page of video.: how the display follows the guest (ASync or
// Sync with their values), the real-time palette, the GDC clock, lo-res,
// forced text and graph modes. It edits the "video" block in place; its
// controls are disabled while the machine runs.
#pragma once

#include <cstdint>

#include "plugins/pdx/display/display_devices.h"
#include "plugins/pdx/framework/addon_page.h"

// Control ids of the page's templates.
enum VideoPageControl : int {
  VIDEO_ID_ASYNC = 1113,
  VIDEO_ID_SYNC = 1114,
  VIDEO_ID_25_LINE = 1115,
  VIDEO_ID_20_LINE = 1116,
  VIDEO_ID_400_LINE = 1117,
  VIDEO_ID_200_LINE = 1118,
  VIDEO_ID_GDC_5MHZ = 1125,
  VIDEO_ID_DISABLE_LORES = 1126,
  VIDEO_ID_ASYNC_VALUE = 1127,
  VIDEO_ID_SYNC_VALUE = 1128,
  VIDEO_ID_SYNC_SPIN = 1129,
  VIDEO_ID_ASYNC_SPIN = 1130,
  VIDEO_ID_FORCE_TEXT = 1149,
  VIDEO_ID_REALTIME_PALETTE = 1150,
  VIDEO_ID_FORCE_GRAPH = 1151,
  VIDEO_ID_RESET = 1059,
};
constexpr int VIDEO_TEMPLATE = 128;
constexpr int VIDEO_ALT_TEMPLATE = 190;

// Registers both templates with the add-on's module (once).
void video_page_register_templates();

class VideoPage final : public AddonPage<VideoPage> {
 public:
  VideoPage(PageSite* site, VideoSettings* settings);

  const char* PDX_CALL title() override { return "Video"; }
  void PDX_CALL refresh() override;
  uint32_t PDX_CALL on_message(MessageFrame* frame) override;

 private:
  void command(int id, uint32_t code);
  void read_values();
  void show();

  VideoSettings* settings_;
};
