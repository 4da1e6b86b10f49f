; A 64 KB boot ROM that tells a 386 from a 486 as programs do, by the
; invalid-opcode exception of the 486's instructions: BSWAP, CMPXCHG with a
; register and with memory, and XADD, in real mode. Each #UD is counted and
; the program goes on after the instruction; what each left is kept for the
; test (on a 386 nothing changes, on a 486 each does its work).
;
; Ports: REPORT_PORT receives PASS at the end.
bits 16
org 0

%include "boot_rom.inc"

VARS            equ 0x500
var_ud_count    equ VARS
var_resume      equ VARS + 0x04
var_swapped     equ VARS + 0x08     ; EAX after BSWAP
var_cell        equ VARS + 0x0C     ; the memory CMPXCHG and XADD work on
var_exchanged   equ VARS + 0x10     ; EBX after CMPXCHG EBX, ECX
var_flags       equ VARS + 0x14     ; FLAGS after CMPXCHG [cell], ECX
var_added       equ VARS + 0x18     ; EDX after XADD [cell], EDX
UD_VECTOR       equ 6

; The next #UD goes on at the label.
%macro RESUME_AT 1
        mov word [var_resume], %1
%endmacro

start:
        BOOT_ROM_START
        mov word [UD_VECTOR * 4], ud_handler
        mov word [UD_VECTOR * 4 + 2], ROM_SEG

        RESUME_AT .swapped
        mov eax, 0x11223344
        bswap eax
.swapped:
        mov [var_swapped], eax

        RESUME_AT .exchanged
        mov eax, 5
        mov ebx, 5
        mov ecx, 7
        cmpxchg ebx, ecx
.exchanged:
        mov [var_exchanged], ebx

        RESUME_AT .stored
        mov dword [var_cell], 5
        or al, 1                    ; ZF clear, as a miss leaves it
        mov eax, 5
        cmpxchg [var_cell], ecx
.stored:
        pushf
        pop word [var_flags]

        RESUME_AT .added
        mov edx, 0x10
        xadd [var_cell], edx
.added:
        mov [var_added], edx

        mov al, PASS
        REPORT_AND_STOP

; #UD: counted, and on at var_resume.
ud_handler:
        inc dword [var_ud_count]
        push bp
        mov bp, sp
        push ax
        mov ax, [var_resume]
        mov [bp + 2], ax
        pop ax
        pop bp
        iret

BOOT_ROM_END start
