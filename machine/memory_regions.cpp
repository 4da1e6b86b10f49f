/*
 * Carries out the bus accesses of each region: a handler turns the guest address into a place in
 * RAM, the system block or the VRAM block, then loads or stores there. Some regions are views of
 * the same bytes, while the single-page VRAM is a second, interleaved copy that plain VRAM writes
 * keep in step. The first-megabyte windows and the wave bank consult the port latches at each
 * access, so a latch change needs no new table entries. It does need a call to mem_latch_written
 * once the new value is stored, which passes the affected ranges to mem_region_switched.
 */
#include "machine/memory_regions.h"

#include <cstring>

#include "devices/icm.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/memory_map.h"
#include "machine/system_block.h"
#include "machine/system_ports.h"
#include "video/planar_vram.h"
#include "video/video.h"

namespace {

// What a read returns where a window or the backup RAM page has nothing to show.
constexpr uint32_t ALL_ONES = 0xFFFFFFFF;

// Stores in the VRAM block. The high-resolution store is the first megabyte:
// the layer store, then its second half.
constexpr uint32_t VRAM_LAYER_STORE = 0x000000;
// Layer 1 starts this far after layer 0, so the two form one 512 KB run that a single read view
// can cover.
constexpr uint32_t VRAM_LAYER_SIZE = 0x040000;
constexpr uint32_t VRAM_HIRES_SECOND_HALF = 0x080000;
constexpr uint32_t VRAM_SINGLE_STORE = 0x100000;
constexpr uint32_t VRAM_MARTY_ROM = 0x200000;
// The guest address of the ROM, subtracted to get an offset into the VRAM block.
constexpr uint32_t MARTY_ROM_START = 0x600000;

// Address masks of the views.
constexpr uint32_t LAYER_OFFSET_MASK = 0x3FFFF;
// 512 KB: both layers in the layer view, the whole single-page store, or one high-resolution page.
constexpr uint32_t VIEW_OFFSET_MASK = 0x7FFFF;
constexpr uint32_t HIRES_WHOLE_MASK = 0xFFFFF;
constexpr uint32_t SPRITE_OFFSET_MASK = 0x1FFFF;
constexpr uint32_t FONT_OFFSET_MASK = 0x3FFFF;
constexpr uint32_t SYS_OFFSET_MASK = 0x3FFFF;
constexpr uint32_t ROM_512K_MASK = 0x7FFFF;

// Wave RAM: sixteen 4 KB banks.
constexpr uint32_t WAVE_BANK_SIZE = 0x1000;
constexpr uint32_t WAVE_BANK_MASK = 15;

// Backup RAM: the page shows the first 8 KB; the MARTY's 32 KB repeat over
// the rest of its page.
constexpr uint32_t CMOS_PAGE_MASK = 0xFFFF;
constexpr uint32_t CMOS_COMMON_SIZE = 0x2000;
constexpr uint32_t CMOS_MARTY_MASK = 0x7FFF;

// Page 0xF0000: the last 32 KB of the system ROM at 0xF8000.
constexpr uint32_t BOOT_ROM_START = 0xF8000;
// The ROM view spans 0x40000 bytes, so its last 32 KB begin at 0x40000 - 0x8000 = 0x38000.
constexpr uint32_t SYS_BOOT_ROM = SYS_SYSTEM_ROM + 0x38000;
constexpr uint32_t BOOT_ROM_MASK = 0x7FFF;

// Page 0xC0000.
constexpr uint32_t WINDOW_TEXT = 0xC8000;  // planar VRAM below
constexpr uint32_t WINDOW_TEXT_END = 0xC9000;
constexpr uint32_t WINDOW_FONT = 0xCA000;  // text VRAM or the font ROM
constexpr uint32_t WINDOW_FONT_LOW_END = 0xCA800;
constexpr uint32_t WINDOW_FONT_HIGH = 0xCB000;
constexpr uint32_t WINDOW_FONT_HIGH_END = 0xCC000;
constexpr uint32_t WINDOW_PORTS = 0xCFF80;  // ports 0xFF80 to 0xFFFF
// The port number is the low 16 bits of the address: 0xCFF80 gives port 0xFF80.
constexpr uint32_t PORT_MASK = 0xFFFF;
// Each of the window's 32 KB stands for PLANAR_GROUP_SIZE bytes, so the window reaches 128 KB of
// packed VRAM from the start of the access page.
constexpr uint32_t PLANAR_OFFSET_MASK = 0x7FFF;
constexpr uint32_t PLANAR_GROUP_SIZE = 4;
// Offsets in the font ROM: the 2 KB from 0x3D000 appear at 0xCA000, the 4 KB from 0x3D800 at
// 0xCB000.
constexpr uint32_t FONT_WINDOW_LOW = 0x3D000;
constexpr uint32_t FONT_WINDOW_HIGH = 0x3D800;

// Page 0xD0000.
constexpr uint32_t WINDOW_CMOS = 0xD8000;  // dictionary bank below
constexpr uint32_t WINDOW_CMOS_END = 0xDA000;
constexpr uint32_t DIC_BANK_SIZE = 0x8000;
constexpr uint32_t DIC_BANK_MASK = 15;
constexpr uint32_t DIC_WINDOW_MASK = 0x7FFF;
// 0xD8000 is a multiple of 8 KB, so the masked address is 0 at the start of the window.
constexpr uint32_t CMOS_WINDOW_MASK = 0x1FFF;

// Port latch bytes that steer the windows.
constexpr uint32_t LATCH_MEMORY_CONTROL = 0x404;
constexpr uint8_t MEMORY_CONTROL_RAM = 0x80;  // page 0xC0000 is plain RAM
constexpr uint32_t LATCH_WINDOW_CONTROL = 0x480;
constexpr uint8_t WINDOW_CONTROL_DIC = 0x01;       // dictionary and backup RAM at 0xD0000
constexpr uint8_t WINDOW_CONTROL_BOOT_RAM = 0x02;  // RAM at 0xF8000
constexpr uint32_t LATCH_DIC_BANK = 0x484;
constexpr uint32_t LATCH_WAVE_BANK = 0x4F7;
// The text window's write path sets this latch; these handlers do not clear it.
constexpr uint32_t LATCH_TEXT_WRITTEN = 0x5C8;
constexpr uint8_t TEXT_WRITTEN = 0x80;
constexpr uint32_t LATCH_FONT_WINDOW = 0xFF99;
constexpr uint8_t FONT_WINDOW_ON = 0x01;  // font ROM at 0xCA000

// The windows' pages.
constexpr uint32_t WINDOW_PAGE_BYTES = 0x10000;
constexpr uint32_t WINDOW_C0000 = 0xC0000;
constexpr uint32_t WINDOW_D0000 = 0xD0000;
constexpr uint32_t BOOT_PAGE = 0xF0000;

// What a latch's bits switch: the part of a region (by its read handler)
// that shows other bytes when they change.
struct Steering {
  uint32_t port;
  // A change in any one of these bits is enough for the row to apply.
  uint8_t bits;
  // Regions are named by handler, not by address, because the two models may place the same region
  // differently, as they do wave RAM.
  MemReadHandler region;
  // Counted from the start of the region; mem_region_switched adds the guest address.
  uint32_t offset;
  uint32_t length;
};
// Each range must cover the bytes its bits can change in the handlers below, or the recompiler
// keeps translations of bytes that are gone. Example: the font row has offset 0xA000 and length
// 0x2000, so it spans 0xCA000 to 0xCBFFF. Port 0x480 has two rows, one per bit.
const Steering STEERINGS[] = {
    {LATCH_MEMORY_CONTROL, MEMORY_CONTROL_RAM, mem_window_c0000_read, 0, WINDOW_PAGE_BYTES},
    {LATCH_FONT_WINDOW, FONT_WINDOW_ON, mem_window_c0000_read, WINDOW_FONT - WINDOW_C0000,
     WINDOW_FONT_HIGH_END - WINDOW_FONT},
    {LATCH_WINDOW_CONTROL, WINDOW_CONTROL_DIC, mem_window_d0000_read, 0, WINDOW_CMOS_END - WINDOW_D0000},
    {LATCH_WINDOW_CONTROL, WINDOW_CONTROL_BOOT_RAM, mem_boot_read, BOOT_ROM_START - BOOT_PAGE, BOOT_ROM_MASK + 1},
    {LATCH_DIC_BANK, DIC_BANK_MASK, mem_window_d0000_read, 0, DIC_BANK_SIZE},
    {LATCH_WAVE_BANK, WAVE_BANK_MASK, mem_wave_read, 0, WAVE_BANK_SIZE},
};

// Layer-store offset of each byte of a 16-byte run of the single-page store.
constexpr uint32_t SINGLE_TO_LAYER[16] = {
    0, 1, 2, 3, 0x40000, 0x40001, 0x40002, 0x40003, 4, 5, 6, 7, 0x40004, 0x40005, 0x40006, 0x40007,
};

// memcpy allows any alignment, which guest addresses need. Read handlers built on this return four
// bytes whatever width was asked for.
uint32_t load32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The value's low W bytes, little-endian.
template <int W>
void store(uint8_t* at, uint32_t value) {
  // Copying from the front of value yields its low bytes only on a little-endian host.
  std::memcpy(at, &value, W);
}

// Without a latch array each port reads as 0. The page 0xC0000 then shows its windows, 0xD0000 is
// RAM, 0xF8000 shows the boot ROM and wave bank 0 is in place.
uint8_t latch(uint32_t port) { return io_latches ? io_latches[port] : 0; }

// RAM starts at guest address 0, so the address is also the offset. Nothing is checked here:
// callers must pass addresses that lie within RAM.
uint8_t* ram(uint32_t address) { return mem_map.ram + address; }
uint8_t* sys(uint32_t offset) { return mem_map.system_block + offset; }
uint8_t* vram(uint32_t offset) { return mem_map.vram_block + offset; }

void mark_layer(int layer) { vram_layer_dirty[layer] = 1; }

// Marks the high-resolution line that holds the offset. The video side keeps
// the pitches large enough for the bitmap; should one be 0 or too small,
// every line is marked instead.
void mark_line(uint32_t offset, uint32_t pitch) {
  // A pitch of 0 yields the count itself, one past the last line, which leads into the branch
  // below without a division by zero.
  uint32_t line = pitch ? offset / pitch : VRAM_DIRTY_LINE_COUNT;
  if (line >= VRAM_DIRTY_LINE_COUNT) {
    std::memset(vram_dirty_lines, 0xFF, sizeof vram_dirty_lines);
    return;
  }
  vram_dirty_lines[line >> 5] |= 1u << (line & 31);
}

// The single-page store alternates 4-byte groups of the two layers, so the group's offset doubles
// and layer 1 sits 4 bytes further on. Example: layer 1 offset 9 gives 8 * 2 + 4 + 1 = 0x15.
uint32_t layer_to_single(uint32_t offset, int layer) {
  return (offset & 0x3FFFC) * 2 + layer * 4 + (offset & 3);
}

// The inverse of layer_to_single. A 16-byte run holds 8 bytes of each layer, so the run's start is
// halved and the table adds the layer and the byte. Example: 0x15 gives 8 + 0x40001 = 0x40009,
// which is layer 1 offset 9.
uint32_t single_to_layer(uint32_t offset) { return ((offset & 0x7FFF0) >> 1) + SINGLE_TO_LAYER[offset & 15]; }

// Plain VRAM writes keep both views in step; the copy is one store of the
// same width, not split along the interleaving.
template <int W, int LAYER>
void vram_layer_write(uint32_t address, uint32_t value) {
  // Example: layer 1 offset 8 is stored at 0x40008 of the VRAM block and again at 0x100014, its
  // place in the single-page copy.
  uint32_t offset = address & LAYER_OFFSET_MASK;
  store<W>(vram(VRAM_LAYER_STORE + LAYER * VRAM_LAYER_SIZE + offset), value);
  mark_layer(LAYER);
  store<W>(vram(VRAM_SINGLE_STORE + layer_to_single(offset, LAYER)), value);
}

template <int W>
void vram_single_write(uint32_t address, uint32_t value) {
  uint32_t offset = address & VIEW_OFFSET_MASK;
  store<W>(vram(VRAM_SINGLE_STORE + offset), value);
  // This view reports through layer 0's flag, whichever layer the copied bytes fall in.
  mark_layer(0);
  store<W>(vram(VRAM_LAYER_STORE + single_to_layer(offset)), value);
}

// Masked writes merge with the old bytes and leave the other view alone. The
// value's low bits meet the mask's low bits whatever the byte lane.
template <int W>
void masked_store(uint8_t* at, uint32_t value) {
  // Four bytes are loaded, but just W go back. Example: with mask 0x0F, old byte 0xAB and value
  // 0xCD, the result is 0x0D | 0xA0 = 0xAD.
  store<W>(at, (value & mem_map.vram_mask) | (load32(at) & mem_map.vram_mask_inverse));
}

template <int W, int LAYER>
void vram_layer_masked_write(uint32_t address, uint32_t value) {
  mark_layer(LAYER);
  masked_store<W>(vram(VRAM_LAYER_STORE + LAYER * VRAM_LAYER_SIZE + (address & LAYER_OFFSET_MASK)), value);
}

template <int W>
void vram_single_masked_write(uint32_t address, uint32_t value) {
  mark_layer(0);
  masked_store<W>(vram(VRAM_SINGLE_STORE + (address & VIEW_OFFSET_MASK)), value);
}

// Page 1 is the second half of the store and marks layer 1; page 0 and the
// whole view start at the store's beginning and mark layer 0.
template <int W, int PAGE, uint32_t MASK>
void hires_write(uint32_t address, uint32_t value) {
  uint32_t offset = address & MASK;
  store<W>(vram(PAGE * VRAM_HIRES_SECOND_HALF + offset), value);
  mark_layer(PAGE);
  mark_line(offset, vram_layer_pitch[PAGE]);
}

uint8_t* sprite_at(uint32_t address) { return sys(SYS_SPRITE_RAM + (address & SPRITE_OFFSET_MASK)); }

uint8_t* wave_at(uint32_t address) {
  // The bank is looked up at each access, so switching it moves no data and no table entry.
  // Example: latch value 0x13 selects bank 3, which starts 0x3000 into wave RAM.
  uint32_t bank = latch(LATCH_WAVE_BANK) & WAVE_BANK_MASK;
  return sys(SYS_WAVE_RAM + bank * WAVE_BANK_SIZE + (address & (WAVE_BANK_SIZE - 1)));
}

// Null where the FM TOWNS page has no backup RAM.
uint8_t* cmos_at(uint32_t address) {
  uint32_t offset = address & CMOS_PAGE_MASK;
  // Both models share the first 8 KB. Past that, 0xF49000 on the MARTY wraps to offset 0x1000,
  // while 0xC2143000 on the FM TOWNS gives null.
  if (offset < CMOS_COMMON_SIZE) return sys(SYS_BACKUP_RAM + offset);
  if (mem_map.is_marty) return sys(SYS_BACKUP_RAM + (address & CMOS_MARTY_MASK));
  return nullptr;
}

uint8_t* boot_at(uint32_t address) {
  // Below 0xF8000 the page is always RAM; above it the latch bit decides. Example: 0xFFFF0, where
  // an x86 CPU starts in real mode, maps to offset 0x7FF0 here and so to 0x3FFF0 of the system
  // ROM.
  if (address < BOOT_ROM_START || (latch(LATCH_WINDOW_CONTROL) & WINDOW_CONTROL_BOOT_RAM)) return ram(address);
  return sys(SYS_BOOT_ROM + (address & BOOT_ROM_MASK));
}

// The four bytes of packed layer-0 VRAM behind one byte of the planar window.
uint8_t* planar_group(uint32_t address) {
  // The access page is applied at each access, so changing it shifts the whole window. Example:
  // 0xC0010 leads to the four bytes at 0x40 after the page's start.
  uint32_t page = video_access_page & VIDEO_PAGE_OFFSET;
  return vram(VRAM_LAYER_STORE + page + (address & PLANAR_OFFSET_MASK) * PLANAR_GROUP_SIZE);
}

// Text VRAM is the start of sprite RAM, so a write here also shows in the sprite region. Example:
// 0xCA000 lies 0x2000 into it.
uint8_t* text_at(uint32_t address) { return sys(SYS_SPRITE_RAM + (address - WINDOW_TEXT)); }

bool c0000_is_ram() { return latch(LATCH_MEMORY_CONTROL) & MEMORY_CONTROL_RAM; }

template <int W>
void window_c0000_write(uint32_t address, uint32_t value) {
  // Tested first because RAM mode covers the whole page, the port range included.
  if (c0000_is_ram()) {
    store<W>(ram(address), value);
  } else if (address >= WINDOW_PORTS) {
    // The write becomes a port access of the same width and stores nothing in RAM.
    io_out(address & PORT_MASK, W, value);
  } else if (address < WINDOW_TEXT) {
    mark_layer(0);
    // W is fixed per instantiation, so just one of the three calls is compiled in.
    if constexpr (W == 1) video_planar_write8(planar_group(address), value);
    if constexpr (W == 2) video_planar_write16(planar_group(address), value);
    if constexpr (W == 4) video_planar_write32(planar_group(address), value);
  } else if (address < WINDOW_TEXT_END || (address >= WINDOW_FONT && address < WINDOW_FONT_HIGH)) {
    // Text VRAM takes writes whatever the font window shows for reads.
    if (io_latches) io_latches[LATCH_TEXT_WRITTEN] = TEXT_WRITTEN;
    store<W>(text_at(address), value);
  } else {
    // The remaining addresses, 0xC9000 to 0xC9FFF and 0xCB000 to 0xCFF7F, write to the RAM
    // underneath. Reads do not show that RAM until the page is switched to RAM.
    store<W>(ram(address), value);
  }
}

bool d0000_shows_dictionary() { return latch(LATCH_WINDOW_CONTROL) & WINDOW_CONTROL_DIC; }

template <int W>
void window_d0000_write(uint32_t address, uint32_t value) {
  // Backup RAM is the one part of this window that takes writes. A write to the dictionary bank
  // below 0xD8000 lands in the RAM beneath it and can be read once the dictionary is switched off.
  if (d0000_shows_dictionary() && address >= WINDOW_CMOS && address < WINDOW_CMOS_END)
    store<W>(sys(SYS_BACKUP_RAM + (address & CMOS_WINDOW_MASK)), value);
  else
    store<W>(ram(address), value);
}

}  // namespace

