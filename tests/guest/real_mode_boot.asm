; A 64 KB ROM that boots in real mode: from the reset vector it far-jumps
; into the ROM at F000, installs interrupt vectors, makes far calls, jumps
; and returns, takes software interrupts (INT n, INT3, INTO), a divide
; error and hardware interrupts, and checks the interrupt timing (HLT, the
; STI and MOV SS shadows, re-arming by POPF and IRET, none by IRETD).
;
; Ports: a write to IRQ_PORT asks the test's interrupt controller stand-in
; for the vector written; REPORT_PORT receives PASS at the end, or the
; number of the first failing step.
bits 16
org 0

REPORT_PORT     equ 0x3F0
IRQ_PORT        equ 0x3F1
PASS            equ 0xAA
ROM_SEG         equ 0xF000
ALIAS_SEG       equ 0xEF00          ; the same bytes, 0x1000 further on
STACK_TOP       equ 0x7C00          ; SS = DS = 0 since the reset
IRQ_VECTOR      equ 0x48
FLAG_IF         equ 0x0200

; Variables in RAM (DS = 0).
irq_count       equ 0x500
marker          equ 0x502
after_flag      equ 0x504           ; main's progress, seen by the IRQ handler
seen_flag       equ 0x506           ; after_flag when the interrupt came
far_ptr         equ 0x508           ; offset word (or dword), selector word
saved_ip        equ 0x510           ; return offset a handler found
saved_cs        equ 0x512
saved_flags     equ 0x514
resume_ip       equ 0x516           ; where the divide-error handler resumes

%macro EXPECT_ZF 1
        jz %%ok
        mov al, %1
        jmp fail
%%ok:
%endmacro

%macro EXPECT_NZ 1
        jnz %%ok
        mov al, %1
        jmp fail
%%ok:
%endmacro

%macro SET_VECTOR 2
        mov word [%1 * 4], %2
        mov word [%1 * 4 + 2], ROM_SEG
%endmacro

%macro REQUEST_IRQ 0
        mov al, IRQ_VECTOR
        mov dx, IRQ_PORT
        out dx, al
%endmacro

; The interrupt count so far and after_flag as the handler saw it.
%macro EXPECT_IRQ 3
        cmp word [irq_count], %1
        EXPECT_ZF %3
        cmp word [seen_flag], %2
        EXPECT_ZF %3
%endmacro

start:
        cli
        mov sp, STACK_TOP
        ; 1: the reset's far jump loaded CS
        mov ax, cs
        cmp ax, ROM_SEG
        EXPECT_ZF 1

        SET_VECTOR 0, divide_handler
        SET_VECTOR 3, int3_handler
        SET_VECTOR 4, into_handler
        SET_VECTOR 0x21, int21_handler
        SET_VECTOR IRQ_VECTOR, irq_handler

        ; 2-3: CALL FAR and RETF
        mov word [marker], 0
        call ROM_SEG:far_routine
after_call:
        cmp word [marker], 0x1111
        EXPECT_ZF 2
        cmp word [saved_ip], after_call
        EXPECT_ZF 3
        cmp sp, STACK_TOP
        EXPECT_ZF 3

        ; 4: RETF 2 releases the parameter
        push word 0x1234
        call ROM_SEG:param_routine
        cmp word [marker], 0x1234
        EXPECT_ZF 4
        cmp sp, STACK_TOP
        EXPECT_ZF 4

        ; 5: CALL FAR through memory
        mov word [marker], 0
        mov word [far_ptr], far_routine
        mov word [far_ptr + 2], ROM_SEG
        call far [far_ptr]
after_call_mem:
        cmp word [marker], 0x1111
        EXPECT_ZF 5
        cmp word [saved_ip], after_call_mem
        EXPECT_ZF 5
        cmp word [saved_cs], ROM_SEG
        EXPECT_ZF 5

        ; 6: JMP FAR through memory
        mov word [far_ptr], jmp_mem_target
        jmp far [far_ptr]
        mov al, 6
        jmp fail
jmp_mem_target:

        ; 7: JMP FAR to another segment over the same bytes, and back
        jmp ALIAS_SEG:alias_target + 0x1000
        mov al, 7
        jmp fail
alias_target:
        mov ax, cs
        cmp ax, ALIAS_SEG
        EXPECT_ZF 7
        jmp ROM_SEG:back_home
back_home:

        ; 8-9: INT n pushes FLAGS, CS, IP and clears IF; IRET restores IF
        mov word [marker], 0
        sti
        int 0x21
after_int21:
        pushf
        pop bx
        cli
        cmp word [marker], 0x2121
        EXPECT_ZF 8
        cmp word [saved_ip], after_int21
        EXPECT_ZF 8
        test bx, FLAG_IF
        EXPECT_NZ 9
        test word [saved_flags], FLAG_IF
        EXPECT_NZ 9

        ; 10: INT3 behind a segment prefix returns after both bytes
        db 0x2E, 0xCC
