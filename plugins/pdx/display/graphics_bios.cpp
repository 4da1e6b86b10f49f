/*
 * Answers INT 18h graphics functions and holds the dot, line, fill and row-transfer routines they
 * draw with. A hook enters at int18(), which hands the registers to call(); AH picks the case and
 * the parameter block at DS:BX supplies the coordinates. Shapes end in dot(), hline() or
 * put_row(), which clip to the screen and pass a byte offset and a dot mask on to plot_byte() and
 * combine(). Origin, plane mask, patterns, operation and style stay set from one call to the next,
 * so a caller must load the ones its shape uses before drawing.
 */
#include "plugins/pdx/display/graphics_bios.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "plugins/pdx/display/display_devices.h"

// The index is the colour bit. The fourth window does not follow the third at the 8000h spacing of
// the others, so addresses must come from this table and not from arithmetic.
const uint32_t BIOS_PLANE_BASE[4] = {0xA8000, 0xB0000, 0xB8000, 0xE0000};

namespace {

constexpr uint32_t AREA_FULL = 0x20000000;
constexpr uint32_t AREA_UPPER = 0x20001F40;
constexpr uint32_t LINES_400 = 400;
constexpr uint32_t LINES_480 = 480;
constexpr uint8_t AH_DONE = 0x05;
constexpr uint32_t MODE_LORES_BIT = 1u << 4;
constexpr uint32_t MODE_SHOW_ODD = 1u << 1;
constexpr uint32_t MODE_256 = 1u << 11;
constexpr uint32_t MODE_CLOCK_24K = 1u << 12;
constexpr uint32_t MODE_GRAPHIC = 1u << 16;
constexpr uint32_t MODE_16_COLOUR = 1u << 8;

// The drawing parameter block of INT 18h AH=45h-49h.
enum Block : uint32_t {
  BLOCK_COLOUR = 0,
  BLOCK_OPERATION = 2,
  BLOCK_DIRECTION = 3,
  BLOCK_X = 8,
  BLOCK_Y = 10,
  BLOCK_COUNT = 12,
  BLOCK_PATTERN = 14,
  BLOCK_BUFFER_0 = 16,
  BLOCK_X2 = 22,
  BLOCK_Y2 = 24,
  BLOCK_SKIP = 26,
  BLOCK_RADIUS = 28,
  BLOCK_ROWS = 30,
  // Two uses share this offset: a 16-bit line style, and the first of the graphic character's
  // eight pattern bytes (32 to 39).
  BLOCK_STYLE = 32,
  BLOCK_KIND = 40,
};

// Moves of the graphic character and the arc's direction table.
constexpr int32_t MOVE_X[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Direction 0 points down the screen and the numbers go round by eighths: 2 is right, 4 up, 6
// left. Adding 4 modulo 8 reverses a direction and adding 2 gives a quarter turn, which
// character() relies on.
constexpr int32_t MOVE_Y[8] = {1, 1, 0, -1, -1, -1, 0, 1};

int32_t signed_word(uint16_t value) { return static_cast<int16_t>(value); }

}  // namespace

GraphicsBios::GraphicsBios(GraphicsBiosSite* site) : site_(site) { build_quarter_wave(); }

void GraphicsBios::build_quarter_wave() {
  const double pi = std::acos(-1.0);
  // Sixteen steps cover the quarter turn and the 17th entry closes it, so index 16 - k reads the
  // same table as a cosine. Values are scaled by 256 and rounded: entry 8 is 181, entry 16 is 256.
  for (uint32_t i = 0; i < QUARTER_WAVE_SIZE; ++i)
    quarter_wave_[i] = static_cast<int16_t>(256.0 * std::sin(2.0 * pi * i / 64.0) + 0.5);
}

uint8_t GraphicsBios::read8(uint32_t address) { return site_->bus()->read8(address); }
uint16_t GraphicsBios::read16(uint32_t address) {
  return static_cast<uint16_t>(read8(address) | read8(address + 1) << 8);
}

bool GraphicsBios::sixteen_colours() const { return site_->mode_word() & MODE_16_COLOUR; }

// ---- the core ----

void GraphicsBios::combine(uint32_t address, uint8_t p, uint8_t mask) {
  SystemBus* bus = site_->bus();
  uint8_t o = bus->read8(address);
  // e collects the bits to flip, so the final XOR can confine any operation to the masked dots.
  uint8_t e;
  switch (operation_) {
    case COMBINE_XOR:
    case 8:
      e = p;
      break;
    case COMBINE_NOT:
      e = static_cast<uint8_t>(p ^ ~o);
      break;
    case COMBINE_AND:
      // Flips the set bits that p lacks, which leaves old AND p: old 0Ch with p 0Ah flips 04h and
      // gives 08h.
      e = static_cast<uint8_t>(o & ~p);
      break;
    case COMBINE_OR:
      e = static_cast<uint8_t>(p & ~o);
      break;
    // Other numbers replace the dots with the pattern: COMBINE_REPLACE, but also values such as 0,
    // 2 or 4 that arrive from a parameter block.
    default:
      e = static_cast<uint8_t>(p ^ o);
      break;
  }
  bus->write8(address, static_cast<uint8_t>(o ^ (mask & e)));
}

void GraphicsBios::plot_byte(uint32_t offset, uint8_t mask) {
  for (uint32_t plane = 0; plane < 4; ++plane)
    if (plane_mask_ >> plane & 1) combine(BIOS_PLANE_BASE[plane] + offset, patterns_[plane], mask);
}

void GraphicsBios::set_colour(uint32_t colour) {
  for (uint32_t plane = 0; plane < 4; ++plane) patterns_[plane] = colour >> plane & 1 ? 0xFF : 0x00;
}

void GraphicsBios::set_patterns(uint8_t b, uint8_t r, uint8_t g, uint8_t e) {
  patterns_[0] = b;
  patterns_[1] = r;
  patterns_[2] = g;
  patterns_[3] = e;
}

void GraphicsBios::set_two_colour(uint8_t source, uint32_t foreground, uint32_t background) {
  for (uint32_t plane = 0; plane < 4; ++plane)
    patterns_[plane] = static_cast<uint8_t>((foreground >> plane & 1 ? source : 0) |
                                            (background >> plane & 1 ? static_cast<uint8_t>(~source) : 0));
}

bool GraphicsBios::on_screen(int32_t x, int32_t y) const {
  // The origin moves the row before the test, so with an origin of 200 the accepted y runs from
  // -200 to 199 and not from 0 to 399.
  int32_t row = y + origin_;
  return x >= 0 && x < SCREEN_WIDTH && row >= 0 && row < SCREEN_HEIGHT;
}

void GraphicsBios::dot(int32_t x, int32_t y) {
  if (!on_screen(x, y)) return;
  plot_byte(static_cast<uint32_t>((y + origin_) * SCREEN_BYTES + x / 8), static_cast<uint8_t>(0x80 >> (x & 7)));
}

void GraphicsBios::line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Steps once per dot along the longer axis and lets the error term e decide when the shorter
  // axis moves too. From (0,0) to (4,2) e starts at 0 and the dots are (0,0), (1,1), (2,1), (3,2),
  // (4,2).
  int32_t dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  int32_t major = std::max(dx, dy), minor = std::min(dx, dy);
  bool x_major = dx >= dy;
  int32_t sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
  int32_t e = 2 * minor - major, x = x1, y = y1;
  // The style is read from bit 15 down and repeats after 16 dots, counted from the first point
  // even where dots fall off the screen.
  auto styled = [this](int32_t i) { return (static_cast<uint32_t>(style_) << (i & 15)) & 0x8000; };
  for (int32_t i = 0; i < major; ++i) {
    if (styled(i)) dot(x, y);
    if (x_major) x += sx; else y += sy;
    if (e >= 0) {
      if (x_major) y += sy; else x += sx;
      e += 2 * minor - 2 * major;
    } else {
      e += 2 * minor;
    }
  }
  // The end point stands outside the loop so that no step follows it; a line of zero length still
  // gets its one dot here.
  if (styled(major)) dot(x, y);
}

