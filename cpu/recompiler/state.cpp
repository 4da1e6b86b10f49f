// The state block and the CPU state record: the save, the careful load and
// the monitor's read-out, in the interpreter's record layout (one layout
// for both cores, so a state saved under one loads under the other).
#include "cpu/recompiler/state.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "cpu/interp/cpu.h"
#include "cpu/interp/descriptor.h"
#include "cpu/interp/state_record.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/recompiler.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state_layout.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/task_switch.h"

RecompilerState rec_state;

static_assert(offsetof(RecompilerState, run_flags) == REC_OFF_RUN_FLAGS);
static_assert(offsetof(RecompilerState, eip) == REC_OFF_EIP);
static_assert(offsetof(RecompilerState, code_phys) == REC_OFF_CODE_PHYS);
static_assert(offsetof(RecompilerState, eip_mask) == REC_OFF_EIP_MASK);
static_assert(offsetof(RecompilerState, flag_image) == REC_OFF_FLAG_IMAGE);
static_assert(offsetof(RecompilerState, run_frame) == REC_OFF_RUN_FRAME);
static_assert(offsetof(RecompilerState, ram_base) == REC_OFF_RAM_BASE);
static_assert(offsetof(RecompilerState, port_read_table) == REC_OFF_PORT_READ_TABLE);
static_assert(offsetof(RecompilerState, regs) == REC_OFF_REGS);
static_assert(offsetof(RecompilerState, seg_base) == REC_OFF_SEG_BASE);
static_assert(offsetof(RecompilerState, seg_limit) == REC_OFF_SEG_LIMIT);
static_assert(offsetof(RecompilerState, cache_base) == REC_OFF_CACHE_BASE);
static_assert(offsetof(RecompilerState, thunk_eip) == REC_OFF_THUNK_EIP);
static_assert(offsetof(RecompilerState, thunk_flags) == REC_OFF_THUNK_FLAGS);
static_assert(offsetof(RecompilerState, in_companion) == REC_OFF_IN_COMPANION);
static_assert(offsetof(RecompilerState, raise_resume) == REC_OFF_RAISE_RESUME);
static_assert(offsetof(RecompilerState, leave_ticket) == REC_OFF_LEAVE_TICKET);
// The byte fields sit where the described layout has them.
static_assert(offsetof(RecompilerState, prefix_length) + 4 == offsetof(RecompilerState, block_cycles));
static_assert(offsetof(RecompilerState, iopl) + 2 == offsetof(RecompilerState, cpl));
static_assert(offsetof(RecompilerState, cr) + 16 == offsetof(RecompilerState, cr) + 4 * 4);
// The mode bits a record carries are the interpreter's too.
static_assert(REC_MODE_SAVED == CPU_RECORD_MODE_BITS);
static_assert(REC_FLAG_IMAGE_MASK == CPU_RECORD_FLAG_BITS);

namespace {

// The fields that pass between the record and a state block as they are,
// each through copy(record's field, state block's field).
template <typename State, typename Copy>
void each_plain_field(CpuRecordFields& f, State& s, Copy copy) {
  copy(f.gpr, s.regs);
  copy(f.selectors, s.selectors);
  copy(f.bases, s.seg_base);
  copy(f.limits, s.seg_limit);
  copy(f.cr, s.cr);
  copy(f.vm, s.v86);
  copy(f.test_regs, s.test_regs);
  copy(f.debug_regs, s.debug_regs);
  copy(f.ldtr, s.ldtr);
  copy(f.tr, s.tr);
  copy(f.gdtr_limit, s.gdtr_limit);
  copy(f.gdtr_base, s.gdtr_base);
  copy(f.idtr_limit, s.idtr_limit);
  copy(f.idtr_base, s.idtr_base);
  copy(f.tf, s.tf);
  copy(f.eip, s.eip);
  copy(f.iopl, s.iopl);
  copy(f.cpl, s.cpl);
  copy(f.prev_cpl, s.prev_cpl);
  copy(f.nt, s.nt);
  copy(f.df, s.df);
  copy(f.eip_mask, s.eip_mask);
  copy(f.code_state, s.code_size_state);
  copy(f.default_size, s.default_size);
  copy(f.halt, s.halted);
}

// A state block as the record's fields; the flags are left to the caller.
CpuRecordFields fields(const RecompilerState& s = rec_state) {
  CpuRecordFields f{};
  each_plain_field(f, s, [](auto& record, const auto& block) { cpu_record_copy(record, block); });
  f.if_flag = s.run_flags & REC_RUN_IF;
  f.mode = s.mode;
  f.code_phys = s.code_phys;
  return f;
}

// The state block as a slice left it. Publishing is a plain copy, because
// it happens at every slice's end and the monitor reads far more seldom:
// the reader makes the record from it.
static_assert(std::is_trivially_copyable_v<RecompilerState>);
std::mutex snapshot_mutex;
RecompilerState snapshot;

}  // namespace

