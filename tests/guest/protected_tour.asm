; A 64 KB ROM that tours protected mode from the reset vector: a real-mode
; software interrupt; a GDT, 16-bit then 32-bit protected-mode code; page
; tables with one page remapped; an IDT with a software interrupt, a
; hardware interrupt and page faults that restart their instruction; ring 3
; entered by IRETD, an interrupt from ring 3 onto the ring-0 stack of the
; task segment, a call gate to ring 0 and its outer-level return; V86 mode
; with an interrupt that returns to it and one that leaves it; a task
; switch by JMP and back; a nested task by CALL, returned from by IRETD,
; on a 16-bit stack; an interrupt from a 16-bit ring-3 stack onto the 32-bit
; ring-0 stack and back; a far CALL and a RETF whose second push or pop
; lands on a page not present, restarted after the #PF handler maps it; a
; 16-bit CALL through a 386 gate; a JMP through a call gate; the ring-0
; stack of a 286 task segment; port access from V86 mode through the I/O
; permission bitmap, and past the task segment's limit; POPF at CPL 3 with
; IOPL 0.
;
; Protected-mode code runs from the ROM's copy below 1 MB (linear ROM_LIN
; on, identity-mapped once paging is on), so label addresses in 32-bit code
; take ROM_LIN. Ports: a write to IRQ_PORT asks the test's interrupt
; controller stand-in for the vector written; REPORT_PORT receives PASS at
; the end, or the number of the failing step. An unexpected interrupt
; reports the current step and leaves its vector in var_vector.
bits 16
org 0

%include "boot_rom.inc"

IRQ_VECTOR      equ 0x48

FLAG_CF         equ 0x0001
FLAG_IF         equ 0x0200
FLAG_DF         equ 0x0400
FLAG_IOPL3      equ 0x3000
FLAG_NT         equ 0x4000
FLAG_VM         equ 0x20000

; GDT selectors
CODE0           equ 0x08            ; flat 32-bit code, ring 0
DATA0           equ 0x10            ; flat data, ring 0
CODE16          equ 0x18            ; 16-bit code over the ROM, ring 0
CODE3           equ 0x20 | 3        ; flat 32-bit code, ring 3
DATA3           equ 0x28 | 3        ; flat data, ring 3
TSS_MAIN_SEL    equ 0x30
TSS2_SEL        equ 0x38
TSS3_SEL        equ 0x40
CALL_GATE       equ 0x48 | 3
LDT_SEL         equ 0x50
DATA3_16        equ 0x58 | 3        ; 64 KB of 16-bit data at DATA3_16_BASE, ring 3
DATA16          equ 0x60            ; 64 KB of 16-bit data at DATA16_BASE, ring 0
JMP_GATE        equ 0x68 | 3        ; 386 call gate to jmp_gate_target, DPL 3
TSS286_SEL      equ 0x70
LDT_DATA        equ 0x04            ; entry 0 of the LDT

; RAM layout
VARS            equ 0x1000
GDT             equ 0x10000
IDT             equ 0x11000
TSS_MAIN        equ 0x12000         ; followed by its I/O bitmap (all ports open)
TSS2            equ 0x15000
TSS3            equ 0x15100
LDT             equ 0x15200
TSS286          equ 0x15400
PAGE_DIR        equ 0x20000
PAGE_TABLE      equ 0x21000
MAIN_STACK      equ 0x30000         ; stack tops on 64 KB boundaries, so a
RING0_STACK     equ 0x40000         ; 16-bit stack pointer would show
RING3_STACK     equ 0x48000
TASK2_STACK     equ 0x50000
TASK3_STACK     equ 0x58000         ; DATA16_BASE + SP
TASK3_ESP16     equ 0x12340000 | (TASK3_STACK - DATA16_BASE)
LDT_DATA_BASE   equ 0x60000
DATA16_BASE     equ 0x50000
DATA3_16_BASE   equ 0x90000
FAULT_PAGE      equ 0x290000        ; taken away to fault a far transfer's stack
REMAP_LIN       equ 0x200000        ; mapped to REMAP_PHYS
REMAP_PHYS      equ 0x201000
ABSENT_LIN      equ 0x280000        ; not present until the #PF handler maps it

; V86 segments (base = selector x 16) and stack
V86_DS          equ 0x7000
V86_ES          equ 0x7100
V86_FS          equ 0x7200
V86_GS          equ 0x7300
V86_SS          equ 0x8000
V86_SP          equ 0xFFF0
V86_MARK        equ 0x10            ; offset in V86_DS

; Ports of step 14: the bitmap refuses BLOCKED_PORT (REPORT_PORT: a refused
; write must not report) and BLOCKED_PORT8; OPEN_PORT and OPEN_PORT8 reach
; the bus, where nothing answers (0xFF). NARROW_MAP moves the bitmap so
; that OPEN_PORT's bit lies past the task segment's limit.
BLOCKED_PORT    equ REPORT_PORT
BLOCKED_PORT8   equ 0x61
OPEN_PORT       equ 0x3F2
OPEN_PORT8      equ 0x62
NARROW_MAP      equ 0x2000

