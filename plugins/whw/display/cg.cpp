/*
 * Fills the glyph memory from one of three sources and lets the emulated machine reach one glyph
 * of it at a time. vid_load_font tries font.rom, then font.bmp, and otherwise draws the characters
 * with a Windows font; the last two sources share convert_image. A write to either code port runs
 * cg_select_glyph, which turns both codes into an offset and flags. The data port and the window
 * work from that selection, so code1 and code2 must not change without a new one. Row and half are
 * applied at each access.
 */
#include "plugins/whw/display/cg.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/gdi.h"
#include "plugins/whw/display/vidora_host.h"

CgFonts cg;

namespace {

constexpr uint8_t USER_ROWS_FIRST = 0x2C;
constexpr uint8_t USER_ROWS_LAST = 0x2F;
constexpr uint8_t USER_ROWS_ABOVE = 0x75;
constexpr uint8_t LINE_MASK = 0x0F;
constexpr uint8_t RIGHT_BIT = 5;

constexpr const char* FONT_ROM_NAMES[] = {"font.rom", "Device\\font.rom", "Rom\\font.rom"};
constexpr const char* FONT_BMP_NAMES[] = {"font.bmp", "Device\\font.bmp", "Rom\\font.bmp"};
constexpr uint32_t ROM_CODE_FIRST = 0x2100;
constexpr uint32_t ROM_CODE_LAST = 0x7CFE;

// The font image: 2048 × 2048 pixels, one bit each, bottom-up rows.
constexpr int IMAGE_SIZE = 2048;
constexpr uint32_t IMAGE_STRIDE = IMAGE_SIZE / 8;
constexpr uint32_t IMAGE_BYTES = IMAGE_STRIDE * IMAGE_SIZE;
constexpr uint32_t BMP_HEADERS = 62;  // file and bitmap headers, two-entry palette
constexpr uint8_t IMAGE_ROW_FIRST = 0x21;
constexpr uint8_t IMAGE_ROW_LAST = 0x7C;
constexpr uint8_t IMAGE_COLUMN_FIRST = 0x20;
constexpr uint8_t IMAGE_COLUMN_LAST = 0x7F;
constexpr int CELL_HEIGHT = 16;

// The Windows font image.
constexpr const char* WINDOWS_FONT_FACE = "\xef\xbc\xad\xef\xbc\xb3 \xe3\x82\xb4\xe3\x82\xb7\xe3\x83\x83\xe3\x82\xaf";
constexpr int WINDOWS_FONT_HEIGHT = 16;
constexpr int FW_NORMAL = 400;
constexpr uint8_t JIS_COLUMN_FIRST = 0x21;
constexpr uint8_t JIS_COLUMN_LAST = 0x7E;
constexpr uint8_t HALF_WIDTH_ASCII_ROW = 0x29;
constexpr uint8_t HALF_WIDTH_KANA_ROW = 0x2A;
constexpr uint8_t HALF_WIDTH_EXTRA_ROW = 0x2B;

// Tries the names in order below the base directory. On success *fd stays open for the caller to
// close; an empty result means no name opened and *fd is HOST_FILE_NONE.
std::string find_file(const char* const* names, size_t count, int* fd) {
  for (size_t i = 0; i < count; ++i) {
    std::string path = host_file_from_windows_path(vid_host.base_directory + names[i]);
    *fd = host_file_open(path, HostFileOpen::RegularRead);
    if (*fd != HOST_FILE_NONE) return names[i];
  }
  return "";
}

// Only a failed read clears the buffer. After a short read the tail keeps its contents, which are
// zeros here because vid_load_font clears the fonts first.
void read_into(int fd, void* buffer, size_t size) {
  if (host_file_read(fd, buffer, size) < 0) std::memset(buffer, 0, size);
}

bool load_font_rom() {
  int fd;
  if (find_file(FONT_ROM_NAMES, std::size(FONT_ROM_NAMES), &fd).empty()) return false;
  read_into(fd, cg.ank8x8, ANK8_SIZE);
  read_into(fd, cg.ank8x16, ANK16_SIZE);
  for (uint32_t code = ROM_CODE_FIRST; code <= ROM_CODE_LAST; ++code) {
    // The file has no data for the skipped codes, so each row takes 96 glyphs, 20h to 7Fh, and the
    // first one read is 2120h.
    if ((code & 0x80) || (code & 0xFF) < 0x20) continue;
    if (host_file_read(fd, &cg.ram[code * CG_GLYPH_SIZE], CG_GLYPH_SIZE) < static_cast<int64_t>(CG_GLYPH_SIZE)) break;
  }
  host_file_close(fd);
  vid_show_message("  Used \"font.rom\"");
  return true;
}

// Black pixels (bit 0 under a black-then-white palette) are set bits.
uint8_t image_byte(const uint8_t* image, int x, int y) {
  // The bottom row is first in memory, so y = 0 reads from row 2047. x must be a multiple of 8 for
  // the byte to begin at that pixel.
  return static_cast<uint8_t>(~image[static_cast<uint32_t>(IMAGE_SIZE - 1 - y) * IMAGE_STRIDE + x / 8]);
}

void convert_image(const uint8_t* image) {
  for (int c = 0; c < 256; ++c)
    for (int row = 0; row < CELL_HEIGHT; ++row) cg.ank8x16[c * 16 + row] = image_byte(image, 8 * c, row);
  for (int c1 = IMAGE_ROW_FIRST; c1 <= IMAGE_ROW_LAST; ++c1) {
    for (int c2 = IMAGE_COLUMN_FIRST; c2 <= IMAGE_COLUMN_LAST; ++c2) {
      uint8_t* glyph = &cg.ram[static_cast<uint32_t>(c1 << 8 | c2) * CG_GLYPH_SIZE];
      // Code rows run across the image and columns run down: code 3021h has its left half at x =
      // 256, y = 528 and its right half 8 pixels further.
      int x = 16 * (c1 - 0x20), y = 16 * c2;
      for (int row = 0; row < CELL_HEIGHT; ++row) {
        glyph[row] = image_byte(image, x, y + row);
        glyph[CG_HALF_SIZE + row] = image_byte(image, x + 8, y + row);
      }
    }
  }
}

bool load_font_bmp() {
  int fd;
  if (find_file(FONT_BMP_NAMES, std::size(FONT_BMP_NAMES), &fd).empty()) return false;
  // Starts white, so pixels that a short file lacks are inverted to clear bits.
  std::vector<uint8_t> image(IMAGE_BYTES, 0xFF);
  bool read = host_file_seek(fd, BMP_HEADERS) && host_file_read(fd, image.data(), image.size()) >= 0;
  host_file_close(fd);
  if (!read) return false;
  convert_image(image.data());
  vid_show_message("  Used \"font.bmp\"");
  return true;
}

// JIS row and column to Shift-JIS.
std::string shift_jis(uint8_t c1, uint8_t c2) {
  // Two JIS rows share one lead byte: 2121h becomes 8140h, and the even row's 3021h becomes 889Fh.
  // The step at column 60h skips trail byte 7Fh, and the step after row 5Eh moves the lead byte
  // from 9Fh to E0h.
  uint8_t s2 = (c1 & 1) ? static_cast<uint8_t>(c2 + (c2 >= 0x60 ? 0x20 : 0x1F)) : static_cast<uint8_t>(c2 + 0x7E);
  uint8_t s1 = static_cast<uint8_t>(c1 <= 0x5E ? (c1 + 0xE1) >> 1 : (c1 + 0x161) >> 1);
  return std::string{static_cast<char>(s1), static_cast<char>(s2)};
}

void draw_windows_font_image(DcHandle dc) {
  for (int code = 0x20; code < 0xE0; ++code) {
    // 80h to 9Fh are no characters of their own in Shift-JIS.
    if (code >= 0x80 && code < 0xA0) continue;
    gdi_text_out(dc, 8 * code, 0, std::string(1, static_cast<char>(code)));
  }
  for (int c1 = IMAGE_ROW_FIRST; c1 <= IMAGE_ROW_LAST; ++c1) {
    for (int c2 = JIS_COLUMN_FIRST; c2 <= JIS_COLUMN_LAST; ++c2) {
      int x = 16 * (c1 - 0x20), y = 16 * c2;
      if (c1 == HALF_WIDTH_ASCII_ROW || c1 == HALF_WIDTH_EXTRA_ROW) {
        gdi_text_out(dc, x, y, std::string(1, static_cast<char>(c2)));
      } else if (c1 == HALF_WIDTH_KANA_ROW) {
        // Columns 21h to 5Fh give the half-width kana A1h to DFh; higher columns stay white and so
        // become blank glyphs.
        if (c2 + 0x80 < 0xE0) gdi_text_out(dc, x, y, std::string(1, static_cast<char>(c2 + 0x80)));
      } else {
        gdi_text_out(dc, x, y, shift_jis(static_cast<uint8_t>(c1), static_cast<uint8_t>(c2)));
      }
    }
  }
}

void load_windows_font() {
  const ColorRef black_white[2] = {gdi_rgb(0, 0, 0), gdi_rgb(0xFF, 0xFF, 0xFF)};
  void* bits = nullptr;
  BitmapHandle bitmap = gdi_create_dib_section(IMAGE_SIZE, IMAGE_SIZE, 1, black_white, &bits);
  if (bitmap && bits) {
    std::memset(bits, 0xFF, IMAGE_BYTES);
    DcHandle dc = gdi_create_compatible_dc(0);
    BitmapHandle old_bitmap = gdi_select_bitmap(dc, bitmap);
    FontHandle font = gdi_create_font(FontParams{WINDOWS_FONT_HEIGHT, FW_NORMAL, SHIFTJIS_CHARSET, WINDOWS_FONT_FACE});
    FontHandle old_font = gdi_select_font(dc, font);
    gdi_set_text_color(dc, gdi_rgb(0, 0, 0));
    gdi_set_bk_color(dc, gdi_rgb(0xFF, 0xFF, 0xFF));
    draw_windows_font_image(dc);
    gdi_select_font(dc, old_font);
    // The bitmap must leave the DC before it is deleted, as GDI does not delete a selected one.
    gdi_select_bitmap(dc, old_bitmap);
    gdi_delete_dc(dc);
    // The pixels belong to the bitmap, so they are converted before it goes.
    convert_image(static_cast<const uint8_t*>(bits));
    gdi_delete_bitmap(bitmap);
  }
  vid_show_message("  Used \"Windows font\"");
}

uint8_t* selected() { return cg.is_double ? &cg.ram[cg.glyph] : &cg.ank8x16[cg.glyph]; }

// A window byte: the half chosen by the address's low bit against the
// right-half register (two-byte codes only), the row by the next four bits.
uint8_t& window_byte(uint32_t address) {
  // With cg.right 0 even addresses reach the left half and odd ones the right; with 1 they swap.
  // Offset 3 with cg.right 0 is row 1 of the right half. Higher address bits are ignored, so the
  // glyph repeats every 32 bytes.
  uint32_t half = ((address & 1) ^ cg.right) & cg.is_double;
  return selected()[half * CG_HALF_SIZE + ((address >> 1) & LINE_MASK)];
}

}  // namespace

