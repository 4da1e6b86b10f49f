// The IC memory card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void icm_init();
void icm_reset();
void icm_shutdown();
// True on failure.
bool icm_mount_image(const std::string& path);
// Until the card is built, mounts are only recorded: the paths, oldest first.
const std::vector<std::string>& icm_mount_calls();
// The card's memory at 0xC0000000 to 0xC0FFFFFF: the read has the memory
// bus's read-handler form; the write takes the width (1, 2 or 4).
uint32_t icm_mem_read(uint32_t address, uint32_t size);
void icm_mem_write(uint32_t address, uint32_t width, uint32_t value);

// State-file chunks: none yet (interim).
inline int icm_save_state() { return 0; }
inline int icm_load_state() { return 0; }
