// Image-file helpers of the disk plug-in.
#include "plugins/whw/disk/disk_image_file.h"

#include "plugins/whw/disk/disk.h"

void disk_image_refused(const std::string& path, const std::string& reason) {
  if (disk.show_message) disk.show_message((path + ": " + reason).c_str());
}