void GraphicsBios::box(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  line(x1, y1, x2, y1);
  line(x1, y1, x1, y2);
  line(x2, y1, x2, y2);
  line(x1, y2, x2, y2);
}

// One row from x1 to x2 (in order) with the current patterns.
void GraphicsBios::hline(int32_t x1, int32_t x2, int32_t y) {
  if (x1 > x2) std::swap(x1, x2);
  int32_t row = y + origin_;
  if (row < 0 || row >= SCREEN_HEIGHT || x2 < 0 || x1 >= SCREEN_WIDTH) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, SCREEN_WIDTH - 1);
  uint32_t base = static_cast<uint32_t>(row * SCREEN_BYTES);
  int32_t first = x1 / 8, last = x2 / 8;
  uint8_t left = static_cast<uint8_t>(0xFF >> (x1 & 7));
  uint8_t right = static_cast<uint8_t>(~(0x7F >> (x2 & 7)));
  // With both ends in one byte the masks must be joined, as either alone would reach past the run:
  // x from 2 to 5 gives 3Fh & FCh = 3Ch.
  if (first == last) {
    plot_byte(base + static_cast<uint32_t>(first), left & right);
    return;
  }
  plot_byte(base + static_cast<uint32_t>(first), left);
  for (int32_t b = first + 1; b < last; ++b) plot_byte(base + static_cast<uint32_t>(b), 0xFF);
  plot_byte(base + static_cast<uint32_t>(last), right);
}

