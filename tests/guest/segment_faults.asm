; A 64 KB boot ROM that loads segments that fault: a not-present LDT data
; descriptor into DS, whose #NP handler marks it present on the third fault
; (the guest loads its discardable segments on demand so); a far JMP and a
; far CALL to a not-present code segment, restarted once the handler marks
; it present; and expand-down data segments, 32-bit and 16-bit, whose
; offsets at or below the limit, or above the 16-bit top, raise #GP(0) with
; paging on (without paging no limit is tested), from a loop that runs
; translated and also reaches the faulting offset's page through an
; ordinary segment, then an ordinary segment again.
;
; Ports: REPORT_PORT receives PASS at the end, or the number of the failing
; step (0x80 + the step for an unexpected interrupt, whose vector is left
; in var_vector).
bits 16
org 0

%include "boot_rom.inc"
%include "protected_mode.inc"


; GDT selectors
CODE0           equ 0x08            ; flat 32-bit code
DATA0           equ 0x10            ; flat data
LDT_SEL         equ 0x18
ABSENT_JMP      equ 0x20            ; flat 32-bit code, not present
ABSENT_CALL     equ 0x28            ; the same
DOWN32          equ 0x30            ; expand-down, B set: offsets above 0x17FF
DOWN16          equ 0x38            ; expand-down, B clear: 0x1000 to 0xFFFF
ABSENT_DATA     equ 0x04            ; LDT entry 0: data, not present

; RAM
VARS            equ 0x500
var_step        equ VARS
var_vector      equ VARS + 0x04
var_np_count    equ VARS + 0x08
var_np_code     equ VARS + 0x0C
var_np_ds       equ VARS + 0x10     ; DS as the #NP of a DS load left it
var_gp_count    equ VARS + 0x14
var_gp_code     equ VARS + 0x18
var_resume      equ VARS + 0x1C     ; where the #GP handler goes on
var_marker      equ VARS + 0x20
GDT             equ 0x10000
LDT             equ 0x11000
IDT             equ 0x12000
PAGE_DIR        equ 0x13000
PAGE_TABLE      equ 0x14000
MAIN_STACK      equ 0x9000
ABSENT_BASE     equ 0x70000
DOWN32_BASE     equ 0x50000
DOWN16_BASE     equ 0x60000
NP_FAULTS       equ 3               ; #NP faults of the DS load

; The next #GP resumes at the label.
%macro RESUME_AT 1
        mov dword [var_resume], LIN(%1)
%endmacro

; --- Protected mode, the tables copied to RAM ---------------------------------
%define FAIL fail16

start:
        BOOT_TO_PROTECTED_MODE pm32, 0x30, ldt_template, ldt_end, LDT

fail16:
        REPORT_AND_STOP

        align 8
gdt_template:
        dq 0
        DESC 0, 0xFFFFF, 0xC09A           ; CODE0
        DESC 0, 0xFFFFF, 0xC092           ; DATA0
        DESC LDT, 0x17, 0x0082            ; LDT_SEL
        DESC 0, 0xFFFFF, 0xC01A           ; ABSENT_JMP
        DESC 0, 0xFFFFF, 0xC01A           ; ABSENT_CALL
        DESC DOWN32_BASE, 0x17FF, 0x4096  ; DOWN32
        DESC DOWN16_BASE, 0xFFF, 0x0096   ; DOWN16
gdt_end:

ldt_template:
        DESC ABSENT_BASE, 0xFFFF, 0x4012  ; ABSENT_DATA
ldt_end:

bits 32
%define FAIL fail32

; An interrupt gate of vector ECX to the handler at EAX.
set_gate:
        mov [IDT + ecx * 8], ax
        mov word [IDT + ecx * 8 + 2], CODE0
        mov word [IDT + ecx * 8 + 4], 0x8E00
        shr eax, 16
        mov [IDT + ecx * 8 + 6], ax
        ret

pm32:
        FLAT_RING0_DATA MAIN_STACK
        xor ecx, ecx
.gates:
        mov eax, LIN(unexpected)
        call set_gate
        inc ecx
        cmp ecx, 0x30
        jb .gates
        mov ecx, 11
        mov eax, LIN(np_handler)
        call set_gate
        mov ecx, 13
        mov eax, LIN(gp_handler)
        call set_gate

; --- 1: a not-present LDT descriptor into DS ----------------------------------

        STEP 1
        mov ax, LDT_SEL
        lldt ax
        mov ax, ABSENT_DATA
        mov ds, ax
        mov dword [0x10], 0x4E504E50
        mov ax, DATA0
        mov ds, ax
        EXPECT_EQ var_np_count, NP_FAULTS, 1
        EXPECT_EQ var_np_code, ABSENT_DATA, 1
        EXPECT_EQ var_np_ds, 0, 1
        EXPECT_EQ ABSENT_BASE + 0x10, 0x4E504E50, 1

