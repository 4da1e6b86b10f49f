; A 64 KB boot ROM that leaves V86 mode by an interrupt into a ring-0
; handler and stops there: ring 0 goes down to ring 3, ring 3 comes back up
; through an interrupt gate (so the CPL before the last far transfer is
; 3), that ring-0 handler enters V86 mode by IRETD, and the V86 code's INT
; leaves it for a second ring-0 handler. That handler checks the V86 frame
; on the ring-0 stack of the task segment, the cleared data segments and
; IOPL 0, reports, and halts there, in the handler, for the state to be
; saved.
;
; Ports: REPORT_PORT receives PASS at the end, or the number of the failing
; step (0x80 + the step for an unexpected interrupt).
bits 16
org 0

%include "boot_rom.inc"
%include "protected_mode.inc"

FLAG_IOPL3      equ 0x3000
FLAG_VM         equ 0x20000

; GDT selectors
CODE0           equ 0x08            ; flat 32-bit code
DATA0           equ 0x10            ; flat data
CODE3           equ 0x18 | 3        ; flat 32-bit code, DPL 3
DATA3           equ 0x20 | 3        ; flat data, DPL 3
TSS_SEL         equ 0x28

; Vectors, both through gates of DPL 3 into ring 0
UP_VECTOR       equ 0x40            ; from ring 3: into V86 mode
OUT_VECTOR      equ 0x41            ; from V86 mode: the end
IDT_VECTORS     equ OUT_VECTOR + 1
GATE_RING0      equ 0x8E
GATE_RING3      equ 0xEE

; RAM
VARS            equ 0x500
var_step        equ VARS
GDT             equ 0x10000
IDT             equ 0x11000
TSS             equ 0x12000
TSS_SIZE        equ 0x68
MAIN_STACK      equ 0x9000
RING0_STACK     equ 0xA000          ; the task segment's ESP0
RING3_STACK     equ 0xB000
V86_FRAME       equ RING0_STACK - 9 * 4

; V86 segments (base = selector x 16) and stack
V86_ES          equ 0x0C10
V86_DS          equ 0x0C20
V86_FS          equ 0x0C30
V86_GS          equ 0x0C40
V86_SS          equ 0x0D00
V86_SP          equ 0x0FF0
V86_MARK        equ 0x10            ; offset in V86_DS
MARK            equ 0x8686

; --- Protected mode, the tables copied to RAM ---------------------------------
%define FAIL fail16

start:
        BOOT_TO_PROTECTED_MODE pm32, IDT_VECTORS, idt_template, idt_end, IDT, tss_template, tss_end, TSS

fail16:
        REPORT_AND_STOP

        align 8
gdt_template:
        dq 0
        DESC 0, 0xFFFFF, 0xC09A                 ; CODE0
        DESC 0, 0xFFFFF, 0xC092                 ; DATA0
        DESC 0, 0xFFFFF, 0xC0FA                 ; CODE3
        DESC 0, 0xFFFFF, 0xC0F2                 ; DATA3
        DESC TSS, TSS_SIZE - 1, 0x0089          ; TSS_SEL
gdt_end:

idt_template:
%rep UP_VECTOR
        GATE_DESC LIN(unexpected), CODE0, GATE_RING0
%endrep
        GATE_DESC LIN(into_v86), CODE0, GATE_RING3
        GATE_DESC LIN(out_of_v86), CODE0, GATE_RING3
idt_end:

; The ring-0 stack, and no I/O permission bitmap.
tss_template:
        dd 0, RING0_STACK, DATA0
        times 0x66 - ($ - tss_template) db 0
        dw TSS_SIZE
tss_end:

; --- V86 mode: a mark through DS, then the interrupt out ----------------------

v86_code:
        mov word [V86_MARK], MARK
        int OUT_VECTOR
v86_after:
        jmp v86_after               ; never reached: the handler halts

bits 32
%define FAIL fail32

; --- 1: down to ring 3 and up again through a gate ------------------------------

pm32:
        FLAT_RING0_DATA MAIN_STACK
        mov ax, TSS_SEL
        ltr ax
        STEP 1
        TO_RING3 ring3, DATA3, RING3_STACK

ring3:
        int UP_VECTOR               ; not returned to

; --- 2: from that ring-0 handler into V86 mode, IOPL 3 --------------------------

into_v86:
        STEP 2
        cmp dword [esp + 4], CODE3
        EXPECT e, 2
        TO_V86 v86_code, FLAG_VM | FLAG_IOPL3 | 2

; --- 3: out of V86 mode into ring 0, where the program halts ---------------------

; DS, ES, FS and GS come cleared: nothing is read through them before DS
; is loaded.
out_of_v86:
        OR_DATA_SELECTORS
        test ax, ax
        EXPECT z, 3
        mov ax, DATA0
        mov ds, ax
        mov es, ax
        STEP 3
        mov ax, cs
        cmp ax, CODE0
        EXPECT e, 3
        cmp esp, V86_FRAME
        EXPECT e, 3
        pushfd
        pop eax
        test eax, FLAG_IOPL3 | FLAG_VM
        EXPECT z, 3
        EXPECT_V86_FRAME V86_FRAME, v86_after, 3
        mov eax, [V86_FRAME + 8]
        and eax, FLAG_IOPL3
        cmp eax, FLAG_IOPL3
        EXPECT e, 3
        cmp word [V86_DS * 16 + V86_MARK], MARK
        EXPECT e, 3
        mov al, PASS
        jmp FAIL

fail32:
        REPORT_AND_STOP

unexpected:
        REPORT_UNEXPECTED

BOOT_ROM_END start
