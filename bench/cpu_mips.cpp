// CPU speed: a loop of ALU, branch, memory and call/ret instructions in
// flat 32-bit guest code, run for a while in the slices the program runs
// (a millisecond of the default clock each): with its data in another
// page, without paging and with the same memory mapped through the page
// tables, and with its data 96 bytes before itself in its own page, as
// programs keep their variables beside their code. Each loop runs on the
// interpreter and (in the 32-bit build) on the recompiler, beside the same
// loop run on the host in the same process. The runs take turns in short
// rounds, each keeping its best, so that a machine that is busy now and
// then slows them alike. Prints each run's "N guest MIPS" with its warm-up
// (the time from the reset to the first 10 million guest instructions), the
// host's figure and their ratios. Built by the 32-bit configure and by the
// native one (RYT_NATIVE_BENCH), which has no recompiler.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/stack.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

#if defined(__i386__)
#include "cpu/recompiler/recompiler.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/board.h"
#include "platform/execmem.h"
#define RYT_BENCH_RECOMPILER 1
#endif

namespace {

constexpr uint32_t RAM_SIZE = 0x400000;
constexpr uint32_t SLACK = 4;
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t STACK_TOP = 0x3F0000;
// Paging: one directory and one table that map the first 4 MB onto itself.
constexpr uint32_t PAGE_DIR = 0x3F1000;
constexpr uint32_t PAGE_TABLE = 0x3F2000;
constexpr uint32_t PTE_PRESENT_WRITABLE = 0x3;
constexpr uint32_t CYCLES_PER_INSTRUCTION = 4;
// The program's slice: a millisecond of the default 16 MHz clock.
constexpr uint32_t SLICE_CYCLES = 16000;
// The clock is read once in this many slices.
constexpr uint32_t SLICES_TIMED = 256;
constexpr double SECONDS = 2.0;  // a run alone
constexpr double ROUND_SECONDS = 0.4;
constexpr int ROUNDS = 5;
// Instructions of one pass of the host loop (the guest's inner loop).
constexpr uint64_t HOST_LOOP_INSTRUCTIONS = 12;
constexpr uint32_t HOST_BATCH = 10000000;
constexpr uint64_t WARM_UP_INSTRUCTIONS = 10000000;

// Flat 32-bit code at any address; EDI (its immediate at offset 1) names the
// data, LOOP_HEAD is where the inner loop begins.
constexpr uint32_t DATA_IMMEDIATE = 1;
constexpr uint32_t LOOP_HEAD = 10;
const uint8_t GUEST_LOOP[] = {
    0xBF, 0x00, 0x20, 0x00, 0x00,        //        mov edi, 0x2000
    0xB9, 0xE8, 0x03, 0x00, 0x00,        //        mov ecx, 1000
    0x01, 0xD8,                          // loop:  add eax, ebx
    0x31, 0xC2,                          //        xor edx, eax
    0x89, 0x07,                          //        mov [edi], eax
    0x8B, 0x77, 0x04,                    //        mov esi, [edi + 4]
    0x83, 0xC6, 0x03,                    //        add esi, 3
    0x89, 0x77, 0x04,                    //        mov [edi + 4], esi
    0xE8, 0x0A, 0x00, 0x00, 0x00,        //        call sub
    0x49,                                //        dec ecx
    0x75, 0xE9,                          //        jnz loop
    0xB9, 0xE8, 0x03, 0x00, 0x00,        //        mov ecx, 1000
    0xEB, 0xE2,                          //        jmp loop
    0x43,                                // sub:   inc ebx
    0x81, 0xE3, 0xFF, 0xFF, 0x00, 0x00,  //        and ebx, 0xFFFF
    0xC3,                                //        ret
};

std::vector<uint8_t> ram(RAM_SIZE + SLACK);

uint8_t* ram_host_ptr(uint32_t address) { return ram.data() + address; }
uint32_t ram_read(uint32_t address, uint32_t size) {
  uint32_t value = 0;
  std::memcpy(&value, ram.data() + address, size);
  return value;
}
template <uint32_t Size>
void ram_write(uint32_t address, uint32_t value) {
  std::memcpy(ram.data() + address, &value, Size);
}

void map_ram() {
  mem_unmap_all();
  mem_fill_host_ptr_table(ram_host_ptr, RAM_SIZE, 0);
  mem_fill_read_table(ram_read, RAM_SIZE, 0);
  mem_fill_write_byte_table(ram_write<1>, RAM_SIZE, 0);
  mem_fill_write_word_table(ram_write<2>, RAM_SIZE, 0);
  mem_fill_write_dword_table(ram_write<4>, RAM_SIZE, 0);
  mem_fill_ram_pages(ram.data(), RAM_SIZE, 0);
}

// Protected mode with flat 4 GB segments, 32-bit code and stack, IF clear.
void enter_flat32(uint32_t eip) {
  for (uint32_t s = CPU_SEG_ES; s <= CPU_SEG_GS; ++s) {
    cpu.seg_selector[s] = s == CPU_SEG_CS ? 0x08 : 0x10;
    cpu.seg_base[s] = 0;
    cpu.seg_limit[s] = 0xFFFFFFFF;
  }
  cpu.cr[0] = CPU_CR0_PE;
  cpu.code_state = CPU_CODE_PROT32;
  cpu.default_size = CPU_MODE_SIZE_BITS;
  cpu.eip_mask = 0xFFFFFFFF;
  cpu.gpr[CPU_REG_ESP] = STACK_TOP;
  cpu.eip = eip;
  cpu.eip_start = eip;
  cpu.saved_mode = CPU_MODE_PROTECTED | CPU_MODE_SIZE_BITS | CPU_MODE_STACK32 | CPU_MODE_NO_IRQ_CHECK |
                   CPU_MODE_REFETCH_BIT;
  cpu_select_stack32();
}

void put32(uint32_t address, uint32_t value) { std::memcpy(ram.data() + address, &value, sizeof value); }

void enable_paging() {
  put32(PAGE_DIR, PAGE_TABLE | PTE_PRESENT_WRITABLE);
  for (uint32_t page = 0; page < RAM_SIZE / 0x1000; ++page)
    put32(PAGE_TABLE + page * 4, page * 0x1000 | PTE_PRESENT_WRITABLE);
  cpu.cr[0] |= CPU_CR0_PG;
  cpu.cr[3] = PAGE_DIR;
  cpu.page_dir_host = PAGE_DIR;
  cpu.saved_mode |= CPU_MODE_PAGING;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct GuestRun {
  double mips;
  uint64_t instructions;
  // Seconds from the reset to the first WARM_UP_INSTRUCTIONS, where the run
  // reached them.
  std::optional<double> warm_up;
};

enum class Core { INTERPRETER, RECOMPILER };

// The loops: where the code lies and its data, and whether paging maps them.
struct Loop {
  const char* name;
  const char* argument;  // the loop alone, from the command line
  bool paged;
  uint32_t code;
  uint32_t data;
};
const Loop LOOPS[] = {
    {"flat", "flat", false, CODE, 0x2000},
    {"paged", "paged", true, CODE, 0x2000},
    {"own page", "own-page", false, CODE + 0x80 - LOOP_HEAD, CODE + 0x20},
};

// The interpreter set up for the loop; the recompiler takes the same state
// through the record both cores share.
void set_up(Core core, const Loop& loop) {
  map_ram();
  std::memcpy(ram.data() + loop.code, GUEST_LOOP, sizeof GUEST_LOOP);
  put32(loop.code + DATA_IMMEDIATE, loop.data);
  cpu_interp_init(ram.data(), 0);
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  enter_flat32(loop.code);
  if (loop.paged) enable_paging();
#if RYT_BENCH_RECOMPILER
  if (core == Core::RECOMPILER) {
    static uint8_t* code_area = static_cast<uint8_t*>(host_block_alloc(REC_CODE_AREA_BYTES, true));
    emu_ram_mb = static_cast<int>(RAM_SIZE >> 20);
    if (!code_area || !rec_startup(RecRamBase{ram.data()}, RecCodeArea{code_area})) {
      std::fprintf(stderr, "The recompiler cannot start here.\n");
      std::exit(1);
    }
    uint8_t record[CPU_STATE_RECORD_SIZE];
    cpu_save_state(record);
    rec_load_state(record);
  }
#else
  (void)core;
#endif
}

GuestRun guest_run(Core core, const Loop& loop, double seconds) {
  auto reset = std::chrono::steady_clock::now();
  set_up(core, loop);
  uint64_t instructions = 0;
  std::optional<double> warm_up;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  for (uint32_t slice = 1;; ++slice) {
    cpu_slice_budget = SLICE_CYCLES;
#if RYT_BENCH_RECOMPILER
    if (core == Core::RECOMPILER) rec_run();
    else cpu_interp_run();
#else
    cpu_interp_run();
#endif
    instructions += cpu_slice_cycles / CYCLES_PER_INSTRUCTION;
    if (!warm_up && instructions >= WARM_UP_INSTRUCTIONS) warm_up = seconds_since(reset);
    if (slice % SLICES_TIMED) continue;
    elapsed = seconds_since(start);
    if (elapsed >= seconds) break;
  }
  return {instructions / elapsed / 1e6, instructions, warm_up};
}

// The best round's figure and the shortest warm-up of those that reached
// it.
void keep_best(GuestRun& best, const GuestRun& run) {
  if (!best.instructions) {
    best = run;
    return;
  }
  if (run.mips > best.mips) {
    best.mips = run.mips;
    best.instructions = run.instructions;
  }
  if (run.warm_up && (!best.warm_up || *run.warm_up < *best.warm_up)) best.warm_up = run.warm_up;
}

void print_run(const std::string& name, const GuestRun& run) {
  std::printf("%-22s %5.0f guest MIPS, ", (name + ":").c_str(), run.mips);
  if (run.warm_up) std::printf("warm-up %.1f ms (reset to 10 million instructions)\n", *run.warm_up * 1e3);
  else std::printf("no round reached 10 million instructions\n");
}

// The guest's inner loop as host instructions. The call must not land in
// the x86-64 red zone below the stack pointer, where the compiler may keep
// values.
#if defined(__x86_64__)
#define RYT_BENCH_SKIP_RED_ZONE "lea -128(%%rsp), %%rsp\n\t"
#define RYT_BENCH_RESTORE_RED_ZONE "lea 128(%%rsp), %%rsp\n\t"
#else
#define RYT_BENCH_SKIP_RED_ZONE
#define RYT_BENCH_RESTORE_RED_ZONE
#endif
void host_loop(uint32_t passes, uint32_t* memory) {
  uint32_t a = 0, b = 0, d = 0, s = 0;
  asm volatile(
      RYT_BENCH_SKIP_RED_ZONE
      "1:\n\t"
      "add %%ebx, %%eax\n\t"
      "xor %%eax, %%edx\n\t"
      "mov %%eax, (%[mem])\n\t"
      "mov 4(%[mem]), %%esi\n\t"
      "add $3, %%esi\n\t"
      "mov %%esi, 4(%[mem])\n\t"
      "call 2f\n\t"
      "dec %%ecx\n\t"
      "jnz 1b\n\t"
      "jmp 3f\n"
      "2:\n\t"
      "inc %%ebx\n\t"
      "and $0xFFFF, %%ebx\n\t"
      "ret\n"
      "3:\n\t"
      RYT_BENCH_RESTORE_RED_ZONE
      : "+a"(a), "+b"(b), "+c"(passes), "+d"(d), "+S"(s)
      : [mem] "D"(memory)
      : "memory", "cc");
}

double host_mips(double seconds) {
  uint32_t memory[2] = {};
  uint64_t passes = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    host_loop(HOST_BATCH, memory);
    passes += HOST_BATCH;
    elapsed = seconds_since(start);
  } while (elapsed < seconds);
  return passes * HOST_LOOP_INSTRUCTIONS / elapsed / 1e6;
}

// One loop on both cores, and on the host where asked, in turns.
struct Measured {
  GuestRun interpreter{};
  GuestRun recompiler{};
  double host = 0;
};

Measured measure(const Loop& loop, bool with_host) {
  Measured m;
  for (int round = 0; round < ROUNDS; ++round) {
    keep_best(m.interpreter, guest_run(Core::INTERPRETER, loop, ROUND_SECONDS));
#if RYT_BENCH_RECOMPILER
    keep_best(m.recompiler, guest_run(Core::RECOMPILER, loop, ROUND_SECONDS));
#endif
    if (with_host) m.host = std::max(m.host, host_mips(ROUND_SECONDS));
  }
  return m;
}

// "a x, b y, c z" of one figure per loop.
void print_per_loop(const double (&figures)[std::size(LOOPS)], const char* format) {
  for (size_t i = 0; i < std::size(LOOPS); ++i) {
    if (i) std::printf(", ");
    std::printf(format, figures[i]);
    std::printf(" %s", LOOPS[i].name);
  }
}

}  // namespace

