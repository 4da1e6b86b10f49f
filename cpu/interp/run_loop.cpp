// The run loop: one slice of instructions, the code pointer, the completion
// step, the interrupt check and the hardware interrupt entry.
#include <algorithm>

#include "cpu/interp/cpu.h"
#include "cpu/interp/dispatch.h"
#include "cpu/interp/in_line_ops.h"
#include "cpu/interp/interp.h"
#include "cpu/interp/memory_access.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t CYCLES_PER_INSTRUCTION = 4;
// Closer than this to the end of the code window an instruction, its
// prefixes included, may need the page-end assembly.
constexpr intptr_t NEAR_WINDOW_END = CPU_FETCH_WINDOW + CPU_MAX_INSTRUCTION_LENGTH;

inline const uint8_t* advance(const uint8_t* p, int32_t by) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(by));
}

// What the loop keeps in registers across instructions: the code window
// (the current instruction's host byte, where its 4 KB page starts in host
// and physical memory, the end of the bytes that may be read in place),
// EIP's mask and the cycle budget. They are loaded again whenever a refetch
// bit is set (after a transfer, a page carry or a delivery) and after
// CPU_MODE_RELOAD (a port access or a memory handler other than plain RAM,
// which may have armed an earlier event). code_ptr and code_phys are stored
// back only where someone reads them: the page-end assembly, and the
// read-out at the end of the slice.
//
// [run_start, run_start + run_span) is where the next instruction may start
// for the short completion: in the current page, read in place, and (for
// 16-bit code) without wrapping EIP. Anywhere else, or with any mode bit
// that asks for work between instructions, the full completion runs.
struct LoopLocals {
  const uint8_t* code;
  uintptr_t page_start;
  uint32_t page_phys;
  const uint8_t* window_end;
  uintptr_t in_place_end;  // an instruction that starts below needs no assembly
  uint32_t eip_mask;
  uint32_t budget;
  uintptr_t run_start;
  uintptr_t run_span;

  uint32_t phys() const { return page_phys + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code) - page_start); }
};

inline void load_locals(LoopLocals& l) {
  uint32_t offset = cpu.code_phys & CPU_PAGE_OFFSET_MASK;
  l.code = cpu.code_ptr;
  l.page_start = reinterpret_cast<uintptr_t>(cpu.code_ptr) - offset;
  l.page_phys = cpu.code_phys - offset;
  l.window_end = cpu.code_window_end;
  l.in_place_end = reinterpret_cast<uintptr_t>(cpu.code_window_end) - NEAR_WINDOW_END;
  l.eip_mask = cpu.eip_mask;
  l.budget = cpu_slice_budget;
}

// EIP and the code position move by instr_length. Leaving the 4 KB page
// (either way) requests a refetch; so does a wrap of EIP by its mask, after
// which the code position no longer follows CS:EIP. Then the interrupt check
// and the cycle charge; true when the slice is over.
inline bool complete_instruction(LoopLocals& l, uint32_t& mode) {
  int32_t length = cpu.instr_length;
  uint32_t next = cpu.eip + static_cast<uint32_t>(length);
  l.code = advance(l.code, length);
  uintptr_t page_offset = reinterpret_cast<uintptr_t>(l.code) - l.page_start;
  if ((mode & (CPU_MODE_REFETCH | CPU_MODE_RELOAD)) || page_offset >= CPU_PAGE_SIZE) [[unlikely]] {
    // A transfer may have changed the code size as well.
    mode |= CPU_MODE_REFETCH_BIT;
    l.eip_mask = cpu.eip_mask;
    l.budget = cpu_slice_budget;
  }
  uint32_t eip = next & l.eip_mask;
  if (eip != next) [[unlikely]] mode |= CPU_MODE_REFETCH_BIT;
  cpu.eip = eip;
  cpu.eip_start = eip;
  cpu.seg_index = CPU_SEG_DS;
  if (!(mode & (CPU_MODE_IRQ_SHADOW | CPU_MODE_NO_IRQ_CHECK))) [[unlikely]] {
    mode |= CPU_MODE_NO_IRQ_CHECK;
    if (cpu.flag_if) {
      cpu_mode = mode;
      cpu_irq_service();
      mode = cpu_mode;
      l.budget = cpu_slice_budget;
    }
  }
  uint32_t cycles = cpu_slice_cycles + CYCLES_PER_INSTRUCTION;
  cpu_slice_cycles = cycles;
  if (cycles < l.budget) [[likely]] return false;
  cpu_mode = mode & ~(CPU_MODE_RELOAD | CPU_MODE_FULL_COMPLETION);
  cpu.code_ptr = l.code;
  cpu.code_phys = l.phys();
  return true;
}

