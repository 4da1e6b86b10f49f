/*
 * Shows the registers of the active CPU core in a fixed layout of 28 by 17 cells. Each fill takes
 * one copy of the core's state record and reads every register shown from it by offset, so the
 * drawing does not depend on which core supplied it. Opening, ticking and window messages go to
 * the shared monitor functions with this window's descriptor.
 */
#include "ui/monitor_cpu.h"

#include "cpu/interp/cpu.h"
#include "machine/board.h"
#include "machine/cpu_facade.h"
#include "machine/settings.h"

namespace {

TextGrid grid;

// In the x86 encoding order of the registers, which is also the order in which the record's
// consecutive 32-bit words are read below.
constexpr const char* GENERAL_NAMES[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
constexpr const char* SEGMENT_NAMES[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
constexpr uint32_t PRIVILEGE_IOPL_SHIFT = 0;
constexpr uint32_t PRIVILEGE_CPL_SHIFT = 16;
constexpr uint32_t PRIVILEGE_FIELD_MASK = 0xF;

}  // namespace

const MonitorWindow mon_cpu_window = {
    0, "CPU", "RYT_MON_CPU", 28, 17, WS_CAPTION | WS_SYSMENU, 0, &grid, mon_cpu_fill, mon_cpu_wndproc,
    mon_cpu_handler};

void mon_cpu_fill(TextGrid& g) {
  // Zeroed first, so a field that is not filled in shows as 0 rather than as stray stack contents.
  uint8_t record[CPU_STATE_RECORD_SIZE] = {};
  bool recompiler = cpu_facade_get_registers(0, record);
  auto word = [&](uint32_t offset) { return cpu_record_word(record, offset); };
  const char* model = emu_is_marty == 1 ? "80386SX" : settings.I386Type != 0 ? "80486SX" : "80386DX";
  mon_put(g, 0, 0, "CORE");
  mon_put(g, 9, 0, "%s", model);
  // Padded to the longer name: a change of core leaves nothing of the other.
  mon_put(g, 17, 0, "%-11s", recompiler ? "RECOMPILER" : "INTERPRETER");
  mon_put(g, 0, 1, "EIP %08x", word(CPU_RECORD_EIP));
  mon_put(g, 13, 1, "EFLAGS %08x", word(CPU_RECORD_FLAGS));
  for (int i = 0; i < 8; ++i) mon_put(g, 0, 2 + i, "%s %08x", GENERAL_NAMES[i], word(CPU_RECORD_GPR + 4 * i));
  // The control registers lie four bytes apart by number, so CR2 is at +8 and CR3 at +12; the word
  // at +4, for CR1, is not shown.
  mon_put(g, 16, 2, "CR0 %08x", word(CPU_RECORD_CR));
  mon_put(g, 16, 3, "CR2 %08x", word(CPU_RECORD_CR + 8));
  mon_put(g, 16, 4, "CR3 %08x", word(CPU_RECORD_CR + 12));
  mon_put(g, 16, 5, "GDT %08x", word(CPU_RECORD_GDTR_BASE));
  mon_put(g, 16, 6, "IDT %08x", word(CPU_RECORD_IDTR_BASE));
  mon_put(g, 16, 7, "LDT     %04x", word(CPU_RECORD_LDTR));
  mon_put(g, 16, 8, "TR      %04x", word(CPU_RECORD_TR));
  // Two fields share this word, IOPL in bits 0-3 and CPL in bits 16-19: 0x00030000 shows IOPL 0
  // and CPL 3.
  uint32_t privilege = word(CPU_RECORD_PRIVILEGE);
  mon_put(g, 20, 9, "IOPL   %x", (privilege >> PRIVILEGE_IOPL_SHIFT) & PRIVILEGE_FIELD_MASK);
  mon_put(g, 20, 10, "CPL    %x", (privilege >> PRIVILEGE_CPL_SHIFT) & PRIVILEGE_FIELD_MASK);
  constexpr struct {
    const char* name;
    uint32_t offset;
  } FLAGS[] = {{"TF", CPU_RECORD_TF}, {"NT", CPU_RECORD_NT}, {"VM", CPU_RECORD_READOUT_VM}, {"HALT", CPU_RECORD_HALT}};
  for (int i = 0; i < 4; ++i) {
    mon_put(g, 20, 11 + i, "%s", FLAGS[i].name);
    mon_put(g, 25, 11 + i, "%s", mon_yes_no(word(FLAGS[i].offset) != 0));
  }
  mon_put(g, 9, 10, "BASE ADD");
  for (int i = 0; i < 6; ++i) {
    // Such a line is 18 cells wide, as in "CS 0008 (00000000)", and so ends before the right-hand
    // texts at columns 19 and 20. The base starts at column 9, under its heading.
    mon_put(g, 0, 11 + i, "%s %04x (%08x)", SEGMENT_NAMES[i], word(CPU_RECORD_SELECTORS + 4 * i),
            word(CPU_RECORD_BASES + 4 * i));
  }
  mon_put(g, 19, 15, "CS:EIP AT");
  mon_put(g, 20, 16, "%08x", word(CPU_RECORD_CODE_PHYS));
}

void mon_cpu_handler(int command) { mon_window_handle(mon_cpu_window, command); }

LResult mon_cpu_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return mon_window_proc(mon_cpu_window, window, message, wparam, lparam);
}