// Tile row 0 always lies on the row of the first point.
void GraphicsBios::fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const uint8_t* tile, uint32_t tile_length) {
  uint32_t per_row = sixteen_colours() ? 4 : 3;
  // Rounds up, so 7 bytes at 3 a row make 3 rows, the last padded with zeros below. An empty tile
  // counts as one row to keep the modulo from dividing by zero.
  int32_t rows = tile_length == 0 ? 1 : static_cast<int32_t>((tile_length - 1) / per_row + 1);
  bool backwards = y2 < y1;
  int32_t top = std::min(y1, y2), bottom = std::max(y1, y2);
  // Drawing runs from the top down even when y1 is the lower edge, so the tile then starts
  // part-way and counts back. For y1 = 10, y2 = 5 and 4 rows the index goes 1, 0, 3, 2, 1, 0 and
  // reaches row 0 at y = 10.
  int32_t index = backwards ? (y1 - y2) % rows : 0;
  for (int32_t y = top; y <= bottom; ++y) {
    if (tile) {
      uint32_t at = static_cast<uint32_t>(index) * per_row;
      auto byte = [&](uint32_t k) { return at + k < tile_length ? tile[at + k] : static_cast<uint8_t>(0); };
      // This overwrites the shared patterns, so a tiled fill leaves its last row behind; set the
      // colour again before drawing another shape.
      set_patterns(byte(0), byte(1), byte(2), per_row == 4 ? byte(3) : 0);
    }
    hline(x1, x2, y);
    index = backwards ? (index + rows - 1) % rows : (index + 1) % rows;
  }
}

void GraphicsBios::put_row(int32_t x, int32_t y, int32_t n, const uint8_t* const* sources) {
  if (n <= 0) return;
  int32_t row = y + origin_;
  if (row < 0 || row >= SCREEN_HEIGHT) return;
  // The masking also suits a negative x: at -3 the shift is 5 and x & ~7 is -8, so the row starts
  // in the byte left of the screen.
  uint32_t shift = static_cast<uint32_t>(x) & 7;
  int32_t total = static_cast<int32_t>(shift) + n;
  int32_t bytes = (total + 7) / 8, source_bytes = (n + 7) / 8;
  uint32_t accumulators[4] = {0, 0, 0, 0};
  for (int32_t j = 0; j < bytes; ++j) {
    uint8_t mask = 0xFF;
    if (j == 0) mask &= static_cast<uint8_t>(0xFF >> shift);
    // Trims the dots after the end of the row. For x = 5 and n = 10 the total is 15 and the two
    // masks are 07h and FEh, 3 + 7 dots.
    if (j == bytes - 1) mask &= static_cast<uint8_t>(0xFF << (8 - (total - 8 * j)));
    for (uint32_t plane = 0; plane < 4; ++plane) {
      uint8_t next = 0;
      if (sources && sources[plane] && j < source_bytes) next = sources[plane][j];
      accumulators[plane] = accumulators[plane] << 8 | next;
      if (sources && sources[plane]) patterns_[plane] = static_cast<uint8_t>(accumulators[plane] >> shift);
    }
    int32_t dx = (x & ~7) + 8 * j;
    // Clipping comes after the accumulators have moved on; skipping earlier would lose the bits
    // that the first visible byte still needs.
    if (dx < 0 || dx >= SCREEN_WIDTH) continue;
    plot_byte(static_cast<uint32_t>(row * SCREEN_BYTES + dx / 8), mask);
  }
}

