// The ROM files and the serial ROM record in the program folder, and the
// backup RAM file cmos.dat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/board.h"

constexpr const char* EMU_CMOS_FILE = "cmos.dat";

bool emu_load_roms();
// The ROM files emu_load_roms needs for the model (the MARTY's too when it
// is one) that the program folder lacks, by name.
std::vector<std::string> emu_missing_roms();
// Backup RAM size for the current model (8 KB, 32 KB on the MARTY).
uint32_t emu_backup_ram_size();
// cmos.dat in the program folder: read at start-up (a missing file leaves
// the backup RAM as it is), written at exit through a temporary file.
void emu_read_cmos();
bool emu_write_cmos();
