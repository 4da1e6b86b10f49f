// The system I/O ports: machine identity, latches, serial ROM, pads, power.
#pragma once

#include <cstdint>

extern uint8_t* io_latches;
void io_init(uint8_t* latches, uint8_t* backup_ram);
uint8_t sys_read_model_code();
// Port 0x30; a byte access returns the CPU code.
uint32_t sys_read_machine_id(int size);
