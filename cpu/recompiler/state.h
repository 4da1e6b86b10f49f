// The recompiler's CPU state: one fixed block that translated code, the
// companion interpreter, the run-time helpers and the hand-written assembly
// all address directly (the program is position-dependent, so the block's
// absolute address is built into emitted code), and the mode bits its code
// is translated and run under.
#pragma once

#include <cstddef>
#include <cstdint>

// Mode bits (RecompilerState::mode).
constexpr uint32_t REC_MODE_OP32 = 0x1;          // 32-bit operands for this instruction
constexpr uint32_t REC_MODE_ADDR32 = 0x2;        // 32-bit addresses for this instruction
constexpr uint32_t REC_MODE_PE = 0x4;            // CR0.PE (stays set in V86 mode)
constexpr uint32_t REC_MODE_PG = 0x8;            // CR0.PG
constexpr uint32_t REC_MODE_SEGOVR = 0x10;       // a segment prefix is in force
// Protected mode without paging or V86, and DS, ES and SS all based at 0:
// translated code takes an offset through them as the address itself
// (rec_update_flat_data keeps it exact).
constexpr uint32_t REC_MODE_FLAT_DATA = 0x20;
constexpr uint32_t REC_MODE_DYNAMIC_EXIT = 0x40;  // the block ends with the dynamic exit
constexpr uint32_t REC_MODE_CHAINABLE = 0x80;    // the block ends with the chainable exit
constexpr uint32_t REC_MODE_STACK32 = 0x100;     // ESP, not SP, addresses the stack
constexpr uint32_t REC_MODE_RESET_MARK = 0x200;  // set by a reset; nothing in this core reads it
// Any bit from 0x1000 up: the companion interpreter finds its code pointer
// again before the following fetch; a page carry of the code position ORs
// its high bits in.
constexpr uint32_t REC_MODE_REFETCH = 0x1000;
constexpr uint32_t REC_MODE_REFETCH_BITS = 0xFFFFF000;
constexpr uint32_t REC_MODE_SIZE_BITS = REC_MODE_OP32 | REC_MODE_ADDR32;
// What survives into the following instruction: the size, protection and
// paging bits, the flat data segments and the stack width.
constexpr uint32_t REC_MODE_KEEP_MASK = 0xF2F;
// Cleared by a save and a load: the override and the exit choice belong to
// one instruction.
constexpr uint32_t REC_MODE_TRANSIENT = REC_MODE_SEGOVR | REC_MODE_DYNAMIC_EXIT | REC_MODE_CHAINABLE;
// The mode bits a state record carries (the interpreter's record keeps the
// same set).
constexpr uint32_t REC_MODE_SAVED = REC_MODE_SIZE_BITS | REC_MODE_PE | REC_MODE_PG | REC_MODE_STACK32 | REC_MODE_RESET_MARK;

// run_flags.
constexpr uint32_t REC_RUN_IF = 0x1;         // the guest's IF
constexpr uint32_t REC_RUN_IRQ_CHECK = 0x2;  // an interrupt check after the current block
// run_flags at or above this: IF set and a check requested. A check is
// asked for only while IF is set, and clearing IF drops it, as the
// interpreter spends its check at the next instruction boundary whatever
// IF is: an IRETD that sets IF later finds none.
constexpr uint32_t REC_RUN_CHECK_DUE = REC_RUN_IF | REC_RUN_IRQ_CHECK;

// code_size_state.
constexpr uint32_t REC_CODE_REAL = 0;
constexpr uint32_t REC_CODE_PROT16 = 1;
constexpr uint32_t REC_CODE_PROT32 = 2;

// Segment indices (segment_index, DL of a memory helper, the arrays).
constexpr uint32_t REC_SEG_ES = 0;
constexpr uint32_t REC_SEG_CS = 1;
constexpr uint32_t REC_SEG_SS = 2;
constexpr uint32_t REC_SEG_DS = 3;
constexpr uint32_t REC_SEG_FS = 4;
constexpr uint32_t REC_SEG_GS = 5;
// A segment index from a register keeps its low three bits: every array
// has eight slots.
constexpr uint32_t REC_SEG_INDEX_MASK = 7;

// General registers (regs), in encoding order.
constexpr uint32_t REC_REG_EAX = 0;
constexpr uint32_t REC_REG_ECX = 1;
constexpr uint32_t REC_REG_EDX = 2;
constexpr uint32_t REC_REG_EBX = 3;
constexpr uint32_t REC_REG_ESP = 4;
constexpr uint32_t REC_REG_EBP = 5;
constexpr uint32_t REC_REG_ESI = 6;
constexpr uint32_t REC_REG_EDI = 7;

// The bits of a full EFLAGS value that the flag image holds (the arithmetic
// flags, bit 1 and bits 3 and 5), and the host bits every flag image
// carries: bit 1 and IF, constant, never read from the host's EFLAGS (a
// debugger's trap flag would follow the guest into the host).
constexpr uint32_t REC_FLAG_IMAGE_MASK = 0x8FF;
// The arithmetic flags in the image.
constexpr uint32_t REC_FLAG_CF = 0x001;
constexpr uint32_t REC_FLAG_PF = 0x004;
constexpr uint32_t REC_FLAG_AF = 0x010;
constexpr uint32_t REC_FLAG_ZF = 0x040;
constexpr uint32_t REC_FLAG_SF = 0x080;
constexpr uint32_t REC_FLAG_OF = 0x800;
constexpr uint32_t REC_HOST_FLAG_BITS = 0x202;

// Bytes of page_cross_buffer: up to 15 bytes of one page and 12 of the next.
constexpr size_t REC_PAGE_CROSS_BUFFER_SIZE = 32;

