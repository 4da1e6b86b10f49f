/*
 * Writes the RF5C68's channel values and bank interrupt flags as text into a grid. mon_pcm_window
 * ties that grid to the fill function, the window procedure and the command handler, and the last
 * two only pass the descriptor on to the shared monitor code. mon_pcm_fill asks the chip for one
 * array at a time and lets the PCM_ROWS table say how it is converted and printed.
 */
#include "ui/monitor_pcm.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "sound/pcm.h"

namespace {

TextGrid grid;

// The arrays the chip gives, one value per channel.
enum PcmKind {
  PCM_ADDRESS = 0,
  PCM_ON = 1,
  PCM_ENVELOPE = 2,
  PCM_PAN_RIGHT = 3,
  PCM_PAN_LEFT = 4,
  PCM_LOOP = 7,
  PCM_START = 9,
  PCM_STEP = 10,
  PCM_BANK_IRQ = 11,
};
constexpr int PCM_MONITOR_CHANNELS = 8;
constexpr int32_t PCM_ADDRESS_MASK = 0x7FFFFFF;  // 27 significant bits of address x 2048
constexpr int PCM_FIXED_SHIFT = 11;

struct PcmRow {
  const char* label;
  int kind;
  const char* cell;  // each channel's format
  int (*value)(int32_t raw);
};

// The entries fill rows 2 to 9 in this order; the bank lines start at the fixed row 10, so a ninth
// entry would run into them. A cell is 5 characters wide in each format, which keeps the values
// under the CH headings. A raw address of 0x91A000 shows as 1234, a raw start of 0x12 as 1200.
constexpr PcmRow PCM_ROWS[] = {
    {"ON          ", PCM_ON, "%4X ", [](int32_t v) { return static_cast<int>(v); }},
    {"ADDRESS     ", PCM_ADDRESS, "%04X ", [](int32_t v) { return static_cast<int>((v & PCM_ADDRESS_MASK) >> PCM_FIXED_SHIFT); }},
    {"F-DELTA     ", PCM_STEP, "%04X ", [](int32_t v) { return static_cast<int>(v); }},
    {"START BANK  ", PCM_START, "%04X ", [](int32_t v) { return static_cast<int>(static_cast<uint32_t>(v) << 8); }},
    {"LOOP START  ", PCM_LOOP, "%04X ", [](int32_t v) { return static_cast<int>(v >> PCM_FIXED_SHIFT); }},
    {"ENVELOPE      ", PCM_ENVELOPE, "%02X   ", [](int32_t v) { return static_cast<int>(v); }},
    {"PAN RIGHT     ", PCM_PAN_RIGHT, "%02X   ", [](int32_t v) { return static_cast<int>(v); }},
    {"PAN LEFT      ", PCM_PAN_LEFT, "%02X   ", [](int32_t v) { return static_cast<int>(v); }},
};

}  // namespace

const MonitorWindow mon_pcm_window = {
    3, "PCM", "RYT_MON_PCM", 51, 14, WS_CAPTION | WS_SYSMENU, 0, &grid, mon_pcm_fill, mon_pcm_wndproc,
    mon_pcm_handler};

void mon_pcm_fill(TextGrid& g) {
  int32_t values[PCM_MONITOR_CHANNELS];
  // Only the result counts here; the loop below overwrites the values.
  bool playing = pcm_monitor_registers(PCM_ON, values);
  mon_put(g, 0, 0, "RF5C68 PLAYBACK");
  mon_put(g, 16, 0, "%s", playing ? "IN PROGRESS" : "STOPPED    ");
  mon_put(g, 12, 1, "CH1  CH2  CH3  CH4  CH5  CH6  CH7  CH8");
  int row = 2;
  for (const PcmRow& r : PCM_ROWS) {
    pcm_monitor_registers(r.kind, values);
    std::string line = r.label;
    for (int c = 0; c < PCM_MONITOR_CHANNELS; ++c) {
      char cell[16];
      std::snprintf(cell, sizeof cell, r.cell, r.value(values[c]));
      line += cell;
    }
    // The last channel's cell has no blank behind it.
    line.erase(line.find_last_not_of(' ') + 1);
    textgrid_put(g, 0, row++, line);
  }
  pcm_monitor_registers(PCM_BANK_IRQ, values);
  mon_put(g, 0, 10, "INTERRUPTION");
  constexpr uint32_t BANK_SIZE = 0x2000;
  // Bank k stands on the left and bank k + 4 on the right: k = 1 gives 2000-3FFF and A000-BFFF.
  for (int k = 0; k < 4; ++k) {
    mon_put(g, 15, 10 + k, "%04X-%04X", k * BANK_SIZE, (k + 1) * BANK_SIZE - 1);
    mon_put(g, 25, 10 + k, "%s", values[k] ? "ACCEPT" : "MASKED");
    mon_put(g, 35, 10 + k, "%04X-%04X", (k + 4) * BANK_SIZE, (k + 5) * BANK_SIZE - 1);
    mon_put(g, 45, 10 + k, "%s", values[k + 4] ? "ACCEPT" : "MASKED");
  }
}

void mon_pcm_handler(int command) { mon_window_handle(mon_pcm_window, command); }

LResult mon_pcm_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return mon_window_proc(mon_pcm_window, window, message, wparam, lparam);
}
