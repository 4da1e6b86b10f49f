// The i386 interpreter: its one global CPU state record, the mode word that
// every handler and memory access reads, and the entry points the machine
// calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

// The mode word. It lives in cpu_mode while a slice runs and in
// InterpCpuState::saved_mode between slices.
constexpr uint32_t CPU_MODE_OPSIZE32 = 0x1;       // 32-bit operands for this instruction
constexpr uint32_t CPU_MODE_ADDR32 = 0x2;         // 32-bit addresses for this instruction
constexpr uint32_t CPU_MODE_PROTECTED = 0x4;      // CR0.PE (stays set in V86 mode)
constexpr uint32_t CPU_MODE_PAGING = 0x8;         // CR0.PG
constexpr uint32_t CPU_MODE_SEG_OVERRIDE = 0x10;  // a segment prefix is active
constexpr uint32_t CPU_MODE_IRQ_SHADOW = 0x20;    // no interrupt check after this instruction
// The instruction reached a port or a memory handler other than plain RAM:
// the run loop reloads what it keeps in locals (cpu_reload_locals).
constexpr uint32_t CPU_MODE_RELOAD = 0x40;
// The instruction needs the run loop's full completion: an interrupt
// check is pending, or it charged cycles of its own (a repeated string
// instruction) and the loop takes cpu_slice_cycles from memory again.
constexpr uint32_t CPU_MODE_FULL_COMPLETION = 0x80;
constexpr uint32_t CPU_MODE_STACK32 = 0x100;      // the stack primitives use ESP
constexpr uint32_t CPU_MODE_NO_IRQ_CHECK = 0x200;  // no interrupt check is pending
// Any bit from 0x1000 up: code_ptr and code_phys must be recomputed before
// the following fetch. A page carry of the code position ORs its high bits in.
constexpr uint32_t CPU_MODE_REFETCH = 0xFFFFF000;
constexpr uint32_t CPU_MODE_REFETCH_BIT = 0x80000000;  // the one bit transfers set
constexpr uint32_t CPU_MODE_SIZE_BITS = CPU_MODE_OPSIZE32 | CPU_MODE_ADDR32;
// What survives into the dispatch of the following instruction.
constexpr uint32_t CPU_MODE_KEEP_MASK = 0xF0F;

// The exception vectors the interpreter raises.
constexpr uint32_t CPU_VECTOR_DIVIDE = 0;
constexpr uint32_t CPU_VECTOR_BREAKPOINT = 3;
constexpr uint32_t CPU_VECTOR_OVERFLOW = 4;
constexpr uint32_t CPU_VECTOR_INVALID_OPCODE = 6;
constexpr uint32_t CPU_VECTOR_NOT_PRESENT = 11;
constexpr uint32_t CPU_VECTOR_STACK_FAULT = 12;
constexpr uint32_t CPU_VECTOR_GENERAL_PROTECTION = 13;
constexpr uint32_t CPU_VECTOR_PAGE_FAULT = 14;

// Segment register indices (the order of the encodings and of the arrays).
constexpr uint32_t CPU_SEG_ES = 0;
constexpr uint32_t CPU_SEG_CS = 1;
constexpr uint32_t CPU_SEG_SS = 2;
constexpr uint32_t CPU_SEG_DS = 3;
constexpr uint32_t CPU_SEG_FS = 4;
constexpr uint32_t CPU_SEG_GS = 5;

// General register slots (encoding order).
constexpr uint32_t CPU_REG_EAX = 0;
constexpr uint32_t CPU_REG_ECX = 1;
constexpr uint32_t CPU_REG_EDX = 2;
constexpr uint32_t CPU_REG_EBX = 3;
constexpr uint32_t CPU_REG_ESP = 4;
constexpr uint32_t CPU_REG_EBP = 5;
constexpr uint32_t CPU_REG_ESI = 6;
constexpr uint32_t CPU_REG_EDI = 7;

// code_state
constexpr uint32_t CPU_CODE_REAL = 0;
constexpr uint32_t CPU_CODE_PROT16 = 1;
constexpr uint32_t CPU_CODE_PROT32 = 2;

// CR0 bits the interpreter looks at.
constexpr uint32_t CPU_CR0_PE = 0x1;
constexpr uint32_t CPU_CR0_PG = 0x80000000;

