; A 256 KB system ROM that shows the sprite layer: two layers, layer 0 off
; and layer 1 in 32768 colours showing the sprite pages (256 x 240 pixels at
; the top left, 512 bytes a line). Sprite RAM (above the first megabyte, so
; reached with 32-bit addresses) gets a 16-colour pattern with its palette,
; a 32768-colour pattern and four attribute entries from 1020 on:
;   1020: 16 colours at (40, 40)
;   1021: the same, mirrored (orientation 2), at (100, 40)
;   1022: 32768 colours at (40, 100)
;   1023: the same at X 508 (-4), Y 160: clipped at the left edge
; Then it starts the controller, lets a few retraces pass and powers off.
bits 16
%include "video_rom.inc"
%include "sprite_pages.inc"

RETRACES        equ 6

SPRITE_RAM      equ 0x81000000

PATTERN16       equ 2                   ; at 256
PALETTE         equ 16                  ; at 512
PATTERN32K      equ 8                   ; at 1024
FIRST_ENTRY     equ 1020

RED             equ 0x03E0
BLUE            equ 0x001F
GREEN           equ 0x7C00
WHITE           equ 0x7FFF

        ROM_BEGIN

        SPRITE_PAGE_SCREEN

        ; The 16-colour pattern: nibble 1 in columns 0-7, 2 in 8-15.
        mov edi, SPRITE_RAM + PATTERN16 * 128
        mov cx, 16
.row16:
        mov dword [edi], 0x11111111
        mov dword [edi + 4], 0x22222222
        add edi, 8
        loop .row16
        mov edi, SPRITE_RAM + PALETTE * 32
        mov word [edi + 2], RED
        mov word [edi + 4], BLUE

        ; The 32768-colour pattern: green in columns 0-7, white in 8-15.
        mov edi, SPRITE_RAM + PATTERN32K * 128
        mov cx, 16
.row32k:
        mov bx, 8
.green:
        mov word [edi], GREEN
        add edi, 2
        dec bx
        jnz .green
        mov bx, 8
.white:
        mov word [edi], WHITE
        add edi, 2
        dec bx
        jnz .white
        loop .row32k

        ; The attribute entries: X, Y, ATTR, CTRL.
        mov esi, entries
        mov edi, SPRITE_RAM + FIRST_ENTRY * 8
        mov cx, 16
.entry:
        mov ax, [cs:si]
        mov [edi], ax
        add si, 2
        add edi, 2
        loop .entry

        SPRITE 0, FIRST_ENTRY & 0xFF
        SPRITE 1, 0x80 | (FIRST_ENTRY >> 8)
        OUTB DISPLAY_CONTROL, 0x03      ; layer 1 shown

        RETRACES_THEN_POWER_OFF RETRACES

entries:
        dw 40, 40, PATTERN16, 0x8000 | PALETTE
        dw 100, 40, 0x2000 | PATTERN16, 0x8000 | PALETTE
        dw 40, 100, PATTERN32K, 0
        dw 508, 160, PATTERN32K, 0

        ROM_END