after_int3:
        cmp word [saved_ip], after_int3
        EXPECT_ZF 10

        ; 11: INTO does nothing with OF clear, traps with OF set
        mov word [marker], 0
        xor ax, ax
        into
        cmp word [marker], 0
        EXPECT_ZF 11
        mov al, 0x7F
        add al, 1
        into
after_into:
        cmp word [marker], 0x0404
        EXPECT_ZF 11
        cmp word [saved_ip], after_into
        EXPECT_ZF 11

        ; 12: a divide error returns to the faulting instruction, behind an
        ; operand-size prefix too, with a frame of three words
        mov word [resume_ip], after_div
        mov ax, 1
        xor bx, bx
div_insn:
        div bl
after_div:
        cmp word [saved_ip], div_insn
        EXPECT_ZF 12
        mov word [resume_ip], after_div32
        xor edx, edx
        xor ebx, ebx
div32_insn:
        div ebx
after_div32:
        cmp word [saved_ip], div32_insn
        EXPECT_ZF 12
        cmp sp, STACK_TOP
        EXPECT_ZF 12

        ; 13: HLT woken by an interrupt returns after the HLT
        mov word [irq_count], 0
        REQUEST_IRQ
        sti
        hlt
after_hlt:
        cli
        cmp word [irq_count], 1
        EXPECT_ZF 13
        cmp word [saved_ip], after_hlt
        EXPECT_ZF 13

        ; 14: STI shadows one instruction
        mov word [after_flag], 0
        REQUEST_IRQ
        sti
        mov word [after_flag], 1
        mov word [after_flag], 2
        cli
        EXPECT_IRQ 2, 1, 14

        ; 15: MOV SS shadows the following instruction
        mov word [after_flag], 0
        REQUEST_IRQ
        xor ax, ax
        sti
        mov ss, ax
        mov word [after_flag], 1
        mov word [after_flag], 2
        cli
        EXPECT_IRQ 3, 1, 15

        ; 16: POPF setting IF takes a pending interrupt right after it
        mov word [after_flag], 0
        REQUEST_IRQ
        pushf
        pop ax
        or ax, FLAG_IF
        push ax
        popf
        mov word [after_flag], 1
        cli
        EXPECT_IRQ 4, 0, 16

        ; 17: IRET setting IF does the same
        mov word [after_flag], 0
        REQUEST_IRQ
        pushf
        pop ax
        or ax, FLAG_IF
        push ax
        push cs
        push word after_iret
        iret
after_iret:
        mov word [after_flag], 1
        cli
        EXPECT_IRQ 5, 0, 17

        ; 18: IRETD does not re-arm: the interrupt waits for STI
        mov word [after_flag], 0
        REQUEST_IRQ
        push dword FLAG_IF | 2
        push dword ROM_SEG
        push dword after_iretd
        o32 iret
after_iretd:
        mov word [after_flag], 1
        mov word [after_flag], 2
        cli
        cmp word [irq_count], 5
        EXPECT_ZF 18
        sti
        nop
        cli
        EXPECT_IRQ 6, 2, 18
        cmp sp, STACK_TOP
        EXPECT_ZF 18

        mov al, PASS
fail:
        mov dx, REPORT_PORT
        out dx, al
        cli
stop:
        hlt
        jmp stop

; Records its return address; returns with RETF.
far_routine:
        mov bp, sp
        mov ax, [bp]
        mov [saved_ip], ax
        mov ax, [bp + 2]
        mov [saved_cs], ax
        mov word [marker], 0x1111
        retf

; Takes one word parameter above the return address.
param_routine:
        mov bp, sp
        mov ax, [bp + 4]
        mov [marker], ax
        retf 2

; Frame checks: IF is clear inside, the return address, FLAGS as pushed.
int21_handler:
        mov bp, sp
        mov ax, [bp]
        mov [saved_ip], ax
        mov ax, [bp + 4]
        mov [saved_flags], ax
        pushf
        pop ax
        test ax, FLAG_IF
        jnz .done                   ; IF set in the handler: no marker
        mov word [marker], 0x2121
.done:
        iret

int3_handler:
into_handler:
        mov bp, sp
        mov ax, [bp]
        mov [saved_ip], ax
        mov word [marker], 0x0404
        iret

; The faulting instruction's address is kept; the handler resumes behind it.
divide_handler:
        mov bp, sp
        mov ax, [bp]
        mov [saved_ip], ax
        mov ax, [resume_ip]
        mov [bp], ax
        iret

irq_handler:
        mov bp, sp
        mov ax, [bp]
        mov [saved_ip], ax
        mov ax, [after_flag]
        mov [seen_flag], ax
        inc word [irq_count]
        iret

times 0xFFF0 - ($ - $$) db 0xFF

reset:
        jmp ROM_SEG:start

times 0x10000 - ($ - $$) db 0xFF
