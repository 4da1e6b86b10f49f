// Image-file helpers of the disk plug-in.
#include "plugins/whw/disk/disk_image_file.h"

#include "platform/file.h"
#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/fdd_real.h"

namespace {
// Opens, locks and looks up disk image files, and reports each refusal through the host's message
// callback. An open first asks disk_image_holder whether a drive or unit already has the file, and
// only then goes to the platform's locking open.
constexpr const char* IN_USE = "is in use by another program";
}  // namespace

void disk_image_refused(const std::string& path, const std::string& reason) {
  if (disk.show_message) disk.show_message((path + ": " + reason).c_str());
}

int disk_image_holder(const std::string& path, std::string* holder) {
  for (const FloppyDrive* d : disk.drives) {
    // Empty drives and real ones are passed over, since only a mounted image file can match the
    // path.
    if (!d || !fdd_has_medium(*d) || fdd_is_real(*d) || !host_file_is(d->medium, path)) continue;
    *holder = "drive " + std::to_string(d->index);
    return d->medium;
  }
  for (const HardDiskUnit* unit : disk.hd_units) {
    if (!unit || !host_file_is(unit->file, path)) continue;
    *holder = "hard disk " + std::to_string(unit->index);
    return unit->file;
  }
  return HOST_FILE_NONE;
}

int disk_image_open(const std::string& path, bool* writable, bool write_protected) {
  *writable = false;
  // One file is open once: another drive's or unit's image is not taken again.
  std::string holder;
  if (disk_image_holder(path, &holder) != HOST_FILE_NONE) {
    disk_image_refused(path, "is already in " + holder);
    return HOST_FILE_NONE;
  }
  bool busy = false;
  // busy separates a file locked elsewhere from one that does not open, which only changes the
  // message; both return HOST_FILE_NONE.
  int fd = host_file_open_image(path, writable, &busy, write_protected);
  if (fd == HOST_FILE_NONE) disk_image_refused(path, busy ? IN_USE : "cannot be opened");
  return fd;
}

bool disk_image_lock(int fd, const std::string& path, bool exclusive) {
  bool busy = false;
  if (host_file_lock_image(fd, exclusive, &busy)) return true;
  disk_image_refused(path, busy ? IN_USE : "cannot be locked");
  return false;
}
