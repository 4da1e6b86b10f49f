; Faults inside far transfers: each case runs one far CALL, RETF, IRETD or
; INT whose second push or pop (or a read of the caller's stack) lands on a
; page that is not present. The #PF handler notes the registers the fault
; was delivered with, maps the page and returns; the transfer then runs
; again in full. Each case checks that the registers at the fault were
; those before the instruction and that the transfer completed with an
; intact frame.
;
; Flat 32-bit code at CPL 0, loaded at ORIGIN, entered with the case number
; in EAX. REPORT_PORT receives PASS, or the case number x 16 + the number of
; the failing check; the program then halts.
bits 32
ORIGIN          equ 0x10000
org ORIGIN

%include "protected_mode.inc"

REPORT_PORT     equ 0x3F0
PASS            equ 0xAA

CODE0           equ 0x08
DATA0           equ 0x10
CODE3           equ 0x18 | 3
DATA3           equ 0x20 | 3
TSS_SEL         equ 0x28
GATE3           equ 0x30 | 3            ; 386 call gate to gate_target, one parameter

VARS            equ 0x1000
IDT             equ 0x2000
TSS             equ 0x3000
GDT             equ 0x600
PAGE_DIR        equ 0x30000
PAGE_TABLE      equ 0x31000
RING0_STACK     equ 0x28000
MAIN_STACK      equ 0x27000
LOW_PAGE        equ 0x4F000             ; the pages either side of BOUNDARY
BOUNDARY        equ 0x50000

var_count       equ VARS + 0x00         ; page faults taken
var_error       equ VARS + 0x04
var_eip         equ VARS + 0x08         ; where the fault was delivered
var_cs          equ VARS + 0x0C
var_esp         equ VARS + 0x10         ; ESP and SS at the fault
var_ss          equ VARS + 0x14
var_cr2         equ VARS + 0x18
var_resume      equ VARS + 0x1C         ; where ring 3 goes back to ring 0
var_return      equ VARS + 0x40         ; the return address a target expects
var_regs        equ VARS + 0x20         ; EDI ESI EBP - EBX EDX ECX EAX at the fault

; Markers in every general register but ESP before the faulting instruction.
%macro MARK 0
        mov eax, 0xA0A0A0A0
        mov ecx, 0xC1C1C1C1
        mov edx, 0xD2D2D2D2
        mov ebx, 0xB3B3B3B3
        mov ebp, 0xB5B5B5B5
        mov esi, 0x56565656
        mov edi, 0xD7D7D7D7
%endmacro

; Reports case x 16 + %2 unless the condition code %1 holds.
%macro EXPECT 2
        j%+1 %%ok
        mov al, CASE * 16 + %2
        jmp report
%%ok:
%endmacro

%macro EXPECT_EQ 3
        cmp dword [%1], %2
        EXPECT e, %3
%endmacro

; The fault: one #PF with this error code, delivered at label %1 with
; CS:ESP %2:%3 and SS %4, every marker in place, CR2 %5.
%macro EXPECT_FAULT 6
        EXPECT_EQ var_count, 1, 1
        EXPECT_EQ var_error, %6, 2
        EXPECT_EQ var_eip, %1, 3
        EXPECT_EQ var_cs, %2, 4
        EXPECT_EQ var_esp, %3, 5
        EXPECT_EQ var_ss, %4, 6
        EXPECT_EQ var_cr2, %5, 7
        EXPECT_EQ var_regs + 0, 0xD7D7D7D7, 8
        EXPECT_EQ var_regs + 4, 0x56565656, 8
        EXPECT_EQ var_regs + 8, 0xB5B5B5B5, 8
        EXPECT_EQ var_regs + 16, 0xB3B3B3B3, 8
        EXPECT_EQ var_regs + 20, 0xD2D2D2D2, 8
        EXPECT_EQ var_regs + 24, 0xC1C1C1C1, 8
        EXPECT_EQ var_regs + 28, 0xA0A0A0A0, 8
%endmacro

; The page at %1 not present.
%macro ABSENT 1
        and dword [PAGE_TABLE + ((%1) >> 12) * 4], ~1
        mov eax, cr3
        mov cr3, eax
%endmacro

; Into ring 3 at %1 with ESP %2.
%macro TO_RING3 2
        push dword DATA3
        push dword %2
        push dword 2
        push dword CODE3
        push dword %1
        iretd
%endmacro

; --- Set-up ------------------------------------------------------------------

start:
        cli
        cld
        mov esp, MAIN_STACK
        push eax
        mov esi, gdt_template
        mov edi, GDT
        mov ecx, GDT_SIZE
        rep movsb
        lgdt [gdt_pointer]
        jmp CODE0:.reloaded
.reloaded:
        mov ax, DATA0
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        ; every vector fails, but #PF, 0x40 (back to ring 0) and 0x41
        xor ecx, ecx
        mov dx, CODE0
.gates:
        mov eax, unexpected
        mov bl, 0x8E
        call set_gate
        inc ecx
        cmp ecx, 256
        jb .gates
        mov ecx, 14
        mov eax, page_fault
        mov bl, 0x8E
        call set_gate
        mov ecx, 0x40
        mov eax, back_to_ring0
        mov bl, 0xEE
        call set_gate
        mov ecx, 0x41
        mov eax, int_target
        mov bl, 0xEE
        mov dx, CODE3
        call set_gate
        lidt [idt_pointer]
        mov dword [TSS + 4], RING0_STACK
        mov dword [TSS + 8], DATA0
        mov word [TSS + 0x66], 0x68
        mov ax, TSS_SEL
        ltr ax
        ; paging: the first 4 MB one to one
        mov edi, PAGE_DIR
        xor eax, eax
        mov ecx, 1024
        rep stosd
        mov dword [PAGE_DIR], PAGE_TABLE | 7
        mov edi, PAGE_TABLE
        mov eax, 7
        mov ecx, 1024
.map:
        stosd
        add eax, 0x1000
        loop .map
        mov eax, PAGE_DIR
        mov cr3, eax
        mov eax, cr0
        or eax, 0x80000000
        mov cr0, eax
        mov dword [var_count], 0
        pop eax
        jmp [cases + eax * 4]

; --- Cases ---------------------------------------------------------------------
; The transfers that push or pop on the faulting stack run at ring 3, so
; that the #PF goes to the ring-0 stack of the task segment; those that
; fault on the outer stack of a return run at ring 0, their #PF frame below
; the pages they pop.

; A CALL FAR or INT n (%1, %2 bytes long) at ring 3 whose second push, the
; return offset or CS, lands on the absent page; its target checks the
; return address it finds against var_return.
%macro RING3_PUSHES 2
        ABSENT LOW_PAGE
        mov dword [var_resume], %%done
        mov dword [var_return], %%fault + (%2)
        TO_RING3 %%ring3, BOUNDARY + 4
%%ring3:
        MARK
%%fault:
        %1
        cmp esp, BOUNDARY + 4
        EXPECT e, 10
        int 0x40
%%done:
        EXPECT_FAULT %%fault, CODE3, BOUNDARY + 4, DATA3, BOUNDARY - 4, 6
        EXPECT_EQ var_regs + 12, 0, 9           ; the target's check
        jmp passed
%endmacro

; A RETF or IRETD (%1, popping %2 bytes) at ring 3 to ring 3 whose second
; pop, CS, lies on the absent page; IRETD takes CF from its frame.
%macro RING3_RETURN 2
        mov dword [BOUNDARY - 4], %%back
        mov dword [BOUNDARY], CODE3
        mov dword [BOUNDARY + 4], 0x2 | 0x1
        ABSENT BOUNDARY
        mov dword [var_resume], %%done
        TO_RING3 %%ring3, BOUNDARY - 4
%%ring3:
        MARK
%%fault:
        %1
%%back:
%if (%2) == 12
        EXPECT c, 9
%endif
        cmp esp, BOUNDARY - 4 + (%2)
        EXPECT e, 10
        int 0x40
%%done:
        EXPECT_FAULT %%fault, CODE3, BOUNDARY - 4, DATA3, BOUNDARY, 4
        jmp passed
%endmacro

; A RETF or IRETD (%1, its frame of %2 bytes below BOUNDARY: EIP, CS and
; for IRETD the flags) from ring 0 to ring 3 whose outer ESP lies on the
; absent page.
%macro OUTER_RETURN 2
        mov dword [BOUNDARY - (%2)], %%ring3
        mov dword [BOUNDARY - (%2) + 4], CODE3
%if (%2) == 12
        mov dword [BOUNDARY - 4], 2             ; the flags
%endif
        mov dword [BOUNDARY], BOUNDARY + 0x100
        mov dword [BOUNDARY + 4], DATA3
        ABSENT BOUNDARY
        mov dword [var_resume], %%done
        mov esp, BOUNDARY - (%2)
        MARK
%%fault:
        %1
%%ring3:
        cmp esp, BOUNDARY + 0x100
        EXPECT e, 9
        int 0x40
%%done:
        EXPECT_FAULT %%fault, CODE0, BOUNDARY - (%2), DATA0, BOUNDARY, 4
        jmp passed
%endmacro

; 1: CALL FAR at ring 3.
%define CASE 1
case1:
        RING3_PUSHES {call CODE3:far_target}, 7

; 2: RETF at ring 3.
%define CASE 2
case2:
        RING3_RETURN retf, 8

; 3: IRETD at ring 3.
%define CASE 3
case3:
        RING3_RETURN iretd, 12

; 4: INT n at ring 3 to a ring-3 handler.
%define CASE 4
case4:
        RING3_PUSHES {int 0x41}, 2

; 5: a CALL from ring 3 through a gate to ring 0 with one parameter, which
; lies on the absent page of the ring-3 stack.
%define CASE 5
case5:
        mov dword [BOUNDARY], 0x5A5A5A5A        ; the parameter
        ABSENT BOUNDARY
        mov dword [var_resume], .done
        mov dword [var_return], ..@fault5 + 7
        TO_RING3 .ring3, BOUNDARY
.ring3:
        MARK
..@fault5:
        call GATE3:0                            ; (..@ keeps the local labels of case5)
        int 0x40
.done:
        EXPECT_FAULT ..@fault5, CODE3, BOUNDARY, DATA3, BOUNDARY, 0
        EXPECT_EQ var_regs + 12, 0, 9           ; gate_target's check
        jmp passed

; 6: RETF from ring 0 to ring 3.
%define CASE 6
case6:
        OUTER_RETURN retf, 8

; 7: IRETD from ring 0 to ring 3.
%define CASE 7
case7:
        OUTER_RETURN iretd, 12

; --- Handlers -----------------------------------------------------------------

; Notes the fault (ESP and SS as the faulting code had them), maps the
; page of CR2 and returns to the instruction.
page_fault:
        pushad
        mov ax, DATA0
        mov ds, ax
        mov es, ax
        mov esi, esp
        mov edi, var_regs
        mov ecx, 8
        rep movsd
        mov eax, [esp + 32]
        mov [var_error], eax
        mov eax, [esp + 36]
        mov [var_eip], eax
        mov eax, [esp + 40]
        mov [var_cs], eax
        test al, 3
        jnz .outer
        lea eax, [esp + 48]
        mov [var_esp], eax
        xor eax, eax
        mov ax, ss
        mov [var_ss], eax
        jmp .noted
.outer:
        mov eax, [esp + 48]
        mov [var_esp], eax
        mov eax, [esp + 52]
        mov [var_ss], eax
.noted:
        MAP_FAULTING_PAGE PAGE_TABLE, var_cr2
        inc dword [var_count]
        mov dword [var_regs + 12], 0            ; the targets' verdict
        popad
        add esp, 4
        iretd

; The targets of cases 1 and 4 at ring 3: the return address and CS on
; the stack, then the return (%1).
%macro RING3_TARGET 1
        mov eax, [var_return]
        cmp [esp], eax
        jne %%bad
        cmp dword [esp + 4], CODE3
        je %%good
%%bad:
        mov dword [var_regs + 12], 1
%%good:
        %1
%endmacro

far_target:
        RING3_TARGET retf

int_target:
        RING3_TARGET iretd

; Case 5's target at ring 0: return EIP and CS, the parameter, the ring-3
; ESP and SS on the ring-0 stack of the task segment.
gate_target:
        cmp esp, RING0_STACK - 20
        jne .bad
        mov eax, [var_return]
        cmp [esp], eax
        jne .bad
        cmp dword [esp + 4], CODE3
        jne .bad
        cmp dword [esp + 8], 0x5A5A5A5A
        jne .bad
        cmp dword [esp + 12], BOUNDARY
        jne .bad
        cmp dword [esp + 16], DATA3
        je .good
.bad:
        mov dword [var_regs + 12], 1
.good:
        retf 4

; INT 0x40 from ring 3: on at var_resume at ring 0.
back_to_ring0:
        mov ax, DATA0
        mov ds, ax
        mov es, ax
        mov esp, MAIN_STACK
        jmp [var_resume]

unexpected:
        mov al, 0xEE
        jmp report

passed:
        mov al, PASS
report:
        mov dx, REPORT_PORT
        out dx, al
        cli
.stop:
        hlt
        jmp .stop

; IDT entry ECX: handler EAX, access BL, selector DX.
set_gate:
        lea edi, [IDT + ecx * 8]
        mov [edi], ax
        mov [edi + 2], dx
        mov byte [edi + 4], 0
        mov [edi + 5], bl
        shr eax, 16
        mov [edi + 6], ax
        ret

; --- Tables ---------------------------------------------------------------------

cases:
        dd 0, case1, case2, case3, case4, case5, case6, case7

gdt_pointer:
        dw GDT_SIZE - 1
        dd GDT

idt_pointer:
        dw 256 * 8 - 1
        dd IDT


gdt_template:
        dq 0
        DESC 0, 0xFFFFF, 0xC09A                 ; CODE0
        DESC 0, 0xFFFFF, 0xC092                 ; DATA0
        DESC 0, 0xFFFFF, 0xC0FA                 ; CODE3
        DESC 0, 0xFFFFF, 0xC0F2                 ; DATA3
        DESC TSS, 0x67, 0x0089                  ; TSS_SEL
        dw (gate_target - $$ + ORIGIN) & 0xFFFF ; GATE3: 386 call gate, DPL 3, one parameter
        dw CODE0
        db 1
        db 0xEC
        dw (gate_target - $$ + ORIGIN) >> 16
GDT_SIZE        equ $ - gdt_template
