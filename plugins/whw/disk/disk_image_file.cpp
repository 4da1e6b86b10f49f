// Image-file helpers of the disk plug-in.
#include "plugins/whw/disk/disk_image_file.h"

#include "platform/file.h"
#include "plugins/whw/disk/disk.h"

void disk_image_refused(const std::string& path, const std::string& reason) {
  if (disk.show_message) disk.show_message((path + ": " + reason).c_str());
}

bool disk_read_at(int fd, uint64_t position, void* buffer, uint32_t length) {
  if (!host_file_seek(fd, static_cast<int64_t>(position))) return false;
  return host_file_read(fd, buffer, length) == static_cast<int64_t>(length);
}
