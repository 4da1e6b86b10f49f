; A 256 KB system ROM that draws one whole sprite list, slowly, with the
; offsets added: the picture of a list drawn across a state's load. Layer 1
; shows the sprite pages in 32768 colours (256 x 240 pixels at the top
; left), layer 0 is off. The list is all 1024 entries, about 67 ms of
; drawing; every 32nd one (16, 48, ...) is a 16-colour sprite with the
; add-offset bit, in a colour of its own, on a grid of 8 x 4; the others
; are skipped. The offsets are 24 and 16 when the list starts; once it is
; being drawn the guest writes 100 and 60 to the registers (for a list
; that never comes) and stops the controller, which finishes the list and
; then shows its page. A few retraces later the guest powers off.
bits 16
%include "video_rom.inc"
%include "sprite_pages.inc"

SPRITE_STATUS   equ 0x44C
STATUS_BUSY     equ 0x02
RETRACES        equ 6

SPRITE_RAM      equ 0x81000000
ENTRIES         equ 1024
DRAWN_EVERY     equ 32
DRAWN_FIRST     equ 16

PATTERN         equ 64                  ; at 8192, past the attribute table
PALETTE_FIRST   equ 260                 ; at 8320: one palette a drawn sprite
ADD_OFFSETS     equ 0x8000
SIXTEEN_COLOURS equ 0x8000
SKIP            equ 0x2000

        ROM_BEGIN

        SPRITE_PAGE_SCREEN

        ; The pattern: colour 1 in every pixel.
        mov edi, SPRITE_RAM + PATTERN * 128
        mov cx, 32
.pattern:
        mov dword [edi], 0x11111111
        add edi, 4
        loop .pattern

        ; The entries: X, Y, ATTR, CTRL. Drawn sprite k (0 to 31) stands at
        ; (8 + 28 * (k AND 7), 8 + 28 * (k / 8)) in palette 260 + k, whose
        ; colour 1 is k * 0x0421 + 0x0C63.
        mov edi, SPRITE_RAM
        xor ebx, ebx                    ; the entry
.entry:
        mov dword [edi], 0
        mov dword [edi + 4], SKIP << 16
        mov ax, bx
        and ax, DRAWN_EVERY - 1
        cmp ax, DRAWN_FIRST
        jne .next
        mov si, bx
        shr si, 5                       ; k
        mov ax, si
        and ax, 7
        imul ax, ax, 28
        add ax, 8
        mov [edi], ax
        mov ax, si
        shr ax, 3
        imul ax, ax, 28
        add ax, 8
        mov [edi + 2], ax
        mov word [edi + 4], ADD_OFFSETS | PATTERN
        lea ax, [si + PALETTE_FIRST]
        or ax, SIXTEEN_COLOURS
        mov [edi + 6], ax
        ; The palette's colour 1.
        movzx esi, si
        mov ecx, esi
        shl ecx, 5
        add ecx, SPRITE_RAM + PALETTE_FIRST * 32
        imul ax, si, 0x0421
        add ax, 0x0C63
        and ax, 0x7FFF
        mov [ecx + 2], ax
.next:
        add edi, 8
        inc bx
        cmp bx, ENTRIES
        jb .entry

        SPRITE 2, 24                    ; the offsets the list is drawn with
        SPRITE 3, 0
        SPRITE 4, 16
        SPRITE 5, 0
        SPRITE 6, 0x80                  ; page 1, the first list's, shown when stopped
        SPRITE 0, 0
        SPRITE 1, 0x80                  ; from entry 0, started
        OUTB DISPLAY_CONTROL, 0x03      ; layer 1 shown

        mov dx, SPRITE_STATUS
.started:
        in al, dx
        test al, STATUS_BUSY
        jz .started

        SPRITE 2, 100
        SPRITE 4, 60
        SPRITE 1, 0x00                  ; stopped: the list runs on to its end

        mov dx, SPRITE_STATUS
.drawing:
        in al, dx
        test al, STATUS_BUSY
        jnz .drawing

        RETRACES_THEN_POWER_OFF RETRACES

        ROM_END