// The range of the short completion, from the current instruction (EIP
// and the code position move together inside it).
inline void set_run_range(LoopLocals& l) {
  intptr_t offset = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(l.code) - l.page_start);
  intptr_t low = 0;
  intptr_t high = std::min<intptr_t>(CPU_PAGE_SIZE, static_cast<intptr_t>(l.in_place_end - l.page_start));
  if (l.eip_mask != 0xFFFFFFFF) {
    intptr_t eip_zero = offset - static_cast<intptr_t>(cpu.eip);
    low = std::max<intptr_t>(low, eip_zero);
    high = std::min<intptr_t>(high, eip_zero + static_cast<intptr_t>(l.eip_mask) + 1);
  }
  l.run_start = l.page_start + static_cast<uintptr_t>(low);
  l.run_span = high > low ? static_cast<uintptr_t>(high - low) : 0;
}

// Any mode bit outside the kept ones sends the instruction through the full
// completion; a pending interrupt check sets one of them
// (CPU_MODE_FULL_COMPLETION).
constexpr uint32_t SHORT_COMPLETION_BLOCKERS = ~CPU_MODE_KEEP_MASK;

// The short completion: instructions run one after the other as long as
// each stays in the run range [run_base, run_base + run_span), the mode
// word asks for nothing and the budget is not reached. Starts after the
// instruction at `position` has run; returns the position, from run_base,
// of the last one that ran, which the full completion then finishes: on
// return cpu.eip and cpu.instr_length are that instruction's and
// cpu_slice_cycles does not yet count it.
//
// The position is kept relative to the run range, so that one unsigned
// compare tests both its ends; EIP moves with it. EIP, the cycles and the
// length stay in registers and are stored for the handlers, which change
// them only together with a mode bit that ends this loop (a transfer,
// CPU_MODE_RELOAD, or CPU_MODE_FULL_COMPLETION for a repeated string
// instruction). The instructions of in_line_ops.h run without a handler
// and without those stores. A function of its own, so that what it keeps
// fits the registers that survive a call.
//
// The operand size of every instruction it dispatches is the code's own:
// a prefixed instruction goes back to it when it ends, and the code size
// changes only with a transfer, which ends this loop. So the table of that
// size is fixed for the whole loop: one copy per size, each calling through
// its table at a fixed address, which leaves a register free for the rest.
//
// Dispatch is threaded: every in-line instruction ends with its own copy of
// the step to the next one (RYT_NEXT), a jump through `dispatch`, whose
// entries lead to the in-line bodies or to the handler call.
template <bool Size32>
[[gnu::noinline, gnu::flatten, gnu::optimize("no-tree-slp-vectorize", "no-gcse")]] uintptr_t short_run(
    const uint8_t* run_base, uintptr_t position, uintptr_t run_span, uint32_t budget) {
  constexpr unsigned BITS = Size32 ? 32 : 16;
  const CpuOpHandler* table = Size32 ? CpuOpcodeTable32 : CpuOpcodeTable;
  struct DispatchTable {
    const void* entry[256];
  };
  // Filled once (a guarded static: a second thread waits for the first).
  static const DispatchTable dispatch_table = ({
    DispatchTable table;
    for (const void*& entry : table.entry) entry = &&handler;
#define RYT_ENTRY(nn) table.entry[0x##nn] = &&in_line_##nn;
    CPU_IN_LINE_OPCODES(RYT_ENTRY)
#undef RYT_ENTRY
    table;
  });
  const void* const* dispatch = dispatch_table.entry;
  // The first instruction may have asked for anything, EIP included.
  if (cpu_mode & SHORT_COMPLETION_BLOCKERS) [[unlikely]] return position;
  const uint32_t eip_base = cpu.eip - static_cast<uint32_t>(position);
  // The budget as the instructions that may still start: the k-th from
  // here may while cycles + 4k < budget. After one has started, `left`
  // more may, and the cycles so far are cycles_end - 4 x left.
  const uint32_t cycles = cpu_slice_cycles;
  const int32_t allowed =
      budget > cycles ? static_cast<int32_t>((budget - cycles - 1) / CYCLES_PER_INSTRUCTION) : 0;
  const uint32_t cycles_end = cycles + static_cast<uint32_t>(allowed) * CYCLES_PER_INSTRUCTION;
  int32_t left = allowed;
  int32_t length = cpu.instr_length;
  const uint8_t* at;
  // Where the instruction that ran last ends (or jumps to).
  uintptr_t next;

// The slice-end path is written out at each exit, so that nothing is kept
// for a shared one along the hot path; the cycles so far are cycles_end -
// 4 x `still`.
#define RYT_EXIT(still)                                                                  \
  {                                                                                      \
    /* Opaque, so that the compiler does not compute EIP ahead on the hot path. */       \
    uintptr_t last = position;                                                           \
    asm volatile("" : "+r"(last));                                                       \
    cpu.eip = eip_base + static_cast<uint32_t>(last);                                    \
    cpu.instr_length = static_cast<int32_t>(next - position);                            \
    cpu_slice_cycles = cycles_end - static_cast<uint32_t>(still) * CYCLES_PER_INSTRUCTION; \
    return position;                                                                     \
  }

#define RYT_NEXT                                                              \
  next = position + static_cast<uintptr_t>(static_cast<intptr_t>(length));  \
  if (next >= run_span) [[unlikely]] RYT_EXIT(left)                         \
  if (--left < 0) [[unlikely]] RYT_EXIT(0)                                  \
  position = next;                                                          \
  at = run_base + position;                                                 \
  goto* dispatch[*at];

  RYT_NEXT

#define RYT_BODY(nn)                                                                         \
  in_line_##nn:                                                                              \
  if (!cpu_run_in_line<BITS>(0x##nn, at, length, eip_base + static_cast<uint32_t>(position))) \
      [[unlikely]] goto handler;                                                             \
  RYT_NEXT
  CPU_IN_LINE_OPCODES(RYT_BODY)
#undef RYT_BODY

handler : {
  uint32_t eip = eip_base + static_cast<uint32_t>(position);
  cpu.eip = eip;
  cpu.eip_start = eip;
  cpu.seg_index = CPU_SEG_DS;
  cpu_slice_cycles = cycles_end - static_cast<uint32_t>(left) * CYCLES_PER_INSTRUCTION;
  table[*at](at);
  // A handler that asked for something may have moved EIP itself.
  if (cpu_mode & SHORT_COMPLETION_BLOCKERS) [[unlikely]] return position;
  length = cpu.instr_length;
}
  RYT_NEXT
#undef RYT_NEXT
#undef RYT_EXIT
}

// Instructions until the budget is used. A fault unwinds out of it; the
// caller then enters again with `resume`, which completes the abandoned
// instruction first (its code position is derived again from CS:EIP).
//
// The inner loop is the common case: the instruction stayed in the run
// range, the mode word asks for nothing and the budget is not reached, so
// the completion is EIP and the code position moved by the length, the
// per-instruction fields reset and the cycles charged. Everything else
// leaves it before committing anything and goes through
// complete_instruction.
void run_instructions(bool resume) {
  uint32_t mode = cpu_mode;
  LoopLocals l;
  load_locals(l);
  if (resume && complete_instruction(l, mode)) return;
  for (;;) {
    if (mode & CPU_MODE_REFETCH) [[unlikely]] {
      cpu_mode = mode;
      cpu_refetch_code_pointer();
      load_locals(l);
      cpu.fetch_end = l.window_end;
    }
    mode &= CPU_MODE_KEEP_MASK;
    // A check held back by an interrupt shadow, or pending from the slice
    // start, runs after this instruction.
    if (!(mode & CPU_MODE_NO_IRQ_CHECK)) mode |= CPU_MODE_FULL_COMPLETION;
    cpu_mode = mode;
    set_run_range(l);
    const uint8_t* code = l.code;
    if (reinterpret_cast<uintptr_t>(code) < l.in_place_end) [[likely]] {
      cpu_opcode_table()[*code](code);
    } else {
      cpu.code_phys = l.phys();
      const uint8_t* assembled = cpu_fetch_ensure(code);
      cpu_opcode_table()[*assembled](assembled);
      cpu.fetch_end = l.window_end;
    }
    const uint8_t* run_base = reinterpret_cast<const uint8_t*>(l.run_start);
    uintptr_t position = static_cast<uintptr_t>(code - run_base);
    uintptr_t end = (cpu_mode & CPU_MODE_OPSIZE32) ? short_run<true>(run_base, position, l.run_span, l.budget)
                                                   : short_run<false>(run_base, position, l.run_span, l.budget);
    l.code = run_base + end;
    mode = cpu_mode;
    if (complete_instruction(l, mode)) return;
  }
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

// A check still pending in the saved mode word (an STI, MOV SS or POP SS
// ended the previous slice and held it back) runs after the first
// instruction of this slice, as one armed by the controller does.
void cpu_interp_run() {
  cpu_mode = cpu.saved_mode & pic_cpu_mode_mask;
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  cpu_slice_cycles = 0;
  bool resume = false;
  for (;;) {
    try {
      run_instructions(resume);
      break;
    } catch (const CpuFaultUnwind&) {
      after_unwind();
      cpu_mode |= CPU_MODE_REFETCH_BIT;
      resume = true;
    }
  }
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
    // The return address of an interrupted HLT is the instruction after it,
    // prefixes included.
    cpu.eip = (cpu.eip + cpu.halt_adjust) & cpu.eip_mask;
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

void cpu_interp_request_irq_check() { cpu_arm_irq_check(); }
