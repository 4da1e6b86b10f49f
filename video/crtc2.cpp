// The second CRTC: ports 0x470 to 0x479, its register file and palettes in
// one block, the frame preparation and the seven high-resolution blitters.
#include "video/crtc2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/board.h"
#include "machine/program_port.h"
#include "machine/settings.h"
#include "platform/bytes.h"
#include "video/layer_layout.h"
#include "video/palette.h"
#include "video/scanout.h"
#include "video/video.h"

// Emulates a second display controller whose registers, palettes and derived values share one byte
// block, and draws its picture. An index write picks a register; a data write stores the value and
// runs register_effect, which updates derived values and raises flags. video_crtc2_prepare acts on
// those flags, working out surface kind, pitches and extents, then picks a blitter for each layer;
// the blitters fill scanout_params and start the scanout. A block filled from outside must go
// through video_crtc2_restore_block, which derives the rest again from registers and raw palettes.
uint8_t video_crtc2_present;
int32_t video_crtc2_active;
// Null means this CRTC is absent: present() tests the pointer, not video_crtc2_present, and must
// hold before get, set or reg is used.
uint8_t* video_crtc2_block;
// The register dump holds this from its presence test to its last read, so that a thread using the
// same lock cannot take the block away midway.
std::mutex video_crtc2_block_lock;

