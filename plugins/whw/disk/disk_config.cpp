// Section DISK of the host's ini file, the floppy status items, the
// settings page and the state block of the disk plug-in.
#include "plugins/whw/disk/disk_config.h"

#include <cstdio>
#include <cstring>

#include "platform/profile.h"

namespace {

constexpr const char* SECTION = "DISK";
constexpr const char* IMAGE_KEYS[4] = {"DISK00", "DISK01", "DISK02", "DISK03"};

std::string drive_key(const char* name, uint32_t drive) {
  char key[24];
  std::snprintf(key, sizeof key, "%s%02u", name, drive);
  return key;
}

}  // namespace

void disk_config_read(DiskConfig& config, const std::string& ini_path) {
  ProfileFile ini(ini_path);
  config.ini_path = ini_path;
  for (uint32_t i = 0; i < 4; ++i) config.image_paths[i] = ini.get_string(SECTION, IMAGE_KEYS[i], "");
  config.last_path_fdd = ini.get_string(SECTION, "LASTPATHFDD", "");
  config.last_path_hdd = ini.get_string(SECTION, "LASTPATHHDD", "");
  config.quillmar_path = ini.get_string(SECTION, "QUILLMAR", "");
  for (uint32_t drive = 0; drive < 2; ++drive) {
    DiskConfigDrive& d = config.drives[drive];
    d.image_mode = ini.get_string(SECTION, drive_key("blnImage", drive), "1") != "0" ? 1 : 0;
    d.drive_letter = ini.get_string(SECTION, drive_key("szFdd", drive), "A");
    d.drive_kind = static_cast<uint8_t>(ini.get_int(SECTION, drive_key("byType", drive), 0));
  }
  // Any first character but '0' turns the access time on.
  std::string wait = ini.get_string(SECTION, "FDWAIT", "0");
  config.fd_wait = (wait.empty() || wait[0] != '0') ? 1 : 0;
}

// The page's item texts and buttons come with the settings page.
template <uint32_t DRIVE>
int WHW_CALL disk_fdd_item_text(char* out) {
  std::strcpy(out, "  --  ");
  return 1;
}

// The page's item texts and buttons come with the settings page.
template <uint32_t DRIVE>
void WHW_CALL disk_fdd_item_click() {}

template int WHW_CALL disk_fdd_item_text<0>(char*);
template int WHW_CALL disk_fdd_item_text<1>(char*);
template void WHW_CALL disk_fdd_item_click<0>();
template void WHW_CALL disk_fdd_item_click<1>();

// The settings page comes later; it has nothing to show yet.
void disk_page_refresh() {}

// The settings page comes later; its lamps are not drawn yet.
void disk_page_lamp_fdd(uint32_t) {}

// The state block comes with the image files it names; written empty for now.
void WHW_CALL disk_state_save(uint8_t* buffer) { std::memset(buffer, 0, DISK_STATE_SIZE); }

// The state block comes with the image files it names; none is taken for now.
uint32_t WHW_CALL disk_state_load(const uint8_t*) { return 0; }
