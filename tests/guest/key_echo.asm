; A 256 KB system ROM that prints every keyboard byte it reads through the
; printer's data port, one byte at a time, for as long as the machine runs:
; what a test's key presses gave the guest, in order.
bits 16

PRN_DATA        equ 0x800
PRN_CONTROL     equ 0x802

%include "system_rom.inc"
%include "keyboard.inc"

SYSTEM_ROM_START
.key:
        KEY_BYTE_READ
        mov dx, PRN_DATA
        out dx, al
        mov dx, PRN_CONTROL
        in al, dx                       ; acknowledges the byte
        jmp .key

SYSTEM_ROM_END
