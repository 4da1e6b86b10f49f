; Flat 32-bit code at 0x1000: every MOV form, LEA and the moffs forms, with
; the results left in registers and at DATA. Ends on HLT.
bits 32
org 0x1000

DATA equ 0x2000

        mov eax, 0x11223344
        mov [DATA], eax                 ; A3 moffs32
        mov ebx, DATA
        mov ecx, [ebx]                  ; 8B
        mov byte [ebx + 4], 0x5A        ; C6
        mov word [ebx + 6], 0xBEEF      ; 66 C7
        mov dword [ebx + 8], 0xCAFEBABE ; C7
        mov dl, [ebx + 4]               ; 8A
        db 0x88, 0xD6                   ; mov dh, dl (88, register form)
        mov [ebx + 12], dx              ; 66 89
        lea esi, [ebx + eax * 2 + 3]    ; 8D with SIB
        lea di, [ebx + 8]               ; 66 8D: the upper half of EDI stays
        mov al, [DATA + 1]              ; A0
        mov ebp, [DATA + 8]             ; 8B, mod 0 rm 5
        mov [ebx + 14], al              ; 88
        hlt