void GraphicsBios::get_row(uint32_t plane, int32_t x, int32_t y, int32_t n, uint8_t* out) {
  int32_t row = y + origin_;
  uint32_t shift = static_cast<uint32_t>(x) & 7;
  int32_t count = (n + 7) / 8;
  auto screen = [&](int32_t j) -> uint8_t {
    int32_t dx = (x & ~7) + 8 * j;
    if (row < 0 || row >= SCREEN_HEIGHT || dx < 0 || dx >= SCREEN_WIDTH) return 0;
    return read8(BIOS_PLANE_BASE[plane & 3] + static_cast<uint32_t>(row * SCREEN_BYTES + dx / 8));
  };
  // Works one screen byte ahead: output byte k joins the low bits of screen byte k with the high
  // bits of byte k + 1, and carrying next over means no byte is read from the guest twice.
  uint8_t current = screen(0);
  for (int32_t k = 0; k < count; ++k) {
    uint8_t next = screen(k + 1);
    out[k] = static_cast<uint8_t>(current << shift | (shift ? next >> (8 - shift) : 0));
    current = next;
  }
  if (n & 7) out[count - 1] &= static_cast<uint8_t>(0xFF << (8 - (n & 7)));
}

int32_t GraphicsBios::point(int32_t x, int32_t y, bool sixteen) {
  if (!on_screen(x, y)) return -1;
  uint32_t offset = static_cast<uint32_t>((y + origin_) * SCREEN_BYTES + x / 8);
  int32_t colour = 0;
  for (uint32_t plane = 0; plane < (sixteen ? 4u : 3u); ++plane)
    if (read8(BIOS_PLANE_BASE[plane] + offset) & (0x80 >> (x & 7))) colour |= 1 << plane;
  return colour;
}

// ---- reset ----

void GraphicsBios::reset_bytes() {
  SystemBus* bus = site_->bus();
  if (!bus) return;
  bus->write8(0x054D, site_->mode_word() & MODE_480_LINES ? 0x7C : 0x58);
  bus->write8(0x045C, 0x40);
  bus->write8(0x0597, 0x84);
}

void GraphicsBios::reset_words() {
  SystemBus* bus = site_->bus();
  if (!bus) return;
  bus->write16(0xF8E80, 0x2198);
  bus->write16(0xF8E82, 0x001D);
  bus->write16(0xF8E84, 0x800C);
}

void GraphicsBios::reset_defaults() {
  // Pitch, mode byte and origin are reset before the bus test, so they take effect even when there
  // is no bus to write the guest table to.
  site_->set_default_pitch();
  int18_mode_ = 0x21;
  origin_ = 0;
  SystemBus* bus = site_->bus();
  if (!bus) return;
  bus->write8(0xF9900, 0x11);
  for (uint32_t a = 0xF9901; a <= 0xF9903; ++a) bus->write8(a, 0);
  for (uint32_t i = 0; i < 16; ++i) {
    bus->write16(0xF9904 + 4 * i, static_cast<uint16_t>(0xA0 + i));
    bus->write16(0xF9906 + 4 * i, static_cast<uint16_t>(0x65A0 + i));
  }
  bus->write16(0xF9944, 0x00CE);
  bus->write16(0xF9946, 0x65CE);
}

// ---- INT 18h ----

void GraphicsBios::attach(BiosHooks* hooks) {
  if (!hooks) return;
  BiosHandler handler{&GraphicsBios::int18, this};
  for (uint32_t ah : {0x30u, 0x31u, 0x40u, 0x41u, 0x42u, 0x44u, 0x45u, 0x46u, 0x47u, 0x48u, 0x49u, 0x4Au, 0x4Du})
    hooks->add_bios_hook(0x1800 + ah, &handler);
}

uint32_t PDX_CALL GraphicsBios::int18(void* self, BiosRegs* regs) { return static_cast<GraphicsBios*>(self)->call(regs); }

