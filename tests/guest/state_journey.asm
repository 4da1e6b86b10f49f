; A 256 KB system ROM for whole runs saved and loaded at several moments.
; In flat 32-bit protected mode it reads floppy drive 0 (a raw image) and
; drive 1 (a D88 image) over DMA channel 0, SCSI disk 0 over channel 1 and
; the CD over channel 3, writes and reads back the IC card, keeps a PCM
; channel playing and sends MIDI notes; after each read it prints a
; checksum of what it read over printer DMA (channel 2), one line each.
;
; At five moments it prints a marker byte alone and waits for a key (the
; byte 0xA0 then the key's code), so that a run can be saved there and a
; run loaded from it goes on as one that was not saved:
;   0xA1, key 0x1E: half-way through the floppy read of drive 0, channel 0
;         masked after its first block;
;   0xA2, key 0x1F: a CD sector read into the drive's buffer, not yet moved
;         to memory, its channel programmed only after the moment (the
;         first CD read);
;   0xA3, key 0x20: a CD read of three sectors under way, channel 3
;         programmed before the command, the first sector waiting in the
;         drive's buffer and all three still to come to memory;
;   0xA4, key 0x30: after every transfer;
;   0xA5, key 0x2E: where a test ejects drive 0; the guest then reads the
;         empty drive (it prints the status byte) and the other media again.
; Then it powers the machine off.
bits 16

PCM_ENVELOPE    equ 0x4F0
PCM_PAN         equ 0x4F1
PCM_STEP_LOW    equ 0x4F2
PCM_STEP_HIGH   equ 0x4F3
PCM_LOOP_LOW    equ 0x4F4
PCM_LOOP_HIGH   equ 0x4F5
PCM_START       equ 0x4F6
PCM_CONTROL     equ 0x4F7
PCM_CHANNEL_OFF equ 0x4F8
PCM_ON_BANK0    equ 0x80
PCM_ON_CHANNEL0 equ 0xC0
WAVE_WINDOW     equ 0xC2200000

MIDI_DATA       equ 0xE50

CARD            equ 0xC0000000
CARD_WRITTEN    equ 256
CARD_READ       equ 1024

%include "state_guest.inc"

SYSTEM_ROM_START
        STATE_GUEST_FLAT

        call pcm_start
        mov al, 0x3C
        call midi_note

        ; Drive 0, paused after its first block: the first moment.
        mov al, DRIVE0
        mov edi, FD0_BUFFER
        mov cl, 1
        call fdc_start_read
        mov dx, DMA_SELECT
        xor al, al
        out dx, al
        mov dx, DMA_COUNT
.first_block:
        in ax, dx
        cmp ax, BLOCK - 1
        je .first_block
        mov dx, DMA_MASK
        mov al, MASK_ALL
        out dx, al
        mov ax, 0x1E00 | 0xA1
        call moment
        mov dx, DMA_MASK
        mov al, MASK_ALL & ~1
        out dx, al
        call fdc_wait
        mov esi, FD0_BUFFER
        mov ecx, BLOCK
        call print_sum

        mov ebp, 0x1F00 | 0xA2
        call read_others

        ; Drive 0's sector 2 written from the CD sector and read back.
        mov al, DRIVE0
        call fdc_select
        mov bl, 0
        mov bh, MODE_FROM_MEMORY
        mov edi, CD_BUFFER
        mov ecx, BLOCK
        call dma_setup
        mov al, 2
        mov ah, FDC_WRITE
        call fdc_command
        mov al, DRIVE0
        mov edi, FD0_BUFFER
        mov cl, 2
        call fdc_read
        mov esi, FD0_BUFFER
        mov ecx, BLOCK
        call print_sum

        ; The CD's LBA 19 to 21 through channel 3 as programmed before the
        ; command, the third moment at the first sector.
        mov esi, LIN(three_sectors)
        mov edi, 1
        mov ebp, 0x2000 | 0xA3
        call cd_read
        mov eax, [CD_SUM]
        call print_eax

        mov al, 0x3E
        call midi_note
        mov ax, 0x3000 | 0xA4
        call moment

        ; The fifth moment: drive 0 ejected by the test meanwhile.
        mov ax, 0x2E00 | 0xA5
        call moment
        mov al, DRIVE0
        mov edi, FD0_BUFFER
        mov cl, 1
        call fdc_read
        mov dx, PRN_DATA
        out dx, al
        mov dx, PRN_CONTROL
        in al, dx
        xor ebp, ebp
        call read_others
        mov al, 0x40
        call midi_note

        SYSTEM_POWER_OFF

; Drive 1's sector 1, SCSI block 0, the CD's LBA 16 and the card, each
; read and its checksum printed; EBP, when not 0, is the moment (key and
; marker) of the CD sector waiting in the drive's buffer.
read_others:
        mov al, DRIVE1
        mov edi, FD1_BUFFER
        mov cl, 1
        call fdc_read
        mov esi, FD1_BUFFER
        mov ecx, BLOCK
        call print_sum

        xor eax, eax
        call scsi_read
        mov esi, SCSI_BUFFER
        mov ecx, BLOCK
        call print_sum

        mov esi, LIN(one_sector)
        xor edi, edi
        call cd_read
        mov eax, [CD_SUM]
        call print_eax

        ; The card: its first bytes written with a pattern, then read back
        ; with what follows them.
        mov edi, CARD
        xor ecx, ecx
.card_write:
        lea eax, [ecx * 5 + 7]
        mov [edi + ecx], al
        inc ecx
        cmp ecx, CARD_WRITTEN
        jb .card_write
        mov esi, CARD
        mov ecx, CARD_READ
        call print_sum
        ret

; PCM channel 0 on, looping over a ramp in the first 4 KB of wave memory.
pcm_start:
        mov dx, PCM_CONTROL
        mov al, PCM_ON_BANK0
        out dx, al
        mov edi, WAVE_WINDOW
        xor ecx, ecx
.wave:
        mov al, cl
        and al, 0x7F
        mov [edi + ecx], al
        inc ecx
        cmp ecx, 0xFFF
        jb .wave
        mov byte [edi + ecx], 0xFF      ; back to the loop address
        mov dx, PCM_CONTROL
        mov al, PCM_ON_CHANNEL0
        out dx, al
        mov esi, LIN(pcm_registers)
        mov dx, PCM_ENVELOPE
.register:
        lodsb
        out dx, al
        inc dx
        cmp dx, PCM_START
        jbe .register
        mov dx, PCM_CHANNEL_OFF
        mov al, 0xFE
        out dx, al
        ret

; A note-on of key AL on channel 1.
midi_note:
        mov ah, al
        mov dx, MIDI_DATA
        mov al, 0x90
        out dx, al
        mov al, ah
        out dx, al
        mov al, 0x40
        out dx, al
        ret

; The CD's read parameters: start and end (minute, second, frame in BCD).
one_sector:
        db 0x00, 0x02, 0x16, 0x00, 0x02, 0x16, 0x00, 0x00
three_sectors:
        db 0x00, 0x02, 0x19, 0x00, 0x02, 0x21, 0x00, 0x00
; Envelope, pan, step (low, high), loop (low, high), start.
pcm_registers:
        db 0xFF, 0xFF, 0x00, 0x08, 0x00, 0x00, 0x00

        STATE_GUEST_ROUTINES

bits 16
SYSTEM_ROM_END
