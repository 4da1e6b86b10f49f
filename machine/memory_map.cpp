/*
 * Builds the memory bus tables for one of two machine models and edits them when the VRAM write
 * mask changes. mem_map_init records the host blocks and RAM size in mem_map, then lays down RAM,
 * the model's region table and the first-megabyte windows in that order, so a later claim replaces
 * an earlier one. The region handlers work from mem_map at access time, so it must be filled
 * before the bus reaches them. The same region tables let mem_region_switched turn a read handler
 * back into guest addresses for the recompiler.
 */
#include "machine/memory_map.h"

#include <algorithm>
#include <span>

#include "cpu/recompiler/recompiler.h"
#include "devices/icm.h"
#include "machine/memory_bus.h"
#include "machine/memory_regions.h"

namespace {

// Unsigned 32-bit, as is every product with it: 4095 * MB gives 0xFFF00000, while 4096 * MB would
// wrap to 0.
constexpr uint32_t MB = 1024 * 1024;
// The largest RAM whose size the 32-bit guest space can express.
constexpr uint32_t RAM_MB_LIMIT = 4095;
// The windows and the boot page lie in the first megabyte, over RAM.
constexpr uint32_t FIRST_MEGABYTE = MB;

// The three write handlers of one region.
struct MemWriteSet {
  MemWriteHandler byte;
  MemWriteHandler word;
  MemWriteHandler dword;
};

constexpr MemWriteSet RAM_WRITES = {mem_ram_write8, mem_ram_write16, mem_ram_write32};
constexpr MemWriteSet LAYER0_WRITES = {mem_vram_layer0_write8, mem_vram_layer0_write16, mem_vram_layer0_write32};
constexpr MemWriteSet LAYER1_WRITES = {mem_vram_layer1_write8, mem_vram_layer1_write16, mem_vram_layer1_write32};
constexpr MemWriteSet SINGLE_WRITES = {mem_vram_single_write8, mem_vram_single_write16, mem_vram_single_write32};
// The masked sets reach the tables through install_vram_writes alone; claim installs the plain
// ones.
constexpr MemWriteSet LAYER0_MASKED = {mem_vram_layer0_masked_write8, mem_vram_layer0_masked_write16,
                                       mem_vram_layer0_masked_write32};
constexpr MemWriteSet LAYER1_MASKED = {mem_vram_layer1_masked_write8, mem_vram_layer1_masked_write16,
                                       mem_vram_layer1_masked_write32};
constexpr MemWriteSet SINGLE_MASKED = {mem_vram_single_masked_write8, mem_vram_single_masked_write16,
                                       mem_vram_single_masked_write32};
constexpr MemWriteSet HIRES0_WRITES = {mem_hires_page0_write8, mem_hires_page0_write16, mem_hires_page0_write32};
constexpr MemWriteSet HIRES1_WRITES = {mem_hires_page1_write8, mem_hires_page1_write16, mem_hires_page1_write32};
constexpr MemWriteSet HIRES_WRITES = {mem_hires_write8, mem_hires_write16, mem_hires_write32};
constexpr MemWriteSet SPRITE_WRITES = {mem_sprite_write8, mem_sprite_write16, mem_sprite_write32};
// One handler stands at all three widths, here and in WAVE_WRITES. It stores the low byte of the
// value, so a wider write through it still changes a single byte.
constexpr MemWriteSet CMOS_WRITES = {mem_cmos_write, mem_cmos_write, mem_cmos_write};
constexpr MemWriteSet WAVE_WRITES = {mem_wave_write, mem_wave_write, mem_wave_write};
constexpr MemWriteSet ICM_WRITES = {mem_icm_write8, mem_icm_write16, mem_icm_write32};
constexpr MemWriteSet C0000_WRITES = {mem_window_c0000_write8, mem_window_c0000_write16, mem_window_c0000_write32};
constexpr MemWriteSet D0000_WRITES = {mem_window_d0000_write8, mem_window_d0000_write16, mem_window_d0000_write32};

// One region of a map. A null handler leaves the page's entry as it was
// (unmapped, or RAM below it). A region smaller than 64 KB claims its whole
// page; mirror is the period after which its host bytes repeat in the page.
// The VRAM views also name the handlers that stand in while the write mask
// is partial.
struct MemRegion {
  uint32_t start;
  uint32_t size;
  MemHostPtrHandler host_ptr;
  // Doubles as the region's identity: mem_region_switched compares this pointer, so two rows that
  // share a handler are both reported.
  MemReadHandler read;
  const MemWriteSet* writes;
  // Null for regions the write mask does not affect; install_vram_writes skips those.
  const MemWriteSet* masked_writes;
  uint32_t mirror;
};

// Main RAM runs from 0 to its end before these. Columns: start, size, host
// pointer, read, writes, masked writes, mirror.
constexpr MemRegion TOWNS_REGIONS[] = {
    {0x80000000, 0x080000, mem_vram_layer_host_ptr, mem_vram_layer_read, nullptr, nullptr, 0},
    {0x80000000, 0x040000, nullptr, nullptr, &LAYER0_WRITES, &LAYER0_MASKED, 0},
    {0x80040000, 0x040000, nullptr, nullptr, &LAYER1_WRITES, &LAYER1_MASKED, 0},
    {0x80100000, 0x080000, mem_vram_single_host_ptr, mem_vram_single_read, &SINGLE_WRITES, &SINGLE_MASKED, 0},
    {0x81000000, 0x020000, mem_sprite_host_ptr, mem_sprite_read, &SPRITE_WRITES, nullptr, 0},
    {0x82000000, 0x080000, mem_hires_page0_host_ptr, mem_hires_page0_read, &HIRES0_WRITES, nullptr, 0},
    {0x82800000, 0x080000, mem_hires_page1_host_ptr, mem_hires_page1_read, &HIRES1_WRITES, nullptr, 0},
    {0x83000000, 0x100000, mem_hires_host_ptr, mem_hires_read, &HIRES_WRITES, nullptr, 0},
    {0xC0000000, 0x1000000, nullptr, icm_mem_read, &ICM_WRITES, nullptr, 0},
    {0xC2000000, 0x080000, mem_dos_host_ptr, mem_dos_read, nullptr, nullptr, 0},
    {0xC2080000, 0x080000, mem_dic_host_ptr, mem_dic_read, nullptr, nullptr, 0},
    {0xC2100000, 0x040000, mem_font_host_ptr, mem_font_read, nullptr, nullptr, 0},
    {0xC2140000, 0x002000, mem_cmos_host_ptr, mem_cmos_read, &CMOS_WRITES, nullptr, 0},
    {0xC2180000, 0x080000, mem_f20_host_ptr, mem_f20_read, nullptr, nullptr, 0},
    {0xC2200000, 0x001000, mem_wave_host_ptr, mem_wave_read, &WAVE_WRITES, nullptr, 0x1000},
    {0xFFFC0000, 0x040000, mem_sys_host_ptr, mem_sys_read, nullptr, nullptr, 0},
};

// Rows are claimed from the top down. Layer VRAM takes three rows because one read and host view
// covers both layers, while each 256 KB half needs its own write handlers.
constexpr MemRegion MARTY_REGIONS[] = {
    {0x600000, 0x300000, mem_marty_rom_host_ptr, mem_marty_rom_read, nullptr, nullptr, 0},
    {0xA00000, 0x080000, mem_vram_layer_host_ptr, mem_vram_layer_read, nullptr, nullptr, 0},
    {0xA00000, 0x040000, nullptr, nullptr, &LAYER0_WRITES, &LAYER0_MASKED, 0},
    {0xA40000, 0x040000, nullptr, nullptr, &LAYER1_WRITES, &LAYER1_MASKED, 0},
    {0xB00000, 0x080000, mem_vram_single_host_ptr, mem_vram_single_read, &SINGLE_WRITES, &SINGLE_MASKED, 0},
    {0xC00000, 0x020000, mem_sprite_host_ptr, mem_sprite_read, &SPRITE_WRITES, nullptr, 0},
    {0xE00000, 0x080000, mem_dos_host_ptr, mem_dos_read, nullptr, nullptr, 0},
    {0xE80000, 0x080000, mem_dic_host_ptr, mem_dic_read, nullptr, nullptr, 0},
    {0xF00000, 0x040000, mem_font_host_ptr, mem_font_read, nullptr, nullptr, 0},
    {0xF40000, 0x008000, mem_cmos_host_ptr, mem_cmos_read, &CMOS_WRITES, nullptr, 0x8000},
    {0xF80000, 0x001000, mem_wave_host_ptr, mem_wave_read, &WAVE_WRITES, nullptr, 0x1000},
    {0xFC0000, 0x040000, mem_sys_host_ptr, mem_sys_read, nullptr, nullptr, 0},
    // Host pointers only, at the FM TOWNS addresses, so the state files and
    // the memory monitor use one set of addresses on either model.
    {0x80000000, 0x080000, mem_vram_layer_host_ptr, nullptr, nullptr, nullptr, 0},
    {0x80100000, 0x080000, mem_vram_single_host_ptr, nullptr, nullptr, nullptr, 0},
    {0x81000000, 0x020000, mem_sprite_host_ptr, nullptr, nullptr, nullptr, 0},
    {0xC2140000, 0x008000, mem_cmos_host_ptr, nullptr, nullptr, nullptr, 0x8000},
    {0xC2200000, 0x001000, mem_wave_host_ptr, nullptr, nullptr, nullptr, 0x1000},
};

// Both models, over RAM; the page 0xF0000 writes through the RAM handlers.
constexpr MemRegion FIRST_MEGABYTE_REGIONS[] = {
    {0x0C0000, 0x10000, nullptr, mem_window_c0000_read, &C0000_WRITES, nullptr, 0},
    {0x0D0000, 0x10000, nullptr, mem_window_d0000_read, &D0000_WRITES, nullptr, 0},
    {0x0F0000, 0x10000, mem_boot_host_ptr, mem_boot_read, nullptr, nullptr, 0},
};

// Fills the three width tables over the region's range. The set is a separate argument because the
// caller picks it: RAM, plain or masked. Null leaves the write entries alone, as the ROM rows
// need.
void claim_writes(const MemRegion& region, const MemWriteSet* writes) {
  if (!writes) return;
  mem_fill_write_byte_table(writes->byte, region.size, region.start);
  mem_fill_write_word_table(writes->word, region.size, region.start);
  mem_fill_write_dword_table(writes->dword, region.size, region.start);
}

// Overwrites whatever earlier claims left for this range, so the order of the calls decides which
// region answers.
void claim(const MemRegion& region) {
  if (region.host_ptr) mem_fill_host_ptr_table(region.host_ptr, region.size, region.start, region.mirror);
  if (region.read) mem_fill_read_table(region.read, region.size, region.start);
  claim_writes(region, region.writes);
}

// The region handlers add offsets to these two pointers without testing them, so no region enters
// the tables unless both exist. With either one missing the map is RAM alone.
bool map_has_stores() { return mem_map.system_block && mem_map.vram_block; }

// The arrays have static storage, so the span stays valid after the call.
std::span<const MemRegion> model_regions() {
  if (mem_map.is_marty) return MARTY_REGIONS;
  return TOWNS_REGIONS;
}

// True from 1 MB of RAM up. The windows read and write RAM where they show nothing of their own,
// so they need it behind them. The cap in mem_map_init keeps the product from wrapping.
bool first_megabyte_mapped() { return mem_map.ram_mb * MB >= FIRST_MEGABYTE; }

// Rewrites the write entries of the rows that have a masked set: the two layer rows and the
// single-page row of either model. Reads and host pointers stay as they are.
void install_vram_writes(bool masked) {
  if (!map_has_stores()) return;
  for (const MemRegion& region : model_regions())
    if (region.masked_writes) claim_writes(region, masked ? region.masked_writes : region.writes);
}

}  // namespace

