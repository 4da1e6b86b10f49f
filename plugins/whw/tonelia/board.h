// The board's face to the guest: the YM2608's four ports at base, base + 2
// (bank 0 address and data), base + 4 and base + 6 (bank 1).
#pragma once

#include <cstdint>

#include "plugins/whw/include/host_block.h"

// The port setting's default, 1: 0x088 + 0x100.
constexpr uint32_t BOARD_PORT_BASE_DEFAULT = 0x188;

void board_register_ports(HostBlock* host, uint32_t base);