void rec_publish_registers() {
  std::lock_guard<std::mutex> lock(snapshot_mutex);
  snapshot = rec_state;
}

int rec_get_registers(uint8_t* record) {
  RecompilerState published;
  {
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    published = snapshot;
  }
  CpuRecordFields f = fields(published);
  f.flags = rec_eflags_of(published);
  std::memset(record, 0, CPU_STATE_RECORD_SIZE);
  cpu_record_write_readout(f, record);
  return 0;
}

int rec_save_state(uint8_t* record) {
  RecompilerState& s = rec_state;
  s.run_flags &= ~REC_RUN_IRQ_CHECK;
  s.mode &= ~REC_MODE_TRANSIENT;
  // The flag image keeps bit 1; the host's IF bit is not the guest's.
  CpuRecordFields f = fields();
  f.flags = s.flag_image;
  std::memset(record, 0, CPU_STATE_RECORD_SIZE);
  cpu_record_write(f, record);
  return 0;
}

// Every field is brought into its legal range and every reference is found
// again from guest values: a crafted record sets nothing the core could not
// have reached itself, and no stored word becomes a host pointer.
int rec_load_state(const uint8_t* record) {
  RecompilerState& s = rec_state;
  CpuRecordFields f = cpu_record_read(record);
  each_plain_field(f, s, [](const auto& record_field, auto& block) { cpu_record_copy(block, record_field); });
  s.eip_instr = s.eip;
  // The flag image keeps the guest's bits and takes the host's constant
  // ones: nothing else of a loaded word reaches the host's flags.
  s.flag_image = f.flags | REC_HOST_FLAG_BITS;
  s.host_flag_bits = REC_HOST_FLAG_BITS;
  s.privilege_spare = 0;
  for (int32_t i = 0; i < 3; ++i) s.string_step[i] = (s.df ? -1 : 1) * (1 << i);
  s.run_flags = f.if_flag ? REC_RUN_IF : 0;
  s.mode = f.mode | REC_MODE_REFETCH;
  s.prefix_length = 0;
  s.in_companion = 0;
  rec_update_flat_data();

  // The references, found again through the loaded translation.
  rec_locate_page_directory();
  s.gdt_host = rec_page_translate(s.gdtr_base);
  s.idt_host = rec_page_translate(s.idtr_base);
  s.ldt_desc_host = s.gdt_host + (s.ldtr & CPU_SELECTOR_INDEX_MASK);
  s.tss_host = s.tss_limit = s.io_bitmap_host = 0;
  s.tss32 = 1;
  rec_locate_task(s.tr);
  rec_locate_segment_tops();
  if (s.mode & REC_MODE_STACK32) {
    rec_select_stack32();
  } else {
    rec_select_stack16();
  }
  rec_select_stack_direct(!(s.mode & REC_MODE_PG));
  rec_stack_tlb_flush();
  s.code_phys = rec_linear_to_phys(s.eip);
  rec_publish_registers();
  return 0;
}