; TSS fields
TSS_ESP0        equ 0x04
TSS_SS0         equ 0x08
TSS_CR3         equ 0x1C
TSS_EIP         equ 0x20
TSS_EFLAGS      equ 0x24
TSS_EAX         equ 0x28
TSS_ECX         equ 0x2C
TSS_EDX         equ 0x30
TSS_EBX         equ 0x34
TSS_ESP         equ 0x38
TSS_EBP         equ 0x3C
TSS_ESI         equ 0x40
TSS_EDI         equ 0x44
TSS_ES          equ 0x48
TSS_CS          equ 0x4C
TSS_SS          equ 0x50
TSS_DS          equ 0x54
TSS_FS          equ 0x58
TSS_GS          equ 0x5C
TSS_LDT         equ 0x60
TSS_IO_MAP      equ 0x66
TSS_SIZE        equ 0x68
TSS286_SP0      equ 0x02
TSS286_SS0      equ 0x04

; Variables (flat, and DS = 0 in real mode)
var_step        equ VARS + 0x00     ; the step in progress
var_vector      equ VARS + 0x04     ; vector of an unexpected interrupt
var_marker      equ VARS + 0x08
var_count       equ VARS + 0x0C
var_cr2         equ VARS + 0x10
var_esp         equ VARS + 0x14     ; ESP a handler found
var_flags_in    equ VARS + 0x18     ; EFLAGS inside a handler
var_ss_in       equ VARS + 0x1C
var_cs_in       equ VARS + 0x20
var_task2       equ VARS + 0x24
var_task3       equ VARS + 0x28
var_flags_after equ VARS + 0x2C
var_gp_count    equ VARS + 0x30     ; #GP faults from V86 port accesses
var_gp_eip      equ VARS + 0x34     ; EIP of the last one
var_frame       equ VARS + 0x40     ; the handler's frame, from the top

; --- Checks ----------------------------------------------------------------

; Running at ring 3 on the ring-3 stack (32-bit code).
%macro EXPECT_RING3 1
        mov ax, cs
        cmp ax, CODE3
        EXPECT e, %1
        mov ax, ss
        cmp ax, DATA3
        EXPECT e, %1
        cmp esp, RING3_STACK
        EXPECT e, %1
%endmacro

; The frame gate_target found after a CALL from ring 3 through CALL_GATE
; that returns to label %1: 32-bit words on the ring-0 stack.
%macro EXPECT_GATE_FRAME 2
        EXPECT_EQ var_frame, LIN(%1), %2
        EXPECT_EQ var_frame + 4, CODE3, %2
        EXPECT_EQ var_frame + 8, RING3_STACK, %2
        EXPECT_EQ var_frame + 12, DATA3, %2
        EXPECT_EQ var_esp, RING0_STACK - 16, %2
%endmacro

; The flat ring-0 data segments and the main stack.
%macro FLAT_SEGMENTS 0
        mov ax, DATA0
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, MAIN_STACK
%endmacro

; The handler's stack frame (count dwords from ESP), ESP, EFLAGS, SS and CS
; as the handler found them. Clobbers EAX.
%macro SAVE_FRAME 1
        mov [var_esp], esp
%assign i 0
%rep %1
        mov eax, [esp + i * 4]
        mov [var_frame + i * 4], eax
%assign i i + 1
%endrep
        pushfd
        pop dword [var_flags_in]
        xor eax, eax
        mov ax, ss
        mov [var_ss_in], eax
        mov ax, cs
        mov [var_cs_in], eax
%endmacro

; IDT entry: vector, handler (linear), access byte; selector CODE0.
%macro GATE 3
        mov ecx, %1
        mov eax, %2
        mov bl, %3
        call set_gate
%endmacro

GATE_RING0      equ 0x8E            ; present 32-bit interrupt gate, DPL 0
GATE_RING3      equ 0xEE            ; the same, DPL 3

%include "protected_mode.inc"

; A 386 call gate, DPL 3, no parameters, to label %1 in CODE0.
%macro CALL_GATE_DESC 1
        GATE_DESC LIN(%1), CODE0, 0xEC
%endmacro

; --- 1: real mode ------------------------------------------------------------
%define FAIL fail16

start:
        BOOT_ROM_START
        STEP 1
        mov word [0x30 * 4], real_int_handler
        mov word [0x30 * 4 + 2], ROM_SEG
        mov word [var_marker], 0
        int 0x30
real_after_int:
        cmp word [var_marker], 0x3030
        EXPECT e, 1
        cmp word [var_frame], real_after_int
        EXPECT e, 1
        cmp word [var_frame + 2], ROM_SEG
        EXPECT e, 1
        cmp sp, REAL_STACK
        EXPECT e, 1

; --- 2: GDT, protected mode, 16-bit then 32-bit code ------------------------

        STEP 2
        mov ax, ROM_SEG
        mov ds, ax
        mov si, gdt_template
        mov ax, GDT >> 4
        mov es, ax
        xor di, di
        mov cx, GDT_SIZE
        cld
        rep movsb
        xor ax, ax
        mov ds, ax
        mov es, ax
        lgdt [cs:gdt_pointer]
        mov eax, 0x12340000
        mov ebx, cr0
        or bl, CR0_PE
        mov cr0, ebx
        jmp CODE16:pm16_entry

pm16_entry:
        ; 16-bit operands: the upper half of EAX stays
        xor ax, ax
        dec ax
        cmp eax, 0x1234FFFF
        EXPECT e, 2
        mov ax, cs
        cmp ax, CODE16
        EXPECT e, 2
        mov eax, 0x12340000
        jmp dword CODE0:LIN(pm32_entry)

bits 32
%define FAIL fail32

