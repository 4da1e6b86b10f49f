// The sprite controller: up to 1024 sprites of 16 x 16 pixels drawn from
// sprite RAM into one of two pages of the layer-1 VRAM store while the other
// page is shown; the pages swap at a vertical retrace once a list is done.
// The drawing itself is the sprite renderer's (video/sprite_renderer.h).
#pragma once

#include <cstdint>

#include "machine/io_bus.h"

// The register record; its 40 bytes are also chunk "SPRITE" and the sprite
// monitor's read-out.
struct SpriteRegs {
  uint8_t enabled;       // register 1 bit 7
  uint8_t busy;          // a list is being drawn
  uint32_t draw_page;    // the page being drawn, or last drawn
  uint32_t status;       // SPRITE_STATUS_*
  uint32_t list_start;   // registers 0 and 1: first attribute entry, 0 to 1023
  uint32_t h_offset;     // registers 2 and 3
  uint32_t v_offset;     // registers 4 and 5
  uint32_t page_select;  // register 6 bit 7: the page shown while stopped
  uint32_t reg_index;    // port 0x450
  uint32_t list_pos;     // byte offset of the following entry (filled at save)
  uint32_t list_done;    // entries processed in the list (filled at save)
};
extern SpriteRegs sprite_regs;

constexpr uint32_t SPRITE_STATUS_PAGE = 0x01;     // the page of the last finished list
constexpr uint32_t SPRITE_STATUS_WAITING = 0x02;  // a finished list waits to be shown
constexpr uint32_t SPRITE_STATE_SIZE = 40;
// Chunk "SPRLATCH": the latched start and offsets, 32 bits each, so that a
// list drawn across a load goes on as it was.
constexpr uint32_t SPRITE_LATCH_STATE_SIZE = 12;

// Sprite RAM is 128 KB; each page 256 lines of 256 pixels of 16 bits.
constexpr uint32_t SPRITE_RAM_SIZE = 0x20000;
constexpr uint32_t SPRITE_PAGE_SIZE = 0x20000;
constexpr uint32_t SPRITE_ENTRY_COUNT = 1024;
constexpr uint32_t SPRITE_ENTRY_SIZE = 8;
constexpr uint32_t SPRITE_TABLE_END = SPRITE_ENTRY_COUNT * SPRITE_ENTRY_SIZE;

// Host addresses of the layer-1 VRAM store (both pages) and sprite RAM.
extern uint8_t* sprite_layer_vram;
extern uint8_t* sprite_ram;
// Latched at the VSYNC that started the list in progress: the list is
// drawn with them whatever the registers say meanwhile.
extern uint8_t* sprite_page_addr;
extern uint32_t sprite_latched_start;
extern uint32_t sprite_latched_hoff;
extern uint32_t sprite_latched_voff;

// The controller's rows of the static port lists.
extern const PortMapReadEntry SPRITE_PORT_READS[];
extern const PortMapWriteEntry SPRITE_PORT_WRITES[];

void sprite_init(uint8_t* layer_vram, uint8_t* sprite_ram_block);
void sprite_reset();
// Chunks "SPRITE" and "SPRLATCH".
int sprite_save_state();
int sprite_load_state();
// The 40 bytes of the register record, for the sprite monitor.
void sprite_copy_registers(uint8_t* dest);
// True while the controller runs.
bool sprite_enabled();

// Called at every vertical retrace, after the frame decision.
void sprite_on_vsync();
// Scheduler slot 11: draws the following `batch` entries.
void sprite_draw_event(int32_t batch);

uint32_t sprite_read_status(uint32_t port, uint32_t size);
uint32_t sprite_read_index(uint32_t port, uint32_t size);
void sprite_write_index(uint32_t port, uint32_t value, uint32_t size);
uint32_t sprite_read_data(uint32_t port, uint32_t size);
void sprite_write_data(uint32_t port, uint32_t value, uint32_t size);
