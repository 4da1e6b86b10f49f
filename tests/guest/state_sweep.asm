; A 256 KB system ROM for runs saved every few milliseconds. In flat 32-bit
; protected mode it reads floppy drive 0's sectors 1 to 18 (its first track) one by one over
; DMA channel 0, SCSI disk 0's blocks 0 to 15 one by one over channel 1,
; and the CD's LBA 10 to 15 in one read over channel 3, programmed once
; before the read command as the firmware does. It prints the checksum of
; each floppy sector and SCSI block and one of all the CD's sectors, then
; powers the machine off.
bits 16

FLOPPY_SECTORS  equ 18
SCSI_BLOCKS     equ 16

%include "state_guest.inc"

SYSTEM_ROM_START
        STATE_GUEST_FLAT

        mov cl, 1
.floppy:
        push ecx
        mov al, DRIVE0
        mov edi, FD0_BUFFER
        call fdc_read
        mov esi, FD0_BUFFER
        mov ecx, BLOCK
        call print_sum
        pop ecx
        inc cl
        cmp cl, FLOPPY_SECTORS
        jbe .floppy

        xor eax, eax
.scsi:
        push eax
        call scsi_read
        mov esi, SCSI_BUFFER
        mov ecx, BLOCK
        call print_sum
        pop eax
        inc eax
        cmp eax, SCSI_BLOCKS
        jb .scsi

        mov esi, LIN(cd_sectors)
        mov edi, 1
        xor ebp, ebp
        call cd_read
        mov eax, [CD_SUM]
        call print_eax

        SYSTEM_POWER_OFF

; The CD's read parameters: start and end (minute, second, frame in BCD).
cd_sectors:
        db 0x00, 0x02, 0x10, 0x00, 0x02, 0x15, 0x00, 0x00

        STATE_GUEST_ROUTINES

bits 16
SYSTEM_ROM_END
