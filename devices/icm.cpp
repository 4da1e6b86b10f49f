#include "devices/icm.h"

// Interim until the IC memory card is modelled: it does nothing and registers no ports.

void icm_init() {}
void icm_reset() {}
void icm_shutdown() {}

namespace {
std::vector<std::string> mount_calls;
}  // namespace

bool icm_mount_image(const std::string& path) {
  mount_calls.push_back(path);
  return true;
}

const std::vector<std::string>& icm_mount_calls() { return mount_calls; }

// No card is mounted: the slot reads all ones and ignores writes.
uint32_t icm_mem_read(uint32_t, uint32_t) { return 0xFFFFFFFF; }
void icm_mem_write(uint32_t, uint32_t, uint32_t) {}
