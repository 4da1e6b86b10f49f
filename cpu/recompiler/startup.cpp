// Start-up and reset of the recompiler core.
#include <algorithm>

#include "cpu/interp/instruction_bytes.h"
#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/recompiler.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/translation_cache.h"
#include "machine/io_bus.h"
#include "machine/scheduler.h"

namespace {

constexpr uint32_t RESET_CS = 0xFFFF;
// RESET_CS x 16: with EIP 0, the first instruction is fetched at physical 0xFFFF0.
constexpr uint32_t RESET_CS_BASE = 0xFFFF0;
constexpr uint32_t RESET_MODE = REC_MODE_RESET_MARK | REC_MODE_REFETCH;
constexpr uint32_t RESET_FLAG_IMAGE = 0x2;
constexpr uint32_t RESET_TEST_REGS = 4;  // TR0-TR3

void take_ram(uint8_t* ram_base) {
  rec_state.ram_base = ram_base;
  rec_empty_windows();  // drawn for the old base
}

}  // namespace

bool rec_486_opcodes = true;

bool rec_startup(RecRamBase ram, RecCodeArea code) {
  take_ram(ram.address);
  uintptr_t area = reinterpret_cast<uintptr_t>(code.address);
  // Rounds the area up to the next multiple of REC_CACHE_ALIGN, which must be a power of two; with
  // 0x1000, 0x12345 would become 0x13000. Up to REC_CACHE_ALIGN - 1 bytes at the front go unused,
  // so the area needs that much slack.
  rec_state.cache_base = reinterpret_cast<uint8_t*>((area + REC_CACHE_ALIGN - 1) & ~uintptr_t{REC_CACHE_ALIGN - 1});
  rec_state.port_read_table = io_get_read_table();
  rec_state.port_write_table = io_get_write_table();
  // Tested before the reset, because rec_build_stack_stubs returns without a word when the page
  // cannot be mapped.
  if (!rec_stub_page_map()) return false;
  rec_reset(CPU_TYPE_486);
  return true;
}

void rec_reset(uint32_t cpu_type) {
  RecompilerState& s = rec_state;
  rec_486_opcodes = cpu_type & CPU_TYPE_486;
  s.host_flag_bits = REC_HOST_FLAG_BITS;
  s.eip = 0;
  s.eip_instr = 0;
  std::fill(std::begin(s.regs), std::end(s.regs), 0);
  std::fill(std::begin(s.selectors), std::end(s.selectors), 0);
  std::fill(std::begin(s.seg_base), std::end(s.seg_base), 0);
  // Limits are tested only with paging on.
  std::fill(std::begin(s.seg_limit), std::end(s.seg_limit), 0);
  std::fill(std::begin(s.seg_top), std::end(s.seg_top), 0);
  s.selectors[REC_SEG_CS] = RESET_CS;
  s.seg_base[REC_SEG_CS] = RESET_CS_BASE;
  s.mode = RESET_MODE;
  s.flag_image = RESET_FLAG_IMAGE;
  s.df = 0;
  s.run_flags = 0;
  std::fill(std::begin(s.cr), std::end(s.cr), 0);
  std::fill(std::begin(s.debug_regs), std::end(s.debug_regs), 0);
  std::fill(s.test_regs, s.test_regs + RESET_TEST_REGS, 0);
  s.gdtr_base = s.gdtr_limit = s.idtr_base = s.idtr_limit = 0;
  s.ldtr = s.tr = 0;
  s.gdt_host = s.idt_host = s.ldt_desc_host = 0;
  s.tss_host = s.tss_limit = s.io_bitmap_host = 0;
  s.tss32 = 1;
  s.code_size_state = 0;
  s.default_size = 0;
  s.prefix_length = 0;
  // Steps of 1, 2 and 4 bytes, positive to agree with the cleared df.
  for (int32_t i = 0; i < 3; ++i) s.string_step[i] = 1 << i;
  s.eip_mask = 0xFFFF;
  cpu_slice_cycles = 0;
  s.halted = 0;
  s.code_phys = RESET_CS_BASE;
  s.v86 = 0;
  s.iopl = s.cpl = s.prev_cpl = 0;
  s.nt = 0;
  s.tf = 0;
  s.in_companion = 0;
  rec_locate_page_directory();
  // Called directly, not through rec_set_stack_width: that one compares with s.mode, which was
  // overwritten above and no longer tells which width the stubs have selected.
  rec_select_stack16();
  rec_cache_reset();
  rec_build_stack_stubs();
  // Comes last, so that rec_get_registers reads the finished reset state.
  rec_publish_registers();
}

// Translated code holds the RAM base it was made with (its in-line stack
// accesses): a new base empties the cache, where there is one.
void rec_set_ram_base(uint8_t* ram_base) {
  // Compared before take_ram overwrites the old base.
  bool moved = ram_base != rec_state.ram_base;
  take_ram(ram_base);
  rec_build_stack_stubs();
  if (moved && rec_state.cache_base) rec_cache_reset();
}

// A null cache_base makes a later rec_set_ram_base skip the cache reset; the memory itself is not
// freed here.
void rec_release_code_area() { rec_state.cache_base = nullptr; }
