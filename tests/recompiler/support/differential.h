// The differential harness: one guest program run from one state on the
// interpreter and on the recompiler core (by default every page bound to
// the companion interpreter), both on the mini machine's memory, and their
// end states compared field by field, with the memory ranges the program
// may touch.
//
// A test sets the start up as on the mini machine (registers in rec_state,
// code and data in RAM), then calls run_both(). The start state goes to the
// interpreter through the CPU state record both cores share; the compared
// ranges are put back between the two runs. Each core runs slices until
// its HLT (or a cycle limit), so a program ends with HLT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/instruction_bytes.h"
#include "tests/recompiler/support/mini_machine.h"

// Two CPU records alike in every word both cores keep alike, the flag image
// in the flags given, the whole privilege word, the mode bits both
// keep; a difference is a test failure naming the field. True when alike.
bool same_cpu_records(const uint8_t* interpreter, const uint8_t* recompiler, uint32_t flags, const std::string& what);

// What one core ended with.
struct CoreEnd {
  uint8_t record[CPU_STATE_RECORD_SIZE];
  std::vector<std::vector<uint8_t>> memory;  // the compared ranges
  bool halted;
};

class Differential : public MiniMachine {
 public:
  void SetUp() override;
  void TearDown() override;

  // Memory ranges (start, length) compared and restored; by default the
  // first 128 KB.
  static std::vector<std::pair<uint32_t, uint32_t>> compared;
  // The flags compared (the arithmetic ones by default): a test leaves out
  // those the i386 leaves undefined after its last flag-writing
  // instruction.
  static uint32_t flags_compared;
  // The recompiler's test knobs for its run (interpret-only by default).
  static RecTestKnobs knobs;
  // Called before each core's run (its start state loaded) and after it
  // (its end state captured), with true for the recompiler: where a test
  // prepares and reads devices that both runs share.
  static std::function<void(bool recompiler)> before_run;
  static std::function<void(bool recompiler)> after_run;
  // Called after each slice of either core, as the machine's events run
  // between slices (a DMA block, a device's answer).
  static std::function<void()> after_slice;
  // Slices of this budget, at most `slices` of them.
  static uint32_t slice_budget;
  static uint32_t slices;

  // Both runs, and the comparison as test failures naming the field; true
  // when they agree. `what` names the case in the messages.
  static bool run_both(const std::string& what = "");
  // The recompiler's run alone, where the two cores differ by design.
  static void run_recompiler_only();
  static CoreEnd interpreter_end;
  static CoreEnd recompiler_end;
  // After run_both(): the two end records the same to the byte, and each,
  // loaded by the other core and saved again, the same bytes; a difference
  // is a test failure naming which.
  static void expect_ends_alike_across_cores(const std::string& what = "");

  // The recompiler from one start with every page interpret-only, then
  // from the same start again under other knobs (each run with an empty
  // translation cache): run_interpreted() makes the first run and keeps its
  // start; each run_translated() makes another from that start under
  // `translated` (in slices of `budget`, 0 for slice_budget) and compares:
  // every word of the record (of the flag image the arithmetic flags
  // outside flags_compared left out), a hash of the `hashed` memory, the
  // port log and the exceptions raised. run_on_interpreter() runs the
  // interpreter from that start and compares it with the interpret-only
  // run as run_both() compares, the hash and their port logs. Each run
  // starts from the `hashed` memory as it was at run_interpreted().
  static void run_interpreted();
  static bool run_translated(const RecTestKnobs& translated, const std::string& what = "", uint32_t budget = 0);
  static bool run_on_interpreter(const std::string& what = "");
  // Host bytes (RAM, or the stores of other regions): by default the first
  // RAM_HASHED bytes of RAM, less where a test's programs change less.
  static constexpr uint32_t RAM_HASHED = 0x400000;
  struct Span {
    uint8_t* start;
    uint32_t length;
  };
  static std::vector<Span> hashed;
  struct RecompilerRun {
    CoreEnd end;
    uint64_t ram_hash;
    std::vector<MiniAccess> ports;
    std::vector<MiniDelivery> deliveries;
  };
  static RecompilerRun interpreted_run;
  static RecompilerRun translated_run;

  // Start-ups beside the mini machine's: a real-mode program at CS:IP with
  // its data segments and stack at 0, or flat 32-bit protected mode with a
  // GDT whose descriptors match the segments. Both clear the registers, the
  // flags and a halt, and place the stack at `stack`.
  static void start_real(uint32_t cs, uint32_t ip, uint32_t stack = 0xFFF0);
  static void start_flat32(uint32_t eip, uint32_t stack = 0x1FFF0);

  // A program of tests/guest, assembled at build time.
  static std::vector<uint8_t> guest_program(const std::string& name);

  // A 64 KB boot ROM of tests/guest laid as the ROM at 0xF0000 (its reset
  // vector at physical 0xFFFF0, the RAM beneath it zeros), the recompiler
  // reset, and the two ports of the boot programs: a write to REPORT_PORT stores the value at REPORT_CELL and
  // counts it at REPORT_COUNT, in compared RAM; a write to IRQ_PORT asks for
  // the vector written, which either core takes at its following interrupt
  // check. Both cores are of the CPU type given (CPU_TYPE_486: a 486).
  static constexpr uint32_t REPORT_PORT = 0x3F0;
  static constexpr uint32_t IRQ_PORT = 0x3F1;
  static constexpr uint32_t REPORT_CELL = 0x1FF00;
  static constexpr uint32_t REPORT_COUNT = 0x1FF04;
  static constexpr uint32_t PASS = 0xAA;
  static void boot(const std::string& name, uint32_t cpu_type = CPU_TYPE_486);
  static void wire_boot_ports();
  // tests/guest/far_faults.asm at 0x10000 in flat 32-bit code, on the
  // boot programs' ports, set to run its case number n (1-7), with the
  // memory it uses compared.
  static void start_far_faults(uint32_t n);

  // A word of an end record, and a general register of it.
  static uint32_t word(const CoreEnd& end, uint32_t offset);
  static uint32_t reg(const CoreEnd& end, uint32_t slot) { return word(end, CPU_RECORD_GPR + 4 * slot); }
};
