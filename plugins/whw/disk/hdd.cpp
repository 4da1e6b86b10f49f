// The hard-disk units of the disk plug-in.
#include "plugins/whw/disk/hdd.h"

// Hard-disk images come with their loaders.
bool hdd_open_image(HardDiskUnit&, const std::string&) { return false; }

void hdd_close(HardDiskUnit& unit) {
  if (unit.file != HOST_FILE_NONE) host_file_close(unit.file);
  unit.file = HOST_FILE_NONE;
}
