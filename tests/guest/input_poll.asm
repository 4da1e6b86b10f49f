; A 256 KB system ROM that waits for input: four keyboard bytes through
; ports 0x602/0x600, then a pad 1 byte with a direction held. It polls
; until each one comes, whenever that is, prints the five bytes through
; the printer's data port and powers the machine off.
bits 16

PAD_PORT1       equ 0x4D0
PAD_DIRECTIONS  equ 0x0F               ; all four released: the bits set

PRN_DATA        equ 0x800
PRN_CONTROL     equ 0x802

KEY_BYTES       equ 4
BUFFER          equ 0x1000

%include "system_rom.inc"
%include "keyboard.inc"

SYSTEM_ROM_START
        xor ax, ax
        mov es, ax
        mov di, BUFFER
        cld

        mov cx, KEY_BYTES
.key:
        KEY_BYTE_READ
        stosb
        loop .key

        mov dx, PAD_PORT1
.pad_wait:
        in al, dx
        mov ah, al
        and ah, PAD_DIRECTIONS
        cmp ah, PAD_DIRECTIONS
        je .pad_wait
        stosb

        mov si, BUFFER
        mov cx, KEY_BYTES + 1
.print:
        es lodsb
        mov dx, PRN_DATA
        out dx, al
        mov dx, PRN_CONTROL
        in al, dx                       ; acknowledges the byte
        loop .print

        SYSTEM_POWER_OFF

SYSTEM_ROM_END
