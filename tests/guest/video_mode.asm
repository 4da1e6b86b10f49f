; A 256 KB system ROM that sets up a display in real mode: the CRTC for a
; 640 x 400 picture in the 31 kHz timing, layer 0 alone in 16 colours, a
; palette of 16 colours, and VRAM through the planar window at C000:0000
; with sixteen vertical bars, 40 pixels wide, bar k in colour k. Then it
; shows layer 0, lets a few retraces pass (the host draws a frame at the
; end of each retrace) and powers the machine off.
;
; The CPU starts at FFFF:0000, the last 16 bytes of the ROM, seen through
; the boot page; the ROM's last 32 KB are at F800:0000.
bits 16
%include "video_rom.inc"

PALETTE_INDEX   equ 0xFD90
PALETTE_BLUE    equ 0xFD92
PALETTE_RED     equ 0xFD94
PALETTE_GREEN   equ 0xFD96
PLANE_MASK      equ 0xFF81
RETRACES        equ 3

PLANAR_SEG      equ 0xC000
LINES           equ 400
LINE_BYTES      equ 80              ; 640 pixels, one bit each per plane
BAR_BYTES       equ 5               ; 40 pixels

        ROM_BEGIN
        mov ax, cs
        mov ds, ax

        CRTC 0, 0x0060                  ; 31 kHz timing
        CRTC 9, 138                     ; HDS0
        CRTC 10, 778                    ; HDE0: 640 pixels
        CRTC 13, 70                     ; VDS0
        CRTC 14, 870                    ; VDE0: 400 lines
        CRTC 17, 0                      ; FA0
        CRTC 18, 138                    ; HAJ0
        CRTC 20, 80                     ; LO0: 320 bytes a line

        OUTB OUT_INDEX, 0
        OUTB OUT_DATA, 0x11             ; two layers, layer 0 16 colours, layer 1 off
        OUTB OUT_INDEX, 1
        OUTB OUT_DATA, 0x00             ; layer 0 in front, layer 0's palette

        ; Palette: blue, red, green of entries 0 to 15.
        mov si, palette
        xor bl, bl
.entry:
        mov al, bl
        mov dx, PALETTE_INDEX
        out dx, al
        lodsb
        mov dx, PALETTE_BLUE
        out dx, al
        lodsb
        mov dx, PALETTE_RED
        out dx, al
        lodsb
        mov dx, PALETTE_GREEN
        out dx, al
        inc bl
        cmp bl, 16
        jne .entry

        ; Bar k: the planes of k set, the others cleared.
        mov ax, PLANAR_SEG
        mov es, ax
        cld
        xor bx, bx
.bar:
        mov al, bl
        mov dx, PLANE_MASK
        out dx, al
        mov al, 0xFF
        call fill_bar
        mov al, bl
        not al
        and al, 0x0F
        mov dx, PLANE_MASK
        out dx, al
        xor al, al
        call fill_bar
        inc bx
        cmp bx, 16
        jne .bar

        OUTB DISPLAY_CONTROL, 0x0C      ; layer 0 shown

        RETRACES_THEN_POWER_OFF RETRACES

; Stores AL into the bytes of bar BX on every line.
fill_bar:
        mov di, bx
        shl di, 2
        add di, bx
        mov dx, LINES
.line:
        mov cx, BAR_BYTES
        rep stosb
        add di, LINE_BYTES - BAR_BYTES
        dec dx
        jnz .line
        ret

; Blue, red, green (the high nibble counts).
palette:
        db 0x00, 0x00, 0x00
        db 0xF0, 0x00, 0x00
        db 0x00, 0xF0, 0x00
        db 0xF0, 0xF0, 0x00
        db 0x00, 0x00, 0xF0
        db 0xF0, 0x00, 0xF0
        db 0x00, 0xF0, 0xF0
        db 0xF0, 0xF0, 0xF0
        db 0x70, 0x70, 0x70
        db 0x70, 0x00, 0x00
        db 0x00, 0x70, 0x00
        db 0x70, 0x70, 0x00
        db 0x00, 0x00, 0x70
        db 0x70, 0x00, 0x70
        db 0x00, 0x70, 0x70
        db 0x30, 0x90, 0xC0

        ROM_END
