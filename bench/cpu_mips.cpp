// Interpreter speed: a loop of ALU, branch, memory and call/ret
// instructions in flat 32-bit guest code, run in slices for a while, beside
// the same loop run on the host in the same process. Prints
// "N guest MIPS", the host's figure and their ratio.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu/interp/cpu.h"
#include "cpu/interp/stack.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t RAM_SIZE = 0x400000;
constexpr uint32_t SLACK = 4;
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t STACK_TOP = 0x3F0000;
constexpr uint32_t CYCLES_PER_INSTRUCTION = 4;
constexpr uint32_t SLICE_CYCLES = 4 * 1000000;
constexpr double SECONDS = 2.0;
// Instructions of one pass of the host loop (the guest's inner loop).
constexpr uint64_t HOST_LOOP_INSTRUCTIONS = 12;
constexpr uint32_t HOST_BATCH = 10000000;

// At CODE, flat 32-bit:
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
}

// Protected mode with flat 4 GB segments, 32-bit code and stack, IF clear.
void enter_flat32() {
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
  cpu.eip = CODE;
  cpu.eip_start = CODE;
  cpu.saved_mode = CPU_MODE_PROTECTED | CPU_MODE_SIZE_BITS | CPU_MODE_STACK32 | CPU_MODE_NO_IRQ_CHECK |
                   CPU_MODE_REFETCH_BIT;
  cpu_select_stack32();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double guest_mips() {
  map_ram();
  std::memcpy(ram.data() + CODE, GUEST_LOOP, sizeof GUEST_LOOP);
  cpu_interp_init(ram.data(), 0);
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  enter_flat32();

  uint64_t instructions = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    cpu_slice_budget = SLICE_CYCLES;
    cpu_interp_run();
    instructions += cpu_slice_cycles / CYCLES_PER_INSTRUCTION;
    elapsed = seconds_since(start);
  } while (elapsed < SECONDS);
  return instructions / elapsed / 1e6;
}

// The guest's inner loop as host instructions.
void host_loop(uint32_t passes, uint32_t* memory) {
  uint32_t a = 0, b = 0, d = 0, s = 0;
  asm volatile(
      "1:\n\t"
      "add %%ebx, %%eax\n\t"
      "xor %%eax, %%edx\n\t"
      "mov %%eax, (%%edi)\n\t"
      "mov 4(%%edi), %%esi\n\t"
      "add $3, %%esi\n\t"
      "mov %%esi, 4(%%edi)\n\t"
      "call 2f\n\t"
      "dec %%ecx\n\t"
      "jnz 1b\n\t"
      "jmp 3f\n"
      "2:\n\t"
      "inc %%ebx\n\t"
      "and $0xFFFF, %%ebx\n\t"
      "ret\n"
      "3:\n"
      : "+a"(a), "+b"(b), "+c"(passes), "+d"(d), "+S"(s)
      : "D"(memory)
      : "memory", "cc");
}

double host_mips() {
  uint32_t memory[2] = {};
  uint64_t passes = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    host_loop(HOST_BATCH, memory);
    passes += HOST_BATCH;
    elapsed = seconds_since(start);
  } while (elapsed < SECONDS);
  return passes * HOST_LOOP_INSTRUCTIONS / elapsed / 1e6;
}

}  // namespace

int main() {
  double guest = guest_mips();
  std::printf("%.0f guest MIPS\n", guest);
  double host = host_mips();
  std::printf("%.0f host MIPS (the same loop on the host)\n", host);
  std::printf("host / guest: %.1f\n", host / guest);
  return 0;
}