// The PORT_MAP_END row closes the table in place of a count, so new ports go above it.
const PortMapReadEntry CRTC2_PORT_READS[] = {
    {0x0470, crtc2_read_id},
    {0x0471, crtc2_read_port_0471},
    {0x0474, crtc2_read_data},
    {0x0479, crtc2_read_port_0479},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry CRTC2_PORT_WRITES[] = {
    {0x0472, crtc2_write_index_low},
    {0x0473, crtc2_write_index_high},
    {0x0474, crtc2_write_data},
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr uint32_t ID_PRESENT = 0x7F;
constexpr uint32_t ID_ABSENT = 0xFF;
constexpr uint32_t PORT_0471_ANSWER = 1;
constexpr uint32_t PORT_0479_ANSWER = 0xC0;
constexpr uint32_t ABSENT_DATA = 0xFFFFFFFF;

// Registers with a meaning.
enum Crtc2Register : uint32_t {
  // Numbers are decimal. Layer 1's width, lines, line length and colour registers each lie 16
  // above layer 0's, as 289 does above 273.
  R_LAYER_COUNT = 1,
  R_SWITCH = 4,
  R_LAYERS = 5,
  R_COUNTER = 6,
  R_L0_WIDTH = 273,
  R_L0_LINES = 275,
  R_L0_LINE_LENGTH = 276,
  R_REDRAW = 280,
  R_L0_COLOUR = 283,
  R_L1_WIDTH = 289,
  R_L1_LINES = 291,
  R_L1_LINE_LENGTH = 292,
  R_L1_COLOUR = 299,
  R_PALETTE_SELECT = 304,
  R_PALETTE_INDEX = 306,
  R_PALETTE_DATA = 307,
};
// crtc2_write_data marks the layout for a changed value; a register in these two lists marks it
// even when the same value is written again. The second list also asks for a full redraw.
constexpr uint32_t LAYOUT_REGISTERS[] = {284, 289, 291, 292, 296, 300};
constexpr uint32_t REDRAW_REGISTERS[] = {R_L0_WIDTH, R_L0_LINES, R_L0_LINE_LENGTH, R_REDRAW};

constexpr uint32_t TWO_LAYERS = 0x22;        // register 1
constexpr uint32_t SWITCH_MASK = 3;          // register 4: 1 switches to this CRTC
constexpr uint32_t LAYERS_PRIORITY = 0x001;  // register 5
constexpr uint32_t LAYERS_SHOW_0 = 0x100;
constexpr uint32_t LAYERS_SHOW_1 = 0x200;
constexpr uint32_t READ_REG0 = 0xFE;
constexpr uint32_t READ_REG4 = 0xFD;
constexpr uint32_t READ_OTHER = 0xFF;

constexpr uint32_t SELECT_MASK = 3;
constexpr uint32_t SELECT_256 = 2;        // palette select bit 1
constexpr uint32_t SELECT_LAYER1 = 1;     // else bit 0: layer 1's 16 colours
constexpr uint32_t INDEX_MASK = 0xFF;
constexpr uint32_t PAL16_INDEX_MASK = 15;
constexpr uint32_t COLOUR_MASK = 0xFFFFFF;
constexpr uint32_t INDEX_REGISTER_MASK = 0xFFFF;

// Colour registers and the modes they choose.
struct ColourCode {
  uint32_t value;
  uint32_t mode;
};
// A colour register must match a value exactly; anything else gives CRTC2_MODE_NONE, for which no
// blitter is chosen.
constexpr ColourCode COLOUR_CODES[] = {
    {15, CRTC2_MODE_16},
    {255, CRTC2_MODE_256},
    {0x8000, CRTC2_MODE_32K},
    {0xFFFFFF, CRTC2_MODE_TRUE_COLOUR},
};

constexpr uint32_t PITCH_UNSET = 1024;
constexpr uint32_t LAYER1_VIEW = 0x80000;
constexpr uint32_t COLOURS_BLACK_TRANSPARENT = 32768;

// The blitters in the order the register dump numbers them (1 to 7).
constexpr VideoLayerBlitter DUMP_ORDER[] = {video_blit2_16,         video_blit2_16_front,   video_blit2_32k,
                                            video_blit2_32k_front,  video_blit2_single_32k, video_blit2_single_256,
                                            video_blit2_true_colour};

// Advanced by each data read while the CRTC is present, whichever register is selected. It lies
// outside the block, so a restore does not touch it.
uint32_t read_counter;

uint8_t* block() { return video_crtc2_block; }
bool present() { return video_crtc2_block != nullptr; }

// Offsets count bytes, and memcpy keeps the access valid whatever their alignment. Values are in
// the host's byte order.
uint32_t get(uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, block() + offset, 4);
  return v;
}
void set(uint32_t offset, uint32_t v) { std::memcpy(block() + offset, &v, 4); }
// No range check: n must be below CRTC2_REG_COUNT, or the read runs into whatever follows the
// registers. Register 273 lies 1092 bytes after CRTC2_REGS.
uint32_t reg(uint32_t n) { return get(CRTC2_REGS + 4 * n); }

uint32_t mode_of(uint32_t colour) {
  for (const ColourCode& c : COLOUR_CODES)
    if (c.value == colour) return c.mode;
  return CRTC2_MODE_NONE;
}

uint32_t layer_count() { return get(CRTC2_LAYER_COUNT); }
uint32_t layer_mode(int n) { return get(n ? CRTC2_LAYER1_MODE : CRTC2_LAYER0_MODE); }
bool layer_shown(int n) { return block()[n ? CRTC2_LAYER1_SHOWN : CRTC2_LAYER0_SHOWN] != 0; }
uint32_t layer_pitch(int n) { return get(n ? CRTC2_LAYER1_PITCH : CRTC2_LAYER0_PITCH); }

void set_colour_register(int n, uint32_t value) {
  set(n ? CRTC2_LAYER1_COLOUR : CRTC2_LAYER0_COLOUR, value);
  set(n ? CRTC2_LAYER1_MODE : CRTC2_LAYER0_MODE, mode_of(value));
}

// Splits one register into three fields: 0x301 shows both layers and sets priority 1, which puts
// layer 1 in front.
void set_layers(uint32_t value) {
  set(CRTC2_PRIORITY, value & LAYERS_PRIORITY);
  block()[CRTC2_LAYER0_SHOWN] = (value & LAYERS_SHOW_0) ? 1 : 0;
  block()[CRTC2_LAYER1_SHOWN] = (value & LAYERS_SHOW_1) ? 1 : 0;
}

// Raw palette component c (PAL_BLUE, PAL_RED, PAL_GREEN) of an entry.
uint8_t* raw16(int layer, int c, uint32_t i) { return block() + CRTC2_PAL16_RAW + layer * 48 + c * 16 + i; }
// Three planes of 256 bytes, one for each component, so entry 5 of the third plane lies 517 bytes
// in. i must be below 256, which the mask on the palette index register ensures.
uint8_t* raw256(int c, uint32_t i) { return block() + CRTC2_PAL256_RAW + c * 256 + i; }

// One entry's host colour into the block's form of the host width (both
// halves on wide hosts), and for a 16-colour entry into the shared
// byte-pair table while this CRTC makes the picture: the first CRTC's
// tables are left alone otherwise.
void store_host16(int layer, uint32_t i, uint32_t colour) {
  // A wide entry is the same 32-bit colour twice, 8 bytes in all: entry 3 of layer 1 lies at 128 +
  // 24 = 152, its second copy at 156.
  if (video_host_is_wide()) {
    set(CRTC2_HOST32_PAL16 + layer * 128 + i * 8, colour);
    set(CRTC2_HOST32_PAL16 + layer * 128 + i * 8 + 4, colour);
  } else {
    // Narrow entries take 2 bytes, yet the layers are 64 bytes apart, so 16 entries fill half of a
    // layer's space. Entry 3 of layer 1 lies at 64 + 6 = 70.
    const uint16_t narrow = static_cast<uint16_t>(colour);
    std::memcpy(block() + CRTC2_HOST16_PAL16 + layer * 64 + i * 2, &narrow, 2);
  }
  if (video_crtc2_active) video_set_pair16_entry(layer, static_cast<int>(i), colour);
}

// Unlike the narrow 16-colour form, a narrow entry here takes 4 bytes, with the colour in the low
// 16 bits and the rest zero. A blitter must read the form that matches the host's width.
void store_host256(uint32_t i, uint32_t colour) {
  if (video_host_is_wide()) {
    set(CRTC2_HOST32_PAL256 + i * 8, colour);
    set(CRTC2_HOST32_PAL256 + i * 8 + 4, colour);
  } else {
    set(CRTC2_HOST16_PAL256 + i * 4, colour & 0xFFFF);
  }
}

// The components go to the conversion in the order blue, red, green, the order of the raw planes.
// The host entry is made from the raw bytes alone, so it can be made again at any time.
void convert16(int layer, uint32_t i) {
  const uint8_t raw[3] = {*raw16(layer, PAL_BLUE, i), *raw16(layer, PAL_RED, i), *raw16(layer, PAL_GREEN, i)};
  store_host16(layer, i, video_palette_host_colour(true, raw));
}

void convert256(uint32_t i) {
  const uint8_t raw[3] = {*raw256(PAL_BLUE, i), *raw256(PAL_RED, i), *raw256(PAL_GREEN, i)};
  store_host256(i, video_palette_host_colour(false, raw));
}

// A palette write: the raw components, then the host entry by the same rule
// as a rebuild, so that a colour never changes when the palettes are rebuilt.
void palette_write(uint32_t value) {
  // The pixels in VRAM stay the same but their colours do not, so the next prepare has to mark
  // every line dirty.
  block()[CRTC2_CHANGED] = 1;
  // Green is the top byte and red the middle one: 0x112233 means green 0x11, red 0x22, blue 0x33.
  const uint8_t bgr[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16)};
  const uint32_t select = get(CRTC2_PALETTE_SELECT);
  const uint32_t index = get(CRTC2_PALETTE_INDEX);
  // Bit 1 is tested first, so a select value of 3 also means the 256-colour palette. The index
  // does not advance by itself; the guest sets it for each entry.
  if (select & SELECT_256) {
    for (int c = PAL_BLUE; c <= PAL_GREEN; ++c) *raw256(c, index) = bgr[c];
    convert256(index);
    return;
  }
  const int layer = (select & SELECT_LAYER1) ? 1 : 0;
  // Only the low four bits count here, so index 0x1F reaches entry 15.
  const uint32_t i = index & PAL16_INDEX_MASK;
  for (int c = PAL_BLUE; c <= PAL_GREEN; ++c) *raw16(layer, c, i) = bgr[c];
  convert16(layer, i);
}