// Fields in this order, 32-bit unless said otherwise. Host references of
// guest structures (the descriptor tables, the LDT entry, the task segment
// and its I/O bitmap) are guest physical addresses, read through the
// accessor (memory_helpers.h), as is the page directory: no guest value
// becomes a host pointer.
struct RecompilerState {
  uint32_t stack_tlb_linear;  // 4 KB-aligned linear page; all ones: empty
  uint32_t stack_tlb_phys;
  uint32_t run_flags;         // REC_RUN_*, a byte in a 32-bit slot
  int32_t instr_length;       // the companion's last handler's bytes; 0: it set EIP itself
  // While a HLT holds the CPU: its whole length, prefixes included (the
  // interrupt entry steps EIP past it); 0 otherwise.
  uint32_t halted;
  uint32_t eip;        // guest EIP between blocks
  uint32_t eip_instr;  // EIP at the start of the current instruction (companion)
  const uint8_t* code_host_ptr;
  uint32_t code_phys;  // physical address of the following instruction between blocks
  uint32_t eip_mask;   // 0xFFFF for 16-bit code, 0xFFFFFFFF for 32-bit code
  uint8_t prefix_length;  // the companion's instruction's prefixes
  uint8_t prefix_length_pad[3];
  uint32_t block_cycles;  // the companion's batch's cycles
  uint32_t flag_image;      // the guest's arithmetic flags as a host EFLAGS value
  uint32_t host_flag_bits;  // REC_HOST_FLAG_BITS
  uint8_t iopl;
  uint8_t privilege_spare;
  uint8_t cpl;
  uint8_t prev_cpl;  // the CPL before the last protected-mode far transfer
  uint32_t nt;
  uint8_t segment_index;  // REC_SEG_* of the companion's memory operand
  uint8_t segment_index_pad[3];
  uint32_t code_size_state;  // REC_CODE_*
  uint32_t mode;             // REC_MODE_*
  uint32_t default_size;     // REC_MODE_SIZE_BITS of the code segment: both or none
  // The instructions the companion interpreter's batch may still run.
  uint8_t batch_left;
  uint8_t batch_left_pad[3];
  // The host stack position of the run loop between blocks: blocks are
  // called from here, and raising and abandoning unwind to it.
  uintptr_t run_frame;
  uint32_t page_directory;  // CR3's directory, a physical address
  uint32_t scratch;
  uint32_t walk_scratch[2];
  uint8_t* ram_base;  // host address of guest physical 0 of main RAM
  uint8_t split_bytes[4];
  uint32_t split_segment;
  uint32_t split_offset;
  uint32_t gdt_host;
  uint32_t idt_host;
  uint32_t ldt_desc_host;  // the GDT entry of the current LDT
  const void* port_read_table;
  const void* port_write_table;
  uint32_t rmw_phys;
  void* rmw_write_back;  // the write-back routine of the last read-for-update
  uint32_t df;
  int32_t string_step[3];  // 1 2 4, or -1 -2 -4 while DF is set
  uint32_t ldtr;
  uint32_t tr;
  uint32_t gdtr_limit;
  uint32_t gdtr_base;
  uint32_t idtr_limit;
  uint32_t idtr_base;
  uint32_t tf;  // kept and composed into EFLAGS; no single-step trap
  uint32_t regs[8];
  uint32_t selectors[8];  // ES CS SS DS FS GS and two spare slots
  uint32_t seg_base[8];
  uint32_t seg_limit[8];  // byte-granular limits
  uint32_t cr[5];         // CR0-CR3, then CR4 in the spare slot
  uint32_t v86;
  uint32_t tss_host;
  uint32_t tss_limit;  // the task segment's limit from TR's descriptor; not saved
  uint32_t io_bitmap_host;
  uint32_t debug_regs[8];
  uint32_t test_regs[8];
  uint8_t page_cross_buffer[REC_PAGE_CROSS_BUFFER_SIZE];
  uint8_t* cache_base;  // host address of slot 0 of the code area

  // What the host glue keeps beside the described fields.
  // EBP (guest EIP) and EDI (flag image) of emitted code, stored by every
  // thunk into C++ and by the host divide-fault hook: a raise or an abandon
  // from a helper takes them from here.
  uint32_t thunk_eip;
  uint32_t thunk_flags;
  // 1 while the companion interpreter runs a batch: a raise then takes the
  // faulting EIP from eip_instr and the flags from flag_image.
  uint32_t in_companion;
  // Where a raise or an abandon continues, with ESP at run_frame: the run
  // loop's rec_run_resume, or the interrupt entry's own frame.
  void* raise_resume;
  // 1 while TR names a 386 task segment, 0 for a 286 one: the layout of
  // its ring stacks. Located with the task segment; not saved.
  uint32_t tss32;
  // An expand-down data segment takes the offsets above its limit up to
  // this top (0xFFFF, or 0xFFFFFFFF with the B bit); 0 for any other
  // segment. Not saved: a load finds it again from the descriptors.
  uint32_t seg_top[8];
  // Set by rec_request_irq_check while an instruction runs that leaves no
  // other way: translated code's OUT and the companion end the block or
  // batch behind it (and clear it).
  uint32_t end_after_instruction;
  // The leave of the instruction of translated code that is calling
  // something that may write guest memory (rec_leave_ticket), set before
  // each such call and cleared by the run loop between blocks; 0 for none.
  uint32_t leave_ticket;
};

extern RecompilerState rec_state;
// Whether the 0F opcodes of the 486 exist (the CPU type of the last
// reset); without them both the companion and translated code raise #UD
// for them, as a 386 does.
extern bool rec_486_opcodes;
