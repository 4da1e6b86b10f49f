// Handlers receive the full linear address; address & 7FFFh is the offset
// in the 32 KB window, so both 16 KB pages of a window reach one plane.
#include "plugins/whw/display/gvram.h"

#include <cstring>

#include "platform/state_fields.h"
#include "plugins/whw/display/compose.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/egc.h"

DisplayMemory dm;
GrcgState grcg;
MemoryPageRecord* vid_gfx_pages[GRAPHICS_PAGE_COUNT];
// A page number is the address divided by 4000h: 42 × 4000h = A8000h, 56 × 4000h = E0000h.
const uint32_t GRAPHICS_PAGE_NUMBERS[GRAPHICS_PAGE_COUNT] = {42, 43, 44, 45, 46, 47, 56, 57};

namespace {

constexpr uint32_t WINDOW_MASK = 0x7FFF;
constexpr uint32_t BANK_MASK = 0x0F;
constexpr uint32_t BANK_A_ADDRESS = 0xE0004;
constexpr uint32_t BANK_B_ADDRESS = 0xE0006;
// Pages (index in vid_gfx_pages) by window.
constexpr int PAGE_BANK_A_FIRST = 0;   // A8000h, AC000h
constexpr int PAGE_BANK_B_FIRST = 2;   // B0000h, B4000h
constexpr int PAGE_PLANE2_FIRST = 4;   // B8000h, BC000h
constexpr int PAGE_REGISTERS_FIRST = 6;  // E0000h, E4000h

// GRCG mode register bits.
constexpr uint8_t GRCG_MODE_ON = 0x80;
constexpr uint8_t GRCG_MODE_RMW = 0x40;

// The plane a window shows: A8000h 0, B0000h 1, B8000h 2, E0000h 3.
uint32_t plane_of(uint32_t address) {
  // address >> 15 numbers the 32 KB windows: A8000h gives 15h, so plane 0, and B8000h gives 17h,
  // so plane 2. E0000h gives 1Ch, which does not follow on from the others and is picked out
  // first.
  uint32_t window = address >> 15;
  return window >= 0x1C ? 3 : (window - 0x15) & 3;
}

uint32_t offset_of(uint32_t address) { return address & WINDOW_MASK; }

uint8_t* plane_byte(uint32_t plane, uint32_t offset) {
  // Access page 1, plane 2, offset 10h lands at 20000h + 10000h + 10h = 30010h. access_page is
  // read at each access, so a page switch needs no new handlers.
  return &dm.planes[dm.access_page * GRAPHICS_PAGE_SIZE + plane * PLANE_SIZE + (offset & WINDOW_MASK)];
}

void mark(uint32_t offset) {
  // One dirty byte per offset stands for all four planes; access page 1 uses the upper 8000h
  // entries.
  dm.dirty[dm.access_page * PLANE_SIZE + (offset & WINDOW_MASK)] = 1;
  dm.page_changed[dm.access_page] = 1;
}

// Words and dwords are bytes in little-endian order, each wrapping inside
// the window.
template <typename T, uint8_t (*READ)(uint32_t)>
T WHW_CALL read_bytes(uint32_t address) {
  T value = 0;
  // The byte is widened to T before the shift, so the top byte of a dword never shifts into the
  // sign bit of an int. Bytes 34h, 12h read as the word 1234h.
  for (uint32_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(READ(address + i)) << (8 * i));
  return value;
}

template <typename T, void (*WRITE)(uint32_t, uint8_t)>
void WHW_CALL write_bytes(uint32_t address, T value) {
  for (uint32_t i = 0; i < sizeof(T); ++i) WRITE(address + i, static_cast<uint8_t>(value >> (8 * i)));
}

// ---- plain planes ----

uint8_t plain_read(uint32_t address) { return *plane_byte(plane_of(address), offset_of(address)); }

void plain_write(uint32_t address, uint8_t value) {
  uint8_t* at = plane_byte(plane_of(address), offset_of(address));
  // An unchanged byte leaves no mark for the renderer.
  if (*at == value) return;
  *at = value;
  mark(offset_of(address));
}

uint8_t WHW_CALL plain_read8(uint32_t address) { return plain_read(address); }
void WHW_CALL plain_write8(uint32_t address, uint8_t value) { plain_write(address, value); }

// ---- GRCG ----

uint8_t tcr_read(uint32_t address) {
  uint32_t offset = offset_of(address);
  // Starts with all ones; each enabled plane then clears the bits where it differs from its tile.
  // Plane byte F0h against tile FFh gives F0h. With no plane enabled the result stays FFh.
  uint8_t result = 0xFF;
  for (uint32_t n = 0; n < PLANE_COUNT; ++n)
    if (grcg.plane_enabled[n]) result &= static_cast<uint8_t>(~(*plane_byte(n, offset) ^ grcg.tile[n]));
  return result;
}

// The CPU's byte chooses the tile's bits (RMW) or is ignored (TDW).
void grcg_write(uint32_t address, uint8_t value) {
  uint32_t offset = offset_of(address);
  for (uint32_t n = 0; n < PLANE_COUNT; ++n) {
    if (!grcg.plane_enabled[n]) continue;
    uint8_t* at = plane_byte(n, offset);
    // RMW with old byte F0h, tile AAh and CPU byte 0Fh gives F0h | 0Ah = FAh; TDW stores AAh. The
    // low half of the tile is enough because grcg_write_tile puts the same byte in both halves.
    uint8_t tile = static_cast<uint8_t>(grcg.tile[n]);
    *at = grcg.write_mode == GRCG_WRITE_RMW ? static_cast<uint8_t>((*at & ~value) | (tile & value)) : tile;
  }
  // Unlike plain_write, this marks the offset without comparing old and new bytes.
  mark(offset);
}

uint8_t WHW_CALL tcr_read8(uint32_t address) { return tcr_read(address); }
void WHW_CALL grcg_write8(uint32_t address, uint8_t value) { grcg_write(address, value); }

// ---- 256 colours ----

uint8_t* bank_byte(uint32_t bank, uint32_t address) {
  return &dm.vram256[(bank & BANK_MASK) * BANK_SIZE + offset_of(address)];
}

// Everything outside A8000h-AFFFFh takes bank B, which holds because BANK_SET is installed only on
// the four pages A8000h-B7FFFh.
uint32_t bank_of(uint32_t address) { return (address >> 15) == 0x15 ? dm.bank_a : dm.bank_b; }

uint8_t bank_read(uint32_t address) { return *bank_byte(bank_of(address), address); }

void bank_write(uint32_t address, uint8_t value) {
  uint32_t bank = bank_of(address) & BANK_MASK;
  *bank_byte(bank, address) = value;
  // Here the dirty array counts 8 KB blocks, four to a bank: bank 3 written at AA000h marks 3 × 4
  // + 1 = 13.
  dm.dirty[bank * (BANK_SIZE / VRAM256_BLOCK_SIZE) + ((address >> 13) & 3)] = 1;
}

uint8_t WHW_CALL bank_read8(uint32_t address) { return bank_read(address); }
void WHW_CALL bank_write8(uint32_t address, uint8_t value) { bank_write(address, value); }

// The bank registers answer as byte, word or dword at their address.
uint32_t bank_register(uint32_t address) {
  // The exact address has to match at each access width: E0005h reads as 0.
  if (address == BANK_A_ADDRESS) return dm.bank_a;
  if (address == BANK_B_ADDRESS) return dm.bank_b;
  return 0;
}
uint8_t WHW_CALL bank_register_read8(uint32_t address) { return static_cast<uint8_t>(bank_register(address)); }
uint16_t WHW_CALL bank_register_read16(uint32_t address) { return static_cast<uint16_t>(bank_register(address)); }
uint32_t WHW_CALL bank_register_read32(uint32_t address) { return bank_register(address); }
void bank_register_write(uint32_t address, uint32_t value) {
  if (address == BANK_A_ADDRESS) dm.bank_a = value & BANK_MASK;
  if (address == BANK_B_ADDRESS) dm.bank_b = value & BANK_MASK;
}
void WHW_CALL bank_register_write8(uint32_t address, uint8_t value) { bank_register_write(address, value); }
void WHW_CALL bank_register_write16(uint32_t address, uint16_t value) { bank_register_write(address, value); }
void WHW_CALL bank_register_write32(uint32_t address, uint32_t value) { bank_register_write(address, value); }

// A handler set is the six cells of a page record as they are installed.
constexpr MemoryPageRecord PLAIN_SET = {
    plain_write8, write_bytes<uint16_t, plain_write>, write_bytes<uint32_t, plain_write>,
    plain_read8, read_bytes<uint16_t, plain_read>, read_bytes<uint32_t, plain_read>, 0,
};
constexpr MemoryPageRecord GRCG_TCR_SET = {
    grcg_write8, write_bytes<uint16_t, grcg_write>, write_bytes<uint32_t, grcg_write>,
    tcr_read8, read_bytes<uint16_t, tcr_read>, read_bytes<uint32_t, tcr_read>, 0,
};
// Writes are those of GRCG_TCR_SET; only the reads differ, returning the window's own plane.
constexpr MemoryPageRecord GRCG_PLAIN_READ_SET = {
    grcg_write8, write_bytes<uint16_t, grcg_write>, write_bytes<uint32_t, grcg_write>,
    plain_read8, read_bytes<uint16_t, plain_read>, read_bytes<uint32_t, plain_read>, 0,
};
constexpr MemoryPageRecord BANK_SET = {
    bank_write8, write_bytes<uint16_t, bank_write>, write_bytes<uint32_t, bank_write>,
    bank_read8, read_bytes<uint16_t, bank_read>, read_bytes<uint32_t, bank_read>, 0,
};
constexpr MemoryPageRecord BANK_REGISTER_SET = {
    bank_register_write8, bank_register_write16, bank_register_write32,
    bank_register_read8, bank_register_read16, bank_register_read32, 0,
};

// The host's own word of each record stays as it is.
void install(int first, int count, const MemoryPageRecord& set) {
  for (int i = first; i < first + count; ++i) {
    MemoryPageRecord* page = vid_gfx_pages[i];
    // A page whose record is not known yet is skipped, so it gets its handlers only from a later
    // install.
    if (!page) continue;
    // The set overwrites the whole record, spare word included, so that word is kept aside and put
    // back.
    uint32_t spare = page->spare;
    *page = set;
    page->spare = spare;
  }
}

// The EGC takes the byte and word cells; dword accesses keep the GRCG's.
void egc_install() {
  // The GRCG set has to go in first; installed afterwards it would overwrite the cells
  // egc_fill_handlers sets.
  grcg_install();
  for (MemoryPageRecord* page : vid_gfx_pages)
    if (page) egc_fill_handlers(*page);
}

}  // namespace

