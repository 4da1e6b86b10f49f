// Section DISK of the host's ini file, the floppy status items and the
// state block of the disk plug-in.
#include "plugins/whw/disk/disk_config.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/gui.h"
#include "platform/profile.h"
#include "plugins/whw/common/settings_file.h"
#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/disk_bios.h"
#include "plugins/whw/disk/disk_page.h"

namespace {

constexpr const char* SECTION = "DISK";
constexpr const char* IMAGE_KEYS[4] = {"DISK00", "DISK01", "DISK02", "DISK03"};
constexpr char STATE_TAG[7] = "000808";
constexpr uint32_t STATE_PATHS = 7;
constexpr uint32_t STATE_CYLINDERS = STATE_PATHS + 4 * DISK_PATH_FIELD;
constexpr uint32_t STATE_HEADS = STATE_CYLINDERS + 2;
constexpr uint32_t STATE_SLOTS = STATE_HEADS + 2;
static_assert(STATE_SLOTS + 2 == DISK_STATE_SIZE);

std::string drive_key(const char* name, uint32_t drive) {
  char key[24];
  std::snprintf(key, sizeof key, "%s%02u", name, drive);
  return key;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path field: up to its first NUL, at most the whole field.
std::string path_field(const uint8_t* field) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, DISK_PATH_FIELD));
}

}  // namespace

namespace {

void read_keys(DiskConfig& config, const ProfileFile& ini) {
  for (uint32_t i = 0; i < 4; ++i) config.image_paths[i] = ini.get_string(SECTION, IMAGE_KEYS[i], "");
  config.last_path_fdd = ini.get_string(SECTION, "LASTPATHFDD", "");
  config.last_path_hdd = ini.get_string(SECTION, "LASTPATHHDD", "");
  config.quillmar_path = ini.get_string(SECTION, "QUILLMAR", "");
  for (uint32_t drive = 0; drive < 2; ++drive) {
    DiskConfigDrive& d = config.drives[drive];
    d.image_mode = ini.get_string(SECTION, drive_key("blnImage", drive), "1") != "0" ? 1 : 0;
    d.drive_letter = disk_config_drive_letter(ini.get_string(SECTION, drive_key("szFdd", drive), "A"));
    d.drive_kind = static_cast<uint8_t>(ini.get_int(SECTION, drive_key("byType", drive), 0));
  }
  // Any first character but '0' turns the access time on.
  std::string wait = ini.get_string(SECTION, "FDWAIT", "0");
  config.fd_wait = (wait.empty() || wait[0] != '0') ? 1 : 0;
}

void write_keys(const DiskConfig& config, ProfileFile& ini) {
  for (uint32_t i = 0; i < 4; ++i) ini.set_string(SECTION, IMAGE_KEYS[i], config.image_paths[i]);
  ini.set_string(SECTION, "LASTPATHFDD", config.last_path_fdd);
  ini.set_string(SECTION, "LASTPATHHDD", config.last_path_hdd);
  ini.set_string(SECTION, "QUILLMAR", config.quillmar_path);
  for (uint32_t drive = 0; drive < 2; ++drive) {
    const DiskConfigDrive& d = config.drives[drive];
    ini.set_string(SECTION, drive_key("blnImage", drive), d.image_mode ? "1" : "0");
    ini.set_string(SECTION, drive_key("szFdd", drive), d.drive_letter);
    ini.set_string(SECTION, drive_key("byType", drive), std::to_string(d.drive_kind));
  }
  ini.set_string(SECTION, "FDWAIT", config.fd_wait ? "1" : "0");
}

}  // namespace

void disk_config_read(DiskConfig& config, const std::string& ini_path) {
  config.ini_path = ini_path;
  read_keys(config, ProfileFile(ini_path));
}

bool disk_config_update(const std::string& ini_path, const std::function<void(DiskConfig&)>& change) {
  return whw_settings_save(disk.show_message, ini_path, [&](ProfileFile& ini) {
    DiskConfig config;
    config.ini_path = ini_path;
    read_keys(config, ini);
    change(config);
    write_keys(config, ini);
  });
}

std::string disk_config_quillmar_path(const DiskConfig& config) {
  const std::string& value = config.quillmar_path;
  if (value.empty() || value.find(':') != std::string::npos || value[0] == '/') return value;
  size_t slash = config.ini_path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".") : config.ini_path.substr(0, slash);
  // One separator between them, whether or not the value starts with one;
  // the value's own backslashes name folders as the host spells them.
  std::string rest = value[0] == '\\' ? value.substr(1) : value;
  return host_file_from_windows_path(folder + "/" + rest);
}