// Answers from the raw components, not the host colours, so the guest reads back the 24 bits it
// wrote even on a 16-bit host.
uint32_t palette_read() {
  const uint32_t select = get(CRTC2_PALETTE_SELECT);
  const uint32_t index = get(CRTC2_PALETTE_INDEX);
  const uint8_t* b;
  const uint8_t* r;
  const uint8_t* g;
  if (select & SELECT_256) {
    b = raw256(PAL_BLUE, index), r = raw256(PAL_RED, index), g = raw256(PAL_GREEN, index);
  } else {
    const int layer = (select & SELECT_LAYER1) ? 1 : 0;
    const uint32_t i = index & PAL16_INDEX_MASK;
    b = raw16(layer, PAL_BLUE, i), r = raw16(layer, PAL_RED, i), g = raw16(layer, PAL_GREEN, i);
  }
  return static_cast<uint32_t>(*g) << 16 | static_cast<uint32_t>(*r) << 8 | *b;
}

bool in(const uint32_t* first, const uint32_t* last, uint32_t v) { return std::find(first, last, v) != last; }

// Registers handled in the switch return at once, apart from the default case, which goes on to
// the two lists. An index found in neither has no effect beyond its stored value.
void register_effect(uint32_t index, uint32_t value) {
  switch (index) {
    case R_LAYER_COUNT: set(CRTC2_LAYER_COUNT, value == TWO_LAYERS ? 2 : 1); return;
    case R_SWITCH:
      // Only the low two bits decide: 1 and 5 switch to this CRTC, 0, 2 and 3 away from it. The
      // layout is marked separately because the call returns early when nothing changes.
      video_set_crtc2_active((value & SWITCH_MASK) == 1);
      video_layout_changed = 1;
      return;
    case R_LAYERS: set_layers(value); return;
    case R_L0_COLOUR:
    case R_L1_COLOUR:
      set_colour_register(index == R_L1_COLOUR, value);
      video_layout_changed = 1;
      return;
    case R_PALETTE_SELECT: set(CRTC2_PALETTE_SELECT, value & SELECT_MASK); return;
    case R_PALETTE_INDEX: set(CRTC2_PALETTE_INDEX, value & INDEX_MASK); return;
    case R_PALETTE_DATA: palette_write(value & COLOUR_MASK); return;
    default: break;
  }
  if (in(std::begin(REDRAW_REGISTERS), std::end(REDRAW_REGISTERS), index)) {
    video_full_redraw = 1;
    video_layout_changed = 1;
  } else if (in(std::begin(LAYOUT_REGISTERS), std::end(LAYOUT_REGISTERS), index)) {
    video_layout_changed = 1;
  }
}

