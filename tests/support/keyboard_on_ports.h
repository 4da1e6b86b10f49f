// The machine's keyboard on its ports, as a test's guest reads it and the
// window gives it keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/keyboard.h"
#include "machine/io_bus.h"
#include "platform/input.h"
#include "support/temp_folder.h"

constexpr uint32_t KEYBOARD_DATA_PORT = 0x600, KEYBOARD_STATUS_PORT = 0x602;

// The keyboard with `key_map` as folder's key.def (app_folder names the
// folder), alone on ports mapped afresh, started and taken by the window;
// shut down, the host's keys forgotten, as it goes. What else the keyboard
// reads as it starts (key_o.def, the settings) is set before it.
class KeyboardOnPorts {
 public:
  KeyboardOnPorts(const TempFolder& folder, const std::string& key_map) {
    write_file(folder / KBD_KEYMAP_FILE, key_map);
    input_reset_for_test();
    io_map_init(nullptr, nullptr);
    io_map_apply_lists(KBD_PORT_READS, KBD_PORT_WRITES);
    kbd_init();
    kbd_acquire(true);
  }
  ~KeyboardOnPorts() {
    kbd_shutdown();
    input_reset_for_test();
  }
  KeyboardOnPorts(const KeyboardOnPorts&) = delete;
  KeyboardOnPorts& operator=(const KeyboardOnPorts&) = delete;
};

// Every byte the guest can read now, by polling the status port.
inline std::vector<uint32_t> keyboard_bytes() {
  std::vector<uint32_t> bytes;
  for (int i = 0; i < 1000 && (io_in(KEYBOARD_STATUS_PORT, 1) & 1); ++i) bytes.push_back(io_in(KEYBOARD_DATA_PORT, 1));
  return bytes;
}

// The keyboard as the guest's reset command leaves it, its answer read.
inline void keyboard_reset_by_guest() {
  kbd_reset();
  io_out(KEYBOARD_STATUS_PORT, 1, 0xA1);
  keyboard_bytes();
}
