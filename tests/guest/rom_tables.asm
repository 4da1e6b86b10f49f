; A 64 KB boot ROM whose tables lie in the ROM itself, as a machine's
; firmware keeps them, above RAM that holds something else: an instruction
; that runs across a 4 KB end of the ROM; a GDT and an IDT in the ROM,
; protected mode, a data segment based by the ROM's GDT and a software
; interrupt through its IDT; an LDT in the ROM; a page directory and a page
; table in the ROM, with one page remapped; a task segment in the ROM whose
; ring-0 stack takes a fault from V86 mode and whose I/O permission bitmap
; lets one port through and refuses another.
;
; Ports: REPORT_PORT receives PASS at the end, or the number of the failing
; step (0x80 + the step for an unexpected interrupt, whose vector is left
; in var_vector).
bits 16
org 0

%include "boot_rom.inc"
%include "protected_mode.inc"

FLAG_VM         equ 0x20000

; GDT selectors
CODE0           equ 0x08            ; flat 32-bit code, ring 0
DATA0           equ 0x10            ; flat data, ring 0
FAR_DATA        equ 0x18            ; data at FAR_BASE
LDT_SEL         equ 0x20            ; the LDT in the ROM
TSS_SEL         equ 0x28            ; the task segment in the ROM
LDT_DATA        equ 0x04            ; LDT entry 0: data at LDT_BASE

; RAM
VARS            equ 0x500
var_step        equ VARS
var_vector      equ VARS + 4
var_marker      equ VARS + 8
MAIN_STACK      equ 0x9000
RING0_STACK     equ 0xA000          ; the task segment's ESP0
V86_STACK       equ 0xB000
FAR_BASE        equ 0x20000
LDT_BASE        equ 0x30000
REMAP_LIN       equ 0x80000         ; mapped to FAR_BASE by the ROM's table

; Ports from V86 mode: the ROM's bitmap lets OPEN_PORT through and refuses
; BLOCKED_PORT.
OPEN_PORT       equ 0x3F2
BLOCKED_PORT    equ 0x3F3

; --- 1: an instruction across 0xF1000 ---------------------------------------
%define FAIL fail16

start:
        BOOT_ROM_START
        STEP 1
        xor eax, eax
        jmp across
after_across:
        cmp eax, 0x12345678
        EXPECT e, 1

; --- 2: the GDT and the IDT in the ROM, a based data segment --------------------

        STEP 2
        o32 lidt [cs:idt_pointer]
        PROTECTED_MODE CODE0, LIN(pm32)

fail16:
        REPORT_AND_STOP

        times 0x0FFC - ($ - $$) db 0x90
across:
        mov eax, 0x12345678         ; 66 B8 78 56 34 12, two bytes past 0x1000
        jmp after_across

; --- The tables --------------------------------------------------------------

        align 8
gdt:
        dq 0
        DESC 0, 0xFFFFF, 0xC09A           ; CODE0
        DESC 0, 0xFFFFF, 0xC092           ; DATA0
        DESC FAR_BASE, 0xFFFF, 0x4092     ; FAR_DATA
        DESC LIN(ldt), ldt_end - ldt - 1, 0x0082
        DESC LIN(tss), tss_end - tss - 1, 0x0089
gdt_end:

gdt_pointer:
        dw gdt_end - gdt - 1
        dd LIN(gdt)

idt_pointer:
        dw idt_end - idt - 1
        dd LIN(idt)

ldt:
        DESC LDT_BASE, 0xFFFF, 0x4092
ldt_end:

; An interrupt gate to CODE0.
%macro IDT_GATE 1
        GATE_DESC LIN(%1), CODE0, 0x8E
%endmacro

        align 8
idt:
%assign vector 0
%rep 0x31
%if vector == 13
        IDT_GATE v86_gp_handler
%elif vector == 0x30
        IDT_GATE int30_handler
%else
        IDT_GATE unexpected_%[vector]
%endif
%assign vector vector + 1
%endrep
idt_end:

; The task segment: the ring-0 stack, and the I/O bitmap behind it.
        align 4
tss:
        dd 0
        dd RING0_STACK              ; ESP0
        dd DATA0                    ; SS0
        times 0x66 - ($ - tss) db 0
        dw io_bitmap - tss
