; The boot ROM at 0xF8000 (real mode, CS 0xF000): it copies itself into
; the RAM beneath, changes a routine there and the instruction right behind
; the switch, runs the routine as the ROM has it until it is translated,
; then switches the page to RAM (port 0x480 bit 1), goes on with the
; instruction behind the switch as the RAM has it, and runs the routine
; again, as the RAM has it. Ends on HLT with the routine's answers in BX
; (1, from the ROM) and SI (2, from the RAM), and DI from the instruction
; behind the switch (2, from the RAM).
bits 16
org 0x8000

WINDOW_CONTROL  equ 0x480
BOOT_RAM        equ 0x02
PASSES          equ 10

        mov ax, cs
        mov ds, ax
        mov es, ax
        ; Reads see the ROM, writes reach the RAM beneath it.
        mov si, 0x8000
        mov di, 0x8000
        mov cx, 0x4000
        cld
        rep movsw
        mov byte [routine + 1], 2
        mov byte [behind + 1], 2

        mov cx, PASSES
rom:
        call routine
        loop rom
        mov bx, ax

        mov dx, WINDOW_CONTROL
        mov al, BOOT_RAM
        out dx, al
behind:
        mov di, 1
        call routine
        mov si, ax
        hlt

routine:
        mov ax, 1
        ret