// Needs three things at once: the user's settings do not hide the layer, its colour register gave
// a known mode, and register 5 shows it. It is asked only for two-layer pictures; a single layer
// is drawn without it.
bool layer_drawn(int n) {
  const bool hidden = n == 0 ? settings.hide_layer0 : settings.hide_layer1;
  return !hidden && layer_mode(n) != CRTC2_MODE_NONE && layer_shown(n);
}

int32_t host_bytes() { return video_host_is_wide() ? video_host_bytes_per_pixel : 2; }
const void* colours_from(uint32_t entry) { return video_colours_from(entry); }

// The parameters every high-resolution blitter sets: the layer's view of
// the store from its start, its pitch, width and line count.
void fill_common(int32_t n, int32_t pixels, int32_t lines, const void* lookup) {
  // One record serves both layers, so each blitter fills it right before its own draw; otherwise
  // the other layer's values would be used.
  ScanoutParams& p = scanout_params;
  p.pitch = video_host_pitch;
  p.zoom_h = p.zoom_v = 1;
  // Layer 1 starts 512 KiB into the store.
  p.vram = video_vram_base + (n ? LAYER1_VIEW : 0);
  p.start = 0;
  p.stride = layer_pitch(n);
  p.pixels = pixels;
  p.lines = lines;
  p.lookup = lookup;
}

bool one_by_one(int32_t n) { return video_layer_one_by_one(n); }
bool two_by_two(int32_t n) { return video_layer_two_by_two(n); }
bool with_scan_lines(int32_t n) { return video_layer_scan_lines(n); }

// video_layer_dst_x and video_layer_dst_y are byte offsets, not pixels and lines, as the centring
// in video_blit2_single_32k shows.
void draw(int32_t n, int slot, uint32_t zoom) {
  video_scanout_clipped(slot, video_layer_dst_x[n], video_layer_dst_y[n], zoom, zoom);
}

const void* pair_table(int32_t n) { return video_pair_table(n); }

// Gives 0 for a layer without a blitter and for one that is not in DUMP_ORDER.
int blitter_number(VideoLayerBlitter b) {
  for (size_t i = 0; i < std::size(DUMP_ORDER); ++i)
    if (DUMP_ORDER[i] == b) return static_cast<int>(i) + 1;
  return 0;
}

// snprintf cuts a longer line to 159 characters. The widest register row, with three-digit numbers
// and eight-digit values, needs 110.
std::string log_line(const char* pattern, auto... values) {
  char line[160];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

}  // namespace

// ---------------------------------------------------------------- ports

uint32_t crtc2_read_id(uint32_t, uint32_t) { return present() ? ID_PRESENT : ID_ABSENT; }
uint32_t crtc2_read_port_0471(uint32_t, uint32_t) { return PORT_0471_ANSWER; }
uint32_t crtc2_read_port_0479(uint32_t, uint32_t) { return PORT_0479_ANSWER; }