// All zero until mem_map_init runs. With the block pointers null, a mask call changes just this
// record and mem_region_switched returns at once.
MemMap mem_map;
void (*mem_switch_entry)(uint32_t address, uint32_t length) = rec_map_switched;

void mem_map_init(uint8_t* system_block, uint8_t* main_ram, uint8_t* vram_block, int, int32_t ram_mb,
                  int32_t is_marty) {
  // A null main_ram or a size of zero or less means no RAM. Testing ram_mb > 0 first keeps a
  // negative size from becoming a huge unsigned one.
  uint32_t mb = main_ram && ram_mb > 0 ? std::min<uint32_t>(ram_mb, RAM_MB_LIMIT) : 0;
  // Filled by position, so the order must match the fields of MemMap. The mask returns to all ones
  // with vram_masked 0, which agrees with the plain write handlers claimed below.
  mem_map = MemMap{main_ram, mb, static_cast<uint8_t>(is_marty ? 1 : 0), system_block, vram_block,
                   0xFFFFFFFF, 0, 0};
  mem_unmap_all();
  uint32_t ram_bytes = mb * MB;
  if (ram_bytes) {
    mem_fill_host_ptr_table(mem_ram_host_ptr, ram_bytes, 0);
    mem_fill_read_table(mem_ram_read, ram_bytes, 0);
    // Just the start and size of this temporary region are used.
    claim_writes({0, ram_bytes, nullptr, nullptr, nullptr, nullptr, 0}, &RAM_WRITES);
    // The CPU's fast path, until a region below claims a page for itself.
    mem_fill_ram_pages(main_ram, ram_bytes, 0);
  }
  if (!map_has_stores()) return;
  for (const MemRegion& region : model_regions()) claim(region);
  // The windows fall back to RAM for what they do not show.
  if (first_megabyte_mapped())
    for (const MemRegion& region : FIRST_MEGABYTE_REGIONS) claim(region);
}

