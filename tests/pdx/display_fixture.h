// The display add-on loaded into a stand-in host, with the ways into its
// devices the tests share.
#pragma once

#include <string>
#include <vector>

#include "plugins/pdx/display/display_devices.h"
#include "tests/pdx/pdx_fixture.h"

// A "video" block as the store keeps it (bit 16 inverted).
inline void store_video_block(PilvoxHost& host, uint32_t flags, uint32_t sync, uint32_t async) {
  VideoSettings block{flags, sync, async};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
  host.settings()["video"] = SettingsBlock{STREAM_TYPE_BLOCKS, std::vector<uint8_t>(bytes, bytes + sizeof block)};
}

struct DisplayHost {
  explicit DisplayHost(uint32_t video_flags = VIDEO_STORED_INVERTED, uint32_t sync = 5, uint32_t async = 30,
                       PilvoxHostOptions options = {})
      : host(options) {
    store_video_block(host, video_flags, sync, async);
    loaded = host.load(pdx_path("plvxx21"));
  }
  VideoSettings* video() { return static_cast<VideoIface*>(host.instance(MT_VIDEO))->settings_block(); }
  VModeIface* vmode() { return static_cast<VModeIface*>(host.instance(MT_VMODE)); }
  VSyncIface* vsync() { return static_cast<VSyncIface*>(host.instance(MT_VSYNC)); }
  // The mode word as the host's component 1Ah last heard it.
  std::string last_mode() {
    std::vector<std::string> lines = host.log_of("display");
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
      if (line->rfind("1A 1 ", 0) == 0) return line->substr(5);
    return "";
  }

  PilvoxHost host;
  bool loaded = false;
};