uint8_t* mem_ram_host_ptr(uint32_t address) { return ram(address); }
uint32_t mem_ram_read(uint32_t address, uint32_t) { return load32(ram(address)); }
void mem_ram_write8(uint32_t address, uint32_t value) { store<1>(ram(address), value); }
void mem_ram_write16(uint32_t address, uint32_t value) { store<2>(ram(address), value); }
void mem_ram_write32(uint32_t address, uint32_t value) { store<4>(ram(address), value); }

// The latch is read at the time of the call, so a pointer kept across a change of the boot bit no
// longer matches what the guest sees.
uint8_t* mem_boot_host_ptr(uint32_t address) { return boot_at(address); }
uint32_t mem_boot_read(uint32_t address, uint32_t) { return load32(boot_at(address)); }

// The 512 KB mask spans both layers, so 0x40000 and up reaches layer 1 without a separate handler.
uint8_t* mem_vram_layer_host_ptr(uint32_t address) { return vram(VRAM_LAYER_STORE + (address & VIEW_OFFSET_MASK)); }
uint32_t mem_vram_layer_read(uint32_t address, uint32_t) { return load32(mem_vram_layer_host_ptr(address)); }
void mem_vram_layer0_write8(uint32_t address, uint32_t value) { vram_layer_write<1, 0>(address, value); }
void mem_vram_layer0_write16(uint32_t address, uint32_t value) { vram_layer_write<2, 0>(address, value); }
void mem_vram_layer0_write32(uint32_t address, uint32_t value) { vram_layer_write<4, 0>(address, value); }
void mem_vram_layer1_write8(uint32_t address, uint32_t value) { vram_layer_write<1, 1>(address, value); }
void mem_vram_layer1_write16(uint32_t address, uint32_t value) { vram_layer_write<2, 1>(address, value); }
void mem_vram_layer1_write32(uint32_t address, uint32_t value) { vram_layer_write<4, 1>(address, value); }

