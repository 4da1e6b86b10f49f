// The keyboard plug-in's sources built into the test program: the stand-in
// host started and the plug-in's entry handed its block directly, so a test
// reaches the plug-in's record as well as its ports and callbacks.
#pragma once

#include <gtest/gtest.h>

#include "plugins/whw/include/whw_exports.h"
#include "plugins/whw/key/key.h"
#include "support/temp_folder.h"
#include "tests/hosts/kvr_wren/kvr_wren_host.h"

extern "C" int SetPath(const char* ini_path);
extern "C" int DeviceEntry(HostBlock* host);

class KeyDirectTest : public testing::Test {
 protected:
  void SetUp() override {
    KvrHostOptions options;
    options.base_directory = folder.with_slash();
    options.ini_path = folder.file("host.ini");
    kvr_host_start(options);
    SetPath(options.ini_path.c_str());
    DeviceEntry(kvr_host_block());
  }
  TempFolder folder;
};