void GraphicsBios::set_screen(uint8_t bh) {
  switch (bh & 0x30) {
    case 0x00:
    case 0x10:
      site_->set_line_repeat(true);
      site_->set_first_area((bh & 0x30) ? AREA_UPPER : AREA_FULL);
      site_->set_mode(MODE_256, false);
      site_->set_lines(LINES_400);
      break;
    case 0x20:
      site_->set_line_repeat(false);
      site_->set_first_area(AREA_FULL);
      site_->set_mode(MODE_256, true);
      site_->set_mode(MODE_CLOCK_24K, false);
      site_->set_lines(LINES_400);
      break;
    default:
      site_->set_line_repeat(false);
      site_->set_first_area(AREA_FULL);
      site_->set_mode(MODE_256, true);
      site_->set_mode(MODE_CLOCK_24K, true);
      site_->set_lines(LINES_480);
      break;
  }
  int18_mode_ = static_cast<uint8_t>(bh & 0x33);
  site_->set_mode(MODE_LORES_BIT, false);
}

void GraphicsBios::set_display(uint8_t ch) {
  // CH bits 6-7 pick the layout, with 00h and 40h sharing the default case. Bits 0-1 of
  // int18_mode_ are kept from before, while bits 4-5 are rewritten so that AH=31h reports the new
  // layout.
  switch (ch & 0xC0) {
    case 0x80:
      site_->set_line_repeat(true);
      site_->set_first_area(AREA_FULL);
      int18_mode_ = static_cast<uint8_t>((int18_mode_ & 3) | 0x00);
      break;
    case 0xC0:
      site_->set_line_repeat(false);
      site_->set_first_area(AREA_FULL);
      int18_mode_ = static_cast<uint8_t>((int18_mode_ & 3) | 0x20);
      break;
    default:
      site_->set_line_repeat(true);
      site_->set_first_area(AREA_UPPER);
      int18_mode_ = static_cast<uint8_t>((int18_mode_ & 3) | 0x10);
      break;
  }
  site_->set_lines(LINES_400);
  site_->set_default_pitch();
  site_->set_mode(MODE_SHOW_ODD, ch & 0x20);
  site_->set_mode(MODE_LORES_BIT, false);
  site_->set_display_page((ch >> 4) & 1);
  site_->rebuild_table();
}

// Common set-up of AH=47h-49h: the plane of CH bits 4-5 in one colour, or
// all three in the block's colour.
void GraphicsBios::draw_setup(BiosRegs* regs, uint32_t block, bool) {
  uint8_t ch = static_cast<uint8_t>(regs->regs[BIOS_ECX] >> 8);
  origin_ = (ch & 0xC0) == 0x40 ? 200 : 0;
  uint32_t t = (ch >> 4) & 3;
  if (t < 3) {
    plane_mask_ = 1u << t;
    operation_ = read8(block + BLOCK_OPERATION);
    // A single plane is drawn solid. Operation 2 clears it: combine() treats 2 as a replacement,
    // so the zero pattern writes 0 where operation 0 writes 1.
    uint8_t fill = operation_ == 2 ? 0x00 : 0xFF;
    set_patterns(fill, fill, fill, fill);
  } else {
    plane_mask_ = 0x07;
    operation_ = COMBINE_REPLACE;
    set_colour(read8(block + BLOCK_COLOUR));
  }
  style_ = read16(block + BLOCK_STYLE);
}

void GraphicsBios::pattern_write(BiosRegs* regs, uint32_t block) {
  uint8_t ch = static_cast<uint8_t>(regs->regs[BIOS_ECX] >> 8);
  origin_ = (ch & 0xC0) == 0x40 ? 200 : 0;
  uint32_t t = (ch >> 4) & 3;
  uint32_t source = regs->bases[BIOS_ES] + read16(block + BLOCK_PATTERN);
  // The count field holds the number of dots minus one, so 0 means one dot and the buffer below is
  // never empty.
  int32_t n = read16(block + BLOCK_COUNT) + 1;
  std::vector<uint8_t> bytes(static_cast<size_t>((n + 7) / 8));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = read8(source + static_cast<uint32_t>(i));
  const uint8_t* sources[4] = {nullptr, nullptr, nullptr, nullptr};
  if (t < 3) {
    plane_mask_ = 0x07;
    operation_ = read8(block + BLOCK_OPERATION);
    sources[0] = sources[1] = sources[2] = bytes.data();
  } else {
    // The value 3 sends the pattern to the fourth plane alone and replaces its dots; the block's
    // operation byte is not read.
    operation_ = COMBINE_REPLACE;
    plane_mask_ = 0x08;
    sources[3] = bytes.data();
  }
  put_row(signed_word(read16(block + BLOCK_X)), signed_word(read16(block + BLOCK_Y)), n, sources);
}