void crtc2_write_index_low(uint32_t, uint32_t value, uint32_t size) {
  if (!present()) return;
  // A byte write keeps the high half, so a guest can reach register 273 (0x111) by writing 0x11
  // here and 0x01 to the high port. A wider write sets both halves at once.
  if (size == 1) {
    set(CRTC2_INDEX, (get(CRTC2_INDEX) & 0xFF00) | (value & 0xFF));
  } else {
    set(CRTC2_INDEX, value & INDEX_REGISTER_MASK);
  }
}

void crtc2_write_index_high(uint32_t, uint32_t value, uint32_t) {
  if (!present()) return;
  set(CRTC2_INDEX, (get(CRTC2_INDEX) & 0x00FF) | (value & 0xFF) << 8);
}

void crtc2_write_data(uint32_t, uint32_t value, uint32_t) {
  if (!present()) return;
  const uint32_t index = get(CRTC2_INDEX);
  // An index past the register file is not stored, which keeps the write inside the block.
  if (index < CRTC2_REG_COUNT) {
    if (value != reg(index)) video_layout_changed = 1;
    set(CRTC2_REGS + 4 * index, value);
  }
  // Runs even when the value equals the stored one. Palette data depends on it: the same colour
  // may be written to one entry after another.
  register_effect(index, value);
}

uint32_t crtc2_read_data(uint32_t, uint32_t) {
  if (!present()) return ABSENT_DATA;
  read_counter += 1;
  switch (get(CRTC2_INDEX)) {
    case 0: return READ_REG0;
    case R_SWITCH: return READ_REG4;
    // Bit 0 is forced to 1 during the retrace. For counts of 6, 7 and 8 the guest reads 7, 7 and 9
    // there, but 6, 7 and 8 outside it.
    case R_COUNTER: return video_in_vsync ? read_counter | 1 : read_counter;
    case R_PALETTE_SELECT: return get(CRTC2_PALETTE_SELECT);
    case R_PALETTE_INDEX: return get(CRTC2_PALETTE_INDEX);
    case R_PALETTE_DATA: return palette_read();
    default: return READ_OTHER;
  }
}

// ---------------------------------------------------------------- operations

void video_set_crtc2_active(int32_t on) {
  if (on == video_crtc2_active) return;
  // Set before the rebuild, because store_host16 fills the shared pair table only while this flag
  // is on.
  video_crtc2_active = on;
  video_rebuild_palettes();
  video_select_line_ops();
  video_layout_changed = 1;
}

void video_crtc2_prepare() {
  if (!present()) return;
  if (video_layout_changed) {
    // One 32768-colour layer gives kind 0, a true-colour layer 0 gives 2 whatever the layer count,
    // and everything else gives 1.
    int32_t kind = 1;
    if (layer_count() == 1 && layer_mode(0) == CRTC2_MODE_32K) kind = 0;
    else if (layer_mode(0) == CRTC2_MODE_TRUE_COLOUR) kind = 2;
    if (kind != video_surface_kind) {
      // The display mode has to be applied before video_crtc2_layout, which limits the layers to
      // the surface's size. Doing it only for a new kind avoids setting up the window and surface
      // again at each layout change.
      video_surface_kind = kind;
      ui_apply_display_mode();
    }
    block()[CRTC2_CHANGED] = 1;
    video_crtc2_pitch();
    video_crtc2_layout();
  }
  // Consumes the mark left by a palette write, a restore or the layout step above. All bits set
  // means that every line is drawn again.
  if (block()[CRTC2_CHANGED]) {
    std::fill(std::begin(vram_dirty_lines), std::end(vram_dirty_lines), 0xFFFFFFFFu);
    block()[CRTC2_CHANGED] = 0;
  }

  if (layer_count() == 1) {
    video_layer_blitter[1] = nullptr;
    // A single layer is chosen by its mode alone; priority and the shown flags play no part. A
    // 16-colour or unknown mode gets no blitter.
    switch (layer_mode(0)) {
      case CRTC2_MODE_256: video_layer_blitter[0] = video_blit2_single_256; break;
      case CRTC2_MODE_32K: video_layer_blitter[0] = video_blit2_single_32k; break;
      case CRTC2_MODE_TRUE_COLOUR: video_layer_blitter[0] = video_blit2_true_colour; break;
      default: video_layer_blitter[0] = nullptr; break;
    }
    return;
  }
  const bool drawn[2] = {layer_drawn(0), layer_drawn(1)};
  // Priority 0 puts layer 0 in front, 1 puts layer 1 there.
  const int32_t front = get(CRTC2_PRIORITY) == 0 ? 0 : 1;
  const int32_t back = 1 - front;
  video_front_layer = front;
  video_back_layer = back;
  for (int32_t n = 0; n < 2; ++n) {
    video_layer_blitter[n] = nullptr;
    if (!drawn[n]) continue;
    const bool sixteen = layer_mode(n) == CRTC2_MODE_16;
    // The front variant is used only with a drawn layer behind it; a layer on its own takes the
    // plain one. With priority 0, a 16-colour layer 0 over a 32768-colour layer 1 gives
    // video_blit2_16_front and video_blit2_32k.
    if (n == front && drawn[back]) {
      video_layer_blitter[n] = sixteen ? video_blit2_16_front : video_blit2_32k_front;
    } else {
      video_layer_blitter[n] = sixteen ? video_blit2_16 : video_blit2_32k;
    }
  }
}

