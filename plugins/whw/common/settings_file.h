// A plug-in's settings saved into the host's ini file. A file that cannot
// be written is named to the user through the host's message line, as a
// refused image is: a change that did not last must not pass unseen.
#pragma once

#include <functional>
#include <string>

#include "platform/profile.h"

inline bool whw_settings_save(const std::function<void(const char*)>& show_message, const std::string& ini_path,
                              const std::function<void(ProfileFile&)>& edit) {
  if (profile_edit(ini_path, [&](ProfileFile& ini) {
        edit(ini);
        return true;
      }))
    return true;
  if (show_message) show_message((ini_path + ": the settings cannot be saved").c_str());
  return false;
}
