; A 256 KB system ROM that reads one CD sector: command 0x22 for LBA 16
; (00:02:16) to 00:02:16, the sector taken over DMA channel 3 when its
; record 0x22 comes, printed over channel 2 after the read's end record
; 0x06; then the machine powers off. Records it does not wait for are
; read and passed over.
;
; The CPU starts at FFFF:0000, the last 16 bytes of the ROM, seen through
; the boot page; the ROM's last 32 KB are at F800:0000.
bits 16

PRN_CONTROL     equ 0x802
POWER_CONTROL   equ 0x22
POWER_OFF       equ 0x40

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

        mov dx, POWER_CONTROL
        mov al, POWER_OFF
        out dx, al
stop:
        hlt
        jmp stop

%include "cd_guest.inc"

read_parameters:
        db 0x00, 0x02, 0x16, 0x00, 0x02, 0x16, 0x00, 0x00

        times 0x7FF0 - ($ - $$) db 0xFF
reset:
        jmp ROM_SEG:start
        times 0x8000 - ($ - $$) db 0xFF
