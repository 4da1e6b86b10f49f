; A 256 KB system ROM that starts, inside the whole machine, a guest program
; made for the CPU's own test machines. The test puts the program's image at
; the start of the ROM and, at PARAMETERS, how to start it; the loader copies
; the image into RAM (32-bit addresses from real mode) and enters it as those
; machines do:
;   KIND_FLAT32  flat 32-bit protected mode at CPL 0 (code 0x08, data 0x10,
;                the GDT at FLAT_GDT), interrupts off, every general register
;                0 but EAX and ESP;
;   KIND_REAL16  real mode at 0000:entry, every segment 0, interrupts off,
;                every general register 0 but ESP;
;   KIND_BOOT    a 64 KB boot ROM copied to 0xF0000, the RAM shown at
;                0xF8000 in place of the boot ROM, entered at its reset
;                vector FFFF:0000.
bits 16

IMAGE           equ 0xFFFC0000          ; ROM offset 0
PARAMETERS      equ 0xFFFF7F00          ; ROM offset 0x37F00
P_KIND          equ 0
P_LOAD          equ 4                   ; where the image goes
P_LENGTH        equ 8                   ; its length, a multiple of 4
P_ENTRY         equ 12
P_EAX           equ 16
P_ESP           equ 20

KIND_FLAT32     equ 1
KIND_REAL16     equ 2
KIND_BOOT       equ 3

FLAT_GDT        equ 0x500
BOOT_TAIL       equ 0x7E00              ; the last two instructions of KIND_BOOT
WINDOW_CONTROL  equ 0x480
BOOT_RAM        equ 0x02                ; RAM at 0xF8000

%include "system_rom.inc"

; Every general register but ESP to 0, the flags kept.
%macro CLEAR_REGISTERS 0
        mov eax, 0
        mov ebx, 0
        mov ecx, 0
        mov edx, 0
        mov esi, 0
        mov edi, 0
        mov ebp, 0
%endmacro

SYSTEM_ROM_START
        xor ax, ax
        mov ds, ax
        mov es, ax
        cld
        mov esi, IMAGE
        mov edi, [dword PARAMETERS + P_LOAD]
        mov ecx, [dword PARAMETERS + P_LENGTH]
        shr ecx, 2
        a32 rep movsd
        mov eax, [dword PARAMETERS + P_KIND]
        cmp eax, KIND_FLAT32
        je flat32
        cmp eax, KIND_REAL16
        je real16

        ; KIND_BOOT: the switch to RAM at 0xF8000 cannot run from there, so
        ; its OUT and the far jump run from a copy low in RAM.
        mov dword [BOOT_TAIL], 0x0000EAEE      ; out dx, al; jmp 0xFFFF:0x0000
        mov word [BOOT_TAIL + 4], 0xFFFF
        call clear_registers
        mov dx, WINDOW_CONTROL
        mov al, BOOT_RAM
        jmp 0:BOOT_TAIL

real16:
        mov esp, [dword PARAMETERS + P_ESP]
        push word 0
        push word [dword PARAMETERS + P_ENTRY]
        push word 2
        popf
        call clear_registers
        retf

flat32:
        mov dword [FLAT_GDT], 0
        mov dword [FLAT_GDT + 4], 0
        mov dword [FLAT_GDT + 8], 0x0000FFFF   ; 0x08: flat code
        mov dword [FLAT_GDT + 12], 0x00CF9A00
        mov dword [FLAT_GDT + 16], 0x0000FFFF  ; 0x10: flat data
        mov dword [FLAT_GDT + 20], 0x00CF9200
        mov word [FLAT_GDT + 24], 23
        mov dword [FLAT_GDT + 26], FLAT_GDT
        lgdt [FLAT_GDT + 24]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword 0x08:0xF8000 + protected

clear_registers:
        CLEAR_REGISTERS
        ret

bits 32
protected:
        mov ax, 0x10
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov esp, [PARAMETERS + P_ESP]
        push dword [PARAMETERS + P_ENTRY]
        push dword 2
        popfd
        CLEAR_REGISTERS
        mov eax, [PARAMETERS + P_EAX]
        ret

bits 16
SYSTEM_ROM_END
