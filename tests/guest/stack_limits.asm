; A 64 KB boot ROM whose stacks meet their limits under paging: ring-3
; code pushes down an expand-down stack past its limit, and the #SS(0)
; handler grows the segment (lowers its limit in the GDT) and returns, so
; the push runs again and goes on; then each push and pop of a word and of
; a dword, on a 32-bit stack and on a 16-bit one, past the limit of an
; expand-up stack raises #SS(0) and leaves the stack pointer (the page of
; the faulting offset held in the TLB by a read through DS first), while
; the same below the limit goes through; then LEAVE at ring 0 with a 32-bit
; operand on a 16-bit stack (SP alone takes BP) and with a 16-bit operand
; on a 32-bit stack (ESP takes all of EBP).
;
; Ports: REPORT_PORT receives PASS at the end, or the number of the failing
; step (0x80 + the step for an unexpected interrupt, whose vector is left
; in var_vector).
bits 16
org 0

%include "boot_rom.inc"
%include "protected_mode.inc"

; GDT selectors
CODE0           equ 0x08            ; flat 32-bit code
DATA0           equ 0x10            ; flat data
CODE3           equ 0x18 | 3        ; flat 32-bit code, DPL 3
DATA3           equ 0x20 | 3        ; flat data, DPL 3
DOWN3           equ 0x28 | 3        ; expand-down, B set, DPL 3: offsets above DOWN_LIMIT
SMALL32         equ 0x30 | 3        ; expand-up, B set, DPL 3, limit SMALL_LIMIT
SMALL16         equ 0x38 | 3        ; the same with B clear
TSS_SEL         equ 0x40
STACK16         equ 0x48            ; 16-bit data, limit 0xFFFF

; RAM
VARS            equ 0x500
var_step        equ VARS
var_vector      equ VARS + 0x04
var_ss_count    equ VARS + 0x08
var_ss_code     equ VARS + 0x0C
var_resume      equ VARS + 0x10     ; where the #SS handler goes on (0: it grows DOWN3)
var_next        equ VARS + 0x14     ; where INT 0x40 goes on at ring 0
var_esp3        equ VARS + 0x18     ; the ring-3 ESP INT 0x40 found
var_esp         equ VARS + 0x1C
var_ebp         equ VARS + 0x20
var_popped      equ VARS + 0x24
GDT             equ 0x10000
IDT             equ 0x12000
PAGE_DIR        equ 0x13000
PAGE_TABLE      equ 0x14000
TSS             equ 0x15000
MAIN_STACK      equ 0x9000
RING0_STACK     equ 0xA000
DOWN_BASE       equ 0x100000
DOWN_LIMIT      equ 0x2FFF
GROWTH          equ 0x1000
PUSHES          equ 0x800           ; 8 KB down from DOWN_LIMIT + 1: two growths
SMALL_BASE      equ 0x200000
SMALL_LIMIT     equ 0xFFF
PAST_LIMIT      equ 0x2000
BELOW_LIMIT     equ 0x800
LEAVE16_FRAME   equ 0x6000
LEAVE32_FRAME   equ 0x107000
BACK_VECTOR     equ 0x40
PTE_USER_RW     equ 7
GATE_RING0      equ 0x8E00
GATE_RING3      equ 0xEE00

; The next #SS resumes at the label.
%macro RESUME_AT 1
        mov dword [var_resume], LIN(%1)
%endmacro

; Back to ring 0 at %1 (ring 3 code).
%macro TO_RING0 1
        mov dword [var_next], LIN(%1)
        int BACK_VECTOR
%endmacro

; The instruction %1 at ring 3 past the limit: #SS, and on after it. The
; page of the faulting offset is read through DS first, so the TLB holds
; it.
%macro PAST_THE_LIMIT 1
        RESUME_AT %%after
        mov ebx, [SMALL_BASE + PAST_LIMIT - 4]
        mov ebx, [SMALL_BASE + PAST_LIMIT]
        %1
%%after:
%endmacro

; --- Protected mode, the tables copied to RAM ---------------------------------
%define FAIL fail16

start:
        BOOT_TO_PROTECTED_MODE pm32, 0x48

fail16:
        REPORT_AND_STOP

        align 8
gdt_template:
        dq 0
        DESC 0, 0xFFFFF, 0xC09A                 ; CODE0
        DESC 0, 0xFFFFF, 0xC092                 ; DATA0
        DESC 0, 0xFFFFF, 0xC0FA                 ; CODE3
        DESC 0, 0xFFFFF, 0xC0F2                 ; DATA3
        DESC DOWN_BASE, DOWN_LIMIT, 0x40F6      ; DOWN3
        DESC SMALL_BASE, SMALL_LIMIT, 0x40F2    ; SMALL32
        DESC SMALL_BASE, SMALL_LIMIT, 0x00F2    ; SMALL16
        DESC TSS, 0x67, 0x0089                  ; TSS_SEL
        DESC 0, 0xFFFF, 0x0092                  ; STACK16
gdt_end:

bits 32
%define FAIL fail32

; A gate of vector ECX to the handler at EAX, access word EDX.
set_gate:
        mov [IDT + ecx * 8], ax
        mov word [IDT + ecx * 8 + 2], CODE0
        mov [IDT + ecx * 8 + 4], dx
        shr eax, 16
        mov [IDT + ecx * 8 + 6], ax
        ret

pm32:
        FLAT_RING0_DATA MAIN_STACK
        xor ecx, ecx
        mov edx, GATE_RING0