void video_crtc2_pitch() {
  const uint32_t r276 = reg(R_L0_LINE_LENGTH), r292 = reg(R_L1_LINE_LENGTH);
  // Turns line lengths in pixels into bytes. With one layer, 1024 gives 1024 bytes in 256 colours,
  // 2048 in 32768 colours and 3072 in true colour; with two, a 16-colour line of 1024 takes 512.
  // With one layer, layer 1 keeps the pitch already in the block.
  uint32_t pitch0, pitch1 = layer_pitch(1);
  if (layer_count() == 1) {
    const uint32_t mode = layer_mode(0);
    pitch0 = mode == CRTC2_MODE_256 ? r276 : mode == CRTC2_MODE_32K ? r276 * 2 : r276 * 3;
  } else {
    pitch0 = layer_mode(0) == CRTC2_MODE_16 ? r276 / 2 : r276 * 2;
    pitch1 = layer_mode(1) == CRTC2_MODE_16 ? r292 / 2 : r292 * 2;
  }
  // A pitch of zero must not get out, since the VRAM handlers divide by it. It arises from a line
  // length of 0, or of 1 in 16 colours.
  if (pitch0 == 0) pitch0 = PITCH_UNSET;
  if (pitch1 == 0) pitch1 = PITCH_UNSET;
  set(CRTC2_LAYER0_PITCH, pitch0);
  set(CRTC2_LAYER1_PITCH, pitch1);
  // The blitters take the pitch from the block, the VRAM handlers from vram_layer_pitch, so the
  // two are set together.
  vram_layer_pitch[0] = pitch0;
  vram_layer_pitch[1] = pitch1;
  vram_layer_dirty[0] = vram_layer_dirty[1] = 1;
  video_full_redraw = 1;
}

void video_crtc2_layout() {
  for (int n = 0; n < 2; ++n) {
    // Clears the offsets a centred single layer left behind; its blitter sets them only where the
    // surface is larger than the layer.
    video_layer_dst_x[n] = video_layer_dst_y[n] = video_layer_top[n] = 0;
    video_layer_hadj[n] = video_layer_vadj[n] = video_layer_vcentre[n] = 0;
    video_zoom_h[n] = video_zoom_v[n] = 1;
  }
  video_clear_needed = 0;
  // A negative size would become huge once unsigned, so it is raised to 0 first. The limits below
  // are taken unsigned too, so even a register value of 0x80000000 is cut to the surface before it
  // becomes signed.
  const uint32_t width = static_cast<uint32_t>(std::max(video_surface_width, 0));
  const uint32_t height = static_cast<uint32_t>(std::max(video_surface_height, 0));
  video_layer_width[0] = static_cast<int32_t>(std::min(reg(R_L0_WIDTH), width));
  video_layer_lines[0] = static_cast<int32_t>(std::min(reg(R_L0_LINES), height));
  video_layer_width[1] = static_cast<int32_t>(std::min(reg(R_L1_WIDTH), width));
  video_layer_lines[1] = static_cast<int32_t>(std::min(reg(R_L1_LINES), height));
  video_layout_changed = 1;
}

// ---------------------------------------------------------------- blitters