uint8_t* gvram_plane_byte(uint32_t plane, uint32_t offset) { return plane_byte(plane, offset); }
void gvram_mark(uint32_t offset) { mark(offset); }

void gvram_clear() {
  std::memset(&dm, 0, sizeof dm);
  // With bank A at 0 this makes the two windows show 64 KB in a row instead of the same 32 KB
  // twice.
  dm.bank_b = 1;
  std::memset(dm.dirty, 1, sizeof dm.dirty);
  std::memset(dm.text_dirty, 1, sizeof dm.text_dirty);
}

// All zero means off, every plane disabled and plain reads. write_mode 0 is neither constant, but
// grcg_write treats whatever is not RMW as TDW. The installed handlers stay as they were.
void grcg_reset() { std::memset(&grcg, 0, sizeof grcg); }

void vid_vram_install_plain() { install(0, GRAPHICS_PAGE_COUNT, PLAIN_SET); }

void grcg_install() {
  install(0, GRAPHICS_PAGE_COUNT, grcg.read_mode == GRCG_READ_TCR ? GRCG_TCR_SET : GRCG_PLAIN_READ_SET);
}

void vid_vram_install_256color() {
  install(PAGE_BANK_A_FIRST, 2, BANK_SET);
  install(PAGE_BANK_B_FIRST, 2, BANK_SET);
  // B8000h still reaches plane 2 of the access page, not vram256.
  install(PAGE_PLANE2_FIRST, 2, PLAIN_SET);
  install(PAGE_REGISTERS_FIRST, 2, BANK_REGISTER_SET);
}

