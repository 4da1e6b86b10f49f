// Groups 0F 00 and 0F 01, LAR, LSL, ARPL, CLTS, the register moves and the
// I/O permission test.
#include "cpu/recompiler/system_helpers.h"

#include "cpu/interp/descriptor.h"
#include "cpu/recompiler/segments.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/state.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/task_switch.h"

namespace {

// Selectors 0 to 3 all count as null, since the mask drops the two RPL bits: 3 & 0xFFFC is 0.
constexpr uint32_t SELECTOR_NULL_MASK = 0xFFFC;
constexpr uint32_t CR0_PE = 0x1;
constexpr uint32_t CR0_TS = 0x8;
constexpr uint32_t CR0_PG = 0x80000000;
constexpr uint32_t LOW_WORD = 0xFFFF;
constexpr uint32_t REGISTER_INDEX_MASK = 7;
constexpr uint32_t RIGHTS_S = 0x10;
constexpr uint32_t RIGHTS_KIND = 0x1F;
constexpr uint32_t RIGHTS_TYPE = 0x0F;
constexpr uint32_t RIGHTS_DPL_SHIFT = 5;
constexpr uint32_t RIGHTS_G = 0x8000;
constexpr uint32_t LAR_RESULT_MASK = 0x00FFFF00;
// In a code or data descriptor, types 0xC to 0xF are the conforming code segments, so a single >=
// comparison finds them.
constexpr uint32_t TYPE_CONFORMING = 0xC;
constexpr uint32_t PAGE_GRANULE_SHIFT = 12;
constexpr uint32_t PAGE_GRANULE_LOW = 0xFFF;
constexpr uint32_t PORT_BYTE_SHIFT = 3;
constexpr uint32_t PORT_BIT_MASK = 7;


inline void set_zf(bool on) {
  if (on) rec_state.flag_image |= REC_FLAG_ZF;
  else rec_state.flag_image &= ~REC_FLAG_ZF;
}

// The segment's DPL admits both CPL and the selector's RPL.
inline bool privilege_test(uint32_t rights, uint32_t selector) {
  // The DPL sits in bits 5 and 6 of the rights: 0xF3 >> 5 is 7, and its low two bits give DPL 3.
  uint32_t dpl = (rights >> RIGHTS_DPL_SHIFT) & CPU_RPL_MASK;
  return dpl >= rec_state.cpl && dpl >= (selector & CPU_RPL_MASK);
}

// The table is indexed by the S bit and the type together. An entry of 1 passes at any privilege,
// 2 needs the privilege test, and other values fail. A null or out-of-table selector clears ZF
// before any descriptor is read.
void verify(uint32_t selector, const uint8_t (&types)[32]) {
  selector &= CPU_SELECTOR_MASK;
  if (!(selector & SELECTOR_NULL_MASK) || !rec_selector_in_table(selector)) {
    set_zf(false);
    return;
  }
  uint32_t rights = rec_descriptor_high(selector);
  uint32_t kind = types[rights & RIGHTS_KIND];
  set_zf(kind == 1 || (kind == 2 && privilege_test(rights, selector)));
}

// The rights of a selector LAR or LSL accepts, or -1: conforming code
// whatever the privilege, other code and data and the accepted system
// types when the privilege test passes.
int32_t accepted_rights(uint32_t selector, const uint8_t (&system_types)[16]) {
  // Refusal is reported as -1 and raises nothing here; the callers test the sign and turn it into
  // a clear ZF.
  if (!(selector & SELECTOR_NULL_MASK) || !rec_selector_in_table(selector)) return -1;
  uint32_t rights = rec_descriptor_high(selector);
  bool ok;
  if (rights & RIGHTS_S) ok = (rights & RIGHTS_TYPE) >= TYPE_CONFORMING || privilege_test(rights, selector);
  else ok = system_types[rights & RIGHTS_TYPE] && privilege_test(rights, selector);
  return ok ? static_cast<int32_t>(rights) : -1;
}

// The descriptor tables' locations through the page tables as they stand.
void locate_tables() {
  RecompilerState& s = rec_state;
  s.gdt_host = rec_page_translate(s.gdtr_base);
  s.idt_host = rec_page_translate(s.idtr_base);
  // Depends on gdt_host, so it has to follow the GDT's translation above.
  s.ldt_desc_host = s.gdt_host + (s.ldtr & CPU_SELECTOR_INDEX_MASK);
}

inline void set_mode_bit(uint32_t bit, bool on) {
  if (on) rec_state.mode |= bit;
  else rec_state.mode &= ~bit;
}

// Returns the index so that callers can check and subscript in one expression; the range test
// keeps n inside CR0-CR4.
inline uint32_t control_register(uint32_t n) {
  if (n >= REC_CONTROL_REGISTERS) rec_raise(REC_VECTOR_INVALID_OPCODE, REC_NO_ERROR_CODE);
  rec_require_cpl0();
  return n;
}

// A bitmap bit beyond the task segment's limit refuses its port too; the
// bitmap is read through the bounded accessor.
bool v86_port_refused(uint32_t port) {
  const RecompilerState& s = rec_state;
  // Offset of the port's bitmap byte from the start of the task segment. With the bitmap at 0x68,
  // port 0x3F8 gives 0x68 + 0x7F = 0xE7. The limit is the last valid offset, so only a greater
  // byte is refused.
  uint32_t byte = s.io_bitmap_host - s.tss_host + (port >> PORT_BYTE_SHIFT);
  if (byte > s.tss_limit) return true;
  return (rec_phys_read(s.io_bitmap_host + (port >> PORT_BYTE_SHIFT), 1) >> (port & PORT_BIT_MASK)) & 1;
}

}  // namespace

