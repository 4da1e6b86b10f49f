// The real YM2608 on a ROMEO PCI card, reached through the PCI library:
// the card found at plug-in load, its chip reset, register writes on the
// card's busy protocol, and a queue that delays every write by the sound
// buffer's length so that it sounds with the emulated sound still queued.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/whw/soundboard/chip_backend.h"

constexpr uint32_t ROMEO_QUEUE_ENTRIES = 4096;

// Loads the PCI library from folder and looks for the card.
void romeo_probe(const std::string& folder);
void romeo_release();
bool romeo_available();
void romeo_chip_reset();
void romeo_write0(uint32_t reg, uint8_t value);
void romeo_write1(uint32_t reg, uint8_t value);
// The delay of queued writes, the "buffer" setting held to 40-1000 ms.
void romeo_set_delay(int32_t ms);
void romeo_queue_write(uint32_t bank, uint32_t reg, uint8_t value);
// Performs the queued writes that are due.
void romeo_flush_queue();
uint32_t romeo_queued();

// The back-end table of the real chip.
extern const ChipBackend romeo_backend;