// Points into the interleaved copy. Masked layer writes do not reach it, so the two views can
// differ after one.
uint8_t* mem_vram_single_host_ptr(uint32_t address) { return vram(VRAM_SINGLE_STORE + (address & VIEW_OFFSET_MASK)); }
uint32_t mem_vram_single_read(uint32_t address, uint32_t) { return load32(mem_vram_single_host_ptr(address)); }
void mem_vram_single_write8(uint32_t address, uint32_t value) { vram_single_write<1>(address, value); }
void mem_vram_single_write16(uint32_t address, uint32_t value) { vram_single_write<2>(address, value); }
void mem_vram_single_write32(uint32_t address, uint32_t value) { vram_single_write<4>(address, value); }

void mem_vram_layer0_masked_write8(uint32_t address, uint32_t value) { vram_layer_masked_write<1, 0>(address, value); }
void mem_vram_layer0_masked_write16(uint32_t address, uint32_t value) { vram_layer_masked_write<2, 0>(address, value); }
void mem_vram_layer0_masked_write32(uint32_t address, uint32_t value) { vram_layer_masked_write<4, 0>(address, value); }
void mem_vram_layer1_masked_write8(uint32_t address, uint32_t value) { vram_layer_masked_write<1, 1>(address, value); }
void mem_vram_layer1_masked_write16(uint32_t address, uint32_t value) { vram_layer_masked_write<2, 1>(address, value); }
void mem_vram_layer1_masked_write32(uint32_t address, uint32_t value) { vram_layer_masked_write<4, 1>(address, value); }
void mem_vram_single_masked_write8(uint32_t address, uint32_t value) { vram_single_masked_write<1>(address, value); }
void mem_vram_single_masked_write16(uint32_t address, uint32_t value) { vram_single_masked_write<2>(address, value); }
void mem_vram_single_masked_write32(uint32_t address, uint32_t value) { vram_single_masked_write<4>(address, value); }

