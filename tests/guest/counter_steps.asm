; A 256 KB system ROM that reads the 1 MHz counter (port 0x26) in a loop
; until 400,000 of its microseconds have passed, keeping the largest step
; between two reads. Then it prints that step on the printer port, its low
; byte and its high byte one line each, and powers the machine off.
bits 16

US_COUNTER      equ 0x26
PRN_DATA        equ 0x800
PRN_CONTROL     equ 0x802
TOTAL_US        equ 400000

%include "system_rom.inc"

SYSTEM_ROM_START
        mov dx, US_COUNTER
        in ax, dx
        mov bx, ax                      ; the read before
        xor esi, esi                    ; microseconds counted
        xor di, di                      ; the largest step
.read:
        in ax, dx
        mov cx, ax
        sub cx, bx
        mov bx, ax
        cmp cx, di
        jbe .counted
        mov di, cx
.counted:
        movzx ecx, cx
        add esi, ecx
        cmp esi, TOTAL_US
        jb .read

        mov ax, di
        call print_byte
        mov al, ah
        call print_byte
        SYSTEM_POWER_OFF

; AL printed alone on a line.
print_byte:
        mov dx, PRN_DATA
        out dx, al
        mov dx, PRN_CONTROL
        in al, dx                       ; acknowledges the byte
        ret

SYSTEM_ROM_END
