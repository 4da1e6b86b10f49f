; A 256 KB system ROM that halts with interrupts off at F800:0100, for
; good: the CPU monitor then shows the halt at that address.
bits 16

%include "system_rom.inc"

SYSTEM_ROM_START
        jmp halted

        times 0x100 - ($ - $$) db 0x90
halted:
        hlt
        jmp halted

SYSTEM_ROM_END