void GraphicsBios::pattern_read(BiosRegs* regs, uint32_t block) {
  uint8_t ch = static_cast<uint8_t>(regs->regs[BIOS_ECX] >> 8);
  origin_ = (ch & 0xC0) == 0x40 ? 200 : 0;
  uint32_t t = (ch >> 4) & 3;
  int32_t n = read16(block + BLOCK_COUNT) + 1;
  int32_t x = signed_word(read16(block + BLOCK_X)), y = signed_word(read16(block + BLOCK_Y));
  std::vector<uint8_t> bytes(static_cast<size_t>((n + 7) / 8));
  SystemBus* bus = site_->bus();
  auto read_plane = [&](uint32_t plane, uint32_t buffer_field) {
    get_row(plane, x, y, n, bytes.data());
    uint32_t out = regs->bases[BIOS_ES] + read16(block + buffer_field);
    for (size_t i = 0; i < bytes.size(); ++i) bus->write8(out + static_cast<uint32_t>(i), bytes[i]);
  };
  if (t < 3) {
    read_plane(t, BLOCK_BUFFER_0);
  } else {
    for (uint32_t plane = 0; plane < 3; ++plane) read_plane(plane, BLOCK_BUFFER_0 + 2 * plane);
  }
}

// The arc in the controller's manner.
void GraphicsBios::arc(uint32_t block) {
  int32_t x = signed_word(read16(block + BLOCK_X)), y = signed_word(read16(block + BLOCK_Y));
  int32_t r = read16(block + BLOCK_RADIUS);
  int32_t n = read16(block + BLOCK_COUNT), k = read16(block + BLOCK_SKIP);
  uint32_t dir = read8(block + BLOCK_DIRECTION) & 7;
  // c is the error term and d its correction: while c is not negative the arc goes straight along
  // its main axis, and a negative c adds one sideways step. With r = 4 the first four steps see c
  // as 3, 2, -1, 1, so the third alone moves sideways.
  int32_t c = r - 1, d = 2 * r - 2;
  // The style goes from bit 0 upwards here, the opposite of line(), and the skipped dots before
  // number k use up style bits too.
  auto styled = [this](int32_t i) { return (style_ >> (i & 15)) & 1; };
  for (int32_t i = 0; i < n; ++i) {
    if (i >= k && styled(i)) dot(x, y);
    int32_t s = c < 0 ? 1 : 0;
    switch (dir) {
      case 0: x += s; y += 1; break;
      case 1: x += 1; y += s; break;
      case 2: x += 1; y -= s; break;
      case 3: x += s; y -= 1; break;
      case 4: x -= s; y -= 1; break;
      case 5: x -= 1; y -= s; break;
      case 6: x -= 1; y += s; break;
      default: x -= s; y += 1; break;
    }
    // The order matters: s was taken from the old c, and c must be updated before d because it
    // adds the old d.
    c = c < 0 ? c + d : c - 2 * i - 1;
    d -= 2 * s + 2;
  }
  if (n >= k && styled(n)) dot(x, y);
}

// The steps j of [0, count) at which (x + j mx, y + j my) is on the
// screen, so that a long row off the screen costs nothing.
bool GraphicsBios::visible_steps(int32_t x, int32_t y, int32_t mx, int32_t my, int32_t count, int32_t* first,
                                 int32_t* last) const {
  int64_t low = 0, high = static_cast<int64_t>(count) - 1;
  auto bound = [&](int64_t v, int64_t m, int64_t min, int64_t max) {
    if (m == 0) {
      // A coordinate that stands still is in range for the whole run or for none of it; high = -1
      // empties the interval because low is at least 0.
      if (v < min || v > max) high = -1;
      return;
    }
    // A backward move swaps the two ends, hence the min and max. From x = -5 with m = 1 and 10
    // steps the ends are 5 and 644, which leaves steps 5 to 9.
    int64_t a = (min - v) * m, b = (max - v) * m;  // m is 1 or -1
    low = std::max(low, std::min(a, b));
    high = std::min(high, std::max(a, b));
  };
  bound(x, mx, 0, SCREEN_WIDTH - 1);
  bound(y, my, -origin_, SCREEN_HEIGHT - 1 - origin_);
  *first = static_cast<int32_t>(low);
  *last = static_cast<int32_t>(high);
  return low <= high;
}