// Bytes of the page-end assembly buffer: the rest of a page (at most 15
// bytes for any instruction start that needs it) and the start of the
// following page, enough for a whole 15-byte instruction after any prefix.
constexpr size_t CPU_FETCH_BUFFER_SIZE = 32;

using CpuPushOp = void (*)(uint32_t value);
using CpuPopOp = uint32_t (*)();
using CpuWritebackOp = void (*)(uint32_t value);

// The interpreter's whole CPU state. Host references of guest structures
// are guest physical addresses; code_ptr is the memory bus's own host
// pointer for the current instruction, valid up to code_window_end.
struct InterpCpuState {
  uint32_t gpr[8];  // EAX ECX EDX EBX ESP EBP ESI EDI
  uint32_t eip;
  uint32_t eip_start;  // first byte (first prefix) of the current instruction
  uint32_t eip_mask;   // 0xFFFF for 16-bit code, 0xFFFFFFFF for 32-bit code
  int32_t instr_length;
  uint32_t prefix_count;
  uint32_t seg_index;  // segment of the current memory operand

  // Arithmetic flags, evaluated lazily (flags.h).
  uint32_t flags_result;
  uint32_t flags_aux;

  // Code fetch.
  const uint8_t* code_ptr;         // the current instruction's first byte
  const uint8_t* code_window_end;  // host bytes from code_ptr up to here may be read in place
  const uint8_t* fetch_end;        // end of the valid bytes behind the byte being decoded
  uint32_t code_phys;              // physical address of code_ptr's byte

  uint32_t halt_adjust;  // while HLT holds the CPU: its length, prefixes included
  uint32_t flag_if;
  uint32_t flag_df;
  uint32_t flag_tf;
  uint32_t flag_nt;
  uint32_t flag_vm;
  uint8_t iopl;
  uint8_t cpl;
  uint8_t prev_cpl;
  int32_t string_step[3];  // +1 +2 +4, or -1 -2 -4 while DF is set

  uint32_t code_state;
  uint32_t saved_mode;
  uint32_t default_size;  // CPU_MODE_SIZE_BITS of the code segment: both or none

  CpuPushOp push16;
  CpuPushOp push32;
  CpuPopOp pop16;
  CpuPopOp pop32;

  // The read-modify-write in progress (memory_access.h).
  uint32_t rmw_phys;
  uint8_t* rmw_host;  // the operand's host bytes when it lies in plain RAM
  CpuWritebackOp rmw_writeback;
  uint32_t rmw_offset;
  uint32_t rmw_segment;

  uint32_t old_cs;
  uint8_t* ram_base;

  uint32_t ldtr;
  uint32_t tr;
  uint32_t gdtr_limit;
  uint32_t gdtr_base;
  uint32_t idtr_limit;
  uint32_t idtr_base;
  // Guest physical addresses of the structures the tables name, located
  // when LGDT, LIDT, LLDT, LTR, a MOV to a control register, a task switch
  // or a state load sets them, and read through the span-bounded helpers.
  uint32_t gdt_host;
  uint32_t idt_host;
  uint32_t ldt_desc_host;  // the GDT entry of the current LDT
  uint32_t tss_host;
  uint32_t tss_limit;  // the task segment's limit (TR's descriptor), 0 without a task
  uint32_t tss32;           // 1: TR names a 386 task segment, 0: a 286 one (its ring stacks' layout)
  uint32_t io_bitmap_host;  // the TSS plus its I/O map base
  uint32_t page_dir_host;

  uint32_t seg_selector[8];  // ES CS SS DS FS GS and two spare slots
  uint32_t seg_base[8];
  uint32_t seg_limit[8];  // the highest valid offset (expand-down: the highest invalid one)
  // 0 for an expand-up segment; for an expand-down data segment the highest
  // valid offset (0xFFFF, or 0xFFFFFFFF with its B bit): its valid offsets
  // lie above seg_limit up to this.
  uint32_t seg_top[8];
  uint32_t cr[5];         // CR0-CR3 and a spare slot
  uint32_t test_reg[8];
  uint32_t debug_reg[8];

  uint8_t fetch_buffer[CPU_FETCH_BUFFER_SIZE];
};