io_bitmap:
        times (OPEN_PORT >> 3) db 0xFF
        db ~((1 << (OPEN_PORT & 7))) & 0xFF
        times 0x2000 - (OPEN_PORT >> 3) - 1 db 0xFF
        db 0xFF
tss_end:

%if (BLOCKED_PORT >> 3) != (OPEN_PORT >> 3)
%error "the two ports share a bitmap byte"
%endif

; The page directory and its one table: the first 4 MB, one to one but for
; REMAP_LIN.
        align 0x1000
page_directory:
        dd LIN(page_table) | 1
        times 1023 dd 0
page_table:
%assign page 0
%rep 1024
%if page * 0x1000 == REMAP_LIN
        dd FAR_BASE | 1
%else
        dd page * 0x1000 | 1
%endif
%assign page page + 1
%endrep

; --- 32-bit protected mode -----------------------------------------------------

bits 32
%define FAIL fail32

pm32:
        FLAT_RING0_DATA MAIN_STACK
        mov ax, FAR_DATA
        mov fs, ax
        mov dword [fs:0x10], 0xF00D
        cmp dword [FAR_BASE + 0x10], 0xF00D
        EXPECT e, 2

; --- 3: a software interrupt through the ROM's IDT ---------------------------

        STEP 3
        mov dword [var_marker], 0
        int 0x30
        cmp dword [var_marker], 0x3030
        EXPECT e, 3
        cmp esp, MAIN_STACK
        EXPECT e, 3

; --- 4: the LDT in the ROM -------------------------------------------------------

        STEP 4
        mov ax, LDT_SEL
        lldt ax
        mov ax, LDT_DATA
        mov gs, ax
        mov dword [gs:0x20], 0xBEEF
        cmp dword [LDT_BASE + 0x20], 0xBEEF
        EXPECT e, 4

; --- 5: the page tables in the ROM ----------------------------------------------

        STEP 5
        mov eax, LIN(page_directory)
        mov cr3, eax
        mov eax, cr0
        or eax, CR0_PG
        mov cr0, eax
        mov eax, [REMAP_LIN + 0x10]
        cmp eax, 0xF00D
        EXPECT e, 5
        mov dword [REMAP_LIN + 0x14], 0xCAFE
        cmp dword [FAR_BASE + 0x14], 0xCAFE
        EXPECT e, 5

; --- 6: the task segment and its bitmap in the ROM, from V86 mode ---------------

        STEP 6
        mov ax, TSS_SEL
        ltr ax
        push dword 0                ; GS
        push dword 0                ; FS
        push dword 0                ; DS
        push dword 0                ; ES
        push dword V86_STACK >> 4   ; SS
        push dword 0                ; SP
        push dword FLAG_VM | 2      ; IOPL 0
        push dword ROM_SEG
        push dword v86_code
        iretd

fail32:
        REPORT_AND_STOP

; The marker, from the handler of INT 0x30.
int30_handler:
        mov dword [var_marker], 0x3030
        iretd

; The fault of the refused port: a frame of ten dwords on the task
; segment's ring-0 stack, with the EIP of the OUT. Any other #GP fails.
v86_gp_handler:
        mov ax, DATA0
        mov ds, ax
        cmp byte [var_step], 6
        jne .unexpected
        cmp esp, RING0_STACK - 40
        EXPECT e, 6
        cmp dword [esp + 4], blocked_out
        EXPECT e, 6
        cmp dword [esp + 8], ROM_SEG
        EXPECT e, 6
        mov al, PASS
        jmp FAIL
.unexpected:
        mov dword [var_vector], 13
        mov al, [var_step]
        or al, 0x80
        jmp FAIL

; Every other vector reports the step in progress.
%assign vector 0
%rep 0x30
unexpected_%[vector]:
        mov ax, DATA0
        mov ds, ax
        mov dword [var_vector], vector
        mov al, [var_step]
        or al, 0x80
        jmp FAIL
%assign vector vector + 1
%endrep

; --- V86 mode ------------------------------------------------------------------

bits 16

v86_code:
        mov dx, OPEN_PORT
        out dx, al
        mov dx, BLOCKED_PORT
blocked_out:
        out dx, al
        ; The bitmap let it through: the #GP of this HLT fails the step.
        hlt

BOOT_ROM_END start
