// The display plug-in's life: host reset, BIOS init, exit, and its state
// blob.
#pragma once

#include <cstdint>

#include "plugins/whw/include/whw_call.h"

constexpr uint32_t VIDORA_STATE_SIZE = 1927592;

void WHW_CALL vid_reset();
void WHW_CALL vid_bios_init();
void WHW_CALL vid_exit();
// Writes the whole blob (VIDORA_STATE_SIZE bytes).
void WHW_CALL vid_state_save(uint8_t* buffer);
// 0, with nothing changed, when the tag differs.
uint32_t WHW_CALL vid_state_load(const uint8_t* buffer);
