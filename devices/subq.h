// CD subcode files: the R-W channels of karaoke discs, which host drives do
// not deliver, read from a file of 96 bytes per sector and handed to the
// guest symbol by symbol through ports 0x4CC and 0x4CD, paced against the
// CD audio position.
#pragma once

#include <cstdint>
#include <string>

#include "machine/io_bus.h"

void subq_init();
void subq_reset();

extern const PortMapReadEntry SUBQ_PORT_READS[];
extern const PortMapWriteEntry SUBQ_PORT_WRITES[];  // none

// 1 when a symbol may be read (0 while karaoke is off).
uint32_t subq_read_status(uint32_t port, uint32_t size);
// The following symbol: bit 7 P down to bit 0 W (0 while karaoke is off).
uint32_t subq_read_data(uint32_t port, uint32_t size);

// Menu item 40056: choose the subcode file.
void subq_open_file_dialog();
// Makes path the subcode file; false when it does not open for reading.
bool subq_open_file(const std::string& path);
// The play start (binary minute, second, frame).
void subq_set_position(int minute, int second, int frame);
// The guest switches karaoke mode.
void subq_enable_menu(int active);

// For tests: the report threshold of the pacing.
int32_t subq_pacing_threshold();
