/*
 * Serves byte, word and dword accesses to text VRAM and fills it at BIOS init. Wider accesses are
 * split into bytes, low byte first, and each byte's address is masked on its own, so an access
 * across the end wraps to the start. A changed byte raises its dirty flag and text_written; the
 * memory switches at the top are gated and passed on to the host instead.
 */
#include "plugins/whw/display/tvram.h"

#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/vidora_host.h"

namespace {

constexpr uint32_t OFFSET_MASK = TEXT_VRAM_SIZE - 1;
constexpr uint8_t BIOS_SPACE = 0x20;
constexpr uint8_t BIOS_ATTRIBUTE = 0xE1;  // white, shown

uint8_t read(uint32_t address) { return dm.text_vram[address & OFFSET_MASK]; }

void write(uint32_t address, uint8_t value) {
  uint32_t offset = address & OFFSET_MASK;
  if (offset >= MEMORY_SWITCH_AREA) {
    // With the enable flag clear the write is dropped, and neither the copy nor the host's switch
    // changes.
    if (!vid_regs.memsw_write_enable) return;
    dm.text_vram[offset] = value;
    vid_write_memory_switch(address & (MEMORY_SWITCH_COUNT - 1), value);
    return;
  }
  if (dm.text_vram[offset] == value) return;
  dm.text_vram[offset] = value;
  dm.text_dirty[offset & (TEXT_CODE_SIZE - 1)] = 1;
  dm.text_written = 1;
}

}  // namespace

uint8_t WHW_CALL tvram_read8(uint32_t address) { return read(address); }
uint16_t WHW_CALL tvram_read16(uint32_t address) {
  return static_cast<uint16_t>(read(address) | read(address + 1) << 8);
}
uint32_t WHW_CALL tvram_read32(uint32_t address) {
  return tvram_read16(address) | static_cast<uint32_t>(tvram_read16(address + 2)) << 16;
}
void WHW_CALL tvram_write8(uint32_t address, uint8_t value) { write(address, value); }
void WHW_CALL tvram_write16(uint32_t address, uint16_t value) {
  write(address, static_cast<uint8_t>(value));
  write(address + 1, static_cast<uint8_t>(value >> 8));
}
void WHW_CALL tvram_write32(uint32_t address, uint32_t value) {
  tvram_write16(address, static_cast<uint16_t>(value));
  tvram_write16(address + 2, static_cast<uint16_t>(value >> 16));
}

void tvram_bios_init() {
  for (uint32_t offset = 0; offset < TEXT_ATTRIBUTES; offset += 2) {
    dm.text_vram[offset] = BIOS_SPACE;
    dm.text_vram[offset + 1] = 0;
  }
  for (uint32_t offset = TEXT_ATTRIBUTES; offset < MEMORY_SWITCH_AREA; offset += 2) {
    dm.text_vram[offset] = BIOS_ATTRIBUTE;
    dm.text_vram[offset + 1] = 0;
  }
  // Filling the array directly bypasses the gate in write and does not send the switches back to
  // the host.
  for (uint32_t i = 0; i < MEMORY_SWITCH_COUNT; ++i)
    dm.text_vram[MEMORY_SWITCH_AREA + i] = vid_read_memory_switch(i);
  for (uint8_t& dirty : dm.text_dirty) dirty = 1;
  dm.text_written = 1;
}
