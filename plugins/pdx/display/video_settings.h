// video.: the display settings. It holds the "video" block, read from the
// settings store when the device is made and written back when it goes,
// and shows it on its page. It has no state of its own.
#pragma once

#include <cstdint>

#include "plugins/pdx/display/display_devices.h"
#include "plugins/pdx/framework/addon_device.h"

extern ClassRecord video_settings_class;

// The block as it comes from the store: bit 16 flipped, the values
// clamped, bit 1 set and bit 2 following bit 0.
void video_settings_loaded(VideoSettings* settings);
// The values kept in range.
uint32_t video_clamp_sync(uint32_t value);
uint32_t video_clamp_async(uint32_t value);

class VideoSettingsDevice final : public AddonDevice<VideoSettingsDevice, VideoIface> {
 public:
  VideoSettingsDevice(MachineTable** table, int32_t index);
  ~VideoSettingsDevice();

  VideoSettings* PDX_CALL settings_block() override { return &settings_; }
  void* PDX_CALL add_pages(PageSite* site) override;

 private:
  VideoSettings settings_{};
};