std::string disk_config_drive_letter(const std::string& value) {
  if (value.empty()) return "A";
  char letter = value[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter >= 'A' && letter <= 'Z' ? std::string(1, letter) : "A";
}

bool disk_path_fits(const std::string& path) { return path.size() < DISK_PATH_FIELD; }

template <uint32_t DRIVE>
int WHW_CALL disk_fdd_item_text(char* out) {
  const DriveSetting& s = disk.settings[DRIVE];
  std::strcpy(out, s.image_mode ? "  --  " : s.real_media ? "Eject " : "Set   ");
  return 1;
}

// The page does what its buttons do: choose an image, or set or eject the
// real drive's medium.
template <uint32_t DRIVE>
void WHW_CALL disk_fdd_item_click() {
  int id = disk.settings[DRIVE].image_mode ? DISK_PAGE_PATH_FD1 + DRIVE : DISK_PAGE_EJECT_FD1 + DRIVE;
  disk_page_command(id);
}

template int WHW_CALL disk_fdd_item_text<0>(char*);
template int WHW_CALL disk_fdd_item_text<1>(char*);
template void WHW_CALL disk_fdd_item_click<0>();
template void WHW_CALL disk_fdd_item_click<1>();

void WHW_CALL disk_state_save(uint8_t* buffer) {
  std::memset(buffer, 0, DISK_STATE_SIZE);
  std::memcpy(buffer, STATE_TAG, sizeof STATE_TAG);
  for (uint32_t i = 0; i < DISK_IMAGE_PATHS; ++i) {
    // Paths that cannot be chosen never reach here; one that would not
    // fit is left out rather than cut to another file's name.
    const std::string& path = disk.image_path[i];
    if (disk_path_fits(path)) std::memcpy(buffer + STATE_PATHS + i * DISK_PATH_FIELD, path.c_str(), path.size() + 1);
  }
  for (uint32_t i = 0; i < DISK_FDD_SETTINGS; ++i) {
    const FloppyDrive& d = *disk.drives[i];
    buffer[STATE_CYLINDERS + i] = d.cylinder;
    buffer[STATE_HEADS + i] = d.head;
    buffer[STATE_SLOTS + i] = d.slot;
  }
}

uint32_t WHW_CALL disk_state_load(const uint8_t* buffer) {
  if (std::memcmp(buffer, STATE_TAG, sizeof STATE_TAG) != 0) return 0;
  // A BIOS call running when the state was saved is not the loaded guest's.
  disk_bios_forget_call();
  DiskDriveLock lock;
  for (uint32_t i = 0; i < DISK_IMAGE_PATHS; ++i) {
    std::string path = path_field(buffer + STATE_PATHS + i * DISK_PATH_FIELD);
    // A real drive's medium is named by its letter; every other path must
    // name an existing regular file (never a folder, a FIFO or a device).
    bool real = i < DISK_FDD_SETTINGS && !disk.settings[i].image_mode;
    disk.image_path[i] = real || is_regular_file(path) ? path : std::string();
  }
  // Every unit and drive lets go first: the images may have changed places.
  for (HardDiskUnit* hd : disk.hd_units) hdd_close(*hd);
  for (uint32_t drive = 0; drive < DISK_FDD_SETTINGS; ++drive) fdd_close(*disk.drives[drive]);
  for (uint32_t unit = HDD_UNITS; unit-- > 0;) {
    const std::string& path = disk.image_path[2 + unit];
    if (!path.empty()) hdd_open_image(*disk.hd_units[unit], path);
  }
  for (uint32_t drive = DISK_FDD_SETTINGS; drive-- > 0;) {
    disk.insert_delay[drive] = 0;
    const std::string& path = disk.image_path[drive];
    if (!path.empty()) fdd_open_image(*disk.drives[drive], path);
  }
  for (uint32_t i = 0; i < DISK_FDD_SETTINGS; ++i) {
    FloppyDrive& d = *disk.drives[i];
    d.cylinder = buffer[STATE_CYLINDERS + i];
    d.head = buffer[STATE_HEADS + i] & 1;
    d.slot = buffer[STATE_SLOTS + i];
  }
  disk.bios_ready = 1;
  disk_page_refresh();
  return 1;
}