void cg_select_glyph() {
  if (cg.code2 != 0) {
    // Codes 10h and 21h select JIS 3021h, offset 60420h. Seven bits for each part keep the offset
    // inside the 1 MB.
    uint8_t c1 = (cg.code1 + 0x20) & 0x7F, c2 = cg.code2 & 0x7F;
    cg.glyph = static_cast<uint32_t>(c1 << 8 | c2) * CG_GLYPH_SIZE;
    cg.is_double = 1;
    cg.is_user = ((c1 >= USER_ROWS_FIRST && c1 <= USER_ROWS_LAST) || c1 > USER_ROWS_ABOVE) ? 1 : 0;
  } else {
    cg.glyph = static_cast<uint32_t>(cg.code1) * 16;
    cg.is_double = 0;
    cg.is_user = 0;
  }
}

void vid_load_font() {
  // Cleared first because no source covers every code, and only font.rom fills ank8x8.
  std::memset(cg.ram, 0, sizeof cg.ram);
  std::memset(cg.ank8x16, 0, sizeof cg.ank8x16);
  std::memset(cg.ank8x8, 0, sizeof cg.ank8x8);
  cg.code2 = 0;
  cg.code1 = 0x20;
  cg.line = 0;
  if (!load_font_rom() && !load_font_bmp()) load_windows_font();
  cg_select_glyph();
}

