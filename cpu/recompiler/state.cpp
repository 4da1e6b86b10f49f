// The state block and the CPU state record: the save, the careful load and
// the monitor's read-out, in the interpreter's record layout (one layout
// for both cores, so a state saved under one loads under the other).
#include "cpu/recompiler/state.h"

#include <cstddef>
#include <cstring>
#include <mutex>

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
static_assert(offsetof(RecompilerState, cache_base) == REC_OFF_CACHE_BASE);
static_assert(offsetof(RecompilerState, thunk_eip) == REC_OFF_THUNK_EIP);
static_assert(offsetof(RecompilerState, thunk_flags) == REC_OFF_THUNK_FLAGS);
static_assert(offsetof(RecompilerState, in_companion) == REC_OFF_IN_COMPANION);
static_assert(offsetof(RecompilerState, raise_resume) == REC_OFF_RAISE_RESUME);
static_assert(offsetof(RecompilerState, ram_size) == REC_OFF_RAM_SIZE);
static_assert(offsetof(RecompilerState, ram_direct_limit) == REC_OFF_RAM_DIRECT_LIMIT);
// The byte fields sit where the described layout has them.
static_assert(offsetof(RecompilerState, prefix_length) + 4 == offsetof(RecompilerState, block_cycles));
static_assert(offsetof(RecompilerState, iopl) + 2 == offsetof(RecompilerState, cpl));
static_assert(offsetof(RecompilerState, prev_class) + 4 == offsetof(RecompilerState, cur_class));
static_assert(offsetof(RecompilerState, cr) + 16 == offsetof(RecompilerState, cr) + 4 * 4);
// The mode bits a record carries are the interpreter's too.
static_assert(REC_MODE_SAVED == CPU_RECORD_MODE_BITS);
static_assert(REC_FLAG_IMAGE_MASK == CPU_RECORD_FLAG_BITS);

namespace {

// The state block as the record's fields; the flags are left to the caller.
CpuRecordFields fields() {
  const RecompilerState& s = rec_state;
  CpuRecordFields f{};
  std::memcpy(f.gpr, s.regs, sizeof f.gpr);
  std::memcpy(f.selectors, s.selectors, sizeof f.selectors);
  std::memcpy(f.bases, s.seg_base, sizeof f.bases);
  std::memcpy(f.limits, s.seg_limit, sizeof f.limits);
  std::memcpy(f.cr, s.cr, sizeof f.cr);
  f.vm = s.v86;
  std::memcpy(f.test_regs, s.test_regs, sizeof f.test_regs);
  std::memcpy(f.debug_regs, s.debug_regs, sizeof f.debug_regs);
  f.ldtr = s.ldtr;
  f.tr = s.tr;
  f.gdtr_limit = s.gdtr_limit;
  f.gdtr_base = s.gdtr_base;
  f.idtr_limit = s.idtr_limit;
  f.idtr_base = s.idtr_base;
  f.tf = s.tf;
  f.eip = s.eip;
  f.iopl = s.iopl;
  f.cpl = s.cpl;
  f.prev_cpl = s.prev_cpl;
  f.nt = s.nt;
  f.df = s.df;
  f.if_flag = s.run_flags & REC_RUN_IF;
  f.eip_mask = s.eip_mask;
  f.code_state = s.code_size_state;
  f.mode = s.mode;
  f.default_size = s.default_size;
  f.halt = s.halted;
  f.code_phys = s.code_phys;
  return f;
}

std::mutex snapshot_mutex;
uint8_t snapshot[CPU_STATE_RECORD_SIZE];
// Filled by the publishing thread only.
uint8_t publish_buffer[CPU_STATE_RECORD_SIZE];

// The read-out of the live state.
void read_out(uint8_t* record) {
  CpuRecordFields f = fields();
  f.flags = rec_get_eflags();
  cpu_record_write_readout(f, record);
}

}  // namespace

void rec_publish_registers() {
  read_out(publish_buffer);
  std::lock_guard<std::mutex> lock(snapshot_mutex);
  std::memcpy(snapshot, publish_buffer, CPU_STATE_RECORD_SIZE);
}

int rec_get_registers(uint8_t* record) {
  std::lock_guard<std::mutex> lock(snapshot_mutex);
  std::memcpy(record, snapshot, CPU_STATE_RECORD_SIZE);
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
  const CpuRecordFields f = cpu_record_read(record);
  std::memcpy(s.regs, f.gpr, sizeof s.regs);
  std::memcpy(s.selectors, f.selectors, sizeof s.selectors);
  std::memcpy(s.seg_base, f.bases, sizeof s.seg_base);
  std::memcpy(s.seg_limit, f.limits, sizeof s.seg_limit);
  std::memcpy(s.cr, f.cr, sizeof s.cr);
  s.v86 = f.vm;
  std::memcpy(s.test_regs, f.test_regs, sizeof s.test_regs);
  std::memcpy(s.debug_regs, f.debug_regs, sizeof s.debug_regs);
  s.ldtr = f.ldtr;
  s.tr = f.tr;
  s.gdtr_limit = f.gdtr_limit;
  s.gdtr_base = f.gdtr_base;
  s.idtr_limit = f.idtr_limit;
  s.idtr_base = f.idtr_base;
  s.tf = f.tf;

  s.eip_mask = f.eip_mask;
  s.eip = f.eip;
  s.eip_instr = s.eip;
  // The flag image keeps the guest's bits and takes the host's constant
  // ones: nothing else of a loaded word reaches the host's flags.
  s.flag_image = f.flags | REC_HOST_FLAG_BITS;
  s.host_flag_bits = REC_HOST_FLAG_BITS;
  s.iopl = f.iopl;
  s.privilege_spare = 0;
  s.cpl = f.cpl;
  s.prev_cpl = f.prev_cpl;
  s.nt = f.nt;
  s.df = f.df;
  for (int32_t i = 0; i < 3; ++i) s.string_step[i] = (s.df ? -1 : 1) * (1 << i);
  s.run_flags = f.if_flag ? REC_RUN_IF : 0;
  s.code_size_state = f.code_state;
  s.mode = f.mode | REC_MODE_REFETCH;
  s.default_size = f.default_size;
  s.halted = f.halt;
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
