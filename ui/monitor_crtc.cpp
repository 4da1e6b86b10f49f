/*
 * Shows the 32 CRTC registers on the left and, on the right, what the video code reports about the
 * screen, the two layers and the pixel format. Every fill reads the registers and asks for the
 * information pages again, so nothing is kept between drawings except the grid. Labels and values
 * are written as separate multi-line texts that must list their items in the same order.
 */
#include "ui/monitor_crtc.h"

#include "video/video.h"

namespace {

TextGrid grid;

constexpr int CRTC_REGISTER_COUNT = 32;
// Indexed by register number. Names have at most four characters because they are written into the
// five blanks between the number and the value, at columns 3 to 6.
constexpr const char* CRTC_REGISTER_NAMES[CRTC_REGISTER_COUNT] = {
    "HSW1", "HSW2", "----", "----", "HST ", "VST1", "VST2", "EET",
    "VST",  "HDS0", "HDE0", "HDS1", "HDE1", "VDS0", "VDE0", "VDS1",
    "VDE1", "FA0",  "HAJ0", "FO0",  "LO0",  "FA1",  "HAJ1", "FO1",
    "LO1",  "EHAJ", "EVAJ", "ZOOM", "CR0",  "CR1",  "FR",   "CR2",
};
constexpr int CRTC_ZOOM = 27;

// The information pages and the values of each.
constexpr int INFO_SCREEN = 0;
constexpr int INFO_LAYER0 = 1;
constexpr int INFO_LAYER1 = 2;
constexpr int INFO_PIXEL_FORMAT = 3;
// The screen page uses all eight values; a longer page would need larger arrays in each caller of
// video_monitor_info.
constexpr int INFO_VALUES = 8;
// The positions of the values within the screen page; FormatInfo does the same for the pixel
// format page, so their order must follow what video_monitor_info writes.
enum ScreenInfo { VERTICAL, HORIZONTAL, PLANE_ACCESS, PAGE_SELECT, WRITE_MASK, LAYERS, FRONT_LAYER, LAYERS_SHOWN };
enum FormatInfo { SHIFT_RED, SHIFT_GREEN, SHIFT_BLUE, MASK_RED, MASK_GREEN, MASK_BLUE };

// A layer's zoom field (four bits) counts from one less.
uint32_t zoom(uint32_t reg, int shift) { return (((reg >> shift) & 0x0F) + 1) & 0x0F; }

// The zoom register packs four fields of four bits, horizontal below vertical, with layer 0 at
// shift 0 and layer 1 at shift 8. A value of 0x1100 gives layer 1 a zoom of 2 both ways and layer
// 0 a zoom of 1.
void put_layer(TextGrid& g, int row, const char* name, int page, uint32_t zoom_reg, int zoom_shift) {
  uint32_t info[INFO_VALUES] = {};
  video_monitor_info(page, info);
  mon_put(g, 14, row, "%s", name);
  mon_put(g, 16, row + 1, "COLOURS\nWIDTH\nHEIGHT\nH-ZOOM\nV-ZOOM");
  mon_put(g, 30, row + 1, "%8d\n%8d\n%8d\n%8d\n%8d", info[0], info[1], info[2], zoom(zoom_reg, zoom_shift),
          zoom(zoom_reg, zoom_shift + 4));
}

}  // namespace

const MonitorWindow mon_crtc_window = {
    4, "CRTC", "RYT_MON_CRTC1", 38, 32, WS_CAPTION | WS_SYSMENU, 0, &grid, mon_crtc_fill, mon_crtc_wndproc,
    mon_crtc_handler};

void mon_crtc_fill(TextGrid& g) {
  const uint32_t* regs = video_crtc_registers();
  for (int r = 0; r < CRTC_REGISTER_COUNT; ++r) {
    mon_put(g, 0, r, "%02X:     %04X", r, regs[r]);
    mon_put(g, 3, r, "%s", CRTC_REGISTER_NAMES[r]);
  }
  uint32_t screen[INFO_VALUES] = {};
  video_monitor_info(INFO_SCREEN, screen);
  mon_put(g, 14, 0, "VERTICAL(Hz)\nHORIZONTAL(kHz)\nPLANE ACCESS\nDISP PAGE SELECT\nVRAM WRITE MASK");
  mon_put(g, 14, 6, "LAYERS AVAILABLE\nFRONT LAYER\nLAYER 0 DISPLAY\nLAYER 1 DISPLAY");
  // The frequencies come in hundredths: 5994 prints as 59.94 and 6005 as 60.05, the %02d keeping
  // the zero. The empty lines in the format skip row 2, which gets its YES or NO below, and row 5,
  // which separates the groups.
  mon_put(g, 30, 0, "%5d.%02d\n%5d.%02d\n\n%8d\n%08X\n\n%8d\n%8d", screen[VERTICAL] / 100, screen[VERTICAL] % 100,
          screen[HORIZONTAL] / 100, screen[HORIZONTAL] % 100, screen[PAGE_SELECT], screen[WRITE_MASK],
          screen[LAYERS], screen[FRONT_LAYER]);
  mon_put(g, 35, 2, "%s", mon_yes_no(screen[PLANE_ACCESS] != 0));
  // Bit 0 tells whether layer 0 is shown, bit 1 whether layer 1 is.
  mon_put(g, 35, 8, "%s", mon_yes_no(screen[LAYERS_SHOWN] & 1));
  mon_put(g, 35, 9, "%s", mon_yes_no(screen[LAYERS_SHOWN] & 2));
  put_layer(g, 11, "LAYER-0", INFO_LAYER0, regs[CRTC_ZOOM], 0);
  put_layer(g, 18, "LAYER-1", INFO_LAYER1, regs[CRTC_ZOOM], 8);
  uint32_t format[INFO_VALUES] = {};
  video_monitor_info(INFO_PIXEL_FORMAT, format);
  mon_put(g, 14, 25, "VIDEO CARD SPECIFIC");
  mon_put(g, 14, 26, "BITSHIFT");
  mon_put(g, 14, 29, "BITMASK");
  mon_put(g, 23, 26, "B\nR\nG\nB\nR\nG");
  // Rows 26-28 are the shifts and rows 29-31 the masks, both in the order blue, red, green of the
  // letters beside them; row 31 is the last of the grid.
  mon_put(g, 30, 26, "%8d\n%8d\n%8d\n%08X\n%08X\n%08X", format[SHIFT_BLUE], format[SHIFT_RED], format[SHIFT_GREEN],
          format[MASK_BLUE], format[MASK_RED], format[MASK_GREEN]);
}

void mon_crtc_handler(int command) { mon_window_handle(mon_crtc_window, command); }

LResult mon_crtc_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return mon_window_proc(mon_crtc_window, window, message, wparam, lparam);
}
