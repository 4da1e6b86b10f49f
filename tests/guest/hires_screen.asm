; A 256 KB system ROM for the second CRTC (EnableCRTC2=1): one 256-colour
; layer of 1024 x 768 pixels, a palette of its own (entry i: blue i, red
; 255 - i, green i * 37 mod 256) and a picture in the high-resolution store
; (above the first megabyte, reached with 32-bit addresses) of 16 x 16
; blocks, block (bx, by) 64 x 48 pixels in colour by * 16 + bx. Then it
; switches the picture to the second CRTC, lets a few retraces pass and
; powers off.
bits 16
%include "video_rom.inc"

CRTC2_INDEX     equ 0x472
CRTC2_DATA      equ 0x474
RETRACES        equ 4

HIRES_STORE     equ 0x83000000
WIDTH           equ 1024
LINES           equ 768
BLOCK_WIDTH     equ 64
BLOCK_LINES     equ 48

%macro REG 2
        mov dx, CRTC2_INDEX
        mov ax, %1
        out dx, ax
        mov dx, CRTC2_DATA
        mov eax, %2
        out dx, eax
%endmacro

        ROM_BEGIN

        REG 1, 0x11                     ; one layer
        REG 283, 255                    ; 256 colours
        REG 273, WIDTH
        REG 275, LINES
        REG 276, WIDTH                  ; a line of 1024 bytes
        REG 5, 0x100                    ; layer 0 shown

        ; The palette.
        REG 304, 2
        xor ebx, ebx
.entry:
        mov dx, CRTC2_INDEX
        mov ax, 306
        out dx, ax
        mov dx, CRTC2_DATA
        mov eax, ebx
        out dx, eax
        mov dx, CRTC2_INDEX
        mov ax, 307
        out dx, ax
        ; green << 16 | red << 8 | blue
        mov eax, ebx
        imul eax, eax, 37
        and eax, 0xFF
        shl eax, 16
        mov ecx, 255
        sub ecx, ebx
        shl ecx, 8
        or eax, ecx
        or eax, ebx
        mov dx, CRTC2_DATA
        out dx, eax
        inc ebx
        cmp ebx, 256
        jne .entry

        ; The picture, a line at a time: 16 runs of 64 equal bytes.
        mov edi, HIRES_STORE
        xor esi, esi                    ; line
.line:
        mov eax, esi
        xor edx, edx
        mov ecx, BLOCK_LINES
        div ecx
        shl eax, 4                      ; by * 16
        mov ebx, eax
        xor bp, bp                      ; bx
.block:
        mov eax, ebx
        add ax, bp
        mov ah, al
        mov dx, ax
        shl eax, 16
        mov ax, dx                      ; the colour in all four bytes
        mov cx, BLOCK_WIDTH / 4
.store:
        mov [edi], eax
        add edi, 4
        loop .store
        inc bp
        cmp bp, WIDTH / BLOCK_WIDTH
        jne .block
        inc esi
        cmp esi, LINES
        jne .line

        REG 4, 1                        ; the picture from the second CRTC

        RETRACES_THEN_POWER_OFF RETRACES

        ROM_END
