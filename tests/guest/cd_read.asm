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
        call cdc_read_sectors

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