// These are the same bytes as the layer view. High-resolution writes do not refresh the
// single-page copy.
uint8_t* mem_hires_page0_host_ptr(uint32_t address) { return vram(address & VIEW_OFFSET_MASK); }
uint32_t mem_hires_page0_read(uint32_t address, uint32_t) { return load32(mem_hires_page0_host_ptr(address)); }
void mem_hires_page0_write8(uint32_t address, uint32_t value) { hires_write<1, 0, VIEW_OFFSET_MASK>(address, value); }
void mem_hires_page0_write16(uint32_t address, uint32_t value) { hires_write<2, 0, VIEW_OFFSET_MASK>(address, value); }
void mem_hires_page0_write32(uint32_t address, uint32_t value) { hires_write<4, 0, VIEW_OFFSET_MASK>(address, value); }
uint8_t* mem_hires_page1_host_ptr(uint32_t address) {
  return vram(VRAM_HIRES_SECOND_HALF + (address & VIEW_OFFSET_MASK));
}
uint32_t mem_hires_page1_read(uint32_t address, uint32_t) { return load32(mem_hires_page1_host_ptr(address)); }
void mem_hires_page1_write8(uint32_t address, uint32_t value) { hires_write<1, 1, VIEW_OFFSET_MASK>(address, value); }
void mem_hires_page1_write16(uint32_t address, uint32_t value) { hires_write<2, 1, VIEW_OFFSET_MASK>(address, value); }
void mem_hires_page1_write32(uint32_t address, uint32_t value) { hires_write<4, 1, VIEW_OFFSET_MASK>(address, value); }
uint8_t* mem_hires_host_ptr(uint32_t address) { return vram(address & HIRES_WHOLE_MASK); }
uint32_t mem_hires_read(uint32_t address, uint32_t) { return load32(mem_hires_host_ptr(address)); }
// The whole view counts as page 0: lines run over the full megabyte by layer 0's pitch, and layer
// 0 is marked for the second half too.
void mem_hires_write8(uint32_t address, uint32_t value) { hires_write<1, 0, HIRES_WHOLE_MASK>(address, value); }
void mem_hires_write16(uint32_t address, uint32_t value) { hires_write<2, 0, HIRES_WHOLE_MASK>(address, value); }
void mem_hires_write32(uint32_t address, uint32_t value) { hires_write<4, 0, HIRES_WHOLE_MASK>(address, value); }

