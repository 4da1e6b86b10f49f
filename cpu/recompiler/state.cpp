// The state block and the CPU state record: the save, the careful load and
// the monitor's read-out, in the interpreter's record layout (one layout
// for both cores, so a state saved under one loads under the other).
#include "cpu/recompiler/state.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "cpu/interp/cpu.h"
#include "cpu/interp/descriptor.h"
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
static_assert(offsetof(RecompilerState, leave_ticket) == REC_OFF_LEAVE_TICKET);
// The byte fields sit where the described layout has them.
static_assert(offsetof(RecompilerState, prefix_length) + 4 == offsetof(RecompilerState, block_cycles));
static_assert(offsetof(RecompilerState, iopl) + 2 == offsetof(RecompilerState, cpl));
static_assert(offsetof(RecompilerState, prev_class) + 4 == offsetof(RecompilerState, cur_class));
static_assert(offsetof(RecompilerState, cr) + 16 == offsetof(RecompilerState, cr) + 4 * 4);

namespace {

// The privilege word: IOPL in byte 0, CPL in byte 2, the CPL before the
// last far transfer in byte 3.
constexpr uint32_t PRIVILEGE_CPL_SHIFT = 16;
constexpr uint32_t PRIVILEGE_PREV_CPL_SHIFT = 24;
constexpr uint32_t PRIVILEGE_LEVEL_MASK = 3;
constexpr uint32_t MAX_HALT_LENGTH = 15;

void put_words(uint8_t* record, uint32_t offset, const uint32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) cpu_record_set_word(record, offset + 4 * i, values[i]);
}

void get_words(const uint8_t* record, uint32_t offset, uint32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) values[i] = cpu_record_word(record, offset + 4 * i);
}

// Words 0x000-0x0F8, the same in a save and in a read-out. The task
// segment's references have no meaning in a file and are written as 0.
void put_registers_and_tables(uint8_t* record) {
  const RecompilerState& s = rec_state;
  put_words(record, CPU_RECORD_GPR, s.regs, 8);
  put_words(record, CPU_RECORD_SELECTORS, s.selectors, 8);
  put_words(record, CPU_RECORD_BASES, s.seg_base, 8);
  put_words(record, CPU_RECORD_LIMITS, s.seg_limit, 8);
  put_words(record, CPU_RECORD_CR, s.cr, 5);
  cpu_record_set_word(record, CPU_RECORD_VM, s.v86);
  cpu_record_set_word(record, CPU_RECORD_TSS_REF, 0);
  cpu_record_set_word(record, CPU_RECORD_IO_BITMAP_REF, 0);
  put_words(record, CPU_RECORD_TEST_REGS, s.test_regs, 8);
  put_words(record, CPU_RECORD_DEBUG_REGS, s.debug_regs, 8);
  cpu_record_set_word(record, CPU_RECORD_LDTR, s.ldtr);
  cpu_record_set_word(record, CPU_RECORD_TR, s.tr);
  cpu_record_set_word(record, CPU_RECORD_GDTR_LIMIT, s.gdtr_limit);
  cpu_record_set_word(record, CPU_RECORD_GDTR_BASE, s.gdtr_base);
  cpu_record_set_word(record, CPU_RECORD_IDTR_LIMIT, s.idtr_limit);
  cpu_record_set_word(record, CPU_RECORD_IDTR_BASE, s.idtr_base);
  cpu_record_set_word(record, CPU_RECORD_TF, s.tf);
}

uint32_t privilege_word() {
  return rec_state.iopl | static_cast<uint32_t>(rec_state.cpl) << PRIVILEGE_CPL_SHIFT |
         static_cast<uint32_t>(rec_state.prev_cpl) << PRIVILEGE_PREV_CPL_SHIFT;
}

std::mutex snapshot_mutex;
uint8_t snapshot[CPU_STATE_RECORD_SIZE];
// Filled by the publishing thread only.
uint8_t publish_buffer[CPU_STATE_RECORD_SIZE];

// The read-out of the live state.
void read_out(uint8_t* record) {
  put_registers_and_tables(record);
  cpu_record_set_word(record, CPU_RECORD_EIP, rec_state.eip);
  cpu_record_set_word(record, CPU_RECORD_FLAGS, rec_get_eflags());
  cpu_record_set_word(record, CPU_RECORD_PRIVILEGE, privilege_word());
  cpu_record_set_word(record, CPU_RECORD_NT, rec_state.nt);
  cpu_record_set_word(record, CPU_RECORD_READOUT_VM, rec_state.v86);
  cpu_record_set_word(record, CPU_RECORD_HALT, rec_state.halted);
  cpu_record_set_word(record, CPU_RECORD_CODE_PHYS, rec_state.code_phys);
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
  std::memset(record, 0, CPU_STATE_RECORD_SIZE);
  put_registers_and_tables(record);
  cpu_record_set_word(record, CPU_RECORD_EIP, s.eip);
  // Bit 1 stays set; the host's IF bit is not the guest's.
  cpu_record_set_word(record, CPU_RECORD_FLAGS, s.flag_image & REC_FLAG_IMAGE_MASK);
  cpu_record_set_word(record, CPU_RECORD_PRIVILEGE, privilege_word());
  cpu_record_set_word(record, CPU_RECORD_NT, s.nt);
  cpu_record_set_word(record, CPU_RECORD_DF, s.df);
  for (uint32_t i = 0; i < 3; ++i) {
    cpu_record_set_word(record, CPU_RECORD_STRING_STEPS + 4 * i, static_cast<uint32_t>(s.string_step[i]));
  }
  cpu_record_set_word(record, CPU_RECORD_IF, s.run_flags & REC_RUN_IF);
  cpu_record_set_word(record, CPU_RECORD_EIP_MASK, s.eip_mask);
  cpu_record_set_word(record, CPU_RECORD_CODE_STATE, s.code_size_state);
  cpu_record_set_word(record, CPU_RECORD_MODE, s.mode & REC_MODE_SAVED);
  cpu_record_set_word(record, CPU_RECORD_DEFAULT_SIZE, s.default_size);
  cpu_record_set_word(record, CPU_RECORD_HALT, s.halted);
  cpu_record_set_word(record, CPU_RECORD_CODE_PHYS, s.code_phys);
  return 0;
}