void GraphicsBios::character(uint32_t block) {
  int32_t x = signed_word(read16(block + BLOCK_X)), y = signed_word(read16(block + BLOCK_Y));
  int32_t w = read16(block + BLOCK_COUNT);
  int32_t rows = read16(block + BLOCK_ROWS);
  uint32_t dir = read8(block + BLOCK_DIRECTION) & 7;
  // Rows are walked to and fro: even rows go in dir, odd rows come back, and next leads a quarter
  // turn across to the following row.
  uint32_t back = (dir + 4) & 7, next = (dir + 2) & 7;
  // A run of n dots from (x, y) in a direction, dot j plotted when the
  // pattern bit bit_of(j) is set; (x, y) moves n steps.
  auto run = [&](uint8_t p, int32_t n, uint32_t d, auto bit_of) {
    int32_t first, last;
    if (n > 0 && visible_steps(x, y, MOVE_X[d], MOVE_Y[d], n, &first, &last))
      for (int32_t j = first; j <= last; ++j)
        if (p >> (bit_of(j) & 7) & 1) dot(x + j * MOVE_X[d], y + j * MOVE_Y[d]);
    // The position advances by the full n even when the run was clipped away, or the following
    // rows would start in the wrong place.
    if (n > 0) {
      x += n * MOVE_X[d];
      y += n * MOVE_Y[d];
    }
  };
  for (int32_t row = 0; row < rows; ++row) {
    uint8_t p = read8(block + BLOCK_STYLE + static_cast<uint32_t>(row & 7));
    if ((row & 1) == 0) {
      // w - 1 dots move the position and the last is plotted without a move, so the row ends
      // standing on its last dot. With w = 8 an even row uses bits 0 to 6, then 7.
      run(p, w - 1, dir, [](int32_t j) { return j; });
      if (w >= 1 && (p >> ((w - 1) & 7) & 1)) dot(x, y);
    } else {
      // On the way back the bit order is reversed to keep the columns aligned: with w = 8 the row
      // starts at bit 7 and ends with bit 0.
      run(p, w - 1, back, [w](int32_t j) { return w - 1 - j; });
      if (w >= 1 && (p & 1)) dot(x, y);
    }
    if (row < rows - 1) {
      x += MOVE_X[next];
      y += MOVE_Y[next];
    }
  }
}

uint32_t GraphicsBios::call(BiosRegs* regs) {
  SystemBus* bus = site_->bus();
  if (!bus) return 1;
  uint8_t ah = regs->ah();
  uint8_t bh = static_cast<uint8_t>(regs->regs[BIOS_EBX] >> 8);
  uint8_t ch = static_cast<uint8_t>(regs->regs[BIOS_ECX] >> 8);
  uint32_t block = regs->bases[BIOS_DS] + regs->word(BIOS_EBX);
  switch (ah) {
    case 0x30:
      set_screen(bh);
      regs->set_ah(AH_DONE);
      break;
    case 0x31:
      regs->set_ah(AH_DONE);
      regs->set_al(0);
      regs->regs[BIOS_EBX] = (regs->regs[BIOS_EBX] & ~0xFF00u) | static_cast<uint32_t>(int18_mode_) << 8;
      break;
    case 0x40:
    case 0x41:
      site_->set_mode(MODE_GRAPHIC, ah == 0x40);
      break;
    case 0x42:
      set_display(ch);
      break;
    case 0x45:
      pattern_write(regs, block);
      break;
    case 0x46:
      pattern_read(regs, block);
      break;
    case 0x47: {
      // Must come before the shape, because line() and box() take origin, planes, patterns,
      // operation and style as they find them.
      draw_setup(regs, block, false);
      int32_t x1 = signed_word(read16(block + BLOCK_X)), y1 = signed_word(read16(block + BLOCK_Y));
      int32_t x2 = signed_word(read16(block + BLOCK_X2)), y2 = signed_word(read16(block + BLOCK_Y2));
      uint8_t kind = read8(block + BLOCK_KIND);
      if (kind == 1) line(x1, y1, x2, y2);
      if (kind == 2) box(x1, y1, x2, y2);
      break;
    }
    case 0x48:
      draw_setup(regs, block, false);
      arc(block);
      break;
    case 0x49:
      draw_setup(regs, block, false);
      character(block);
      break;
    case 0x4D:
      if (ch <= 1) site_->set_mode(MODE_256, ch == 1);
      break;
    default:
      break;
  }
  return 1;
}
