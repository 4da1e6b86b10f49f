; A 64 KB boot ROM that divides: 500 divisions by 0 in a loop, each a
; divide error that the handler resumes behind; then a table of DIV and
; IDIV of every width with their results and their faults, the quotients
; at the edges of each range and every overflow among them, IDIV of
; 0x8000000000000000 by -1 included.
;
; Ports: REPORT_PORT receives PASS at the end, or the number of the first
; case that failed (0x40 for the loop).
bits 16
org 0

%include "boot_rom.inc"

LOOP_FAULTS     equ 500

; RAM, DS = 0
err_count       equ 0x500
resume          equ 0x502           ; where the divide-error handler goes on

start:
        BOOT_ROM_START
        mov word [0], divide_handler
        mov word [2], ROM_SEG

; --- The loop ------------------------------------------------------------------

        mov word [err_count], 0
        mov word [resume], loop_next
        mov cx, LOOP_FAULTS
        xor bl, bl
divide_loop:
        mov ax, 0x1234
        div bl
loop_next:
        loop divide_loop
        mov al, 0x40
        cmp word [err_count], LOOP_FAULTS
        jne report

; --- The table -----------------------------------------------------------------

        mov si, cases
next_case:
        mov word [resume], case_done
        mov di, [err_count]
        mov eax, [cs:si + 2]
        mov edx, [cs:si + 6]
        mov ecx, [cs:si + 10]
        jmp word [cs:si]
case_done:
        cmp eax, [cs:si + 14]
        jne case_failed
        cmp edx, [cs:si + 18]
        jne case_failed
        mov bx, [err_count]
        sub bx, di
        cmp bx, [cs:si + 22]
        jne case_failed
        add si, CASE_BYTES
        cmp si, cases_end
        jb next_case
        mov al, PASS
        jmp report

; AL = the case's number, from 1.
case_failed:
        mov ax, si
        sub ax, cases
        mov bl, CASE_BYTES
        div bl
        inc al
report:
        REPORT_AND_STOP

; Counted; the registers kept; resumed at [resume].
divide_handler:
        push bp
        mov bp, sp
        push ax
        inc word [err_count]
        mov ax, [resume]
        mov [bp + 2], ax
        pop ax
        pop bp
        iret

do_div8:
        div cl
        jmp case_done
do_div16:
        div cx
        jmp case_done
do_div32:
        div ecx
        jmp case_done
do_idiv8:
        idiv cl
        jmp case_done
do_idiv16:
        idiv cx
        jmp case_done
do_idiv32:
        idiv ecx
        jmp case_done

; The division, EAX, EDX and ECX before it, EAX and EDX after it, and the
; divide errors it raises.
%macro CASE 7
        dw %1
        dd %2, %3, %4, %5, %6
        dw %7
%endmacro
CASE_BYTES      equ 24

        align 4
cases:
        ;    division   EAX          EDX          ECX          EAX after    EDX after    faults
        CASE do_div8,   0xAAAA0100,  0x5555,      0x02,        0xAAAA0080,  0x5555,      0
        CASE do_div8,   0x01FF,      0,           0x02,        0x01FF,      0,           0
        CASE do_div8,   0x0200,      0,           0x02,        0x0200,      0,           1
        CASE do_div8,   0x1234,      0,           0,           0x1234,      0,           1
        CASE do_div16,  0xAAAA0000,  0x55550001,  0x0002,      0xAAAA8000,  0x55550000,  0
        CASE do_div16,  0xFFFF,      0xFFFF,      0xFFFF,      0xFFFF,      0xFFFF,      1
        CASE do_div32,  0xFFFFFFFF,  0xFFFFFFFE,  0xFFFFFFFF,  0xFFFFFFFF,  0xFFFFFFFE,  0
        CASE do_div32,  0,           0x10,        0x10,        0,           0x10,        1
        CASE do_idiv8,  0xFF80,      0,           0x01,        0x0080,      0,           0
        CASE do_idiv8,  0xFF80,      0,           0xFF,        0xFF80,      0,           1
        CASE do_idiv8,  0x007F,      0,           0xFF,        0x0081,      0,           0
        CASE do_idiv8,  0xFF7F,      0,           0x01,        0xFF7F,      0,           1
        CASE do_idiv8,  0xFFF9,      0,           0x02,        0xFFFD,      0,           0
        CASE do_idiv8,  0x0007,      0,           0xFE,        0x01FD,      0,           0
        CASE do_idiv8,  0xFF00,      0,           0x02,        0x0080,      0,           0
        CASE do_idiv8,  0x0100,      0,           0x02,        0x0100,      0,           1
        CASE do_idiv8,  0x1234,      0,           0,           0x1234,      0,           1
        CASE do_idiv16, 0x0000,      0x8000,      0xFFFF,      0x0000,      0x8000,      1
        CASE do_idiv16, 0x8000,      0xFFFF,      0x0001,      0x8000,      0x0000,      0
        CASE do_idiv16, 0x8000,      0x0000,      0xFFFF,      0x8000,      0x0000,      0
        CASE do_idiv16, 0x8000,      0x0000,      0x0001,      0x8000,      0x0000,      1
        CASE do_idiv16, 0x7960,      0xFFFE,      0x0007,      0xC833,      0xFFFB,      0
        CASE do_idiv32, 0,           0x80000000,  0xFFFFFFFF,  0,           0x80000000,  1
        CASE do_idiv32, 0x80000000,  0xFFFFFFFF,  1,           0x80000000,  0,           0
        CASE do_idiv32, 0x80000000,  0,           0xFFFFFFFF,  0x80000000,  0,           0
        CASE do_idiv32, 0x80000000,  0,           1,           0x80000000,  0,           1
        CASE do_idiv32, 0xFFFFFFF9,  0xFFFFFFFF,  2,           0xFFFFFFFD,  0xFFFFFFFF,  0
        CASE do_idiv32, 0,           1,           3,           0x55555555,  1,           0
        CASE do_idiv32, 0,           0xC0000000,  0x7FFFFFFF,  0,           0xC0000000,  1
        CASE do_idiv32, 0x1234,      0,           0,           0x1234,      0,           1
cases_end:

BOOT_ROM_END start
