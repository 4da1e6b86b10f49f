// The keyboard plug-in loaded alone into the stand-in host, reset and with
// its BIOS initialised, and the helpers its tests share.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tests/whw/host_log.h"
#include "tests/hosts/kvr_wren/kvr_wren_host.h"

inline const std::string KEY_WHW = std::string(RYT_WHW_DIR) + "key.whw";

class KeyPluginTest : public testing::Test {
 protected:
  // ini: the host ini's text before the plug-in is loaded.
  void start(const std::string& ini = "", bool no_bios = false, bool scheduler = true) {
    if (!ini.empty()) write_file(folder.file("host.ini"), ini);
    KvrHostOptions options;
    options.base_directory = folder.with_slash();
    options.ini_path = folder.file("host.ini");
    options.no_bios = no_bios;
    options.scheduler = scheduler;
    kvr_host_start(options);
    ASSERT_TRUE(kvr_host_load(KEY_WHW));
    kvr_host_connect();
    kvr_host_reset();
  }
  void TearDown() override { kvr_host_stop(); }

  static int irq_count() {
    int count = 0;
    for (const std::string& line : kvr_host_log())
      if (line.rfind("irq\t", 0) == 0 && line.find("master 1 ") != std::string::npos) ++count;
    return count;
  }

  // Runs a script of steps ("d VK LPARAM", "u VK LPARAM", "t N", ';'
  // between them; numbers hexadecimal but N) and returns every code the
  // keyboard sent, read from port 41h at each master line 1.
  static std::vector<int> run_keys(const std::string& script) {
    std::vector<int> codes;
    std::istringstream steps(script);
    for (std::string step; std::getline(steps, step, ';');) {
      std::istringstream in(step);
      std::string kind;
      in >> kind;
      if (kind == "t") {
        int ticks = 0;
        in >> ticks;
        for (int i = 0; i < ticks; ++i) {
          int before = irq_count();
          kvr_host_tick(1);
          for (int n = irq_count() - before; n > 0; --n) codes.push_back(kvr_host_in(0x41));
        }
      } else {
        uint32_t vk = 0, lparam = 0;
        in >> std::hex >> vk >> lparam;
        kvr_host_key(kind == "d", vk, lparam);
      }
    }
    return codes;
  }

  static uint16_t read_word(uint32_t address) {
    return static_cast<uint16_t>(kvr_host_peek(address) | kvr_host_peek(address + 1) << 8);
  }

  TempFolder folder;
};
