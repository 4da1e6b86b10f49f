; A system ROM that draws lines one pixel thick, white on black, on the
; 640 x 400 picture (planar_screen.inc), lets a few retraces pass and powers
; the machine off. Two staircases, each of LINES_DRAWN lines: line k of the
; first lies in column COLUMN_FIRST + k over rows COLUMN_TOP + BAND * k to
; COLUMN_TOP + BAND * (k + 1) - 1; line k of the second in row ROW_FIRST + k
; over columns ROW_LEFT + 2 * BAND * k to ROW_LEFT + 2 * BAND * (k + 1) - 1.
bits 16
%include "planar_screen.inc"

RETRACES        equ 3
LINES_DRAWN     equ 32
BAND            equ 8
COLUMN_FIRST    equ 64
COLUMN_TOP      equ 16
ROW_FIRST       equ 300
ROW_LEFT        equ 96

        ROM_BEGIN
        PLANAR_SCREEN

        ; All four planes written at once: a set bit is colour 15.
        mov ax, PLANAR_SEG
        mov es, ax
        cld
        OUTB PLANE_MASK, 0x0F
        xor di, di
        xor al, al
        mov cx, LINES * LINE_BYTES
        rep stosb

        ; The columns: line k's bit in byte (COLUMN_FIRST + k) / 8, the
        ; leftmost pixel in bit 7.
        xor bx, bx                      ; k
.column:
        mov ax, bx
        add ax, COLUMN_FIRST
        mov si, ax
        shr si, 3                       ; the byte in the line
        mov cl, al
        and cl, 7                       ; the pixel in the byte
        mov ax, bx
        imul ax, ax, BAND * LINE_BYTES
        add si, ax
        add si, COLUMN_TOP * LINE_BYTES ; the band's first line
        mov al, 0x80
        shr al, cl
        mov cx, BAND
.column_line:
        mov [es:si], al
        add si, LINE_BYTES
        loop .column_line
        inc bx
        cmp bx, LINES_DRAWN
        jne .column

        ; The rows: line k in row ROW_FIRST + k, 2 * BAND pixels from
        ; ROW_LEFT + 2 * BAND * k.
        xor bx, bx                      ; k
.row:
        mov ax, bx
        add ax, ROW_FIRST
        imul di, ax, LINE_BYTES
        mov ax, bx
        shl ax, 1                       ; 2 * BAND / 8 bytes a line
        add di, ax
        add di, ROW_LEFT / 8
        mov al, 0xFF
        mov cx, 2 * BAND / 8
        rep stosb
        inc bx
        cmp bx, LINES_DRAWN
        jne .row

        SHOW_LAYER0
        RETRACES_THEN_POWER_OFF RETRACES

; Entry 15 white, the others black.
palette:
        times 15 db 0x00, 0x00, 0x00
        db 0xF0, 0xF0, 0xF0

        ROM_END