pm32_entry:
        ; 32-bit operands: the same bytes clear all of EAX
        xor eax, eax
        dec eax
        shr eax, 16
        cmp eax, 0xFFFF
        EXPECT e, 2
        mov ax, cs
        cmp ax, CODE0
        EXPECT e, 2
        FLAT_SEGMENTS
        push eax                    ; a 32-bit stack
        cmp esp, MAIN_STACK - 4
        EXPECT e, 2
        pop eax

; --- 3: paging ---------------------------------------------------------------

        STEP 3
        mov edi, PAGE_DIR
        xor eax, eax
        mov ecx, 1024
        rep stosd
        mov dword [PAGE_DIR], PAGE_TABLE | 3
        mov edi, PAGE_TABLE         ; the first 4 MB one to one
        mov eax, 3
        mov ecx, 1024
.fill:
        stosd
        add eax, 0x1000
        loop .fill
        mov dword [PAGE_TABLE + (REMAP_LIN >> 12) * 4], REMAP_PHYS | 3
        mov dword [PAGE_TABLE + (ABSENT_LIN >> 12) * 4], ABSENT_LIN | 2
        mov dword [REMAP_LIN], 0x11111111
        mov dword [REMAP_PHYS], 0x22222222
        mov dword [ABSENT_LIN + 0x10], 0x5A5A5A5A
        mov eax, PAGE_DIR
        mov cr3, eax
        mov eax, cr0
        or eax, CR0_PG
        mov cr0, eax
        mov eax, cr0
        test eax, CR0_PG
        EXPECT nz, 3
        EXPECT_EQ REMAP_LIN, 0x22222222, 3
        mov dword [REMAP_LIN + 4], 0x33333333
        EXPECT_EQ REMAP_PHYS + 4, 0x33333333, 3

; --- 4: IDT, software and hardware interrupts, page faults --------------------

        STEP 4
        mov esp, MAIN_STACK
        xor ecx, ecx
.gates:                             ; every vector reports itself
        mov eax, LIN(unexpected_other)
        cmp ecx, 32
        jae .gate
        lea eax, [LIN(unexpected_stubs) + ecx * 8]
.gate:
        push ecx
        mov bl, GATE_RING0
        call set_gate
        pop ecx
        inc ecx
        cmp ecx, 256
        jb .gates
        GATE 14, LIN(page_fault_handler), GATE_RING0
        GATE 0x30, LIN(soft_handler), GATE_RING0
        GATE IRQ_VECTOR, LIN(irq_handler), GATE_RING0
        GATE 0x31, LIN(ring3_int_handler), GATE_RING3
        GATE 0x32, LIN(v86_int_handler), GATE_RING3
        GATE 0x33, LIN(v86_exit_handler), GATE_RING3
        GATE 0x34, LIN(step7), GATE_RING3
        lidt [LIN(idt_pointer)]

        ; INT n at CPL 0: EIP, CS, EFLAGS; IF clear inside
        sti
        int 0x30
soft_after:
        cli
        EXPECT_EQ var_frame, LIN(soft_after), 4
        EXPECT_EQ var_frame + 4, CODE0, 4
        test dword [var_frame + 8], FLAG_IF
        EXPECT nz, 4
        test dword [var_flags_in], FLAG_IF
        EXPECT z, 4
        EXPECT_EQ var_esp, MAIN_STACK - 12, 4
        cmp esp, MAIN_STACK
        EXPECT e, 4

        ; a hardware interrupt wakes HLT
        mov dword [var_count], 0
        mov al, IRQ_VECTOR
        mov dx, IRQ_PORT
        out dx, al
        sti
        hlt
irq_after:
        cli
        EXPECT_EQ var_count, 1, 4
        EXPECT_EQ var_frame, LIN(irq_after), 4
        EXPECT_EQ var_frame + 4, CODE0, 4
        cmp esp, MAIN_STACK
        EXPECT e, 4

        ; a read of a page not present: error code 0, CR2, the read restarts
        mov dword [var_count], 0
absent_read:
        mov eax, [ABSENT_LIN + 0x10]
        cmp eax, 0x5A5A5A5A
        EXPECT e, 4
        EXPECT_EQ var_count, 1, 4
        EXPECT_EQ var_frame, 0, 4
        EXPECT_EQ var_frame + 4, LIN(absent_read), 4
        EXPECT_EQ var_frame + 8, CODE0, 4
        EXPECT_EQ var_cr2, ABSENT_LIN + 0x10, 4
        cmp esp, MAIN_STACK
        EXPECT e, 4

        ; and a write: error code 2
        mov dword [PAGE_TABLE + (ABSENT_LIN >> 12) * 4], ABSENT_LIN | 2
        mov eax, cr3
        mov cr3, eax
absent_write:
        mov dword [ABSENT_LIN + 0x24], 0x77777777
        EXPECT_EQ var_count, 2, 4
        EXPECT_EQ var_frame, 2, 4
        EXPECT_EQ var_frame + 4, LIN(absent_write), 4
        EXPECT_EQ var_cr2, ABSENT_LIN + 0x24, 4
        EXPECT_EQ ABSENT_LIN + 0x24, 0x77777777, 4
        cmp esp, MAIN_STACK
        EXPECT e, 4