// Every field is brought into its legal range and every reference is found
// again from guest values: a crafted record sets nothing the core could not
// have reached itself, and no stored word becomes a host pointer.
int rec_load_state(const uint8_t* record) {
  RecompilerState& s = rec_state;
  get_words(record, CPU_RECORD_GPR, s.regs, 8);
  get_words(record, CPU_RECORD_SELECTORS, s.selectors, 8);
  for (uint32_t& selector : s.selectors) selector &= CPU_SELECTOR_MASK;
  get_words(record, CPU_RECORD_BASES, s.seg_base, 8);
  get_words(record, CPU_RECORD_LIMITS, s.seg_limit, 8);
  get_words(record, CPU_RECORD_CR, s.cr, 5);
  s.v86 = cpu_record_word(record, CPU_RECORD_VM) & 1;
  get_words(record, CPU_RECORD_TEST_REGS, s.test_regs, 8);
  get_words(record, CPU_RECORD_DEBUG_REGS, s.debug_regs, 8);
  s.ldtr = cpu_record_word(record, CPU_RECORD_LDTR) & CPU_SELECTOR_MASK;
  s.tr = cpu_record_word(record, CPU_RECORD_TR) & CPU_SELECTOR_MASK;
  s.gdtr_limit = cpu_record_word(record, CPU_RECORD_GDTR_LIMIT) & 0xFFFF;
  s.gdtr_base = cpu_record_word(record, CPU_RECORD_GDTR_BASE);
  s.idtr_limit = cpu_record_word(record, CPU_RECORD_IDTR_LIMIT) & 0xFFFF;
  s.idtr_base = cpu_record_word(record, CPU_RECORD_IDTR_BASE);
  s.tf = cpu_record_word(record, CPU_RECORD_TF) & 1;

  s.eip_mask = cpu_record_word(record, CPU_RECORD_EIP_MASK) == 0xFFFF ? 0xFFFFu : 0xFFFFFFFFu;
  s.eip = cpu_record_word(record, CPU_RECORD_EIP) & s.eip_mask;
  s.eip_instr = s.eip;
  // The flag image keeps the guest's bits and takes the host's constant
  // ones: nothing else of a loaded word reaches the host's flags.
  s.flag_image = (cpu_record_word(record, CPU_RECORD_FLAGS) & REC_FLAG_IMAGE_MASK) | REC_HOST_FLAG_BITS;
  s.host_flag_bits = REC_HOST_FLAG_BITS;
  uint32_t privilege = cpu_record_word(record, CPU_RECORD_PRIVILEGE);
  s.iopl = static_cast<uint8_t>(privilege & PRIVILEGE_LEVEL_MASK);
  s.privilege_spare = 0;
  s.cpl = static_cast<uint8_t>((privilege >> PRIVILEGE_CPL_SHIFT) & PRIVILEGE_LEVEL_MASK);
  s.prev_cpl = static_cast<uint8_t>((privilege >> PRIVILEGE_PREV_CPL_SHIFT) & PRIVILEGE_LEVEL_MASK);
  s.nt = cpu_record_word(record, CPU_RECORD_NT) & 1;
  s.df = cpu_record_word(record, CPU_RECORD_DF) & 1;
  for (int32_t i = 0; i < 3; ++i) s.string_step[i] = (s.df ? -1 : 1) * (1 << i);
  s.run_flags = cpu_record_word(record, CPU_RECORD_IF) & REC_RUN_IF;
  uint32_t code_size = cpu_record_word(record, CPU_RECORD_CODE_STATE);
  s.code_size_state = code_size > REC_CODE_PROT32 ? REC_CODE_PROT32 : code_size;
  s.mode = (cpu_record_word(record, CPU_RECORD_MODE) & REC_MODE_SAVED) | REC_MODE_REFETCH;
  s.default_size = cpu_record_word(record, CPU_RECORD_DEFAULT_SIZE) != 0 ? REC_MODE_SIZE_BITS : 0;
  uint32_t halted = cpu_record_word(record, CPU_RECORD_HALT);
  s.halted = halted > MAX_HALT_LENGTH ? MAX_HALT_LENGTH : halted;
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
