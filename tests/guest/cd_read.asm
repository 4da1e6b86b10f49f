; A 256 KB system ROM that reads one CD sector: command 0x22 for LBA 16
; (00:02:16) to 00:02:16, the sector taken over DMA channel 3 when its
; record 0x22 comes, printed over channel 2 after the read's end record
; 0x06; then the machine powers off. Records it does not wait for are
; read and passed over.
bits 16

PRN_CONTROL     equ 0x802

%include "system_rom.inc"

SYSTEM_ROM_START

        mov si, read_parameters
        mov al, CDC_READ
        call cdc_command

.record:
        call read_record
        cmp bl, RECORD_READ_END
        je .printed
        cmp bl, RECORD_SECTOR
        jne .record
        mov bl, 3
        mov cl, MODE_TO_MEMORY
        call dma_setup
        mov dx, CDC_TRANSFER
        mov al, CDC_TRANSFER_START
        out dx, al
        mov dx, CDC_MASTER
.dma_wait:
        in al, dx
        test al, CDC_DMA_END
        jz .dma_wait
        jmp .record

.printed:
        mov bl, 2
        mov cl, MODE_FROM_MEMORY
        call dma_setup
        mov dx, PRN_CONTROL
        mov al, 1
        out dx, al

        SYSTEM_POWER_OFF

%include "cd_guest.inc"

read_parameters:
        db 0x00, 0x02, 0x16, 0x00, 0x02, 0x16, 0x00, 0x00

SYSTEM_ROM_END
