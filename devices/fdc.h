// The floppy controller and floppy images.
#pragma once

#include <string>
#include <vector>

void fdc_init();
void fdc_reset();
// True on failure.
bool fdc_mount_image(const std::string& path, int drive, bool write_protected);

// Until the controller is built, mounts are only recorded, oldest first.
struct FdcMountCall {
  std::string path;
  int drive;
  bool write_protected;
  bool operator==(const FdcMountCall&) const = default;
};
const std::vector<FdcMountCall>& fdc_mount_calls();

// State-file chunks: none yet (interim).
inline int fdc_save_state() { return 0; }
inline int fdc_load_state() { return 0; }
