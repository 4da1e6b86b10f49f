// The display plug-in's options, section CRT of the host's ini file.
#pragma once

#include <string>

constexpr int FRAMESKIP_MAX = 4;

struct VidoraSettings {
  int frameskip = 0;  // draw one frame in 2^frameskip
  std::string capture_dir;
  bool restore = false;
  bool fcentral = true;
  bool ffcolor = false;
  bool fullscreen = false;
  bool smoothing = true;
  bool draw_thread = true;
  bool vantro_plugin = true;
  int window_scale = 0;  // 0..5: 100 % .. 350 %
};

// The options in force, taken at DeviceEntry.
extern VidoraSettings vid_settings;

VidoraSettings vid_config_read(const std::string& ini_path);
// Writes the whole section, in its key order.
void vid_config_write(const std::string& ini_path, const VidoraSettings& settings);
// "  Frame Skip : 1/N" or "  Frame Skip : no skip" through show_message.
void vid_frameskip_message();