; --- 5: task register, ring 3, an interrupt from ring 3 --------------------

        STEP 5
        mov dword [TSS_MAIN + TSS_ESP0], RING0_STACK
        mov dword [TSS_MAIN + TSS_SS0], DATA0
        mov dword [TSS_MAIN + TSS_CR3], PAGE_DIR
        mov word [TSS_MAIN + TSS_IO_MAP], TSS_SIZE
        mov ax, TSS_MAIN_SEL
        ltr ax
        str ax
        cmp ax, TSS_MAIN_SEL
        EXPECT e, 5
        push dword DATA3
        push dword RING3_STACK
        push dword FLAG_IOPL3 | 2
        push dword CODE3
        push dword LIN(ring3_entry)
        iretd

ring3_entry:
        EXPECT_RING3 5
        mov ax, DATA3
        mov ds, ax
        mov es, ax
        int 0x31
ring3_int_after:
        ; the handler ran at ring 0 on the stack from the TSS
        EXPECT_EQ var_frame, LIN(ring3_int_after), 5
        EXPECT_EQ var_frame + 4, CODE3, 5
        test dword [var_frame + 8], FLAG_IOPL3
        EXPECT nz, 5
        EXPECT_EQ var_frame + 12, RING3_STACK, 5
        EXPECT_EQ var_frame + 16, DATA3, 5
        EXPECT_EQ var_esp, RING0_STACK - 20, 5
        EXPECT_EQ var_ss_in, DATA0, 5
        EXPECT_EQ var_cs_in, CODE0, 5
        ; and IRETD came back to ring 3
        EXPECT_RING3 5

; --- 6: a call gate from ring 3 to ring 0 ----------------------------------

        STEP 6
        call CALL_GATE:0
gate_after:
        EXPECT_GATE_FRAME gate_after, 6
        EXPECT_EQ var_ss_in, DATA0, 6
        EXPECT_EQ var_cs_in, CODE0, 6
        EXPECT_RING3 6
        int 0x34                    ; back to ring 0 for good

; --- 7: V86 mode -----------------------------------------------------------

step7:
        STEP 7
        mov ax, cs
        cmp ax, CODE0
        EXPECT e, 7
        mov ax, DATA0
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov dword [var_count], 0
        mov eax, v86_entry
        mov ebx, FLAG_VM | FLAG_IOPL3 | 2
        call enter_v86

; The V86 code is further down (16-bit); v86_exit_handler comes back here.
v86_left:
        mov ax, cs
        cmp ax, CODE0
        EXPECT e, 7
        pushfd
        pop eax
        test eax, FLAG_VM
        EXPECT z, 7
        EXPECT_EQ var_count, 1, 7
        cmp word [V86_DS * 16 + V86_MARK], 0x8686
        EXPECT e, 7

; --- 8: task switch by JMP and back ------------------------------------------

        STEP 8
        ; LDT entry 0: 64 KB of data at LDT_DATA_BASE
        mov dword [LDT], 0xFFFF | ((LDT_DATA_BASE & 0xFFFF) << 16)
        mov dword [LDT + 4], ((LDT_DATA_BASE >> 16) & 0xFF) | 0x00409200
        mov dword [LDT_DATA_BASE], 0x4C4C4C4C
        mov edi, TSS2
        mov eax, LIN(task2_entry)
        mov ebx, TASK2_STACK
        call fill_tss
        mov dword [edi + TSS_EAX], 0x2A000001
        mov dword [edi + TSS_ECX], 0x2A000002
        mov dword [edi + TSS_EDX], 0x2A000003
        mov dword [edi + TSS_EBX], 0x2A000004
        mov dword [edi + TSS_EBP], 0x2A000006
        mov dword [edi + TSS_ESI], 0x2A000007
        mov dword [edi + TSS_EDI], 0x2A000008
        mov dword [edi + TSS_FS], LDT_DATA
        mov dword [edi + TSS_LDT], LDT_SEL
        mov dword [var_task2], 0
        mov ax, DATA0
        mov fs, ax
        mov gs, ax
        mov esp, MAIN_STACK
        mov eax, 0xA0000001
        mov ecx, 0xA0000002
        mov edx, 0xA0000003
        mov ebx, 0xA0000004
        mov ebp, 0xA0000006
        mov esi, 0xA0000007
        mov edi, 0xA0000008
        stc
        std
        jmp TSS2_SEL:0
task_jmp_back:
        pushfd
        pop dword [var_flags_after]
        cld
        cmp esp, MAIN_STACK
        EXPECT e, 8
        cmp eax, 0xA0000001
        EXPECT e, 8
        cmp ecx, 0xA0000002
        EXPECT e, 8
        cmp edx, 0xA0000003
        EXPECT e, 8
        cmp ebx, 0xA0000004
        EXPECT e, 8
        cmp ebp, 0xA0000006
        EXPECT e, 8
        cmp esi, 0xA0000007
        EXPECT e, 8
        cmp edi, 0xA0000008
        EXPECT e, 8
        mov eax, [var_flags_after]
        and eax, FLAG_CF | FLAG_DF | FLAG_NT
        cmp eax, FLAG_CF | FLAG_DF
        EXPECT e, 8
        mov ax, fs
        cmp ax, DATA0
        EXPECT e, 8
        str ax
        cmp ax, TSS_MAIN_SEL
        EXPECT e, 8
        EXPECT_EQ var_task2, 0x7A5C2, 8
        ; the second task was saved where it left
        EXPECT_EQ TSS2 + TSS_EIP, LIN(task2_left), 8
        EXPECT_EQ TSS2 + TSS_EAX, 0x2B2B2B2B, 8
        EXPECT_EQ TSS2 + TSS_ESP, TASK2_STACK, 8

