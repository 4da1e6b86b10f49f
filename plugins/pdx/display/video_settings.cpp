/*
 * Keeps the video block in step with the settings store. The constructor reads it raw and passes
 * it through video_settings_loaded, so whoever reaches it through the page or settings_block
 * starts from the working form. The destructor turns a copy back into the stored form and writes
 * that.
 */
#include "plugins/pdx/display/video_settings.h"

#include "plugins/pdx/display/video_page.h"
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"

namespace {

constexpr char BLOCK_NAME[] = "video";

const ClassDescriptor VIDEO_DESCRIPTORS[] = {
    {MT_VIDEO, addon_module_info(), "Video", "video."},
};

}  // namespace

ClassRecord video_settings_class = {MT_VIDEO, DISPLAY_CLASS_MASK, 1, &VideoSettingsDevice::create, nullptr};

uint32_t video_clamp_sync(uint32_t value) {
  return value >= VIDEO_SYNC_MIN && value <= VIDEO_SYNC_MAX ? value : VIDEO_SYNC_DEFAULT;
}

// A value outside the range on either side becomes the minimum, so one above VIDEO_ASYNC_MAX is
// not cut to the maximum.
uint32_t video_clamp_async(uint32_t value) {
  return value >= VIDEO_ASYNC_MIN && value <= VIDEO_ASYNC_MAX ? value : VIDEO_ASYNC_MIN;
}

void video_settings_loaded(VideoSettings* settings) {
  uint32_t flags = (settings->flags ^ VIDEO_STORED_INVERTED) | VIDEO_LOADED;
  if (flags & VIDEO_SYNC_UPDATE)
    flags |= VIDEO_REALTIME_PALETTE;
  else
    flags &= ~VIDEO_REALTIME_PALETTE;
  settings->flags = flags;
  settings->sync = video_clamp_sync(settings->sync);
  settings->async = video_clamp_async(settings->async);
}

VideoSettingsDevice::VideoSettingsDevice(MachineTable** table, int32_t index)
    : AddonDevice(table, index, VIDEO_DESCRIPTORS, 1) {
  settings(SETTINGS_READ, [this](SettingsStore* store) {
    addon_settings_read_raw(store, BLOCK_NAME, &settings_, sizeof settings_);
  });
  // Runs even when no store could be opened, so the zeroed block is normalised too.
  video_settings_loaded(&settings_);
}

VideoSettingsDevice::~VideoSettingsDevice() {
  VideoSettings stored = settings_;
  // XOR undoes itself, so this takes back the flip made on load.
  stored.flags ^= VIDEO_STORED_INVERTED;
  settings(SETTINGS_WRITE,
           [&stored](SettingsStore* store) { addon_settings_write(store, BLOCK_NAME, &stored, sizeof stored); });
}

void* VideoSettingsDevice::add_pages(PageSite* site) { return VideoPage::add_to(site, &settings_); }