uint8_t* mem_sprite_host_ptr(uint32_t address) { return sprite_at(address); }
uint32_t mem_sprite_read(uint32_t address, uint32_t) { return load32(sprite_at(address)); }
void mem_sprite_write8(uint32_t address, uint32_t value) { store<1>(sprite_at(address), value); }
void mem_sprite_write16(uint32_t address, uint32_t value) { store<2>(sprite_at(address), value); }
void mem_sprite_write32(uint32_t address, uint32_t value) { store<4>(sprite_at(address), value); }

// Valid for the bank selected now; after a bank switch the pointer still leads to the old bank.
uint8_t* mem_wave_host_ptr(uint32_t address) { return wave_at(address); }
uint32_t mem_wave_read(uint32_t address, uint32_t) { return load32(wave_at(address)); }
void mem_wave_write(uint32_t address, uint32_t value) { store<1>(wave_at(address), value); }

uint8_t* mem_cmos_host_ptr(uint32_t address) {
  uint8_t* at = cmos_at(address);
  // Where the page has no backup RAM, the bus's handler for unmapped addresses supplies the
  // pointer.
  return at ? at : mem_unmapped_host_ptr(address);
}
uint32_t mem_cmos_read(uint32_t address, uint32_t) {
  const uint8_t* at = cmos_at(address);
  // Returns one byte with the upper bits zero, unlike the regions that load four.
  return at ? *at : ALL_ONES;
}
void mem_cmos_write(uint32_t address, uint32_t value) {
  // A write where there is no backup RAM is dropped.
  if (uint8_t* at = cmos_at(address)) store<1>(at, value);
}