; --- 9: a nested task by CALL, returned from by IRETD ------------------------

        STEP 9
        mov edi, TSS3
        mov eax, LIN(task3_entry)
        mov ebx, TASK3_ESP16
        call fill_tss
        mov dword [edi + TSS_SS], DATA16
        mov dword [var_task3], 0
        mov dword [MAIN_STACK - 4], 0x5E5E5E5E
        mov esp, MAIN_STACK
        mov eax, 0xB0000001
        mov esi, 0xB0000007
        call TSS3_SEL:0
task_call_back:
        cmp esp, MAIN_STACK         ; nothing pushed on the caller's stack
        EXPECT e, 9
        EXPECT_EQ MAIN_STACK - 4, 0x5E5E5E5E, 9
        pushfd
        pop dword [var_flags_after]
        cmp eax, 0xB0000001
        EXPECT e, 9
        cmp esi, 0xB0000007
        EXPECT e, 9
        test dword [var_flags_after], FLAG_NT
        EXPECT z, 9
        str ax
        cmp ax, TSS_MAIN_SEL
        EXPECT e, 9
        EXPECT_EQ var_task3, 0x7A5C3, 9
        EXPECT_EQ TSS3 + TSS_EAX, 0x3C3C3C3C, 9

; --- 10: a 16-bit ring-3 stack and the 32-bit ring-0 stack -----------------

        STEP 10
        GATE 0x35, LIN(ring3_int_handler), GATE_RING3
        GATE 0x37, LIN(back_to_ring0), GATE_RING3
        GATE 0x38, LIN(tss286_handler), GATE_RING3
        mov dword [var_count], 0
        push dword DATA3_16
        push dword 0xDEAD8000       ; SP 0x8000
        push dword FLAG_IOPL3 | 2
        push dword CODE3
        push dword LIN(ring3_step10)
        iretd

ring3_step10:
        mov ax, ss
        cmp ax, DATA3_16
        EXPECT e, 10
        int 0x35
ring3_int16_after:
        EXPECT_EQ var_frame, LIN(ring3_int16_after), 10
        EXPECT_EQ var_frame + 12, 0xDEAD8000, 10
        EXPECT_EQ var_frame + 16, DATA3_16, 10
        EXPECT_EQ var_esp, RING0_STACK - 20, 10
        ; back on the 16-bit stack
        cmp esp, 0xDEAD8000
        EXPECT e, 10
        mov eax, 0x600DF00D
        push eax
        cmp esp, 0xDEAD7FFC
        EXPECT e, 10
        EXPECT_EQ DATA3_16_BASE + 0x7FFC, 0x600DF00D, 10
        pop eax
        mov ax, DATA3
        mov ss, ax
        mov esp, RING3_STACK

; --- 11: faults inside far transfers restart them ---------------------------

        STEP 11
        ; CALL FAR: the return offset lands on the absent page
        mov dword [var_count], 0
        and dword [PAGE_TABLE + (FAULT_PAGE >> 12) * 4], ~1
        mov esp, FAULT_PAGE + 0x1004
        mov ebx, 0xB0B0B0B0
fault_call:
        call CODE3:LIN(far3_target)
        EXPECT_EQ var_count, 1, 11
        mov eax, [var_frame]        ; a write (the user bit aside)
        and eax, 3
        cmp eax, 2
        EXPECT e, 11
        EXPECT_EQ var_frame + 4, LIN(fault_call), 11
        EXPECT_EQ var_frame + 8, CODE3, 11
        EXPECT_EQ var_frame + 16, FAULT_PAGE + 0x1004, 11   ; ESP at the fault
        EXPECT_EQ var_frame + 20, DATA3, 11
        EXPECT_EQ var_cr2, FAULT_PAGE + 0xFFC, 11
        cmp esp, FAULT_PAGE + 0x1004
        EXPECT e, 11
        EXPECT_EQ var_marker, FAULT_PAGE + 0xFFC, 11
        EXPECT_EQ FAULT_PAGE + 0xFFC, LIN(fault_call) + 7, 11
        EXPECT_EQ FAULT_PAGE + 0x1000, CODE3, 11
        cmp ebx, 0xB0B0B0B0
        EXPECT e, 11

        ; RETF: the selector lies on the absent page
        mov dword [FAULT_PAGE + 0x2000 - 4], LIN(retf_back)
        mov dword [FAULT_PAGE + 0x2000], CODE3
        and dword [PAGE_TABLE + ((FAULT_PAGE + 0x2000) >> 12) * 4], ~1
        mov esp, FAULT_PAGE + 0x2000 - 4
fault_retf:
        retf
retf_back:
        EXPECT_EQ var_count, 2, 11
        test dword [var_frame], 3   ; a read (the user bit aside)
        EXPECT z, 11
        EXPECT_EQ var_frame + 4, LIN(fault_retf), 11
        EXPECT_EQ var_frame + 16, FAULT_PAGE + 0x2000 - 4, 11
        cmp esp, FAULT_PAGE + 0x2000 + 4
        EXPECT e, 11
        mov esp, RING3_STACK

; --- 12: a 16-bit CALL through a 386 gate, a JMP through a call gate ---------

        STEP 12
        db 0x66, 0x9A               ; CALL FAR ptr16:16 CALL_GATE:0
        dw 0, CALL_GATE
