; A 256 KB system ROM for whole runs saved and loaded at several moments.
; In flat 32-bit protected mode it reads floppy drive 0 (a raw image) and
; drive 1 (a D88 image) over DMA channel 0, SCSI disk 0 over channel 1 and
; the CD over channel 3, writes and reads back the IC card, keeps a PCM
; channel playing and sends MIDI notes; after each read it prints a
; checksum of what it read over printer DMA (channel 2), one line each.
;
; At four moments it prints a marker byte alone and waits for a key (the
; byte 0xA0 then the key's code), so that a run can be saved there and a
; run loaded from it goes on as one that was not saved:
;   0xA1, key 0x1E: half-way through the floppy read of drive 0, channel 0
;         masked after its first block;
;   0xA2, key 0x1F: a CD sector read into the drive's buffer, not yet moved
;         to memory (the first CD read only);
;   0xA3, key 0x30: after every transfer;
;   0xA4, key 0x2E: where a test ejects drive 0; the guest then reads the
;         empty drive (it prints the status byte) and the other media again.
; Then it powers the machine off.
bits 16

DMA_SELECT      equ 0xA1
DMA_COUNT       equ 0xA2
DMA_ADDRESS     equ 0xA4
DMA_MODE        equ 0xAA
DMA_MASK        equ 0xAF
MODE_TO_MEMORY  equ 0x44
MODE_FROM_MEMORY equ 0x48
MASK_ALL        equ 0x0F

FDC_WRITE       equ 0xA0
DRIVE0          equ 0x11                ; motor on, drive 0
DRIVE1          equ 0x12                ; motor on, drive 1

CDC_MASTER      equ 0x4C0
CDC_COMMAND     equ 0x4C2
CDC_PARAMETER   equ 0x4C4
CDC_TRANSFER    equ 0x4C6
CDC_STATUS_READY equ 0x02
CDC_DMA_END     equ 0x40
CDC_TRANSFER_START equ 0x10
CDC_READ        equ 0x22
RECORD_SECTOR   equ 0x22
RECORD_READ_END equ 0x06

PRN_DATA        equ 0x800
PRN_CONTROL     equ 0x802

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

KEY_PREFIX      equ 0xA0

CARD            equ 0xC0000000

FD0_BUFFER      equ 0x10000
FD1_BUFFER      equ 0x11000
SCSI_BUFFER     equ 0x12000
CD_BUFFER       equ 0x13000
SUM             equ 0x14000
STACK           equ 0x7C00
BLOCK           equ 512
CD_SECTOR       equ 2048
CARD_WRITTEN    equ 256
CARD_READ       equ 1024

; A label's address in the ROM at the top of the 4 GB space.
%define LIN(label) (0xFFFF8000 + (label))

%include "system_rom.inc"
%include "keyboard.inc"
%include "fdc_guest.inc"
%include "scsi_guest.inc"

SYSTEM_ROM_START
        o32 lgdt [gdt_pointer]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword 0x08:LIN(flat)

bits 32
flat:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov esp, STACK
        cld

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

        mov al, 0x3E
        call midi_note
        mov ax, 0x3000 | 0xA3
        call moment

        ; The fourth moment: drive 0 ejected by the test meanwhile.
        mov ax, 0x2E00 | 0xA4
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

        call scsi_read
        mov esi, SCSI_BUFFER
        mov ecx, BLOCK
        call print_sum

        call cd_read
        mov esi, CD_BUFFER
        mov ecx, CD_SECTOR
        call print_sum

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

; The marker AL printed, then the key AH waited for.
moment:
        mov bl, ah
        mov dx, PRN_DATA
        out dx, al
        mov dx, PRN_CONTROL
        in al, dx                       ; acknowledges the byte
.key:
        KEY_BYTE_READ
        cmp al, KEY_PREFIX
        jne .key
        KEY_BYTE_READ
        cmp al, bl
        jne .key
        ret

; The checksum of ECX bytes at ESI printed over channel 2.
print_sum:
        xor eax, eax
.byte:
        rol eax, 5
        movzx edx, byte [esi]
        add eax, edx
        inc esi
        loop .byte
        mov [SUM], eax
        mov bl, 2
        mov bh, MODE_FROM_MEMORY
        mov edi, SUM
        mov ecx, 4
        call dma_setup
        mov dx, PRN_CONTROL
        mov al, 1
        out dx, al
        ret

; Channel BL, mode BH, ECX bytes at EDI; only that channel unmasked.
dma_setup:
        mov dx, DMA_SELECT
        mov al, bl
        out dx, al
        mov dx, DMA_COUNT
        lea eax, [ecx - 1]
        out dx, ax
        mov dx, DMA_ADDRESS
        mov eax, edi
        out dx, eax
        mov dx, DMA_MODE
        mov al, bh
        out dx, al
        mov cl, bl
        mov al, 1
        shl al, cl
        not al
        and al, MASK_ALL
        mov dx, DMA_MASK
        out dx, al
        ret

; Drive select AL: motor on, high density, side 0, no interrupts, track 0.
fdc_select:
        mov dx, FDC_SELECT
        out dx, al
        mov dx, FDC_CONTROL
        xor al, al
        out dx, al
        mov dx, FDC_TRACK
        out dx, al
        ret

; Sector CL of drive AL's track 0 read to EDI, the command started.
fdc_start_read:
        push ecx
        call fdc_select
        mov bl, 0
        mov bh, MODE_TO_MEMORY
        mov ecx, BLOCK
        call dma_setup
        pop ecx
        mov al, cl
        mov ah, FDC_READ
        FDC_COMMAND_START
        ret

; The same, until the command ends; AL the status.
fdc_read:
        call fdc_start_read
        jmp fdc_wait

; Command AH on sector AL of the current track, until it ends.
fdc_command:
        FDC_COMMAND_START
fdc_wait:
        FDC_WAIT
        ret

; SCSI disk 0's block 0 to SCSI_BUFFER, channel 1 ready before the command
; ends.
scsi_read:
        mov bl, 1
        mov bh, MODE_TO_MEMORY
        mov edi, SCSI_BUFFER
        mov ecx, BLOCK
        call dma_setup
        mov esi, LIN(read10)
        mov ecx, 10
        SCSI_COMMAND
        ret

; The CD's LBA 16 (00:02:16) to CD_BUFFER over channel 3; the moment EBP
; (when not 0) once the sector waits in the drive's buffer.
cd_read:
        mov dx, CDC_MASTER
        xor al, al
        out dx, al
        mov esi, LIN(read_parameters)
        mov ecx, 8
        mov dx, CDC_PARAMETER
.parameter:
        lodsb
        out dx, al
        loop .parameter
        mov dx, CDC_COMMAND
        mov al, CDC_READ
        out dx, al
.record:
        mov dx, CDC_MASTER
.wait:
        in al, dx
        test al, CDC_STATUS_READY
        jz .wait
        mov dx, CDC_COMMAND
        in al, dx
        mov ah, al
        in al, dx
        in al, dx
        in al, dx
        cmp ah, RECORD_READ_END
        je .done
        cmp ah, RECORD_SECTOR
        jne .record
        test ebp, ebp
        jz .transfer
        mov eax, ebp
        call moment
.transfer:
        mov bl, 3
        mov bh, MODE_TO_MEMORY
        mov edi, CD_BUFFER
        mov ecx, CD_SECTOR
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
.done:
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

read10:
        db 0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0
read_parameters:
        db 0x00, 0x02, 0x16, 0x00, 0x02, 0x16, 0x00, 0x00
; Envelope, pan, step (low, high), loop (low, high), start.
pcm_registers:
        db 0xFF, 0xFF, 0x00, 0x08, 0x00, 0x00, 0x00

        align 8
gdt:
        dq 0
        dq 0x00CF9A000000FFFF           ; 0x08 flat code
        dq 0x00CF92000000FFFF           ; 0x10 flat data
gdt_pointer:
        dw gdt_pointer - gdt - 1
        dd LIN(gdt)

bits 16
SYSTEM_ROM_END
