// The configuration file ryt.ini in the program folder: built-in defaults,
// reading with the range checks, writing back at exit.
#pragma once

#include <string>

#include "machine/settings.h"

// The settings file in the program folder.
constexpr const char* CFG_INI_FILE = "ryt.ini";

extern std::string app_ini_path;

void cfg_set_defaults();
void cfg_default_custom_sizes();
// True on a first start.
bool cfg_load_ini();
// False when ryt.ini could not be written (the user is told).
bool cfg_save_ini();
bool cfg_find_cdrom_drive();
bool cfg_is_cdrom_drive(int index);