void vid_vram_install_for_mode() {
  if (vid_regs.mode_flags[MODE_256_COLOURS])
    vid_vram_install_256color();
  else if (grcg.on)
    egc.on ? egc_install() : grcg_install();
  else
    vid_vram_install_plain();
}

void WHW_CALL vid_write_display_page(uint8_t v) {
  uint32_t page = v & 1;
  // Rewriting the page already shown costs nothing; a real switch marks all lines, since the other
  // page may differ on each of them.
  if (page == dm.display_page) return;
  dm.display_page = page;
  dm.page_changed[page] = 1;
  compose_mark_all_lines();
}

uint8_t WHW_CALL vid_read_display_page() { return static_cast<uint8_t>(dm.display_page); }
void WHW_CALL vid_write_access_page(uint8_t v) { dm.access_page = v & 1; }
uint8_t WHW_CALL vid_read_access_page() { return static_cast<uint8_t>(dm.access_page); }

void WHW_CALL grcg_write_mode(uint8_t v) {
  // In 256-colour mode the write is dropped whole, and tile_index keeps its value too.
  if (vid_regs.mode_flags[MODE_256_COLOURS]) return;
  if (v & GRCG_MODE_ON) {
    grcg.on = 1;
    bool rmw = v & GRCG_MODE_RMW;
    grcg.read_mode = rmw ? GRCG_READ_PLAIN : GRCG_READ_TCR;
    grcg.write_mode = rmw ? GRCG_WRITE_RMW : GRCG_WRITE_TDW;
    // A set bit shuts its plane out: C5h selects RMW, disables planes 0 and 2 and enables 1 and 3.
    for (uint32_t n = 0; n < PLANE_COUNT; ++n) grcg.plane_enabled[n] = (v >> n) & 1 ? 0 : 1;
    vid_vram_install_for_mode();
  } else if (grcg.on) {
    // Handlers change only on the step from on to off; the mode and plane fields keep their last
    // values.
    grcg.on = 0;
    vid_vram_install_for_mode();
  }
  // Restarting the sequence makes the next four tile writes fill planes 0 to 3 in order; a fifth
  // returns to plane 0.
  grcg.tile_index = 0;
}