void video_blit2_16(int32_t n) {
  fill_common(n, video_layer_width[n], video_layer_lines[n], pair_table(n));
  // The 1 x 1 case is tested first, then 2 x 2; any other zoom falls to the general slot.
  draw(n, one_by_one(n) ? SCANOUT_16C_1X1 : two_by_two(n) ? SCANOUT_16C_2X2 : SCANOUT_16C_ZOOM, 1);
}

void video_blit2_16_front(int32_t n) {
  fill_common(n, video_layer_width[n], video_layer_lines[n], pair_table(n));
  draw(n, one_by_one(n) ? SCANOUT_16C_FRONT_1X1 : two_by_two(n) ? SCANOUT_16C_FRONT_2X2 : SCANOUT_16C_FRONT_ZOOM, 1);
}

// The two-layer 32768-colour picture is half the size, drawn at 2 x 2.
void video_blit2_32k(int32_t n) {
  fill_common(n, video_layer_width[n] / 2, video_layer_lines[n] / 2,
              colours_from(get(CRTC2_PRIORITY) != 0 ? 0 : COLOURS_BLACK_TRANSPARENT));
  // Without a colour table there is nothing to convert the pixels with, so the layer is left out.
  if (!scanout_params.lookup) return;
  int slot = SCANOUT_32K_ZOOM;
  // Even a 1 x 1 layer takes a 2 x 2 slot, because the picture was halved above: 640 x 480 is read
  // as 320 x 240 and doubled back. Scan lines matter only at other zooms.
  if (one_by_one(n)) slot = SCANOUT_32K_2X2;
  else if (with_scan_lines(n)) slot = two_by_two(n) ? SCANOUT_32K_SCAN_2X2 : SCANOUT_32K_SCAN_ZOOM;
  else if (two_by_two(n)) slot = SCANOUT_32K_2X2;
  // The factor goes with the slot: 2 for the 2 x 2 slots, 1 for the general zoom ones.
  draw(n, slot, slot == SCANOUT_32K_ZOOM || slot == SCANOUT_32K_SCAN_ZOOM ? 1 : 2);
}

void video_blit2_32k_front(int32_t n) {
  fill_common(n, video_layer_width[n] / 2, video_layer_lines[n] / 2, colours_from(0));
  if (!scanout_params.lookup) return;
  // Same halving as video_blit2_32k, but the front layer has no scan-line slots and takes its
  // colours from entry 0 whatever the priority.
  const bool doubled = one_by_one(n) || two_by_two(n);
  draw(n, doubled ? SCANOUT_32K_FRONT_2X2 : SCANOUT_32K_FRONT_ZOOM, doubled ? 2 : 1);
}

// One 32768-colour layer is centred on a larger surface.
void video_blit2_single_32k(int32_t) {
  if (!one_by_one(0)) return;
  fill_common(0, video_layer_width[0], video_layer_lines[0], colours_from(0));
  if (!scanout_params.lookup) return;
  // A 640-pixel layer on a 1024-pixel surface with 2 bytes per pixel starts 192 pixels, or 384
  // bytes, in. When the sizes match, the zero from video_crtc2_layout stands.
  if (video_surface_width > video_layer_width[0]) {
    video_layer_dst_x[0] = ((video_surface_width - video_layer_width[0]) / 2) * host_bytes();
  }
  if (video_surface_height > video_layer_lines[0]) {
    video_layer_dst_y[0] = ((video_surface_height - video_layer_lines[0]) / 2) * video_host_pitch;
  }
  draw(0, SCANOUT_SINGLE_32K_1X1, 1);
}

void video_blit2_single_256(int32_t) {
  if (!one_by_one(0)) return;
  // Picks the form store_host256 filled: 16-bit entries on a narrow host, 32-bit ones on a wide
  // host.
  const void* palette = host_bytes() == 2 ? static_cast<const void*>(block() + CRTC2_HOST16_PAL256)
                                          : static_cast<const void*>(block() + CRTC2_HOST32_PAL256);
  fill_common(0, video_layer_width[0], video_layer_lines[0], palette);
  video_scanout_clipped(SCANOUT_256_1X1, 0, 0, 1, 1);
}

void video_blit2_true_colour(int32_t) {
  if (!one_by_one(0)) return;
  // True-colour pixels carry their own colour, so a null table is normal here, unlike in the
  // 32768-colour blitters.
  fill_common(0, video_layer_width[0], video_layer_lines[0], nullptr);
  draw(0, SCANOUT_16C_BANDS_2X2, 1);
}

// ---------------------------------------------------------------- palettes and state