gate16_after:
        EXPECT_GATE_FRAME gate16_after, 12
        EXPECT_RING3 12
        jmp JMP_GATE:0
jmp_gate_back:
        EXPECT_RING3 12

; --- 13: the ring-0 stack of a 286 task segment -------------------------------

        int 0x37                    ; to ring 0 (back_to_ring0)
step13:
        STEP 13
        mov dword [TSS286 + 0], 0
        mov word [TSS286 + TSS286_SP0], 0x6000
        mov word [TSS286 + TSS286_SS0], DATA16
        mov ax, TSS286_SEL
        ltr ax
        push dword DATA3
        push dword RING3_STACK
        push dword FLAG_IOPL3 | 2
        push dword CODE3
        push dword LIN(ring3_step13)
        iretd

ring3_step13:
        times 40 nop                ; a saved state lands here, before the INT
        int 0x38
tss286_int_after:
        EXPECT_EQ var_frame, LIN(tss286_int_after), 13
        EXPECT_EQ var_frame + 12, RING3_STACK, 13
        EXPECT_EQ var_frame + 16, DATA3, 13
        EXPECT_EQ var_ss_in, DATA16, 13
        EXPECT_EQ var_esp, 0x6000 - 20, 13
        EXPECT_RING3 13
        int 0x37
step13_done:
        mov ax, TSS_MAIN_SEL
        ltr ax

; --- 14: ports from V86 mode through the bitmap; POPF at CPL 3, IOPL 0 -------

        STEP 14
        GATE 13, LIN(v86_port_fault), GATE_RING0
        GATE 0x3B, LIN(narrow_bitmap), GATE_RING3
        GATE 0x3C, LIN(v86_ports_done), GATE_RING3
        GATE 0x3D, LIN(popf_done), GATE_RING3
        or byte [TSS_MAIN + TSS_SIZE + (BLOCKED_PORT >> 3)], 1 << (BLOCKED_PORT & 7)
        or byte [TSS_MAIN + TSS_SIZE + (BLOCKED_PORT8 >> 3)], 1 << (BLOCKED_PORT8 & 7)
        mov dword [var_gp_count], 0
        mov eax, v86_ports
        mov ebx, FLAG_VM | 2
        call enter_v86

; INT 0x3B from V86 mode: the bitmap now starts NARROW_MAP bytes into the
; task segment, and V86 mode goes on at v86_ports_narrow.
narrow_bitmap:
        mov ax, DATA0
        mov ds, ax
        EXPECT_EQ var_gp_count, 2, 14
        mov word [TSS_MAIN + TSS_IO_MAP], NARROW_MAP
        mov ax, TSS_MAIN_SEL
        ltr ax
        mov eax, v86_ports_narrow
        mov ebx, FLAG_VM | 2
        call enter_v86

; INT 0x3C from V86 mode: the bitmap back in place; on to ring 3 with IOPL
; 0 and IF clear.
v86_ports_done:
        FLAT_SEGMENTS
        EXPECT_EQ var_gp_count, 3, 14
        mov word [TSS_MAIN + TSS_IO_MAP], TSS_SIZE
        mov ax, TSS_MAIN_SEL
        ltr ax
        push dword DATA3
        push dword RING3_STACK
        push dword 2
        push dword CODE3
        push dword LIN(ring3_popf)
        iretd

ring3_popf:
        ; neither IOPL nor IF is taken at CPL 3 above IOPL
        push dword FLAG_IOPL3 | FLAG_IF | FLAG_CF | 2
        popfd
        pushfd
        pop eax
        test eax, FLAG_IOPL3 | FLAG_IF
        EXPECT z, 14
        test eax, FLAG_CF           ; the arithmetic flags are
        EXPECT nz, 14
        int 0x3D

popf_done:
        FLAT_SEGMENTS

; --- 15: done ----------------------------------------------------------------

        mov al, PASS
fail32:
        REPORT_AND_STOP

; --- Handlers and the other tasks (32-bit) -----------------------------------

; IDT entry ECX: handler EAX, access BL, selector CODE0.
; A ring-0 task at EIP = EAX with ESP = EBX in the task segment at EDI:
; back link 0, the flat segments, the page directory, EFLAGS 2.
fill_tss:
        mov dword [edi], 0
        mov dword [edi + TSS_CR3], PAGE_DIR
        mov [edi + TSS_EIP], eax
        mov dword [edi + TSS_EFLAGS], 2
        mov [edi + TSS_ESP], ebx
        mov dword [edi + TSS_ES], DATA0
        mov dword [edi + TSS_CS], CODE0
        mov dword [edi + TSS_SS], DATA0
        mov dword [edi + TSS_DS], DATA0
        mov dword [edi + TSS_FS], DATA0
        mov dword [edi + TSS_GS], DATA0
        mov word [edi + TSS_IO_MAP], TSS_SIZE
        ret

; Into V86 mode at ROM_SEG:AX with the EFLAGS in EBX, on the V86 stack,
; the V86 segments loaded; the main stack starts afresh for the way back.
enter_v86:
        mov esp, MAIN_STACK
        TO_V86 eax, ebx