; --- 2: far transfers to a not-present code segment ---------------------------

        STEP 2
        mov dword [var_np_count], NP_FAULTS - 1     ; each marks at once
        jmp ABSENT_JMP:LIN(far_target)
far_target:
        mov ax, cs
        cmp ax, ABSENT_JMP
        EXPECT e, 2
        EXPECT_EQ var_np_code, ABSENT_JMP, 2
        mov dword [var_np_count], NP_FAULTS - 1
        mov ebx, esp
        call ABSENT_CALL:LIN(far_routine)
        cmp esp, ebx
        EXPECT e, 2
        EXPECT_EQ var_marker, ABSENT_CALL, 2
        EXPECT_EQ var_np_code, ABSENT_CALL, 2
        jmp CODE0:LIN(segments_without_paging)

; Its CS, and a far return.
far_routine:
        xor eax, eax
        mov ax, cs
        mov [var_marker], eax
        retf

; --- 3: expand-down segments without paging test no limit ----------------------

segments_without_paging:
        STEP 3
        mov ax, DOWN32
        mov es, ax
        mov dword [es:0x800], 0x33333333
        EXPECT_EQ DOWN32_BASE + 0x800, 0x33333333, 3
        EXPECT_EQ var_gp_count, 0, 3

; --- 4: with paging, an expand-down segment's offsets at or below its limit ---

        STEP 4
        IDENTITY_PAGING PAGE_DIR, PAGE_TABLE
        mov ax, DATA0
        mov es, ax
        mov eax, [DOWN32_BASE + 0x1000]
        mov ax, DOWN32
        mov es, ax
        mov ecx, 3
.down32:
        mov eax, [DOWN32_BASE + 0x1000]
        RESUME_AT .down32_after
        mov dword [es:0x1000], ecx                  ; #GP, in the page just read
.down32_after:
        mov dword [es:0x1800 + ecx * 4], ecx
        mov eax, [es:0xFFFFC]
        loop .down32
        EXPECT_EQ var_gp_count, 3, 4
        EXPECT_EQ var_gp_code, 0, 4
        EXPECT_EQ DOWN32_BASE + 0x1000, 0, 4
        EXPECT_EQ DOWN32_BASE + 0x1804, 1, 4
        EXPECT_EQ DOWN32_BASE + 0x180C, 3, 4
        EXPECT_EQ DOWN32_BASE + 0x800, 0x33333333, 4

; --- 5: a 16-bit expand-down segment: up to 0xFFFF only -------------------------

        STEP 5
        mov ax, DOWN16
        mov es, ax
        mov dword [es:0xFFF0], 0x16161616
        RESUME_AT .above_top
        mov dword [es:0x10000], 1                   ; #GP
.above_top:
        RESUME_AT .at_limit
        mov byte [es:0xFFF], 1                      ; #GP
.at_limit:
        EXPECT_EQ var_gp_count, 5, 5
        EXPECT_EQ DOWN16_BASE + 0xFFF0, 0x16161616, 5
        EXPECT_EQ DOWN16_BASE + 0xFFF, 0, 5

; --- 6: an ordinary segment again --------------------------------------------------

        STEP 6
        mov ax, DATA0
        mov es, ax
        mov ecx, 3
.flat:
        mov dword [es:DOWN32_BASE + 0x800 + ecx * 4], ecx
        loop .flat
        EXPECT_EQ DOWN32_BASE + 0x80C, 3, 6
        EXPECT_EQ var_gp_count, 5, 6
        mov al, PASS
        jmp FAIL

fail32:
        REPORT_AND_STOP

; #NP: DS as the fault left it, the error code; the descriptor the error
; code names is marked present from the third fault of the DS load on (the
; far transfers start at the third).
np_handler:
        mov word [ss:var_np_ds], ds
        push eax
        push ebx
        mov ax, DATA0
        mov ds, ax
        mov eax, [esp + 8]
        mov [var_np_code], eax
        inc dword [var_np_count]
        cmp dword [var_np_count], NP_FAULTS
        jb .still_absent
        mov ebx, GDT
        test eax, 4
        jz .gdt
        mov ebx, LDT
.gdt:
        and eax, 0xFFF8
        or byte [ebx + eax + 5], 0x80
.still_absent:
        pop ebx
        pop eax
        add esp, 4
        iretd

; #GP: counted, its error code kept, and resumed at var_resume.
gp_handler:
        push eax
        mov eax, [esp + 4]
        mov [ss:var_gp_code], eax
        inc dword [ss:var_gp_count]
        mov eax, [ss:var_resume]
        mov [esp + 8], eax
        pop eax
        add esp, 4
        iretd

unexpected:
        REPORT_UNEXPECTED

BOOT_ROM_END start
