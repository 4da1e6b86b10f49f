// The display plug-in as a whole: what its entry registers, its state blob,
// crafted guest values, and a frame shown through the stand-in host.
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/library.h"
#include "plugins/whw/include/whw_exports.h"
#include "tests/whw/vidora_fixture.h"
#include "tests/whw/whw_host_run.h"
#include "support/sdl_run.h"

namespace vidora_test::vidora_plugin_test {
namespace {

const std::string VIDORA_WHW = std::string(RYT_WHW_DIR) + "Vidora.whw";

// ---- what DeviceEntry registers, through a host that records it ----

std::vector<std::string> registrations;
// One record for each page number from 0 to 63. It is filled by rec_page and read by the peer
// table test, which calls the plug-in's memory handlers through it.
MemoryPageRecord recording_pages[64];

// Upper case without padding or prefix, so port 0xA0 becomes "A0" and matches the literals in the
// expected list.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}
void WHW_CALL rec_out(uint32_t port, PortOutFn) { registrations.push_back("out " + hex(port)); }
void WHW_CALL rec_out16(uint32_t port, PortOut16Fn) { registrations.push_back("out16 " + hex(port)); }
void WHW_CALL rec_in(uint32_t port, PortInFn) { registrations.push_back("in " + hex(port)); }
void WHW_CALL rec_bios(uint32_t vector, uint32_t ah, BiosServiceFn) {
  registrations.push_back("bios " + hex(vector) + " " + hex(ah));
}
// A null read8 marks a query: the record is returned as it stands. With handlers given, the record
// is replaced first. Both kinds are logged, with a different ending.
MemoryPageRecord* WHW_CALL rec_page(uint32_t, uint32_t, uint32_t, uint32_t page, uint32_t, uint32_t, MemRead8Fn read8,
                                    MemRead16Fn read16, MemRead32Fn read32, MemWrite8Fn write8, MemWrite16Fn write16,
                                    MemWrite32Fn write32) {
  registrations.push_back("page " + std::to_string(page) + (read8 ? " handlers" : " query"));
  MemoryPageRecord& record = recording_pages[page & 63];
  // The record holds the write handlers before the read handlers, the reverse of the parameter
  // order, so the aggregate must not be filled in argument order.
  if (read8) record = MemoryPageRecord{write8, write16, write32, read8, read16, read32, 0};
  return &record;
}
// The callbacks last registered by DeviceEntry. They point into the loaded library, so they may be
// called only while it is open.
HostCallbackFn recorded_reset, recorded_bios_init;
void WHW_CALL rec_reset(HostCallbackFn fn) {
  registrations.push_back("reset");
  recorded_reset = fn;
}
void WHW_CALL rec_bios_init(HostCallbackFn fn) {
  registrations.push_back("bios init");
  recorded_bios_init = fn;
}
void WHW_CALL rec_exit(HostCallbackFn) { registrations.push_back("exit"); }
void WHW_CALL rec_tick(HostCallbackFn) { registrations.push_back("tick"); }
// Guest memory for the stubs, wrapped at 0x600 bytes. Address 0x54D lies below that, so the test
// can look at it directly in the array.
uint8_t rec_memory[0x600];
uint8_t WHW_CALL rec_read8(uint32_t address) { return rec_memory[address % sizeof rec_memory]; }
void WHW_CALL rec_write8(uint32_t address, uint8_t value) { rec_memory[address % sizeof rec_memory] = value; }
// Only index 2 answers with a set bit, which is enough to tell a DIP table that was read from one
// that was absent.
uint8_t WHW_CALL rec_dip_read(uint32_t index) { return index == 2 ? 0x80 : 0; }
// The value carries its index: the 0xA5 expected in the peer table test is the answer for index 5.
uint8_t WHW_CALL rec_memsw_read(uint32_t index) { return static_cast<uint8_t>(0xA0 + index); }
void WHW_CALL rec_memsw_write(uint32_t, uint8_t) {}
void WHW_CALL rec_state_save(uint32_t size, StateWriterFn) { registrations.push_back("save " + std::to_string(size)); }
void WHW_CALL rec_state_load(StateReaderFn) { registrations.push_back("load"); }
void WHW_CALL rec_item(uint32_t id, const char* label, StatusActionFn, StatusTextFn) {
  registrations.push_back("item " + std::to_string(id) + " " + label);
}

// Owns everything the block points to. fill_recording_host stores the addresses of config and pic,
// so the object must stay in place and outlive the plug-in's use of the block.
struct RecordingHost {
  std::unique_ptr<HostBlock> block = std::make_unique<HostBlock>();
  MachineConfig config{};
  PicService pic{};
  SwitchTable dip{rec_dip_read, nullptr};
  SwitchTable memory_switches{rec_memsw_read, rec_memsw_write};
};

// Clears the block first, so each service not set here is null. Both switch tables are left null
// as well; a test that wants them assigns them afterwards.
void fill_recording_host(RecordingHost& host, bool no_bios) {
  std::memset(host.block.get(), 0, sizeof(HostBlock));
  host.config.no_bios = no_bios ? 1 : 0;
  HostBlock* block = host.block.get();
  block->machine_config = &host.config;
  block->pic = &host.pic;
  block->set_out_handler = rec_out;
  block->set_out_handler16 = rec_out16;
  block->set_in_handler = rec_in;
  block->set_bios_handler = rec_bios;
  block->map_memory_page = rec_page;
  block->on_reset = rec_reset;
  block->on_bios_init = rec_bios_init;
  block->on_exit = rec_exit;
  block->on_tick = rec_tick;
  block->on_state_save = rec_state_save;
  block->on_state_load = rec_state_load;
  block->add_status_item = rec_item;
  block->read8 = rec_read8;
  block->write8 = rec_write8;
}

// Loads the plug-in, runs its entry once against a fresh host and returns the log. The log holds
// plain strings, so it stays valid after the library is closed, unlike the recorded callbacks and
// page handlers.
std::vector<std::string> entry_registrations(bool no_bios) {
  registrations.clear();
  RecordingHost host;
  fill_recording_host(host, no_bios);
  LibraryHandle library = library_open(VIDORA_WHW, nullptr);
  EXPECT_NE(library, nullptr);
  if (!library) return {};
  auto entry = reinterpret_cast<DeviceEntryFn>(library_symbol(library, "DeviceEntry"));
  EXPECT_EQ(entry(host.block.get()), 1);
  library_close(library);
  return registrations;
}

// The list is compared whole, so a registration that is added, dropped or moved fails the test,
// and changing the entry means changing this list in step.
TEST(VidoraEntry, RegistersInItsOrder) {
  std::vector<std::string> got = entry_registrations(false);
  std::vector<std::string> want = {"reset", "bios init"};
  for (const char* port : {"60", "62", "A0", "A2", "68", "6A"}) {
    want.push_back(std::string("in ") + port);
    want.push_back(std::string("out ") + port);
  }
  for (const char* line : {"in 6E", "in 9A0", "out 9A0", "in 9A8", "out 9A8", "out 64"}) want.push_back(line);
  for (const char* port : {"A8", "AA", "AC", "AE"}) {
    want.push_back(std::string("in ") + port);
    want.push_back(std::string("out ") + port);
  }
  for (const char* line : {"out 70", "out 72", "out 74", "out 76", "out 78", "out 7A", "out A1", "out A3", "out A5",
                           "in A9", "out A9", "in A4", "out A4", "in A6", "out A6", "out 7C", "out 7E"})
    want.push_back(line);
  // The 16-bit handlers come first, on the eight even ports 4A0h to 4AEh, followed by byte
  // handlers on all sixteen ports.
  for (uint32_t port = 0x4A0; port <= 0x4AE; port += 2) want.push_back("out16 " + hex(port));
  for (uint32_t port = 0x4A0; port <= 0x4AF; ++port) want.push_back("out " + hex(port));
  // The outer loop is AH, not the vector: each AH value registers vector A, then A0 to AF, then
  // CE. That is 18 lines a round and 256 * 18 = 4608 in total.
  for (uint32_t ah = 0; ah < 256; ++ah) {
    want.push_back("bios A " + hex(ah));
    for (uint32_t vector = 0xA0; vector <= 0xAF; ++vector) want.push_back("bios " + hex(vector) + " " + hex(ah));
    want.push_back("bios CE " + hex(ah));
  }
  // This is registration order, not numeric order: 1Ch stands before 1Bh, and 14h follows 1Eh.
  for (uint32_t ah : {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x12, 0x13, 0x16, 0x1C, 0x1B, 0x1E, 0x14,
                      0x1A, 0x30, 0x31, 0x40, 0x41, 0x42, 0x43, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4D})
    want.push_back("bios 18 " + hex(ah));
  // Page 41 comes before page 40. These two get handlers; the pages after them are only queried,
  // with a null read8.
  want.push_back("page 41 handlers");
  want.push_back("page 40 handlers");
  for (int page : {42, 43, 44, 45, 46, 47, 56, 57}) want.push_back("page " + std::to_string(page) + " query");
  for (const char* line : {"tick", "save 1927592", "load", "exit", "item 19 Disp", "item 18 Sc.Cap"})
    want.push_back(line);
  EXPECT_EQ(got, want);

  // Without the BIOS: the same less the BIOS init and every service.
  std::vector<std::string> without;
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix
  // "bios " and keeps every other line in its order.
  for (const std::string& line : want)
    if (line != "bios init" && line.rfind("bios ", 0) != 0) without.push_back(line);
  EXPECT_EQ(entry_registrations(true), without);
}

// Each peer table is taken when it is there: the DIP switches without the
// memory switches still answer, and without either both read 0.
TEST(VidoraEntry, PeerTablesAreTakenEachOnItsOwn) {
  TempFolder base;
  write_file(base.file("font.rom"), test_font_rom());
  struct Case {
    bool dip, memory_switches;
    uint8_t byte_54d, switch_copy;
  };
  // With the DIP stub the byte at 54Dh is 79h instead of 58h, which differs in bits 0 and 5. The
  // memory switches leave that byte alone and show only in the copy in text memory.
  const Case cases[] = {{true, false, 0x79, 0x00}, {false, true, 0x58, 0xA5}, {false, false, 0x58, 0x00}};
  for (const Case& c : cases) {
    RecordingHost host;
    fill_recording_host(host, false);
    std::snprintf(host.config.base_directory, sizeof host.config.base_directory, "%s", base.with_slash().c_str());
    if (c.dip) host.block->dip_switches = &host.dip;
    if (c.memory_switches) host.block->memory_switches = &host.memory_switches;
    // Memory is shared between the cases, so it is cleared to keep the byte at 54Dh from being
    // left over from the case before.
    std::memset(rec_memory, 0, sizeof rec_memory);
    LibraryHandle library = library_open(VIDORA_WHW, nullptr);
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(reinterpret_cast<DeviceEntryFn>(library_symbol(library, "DeviceEntry"))(host.block.get()), 1);
    reinterpret_cast<DeviceConectFn>(library_symbol(library, "DeviceConect"))(host.block.get());
    // Reset and BIOS init can be called only now, since DeviceEntry is what stores them. BIOS init
    // comes last, and the memory checked below is read after it.
    recorded_reset();
    recorded_bios_init();
    EXPECT_EQ(rec_memory[0x54D], c.byte_54d);
    // Pages are 16 KB: 40 * 4000h = A0000h, so this record serves A0000h to A3FFFh and all three
    // addresses below fall within it.
    MemoryPageRecord& text_page = recording_pages[40];
    EXPECT_EQ(text_page.read8(0xA3FE5), c.switch_copy);
    // BIOS init leaves a space in the first cell, with attribute E1h, whose top three bits (7) are
    // the colour white.
    EXPECT_EQ(text_page.read8(0xA0000), 0x20);
    EXPECT_EQ(text_page.read8(0xA2000), 0xE1);
    // Closed only after the reads, because the handlers in text_page are code inside the library.
    library_close(library);
  }
}

TEST(VidoraSetting, FrameSkipIsKeptToItsRangeAndShown) {
  TempFolder base;
  struct Case {
    const char* value;
    int skip;
    const char* message;
  };
  // Values outside 0 to 4 are brought to the nearest end when the ini is read: 9 becomes 4 (1/16)
  // and -1 becomes 0 (no skip).
  const Case cases[] = {{"3", 3, "  Frame Skip : 1/8"}, {"9", 4, "  Frame Skip : 1/16"}, {"-1", 0, "  Frame Skip : no skip"}};
  for (const Case& c : cases) {
    write_file(base.file("host.ini"), std::string("[CRT]\nFRAMESKIP=") + c.value + "\n");
    // The message function takes no argument and reads the global settings, so the parsed result
    // has to be stored there before the call.
    vid_settings = vid_config_read(base.file("host.ini"));
    EXPECT_EQ(vid_settings.frameskip, c.skip);
    recorded.messages.clear();
    vid_host.show_message = record_message;
    vid_frameskip_message();
    EXPECT_EQ(recorded.messages, std::vector<std::string>{c.message});
  }
  VidoraSettings defaults = vid_config_read(base.file("none.ini"));
  EXPECT_TRUE(defaults.smoothing && defaults.draw_thread && defaults.vantro_plugin && defaults.fcentral);
  EXPECT_FALSE(defaults.fullscreen || defaults.restore || defaults.ffcolor);
  // The settings are global, so they are put back to the struct's initial values; otherwise the
  // last case would carry over into later tests.
  vid_settings = VidoraSettings{};
}

// ---- the state blob ----

class VidoraState : public VidoraCore {
 protected:
  // The blob is filled with EEh beforehand, so a byte that the save does not write keeps that mark
  // and cannot pass for a saved zero.
  static std::vector<uint8_t> save() {
    std::vector<uint8_t> blob(VIDORA_STATE_SIZE, 0xEE);
    vid_state_save(blob.data());
    return blob;
  }
  // Assembles a little-endian value. The top byte is made unsigned before the shift, since
  // shifting it as an int could reach the sign bit.
  static uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }
};

// Text, graphics, palette, GRCG, EGC, character generator and mode state are all moved off their
// reset values first, so a part that the load left out would show as a difference in the second
// save.
TEST_F(VidoraState, SavedStateLoadsIntoAFreshResetAndSavesTheSame) {
  text_area();
  graphics_area();
  wr(0xB0123, 0x5A);
  wr(0xA0010, 0x41);
  palette_write_a8(0x52);
  grcg_write_mode(0xC3);
  grcg_write_tile(0x77);
  egc_write_register(0x4AC, 0x1234);
  cg_write_code2(0x22);
  cg_write_data(0x99);
  vid_mode_ff1_write(0x0D);
  std::vector<uint8_t> first = save();
  // The tag is read as a C string, so this also needs the zero byte after its six characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data())), "020215");
  EXPECT_EQ(first[7], 0);  // zero where nothing is written
  vid_reset();
  // Guards the test itself: if reset left the state unchanged, a load that did nothing would pass
  // the comparison below.
  EXPECT_NE(save(), first);
  EXPECT_EQ(vid_state_load(first.data()), 1u);
  EXPECT_EQ(save(), first);
  EXPECT_EQ(rd(0xB0123), 0x5A);  // the GRCG set is back: RMW reads plainly
  wr(0xA8000, 0xFF);
  EXPECT_EQ(dm.planes[0], 0);  // and leaves plane 0 out (mode C3h)
}

// Checks that a load also changes the height of the frame shown, in both directions: 480 lines
// over a 400-line screen, then 400 lines over a 480-line one.
TEST_F(VidoraState, A480LineStateRestoresA480LineFrame) {
  gui_register_class(WindowClass{"VidoraStateWindow", plain_proc, 0, 0, 0});
  vid_host.main_window = gui_create_window("VidoraStateWindow", "", 0, 0, 0, 640, 480, 0);
  vid_mode_ff2_write(0x69);
  std::vector<uint8_t> blob = save();
  vid_reset();
  // Runs two ticks and returns the source height of the last blit, or 0 if nothing was blitted. A
  // plain blit copies 1:1, so its height is the frame's; a stretched one has a scaled target, so
  // the source height is taken.
  auto last_blit_height = [] {
    gdi_clear_records();
    vid_tick();
    vid_tick();
    int height = 0;  // of the frame the last blit showed
    for (const GdiRecord& r : gdi_records()) {
      if (r.kind == GdiRecord::BIT_BLT) height = r.height;
      if (r.kind == GdiRecord::STRETCH_BLT) height = r.sheight;
    }
    return height;
  };
  EXPECT_EQ(last_blit_height(), 400);
  EXPECT_EQ(vid_state_load(blob.data()), 1u);
  EXPECT_EQ(last_blit_height(), 480);
  // 68h takes back what 69h set. The blob is saved in 400-line mode, then the screen is put in
  // 480-line mode before the load, so the load has something to undo.
  vid_mode_ff2_write(0x68);
  blob = save();
  vid_mode_ff2_write(0x69);
  EXPECT_EQ(vid_state_load(blob.data()), 1u);
  EXPECT_EQ(last_blit_height(), 400);
  gui_destroy_window(vid_host.main_window);
}

TEST_F(VidoraState, AWrongTagIsRefusedAndChangesNothing) {
  wr(0xA8000, 0x12);
  std::vector<uint8_t> before = save();
  std::vector<uint8_t> other = before;
  // Turns the tag "020215" into "020216" and leaves its length alone.
  other[5] = '6';
  other[16] = 1;  // would change the access page
  EXPECT_EQ(vid_state_load(other.data()), 0u);
  EXPECT_EQ(save(), before);
}

// Offsets of index fields in the blob.
constexpr size_t AT_ACCESS_PAGE = 16, AT_DISPLAY_PAGE = 20, AT_BANK_A = 860196, AT_BANK_B = 860200;
// Written as the start of a block plus the field's offset in it, so fields of one block share the
// first number: columns, rows and cursor all count from 876836.
constexpr size_t AT_TILE_INDEX = 876592 + 12, AT_COLUMNS = 876836 + 8, AT_ROWS = 876836 + 9;
constexpr size_t AT_CURSOR = 876836 + 26, AT_TEXT_LOG_COUNT = 876908 + 513, AT_GFX_READ_SIZE = 877468 + 525;
constexpr size_t AT_WDAT = 877468 + 585, AT_PALETTE_INDEX = 878064 + 24, AT_EGC_READ_PLANE = 876632 + 20;

TEST_F(VidoraState, ABlobWithEveryFieldAtItsMaximumLoadsRendersAndSavesValidly) {
  std::vector<uint8_t> blob = save();
  // The first 16 bytes, which hold the tag, are left as saved; with them overwritten the load
  // would be refused and nothing tested.
  std::memset(blob.data() + 16, 0xFF, blob.size() - 16);
  ASSERT_EQ(vid_state_load(blob.data()), 1u);
  // Marks 256 bytes just past TEXT_LAYER_SIZE in both graphics pages, to show after the draw
  // whether a renderer ran on beyond that size.
  for (uint32_t p = 0; p < 2; ++p) std::memset(&layers.gfx[p][TEXT_LAYER_SIZE], 0x5A, 256);
  Frame f = draw();
  // The last two rows' worth of pixels in the frame buffer must still hold the fill pattern, so
  // the draw wrote nothing there.
  for (int i = 0; i < 2 * FRAME_WIDTH; ++i) ASSERT_EQ(f.bits[f.bits.size() - 1 - i], 0xA5A5A5A5u);
  for (uint32_t p = 0; p < 2; ++p)
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(layers.gfx[p][TEXT_LAYER_SIZE + i], 0x5A);
  EXPECT_EQ(gdc_master_read(), 0xFF);  // five read-back bytes at most
  std::vector<uint8_t> again = save();
  // From here on, each field loaded as all ones must save as a value its user can index with: page
  // 1 of two, tile 3 of four, bank 15 of sixteen.
  EXPECT_EQ(u32_at(again, AT_ACCESS_PAGE), 1u);
  EXPECT_EQ(u32_at(again, AT_DISPLAY_PAGE), 1u);
  EXPECT_EQ(u32_at(again, AT_BANK_A), 15u);
  EXPECT_EQ(u32_at(again, AT_BANK_B), 15u);
  EXPECT_EQ(u32_at(again, AT_TILE_INDEX), 3u);
  // FFh is no usable size for the text screen, so 80 columns by 25 rows are expected in its place.
  EXPECT_EQ(again[AT_COLUMNS], 80);
  EXPECT_EQ(again[AT_ROWS], 25);
  // The mask picks the low 16 bits, because u32_at also reads the two bytes that follow. The
  // cursor address keeps 14 bits.
  EXPECT_EQ(u32_at(again, AT_CURSOR) & 0xFFFF, 0x3FFFu);
  EXPECT_EQ(u32_at(again, AT_TEXT_LOG_COUNT), 512u);
  EXPECT_EQ(u32_at(again, AT_GFX_READ_SIZE), 5u);
  EXPECT_EQ(again[AT_WDAT], 3);
  EXPECT_EQ(u32_at(again, AT_PALETTE_INDEX), 0xFFu);
  EXPECT_EQ(u32_at(again, AT_EGC_READ_PLANE), 15u);
}

TEST_F(VidoraState, CraftedGuestValuesStayInsideTheLayers) {
  gdc_slave_command(0x0D);
  gdc_slave_command(0x0E);  // SYNC: 512 bytes a line
  // The second parameter is the number of words in a line less two: FEh + 2 = 256 words, which is
  // 512 bytes.
  for (uint8_t v : {0x00, 0xFE, 0, 0, 0, 0, 0xFF, 0xFF}) gdc_slave_param(v);
  gdc_slave_command(0x47);
  gdc_slave_param(0xFF);
  // 70h starts at the first byte of the parameter RAM, so sixteen FFh bytes fill all of it and
  // every display area gets extreme start and length values.
  gdc_slave_command(0x70);
  for (int i = 0; i < 16; ++i) gdc_slave_param(0xFF);
  gdc_master_command(0x70);
  for (int i = 0; i < 16; ++i) gdc_master_param(0xFF);
  gdc_master_command(0x4B);
  gdc_master_param(0x9F);  // h = 32, cursor on
  // Set directly, past the usual 25: with 32 lines a row, 30 rows ask for 960 lines in a frame of
  // 400.
  crt.rows = 30;
  gdc_master_command(0x49);
  gdc_master_param(0xFF);
  gdc_master_param(0xFF);
  crt.cursor_phase = 1;
  // Fills all 4096 text cells with a two-byte code and sets every attribute bit. The attributes
  // lie 2000h above the codes.
  for (uint32_t o = 0; o < 0x2000; o += 2) {
    dm.text_vram[o] = 0x04;
    dm.text_vram[o + 1] = 0x22;
    dm.text_vram[0x2000 + o] = 0xFF;
  }
  vid_crtc_write<3>(0xFF);
  vid_crtc_write<4>(0x80);
  vid_crtc_write<5>(0xFF);
  std::memset(dm.planes, 0xFF, sizeof dm.planes);
  std::memset(&layers.text[FRAME_HEIGHT_400 * FRAME_WIDTH], 0x77, TEXT_LAYER_SIZE - FRAME_HEIGHT_400 * FRAME_WIDTH);
  for (uint32_t p = 0; p < 2; ++p) std::memset(&layers.gfx[p][FRAME_HEIGHT_400 * FRAME_WIDTH], 0x77, GFX_FRAME_SIZE - FRAME_HEIGHT_400 * FRAME_WIDTH);
  Frame f = draw();
  for (int i = 0; i < 2 * FRAME_WIDTH; ++i) ASSERT_EQ(f.bits[f.bits.size() - 1 - i], 0xA5A5A5A5u);
  for (uint32_t i = FRAME_HEIGHT_400 * FRAME_WIDTH; i < TEXT_LAYER_SIZE; ++i) ASSERT_EQ(layers.text[i], 0x77) << i;
  for (uint32_t p = 0; p < 2; ++p)
    for (uint32_t i = FRAME_HEIGHT_400 * FRAME_WIDTH; i < GFX_FRAME_SIZE; ++i) ASSERT_EQ(layers.gfx[p][i], 0x77);
  vid_mode_ff2_write(0x07);
  vid_mode_ff2_write(0x21);  // 256 colours, 400 lines: the blocks stop at the frame's end
  // The 77h marks were just found intact, so the second draw is checked against the same ones
  // without filling them again.
  f = draw();
  for (uint32_t p = 0; p < 2; ++p)
    for (uint32_t i = FRAME_HEIGHT_400 * FRAME_WIDTH; i < GFX_FRAME_SIZE; ++i) ASSERT_EQ(layers.gfx[p][i], 0x77);
}

// ---- a frame through the stand-in host ----

TEST(VidoraHost, ScriptedFrameMatchesTheRules) {
  TempFolder base;
  write_file(base.file("font.rom"), test_font_rom());
  std::ostringstream script;
  script << "out 0x6A 1\n";  // analog
  // Colour 1 red, colour 2 green (index, then G, R, B).
  script << "out 0xA8 1\nout 0xAA 0\nout 0xAC 15\nout 0xAE 0\n";
  script << "out 0xA8 2\nout 0xAA 15\nout 0xAC 0\nout 0xAE 0\n";
  // The last two bytes hold the length of the display area: the low six bits of 59h are 19h, and
  // 19h * 16 = 400 lines. The text area set next has the same length.
  script << "out 0xA2 0x70\nout 0xA0 0\nout 0xA0 0\nout 0xA0 0\nout 0xA0 0x59\n";
  script << "out 0x62 0x70\nout 0x60 0\nout 0x60 0\nout 0x60 0\nout 0x60 0x19\n";
  // Bars through the GRCG: lines 0-19 colour 1, 20-39 colour 2.
  for (int bar = 0; bar < 2; ++bar) {
    // 80h switches the GRCG on in its tile mode with all four planes enabled.
    script << "out 0x7C 0x80\n";
    // One tile byte for each plane, FFh only where n equals bar: the first bar fills plane 0 and
    // gives colour 1, the second fills plane 1 and gives colour 2.
    for (int n = 0; n < 4; ++n) script << "out 0x7E " << (n == bar ? 0xFF : 0) << "\n";
    for (int y = bar * 20; y < bar * 20 + 20; ++y) {
      script << "poke " << 0xA8000 + y * 80;
      // The bytes poked are zeros because the tile supplies the data; the write only selects the
      // address.
      for (int i = 0; i < 80; ++i) script << " 0";
      script << "\n";
    }
  }
  script << "out 0x7C 0\n";
  const uint8_t text[5] = {'P', 'C', '-', '9', '8'};
  const uint8_t attributes[5] = {0x41, 0x81, 0xE5, 0x21, 0xE9};  // red, green, white reversed, blue, white underlined
  script << "poke 0xA0000";
  // A cell is two bytes, with the code in the first. The cast to int makes the stream print a
  // number and not the character.
  for (uint8_t c : text) script << " " << int(c) << " 0";
  script << "\npoke 0xA2000";
  for (uint8_t a : attributes) script << " " << int(a) << " 0";
  script << "\nout 0xA2 0x0D\ntick 4\n";
  std::string frame = base.file("out.bmp");
  // Presented on the emulation thread, so that the last frame is shown when the script ends.
  write_file(base.file("host.ini"), std::string("[CRT]\r\nDRAWTHREAD=0\r\n"));
  WhwHostRun run = run_whw_host("--base " + shell_quote(base.with_slash()) + " --ini " +
                                    shell_quote(base.file("host.ini")) + " --frame " + shell_quote(frame) + " " +
                                    shell_quote(VIDORA_WHW),
                                base.file("script.txt"), script.str());
  ASSERT_EQ(run.status, 0) << run.output;

  // The picture worked out: the BIOS init filled the screen with white
  // spaces, the script wrote five cells; glyph bits in the cell's colour
  // (reversed: the clear bits), the underline on the last row's right
  // half and the following cell's left half, graphics colour behind
  // transparent text, black below the bars.
  const uint32_t text_rgb[8] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};
  auto expected = [&](int x, int y) -> uint32_t {
    uint32_t graphics = y < 20 ? 0xFF0000 : y < 40 ? 0x00FF00 : 0x000000;
    int cell = x / 8, line = y % 16;
    bool written = y < 16 && cell < 5;
    uint8_t code = written ? text[cell] : 0x20, a = written ? attributes[cell] : 0xE1;
    // Bit 7 is the leftmost pixel, so x % 8 = 0 shifts by 7.
    bool bit = (ank16_byte(code, line) >> (7 - x % 8)) & 1;
    // Reversal comes before the underline; in the other order a cell with both attributes would
    // lose its underline.
    if (a & 0x04) bit = !bit;
    if ((a & 0x08) && line == 15 && x % 8 >= 4) bit = true;
    // The top three attribute bits pick the colour, with bit 0 blue, bit 1 red and bit 2 green:
    // 41h >> 5 = 2 is red.
    if (bit) return text_rgb[a >> 5];
    // Cell 4 is the underlined one, so the spill into cell 5 takes the colour of attribute 4, not
    // that of the space it lands on.
    if (y == 15 && cell == 5 && x % 8 < 4) return text_rgb[attributes[4] >> 5];
    return graphics;
  };
  std::ifstream in(frame, std::ios::binary);
  std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 54-byte header and three bytes a pixel; a row is 1920 bytes, a multiple of four, so no
  // padding is added.
  ASSERT_EQ(bmp.size(), 54u + 640 * 400 * 3);
  int mismatches = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      // The bitmap is stored bottom row first, so y = 0 is found in row 399, and each pixel is
      // stored blue, green, red.
      const uint8_t* p = &bmp[54 + (static_cast<size_t>(399 - y) * 640 + x) * 3];
      uint32_t rgb = p[2] << 16 | p[1] << 8 | p[0];
      // The counter rises only on a wrong pixel, and only the first five are printed, while the
      // total stays complete.
      if (rgb != expected(x, y) && mismatches++ < 5) ADD_FAILURE() << x << "," << y << ": " << std::hex << rgb;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vidora_test::vidora_plugin_test

namespace vidora_test::vidora_plugin_test {
namespace {

// The whole plug-in in the stand-in host: the BIOS draws a line and a box
// and defines a character the text shows; the frame on the screen and the
// "Sc.Cap" capture both hold that picture.
TEST(VidoraHost, BiosDrawnFrameAndItsCapture) {
  TempFolder base;
  write_file(base.file("font.rom"), test_font_rom());
  write_file(base.file("host.ini"), std::string("[CRT]\r\nDRAWTHREAD=0\r\n"));
  // Both patterns wrap at 256 and differ from row to row, so swapped halves or shifted rows show
  // up. For row 15: 15 * 37 + 3 = 558, stored as 46.
  auto left = [](int i) { return static_cast<uint8_t>(i * 37 + 3); };
  auto right = [](int i) { return static_cast<uint8_t>(i * 53 + 7); };
  std::ostringstream s;
  s << "out 0x6A 1\n";  // analog: colour 1 red, colour 5 green
  s << "out 0xA8 1\nout 0xAA 0\nout 0xAC 15\nout 0xAE 0\n";
  s << "out 0xA8 5\nout 0xAA 15\nout 0xAC 0\nout 0xAE 0\n";
  s << "int 18 AH=0x42 CH=0xC0\nint 18 AH=0x40\n";
  s << "int 18 AH=0x16 DX=0\n";  // text VRAM: nothing shown
  s << "poke 0x22000 0 0 25 0\nint 18 AH=0x0F BX=0x2200 CX=0 DX=0x0001\n";  // one area of 25 rows
  // A line on plane 0 from (10, 100) to (200, 100).
  s << "poke 0x20000 0 0 0 0 0 0 0 0 10 0 100 0\npoke 0x20016 200 0 100 0\npoke 0x20020 0xFF 0xFF\npoke 0x20028 1\n";
  // The block is read at DS:BX, 2000h:0 = 20000h. The start point lies at offsets 8 and 0Ah, the
  // end point at 16h and 18h, the line pattern at 20h, and the byte at 28h is 1 for a line and 2
  // for the box below.
  s << "int 18 AH=0x47 CH=0x00 DS=0x2000 BX=0\n";
  // A box on three planes in colour 5 from (300, 50) to (340, 80).
  s << "poke 0x20100 5 0 0 0 0 0 0 0 0x2C 1 50 0\npoke 0x20116 0x54 1 80 0\npoke 0x20120 0xFF 0xFF\n"
       "poke 0x20128 2\n";
  s << "int 18 AH=0x47 CH=0x30 DS=0x2000 BX=0x100\n";
  // Glyph (76h, 21h), shown in the top-left two cells.
  s << "poke 0x21000 0 0";
  // Sixteen rows, each with the left byte and then the right, after the two bytes poked ahead of
  // them at 21000h.
  for (int i = 0; i < 16; ++i) s << " " << int(left(i)) << " " << int(right(i));
  s << "\nint 18 AH=0x1A DX=0x7621 BX=0x2100 CX=0\n";
  // The text cell holds the first code byte less 20h, so 76h is written as 56h. The same code goes
  // into two neighbouring cells, which show the left and the right half.
  s << "poke 0xA0000 0x56 0x21 0x56 0x21\npoke 0xA2000 0xE1 0 0xE1 0\n";
  // The ticks come before the click, so the picture has been drawn by the time it is captured.
  s << "tick 4\nclick Sc.Cap\n";
  std::string frame = base.file("out.bmp");
  WhwHostRun run = run_whw_host("--base " + shell_quote(base.with_slash()) + " --ini " +
                                    shell_quote(base.file("host.ini")) + " --frame " + shell_quote(frame) + " " +
                                    shell_quote(VIDORA_WHW),
                                base.file("script.txt"), s.str());
  ASSERT_EQ(run.status, 0) << run.output;

  auto expected = [&](int x, int y) -> uint32_t {
    if (y < 16 && x < 16) {
      uint8_t bits = x < 8 ? left(y) : right(y);
      return (bits >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0;
    }
    if (y == 100 && x >= 10 && x <= 200) return 0xFF0000;
    // Only the outline is set, both corners included; the inside stays black.
    bool on_box = ((y == 50 || y == 80) && x >= 300 && x <= 340) || ((x == 300 || x == 340) && y >= 50 && y <= 80);
    return on_box ? 0x00FF00 : 0;
  };
  std::string bmp = read_file(frame);
  ASSERT_EQ(bmp.size(), 54u + 640 * 400 * 3);
  int mismatches = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&bmp[54 + (static_cast<size_t>(399 - y) * 640 + x) * 3]);
      uint32_t rgb = p[2] << 16 | p[1] << 8 | p[0];
      if (rgb != expected(x, y) && mismatches++ < 5) ADD_FAILURE() << x << "," << y << ": " << std::hex << rgb;
    }
  }
  EXPECT_EQ(mismatches, 0);

