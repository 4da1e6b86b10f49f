; Flat 32-bit code at 0x1000 that runs a routine while a floppy transfer
; overwrites it: channel 0 of the DMA controller moves a 512-byte sector
; into BUFFER one block per millisecond, and the routine in the sector's
; second block runs on every pass until the controller reports its
; terminal count; then it runs once more, as the sector has it. The drive
; is a port of the test: a write to DRIVE_PORT starts the transfer of the
; sector, the last 512 bytes of this image. Ends on HLT with the routine's
; last answer in EBX (1 before the transfer, 2 after it).
bits 32
org 0x1000

DMA_SELECT      equ 0xA1
DMA_COUNT       equ 0xA2
DMA_ADDR_LOW    equ 0xA4
DMA_ADDR_HIGH   equ 0xA6
DMA_MODE        equ 0xAA
DMA_STATUS      equ 0xAB
DMA_MASK        equ 0xAF
MODE_TO_MEMORY  equ 0x44
ONLY_CHANNEL0   equ 0x0E
TERMINAL_COUNT0 equ 0x01
DRIVE_PORT      equ 0x3F2

BUFFER          equ 0x3000
SECTOR_BYTES    equ 512
ROUTINE_AT      equ 0x180           ; in the second 256-byte block

        mov esi, old_routine
        mov edi, BUFFER + ROUTINE_AT
        mov ecx, old_routine_end - old_routine
        rep movsb

        mov dx, DMA_SELECT
        xor al, al
        out dx, al
        mov dx, DMA_COUNT
        mov ax, SECTOR_BYTES - 1
        out dx, ax
        mov dx, DMA_ADDR_LOW
        mov ax, BUFFER
        out dx, ax
        mov dx, DMA_ADDR_HIGH
        xor ax, ax
        out dx, ax
        mov dx, DMA_MODE
        mov al, MODE_TO_MEMORY
        out dx, al
        mov dx, DMA_MASK
        mov al, ONLY_CHANNEL0
        out dx, al
        mov dx, DRIVE_PORT
        out dx, al

transfer:
        call BUFFER + ROUTINE_AT
        mov dx, DMA_STATUS
        in al, dx
        test al, TERMINAL_COUNT0
        jz transfer
        call BUFFER + ROUTINE_AT
        mov ebx, eax
        hlt

old_routine:
        mov eax, 1
        ret
old_routine_end:

        times 0x400 - ($ - $$) db 0
sector:
        times ROUTINE_AT db 0x90
        mov eax, 2
        ret
        times SECTOR_BYTES - ($ - sector) db 0x90
