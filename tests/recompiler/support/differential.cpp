/*
 * Runs a guest program from one saved start state several times, on the interpreter and on the
 * recompiler core, and turns differences between the ends into test failures. run_both() saves the
 * start from rec_state as a CPU record, runs the interpreter, puts the compared memory back and
 * runs the recompiler. The second path, run_interpreted(), keeps a start of its own with the
 * hashed memory and the port script, and must come before run_translated() or
 * run_on_interpreter(), which return to that start. Settings, hooks and results are static members
 * shared by the free functions here, so the memory ranges must not change between a capture and
 * its use.
 */
#include "tests/recompiler/support/differential.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>

#include "cpu/interp/interp.h"
#include "cpu/recompiler/emitters.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

// These outlive a single test. SetUp() gives the settings and hooks their defaults again, while
// the ends and runs keep their old contents until the next run overwrites them.
std::vector<std::pair<uint32_t, uint32_t>> Differential::compared;
uint32_t Differential::flags_compared;
RecTestKnobs Differential::knobs;
std::function<void(bool)> Differential::before_run;
std::function<void(bool)> Differential::after_run;
std::function<void()> Differential::after_slice;
uint32_t Differential::slice_budget;
uint32_t Differential::slices;
CoreEnd Differential::interpreter_end;
CoreEnd Differential::recompiler_end;
Differential::RecompilerRun Differential::interpreted_run;
Differential::RecompilerRun Differential::translated_run;
std::vector<Differential::Span> Differential::hashed;

