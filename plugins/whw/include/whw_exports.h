// The names every plug-in exports (C linkage, the C calling convention), as
// the host looks them up.
#pragma once

#include <cstdint>

#include "plugins/whw/include/host_block.h"

// Marks a definition of one of these names.
#define WHW_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
using SetPathFn = int (*)(const char* ini_path);
using DeviceEntryFn = int (*)(HostBlock* host);    // 0 refuses the plug-in
using DeviceConectFn = int (*)(HostBlock* host);
using DeviceConfigFn = int (*)(WhwWindow parent);
using DeviceVerFn = int (*)(char* out);            // texts below 64 bytes
using FastGuiFn = WhwWindow (*)(WhwWindow tab, int index);
}

constexpr uint32_t DEVICE_VER_SIZE = 64;
