; A 256 KB system ROM that plays one FM note and then the beep: channel 1
; of the YM2612 as a single sine carrier (algorithm 7, operator 1 alone) at
; F-number 1038, block 4 (439.87 Hz), keyed on for sixteen overflows of
; timer A (TA 0: 16 x 18.432 ms, about 300 ms), keyed off, left to release;
; then the beep through counter 2 at 1000 Hz for a while; then power off.
;
; The CPU starts at FFFF:0000, the last 16 bytes of the ROM, seen through
; the boot page; the ROM's last 32 KB are at F800:0000.
bits 16

YM_ADDRESS      equ 0x4D8
YM_DATA         equ 0x4DA
YM_STATUS       equ 0x4D8               ; bit 0: timer A overflowed
PIT_COUNTER2    equ 0x44
PIT_CONTROL     equ 0x46
TIMER_CONTROL   equ 0x60                ; bit 2: the beep
POWER_CONTROL   equ 0x22
POWER_OFF       equ 0x40

NOTE_TICKS      equ 16                  ; timer A overflows the note lasts
RELEASE_TICKS   equ 6
BEEP_TICKS      equ 6
BEEP_RELOAD     equ 307                 ; 307,200 Hz / 307: 1000 Hz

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

        ; The voice: register, value pairs for part 0.
        mov si, voice
.voice:
        lodsw
        cmp al, 0xFF
        je .voiced
        call ym_write
        jmp .voice
.voiced:
        mov ax, 0x0024                  ; TA 0: the longest period
        call ym_write
        mov ax, 0x0025
        call ym_write
        mov ax, 0x1527                  ; load, enable and reset timer A
        call ym_write

        mov ax, 0x1028                  ; key on operator 1 of channel 1
        call ym_write
        mov cx, NOTE_TICKS
        call wait_ticks
        mov ax, 0x0028                  ; key off
        call ym_write
        mov cx, RELEASE_TICKS
        call wait_ticks

        mov dx, PIT_CONTROL
        mov al, 0xB6                    ; counter 2, low then high, mode 3
        out dx, al
        mov dx, PIT_COUNTER2
        mov ax, BEEP_RELOAD
        out dx, al
        mov al, ah
        out dx, al
        mov dx, TIMER_CONTROL
        mov al, 0x04                    ; the beep on
        out dx, al
        mov cx, BEEP_TICKS
        call wait_ticks
        mov dx, TIMER_CONTROL
        xor al, al
        out dx, al

        mov dx, POWER_CONTROL
        mov al, POWER_OFF
        out dx, al
stop:
        hlt
        jmp stop

; Writes AH to YM2612 register AL of part 0.
ym_write:
        mov dx, YM_ADDRESS
        out dx, al
        mov al, ah
        mov dx, YM_DATA
        out dx, al
        ret

; Waits for CX overflows of timer A, clearing its flag after each.
wait_ticks:
        mov dx, YM_STATUS
.poll:
        in al, dx
        test al, 1
        jz .poll
        push cx
        mov ax, 0x1527
        call ym_write
        pop cx
        mov dx, YM_STATUS
        loop .poll
        ret

; Channel 1: algorithm 7, both sides; operator 1 at full level with instant
; attack, no decay and the fastest release; operators 3, 2, 4 silent; then
; the F-number (high latch first).
voice:
        db 0xB0, 0x07
        db 0xB4, 0xC0
        db 0x30, 0x01
        db 0x40, 0x00
        db 0x50, 0x1F
        db 0x60, 0x00
        db 0x70, 0x00
        db 0x80, 0x0F
        db 0x44, 0x7F
        db 0x48, 0x7F
        db 0x4C, 0x7F
        db 0xA4, (4 << 3) | (1038 >> 8)
        db 0xA0, 1038 & 0xFF
        db 0xFF, 0xFF

        times 0x7FF0 - ($ - $$) db 0xFF
reset:
        jmp ROM_SEG:start
        times 0x8000 - ($ - $$) db 0xFF