// With an argument (a loop's: "flat", "paged" or "own-page", with "rec-"
// before it for the recompiler) only that guest run is measured, for
// profiling one path at a time; it also prints the guest instructions run,
// so that an instruction count of the whole program (callgrind) gives the
// host instructions per guest instruction.
int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  bool recompiler = only.rfind("rec-", 0) == 0;
  std::string mode = recompiler ? only.substr(4) : only;
  for (const Loop& loop : LOOPS) {
    if (mode != loop.argument) continue;
    GuestRun run = guest_run(recompiler ? Core::RECOMPILER : Core::INTERPRETER, loop, SECONDS);
    std::printf("%s: %.0f guest MIPS, %llu guest instructions\n", only.c_str(), run.mips,
                static_cast<unsigned long long>(run.instructions));
    return 0;
  }
  Measured runs[std::size(LOOPS)];
  for (size_t i = 0; i < std::size(LOOPS); ++i) runs[i] = measure(LOOPS[i], i == 0);
  double interpreter[std::size(LOOPS)];
  double host = runs[0].host;
  double host_ratio[std::size(LOOPS)];
  for (size_t i = 0; i < std::size(LOOPS); ++i) {
    print_run(std::string("interpreter ") + LOOPS[i].name, runs[i].interpreter);
    interpreter[i] = runs[i].interpreter.mips;
    host_ratio[i] = host / interpreter[i];
  }
#if RYT_BENCH_RECOMPILER
  double ratio[std::size(LOOPS)];
  double rec_host_ratio[std::size(LOOPS)];
  for (size_t i = 0; i < std::size(LOOPS); ++i) {
    print_run(std::string("recompiler ") + LOOPS[i].name, runs[i].recompiler);
    ratio[i] = runs[i].recompiler.mips / interpreter[i];
    rec_host_ratio[i] = host / runs[i].recompiler.mips;
  }
  std::printf("recompiler / interpreter: ");
  print_per_loop(ratio, "%.2f");
  std::printf("\n");
#endif
  std::printf("%.0f host MIPS (the same loop on the host)\n", host);
  std::printf("host / guest: interpreter ");
  print_per_loop(host_ratio, "%.1f");
#if RYT_BENCH_RECOMPILER
  std::printf("; recompiler ");
  print_per_loop(rec_host_ratio, "%.1f");
#endif
  std::printf("\n");
  return 0;
}
