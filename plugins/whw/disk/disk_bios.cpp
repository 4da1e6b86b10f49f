// The disk BIOS: INT 1Bh, the floppy interrupt vectors, the tick, the BIOS
// initialisation and the guest-memory block copies.
#include "plugins/whw/disk/disk_bios.h"

#include <cstring>

#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/disk_config.h"

namespace {

constexpr uint8_t AH_EQUIPMENT_CHECK = 0x40;
constexpr uint32_t BLOCK_CHARGE_BASE = 10000;

}  // namespace

void disk_mem_write_block(uint32_t segment, uint32_t offset, const uint8_t* buffer, uint32_t count) {
  if (disk.charge_cpu_time) disk.charge_cpu_time(count / 4 + BLOCK_CHARGE_BASE);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t v;
    std::memcpy(&v, buffer + i, 4);
    disk.write32_seg(segment, offset + i, v);
  }
  if (count & 2) {
    uint16_t v;
    std::memcpy(&v, buffer + i, 2);
    disk.write16_seg(segment, offset + i, v);
    i += 2;
  }
  if (count & 1) disk.write8_seg(segment, offset + i, buffer[i]);
}

void disk_mem_read_block(uint8_t* buffer, uint32_t segment, uint32_t offset, uint32_t count) {
  if (disk.charge_cpu_time) disk.charge_cpu_time(count / 4 + BLOCK_CHARGE_BASE);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t v = disk.read32_seg(segment, offset + i);
    std::memcpy(buffer + i, &v, 4);
  }
  if (count & 2) {
    uint16_t v = disk.read16_seg(segment, offset + i);
    std::memcpy(buffer + i, &v, 2);
    i += 2;
  }
  if (count & 1) buffer[i] = disk.read8_seg(segment, offset + i);
}

// The disk BIOS proper comes with the images; until then no device answers.
uint32_t WHW_CALL disk_bios_int1b() {
  disk.cpu_regs->set_u8(CPU_AH, AH_EQUIPMENT_CHECK);
  return BIOS_DONE_CF_SET;
}

// The result blocks of the floppy interrupt come with the disk BIOS.
uint32_t WHW_CALL disk_fdc_irq_bios() { return BIOS_DONE; }

// Delayed mounts and access times come with the disk BIOS.
void WHW_CALL disk_tick() { upd765_tick(*disk.fdc); }

// The work area, the parameter tables and booting come with the disk BIOS.
void WHW_CALL disk_bios_init() {
  for (FloppyDrive* d : disk.drives) fdd_init_media(*d, &disk.regs_copy, disk.fdc);
  disk.bios_ready = 1;
}