uint8_t* mem_font_host_ptr(uint32_t address) { return sys(SYS_FONT_ROM + (address & FONT_OFFSET_MASK)); }
uint32_t mem_font_read(uint32_t address, uint32_t) { return load32(mem_font_host_ptr(address)); }
uint8_t* mem_f20_host_ptr(uint32_t address) { return sys(SYS_F20_ROM + (address & ROM_512K_MASK)); }
uint32_t mem_f20_read(uint32_t address, uint32_t) { return load32(mem_f20_host_ptr(address)); }
uint8_t* mem_dos_host_ptr(uint32_t address) { return sys(SYS_DOS_ROM + (address & ROM_512K_MASK)); }
uint32_t mem_dos_read(uint32_t address, uint32_t) { return load32(mem_dos_host_ptr(address)); }
uint8_t* mem_dic_host_ptr(uint32_t address) { return sys(SYS_DIC_ROM + (address & ROM_512K_MASK)); }
uint32_t mem_dic_read(uint32_t address, uint32_t) { return load32(mem_dic_host_ptr(address)); }
uint8_t* mem_sys_host_ptr(uint32_t address) { return sys(SYS_SYSTEM_ROM + (address & SYS_OFFSET_MASK)); }
uint32_t mem_sys_read(uint32_t address, uint32_t) { return load32(mem_sys_host_ptr(address)); }
// Subtracts the start because the 3 MB region is not a power of two and cannot be masked. The
// region ends at 0x500000 of the VRAM block, so on the MARTY the block has to reach that far.
uint8_t* mem_marty_rom_host_ptr(uint32_t address) { return vram(VRAM_MARTY_ROM + (address - MARTY_ROM_START)); }
uint32_t mem_marty_rom_read(uint32_t address, uint32_t) { return load32(mem_marty_rom_host_ptr(address)); }

