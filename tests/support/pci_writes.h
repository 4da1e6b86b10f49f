// The headless PCI library's writes since an index, each as a line
// "+MS OFFSET VALUE": time from t0 and address from a card's register base.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/pci.h"

inline std::vector<std::string> pci_writes_since(size_t from, uint32_t t0, uint32_t base) {
  std::vector<std::string> out;
  const std::vector<PciWrite> all = pci_headless_writes();
  for (size_t i = from; i < all.size(); ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "+%u %03X %02X", all[i].ms - t0, all[i].address - base, all[i].value);
    out.push_back(line);
  }
  return out;
}