namespace {

using D = Differential;

constexpr uint32_t ARITHMETIC_FLAGS = 0x8D5;
// The mode bits both cores keep in a record alike.
constexpr uint32_t MODE_COMPARED = 0x10F;
// Where start_flat32 puts its GDT: null, flat code (0x08), flat data (0x10).
constexpr uint32_t FLAT_GDT = 0x500;

// The offset is in bytes and the count in 32-bit words, so word i of a field is at offset + 4 * i.
struct Field {
  const char* name;
  uint32_t offset;
  uint32_t count;
};

// Every word of the record the two cores keep alike; FLAGS and MODE are
// masked.
constexpr Field FIELDS[] = {
    {"gpr", CPU_RECORD_GPR, 8},
    {"selector", CPU_RECORD_SELECTORS, 6},
    {"base", CPU_RECORD_BASES, 6},
    {"limit", CPU_RECORD_LIMITS, 6},
    {"cr", CPU_RECORD_CR, 5},
    {"vm", CPU_RECORD_VM, 1},
    {"test", CPU_RECORD_TEST_REGS, 8},
    {"debug", CPU_RECORD_DEBUG_REGS, 8},
    {"ldtr", CPU_RECORD_LDTR, 1},
    {"tr", CPU_RECORD_TR, 1},
    {"gdtr", CPU_RECORD_GDTR_LIMIT, 2},
    {"idtr", CPU_RECORD_IDTR_LIMIT, 2},
    {"tf", CPU_RECORD_TF, 1},
    {"eip", CPU_RECORD_EIP, 1},
    {"flags", CPU_RECORD_FLAGS, 1},
    {"privilege", CPU_RECORD_PRIVILEGE, 1},
    {"nt", CPU_RECORD_NT, 1},
    {"df", CPU_RECORD_DF, 1},
    {"string steps", CPU_RECORD_STRING_STEPS, 3},
    {"if", CPU_RECORD_IF, 1},
    {"eip mask", CPU_RECORD_EIP_MASK, 1},
    {"code state", CPU_RECORD_CODE_STATE, 1},
    {"mode", CPU_RECORD_MODE, 1},
    {"default size", CPU_RECORD_DEFAULT_SIZE, 1},
    {"halt", CPU_RECORD_HALT, 1},
};

// Emptied first, since the same CoreEnd is filled again by later runs. The copies are in the order
// of `compared`, which restore() and same_ends() index in parallel.
void capture(CoreEnd& end) {
  end.memory.clear();
  for (auto [start, length] : D::compared) end.memory.emplace_back(D::ram(start), D::ram(start) + length);
}

// Puts back the compared ranges alone. What a program writes outside them is still there when the
// second core starts, so a test must list the memory its program depends on.
void restore(const std::vector<std::vector<uint8_t>>& memory) {
  for (size_t i = 0; i < D::compared.size(); ++i) {
    std::memcpy(D::ram(D::compared[i].first), memory[i].data(), memory[i].size());
  }
}

// The hooks sit at fixed points: before_run sees the start state loaded, and after_run comes once
// the end is recorded, so what it changes is not part of that end.
void run_interpreter(const uint8_t* start, CoreEnd& end) {
  cpu_load_state(start);
  if (D::before_run) D::before_run(false);
  // The slice limit bounds a program that never halts: by default 20 slices of 20000 cycles.
  // Reaching it leaves `halted` false, which the callers report.
  for (uint32_t i = 0; i < D::slices && !cpu.halt_adjust; ++i) {
    // Set again for each slice, so that every one starts with the full budget.
    cpu_slice_budget = D::slice_budget;
    cpu_interp_run();
    if (D::after_slice) D::after_slice();
  }
  end.halted = cpu.halt_adjust != 0;
  cpu_save_state(end.record);
  capture(end);
  if (D::after_run) D::after_run(false);
}

// The budget is a parameter because run_translated() may cut the same program into slices of
// another size than the run it is compared with.
void run_slices(uint32_t budget) {
  for (uint32_t i = 0; i < D::slices && !rec_state.halted; ++i) {
    D::run(budget);
    if (D::after_slice) D::after_slice();
  }
}

// From an empty translation cache: the test writes its code into RAM
// behind the core's back.
void run_recompiler(const uint8_t* start, CoreEnd& end) {
  rec_cache_reset();
  rec_load_state(start);
  rec_set_test_knobs(D::knobs);
  if (D::before_run) D::before_run(true);
  run_slices(D::slice_budget);
  end.halted = rec_state.halted != 0;
  rec_save_state(end.record);
  capture(end);
  if (D::after_run) D::after_run(true);
}

// The count shows a repeated report that the cell alone would hide: two writes of 0xAA leave 0xAA
// in the cell and 2 in the count.
void report_write(uint32_t, uint32_t value, uint32_t) {
  D::poke32(D::REPORT_CELL, value & 0xFF);
  D::poke32(D::REPORT_COUNT, D::peek32(D::REPORT_COUNT) + 1);
}

// There is one slot for a request: a second write before the first is taken replaces its vector.
void irq_request_write(uint32_t, uint32_t value, uint32_t) {
  D::pending_irq = value & 0xFF;
  pic_cpu_mode_mask = PIC_CHECK_PENDING;
}

// The interpreter's side of the controller stand-in.
void interpreter_irq_service() {
  if (!D::pending_irq) return;
  uint32_t vector = *D::pending_irq;
  // Cleared before the entry, so that one request is delivered once. The vector was copied out
  // first because the reset empties the slot.
  D::pending_irq.reset();
  cpu_irq_entry(vector);
}

// FNV-1a over 64-bit words (and the bytes of a span's last part word).
uint64_t ram_hash() {
  uint64_t hash = 0xCBF29CE484222325;
  auto add = [&hash](uint64_t word) { hash = (hash ^ word) * 0x100000001B3; };
  for (const D::Span& span : D::hashed) {
    // The length is rounded down to a multiple of 8: a span of 13 bytes gives one whole word and 5
    // bytes for the part word.
    uint32_t whole = span.length & ~7u;
    for (uint32_t i = 0; i < whole; i += 8) {
      uint64_t word;
      std::memcpy(&word, span.start + i, 8);
      add(word);
    }
    // Starts at zero so that the missing bytes of a part word are fixed. With no bytes left over a
    // zero word is still added, which does no harm, as the runs compared hash the same spans.
    uint64_t rest = 0;
    std::memcpy(&rest, span.start + whole, span.length - whole);
    add(rest);
  }
  return hash;
}

// Unlike run_recompiler(), this takes its knobs and budget from the caller and records the port
// log and the exceptions as well. It does not capture the compared memory; run_interpreted() does
// that itself for its own end.
void run_recompiler_from(const uint8_t* start, const RecTestKnobs& knobs, uint32_t budget, D::RecompilerRun& run) {
  rec_cache_reset();
  // The logs are static and grow during a run, so they are emptied to hold this run's accesses and
  // exceptions alone.
  D::port_log.clear();
  D::deliveries.clear();
  rec_load_state(start);
  rec_set_test_knobs(knobs);
  if (D::before_run) D::before_run(true);
  run_slices(budget);
  run.end.halted = rec_state.halted != 0;
  rec_save_state(run.end.record);
  // Back to the default knobs, so that those of this run do not carry over to whatever runs next.
  rec_set_test_knobs({});
  EXPECT_EQ(rec_esp_stale_uses, 0u) << "a template took the guest's ESP from the state block, where it is stale";
  if (D::after_run) D::after_run(true);
  // Taken after the hook, so memory that after_run changes counts in the hash, though the record
  // was saved before it.
  run.ram_hash = ram_hash();
  run.ports = D::port_log;
  run.deliveries = D::deliveries;
}

// Matches the offset of a single word, so of the whole table just FLAGS and MODE are masked; other
// words are compared in full.
uint32_t mask_of(uint32_t offset, uint32_t flags) {
  if (offset == CPU_RECORD_FLAGS) return flags;
  if (offset == CPU_RECORD_MODE) return MODE_COMPARED;
  return 0xFFFFFFFF;
}

// The interpreter's end and the recompiler's, compared as test failures
// naming the field: the record with FLAGS and MODE masked, the
// compared memory ranges.
bool same_ends(const CoreEnd& interpreter, const CoreEnd& recompiler, const std::string& what) {
  EXPECT_TRUE(interpreter.halted) << what << ": the interpreter did not reach its HLT";
  EXPECT_TRUE(recompiler.halted) << what << ": the recompiler did not reach its HLT";
  bool same = same_cpu_records(interpreter.record, recompiler.record, D::flags_compared, what);
  for (size_t r = 0; r < D::compared.size(); ++r) {
    const std::vector<uint8_t>& a = interpreter.memory[r];
    const std::vector<uint8_t>& b = recompiler.memory[r];
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) {
        same = false;
        ADD_FAILURE() << what << ": memory at " << std::hex << D::compared[r].first + i << " interpreter "
                      << uint32_t{a[i]} << ", recompiler " << uint32_t{b[i]};
        // One failure for each range, at its first differing byte, keeps a badly diverged run from
        // printing thousands of lines.
        break;
      }
    }
  }
  // Two ends that agree still count as different if either core ran out of slices before its HLT.
  return same && interpreter.halted && recompiler.halted;
}

}  // namespace

