; A 64 KB boot ROM that keeps its stack in a window over RAM, where the
; machine's text VRAM lies (the test lays the window at 0xC0000): pushes,
; pops, a near CALL and its RET, an interrupt and a data write read back by
; a pop, on a 16-bit stack in real mode, then on a 32-bit stack in
; protected mode without and with paging, each checked through data reads
; of the window; and POP SP at ESP 0x1FFFE on a 32-bit stack, whose step
; carries into ESP's upper half, in both its encodings, with and without
; paging.
;
; Ports: REPORT_PORT receives PASS at the end, or the number of the failing
; step (0x80 + the step for an unexpected interrupt).
bits 16
org 0

%include "boot_rom.inc"
%include "protected_mode.inc"


CODE0           equ 0x08            ; flat 32-bit code
DATA0           equ 0x10            ; flat data

VARS            equ 0x500
var_step        equ VARS
var_marker      equ VARS + 4
WINDOW_STACK    equ 0xC8100         ; the window's text VRAM
STACK_SEG       equ WINDOW_STACK >> 4
PAGE_DIR        equ 0x10000
PAGE_TABLE      equ 0x11000
POP_SP_AT       equ 0x1FFFE

; --- 1: a 16-bit stack in the window ----------------------------------------
%define FAIL fail16

start:
        BOOT_ROM_START
        STEP 1
        mov word [0x31 * 4], int31_handler
        mov word [0x31 * 4 + 2], ROM_SEG
        mov ax, STACK_SEG
        mov ss, ax
        mov sp, 0x100
        mov es, ax
        push word 0x1234
        push dword 0x89ABCDEF
        cmp word [es:0xFE], 0x1234
        EXPECT e, 1
        cmp dword [es:0xFA], 0x89ABCDEF
        EXPECT e, 1
        call near_routine16
after_call16:
        pop eax
        cmp eax, 0x89ABCDEF
        EXPECT e, 1
        pop bx
        cmp bx, 0x1234
        EXPECT e, 1
        mov word [es:0xFE], 0x5678
        sub sp, 2
        pop ax
        cmp ax, 0x5678
        EXPECT e, 1
        mov word [var_marker], 0
        int 0x31
after_int31:
        cmp word [var_marker], 0x3131
        EXPECT e, 1
        cmp sp, 0x100
        EXPECT e, 1

; --- 2: a 32-bit stack in the window, POP SP ---------------------------------

        STEP 2
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        PROTECTED_MODE CODE0, LIN(pm32)

; The return address, read as data from the window; a near RET.
near_routine16:
        mov bp, sp
        cmp word [es:bp], after_call16
        EXPECT e, 1
        ret

; The frame of three words, read as data from the window.
int31_handler:
        mov bp, sp
        cmp word [es:bp], after_int31
        EXPECT e, 1
        cmp word [es:bp + 2], ROM_SEG
        EXPECT e, 1
        mov word [var_marker], 0x3131
        iret

fail16:
        REPORT_AND_STOP

gdt_pointer:
        dw gdt_end - gdt - 1
        dd LIN(gdt)

        align 8
gdt:
        dq 0
        DESC 0, 0xFFFFF, 0xC09A           ; CODE0
        DESC 0, 0xFFFFF, 0xC092           ; DATA0
gdt_end:

bits 32
%define FAIL fail32

; Pushes, a CALL and its RET, a write read back by a pop, on the window's
; stack; then POP SP in both encodings. The step number in BL.
%macro STACK_ROUND 0
        mov esp, WINDOW_STACK + 0x200
        push dword 0x11223344
        push word 0x5566
        cmp dword [WINDOW_STACK + 0x1FC], 0x11223344
        EXPECT e, bl
        cmp word [WINDOW_STACK + 0x1FA], 0x5566
        EXPECT e, bl
        mov ecx, 3
        mov edx, LIN(%%back)
%%again:
        call near_routine32
%%back:
        loop %%again
        pop ax
        cmp ax, 0x5566
        EXPECT e, bl
        pop eax
        cmp eax, 0x11223344
        EXPECT e, bl
        mov dword [WINDOW_STACK + 0x1FC], 0x778899AA
        sub esp, 4
        pop eax
        cmp eax, 0x778899AA
        EXPECT e, bl
        cmp esp, WINDOW_STACK + 0x200
        EXPECT e, bl
        mov esp, POP_SP_AT
        mov word [POP_SP_AT], 0xDEAD
        o16 pop sp
        cmp esp, 0x2DEAD
        EXPECT e, bl
        mov esp, POP_SP_AT
        db 0x66, 0x8F, 0xC4         ; pop sp through its r/m form
        cmp esp, 0x2DEAD
        EXPECT e, bl
        mov esp, 0x9000
%endmacro

pm32:
        mov ax, DATA0
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov esp, 0x9000
        mov bl, 2
        STACK_ROUND

; --- 3: the same with paging ---------------------------------------------------

        STEP 3
        IDENTITY_PAGING PAGE_DIR, PAGE_TABLE
        mov bl, 3
        STACK_ROUND
        mov al, PASS
        jmp FAIL

; The return address (EDX), read as data from the window.
near_routine32:
        cmp [esp], edx
        EXPECT e, bl
        ret

fail32:
        REPORT_AND_STOP

BOOT_ROM_END start
