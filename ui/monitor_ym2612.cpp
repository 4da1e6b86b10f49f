/*
 * Decodes the YM2612's register image into timers, six channel blocks and a hex dump.
 * mon_ym2612_fill fetches the image once and passes it to mon_ym2612_channel, which prints a line
 * for the channel and four for its operators. The key state is the exception: it comes from
 * ym2612_channel_keyed, not from the image. The channel and operator lines are formatted first and
 * then patched at fixed character positions, so a changed format needs changed position constants.
 */
#include "ui/monitor_ym2612.h"

#include <cstdio>
#include <cstring>

#include "sound/ym2612.h"

namespace {

TextGrid grid;

constexpr int BANK_SIZE = 256;
// Registers of bank 0 and bits in them.
constexpr int REG_LFO = 0x22;
constexpr int REG_TIMER_A_HIGH = 0x24;
constexpr int REG_TIMER_A_LOW = 0x25;
constexpr int REG_TIMER_B = 0x26;
constexpr int REG_TIMER_CONTROL = 0x27;
constexpr uint8_t LFO_ON = 0x08;
constexpr uint8_t TIMER_A_ENABLE = 0x04;
constexpr uint8_t TIMER_B_ENABLE = 0x08;
// Per-channel and per-operator registers (plus the channel's offset).
constexpr int REG_DETUNE_MULTIPLE = 0x30;
constexpr int REG_TOTAL_LEVEL = 0x40;
constexpr int REG_KEY_SCALE_ATTACK = 0x50;
constexpr int REG_DECAY = 0x60;
constexpr int REG_SUSTAIN_RATE = 0x70;
constexpr int REG_SUSTAIN_RELEASE = 0x80;
constexpr int REG_SSG_EG = 0x90;
constexpr int REG_FNUM_LOW = 0xA0;
constexpr int REG_BLOCK_FNUM_HIGH = 0xA4;
constexpr int REG_FEEDBACK_ALGORITHM = 0xB0;
constexpr int REG_PAN_SENSITIVITY = 0xB4;
constexpr uint8_t PAN_LEFT = 0x80;
constexpr uint8_t PAN_RIGHT = 0x40;
constexpr uint8_t DETUNE_NEGATIVE = 0x40;
// Operators 1 to 4 lie at these offsets from the channel's registers.
constexpr int OPERATOR_OFFSETS[4] = {0, 8, 4, 0x0C};
// Characters of the channel and operator lines that the flags overwrite.
constexpr int CHANNEL_LINE_LEFT = 27;
constexpr int CHANNEL_LINE_RIGHT = 28;
constexpr int CHANNEL_LINE_KEY = 30;
// First character of the two-wide DT field; a magnitude of at most 3 leaves it blank for the sign.
constexpr int OPERATOR_LINE_DETUNE = 25;

const char* enabled(bool on) { return on ? "ENABLED " : "DISABLED"; }

}  // namespace

const MonitorWindow mon_ym2612_window = {
    2, "YM2612", "RYT_MON_YM2612", 75, 36, WS_CAPTION | WS_SYSMENU, 0, &grid, mon_ym2612_fill, mon_ym2612_wndproc,
    mon_ym2612_handler};

