// The display add-on loaded into a stand-in host, with the ways into its
// devices the tests share.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <utility>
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

// The graphic controller driven through its ports, and the planes read
// where the host's display reads them.
struct GdcDriver {
  PilvoxHost& host;
  void command(uint8_t code, std::initializer_list<uint8_t> parameters = {}) {
    host.out(0xA2, code);
    for (uint8_t p : parameters) host.out(0xA0, p);
  }
  // CURS to dot (x, y) of a plane (0 B, 1 R, 2 G, 3 E), 640 dots a line.
  void cursor(uint32_t plane, uint32_t x, uint32_t y) {
    uint32_t word = ((plane + 1) & 3) * 0x4000 + y * 40 + x / 16;
    command(0x49, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                   static_cast<uint8_t>(((word >> 16) & 3) | (x & 15) << 4)});
  }
  // FIGS with P1 = type | dir, DC, D, D2, D1 (14 bits each).
  void figs(uint8_t type_dir, uint32_t dc, int32_t d = 0, int32_t d2 = 0, int32_t d1 = 0) {
    auto lo = [](int32_t v) { return static_cast<uint8_t>(v); };
    auto hi = [](int32_t v) { return static_cast<uint8_t>((v >> 8) & 0x3F); };
    command(0x4C, {type_dir, lo(static_cast<int32_t>(dc)), hi(static_cast<int32_t>(dc)), lo(d), hi(d), lo(d2), hi(d2),
                   lo(d1), hi(d1)});
  }
  uint8_t plane_byte(uint32_t plane, uint32_t offset) {
    const DisplayAreaRecord& area = host.display_record();
    return area.memory[plane * area.plane_stride + offset];
  }
  bool dot(uint32_t plane, uint32_t x, uint32_t y, uint32_t page = 0) {
    return plane_byte(plane, page * 0x8000 + y * 80 + x / 8) & (0x80 >> (x & 7));
  }
  // The dots set in a plane's page, as (x, y) pairs.
  std::set<std::pair<int, int>> dots(uint32_t plane, uint32_t page = 0) {
    std::set<std::pair<int, int>> set;
    for (uint32_t offset = 0; offset < 0x8000; ++offset) {
      uint8_t byte = plane_byte(plane, page * 0x8000 + offset);
      for (int bit = 0; bit < 8; ++bit)
        if (byte & (0x80 >> bit)) set.insert({static_cast<int>(offset % 80 * 8 + bit), static_cast<int>(offset / 80)});
    }
    return set;
  }
};