extern InterpCpuState cpu;
// The live mode word while a slice runs.
extern uint32_t cpu_mode;
// After a port access or a memory handler other than plain RAM the run loop
// reloads what it keeps in locals across instructions (the code window, the
// cycle budget), as it does after a transfer or a delivery: a device may
// have armed an earlier event or changed the memory under the code.
inline void cpu_reload_locals() { cpu_mode |= CPU_MODE_RELOAD; }
// The operand size of the instruction being run.
inline bool cpu_opsize32() { return cpu_mode & CPU_MODE_OPSIZE32; }
// An interrupt check after the instruction in progress.
inline void cpu_arm_irq_check() { cpu_mode = (cpu_mode & ~CPU_MODE_NO_IRQ_CHECK) | CPU_MODE_FULL_COMPLETION; }

// A guest fault abandons the instruction in progress: the fault is delivered
// first, then this is thrown and the run loop catches it at its completion
// step. Nothing else throws it.
struct CpuFaultUnwind {};
[[noreturn]] void cpu_fault_unwind();

// Lifecycle and the slice.
void cpu_interp_init(uint8_t* ram_base, uint32_t cpu_type);
void cpu_interp_reset(uint32_t cpu_type);  // bit 0: 486 opcodes
void cpu_interp_run();
void cpu_set_ram_base(uint8_t* ram_base);

// Interrupt and exception delivery. Both leave instr_length 0. A caller that
// raises a fault sets eip = eip_start first and then unwinds.
void cpu_raise_interrupt(uint32_t vector);
void cpu_raise_exception_code(uint32_t vector, uint32_t error_code);
// Vector 0 with eip on the instruction; abandons the instruction.
[[noreturn]] void cpu_raise_divide_error();
// eip = eip_start, deliver the vector (with error code when asked), unwind.
[[noreturn]] void cpu_raise_fault(uint32_t vector);
[[noreturn]] void cpu_raise_fault_code(uint32_t vector, uint32_t error_code);

// The delivery entries behind the raise operations, one per mode. They are
// pointers so that a test can watch deliveries; by default they name the
// two functions below.
using CpuDeliveryEntry = void (*)(uint32_t vector, uint32_t error_code, bool has_error_code);
extern CpuDeliveryEntry cpu_real_mode_delivery;
extern CpuDeliveryEntry cpu_protected_mode_delivery;
// Real mode: push FLAGS, CS, IP and enter the vector table's handler.
void cpu_deliver_real_mode(uint32_t vector, uint32_t error_code, bool has_error_code);
// Protected and V86 mode: IDT gates.
void cpu_deliver_protected_mode(uint32_t vector, uint32_t error_code, bool has_error_code);

// Segment loads and far transfers (far_control.cpp). Every segment
// register write goes through cpu_load_segment (index CPU_SEG_*): real mode
// sets base = selector x 16 and keeps the limit, V86 mode also sets the
// limit to 0xFFFF.
void cpu_load_segment(uint32_t selector, uint32_t index);
// Bytes 5 and 6 of the selector's descriptor; bit 14 (0x4000) is D/B.
uint16_t cpu_descriptor_rights(uint32_t selector);
// The raw 20-bit limit of the selector's descriptor, not scaled by G.
uint32_t cpu_descriptor_limit(uint32_t selector);
// CS:EIP loaders. Both request a refetch and derive the code size.
// cpu_far_jump serves real-mode and V86 entries and returns;
// cpu_far_transfer serves far CALL/JMP/RETF and, in protected mode,
// resolves the target (nesting: non-zero for a far CALL).
void cpu_far_jump(uint32_t selector, uint32_t offset);
void cpu_far_transfer(uint32_t selector, uint32_t offset, uint32_t nesting);

// The interrupt controller's service, called at an interrupt check with IF
// set; replaceable so that a test machine can stand in for the controller.
using CpuIrqService = void (*)();
extern CpuIrqService cpu_irq_service;

// EFLAGS composed from and split into the interpreter's fields.
uint32_t cpu_get_eflags();
void cpu_set_eflags(uint32_t value);
// DF and the string steps that follow it.
void cpu_set_df(uint32_t df);

// Code pointer for CS:EIP (run before a fetch whenever a refetch bit is set).
void cpu_refetch_code_pointer();