// Goes on after a difference, so that one failing run names all the words that differ.
bool same_cpu_records(const uint8_t* interpreter, const uint8_t* recompiler, uint32_t flags, const std::string& what) {
  bool same = true;
  for (const Field& field : FIELDS) {
    for (uint32_t i = 0; i < field.count; ++i) {
      uint32_t offset = field.offset + 4 * i;
      uint32_t mask = mask_of(offset, flags);
      uint32_t a = cpu_record_word(interpreter, offset) & mask;
      uint32_t b = cpu_record_word(recompiler, offset) & mask;
      if (a != b) {
        same = false;
        ADD_FAILURE() << what << ": " << field.name << "[" << i << "] interpreter " << std::hex << a << ", recompiler "
                      << b;
      }
    }
  }
  return same;
}

void Differential::SetUp() {
  MiniMachine::SetUp();
  // Needs the mini machine's RAM, so it follows the base class's set-up: both cores work on the
  // same bytes.
  cpu_interp_init(ram(0), CPU_TYPE_486);
  cpu_real_mode_delivery = cpu_deliver_real_mode;
  cpu_protected_mode_delivery = cpu_deliver_protected_mode;
  compared = {{0, 0x20000}};
  flags_compared = ARITHMETIC_FLAGS;
  hashed = {{ram(0), RAM_HASHED}};
  knobs = RecTestKnobs{};
  knobs.interpret_only = true;
  slice_budget = 20000;
  slices = 20;
  stop_at_delivery = false;
  // Requests made through IRQ_PORT wait in pending_irq, so the interpreter must ask there and not
  // at the interrupt controller until TearDown() puts pic_service back.
  cpu_irq_service = interpreter_irq_service;
  before_run = nullptr;
  after_run = nullptr;
  after_slice = nullptr;
}

// The hooks may hold lambdas that refer to a test's locals, so they are dropped before the next
// test could call them.
void Differential::TearDown() {
  before_run = nullptr;
  after_run = nullptr;
  after_slice = nullptr;
  cpu_irq_service = pic_service;
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  MiniMachine::TearDown();
}

void Differential::boot(const std::string& name, uint32_t cpu_type) {
  map_boot_rom(guest_program(name));
  wire_boot_ports();
  cpu_interp_reset(cpu_type);
  rec_reset(cpu_type);
}

void Differential::start_far_faults(uint32_t n) {
  const uint32_t program_at = 0x10000;
  wire_boot_ports();
  poke(program_at, guest_program("far_faults"));
  start_flat32(program_at);
  // Set after start_flat32(), which clears the registers.
  rec_state.regs[REC_REG_EAX] = n;
  // 384 KB, which takes in the program at 0x10000 and the report cells at 0x1FF00.
  compared = {{0, 0x60000}};
}