void WHW_CALL cg_write_code2(uint8_t v) {
  cg.code2 = v;
  cg_select_glyph();
}

void WHW_CALL cg_write_code1(uint8_t v) {
  cg.code1 = v;
  cg_select_glyph();
}

void WHW_CALL cg_write_line(uint8_t v) {
  cg.line = v & LINE_MASK;
  cg.right = (v >> RIGHT_BIT) & 1;
}

// A clear cg.right selects the second 16 bytes here and a set one the first, the opposite of the
// window's even addresses. Single-byte glyphs ignore it.
uint8_t WHW_CALL cg_read_data() { return selected()[cg.line + CG_HALF_SIZE * (cg.is_double & (cg.right ^ 1))]; }

void WHW_CALL cg_write_data(uint8_t v) { selected()[cg.line + CG_HALF_SIZE * (cg.is_double & (cg.right ^ 1))] = v; }

uint8_t WHW_CALL cg_window_read8(uint32_t address) { return window_byte(address); }
uint16_t WHW_CALL cg_window_read16(uint32_t address) {
  return static_cast<uint16_t>(window_byte(address) | window_byte(address + 1) << 8);
}
uint32_t WHW_CALL cg_window_read32(uint32_t address) {
  return cg_window_read16(address) | static_cast<uint32_t>(cg_window_read16(address + 2)) << 16;
}
void WHW_CALL cg_window_write8(uint32_t address, uint8_t value) { window_byte(address) = value; }
// For a two-byte code an even address writes both halves of one row. For a single-byte code both
// bytes land on the same row, and the high one, written last, stays.
void WHW_CALL cg_window_write16(uint32_t address, uint16_t value) {
  window_byte(address) = static_cast<uint8_t>(value);
  window_byte(address + 1) = static_cast<uint8_t>(value >> 8);
}
void WHW_CALL cg_window_write32(uint32_t address, uint32_t value) {
  cg_window_write16(address, static_cast<uint16_t>(value));
  cg_window_write16(address + 2, static_cast<uint16_t>(value >> 16));
}
