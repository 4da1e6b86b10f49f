; A 256 KB system ROM that prints every keyboard byte it reads through the
; printer's data port, one byte at a time, for as long as the machine runs:
; what a test's key presses gave the guest, in order.
bits 16

KBD_DATA        equ 0x600
KBD_STATUS      equ 0x602
KBD_DATA_READY  equ 0x01

PRN_DATA        equ 0x800
PRN_CONTROL     equ 0x802

%include "system_rom.inc"

SYSTEM_ROM_START
.key:
        mov dx, KBD_STATUS
.key_wait:
        in al, dx
        test al, KBD_DATA_READY
        jz .key_wait
        mov dx, KBD_DATA
        in al, dx
        mov dx, PRN_DATA
        out dx, al
        mov dx, PRN_CONTROL
        in al, dx                       ; acknowledges the byte
        jmp .key

SYSTEM_ROM_END
