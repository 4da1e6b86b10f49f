; Flat 32-bit code at 0x1000 with paging on, the first 8 MB mapped one to
; one (the directory at 0x300000, the first table at 0x301000): the
; routine at 0x5FFD is a MOV EAX, imm32 whose last two bytes, and the RET
; behind it, lie in the page at 0x6000, which maps a frame far from the
; one the routine starts in. The routine runs, its tail is rewritten in
; that frame and it runs again, then the page is mapped to another frame
; (CR3 loaded again) and it runs again, each time on several passes. Ends
; on HLT with the sums of what it answered in EBX, ESI and EDI.
bits 32
org 0x1000

TABLE           equ 0x301000
TAIL_PAGE       equ 0x6000
FIRST_FRAME     equ 0x40000
SECOND_FRAME    equ 0x48000
PRESENT         equ 1
PASSES          equ 4
RET_BYTE        equ 0xC3

        mov dword [FIRST_FRAME], 0x11 | 0x22 << 8 | RET_BYTE << 16
        mov dword [SECOND_FRAME], 0x55 | 0x66 << 8 | RET_BYTE << 16
        mov dword [TABLE + (TAIL_PAGE >> 12) * 4], FIRST_FRAME | PRESENT
        mov eax, cr3
        mov cr3, eax

        mov ecx, PASSES
first:
        call routine
        add ebx, eax
        loop first

        mov byte [FIRST_FRAME], 0x33
        mov ecx, PASSES
rewritten:
        call routine
        add esi, eax
        loop rewritten

        mov dword [TABLE + (TAIL_PAGE >> 12) * 4], SECOND_FRAME | PRESENT
        mov eax, cr3
        mov cr3, eax
        mov ecx, PASSES
remapped:
        call routine
        add edi, eax
        loop remapped
        hlt

        times 0x5FFD - 0x1000 - ($ - $$) db 0x90
routine:
        db 0xB8, 0x44, 0x33             ; mov eax, imm32: two bytes here, two in the next page
