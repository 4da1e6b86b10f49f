; A 256 KB system ROM that waits for input: four keyboard bytes through
; ports 0x602/0x600, then a pad 1 byte with a direction held. It polls
; until each one comes, whenever that is, prints the five bytes through
; the printer's data port and powers the machine off.
;
; The CPU starts at FFFF:0000, the last 16 bytes of the ROM, seen through
; the boot page; the ROM's last 32 KB are at F800:0000.
bits 16

KBD_DATA        equ 0x600
KBD_STATUS      equ 0x602
KBD_DATA_READY  equ 0x01
PAD_PORT1       equ 0x4D0
PAD_DIRECTIONS  equ 0x0F               ; all four released: the bits set

PRN_DATA        equ 0x800
PRN_CONTROL     equ 0x802
POWER_CONTROL   equ 0x22
POWER_OFF       equ 0x40

KEY_BYTES       equ 4
BUFFER          equ 0x1000
ROM_SEG         equ 0xF800
STACK_TOP       equ 0x7C00

section pad start=0
        times 0x38000 db 0xFF

section code start=0x38000 vstart=0
start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, STACK_TOP
        mov es, ax
        mov di, BUFFER
        cld

        mov cx, KEY_BYTES
.key:
        mov dx, KBD_STATUS
.key_wait:
        in al, dx
        test al, KBD_DATA_READY
        jz .key_wait
        mov dx, KBD_DATA
        in al, dx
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

        mov dx, POWER_CONTROL
        mov al, POWER_OFF
        out dx, al
stop:
        hlt
        jmp stop

        times 0x7FF0 - ($ - $$) db 0xFF
reset:
        jmp ROM_SEG:start
        times 0x8000 - ($ - $$) db 0xFF