// Channel 1-6's block: bank (channel - 1) / 3, offset (channel - 1) % 3.
void mon_ym2612_channel(TextGrid& g, const uint8_t* regs, int channel, int column, int row) {
  // Channel 5 gives bank 1 and offset 1, so regs + 257, and its REG_FNUM_LOW is regs[0x1A1]. The
  // channel must be 1 to 6.
  const uint8_t* bank = regs + (channel - 1) / 3 * BANK_SIZE + (channel - 1) % 3;
  char line[64];
  mon_put(g, column, row, "CH FB AL AMS PMS BL F-NUM PAN KEY");
  uint8_t pan = bank[REG_PAN_SENSITIVITY];
  uint8_t fb_al = bank[REG_FEEDBACK_ALGORITHM];
  uint8_t block = bank[REG_BLOCK_FNUM_HIGH];
  // L, R and OFF are printed first and corrected below. The bytes 0x22 and 0x69 give BL 4 and
  // F-NUM 2 * 256 + 105 = 617.
  std::snprintf(line, sizeof line, "%2d %2d %2d %3d %3d %2d  %4d  LR OFF", channel, fb_al >> 3, fb_al & 7,
                (pan >> 4) & 3, pan & 7, (block >> 3) & 7, (block & 7) * 256 + bank[REG_FNUM_LOW]);
  if (!(pan & PAN_LEFT)) line[CHANNEL_LINE_LEFT] = ' ';
  if (!(pan & PAN_RIGHT)) line[CHANNEL_LINE_RIGHT] = ' ';
  // Copies three characters without a terminator, over the three of OFF, so the line keeps its own
  // end.
  if (ym2612_channel_keyed(channel)) std::memcpy(line + CHANNEL_LINE_KEY, " ON", 3);
  textgrid_put(g, column, row + 1, line);
  mon_put(g, column + 3, row + 2, "AR DR SR RR SL  TL KS ML DT EG");
  for (int op = 0; op < 4; ++op) {
    const uint8_t* o = bank + OPERATOR_OFFSETS[op];
    uint8_t dt_ml = o[REG_DETUNE_MULTIPLE];
    // Bits 4-5 hold the magnitude and bit 6 the sign: 0x63 prints as -2, with ML 3.
    int detune = (dt_ml >> 4) & 3;
    std::snprintf(line, sizeof line, "%2d %2d %2d %2d %2d %3d %2d %2d %2d %2d", o[REG_KEY_SCALE_ATTACK] & 0x1F,
                  o[REG_DECAY] & 0x1F, o[REG_SUSTAIN_RATE] & 0x1F, o[REG_SUSTAIN_RELEASE] & 0x0F,
                  o[REG_SUSTAIN_RELEASE] >> 4, o[REG_TOTAL_LEVEL] & 0x7F, o[REG_KEY_SCALE_ATTACK] >> 6, dt_ml & 0x0F,
                  detune, o[REG_SSG_EG] & 0x0F);
    // A zero magnitude gets no sign, so "-0" does not appear.
    if ((dt_ml & DETUNE_NEGATIVE) && detune != 0) line[OPERATOR_LINE_DETUNE] = '-';
    textgrid_put(g, column + 3, row + 3 + op, line);
  }
}

void mon_ym2612_fill(TextGrid& g) {
  const uint8_t* regs = ym2612_regs()->regs;
  // Ten bits, the upper eight in one register and the lower two in the next: 0xFF and 3 make 1023.
  int timer_a = regs[REG_TIMER_A_HIGH] * 4 + (regs[REG_TIMER_A_LOW] & 3);
  mon_put(g, 0, 0, "TIMER-A %4d(0x%03X)", timer_a, timer_a);
  mon_put(g, 20, 0, "%s", enabled(regs[REG_TIMER_CONTROL] & TIMER_A_ENABLE));
  mon_put(g, 31, 0, "TIMER-B %3d(0x%02X)", regs[REG_TIMER_B], regs[REG_TIMER_B]);
  mon_put(g, 49, 0, "%s", enabled(regs[REG_TIMER_CONTROL] & TIMER_B_ENABLE));
  mon_put(g, 61, 0, "LFO %s FREQ %d", regs[REG_LFO] & LFO_ON ? " ON" : "OFF", regs[REG_LFO] & 7);
  // A block is seven lines high, so steps of 8 leave a blank row between blocks; the last one ends
  // on row 24, above the dump.
  for (int i = 0; i < 3; ++i) {
    mon_ym2612_channel(g, regs, 1 + i, 2, 2 + 8 * i);
    mon_ym2612_channel(g, regs, 4 + i, 40, 2 + 8 * i);
  }
  for (int bank = 0; bank < 2; ++bank) {
    const uint8_t* r = regs + bank * BANK_SIZE;
    mon_put(g, bank * 38, 26, "    +0+1+2+3+4+5+6+7 +8+9+A+B+C+D+E+F");
    // Nine lines of 16 cover 0x30 to 0xBF, the operator and channel registers; the timer registers
    // below 0x30 are not dumped.
    for (int line = 0; line < 9; ++line) {
      const uint8_t* v = r + 0x30 + line * 16;
      mon_put(g, bank * 38, 27 + line, "+%X0:%02X%02X%02X%02X%02X%02X%02X%02X %02X%02X%02X%02X%02X%02X%02X%02X",
              3 + line, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
              v[14], v[15]);
    }
  }
}

void mon_ym2612_handler(int command) { mon_window_handle(mon_ym2612_window, command); }

LResult mon_ym2612_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return mon_window_proc(mon_ym2612_window, window, message, wparam, lparam);
}