; #GP from a V86 port access: ten dwords with the error code 0; counted,
; and the refused instruction skipped (E4-E7 take two bytes, EC-EF one).
; The V86 registers stay as they were.
GP_SAVED        equ 8               ; EAX and EBX on top of the frame
v86_port_fault:
        push eax
        push ebx
        mov ax, DATA0
        mov ds, ax
        EXPECT_EQ esp + GP_SAVED, 0, 14
        EXPECT_EQ esp + GP_SAVED + 8, ROM_SEG, 14
        test dword [esp + GP_SAVED + 12], FLAG_VM
        EXPECT nz, 14
        EXPECT_EQ esp + GP_SAVED + 28, V86_DS, 14
        EXPECT_EQ esp + GP_SAVED + 36, V86_GS, 14
        cmp esp, RING0_STACK - 40 - GP_SAVED
        EXPECT e, 14
        inc dword [var_gp_count]
        mov eax, [esp + GP_SAVED + 4]
        mov [var_gp_eip], eax
        movzx ebx, word [esp + GP_SAVED + 8]
        shl ebx, 4
        add ebx, eax
        mov bl, [ebx]
        inc eax
        cmp bl, 0xE8
        jae .one_byte
        inc eax
.one_byte:
        mov [esp + GP_SAVED + 4], eax
        pop ebx
        pop eax
        add esp, 4                  ; the error code
        iretd

set_gate:
        lea edi, [IDT + ecx * 8]
        mov [edi], ax
        mov word [edi + 2], CODE0
        mov byte [edi + 4], 0
        mov [edi + 5], bl
        shr eax, 16
        mov [edi + 6], ax
        ret

soft_handler:
irq_handler:
ring3_int_handler:
        SAVE_FRAME 5
        inc dword [var_count]
        iretd

; Maps the page of CR2 (within the first 4 MB). From ring 3 the frame also
; holds the ring-3 ESP and SS.
page_fault_handler:
        SAVE_FRAME 6
        MAP_FAULTING_PAGE PAGE_TABLE, var_cr2
        inc dword [var_count]
        add esp, 4                  ; the error code
        iretd

; Reached from ring 3 through the call gate.
gate_target:
        SAVE_FRAME 4
        retf

; Reached from ring 3 by a far CALL to ring-3 code: notes where the frame
; is and returns.
far3_target:
        mov [var_marker], esp
        retf

; Reached from ring 3 by a JMP through JMP_GATE: CPL and the stack stay.
jmp_gate_target:
        mov ax, cs
        cmp ax, CODE0 | 3
        EXPECT e, 12
        mov ax, ss
        cmp ax, DATA3
        EXPECT e, 12
        cmp esp, RING3_STACK
        EXPECT e, 12
        jmp CODE3:LIN(jmp_gate_back)

; INT 0x37 from ring 3: on to the step after the caller's, at ring 0.
back_to_ring0:
        FLAT_SEGMENTS
        cmp byte [var_step], 13
        je step13_done
        jmp step13

; INT 0x38 through the 286 task segment: its SS:SP, a 16-bit stack. The
; frame is read through DS (flat) at the stack segment's base.
tss286_handler:
        and esp, 0xFFFF
        mov [var_esp], esp
        mov ebx, esp
%assign i 0
%rep 5
        mov eax, [ebx + DATA16_BASE + i * 4]
        mov [var_frame + i * 4], eax
%assign i i + 1
%endrep
        xor eax, eax
        mov ax, ss
        mov [var_ss_in], eax
        iretd

; INT from V86 mode: the frame holds the V86 segments; the data segment
; registers are null inside.
v86_int_handler:
        xor eax, eax
        OR_DATA_SELECTORS
        mov bx, DATA0
        mov ds, bx
        mov es, bx
        test eax, eax
        EXPECT z, 7
        mov ax, cs
        cmp ax, CODE0
        EXPECT e, 7
        mov ax, ss
        cmp ax, DATA0
        EXPECT e, 7
        cmp esp, RING0_STACK - 36
        EXPECT e, 7
        EXPECT_V86_FRAME esp, v86_int_after, 7
        pushfd
        pop eax
        test eax, FLAG_VM
        EXPECT z, 7
        inc dword [var_count]
        iretd

; INT from V86 mode that stays in protected mode.
v86_exit_handler:
        FLAT_SEGMENTS
        jmp v86_left

task2_entry:
        cmp eax, 0x2A000001
        EXPECT e, 8
        cmp ecx, 0x2A000002
        EXPECT e, 8
        cmp edx, 0x2A000003
        EXPECT e, 8
        cmp ebx, 0x2A000004
        EXPECT e, 8
        cmp esp, TASK2_STACK
        EXPECT e, 8
        cmp ebp, 0x2A000006
        EXPECT e, 8
        cmp esi, 0x2A000007
        EXPECT e, 8
        cmp edi, 0x2A000008
        EXPECT e, 8
        mov ax, cs
        cmp ax, CODE0
        EXPECT e, 8
        str ax
        cmp ax, TSS2_SEL
        EXPECT e, 8
        sldt ax
        cmp ax, LDT_SEL
        EXPECT e, 8
        mov ax, fs                  ; loaded through the task's LDT
        cmp ax, LDT_DATA
        EXPECT e, 8
        EXPECT_EQ fs:0, 0x4C4C4C4C, 8
        pushfd
        pop eax
        test eax, FLAG_NT | FLAG_CF | FLAG_DF
        EXPECT z, 8
        mov dword [var_task2], 0x7A5C2
        mov eax, 0x2B2B2B2B
        jmp TSS_MAIN_SEL:0
task2_left:
        mov al, 8
        jmp fail32