extern "C" {

void REC_REGPARM rec_require_cpl0() {
  if (rec_state.cpl != 0) rec_raise(REC_VECTOR_GENERAL_PROTECTION, 0);
}

void REC_REGPARM rec_lldt(uint32_t selector) {
  rec_require_cpl0();
  RecompilerState& s = rec_state;
  s.ldtr = selector & CPU_SELECTOR_MASK;
  // A cached location: it has to be derived again whenever LDTR or the GDT's place changes, which
  // locate_tables does for the GDT.
  s.ldt_desc_host = s.gdt_host + (s.ldtr & CPU_SELECTOR_INDEX_MASK);
}

void REC_REGPARM rec_ltr(uint32_t selector) {
  rec_require_cpl0();
  rec_locate_task(selector);
}

void REC_REGPARM rec_verr(uint32_t selector) { verify(selector, CPU_VERR_TYPES); }
void REC_REGPARM rec_verw(uint32_t selector) { verify(selector, CPU_VERW_TYPES); }

void REC_REGPARM rec_lgdt(uint32_t limit, uint32_t base) {
  rec_require_cpl0();
  rec_state.gdtr_limit = limit & LOW_WORD;
  rec_state.gdtr_base = base;
  // Runs after the new base is stored, because it translates from gdtr_base; it also moves the
  // LDT's descriptor, which lies in the GDT.
  locate_tables();
}

void REC_REGPARM rec_lidt(uint32_t limit, uint32_t base) {
  rec_require_cpl0();
  rec_state.idtr_limit = limit & LOW_WORD;
  rec_state.idtr_base = base;
  locate_tables();
}

// The code segment is not reloaded.
void REC_REGPARM rec_lmsw(uint32_t word) {
  rec_require_cpl0();
  RecompilerState& s = rec_state;
  // The upper half of CR0 is kept, so PG cannot change here and only the PE mode bit is derived
  // again.
  s.cr[0] = (s.cr[0] & ~LOW_WORD) | (word & LOW_WORD);
  set_mode_bit(REC_MODE_PE, s.cr[0] & CR0_PE);
  rec_update_flat_data();
}

uint32_t REC_REGPARM rec_lar(uint32_t destination, uint32_t selector) {
  int32_t rights = accepted_rights(selector & CPU_SELECTOR_MASK, CPU_LAR_SYSTEM_TYPES);
  set_zf(rights >= 0);
  // Rights of 0xCF9B give 0x00CF9B00.
  return rights >= 0 ? (static_cast<uint32_t>(rights) << 8) & LAR_RESULT_MASK : destination;
}

uint32_t REC_REGPARM rec_lsl(uint32_t destination, uint32_t selector) {
  selector &= CPU_SELECTOR_MASK;
  int32_t rights = accepted_rights(selector, CPU_LSL_SYSTEM_TYPES);
  set_zf(rights >= 0);
  if (rights < 0) return destination;
  uint32_t limit = rec_descriptor_limit(selector);
  // With G set the limit counts 4 KB pages and the low 12 bits are filled with ones: 0 becomes
  // 0xFFF, 0xFFFFF becomes 0xFFFFFFFF.
  return (rights & RIGHTS_G) ? (limit << PAGE_GRANULE_SHIFT) | PAGE_GRANULE_LOW : limit;
}

void REC_REGPARM rec_arpl_check() {
  if (!(rec_state.mode & REC_MODE_PE) || rec_state.v86) rec_raise(REC_VECTOR_INVALID_OPCODE, REC_NO_ERROR_CODE);
}

uint32_t REC_REGPARM rec_arpl(uint32_t destination, uint32_t source) {
  rec_arpl_check();
  uint32_t source_rpl = source & CPU_RPL_MASK;
  // Destination 0x0008 with source 0x001B compares RPL 0 with 3, so the result is 0x000B with ZF
  // set; equal RPLs leave the destination alone and clear ZF.
  bool raise = (destination & CPU_RPL_MASK) < source_rpl;
  set_zf(raise);
  return raise ? (destination & ~CPU_RPL_MASK) | source_rpl : destination;
}

void REC_REGPARM rec_clts() {
  rec_require_cpl0();
  rec_state.cr[0] &= ~CR0_TS;
}

uint32_t REC_REGPARM rec_mov_from_cr(uint32_t n) { return rec_state.cr[control_register(n)]; }

// Paging on selects the checked stack stubs, off the direct ones; the
// stack TLB may hold a translation of the old tables.
void REC_REGPARM rec_mov_to_cr(uint32_t value, uint32_t n) {
  RecompilerState& s = rec_state;
  s.cr[control_register(n)] = value;
  // Both mode bits come from CR0 whichever register was written, so a write to CR3 leaves them as
  // they were. They must be set before the stack stubs are chosen, which reads REC_MODE_PG.
  set_mode_bit(REC_MODE_PE, s.cr[0] & CR0_PE);
  set_mode_bit(REC_MODE_PG, s.cr[0] & CR0_PG);
  rec_update_flat_data();
  rec_locate_page_directory();
  rec_select_stack_direct(!(s.mode & REC_MODE_PG));
  rec_stack_tlb_flush();
  // Comes after the mode and page directory are updated, since the table bases are translated
  // through the paging now in force.
  locate_tables();
}

uint32_t REC_REGPARM rec_mov_from_dr(uint32_t n) {
  rec_require_cpl0();
  // Only the low three bits of the number count, so 9 selects register 1.
  return rec_state.debug_regs[n & REGISTER_INDEX_MASK];
}

void REC_REGPARM rec_mov_to_dr(uint32_t value, uint32_t n) {
  rec_require_cpl0();
  rec_state.debug_regs[n & REGISTER_INDEX_MASK] = value;
}

uint32_t REC_REGPARM rec_mov_from_tr(uint32_t n) { return rec_state.test_regs[n & REGISTER_INDEX_MASK]; }

void REC_REGPARM rec_mov_to_tr(uint32_t value, uint32_t n) { rec_state.test_regs[n & REGISTER_INDEX_MASK] = value; }

void REC_REGPARM rec_invlpg(uint32_t linear) { rec_tlb_flush_page(linear); }

void REC_REGPARM rec_check_port(uint32_t port) {
  // The port is cut to 16 bits before the bitmap lookup, which runs only in V86 mode.
  if (rec_state.v86 && v86_port_refused(port & LOW_WORD)) rec_raise(REC_VECTOR_GENERAL_PROTECTION, 0);
}

}  // extern "C"
