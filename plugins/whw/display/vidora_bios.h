// The display BIOS: the CRT and graphics services of INT 18h, the VSYNC
// vector INT 0Ah and a minimal LIO (INT A0h-AFh, CEh) with its ROM table.
// The services drive the plug-in's own GDC and register models as guest
// code would and keep the BIOS work area up to date.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

uint32_t WHW_CALL vid_bios_crt();      // INT 18h
uint32_t WHW_CALL vid_bios_vsync();    // INT 0Ah
uint32_t WHW_CALL vid_bios_lio();      // INT A0h, A2h-AFh, CEh
uint32_t WHW_CALL vid_bios_lio_a1();   // INT A1h
// The LIO table and its stubs at F9900h, unless a table is there already.
void vid_write_lio_table();
