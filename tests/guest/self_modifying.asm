; Flat 32-bit code at 0x1000 that rewrites instructions it runs again: an
; immediate by a plain MOV, an immediate by ADD on memory, an opcode by XOR
; on memory (INC EDX and DEC EDX), an instruction of its own block reached
; by a jump, and the bytes of an instruction that runs past a 1 KB end.
; Twenty passes; the sums end in EBX, ESI, EDX, EDI and EBP. Ends on HLT.
bits 32
org 0x1000

        mov ecx, 20
again:
        call patched
        add ebx, eax
        mov [patched + 1], ecx          ; MOV: the immediate of patched
        add dword [bumped + 1], 3       ; ADD: the immediate of bumped
        call bumped
        add esi, eax
        xor byte [flipped], 0x08        ; XOR: 42 inc edx <-> 4A dec edx
        call flipped
        mov [next + 2], cl              ; into this block, behind a jump
        jmp next
next:   add edi, 0
        mov [tail + 2], cx              ; the bytes of tail past 0x1C00
        call tail
        add ebp, eax
        dec ecx
        jnz again
        hlt

        times 0x1440 - 0x1000 - ($ - $$) db 0x90
patched:
        mov eax, 0
        ret
bumped:
        mov eax, 0
        ret
flipped:
        inc edx
        ret

; tail's MOV starts at 0x1BFE and runs into the page at 0x1C00.
        times 0x1BFE - 0x1000 - ($ - $$) db 0x90
tail:
        mov eax, 0x01
        ret