// CpuStateRecord: the 312-byte image of the guest CPU that a state file
// stores and the CPU monitor shows. Every field is a little-endian 32-bit
// word at one of these offsets; the record is written word by word, never
// as a copy of a host structure.
constexpr size_t CPU_STATE_RECORD_SIZE = 312;
constexpr uint32_t CPU_RECORD_GPR = 0x000;        // EAX ECX EDX EBX ESP EBP ESI EDI
constexpr uint32_t CPU_RECORD_SELECTORS = 0x020;  // ES CS SS DS FS GS, two spare words
constexpr uint32_t CPU_RECORD_BASES = 0x040;      // same order
constexpr uint32_t CPU_RECORD_LIMITS = 0x060;     // same order
constexpr uint32_t CPU_RECORD_CR = 0x080;         // CR0-CR3 and a spare slot
constexpr uint32_t CPU_RECORD_VM = 0x094;
constexpr uint32_t CPU_RECORD_TSS_REF = 0x098;        // no meaning in a file: written as 0
constexpr uint32_t CPU_RECORD_IO_BITMAP_REF = 0x09C;  // no meaning in a file: written as 0
constexpr uint32_t CPU_RECORD_TEST_REGS = 0x0A0;      // TR0-TR7
constexpr uint32_t CPU_RECORD_DEBUG_REGS = 0x0C0;     // DR0-DR7
constexpr uint32_t CPU_RECORD_LDTR = 0x0E0;
constexpr uint32_t CPU_RECORD_TR = 0x0E4;
constexpr uint32_t CPU_RECORD_GDTR_LIMIT = 0x0E8;
constexpr uint32_t CPU_RECORD_GDTR_BASE = 0x0EC;
constexpr uint32_t CPU_RECORD_IDTR_LIMIT = 0x0F0;
constexpr uint32_t CPU_RECORD_IDTR_BASE = 0x0F4;
constexpr uint32_t CPU_RECORD_TF = 0x0F8;
constexpr uint32_t CPU_RECORD_EIP = 0x0FC;
constexpr uint32_t CPU_RECORD_FLAGS = 0x100;      // flags image; composed EFLAGS in a read-out
constexpr uint32_t CPU_RECORD_PRIVILEGE = 0x104;  // IOPL in bits 0-7, CPL in bits 16-23
constexpr uint32_t CPU_RECORD_NT = 0x108;
constexpr uint32_t CPU_RECORD_DF = 0x10C;          // DF in a saved record
constexpr uint32_t CPU_RECORD_READOUT_VM = 0x10C;  // VM in a read-out
constexpr uint32_t CPU_RECORD_STRING_STEPS = 0x110;  // byte, word, dword (signed)
constexpr uint32_t CPU_RECORD_IF = 0x11C;
constexpr uint32_t CPU_RECORD_EIP_MASK = 0x120;
constexpr uint32_t CPU_RECORD_CODE_STATE = 0x124;
constexpr uint32_t CPU_RECORD_MODE = 0x128;
constexpr uint32_t CPU_RECORD_DEFAULT_SIZE = 0x12C;
constexpr uint32_t CPU_RECORD_HALT = 0x130;
constexpr uint32_t CPU_RECORD_CODE_PHYS = 0x134;  // physical address of the current instruction
static_assert(CPU_RECORD_CODE_PHYS + 4 == CPU_STATE_RECORD_SIZE);

// One little-endian word of a record.
inline uint32_t cpu_record_word(const uint8_t* record, uint32_t offset) { return le_get32(record + offset); }
inline void cpu_record_set_word(uint8_t* record, uint32_t offset, uint32_t value) { le_put32(record + offset, value); }

// The register read-out for the CPU monitor: the record's words up to 0x0F8
// as a save writes them, then EIP, the composed EFLAGS, the privilege word,
// NT, VM (where a saved record has DF), the halt flag and the physical
// address of CS:EIP. 0x110-0x12C are left as the buffer had them. Returns 0.
int cpu_get_registers(uint8_t record[CPU_STATE_RECORD_SIZE]);
// The record of a state file's "CPU" chunk. A load masks or clamps every
// field into its legal range and ignores the host-reference words.
int cpu_save_state(uint8_t record[CPU_STATE_RECORD_SIZE]);
int cpu_load_state(const uint8_t record[CPU_STATE_RECORD_SIZE]);
// The monitor reads a copy of the read-out published between slices, never
// the live state: the emulation thread publishes at every slice end (and
// whoever resets the CPU outside a slice publishes after it); any thread
// may take the latest copy.
void cpu_publish_registers();
void cpu_registers_snapshot(uint8_t record[CPU_STATE_RECORD_SIZE]);