void Differential::wire_boot_ports() {
  io_set_write_handler(REPORT_PORT, report_write);
  io_set_write_handler(IRQ_PORT, irq_request_write);
}

// The start is whatever rec_state and RAM hold at the call, so the test sets those up and the
// interpreter receives them through the record.
bool Differential::run_both(const std::string& what) {
  uint8_t start[CPU_STATE_RECORD_SIZE];
  // A halt left from an earlier run would be saved into the start, and the loops over slices would
  // end before the first one.
  rec_state.halted = 0;
  rec_save_state(start);
  CoreEnd before;
  capture(before);
  run_interpreter(start, interpreter_end);
  restore(before.memory);
  run_recompiler(start, recompiler_end);

  return same_ends(interpreter_end, recompiler_end, what);
}

// Stricter than run_both(): a memcmp of the whole record, with no masks, so it also covers words
// outside the table of fields. It loads the end records into both cores, and so replaces their
// live state; a test that runs on needs a new start-up.
void Differential::expect_ends_alike_across_cores(const std::string& what) {
  const uint8_t* interpreter = interpreter_end.record;
  const uint8_t* recompiler = recompiler_end.record;
  EXPECT_EQ(std::memcmp(interpreter, recompiler, CPU_STATE_RECORD_SIZE), 0) << what << ": the two ends";
  uint8_t again[CPU_STATE_RECORD_SIZE];
  rec_load_state(interpreter);
  rec_save_state(again);
  EXPECT_EQ(std::memcmp(again, interpreter, CPU_STATE_RECORD_SIZE), 0)
      << what << ": the interpreter's end, through the recompiler";
  cpu_load_state(recompiler);
  cpu_save_state(again);
  EXPECT_EQ(std::memcmp(again, recompiler, CPU_STATE_RECORD_SIZE), 0)
      << what << ": the recompiler's end, through the interpreter";
}

void Differential::run_recompiler_only() {
  uint8_t start[CPU_STATE_RECORD_SIZE];
  rec_state.halted = 0;
  rec_save_state(start);
  run_recompiler(start, recompiler_end);
  EXPECT_TRUE(recompiler_end.halted) << "the recompiler did not reach its HLT";
}

namespace {

// What run_interpreted() started from.
uint8_t translated_start[CPU_STATE_RECORD_SIZE];
// One copy for each span of `hashed`, in its order; the list must stay the same until the last run
// that goes back to this start.
std::vector<std::vector<uint8_t>> ram_at_start;
std::map<uint32_t, std::deque<uint32_t>> script_at_start;

// Registers are not restored here: they come from translated_start, which the run functions load.
// The port script is put back because a run may have used up its values.
void back_to_start() {
  for (size_t i = 0; i < D::hashed.size(); ++i)
    std::memcpy(D::hashed[i].start, ram_at_start[i].data(), D::hashed[i].length);
  D::port_script = script_at_start;
}

}  // namespace

void Differential::run_interpreted() {
  rec_state.halted = 0;
  rec_save_state(translated_start);
  ram_at_start.clear();
  for (const Span& span : hashed) ram_at_start.emplace_back(span.start, span.start + span.length);
  script_at_start = port_script;
  RecTestKnobs interpret_only{};
  interpret_only.interpret_only = true;
  run_recompiler_from(translated_start, interpret_only, slice_budget, interpreted_run);
  // Captured for run_on_interpreter(), which compares this memory byte by byte; run_translated()
  // uses the hash.
  capture(interpreted_run.end);
  EXPECT_TRUE(interpreted_run.end.halted) << "the interpret-only run did not reach its HLT";
}

