; A 256 KB system ROM that reads the CD and a floppy for ever while the
; media come and go: each turn asks the CD for its status and reads LBA 16
; (00:02:16) over DMA channel 3, a disc or not; then it reads floppy drive
; 0, track 0, sector 1 over channel 0. It prints two bytes a turn: 'N' when
; the status said no disc, else the first byte of the sector read, and the
; floppy's status.
bits 16

PRN_DATA        equ 0x800
CDC_STATUS_CMD  equ 0xA0                ; status, with status records
RECORD_NO_DISC  equ 0x09

%include "system_rom.inc"
%include "fdc_guest.inc"

SYSTEM_ROM_START

turn:
        ; The CD: no disc, or the sector.
        mov si, no_parameters
        mov al, CDC_STATUS_CMD
        call cdc_command
        call read_record
        mov bp, bx                      ; the status, for the print
        mov si, read_parameters
        mov al, CDC_READ
        call cdc_read_sectors
        xor ax, ax
        mov es, ax
        mov al, [es:SECTOR_BUFFER]
        mov bx, bp
        cmp bh, RECORD_NO_DISC
        jne .print_cd
        mov al, 'N'
.print_cd:
        mov dx, PRN_DATA
        out dx, al

        ; The floppy: drive 0, motor on, high density, side 0.
        FDC_DRIVE0_TRACK0
        mov bl, 0
        mov cl, MODE_TO_MEMORY
        call dma_setup
        mov dx, FDC_SECTOR
        mov al, 1
        out dx, al
        mov dx, FDC_COMMAND
        mov al, FDC_READ
        out dx, al
.busy:
        in al, dx
        test al, FDC_BUSY
        jnz .busy
        mov dx, PRN_DATA
        out dx, al
        jmp turn

%include "cd_guest.inc"

no_parameters:
        db 0, 0, 0, 0, 0, 0, 0, 0
read_parameters:
        db 0x00, 0x02, 0x16, 0x00, 0x02, 0x16, 0x00, 0x00

SYSTEM_ROM_END
