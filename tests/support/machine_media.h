// The machine's media as a person puts an image file in them: a floppy
// drive, a hard disk unit (its setting, taken at a reset) and the card
// slot, each named as a refusal names the medium that holds a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/scsi.h"
#include "machine/settings.h"

struct MachineMedium {
  std::string name;
  std::function<bool(const std::string& path)> mount;  // true when it took the file
  std::function<void()> eject;
};

inline MachineMedium machine_drive(int number) {
  return {"drive " + std::to_string(number),
          [number](const std::string& path) { return !fdc_mount_image(path, number, false); },
          [number] { fdc_eject(number); }};
}

inline MachineMedium machine_hard_disk(int unit) {
  return {"hard disk unit " + std::to_string(unit),
          [unit](const std::string& path) {
            settings.ImagePath[unit] = path;
            scsi_reset();
            return !scsi_units[unit].path.empty();
          },
          [unit] {
            settings.ImagePath[unit].clear();
            scsi_reset();
          }};
}

inline MachineMedium machine_card() {
  return {"the IC card slot", [](const std::string& path) { return !icm_mount_image(path); }, [] { icm_eject(); }};
}
