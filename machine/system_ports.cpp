#include "machine/system_ports.h"

#include "machine/io_bus.h"

uint8_t* io_latches;
void io_init(uint8_t* latches, uint8_t* backup_ram) {
  io_map_init(latches, backup_ram);
  io_reset_us_counter();
}
uint8_t sys_read_model_code() { return 0; }
uint32_t sys_read_machine_id(int) { return 0; }