task3_entry:
        pushfd
        pop eax
        test eax, FLAG_NT
        EXPECT nz, 9
        cmp word [TSS3], TSS_MAIN_SEL
        EXPECT e, 9
        str ax
        cmp ax, TSS3_SEL
        EXPECT e, 9
        cmp esp, TASK3_ESP16        ; a 16-bit stack: only SP moves
        EXPECT e, 9
        push dword 0x7E577E57
        cmp esp, TASK3_ESP16 - 4
        EXPECT e, 9
        EXPECT_EQ TASK3_STACK - 4, 0x7E577E57, 9
        pop eax
        mov dword [var_task3], 0x7A5C3
        mov eax, 0x3C3C3C3C
        iretd
        mov al, 9
        jmp fail32

; Every vector below 32 pushes its number; the others push 0xFF.
unexpected_stubs:
%assign v 0
%rep 32
        push byte v
        jmp near unexpected
        nop
%assign v v + 1
%endrep
        times (($ - unexpected_stubs) == 32 * 8) - 1 db 0   ; stubs of 8 bytes
unexpected_other:
        push dword 0xFF
unexpected:
        mov ax, DATA0               ; V86 delivery leaves DS null
        mov ds, ax
        pop dword [var_vector]
        mov al, [var_step]
        jmp fail32

; --- 16-bit code: real mode, V86 mode --------------------------------------
bits 16
%define FAIL fail16

real_int_handler:
        mov bp, sp
        mov ax, [bp]
        mov [var_frame], ax
        mov ax, [bp + 2]
        mov [var_frame + 2], ax
        mov word [var_marker], 0x3030
        iret

; Entered by IRETD with the V86 segments from the frame.
v86_entry:
        mov ax, cs
        cmp ax, ROM_SEG
        EXPECT e, 7
        call check_v86_segments
        mov word [V86_MARK], 0x8686 ; through DS = V86_DS
        int 0x32
v86_int_after:
        call check_v86_segments
        int 0x33
        mov al, 7                   ; INT 0x33 does not come back
        jmp fail16

check_v86_segments:
        mov ax, ds
        cmp ax, V86_DS
        EXPECT e, 7
        mov ax, es
        cmp ax, V86_ES
        EXPECT e, 7
        mov ax, fs
        cmp ax, V86_FS
        EXPECT e, 7
        mov ax, gs
        cmp ax, V86_GS
        EXPECT e, 7
        mov ax, ss
        cmp ax, V86_SS
        EXPECT e, 7
        cmp sp, V86_SP - 2          ; the call's return address
        EXPECT e, 7
        ret

; Step 14 in V86 mode with IOPL 0: only the bitmap decides. A refused
; access changes nothing and goes on after the instruction.
v86_ports:
        xor ax, ax
        mov es, ax                  ; the variables
        mov al, 0x12
        in al, OPEN_PORT8
        cmp al, 0xFF
        EXPECT e, 14
        mov al, 0x12
blocked_in8:
        in al, BLOCKED_PORT8
        cmp al, 0x12
        EXPECT e, 14
        cmp word [es:var_gp_eip], blocked_in8
        EXPECT e, 14
        mov dx, BLOCKED_PORT
        mov al, 0x99
        out dx, al                  ; no report
        mov dx, OPEN_PORT
        in al, dx
        cmp al, 0xFF
        EXPECT e, 14
        int 0x3B

; The bitmap moved: a bit past the task segment's limit refuses its port.
v86_ports_narrow:
        xor ax, ax
        mov es, ax
        mov al, 0x12
        in al, OPEN_PORT8           ; its bit is still within the limit
        cmp al, 0xFF
        EXPECT e, 14
        mov dx, OPEN_PORT
        mov al, 0x12
        in al, dx
        cmp al, 0x12
        EXPECT e, 14
        int 0x3C

fail16:
        REPORT_AND_STOP

; --- Tables ------------------------------------------------------------------

gdt_pointer:
        dw GDT_SIZE - 1
        dd GDT

idt_pointer:
        dw 256 * 8 - 1
        dd IDT

gdt_template:
        dq 0
        DESC 0, 0xFFFFF, 0xC09A                     ; CODE0
        DESC 0, 0xFFFFF, 0xC092                     ; DATA0
        DESC ROM_LIN, 0xFFFF, 0x009A                ; CODE16
        DESC 0, 0xFFFFF, 0xC0FA                     ; CODE3
        DESC 0, 0xFFFFF, 0xC0F2                     ; DATA3
        DESC TSS_MAIN, TSS_SIZE + 0x2000, 0x0089    ; TSS_MAIN_SEL, with its I/O bitmap
        DESC TSS2, TSS_SIZE - 1, 0x0089             ; TSS2_SEL
        DESC TSS3, TSS_SIZE - 1, 0x0089             ; TSS3_SEL
        CALL_GATE_DESC gate_target                  ; CALL_GATE
        DESC LDT, 0x0F, 0x0082                      ; LDT_SEL
        DESC DATA3_16_BASE, 0xFFFF, 0x00F2          ; DATA3_16
        DESC DATA16_BASE, 0xFFFF, 0x0092            ; DATA16
        CALL_GATE_DESC jmp_gate_target              ; JMP_GATE
        DESC TSS286, 0x2B, 0x0081                   ; TSS286_SEL
GDT_SIZE        equ $ - gdt_template

        BOOT_ROM_END start
