; The 64 KB ROM of the interpreter's test machine. Real mode starts at
; CS base 0xFFFF0, IP 0: ROM offset 0xFFF0, in the ROM's mirror below 1 MB.
; The code there stores a word to RAM and halts.
bits 16
org 0

times 0xFFF0 - ($ - $$) db 0xFF

reset:
        mov ax, 0x55AA
        mov [0x0100], ax        ; DS base 0: RAM 0x100
        mov bl, 0x77
        hlt                     ; IP 8

times 0x10000 - ($ - $$) db 0xFF
