// The state record, initialisation and the CPU reset.
#include "cpu/interp/cpu.h"

#include <algorithm>
#include <iterator>

#include "cpu/interp/dispatch.h"
#include "cpu/interp/flags.h"
#include "cpu/interp/instruction_bytes.h"
#include "cpu/interp/stack.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

// Holds the interpreter's global state and puts it into its power-on condition. Initialisation
// builds the dispatch tables first, stores the RAM pointer and then runs the reset, which can also
// be called alone later and leaves that pointer as it is.
InterpCpuState cpu;
uint32_t cpu_mode;
CpuIrqService cpu_irq_service = pic_service;

namespace {

constexpr uint32_t RESET_CS_SELECTOR = 0xFFFF;
// The selector times 16, as a real-mode load would give; with EIP 0 the first fetch is at 0xFFFF0.
constexpr uint32_t RESET_CS_BASE = 0xFFFF0;
constexpr uint32_t RESET_FLAGS_IMAGE = 0x0002;
// Every refetch bit and the "no interrupt check" bit; real mode, 16-bit,
// no paging.
constexpr uint32_t RESET_MODE = 0xFFFF1200;
constexpr int RESET_DEBUG_REGS = 4;  // DR4-DR7 keep their values

}  // namespace

void cpu_interp_init(uint8_t* ram_base, uint32_t cpu_type) {
  cpu_build_tables();
  cpu.ram_base = ram_base;
  cpu_interp_reset(cpu_type);
}

void cpu_set_ram_base(uint8_t* ram_base) { cpu.ram_base = ram_base; }

void cpu_interp_reset(uint32_t cpu_type) {
  cpu_select_486_opcodes(cpu_type & CPU_TYPE_486);

  std::fill(std::begin(cpu.gpr), std::end(cpu.gpr), 0);
  cpu.eip = 0;
  cpu.eip_start = 0;
  std::fill(std::begin(cpu.seg_selector), std::end(cpu.seg_selector), 0);
  std::fill(std::begin(cpu.seg_base), std::end(cpu.seg_base), 0);
  std::fill(std::begin(cpu.seg_limit), std::end(cpu.seg_limit), 0);
  std::fill(std::begin(cpu.seg_top), std::end(cpu.seg_top), 0);
  cpu.seg_selector[CPU_SEG_CS] = RESET_CS_SELECTOR;
  cpu.seg_base[CPU_SEG_CS] = RESET_CS_BASE;

  cpu_flags_load_image(RESET_FLAGS_IMAGE);
  // Goes through the setter because the string steps must follow DF: +1, +2, +4 here.
  cpu_set_df(0);
  cpu.flag_if = 0;
  cpu.flag_tf = 0;
  cpu.flag_nt = 0;
  cpu.flag_vm = 0;
  cpu.iopl = 0;
  cpu.cpl = 0;
  cpu.prev_cpl = 0;

  std::fill(std::begin(cpu.cr), std::end(cpu.cr), 0);
  std::fill(std::begin(cpu.test_reg), std::end(cpu.test_reg), 0);
  std::fill(cpu.debug_reg, cpu.debug_reg + RESET_DEBUG_REGS, 0);
  cpu.ldtr = 0;
  cpu.tr = 0;
  cpu.gdtr_limit = 0;
  cpu.gdtr_base = 0;
  cpu.idtr_limit = 0;
  cpu.idtr_base = 0;

  cpu.code_state = CPU_CODE_REAL;
  cpu.default_size = 0;
  cpu.prefix_count = 0;
  cpu.halt_adjust = 0;
  cpu.instr_length = 0;
  cpu.eip_mask = 0xFFFF;
  cpu.seg_index = CPU_SEG_DS;
  // Null is fine here: the refetch bits in RESET_MODE force the code pointer to be recomputed
  // before the first fetch.
  cpu.code_ptr = nullptr;
  cpu.code_window_end = nullptr;
  cpu.fetch_end = nullptr;
  cpu.code_phys = 0;
  cpu.saved_mode = RESET_MODE;
  // The live word is set along with the saved one, so both agree whether or not a slice is
  // running.
  cpu_mode = RESET_MODE;
  cpu_slice_cycles = 0;
  // Matches RESET_MODE, where CPU_MODE_STACK32 is clear.
  cpu_select_stack16();
}