void WHW_CALL grcg_write_tile(uint8_t v) {
  // Multiplying by 0101h repeats the byte: A5h becomes A5A5h.
  grcg.tile[grcg.tile_index] = static_cast<uint16_t>(v * 0x0101);
  grcg.tile_index = (grcg.tile_index + 1) & 3;
}

void gvram_save(StateWriter& out) {
  // The order of fields is the format: gvram_load reads the same sequence, so both must change
  // together.
  out.u32(dm.access_page);
  out.u32(dm.display_page);
  out.bytes(dm.dirty, sizeof dm.dirty);
  out.u32(dm.page_changed[0]);
  out.u32(dm.page_changed[1]);
  out.bytes(dm.text_dirty, sizeof dm.text_dirty);
  out.u32(dm.text_written);
  out.bytes(dm.planes, sizeof dm.planes);
  out.bytes(dm.vram256, sizeof dm.vram256);
  out.u32(dm.bank_a);
  out.u32(dm.bank_b);
  out.bytes(dm.text_vram, sizeof dm.text_vram);
}

void gvram_load(StateReader& in) {
  // The masks on pages and banks keep later array indexes in range whatever was stored. Handlers
  // are not touched here; vid_vram_install_for_mode matches them to the restored state.
  dm.access_page = in.u32() & 1;
  dm.display_page = in.u32() & 1;
  in.bytes(dm.dirty, sizeof dm.dirty);
  dm.page_changed[0] = in.u32();
  dm.page_changed[1] = in.u32();
  in.bytes(dm.text_dirty, sizeof dm.text_dirty);
  dm.text_written = in.u32();
  in.bytes(dm.planes, sizeof dm.planes);
  in.bytes(dm.vram256, sizeof dm.vram256);
  dm.bank_a = in.u32() & BANK_MASK;
  dm.bank_b = in.u32() & BANK_MASK;
  in.bytes(dm.text_vram, sizeof dm.text_vram);
}

void grcg_save(StateWriter& out) {
  out.u32(grcg.on);
  for (uint16_t tile : grcg.tile) out.u16(tile);
  out.u32(grcg.tile_index);
  out.u32(grcg.write_mode);
  out.u32(grcg.read_mode);
  for (uint32_t enabled : grcg.plane_enabled) out.u32(enabled);
}

void grcg_load(StateReader& in) {
  grcg.on = in.u32() ? 1 : 0;
  for (uint16_t& tile : grcg.tile) tile = in.u16();
  grcg.tile_index = in.u32() & 3;
  // The 0 that grcg_reset leaves loads as TDW, which grcg_write treats the same way.
  grcg.write_mode = in.u32() == GRCG_WRITE_RMW ? GRCG_WRITE_RMW : GRCG_WRITE_TDW;
  grcg.read_mode = in.u32() == GRCG_READ_TCR ? GRCG_READ_TCR : GRCG_READ_PLAIN;
  for (uint32_t& enabled : grcg.plane_enabled) enabled = in.u32() ? 1 : 0;
}