.gates:
        mov eax, LIN(unexpected)
        call set_gate
        inc ecx
        cmp ecx, 0x48
        jb .gates
        mov ecx, 12
        mov eax, LIN(ss_handler)
        call set_gate
        mov ecx, BACK_VECTOR
        mov eax, LIN(back_to_ring0)
        mov edx, GATE_RING3
        call set_gate
        mov dword [TSS + 4], RING0_STACK
        mov dword [TSS + 8], DATA0
        mov word [TSS + 0x66], 0x68
        mov ax, TSS_SEL
        ltr ax
        ; paging: the first 4 MB one to one, open to ring 3
        mov edi, PAGE_TABLE
        mov eax, PTE_USER_RW
        mov ecx, 1024
.map:
        mov [edi], eax
        add eax, 0x1000
        add edi, 4
        loop .map
        mov dword [PAGE_DIR], PAGE_TABLE | PTE_USER_RW
        mov eax, PAGE_DIR
        mov cr3, eax
        mov eax, cr0
        or eax, CR0_PG
        mov cr0, eax

; --- 1: an expand-down stack grown by its #SS handler ---------------------------

        STEP 1
        mov dword [var_resume], 0
        TO_RING3 ring3_down, DOWN3, DOWN_LIMIT + 1

ring3_down:
        mov ecx, PUSHES
.push:
        push ecx
        loop .push
        TO_RING0 down_done

down_done:
        EXPECT_EQ var_ss_count, 2, 1
        EXPECT_EQ var_ss_code, 0, 1
        EXPECT_EQ var_esp3, DOWN_LIMIT + 1 - PUSHES * 4, 1
        EXPECT_EQ DOWN_BASE + DOWN_LIMIT + 1 - 4, PUSHES, 1
        EXPECT_EQ DOWN_BASE + DOWN_LIMIT + 1 - GROWTH - 4, PUSHES - GROWTH / 4, 1
        EXPECT_EQ DOWN_BASE + DOWN_LIMIT + 1 - PUSHES * 4, 1, 1
        cmp word [GDT + (DOWN3 & ~3)], DOWN_LIMIT - 2 * GROWTH
        EXPECT e, 1

; --- 2: each push and pop past an expand-up stack's limit ------------------------

        STEP 2
        mov dword [var_ss_count], 0
        TO_RING3 ring3_small, SMALL32, PAST_LIMIT

ring3_small:
        mov eax, 0x600DF00D
        PAST_THE_LIMIT {push eax}
        PAST_THE_LIMIT {push ax}
        PAST_THE_LIMIT {pop eax}
        PAST_THE_LIMIT {pop ax}
        mov [var_esp], esp
        mov esp, BELOW_LIMIT
        push eax
        pop dword [var_popped]
        mov ax, SMALL16
        mov ss, ax
        mov esp, 0xABCD0000 + PAST_LIMIT
        mov eax, 0x5EED1234
        PAST_THE_LIMIT {push eax}
        PAST_THE_LIMIT {push ax}
        PAST_THE_LIMIT {pop eax}
        PAST_THE_LIMIT {pop ax}
        TO_RING0 small_done

small_done:
        EXPECT_EQ var_ss_count, 8, 2
        EXPECT_EQ var_ss_code, 0, 2
        EXPECT_EQ var_esp, PAST_LIMIT, 2
        EXPECT_EQ var_popped, 0x600DF00D, 2
        EXPECT_EQ SMALL_BASE + BELOW_LIMIT - 4, 0x600DF00D, 2
        EXPECT_EQ var_esp3, 0xABCD0000 + PAST_LIMIT, 2
        EXPECT_EQ SMALL_BASE + PAST_LIMIT - 4, 0, 2

; --- 3: LEAVE copies by the stack's size, pops by the operand size -----------------

        STEP 3
        mov dword [LEAVE16_FRAME], 0x600DCAFE
        mov ax, STACK16
        mov ss, ax
        mov esp, 0x12340F00
        mov ebp, 0xABCD0000 + LEAVE16_FRAME
        leave                       ; SP = BP, EBP popped
        mov [var_esp], esp
        mov [var_ebp], ebp
        mov ax, DATA0
        mov ss, ax
        mov esp, MAIN_STACK
        EXPECT_EQ var_esp, 0x12340000 + LEAVE16_FRAME + 4, 3
        EXPECT_EQ var_ebp, 0x600DCAFE, 3
        mov dword [LEAVE32_FRAME], 0x1234BEEF
        mov ebp, LEAVE32_FRAME
        o16 leave                   ; ESP = EBP, BP popped
        mov [var_esp], esp
        mov [var_ebp], ebp
        mov esp, MAIN_STACK
        EXPECT_EQ var_esp, LEAVE32_FRAME + 2, 3
        EXPECT_EQ var_ebp, (LEAVE32_FRAME & 0xFFFF0000) | 0xBEEF, 3

        mov al, PASS
        jmp FAIL

fail32:
        REPORT_AND_STOP

; #SS: counted and its error code kept; with var_resume 0 the expand-down
; stack grows by GROWTH and the push runs again (the return loads SS anew),
; otherwise the program goes on at var_resume.
ss_handler:
        push eax
        mov eax, [esp + 4]
        mov [var_ss_code], eax
        inc dword [var_ss_count]
        mov eax, [var_resume]
        test eax, eax
        jz .grow
        mov [esp + 8], eax
        jmp .back
.grow:
        sub word [GDT + (DOWN3 & ~3)], GROWTH
.back:
        pop eax
        add esp, 4
        iretd

; INT 0x40 from ring 3: the ring-3 ESP noted, the flat ring-0 segments and
; the main stack, on at var_next.
back_to_ring0:
        mov eax, [esp + 12]
        mov [var_esp3], eax
        mov ax, DATA0
        mov ds, ax
        mov es, ax
        mov esp, MAIN_STACK
        jmp [var_next]

unexpected:
        REPORT_UNEXPECTED

BOOT_ROM_END start