// Can be called repeatedly after one run_interpreted(), with other knobs or slice sizes, since it
// goes back to the start first. It returns false on a difference or a missing HLT.
bool Differential::run_translated(const RecTestKnobs& translated, const std::string& what, uint32_t budget) {
  back_to_start();
  run_recompiler_from(translated_start, translated, budget ? budget : slice_budget, translated_run);
  const RecompilerRun& a = interpreted_run;
  const RecompilerRun& b = translated_run;
  bool same = true;
  EXPECT_TRUE(b.end.halted) << what << ": the translated run did not reach its HLT";
  // The arithmetic flags left undefined are not compared.
  uint32_t flags_mask = ~(ARITHMETIC_FLAGS & ~flags_compared);
  for (const Field& field : FIELDS) {
    for (uint32_t i = 0; i < field.count; ++i) {
      uint32_t offset = field.offset + 4 * i;
      // With AF left out, flags_compared is 0x8C5 and the mask becomes 0xFFFFFFEF. MODE is
      // compared whole here, unlike in mask_of(), since both ends come from the same core.
      uint32_t mask = offset == CPU_RECORD_FLAGS ? flags_mask : 0xFFFFFFFF;
      uint32_t x = word(a.end, offset) & mask;
      uint32_t y = word(b.end, offset) & mask;
      if (x != y) {
        same = false;
        ADD_FAILURE() << what << ": " << field.name << "[" << i << "] interpret-only " << std::hex << x
                      << ", translated " << y;
      }
    }
  }
  // The hash says that some byte differs, not which one.
  if (a.ram_hash != b.ram_hash) {
    same = false;
    ADD_FAILURE() << what << ": RAM differs";
  }
  if (a.ports != b.ports) {
    same = false;
    ADD_FAILURE() << what << ": the port logs differ (" << a.ports.size() << " and " << b.ports.size() << " accesses)";
  }
  if (a.deliveries != b.deliveries) {
    same = false;
    ADD_FAILURE() << what << ": the exceptions differ (" << a.deliveries.size() << " and " << b.deliveries.size()
                  << ")";
  }
  return same && a.end.halted && b.end.halted;
}

// Ties the interpret-only run to the interpreter, so that the translated runs compared with it are
// tied to the interpreter too. The exceptions are not compared here.
bool Differential::run_on_interpreter(const std::string& what) {
  back_to_start();
  // run_interpreter() does not empty the log itself, and the accesses of the previous run would
  // count as this one's.
  port_log.clear();
  run_interpreter(translated_start, interpreter_end);
  bool same = same_ends(interpreter_end, interpreted_run.end, what);
  if (ram_hash() != interpreted_run.ram_hash) {
    same = false;
    ADD_FAILURE() << what << ": the hashed memory differs";
  }
  if (port_log != interpreted_run.ports) {
    same = false;
    ADD_FAILURE() << what << ": the port logs differ (" << port_log.size() << " and " << interpreted_run.ports.size()
                  << " accesses)";
  }
  return same;
}

void Differential::start_real(uint32_t cs, uint32_t ip, uint32_t stack) {
  RecompilerState& s = rec_state;
  std::memset(s.regs, 0, sizeof s.regs);
  for (uint32_t seg = REC_SEG_ES; seg <= REC_SEG_GS; ++seg) {
    s.selectors[seg] = 0;
    s.seg_base[seg] = 0;
    s.seg_limit[seg] = 0xFFFF;
  }
  s.regs[REC_REG_ESP] = stack;
  s.flag_image = REC_HOST_FLAG_BITS;
  s.run_flags = 0;
  s.halted = 0;
  // Comes after the loop, which would otherwise overwrite the code segment it sets.
  real_mode(cs, ip);
}

void Differential::start_flat32(uint32_t eip, uint32_t stack) {
  RecompilerState& s = rec_state;
  std::memset(s.regs, 0, sizeof s.regs);
  s.regs[REC_REG_ESP] = stack;
  s.flag_image = REC_HOST_FLAG_BITS;
  s.run_flags = 0;
  s.halted = 0;
  // Null, flat code, flat data: the interpreter reads the kinds of the
  // segments from them.
  static const uint8_t gdt[] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0x9A, 0xCF, 0,
                                0xFF, 0xFF, 0, 0, 0, 0x92, 0xCF, 0};
  // The table takes 24 bytes of guest RAM from 0x500, so a program or its data must not overlap
  // them. It lies within the memory compared by default.
  poke(FLAT_GDT, std::vector<uint8_t>(std::begin(gdt), std::end(gdt)));
  s.gdtr_base = FLAT_GDT;
  // A descriptor table's limit is the offset of its last byte: 23 for three entries of 8 bytes.
  s.gdtr_limit = sizeof gdt - 1;
  flat32(eip);
}

std::vector<uint8_t> Differential::guest_program(const std::string& name) {
  std::ifstream file(std::string(RYT_GUEST_BIN_DIR) + "/" + name + ".bin", std::ios::binary);
  // A missing file is a test failure but does not stop the test; the function goes on to return an
  // empty vector.
  EXPECT_TRUE(file) << "guest program " << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

uint32_t Differential::word(const CoreEnd& end, uint32_t offset) { return cpu_record_word(end.record, offset); }
