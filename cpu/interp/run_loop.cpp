// The run loop: one slice of instructions, the code pointer, the completion
// step, the interrupt check and the hardware interrupt entry.
#include <algorithm>

#include "cpu/interp/cpu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/interp.h"
#include "cpu/interp/memory_access.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t CYCLES_PER_INSTRUCTION = 4;

inline const uint8_t* advance(const uint8_t* p, int32_t by) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(by));
}

// EIP and the code position move by instr_length. Leaving the 4 KB page
// (either way) ORs the carry into the refetch bits; so does a wrap of EIP
// by its mask, after which the code position no longer follows CS:EIP.
inline void complete_instruction() {
  int32_t length = cpu.instr_length;
  uint32_t next = cpu.eip + static_cast<uint32_t>(length);
  uint32_t eip = next & cpu.eip_mask;
  cpu_mode |= ((cpu.code_phys & CPU_PAGE_OFFSET_MASK) + static_cast<uint32_t>(length)) & CPU_MODE_REFETCH;
  if (eip != next) cpu_mode |= CPU_MODE_REFETCH_BIT;
  cpu.eip = eip;
  cpu.eip_start = eip;
  cpu.code_ptr = advance(cpu.code_ptr, length);
  cpu.code_phys += static_cast<uint32_t>(length);
  cpu.seg_index = CPU_SEG_DS;
}

// What the abandoned handlers and prefixes would have restored.
inline void after_unwind() {
  cpu.prefix_count = 0;
  cpu_mode = (cpu_mode & ~(CPU_MODE_SIZE_BITS | CPU_MODE_SEG_OVERRIDE)) | cpu.default_size;
}

}  // namespace

// Code is read in place up to the end of the host bytes behind CS:EIP
// (mem_host_span) and, under paging, never past the 4 KB page; without
// paging an instruction that starts in the page may run up to a window
// beyond its end. The page-table entry must be present; the CS limit is
// not tested here.
void cpu_refetch_code_pointer() {
  uint32_t linear = cpu.seg_base[CPU_SEG_CS] + cpu.eip;
  uint32_t phys;
  uint32_t room;
  if (cpu_mode & CPU_MODE_PAGING) {
    phys = cpu_translate(linear, CPU_PF_READ);
    room = CPU_PAGE_SIZE - (phys & CPU_PAGE_OFFSET_MASK);
  } else {
    phys = linear;
    room = CPU_PAGE_SIZE - (phys & CPU_PAGE_OFFSET_MASK) + CPU_FETCH_WINDOW;
  }
  cpu.code_phys = phys;
  cpu.code_ptr = mem_host_ptr(phys);
  cpu.code_window_end = cpu.code_ptr + std::min(mem_host_span(phys), room);
}

void cpu_interp_run() {
  cpu_mode = (cpu.saved_mode | CPU_MODE_NO_IRQ_CHECK) & pic_cpu_mode_mask;
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  cpu_slice_cycles = 0;
  do {
    try {
      if (cpu_mode & CPU_MODE_REFETCH) cpu_refetch_code_pointer();
      cpu_mode &= CPU_MODE_KEEP_MASK;
      cpu.fetch_end = cpu.code_window_end;
      const uint8_t* code = cpu_fetch_ensure(cpu.code_ptr);
      CpuOpcodeTable[*code](code);
    } catch (const CpuFaultUnwind&) {
      after_unwind();
    }
    complete_instruction();
    if (!(cpu_mode & (CPU_MODE_IRQ_SHADOW | CPU_MODE_NO_IRQ_CHECK))) {
      cpu_mode |= CPU_MODE_NO_IRQ_CHECK;
      if (cpu.flag_if) cpu_irq_service();
    }
    cpu_slice_cycles += CYCLES_PER_INSTRUCTION;
    // The budget is read again after every instruction: a handler that arms
    // an earlier event lowers it.
  } while (cpu_slice_cycles < cpu_slice_budget);
  cpu.saved_mode = cpu_mode;
  cpu_publish_registers();
  io_update_us_counter();
}

// The entry runs inside the interrupt controller's service, which must
// finish its bookkeeping: a fault raised while the interrupt is delivered
// has been delivered itself, at the interrupted instruction, and is not
// unwound past this point. The result tells the controller whether the
// interrupt was delivered (0: it stays requested).
int cpu_irq_entry(uint32_t vector) {
  if (cpu.halt_adjust) {
    // The return address of an interrupted HLT is the instruction after it.
    cpu.eip = (cpu.eip + 1) & cpu.eip_mask;
    cpu.halt_adjust = 0;
    cpu_mode |= CPU_MODE_REFETCH_BIT;
  }
  cpu.eip_start = cpu.eip;
  try {
    cpu_raise_interrupt(vector);
  } catch (const CpuFaultUnwind&) {
    after_unwind();
    cpu.eip_start = cpu.eip;
    return 0;
  }
  cpu.eip_start = cpu.eip;
  return 1;
}

void cpu_interp_request_irq_check() { cpu_mode &= ~CPU_MODE_NO_IRQ_CHECK; }
