; A 256 KB system ROM that plays one second of CD audio: the CD pair of
; the second electronic volume on and at its top level, then command 0x24
; from 00:02:24 to 00:03:24; it waits for the play's end record 0x07,
; whenever that comes. A third of a second more follows the same way, so
; the sound output has written the whole first second out before the
; machine powers off.
bits 16

EVOL2_DATA      equ 0x4E2
EVOL2_SELECT    equ 0x4E3
EVOL_CHANNEL_ON equ 0x04
EVOL_LEVEL_TOP  equ 63
RECORD_PLAY_END equ 0x07

%include "system_rom.inc"

SYSTEM_ROM_START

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

        SYSTEM_POWER_OFF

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

SYSTEM_ROM_END
