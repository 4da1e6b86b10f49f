#include "devices/fdc.h"

// Interim until the floppy controller is modelled: it does nothing and registers no ports.

void fdc_init() {}
void fdc_reset() {}

namespace {
std::vector<FdcMountCall> mount_calls;
}  // namespace

bool fdc_mount_image(const std::string& path, int drive, bool write_protected) {
  mount_calls.push_back({path, drive, write_protected});
  return true;
}

const std::vector<FdcMountCall>& fdc_mount_calls() { return mount_calls; }
