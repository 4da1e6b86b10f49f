; A 256 KB system ROM that moves disk data over DMA: it reads floppy
; cylinder 0, head 0, sector 1 of drive 0 over channel 0, writes it to
; sector 2, reads block 0 of SCSI disk 0 over channel 1, prints both
; blocks over channel 2 and powers the machine off.
bits 16

DMA_SELECT      equ 0xA1
DMA_COUNT       equ 0xA2
DMA_ADDR_LOW    equ 0xA4
DMA_ADDR_HIGH   equ 0xA6
DMA_MODE        equ 0xAA
DMA_MASK        equ 0xAF
MODE_TO_MEMORY  equ 0x44
MODE_FROM_MEMORY equ 0x48

FDC_WRITE       equ 0xA0

PRN_CONTROL     equ 0x802

FLOPPY_BUFFER   equ 0x1000
SCSI_BUFFER     equ 0x2000
BLOCK           equ 512

%include "system_rom.inc"
%include "fdc_guest.inc"
%include "scsi_guest.inc"

SYSTEM_ROM_START

        ; Drive 0 with its motor on; high density, side 0, no interrupts.
        FDC_DRIVE0_TRACK0

        ; Sector 1 into memory.
        mov bl, 0
        mov cl, MODE_TO_MEMORY
        mov di, FLOPPY_BUFFER
        call dma_setup
        mov al, 1
        mov ah, FDC_READ
        call fdc_command

        ; The same bytes to sector 2.
        mov bl, 0
        mov cl, MODE_FROM_MEMORY
        mov di, FLOPPY_BUFFER
        call dma_setup
        mov al, 2
        mov ah, FDC_WRITE
        call fdc_command

        ; SCSI block 0: channel 1 ready before the command ends.
        mov bl, 1
        mov cl, MODE_TO_MEMORY
        mov di, SCSI_BUFFER
        call dma_setup
        mov si, read10
        mov cx, 10
        SCSI_COMMAND

        ; Both blocks to the printer.
        mov bl, 2
        mov cl, MODE_FROM_MEMORY
        mov di, FLOPPY_BUFFER
        call dma_setup
        mov dx, PRN_CONTROL
        mov al, 1
        out dx, al
        mov bl, 2
        mov cl, MODE_FROM_MEMORY
        mov di, SCSI_BUFFER
        call dma_setup
        mov dx, PRN_CONTROL
        mov al, 1
        out dx, al

        SYSTEM_POWER_OFF

; Channel BL, mode CL, a block at physical DI; only that channel unmasked.
dma_setup:
        mov dx, DMA_SELECT
        mov al, bl
        out dx, al
        mov dx, DMA_COUNT
        mov ax, BLOCK - 1
        out dx, ax
        mov dx, DMA_ADDR_LOW
        mov ax, di
        out dx, ax
        mov dx, DMA_ADDR_HIGH
        xor ax, ax
        out dx, ax
        mov dx, DMA_MODE
        mov al, cl
        out dx, al
        mov cl, bl
        mov al, 1
        shl al, cl
        not al
        and al, 0x0F
        mov dx, DMA_MASK
        out dx, al
        ret

; Floppy command AH on sector AL of the current track; waits while busy.
fdc_command:
        FDC_COMMAND_START
        FDC_WAIT
        ret

read10:
        db 0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0

SYSTEM_ROM_END