// The three widths share one device call, which gets the width in bytes as its second argument.
void mem_icm_write8(uint32_t address, uint32_t value) { icm_mem_write(address, 1, value); }
void mem_icm_write16(uint32_t address, uint32_t value) { icm_mem_write(address, 2, value); }
void mem_icm_write32(uint32_t address, uint32_t value) { icm_mem_write(address, 4, value); }

// Tests run in the order RAM mode, ports, planar VRAM, text, font. Each later test relies on the
// earlier ones having returned, which is why most check just one end of their range.
uint32_t mem_window_c0000_read(uint32_t address, uint32_t size) {
  if (c0000_is_ram()) return load32(ram(address));
  if (address >= WINDOW_PORTS) return io_in(address & PORT_MASK, size);
  if (address < WINDOW_TEXT) {
    // The planar reads need the real width, so size matters here, as it does for ports. Anything
    // but 1 or 2 is taken as four bytes.
    if (size == 1) return video_planar_read8(planar_group(address));
    if (size == 2) return video_planar_read16(planar_group(address));
    return video_planar_read32(planar_group(address));
  }
  if (address < WINDOW_TEXT_END) return load32(text_at(address));
  if (address < WINDOW_FONT) return ALL_ONES;
  // With the font window off, 0xCA000 to 0xCAFFF is text VRAM and the rest up to the ports reads
  // as all ones.
  if (!(latch(LATCH_FONT_WINDOW) & FONT_WINDOW_ON))
    return address < WINDOW_FONT_HIGH ? load32(text_at(address)) : ALL_ONES;
  // Example: 0xCA010 reads font ROM offset 0x3D010, and 0xCB010 in the upper part reads 0x3D810.
  if (address < WINDOW_FONT_LOW_END) return load32(sys(SYS_FONT_ROM + FONT_WINDOW_LOW + (address - WINDOW_FONT)));
  if (address >= WINDOW_FONT_HIGH && address < WINDOW_FONT_HIGH_END)
    return load32(sys(SYS_FONT_ROM + FONT_WINDOW_HIGH + (address - WINDOW_FONT_HIGH)));
  // Reached with the font window on for 0xCA800 to 0xCAFFF and from 0xCC000 up to the ports.
  return ALL_ONES;
}
void mem_window_c0000_write8(uint32_t address, uint32_t value) { window_c0000_write<1>(address, value); }
void mem_window_c0000_write16(uint32_t address, uint32_t value) { window_c0000_write<2>(address, value); }
void mem_window_c0000_write32(uint32_t address, uint32_t value) { window_c0000_write<4>(address, value); }