// The handlers read the mask at each store, so going from one partial mask to another needs no
// table work. Example: 0xFFFF0000 has the inverse 0x0000FFFF, so the masked handlers go in;
// 0x00FF00FF next changes the record alone; 0xFFFFFFFF has the inverse 0 and brings the plain
// handlers back.
void mem_vram_mask_set(uint32_t mask) {
  mem_map.vram_mask = mask;
  mem_map.vram_mask_inverse = ~mask;
  uint8_t partial = mem_map.vram_mask_inverse != 0;
  if (partial == mem_map.vram_masked) return;
  mem_map.vram_masked = partial;
  install_vram_writes(partial);
}

void mem_vram_mask_reset() {
  mem_map.vram_mask = 0xFFFFFFFF;
  mem_map.vram_mask_inverse = 0;
  // vram_masked still holds the old state here, so it must be cleared after this test, not before.
  if (mem_map.vram_masked) install_vram_writes(false);
  mem_map.vram_masked = 0;
}

// Searches the tables that mem_map_init claimed from, under the same conditions, so it reports
// places that are mapped. Example: mem_boot_read with offset 0x8000 and length 0x8000 gives one
// call for 0xF8000 on either model. The MARTY's host-pointer rows have no read handler and do not
// match.
void mem_region_switched(MemReadHandler read, uint32_t offset, uint32_t length) {
  if (!map_has_stores()) return;
  auto report = [&](const MemRegion& region) {
    if (region.read == read) mem_switch_entry(region.start + offset, length);
  };
  for (const MemRegion& region : model_regions()) report(region);
  if (first_megabyte_mapped())
    for (const MemRegion& region : FIRST_MEGABYTE_REGIONS) report(region);
}