void video_crtc2_rebuild_palettes() {
  if (!present()) return;
  // Works from the raw components alone, so it can follow any change of the host's pixel format
  // without loss.
  for (uint32_t i = 0; i < 256; ++i) convert256(i);
  for (int layer = 0; layer < 2; ++layer)
    for (uint32_t i = 0; i < 16; ++i) convert16(layer, i);
}

void video_crtc2_restore_block() {
  if (!present()) return;
  // The block is copied aside and cleared, and only registers, raw palettes and the index and
  // select values come back. Derived values and host colours made under another host format
  // therefore cannot linger.
  uint8_t kept[VIDEO_CRTC2_BLOCK_SIZE];
  std::memcpy(kept, block(), sizeof kept);
  std::memset(block(), 0, VIDEO_CRTC2_BLOCK_SIZE);
  auto keep = [&](uint32_t offset, uint32_t size) { std::memcpy(block() + offset, kept + offset, size); };
  keep(CRTC2_REGS, CRTC2_REG_COUNT * 4);
  // One copy covers both palettes because they lie next to each other and end where
  // CRTC2_HOST16_PAL16 begins; moving any of these offsets breaks it.
  keep(CRTC2_PAL16_RAW, CRTC2_HOST16_PAL16 - CRTC2_PAL16_RAW);  // both raw palettes, 16 and 256 colours
  set(CRTC2_INDEX, le_get16(kept + CRTC2_INDEX));
  set(CRTC2_PALETTE_SELECT, kept[CRTC2_PALETTE_SELECT] & SELECT_MASK);
  set(CRTC2_PALETTE_INDEX, kept[CRTC2_PALETTE_INDEX]);
  // What the register writes derive, worked out again.
  set(CRTC2_LAYER_COUNT, reg(R_LAYER_COUNT) == TWO_LAYERS ? 2 : 1);
  // Modes and layer count must be in place before video_crtc2_pitch below, which chooses its
  // factors by them.
  set_colour_register(0, reg(R_L0_COLOUR));
  set_colour_register(1, reg(R_L1_COLOUR));
  set_layers(reg(R_LAYERS));
  if (video_crtc2_active) {
    video_crtc2_pitch();
  } else {
    // The pitches are the VRAM handlers' divisors only while this CRTC
    // makes the picture; until then they stay in the block.
    const uint32_t saved[2] = {vram_layer_pitch[0], vram_layer_pitch[1]};
    video_crtc2_pitch();
    vram_layer_pitch[0] = saved[0];
    vram_layer_pitch[1] = saved[1];
  }
  block()[CRTC2_CHANGED] = 1;
  video_crtc2_rebuild_palettes();
}

void video_crtc2_dump_registers() {
  std::lock_guard<std::mutex> life(video_crtc2_block_lock);
  if (!present()) return;
  app_debug_log("***** Video emulation condition and registers for CRTC2\n");
  app_debug_log(log_line("N of layers : %x\n", layer_count()));
  app_debug_log(log_line("colour mode : L0:%x L1:%x\n", layer_mode(0), layer_mode(1)));
  app_debug_log(log_line("priority : %x\n", get(CRTC2_PRIORITY)));
  app_debug_log(log_line("pitch : L0:%x L1:%x\n", layer_pitch(0), layer_pitch(1)));
  app_debug_log(log_line("blitter : %x %x\n", blitter_number(video_layer_blitter[0]),
                         blitter_number(video_layer_blitter[1])));
  // last is exclusive, and rows go in eights, so both ends must be multiples of 8. The final row
  // reads up to register 0x1FF, which must lie inside the register file.
  auto dump_rows = [](uint32_t first, uint32_t last) {
    for (uint32_t r = first; r < last; r += 8) {
      app_debug_log(log_line("reg : %02x:%04x %02x:%04x %02x:%04x %02x:%04x %02x:%04x %02x:%04x %02x:%04x %02x:%04x\n",
                             r, reg(r), r + 1, reg(r + 1), r + 2, reg(r + 2), r + 3, reg(r + 3), r + 4, reg(r + 4),
                             r + 5, reg(r + 5), r + 6, reg(r + 6), r + 7, reg(r + 7)));
    }
  };
  // These two ranges take in all the registers named in Crtc2Register: 1 to 6, and 273 to 307
  // (0x111 to 0x133).
  dump_rows(0x00, 0x10);
  dump_rows(0x100, 0x200);
}
