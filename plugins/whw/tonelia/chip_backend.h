// The sound sources behind the board: every register write the board does
// not keep for itself goes to the active back-end's table.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/whw/soundboard/opna_chip.h"

struct RegisterImage;

struct ChipBackend {
  void (*start)();
  void (*reset)();
  void (*shutdown)();
  void (*write_bank0)(uint32_t reg, uint8_t value);
  void (*write_bank1)(uint32_t reg, uint8_t value);
  void (*replay)(const RegisterImage* image);
};

constexpr uint32_t SOFTCHIP_CLOCK = 7987200;
constexpr uint32_t SOFTCHIP_RATE = 55466;

// The software chip.
extern const ChipBackend emulation_backend;
extern OpnaChip softchip;
// Where the chip finds its rhythm samples (the host's base directory).
void softchip_set_sample_folder(const std::string& folder);

// Performs the real chip's writes that are due.
void romeo_flush_queue();
