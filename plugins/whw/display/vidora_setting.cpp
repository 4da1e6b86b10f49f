/*
 * Moves the display options between the ini file's section and a VidoraSettings value. Reading
 * fetches each key with a default; writing hands write_keys to the shared save routine as the step
 * that fills the profile. Neither changes vid_settings, which the frame skip message reads.
 */
#include "plugins/whw/display/vidora_setting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/profile.h"
#include "plugins/whw/common/settings_file.h"
#include "plugins/whw/display/vidora_host.h"

VidoraSettings vid_settings;

namespace {

constexpr const char* SECTION = "CRT";

// Judges by the first character alone: "1" and "10" are on, while "0", "true" and an empty value
// are off.
bool flag(const ProfileFile& ini, const char* key, const char* default_value) {
  std::string value = ini.get_string(SECTION, key, default_value);
  return !value.empty() && value[0] == '1';
}

// atoi stops at the first character that is no digit, so "2x" gives 2 and plain text gives 0.
int number(const ProfileFile& ini, const char* key, const char* default_value) {
  return std::atoi(ini.get_string(SECTION, key, default_value).c_str());
}

void write_keys(ProfileFile& ini, const VidoraSettings& s) {
  auto put_flag = [&](const char* key, bool on) { ini.set_string(SECTION, key, on ? "1" : "0"); };
  ini.set_string(SECTION, "CAPTUREDIR", s.capture_dir);
  ini.set_string(SECTION, "FRAMESKIP", std::to_string(s.frameskip));
  put_flag("RESTORE", s.restore);
  put_flag("FCENTRAL", s.fcentral);
  put_flag("FFCOLOR", s.ffcolor);
  put_flag("FULLSCREEN", s.fullscreen);
  put_flag("SMOOTHING", s.smoothing);
  put_flag("DRAWTHREAD", s.draw_thread);
  put_flag("VANTROPLUGIN", s.vantro_plugin);
  ini.set_string(SECTION, "WINSCMODE_640", std::to_string(s.window_scale));
}

}  // namespace

VidoraSettings vid_config_read(const std::string& ini_path) {
  ProfileFile ini(ini_path);
  VidoraSettings s;
  // A hand-edited skip outside the list would shift the frame mask past its bits.
  s.frameskip = std::clamp(number(ini, "FRAMESKIP", "0"), 0, FRAMESKIP_MAX);
  // The default strings here and below match the member initialisers of VidoraSettings; change
  // both together, or a missing key and a fresh object will disagree.
  s.capture_dir = ini.get_string(SECTION, "CAPTUREDIR", "");
  s.restore = flag(ini, "RESTORE", "0");
  s.fcentral = flag(ini, "FCENTRAL", "1");
  s.ffcolor = flag(ini, "FFCOLOR", "0");
  s.fullscreen = flag(ini, "FULLSCREEN", "0");
  s.smoothing = flag(ini, "SMOOTHING", "1");
  s.draw_thread = flag(ini, "DRAWTHREAD", "1");
  s.vantro_plugin = flag(ini, "VANTROPLUGIN", "1");
  s.window_scale = number(ini, "WINSCMODE_640", "0");
  return s;
}

// Under the ini file's lock, whole: another plug-in's keys saved meanwhile stay.
void vid_config_write(const std::string& ini_path, const VidoraSettings& s) {
  whw_settings_save(vid_host.show_message, ini_path, [&](ProfileFile& ini) { write_keys(ini, s); });
}

void vid_frameskip_message() {
  char text[64];
  // The setting is an exponent: 3 shifts 1 to 8 and shows 1/8. Zero would come out as 1/1, hence
  // its own text.
  if (vid_settings.frameskip == 0)
    std::snprintf(text, sizeof text, "  Frame Skip : no skip");
  else
    std::snprintf(text, sizeof text, "  Frame Skip : 1/%d", 1 << vid_settings.frameskip);
  vid_show_message(text);
}
