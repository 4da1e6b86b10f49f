; Flat 32-bit code at 0x1000 that rewrites instructions of its own block
; ahead of where it runs, with nothing between the store and its target
; but register work: a MOV into the immediate of an instruction 24 bytes
; ahead, past the 386's 16-byte prefetch queue, and a REP STOSD over the
; block's own tail, which alternates between two forms. Every pass runs
; what it has just written. Ends on HLT with the sums in ESI (the MOV's
; immediates) and EBX (the tail's work), EDX counting the fill.
bits 32
org 0x1000

PASSES          equ 12
TAIL_DWORDS     equ 2

        mov ecx, PASSES
ahead:
        mov [patched + 1], ecx          ; 6 bytes, 24 bytes before patched
        add edx, 1
        add edx, 1
        add edx, 1
        add edx, 1
        add edx, 1
        add edx, 1
patched:
        mov eax, 0
        add esi, eax
        loop ahead

        mov ecx, PASSES
again:
        mov eax, ecx
        and eax, 1
        mov eax, [forms + eax * 4]
        mov edi, tail
        push ecx
        mov ecx, TAIL_DWORDS
        rep stosd
tail:
        times TAIL_DWORDS * 4 db 0x90
        pop ecx
        loop again
        hlt

        align 4
forms:
        dd 0xC301C301                   ; add ebx, eax twice
        dd 0xC329C329                   ; sub ebx, eax twice