  std::string capture;
  for (const auto& entry : std::filesystem::directory_iterator(base.path())) {
    std::string name = entry.path().filename().string();
    // Matches six characters, an underscore, six more and ".bmp", 17 in all. The ini sets no
    // capture folder, so the file is looked for in the base folder, where "out.bmp" is too short
    // to match.
    if (name.size() == 17 && name[6] == '_' && name.substr(13) == ".bmp") capture = read_file(entry.path());
  }
  // If no capture was found the string is empty and the test stops here, before the pixels are
  // compared.
  ASSERT_EQ(capture.size(), bmp.size());
  // Only the pixel data after the 54-byte headers has to agree.
  EXPECT_EQ(capture.substr(54), bmp.substr(54));
  EXPECT_NE(run.output.find("status\temu\tSc.Cap 000001"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace vidora_test::vidora_plugin_test

namespace vidora_test::vidora_plugin_test {
namespace {

// The real backend: at 150 % the SDL window shows what the headless
// presentation gives, and "Disp" goes to full screen and back.
TEST(WhwHostSdl, VidoraWindowMatchesHeadlessAndGoesFullScreen) {
  SKIP_UNLESS_SDL_RUN();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (tools/with-xvfb)";
  TempFolder base;
  write_file(base.file("font.rom"), test_font_rom());
  std::string script =
      "out 0x6A 1\nout 0xA8 1\nout 0xAA 0\nout 0xAC 15\nout 0xAE 0\n"
      "int 18 AH=0x42 CH=0xC0\nint 18 AH=0x40\nint 18 AH=0x16 DX=0\n"
      "poke 0x20000 0 0 0 0 0 0 0 0 10 0 100 0\npoke 0x20016 200 0 150 0\npoke 0x20020 0xFF 0xFF\npoke 0x20028 1\n"
      "int 18 AH=0x47 CH=0x00 DS=0x2000 BX=0\ntick 4\n";
  // Runs the same script on the chosen backend and returns the final frame. The ini is written
  // anew each time, so settings saved by an earlier run cannot change this one; name keeps the
  // frames and logs apart.
  auto run = [&](const std::string& name, const std::string& backend, const std::string& extra) {
    write_file(base.file("host.ini"), std::string("[CRT]\r\nDRAWTHREAD=0\r\nWINSCMODE_640=1\r\n"));
    WhwHostRun result = run_whw_host("--base " + shell_quote(base.with_slash()) + " --ini " +
                                         shell_quote(base.file("host.ini")) + " --frame " +
                                         shell_quote(base.file(name + ".bmp")) + " " + shell_quote(VIDORA_WHW),
                                     base.file("script.txt"), script + extra,
                                     "RYT_BACKEND=" + backend + " RYT_HEADLESS_LOG=" + shell_quote(base.file(name + ".log")));
    EXPECT_EQ(result.status, 0) << result.output;
    return read_file(base.file(name + ".bmp"));
  };
  std::string headless = run("headless", "headless", "");
  // The 150 % scale turns 640 by 400 into 960 by 600.
  ASSERT_EQ(headless.size(), 54u + 960 * 600 * 3);
  std::string sdl = run("sdl", "sdl", "");
  // Comparing inside EXPECT_TRUE keeps a failure from printing both images, about 1.7 MB each.
  EXPECT_TRUE(sdl == headless);
  // The first click goes to full screen and the second returns; the ticks after it let the window
  // be drawn again before the final frame is taken.
  std::string back = run("disp", "sdl", "click Disp\ntick 2\nclick Disp\ntick 4\n");
  EXPECT_TRUE(back == headless);
  std::string log = read_file(base.file("disp.log"));
  size_t full = log.find("screen\tfull\n");
  ASSERT_NE(full, std::string::npos) << log;
  // The search starts at the full screen entry, so a window entry logged earlier does not count
  // and the return must come after it.
  EXPECT_NE(log.find("screen\twindow\n", full), std::string::npos) << log;
}

}  // namespace
}  // namespace vidora_test::vidora_plugin_test
