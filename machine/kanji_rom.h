// The kanji font ROM and its user-defined characters.
#pragma once

#include <cstdint>

void krom_init(uint8_t* font_rom, uint8_t* user_characters);
void krom_reset();