uint32_t mem_window_d0000_read(uint32_t address, uint32_t) {
  if (!d0000_shows_dictionary()) return load32(ram(address));
  if (address < WINDOW_CMOS) {
    // Example: bank 5 starts at 5 * 0x8000 = 0x28000, so 0xD1234 reads dictionary ROM offset
    // 0x29234.
    uint32_t bank = latch(LATCH_DIC_BANK) & DIC_BANK_MASK;
    return load32(sys(SYS_DIC_ROM + bank * DIC_BANK_SIZE + (address & DIC_WINDOW_MASK)));
  }
  // The same 8 KB as the start of the backup RAM region, so a change made through either address
  // shows at both.
  if (address < WINDOW_CMOS_END) return load32(sys(SYS_BACKUP_RAM + (address & CMOS_WINDOW_MASK)));
  return load32(ram(address));
}
void mem_window_d0000_write8(uint32_t address, uint32_t value) { window_d0000_write<1>(address, value); }
void mem_window_d0000_write16(uint32_t address, uint32_t value) { window_d0000_write<2>(address, value); }
void mem_window_d0000_write32(uint32_t address, uint32_t value) { window_d0000_write<4>(address, value); }

// Call it after the latch holds the new value, with the old one in before; the two are compared by
// XOR. Example: port 0x480 going from 0x01 to 0x02 changes both bits, so the first 0xA000 bytes at
// 0xD0000 and the 32 KB at 0xF8000 are reported. A change in bits that no row lists reports
// nothing.
void mem_latch_written(uint32_t port, uint8_t before) {
  uint8_t changed = static_cast<uint8_t>(before ^ latch(port));
  if (!changed) return;
  for (const Steering& steering : STEERINGS)
    if (steering.port == port && (changed & steering.bits))
      mem_region_switched(steering.region, steering.offset, steering.length);
}

// The planar window depends on video_access_page, not on a latch in STEERINGS, so it has its own
// entry point. It reports the 32 KB from 0xC0000 to 0xC7FFF.
void mem_planar_page_switched() { mem_region_switched(mem_window_c0000_read, 0, WINDOW_TEXT - WINDOW_C0000); }
