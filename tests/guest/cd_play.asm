; A 256 KB system ROM that plays one second of CD audio: the CD pair of
; the second electronic volume on and at its top level, then command 0x24
; from 00:02:24 to 00:03:24; it waits for the play's end record 0x07,
; whenever that comes. A third of a second more follows the same way, so
; the sound output has written the whole first second out before the
; machine powers off.
;
; The CPU starts at FFFF:0000, the last 16 bytes of the ROM, seen through
; the boot page; the ROM's last 32 KB are at F800:0000.
bits 16

EVOL2_DATA      equ 0x4E2
EVOL2_SELECT    equ 0x4E3
EVOL_CHANNEL_ON equ 0x04
EVOL_LEVEL_TOP  equ 63
RECORD_PLAY_END equ 0x07

POWER_CONTROL   equ 0x22
POWER_OFF       equ 0x40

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
        mov ax, cs
        mov ds, ax

        ; Channels 0 and 1 carry CD audio, left and right.
        xor bl, bl
.volume:
        mov dx, EVOL2_SELECT
        mov al, bl
        or al, EVOL_CHANNEL_ON
        out dx, al
        mov dx, EVOL2_DATA
        mov al, EVOL_LEVEL_TOP
        out dx, al
        inc bl
        cmp bl, 2
        jne .volume

        mov si, play_parameters
        call play
        call play

        mov dx, POWER_CONTROL
        mov al, POWER_OFF
        out dx, al
stop:
        hlt
        jmp stop

; Plays with the parameters at DS:SI until the end record; SI moves on
; to the next eight.
play:
        mov al, CDC_PLAY
        call cdc_command
.record:
        call read_record
        cmp bl, RECORD_PLAY_END
        jne .record
        ret

%include "cd_guest.inc"

play_parameters:
        db 0x00, 0x02, 0x24, 0x00, 0x03, 0x24, 0x00, 0x00
        db 0x00, 0x03, 0x24, 0x00, 0x03, 0x49, 0x00, 0x00

        times 0x7FF0 - ($ - $$) db 0xFF
reset:
        jmp ROM_SEG:start
        times 0x8000 - ($ - $$) db 0xFF
