# The recompiler's hand-written host code: the run loop and its resume
# point, the companion interpreter's entry, the interrupt entry, raising and
# abandoning, the thunks into C++ and the stack stub templates.
#
# Unwinding never looks at the host stack: rec_run records the run frame,
# every thunk stores EBP (guest EIP) and EDI (flag image) into the state
# block, and a raise resets ESP to the run frame. The host ES equals DS
# under Linux already, and no code here writes a segment register.
#
# While translated code runs, the guest's ESP lives in ESI and its place in
# the state block is stale: everything that leaves for C++ stores it there
# first, and takes it back where C++ may have moved it.
.intel_syntax noprefix
#include "cpu/recompiler/state_layout.h"

#define STATE(off) [rec_state + (off)]

.text

# The block bookkeeping: EAX cycles, EDX the following physical address,
# EBP the new EIP, EDI the flag image. No instruction of a block runs
# until the next is called: no leave is held for one.
.macro BLOCK_DONE
    mov STATE(REC_OFF_CODE_PHYS), edx
    add [cpu_slice_cycles], eax
    and ebp, STATE(REC_OFF_EIP_MASK)
    mov STATE(REC_OFF_FLAG_IMAGE), edi
    mov STATE(REC_OFF_EIP), ebp
    mov dword ptr STATE(REC_OFF_LEAVE_TICKET), 0
.endm

# void rec_run(): one slice; cdecl, every register kept.
    .globl rec_run
    .type rec_run, @function
rec_run:
    pushad
    mov eax, esp
    and esp, -16
    sub esp, 12
    push eax                        # the caller's frame; ESP is the run frame
    call rec_slice_begin
    mov STATE(REC_OFF_RUN_FRAME), esp
.Llookup:
    mov eax, STATE(REC_OFF_CODE_PHYS)
    mov esi, eax
    shr esi, 10                     # ESI: the arrival's 1 KB page
    mov ebx, eax
    and ebx, 0x3FF                  # EBX: its byte offset
    cmp byte ptr [rec_knobs_active], 0
    jne .Lslow
    movzx ecx, word ptr [rec_cache + esi * 2]
    test ecx, 0x8000
    jnz .Lslow
    and ecx, 0x3FF                  # the slot; 512 for an interpret-only page
    mov edx, ecx
    shl edx, 11
    movzx eax, word ptr [rec_cache + REC_CACHE_OFF_SLOT_OFFSETS + edx + ebx * 2]
    and eax, 0x3FFF
    jz .Lslow                       # translate on this arrival
    shl ecx, 14
    add eax, ecx
    add eax, STATE(REC_OFF_CACHE_BASE)
.Lcall:
    mov ebp, STATE(REC_OFF_EIP)
    mov edi, STATE(REC_OFF_FLAG_IMAGE)
    mov esi, STATE(REC_OFF_REG_ESP)
    call eax
    mov STATE(REC_OFF_REG_ESP), esi
    BLOCK_DONE
    cmp dword ptr STATE(REC_OFF_RUN_FLAGS), 3
    jae .Lirq
.Lbudget:
    mov eax, [cpu_slice_cycles]
    cmp eax, [cpu_slice_budget]
    jb .Llookup
    call rec_slice_end
    mov esp, [esp]
    popad
    ret
.Lslow:
    sub esp, 8
    push ebx
    push esi
    call rec_lookup_slow            # ESI and EBX survive: callee-saved
    add esp, 16
    jmp .Lcall
.Lirq:
    and dword ptr STATE(REC_OFF_RUN_FLAGS), ~2
    call dword ptr [rec_irq_service]
    jmp .Lbudget

# Where a raise or an abandon continues: ESP at the run frame, the block's
# results in registers; no interrupt check at this point.
    .globl rec_run_resume
    .type rec_run_resume, @function
rec_run_resume:
    BLOCK_DONE
    jmp .Lbudget

# void rec_interp_run(): the companion interpreter, entered like a block
# for the arrival at the state block's code_phys (its 1 KB page and
# offset); rec_guard_fail enters it with no page.
    .globl rec_interp_run
    .type rec_interp_run, @function
rec_interp_run:
    mov eax, STATE(REC_OFF_CODE_PHYS)
    shr eax, 10
.Linterp_page:                      # EAX the page, or all ones for none
    mov STATE(REC_OFF_EIP), ebp
    mov STATE(REC_OFF_FLAG_IMAGE), edi
    mov STATE(REC_OFF_REG_ESP), esi
    mov dword ptr STATE(REC_OFF_IN_COMPANION), 1
    mov ecx, STATE(REC_OFF_CODE_PHYS)
    and ecx, 0x3FF
    push ebp
    mov ebp, esp
    and esp, -16
    sub esp, 8
    push ecx
    push eax
    call rec_interp_batch           # EDX:EAX = phys:cycles
    mov esp, ebp
    pop ebp
    mov dword ptr STATE(REC_OFF_IN_COMPANION), 0
    mov ebp, STATE(REC_OFF_EIP)
    mov edi, STATE(REC_OFF_FLAG_IMAGE)
    mov esi, STATE(REC_OFF_REG_ESP)
    ret

# int rec_irq_entry(uint32_t vector): cdecl, called by the interrupt
# controller's service. The delivery runs in a raise frame of its own, so a
# fault while delivering is delivered itself and returns here (result 0),
# never past the controller's bookkeeping.
    .globl rec_irq_entry
    .type rec_irq_entry, @function
rec_irq_entry:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, [esp + 20]             # the vector
    push dword ptr STATE(REC_OFF_RUN_FRAME)
    push dword ptr STATE(REC_OFF_RAISE_RESUME)
    mov ecx, esp
    and esp, -16
    sub esp, 12
    push ecx                        # where the saved words lie
    mov STATE(REC_OFF_RUN_FRAME), esp
    mov dword ptr STATE(REC_OFF_RAISE_RESUME), offset .Lirq_faulted
    sub esp, 12
    push eax
    call rec_irq_deliver            # EAX = 1
    add esp, 16
    jmp .Lirq_done
.Lirq_faulted:                      # ESP at this frame; EAX cycles, EDX phys
    mov STATE(REC_OFF_CODE_PHYS), edx
    add [cpu_slice_cycles], eax
    xor eax, eax
.Lirq_done:
    mov esp, [esp]
    pop dword ptr STATE(REC_OFF_RAISE_RESUME)
    pop dword ptr STATE(REC_OFF_RUN_FRAME)
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

# rec_raise_exception: ECX = vector, EDX = error code or all ones, EBP =
# EIP of the faulting instruction, EDI = the live flag image. Never returns.
    .globl rec_raise_exception
    .type rec_raise_exception, @function
rec_raise_exception:
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
# The same with EBP and EDI as the last thunk stored them.
    .globl rec_raise_saved
    .type rec_raise_saved, @function
rec_raise_saved:
    mov esp, STATE(REC_OFF_RUN_FRAME)
    sub esp, 8
    push edx
    push ecx
    call rec_raise_deliver          # EAX = the physical address of CS:EIP
    mov esp, STATE(REC_OFF_RUN_FRAME)
    mov edx, eax
    mov eax, 101
    mov ebp, STATE(REC_OFF_EIP)
    mov edi, STATE(REC_OFF_FLAG_IMAGE)
    jmp dword ptr STATE(REC_OFF_RAISE_RESUME)

# rec_abort_block: EBP = EIP of the instruction; it is abandoned and runs
# again, nothing is delivered. Never returns.
    .globl rec_abort_block
    .type rec_abort_block, @function
rec_abort_block:
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
    .globl rec_abort_saved
    .type rec_abort_saved, @function
rec_abort_saved:
    mov esp, STATE(REC_OFF_RUN_FRAME)
    call rec_abort_locate
    mov edx, eax
    mov eax, 102
    mov ebp, STATE(REC_OFF_EIP)
    mov edi, STATE(REC_OFF_FLAG_IMAGE)
    jmp dword ptr STATE(REC_OFF_RAISE_RESUME)

# The thunks from emitted code into the C++ helpers: EBP, EDI and the
# guest's ESP stored, ESP aligned to 16, the registers of the regparm(3)
# call passed through. With flags set (the system instructions) the live
# flag image also goes into the state block, where the helper reads and
# changes it, and comes back in EDI; with transfer set the helper's new EIP
# comes back in EBP. `esp` says what the helper needs of the guest's ESP:
# ESP_BOTH stored and taken back (it may move it), ESP_STORE stored for a
# fault only (the memory helpers), ESP_NONE nothing (the write-backs, which
# never fault and which the companion calls from C++ too). With keep_ecx
# set (the plain reads and writes) ECX comes back as it went: the in-line
# path and the helper's leave the access's offset there alike.
#define ESP_NONE 0
#define ESP_STORE 1
#define ESP_BOTH 2
.macro HELPER_THUNK name, flags=0, transfer=0, esp=ESP_BOTH, keep_ecx=0
    .globl \name\()_thunk
    .type \name\()_thunk, @function
\name\()_thunk:
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    .if \esp
    mov STATE(REC_OFF_REG_ESP), esi
    .endif
    .if \flags
    mov STATE(REC_OFF_FLAG_IMAGE), edi
    .endif
    .if \keep_ecx
    push ecx
    .endif
    push ebp
    mov ebp, esp
    and esp, -16
    call \name
    mov esp, ebp
    pop ebp
    .if \keep_ecx
    pop ecx
    .endif
    .if \flags
    mov edi, STATE(REC_OFF_FLAG_IMAGE)
    .endif
    .if \transfer
    mov ebp, STATE(REC_OFF_EIP)
    .endif
    .if \esp == ESP_BOTH
    mov esi, STATE(REC_OFF_REG_ESP)
    .endif
    ret
.endm

    HELPER_THUNK rec_read_byte, 0, 0, ESP_STORE, 1
    HELPER_THUNK rec_read_word, 0, 0, ESP_STORE, 1
    HELPER_THUNK rec_read_dword, 0, 0, ESP_STORE, 1
    HELPER_THUNK rec_write_byte, 0, 0, ESP_STORE, 1
    HELPER_THUNK rec_write_word, 0, 0, ESP_STORE, 1
    HELPER_THUNK rec_write_dword, 0, 0, ESP_STORE, 1
    HELPER_THUNK rec_read_for_update_byte, 0, 0, ESP_STORE
    HELPER_THUNK rec_read_for_update_word, 0, 0, ESP_STORE
    HELPER_THUNK rec_read_for_update_dword, 0, 0, ESP_STORE
    HELPER_THUNK rec_read_for_update_inval_byte, 0, 0, ESP_STORE
    HELPER_THUNK rec_read_for_update_inval_word, 0, 0, ESP_STORE
    HELPER_THUNK rec_read_for_update_inval_dword, 0, 0, ESP_STORE
    HELPER_THUNK rec_write_back_byte, 0, 0, ESP_NONE
    HELPER_THUNK rec_write_back_word, 0, 0, ESP_NONE
    HELPER_THUNK rec_write_back_dword, 0, 0, ESP_NONE
    HELPER_THUNK rec_write_back_word_split, 0, 0, ESP_NONE
    HELPER_THUNK rec_write_back_dword_split, 0, 0, ESP_NONE
    HELPER_THUNK rec_seg_to_phys, 0, 0, ESP_STORE

# The system instructions' bodies: the flag image in and out, and for the
# transfers the new EIP.
    HELPER_THUNK rec_call_far, 1, 1
    HELPER_THUNK rec_jmp_far, 1, 1
    HELPER_THUNK rec_retf, 1, 1
    HELPER_THUNK rec_int, 1, 1
    HELPER_THUNK rec_into, 1, 1
    HELPER_THUNK rec_iret, 1, 1
    HELPER_THUNK rec_pushf, 1
    HELPER_THUNK rec_popf, 1
    HELPER_THUNK rec_require_cpl0, 1
    HELPER_THUNK rec_lldt, 1
    HELPER_THUNK rec_ltr, 1
    HELPER_THUNK rec_verr, 1
    HELPER_THUNK rec_verw, 1
    HELPER_THUNK rec_lgdt, 1
    HELPER_THUNK rec_lidt, 1
    HELPER_THUNK rec_lmsw, 1
    HELPER_THUNK rec_lar, 1
    HELPER_THUNK rec_lsl, 1
    HELPER_THUNK rec_arpl_check, 1
    HELPER_THUNK rec_arpl, 1
    HELPER_THUNK rec_clts, 1
    HELPER_THUNK rec_mov_from_cr, 1
    HELPER_THUNK rec_mov_to_cr, 1
    HELPER_THUNK rec_mov_from_dr, 1
    HELPER_THUNK rec_mov_to_dr, 1
    HELPER_THUNK rec_mov_from_tr, 1
    HELPER_THUNK rec_mov_to_tr, 1
    HELPER_THUNK rec_check_port, 1
    HELPER_THUNK rec_invlpg

# The stack thunks keep every register but ECX; the reads return EAX. The
# stubs move the guest's ESP themselves: it is stored for a fault only.
.macro STACK_THUNK name, keep_eax
    .globl \name\()_thunk
    .type \name\()_thunk, @function
\name\()_thunk:
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
    push ebp
    mov ebp, esp
    push edx
    push eax
    and esp, -16
    call \name
    .if \keep_eax
    mov eax, [ebp - 8]
    .endif
    mov edx, [ebp - 4]
    mov esp, ebp
    pop ebp
    ret
.endm

    STACK_THUNK rec_stack_read_word, 0
    STACK_THUNK rec_stack_read_dword, 0
    STACK_THUNK rec_stack_write_word, 1
    STACK_THUNK rec_stack_write_dword, 1
    STACK_THUNK rec_stack_bus_read_word, 0
    STACK_THUNK rec_stack_bus_read_dword, 0
    STACK_THUNK rec_stack_bus_write_word, 1
    STACK_THUNK rec_stack_bus_write_dword, 1

# --- Translated code -------------------------------------------------------
# The exits of translated blocks and the entries their templates call. A
# block is entered and left as rec_run calls it (EBP the guest EIP, EDI the
# flag image; EAX the cycles, EDX the following physical address).

# The self-patching exit's first run: EBP masked, EDX the successor's
# physical address, the call before the return address rewritten into
# mov edx, P. Returns into the exit (mov eax, c; ret).
    .globl rec_exit_patch
    .type rec_exit_patch, @function
rec_exit_patch:
    and ebp, STATE(REC_OFF_EIP_MASK)
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
    mov ecx, [esp]
    mov eax, ebp
    push ebp
    mov ebp, esp
    and esp, -16
    call rec_patch_exit             # EAX = eip, ECX = the byte after the call
    mov esp, ebp
    pop ebp
    mov edx, eax
    ret

# The dynamic exit, EAX = its cycles: EDX from EBP on every run; without
# paging CS base + EIP, with paging through the data TLB or else the page
# tables (a page not present raises #PF at the successor). A translated successor is entered
# at once, as a linked exit enters its target, while its page is unchanged,
# no test knob is set, no interrupt check is due and the slice lasts (the
# exit's cycles counted); otherwise the exit returns to the run loop.
    .globl rec_exit_dynamic
    .type rec_exit_dynamic, @function
rec_exit_dynamic:
    and ebp, STATE(REC_OFF_EIP_MASK)
    test byte ptr STATE(REC_OFF_MODE), REC_MODE_BIT_PG
    jnz 1f
    mov edx, STATE(REC_OFF_CS_BASE)
    add edx, ebp
    jmp 2f
1:  mov edx, STATE(REC_OFF_CS_BASE)  # paging: the data TLB's frame, or the walk
    add edx, ebp
    mov ecx, edx
    shr ecx, 12
    mov ecx, [rec_tlb + ecx * 4]
    test ecx, ecx
    jz 5f
    and ecx, 0xFFFFF000
    and edx, 0xFFF
    or edx, ecx
    jmp 2f
5:  mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
    push eax
    mov eax, ebp
    push ebp
    mov ebp, esp
    and esp, -16
    call rec_successor_phys         # EAX = eip
    mov esp, ebp
    pop ebp
    mov edx, eax
    pop eax
2:  cmp byte ptr [rec_knobs_active], 0
    jne 3f
    mov ecx, edx
    shr ecx, 10
    movzx ecx, word ptr [rec_cache + ecx * 2]
    test ecx, REC_PAGE_BIT_INVALID
    jnz 3f
    and ecx, 0x3FF                  # the slot; 512 for an interpret-only page
    mov ebx, edx
    and ebx, 0x3FF
    shl ecx, 11
    movzx ebx, word ptr [rec_cache + REC_CACHE_OFF_SLOT_OFFSETS + ecx + ebx * 2]
    and ebx, 0x3FFF
    cmp ebx, 8
    jbe 3f                          # to translate or to interpret: the run loop's
    shl ecx, 3
    add ebx, ecx
    add ebx, STATE(REC_OFF_CACHE_BASE)
    add [cpu_slice_cycles], eax
    cmp dword ptr STATE(REC_OFF_RUN_FLAGS), REC_RUN_FLAGS_CHECK_DUE
    jae 4f
    mov eax, [cpu_slice_cycles]
    cmp eax, [cpu_slice_budget]
    jae 4f
    mov STATE(REC_OFF_CODE_PHYS), edx
    add esp, 4
    jmp ebx                         # the block behind its guard
4:  xor eax, eax                    # the cycles counted: back to the run loop
3:  ret

.macro LINKING_EXIT linker
    and ebp, STATE(REC_OFF_EIP_MASK)
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
    mov ecx, [esp]
    mov edx, ebp
    push eax                        # the exit's cycles
    push ebp
    mov ebp, esp
    and esp, -16
    call \linker                    # EAX cycles, EDX eip, ECX the exit's ret
    mov esp, ebp
    pop ebp
    pop ecx
    cmp eax, 1
    ja 2f
    je 1f
    mov eax, ecx                    # back to the run loop by the exit's ret
    ret
1:  add esp, 4                      # linked, the slice over: the cycles are counted
    xor eax, eax
    ret
2:  add esp, 4                      # linked: on into the successor
    jmp eax
.endm

# The chainable exit: EAX = its cycles, the return address its final ret.
# rec_chain_exit links it where it can and says what to do
# (emitted_code.h). The predicted exit, EBX = the return's own EIP, the
# same through rec_return_exit.
    .globl rec_exit_return
    .type rec_exit_return, @function
rec_exit_return:
    mov [rec_return_from], ebx
    LINKING_EXIT rec_return_exit

    .globl rec_exit_chain
    .type rec_exit_chain, @function
rec_exit_chain:
    LINKING_EXIT rec_chain_exit

# A block entered in a mode it was not made for: one companion batch in its
# place, which leaves the offset entry of the arrival as it is.
    .globl rec_guard_fail
    .type rec_guard_fail, @function
rec_guard_fail:
    mov eax, -1
    jmp .Linterp_page

# The entry of a dropped block, where a link still lands (its cycles
# counted): back to the run loop by the dynamic exit, which finds no
# translation at the block's address any more.
    .globl rec_block_dropped
    .type rec_block_dropped, @function
rec_block_dropped:
    xor eax, eax
    call rec_exit_dynamic
    ret

# A write of translated code into lines that hold translated code: the
# physical address and the byte count on the stack, every register kept.
    .globl rec_code_written_thunk
    .type rec_code_written_thunk, @function
rec_code_written_thunk:
    pushad
    mov ebp, esp
    and esp, -16
    sub esp, 8
    push dword ptr [ebp + 40]
    push dword ptr [ebp + 36]
    call rec_code_written
    mov esp, ebp
    popad
    ret 8

    HELPER_THUNK rec_interp_one
    HELPER_THUNK rec_halt

# The port handlers from translated code, called with the I/O bus's C
# signature: EAX = the handler (the table entry the template loaded), EDX =
# the port; a read takes the size in ECX and returns the value in EAX, a
# write takes the value in ECX and the size in EBX.
    .globl rec_port_read_thunk
    .type rec_port_read_thunk, @function
rec_port_read_thunk:
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
    push ebp
    mov ebp, esp
    and esp, -16
    sub esp, 8
    push ecx
    push edx
    call eax
    mov esp, ebp
    pop ebp
    ret

    .globl rec_port_write_thunk
    .type rec_port_write_thunk, @function
rec_port_write_thunk:
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
    push ebp
    mov ebp, esp
    and esp, -16
    sub esp, 4
    push ebx
    push ecx
    push edx
    call eax
    mov esp, ebp
    pop ebp
    ret

# IN AL, DX right behind MOV DX, imm16, on its first run: the call before
# the return address becomes mov eax, [the table entry of the port in DX],
# which every later run loads, and the entry is returned now.
    .globl rec_in_bind
    .type rec_in_bind, @function
rec_in_bind:
    mov eax, [esp]
    movzx edx, word ptr STATE(REC_OFF_REGS + 8)
    mov ecx, STATE(REC_OFF_PORT_READ_TABLE)
    lea edx, [ecx + edx * 4]
    mov byte ptr [eax - 5], 0xA1
    mov [eax - 4], edx
    mov eax, [edx]
    ret

# The string helpers of translated code, one entry per REP table row and
# string opcode column (16 bytes apart), each passing its index in EAX;
# DL = the source segment. The flag image goes through the state block (a
# compare changes it) and comes back in EDI; the host carry is set when
# the instruction stopped at the slice budget.
    .balign 16
    .globl rec_string_entries
rec_string_entries:
    .set index, 0
    .rept 128
    .balign 16
    mov eax, index
    jmp rec_string_common
    .set index, index + 1
    .endr

rec_string_common:
    mov STATE(REC_OFF_THUNK_EIP), ebp
    mov STATE(REC_OFF_THUNK_FLAGS), edi
    mov STATE(REC_OFF_REG_ESP), esi
    mov STATE(REC_OFF_FLAG_IMAGE), edi
    push ebp
    mov ebp, esp
    and esp, -16
    call rec_string_repeat          # EAX index, EDX segment
    mov esp, ebp
    pop ebp
    mov edi, STATE(REC_OFF_FLAG_IMAGE)
    neg al                          # CF = stopped
    ret

# The stack stub templates, copied to the stub page and never run here.
# They address the state block, and reach the thunks through the pointer
# cells below, by absolute addresses, so a copy runs anywhere unchanged.
# ESI holds the guest's ESP (SP its low word), SS base is seg_base[2].
#define SP_WORD si
#define ESP_DWORD esi

# The direct variants (paging off) reach the frames that the memory bus
# maps as plain RAM by its bias tables (memory_bus.h): the host byte is the
# frame's bias plus the address, and a word or dword may run on into the
# following frame, which the tables allow only where it continues the
# first. A frame without a bias goes through the bus: another region, or
# for a push a frame that holds translated code (its write bias is then
# 0), whose helper drops the translations of the code it overwrites.
.macro DIRECT_TAIL store_or_load, bus, biases
    add ecx, STATE(REC_OFF_SS_BASE)
    push edx
    mov edx, ecx
    shr edx, 12
    mov edx, [\biases + edx * 4]
    test edx, edx
    jz 1f
    add ecx, edx
    pop edx
    \store_or_load
    ret
1:  pop edx
    jmp dword ptr [\bus]
.endm

# The checked variants (paging on): an aligned access within the SS limit
# to a page that the data TLB holds and that lies in RAM is made in line;
# anything else goes through the stack helper, which tests the limit (#SS
# past it), walks the page tables (a page not present raises #PF), fills
# the TLB and reaches other memory through the bus. An expand-down SS
# keeps the TLB empty, so only its helper tests its limit. SP or ESP moves
# only after the access. ECX = the offset on entry to the tail.
.macro CHECKED_TAIL push, size, sp16, cell
    push edx
    push ebx
    cmp ecx, STATE(REC_OFF_SS_LIMIT)
    ja 1f
    mov ebx, ecx
    add ebx, STATE(REC_OFF_SS_BASE)
    test bl, \size - 1
    jnz 1f
    mov edx, ebx
    shr edx, 12
    mov edx, [rec_tlb + edx * 4]
    test edx, edx
    jz 1f
    shr edx, 12
    .if \push
    cmp byte ptr [rec_frame_watch + edx], 0
    jne 1f                          # the helper empties the TLB or drops the code written
    .endif
    mov edx, [mem_ram_frames + edx * 4]
    test edx, edx
    jz 1f
    and ebx, 0xFFF
    .if \push
    .if \size == 2
    mov [edx + ebx], ax
    .else
    mov [edx + ebx], eax
    .endif
    .else
    .if \size == 2
    movzx eax, word ptr [edx + ebx]
    .else
    mov eax, [edx + ebx]
    .endif
    .endif
    pop ebx
    pop edx
    jmp 2f
1:  pop ebx
    pop edx
    call dword ptr [\cell]
2:
    .if \sp16
    .if \push
    sub SP_WORD, \size
    .else
    add SP_WORD, \size
    .endif
    .else
    .if \push
    sub ESP_DWORD, \size
    .else
    add ESP_DWORD, \size
    .endif
    .endif
    ret
.endm

rec_stub_push16_sp_checked:
    movzx ecx, SP_WORD
    sub cx, 2
    CHECKED_TAIL 1, 2, 1, rec_cell_stack_write_word
rec_stub_push16_sp_direct:
    movzx ecx, SP_WORD
    sub cx, 2
    mov SP_WORD, cx
    DIRECT_TAIL "mov [ecx], ax", rec_cell_bus_write_word, mem_ram_write_bias
rec_stub_push16_esp_checked:
    mov ecx, ESP_DWORD
    sub ecx, 2
    CHECKED_TAIL 1, 2, 0, rec_cell_stack_write_word
rec_stub_push16_esp_direct:
    mov ecx, ESP_DWORD
    sub ecx, 2
    mov ESP_DWORD, ecx
    DIRECT_TAIL "mov [ecx], ax", rec_cell_bus_write_word, mem_ram_write_bias
rec_stub_push32_sp_checked:
    movzx ecx, SP_WORD
    sub cx, 4
    CHECKED_TAIL 1, 4, 1, rec_cell_stack_write_dword
rec_stub_push32_sp_direct:
    movzx ecx, SP_WORD
    sub cx, 4
    mov SP_WORD, cx
    DIRECT_TAIL "mov [ecx], eax", rec_cell_bus_write_dword, mem_ram_write_bias
rec_stub_push32_esp_checked:
    mov ecx, ESP_DWORD
    sub ecx, 4
    CHECKED_TAIL 1, 4, 0, rec_cell_stack_write_dword
rec_stub_push32_esp_direct:
    mov ecx, ESP_DWORD
    sub ecx, 4
    mov ESP_DWORD, ecx
    DIRECT_TAIL "mov [ecx], eax", rec_cell_bus_write_dword, mem_ram_write_bias
rec_stub_pop16_sp_checked:
    movzx ecx, SP_WORD
    CHECKED_TAIL 0, 2, 1, rec_cell_stack_read_word
rec_stub_pop16_sp_direct:
    movzx ecx, SP_WORD
    add SP_WORD, 2
    DIRECT_TAIL "movzx eax, word ptr [ecx]", rec_cell_bus_read_word, mem_ram_bias
rec_stub_pop16_esp_checked:
    mov ecx, ESP_DWORD
    CHECKED_TAIL 0, 2, 0, rec_cell_stack_read_word
rec_stub_pop16_esp_direct:
    mov ecx, ESP_DWORD
    add ESP_DWORD, 2
    DIRECT_TAIL "movzx eax, word ptr [ecx]", rec_cell_bus_read_word, mem_ram_bias
rec_stub_pop32_sp_checked:
    movzx ecx, SP_WORD
    CHECKED_TAIL 0, 4, 1, rec_cell_stack_read_dword
rec_stub_pop32_sp_direct:
    movzx ecx, SP_WORD
    add SP_WORD, 4
    DIRECT_TAIL "mov eax, [ecx]", rec_cell_bus_read_dword, mem_ram_bias
rec_stub_pop32_esp_checked:
    mov ecx, ESP_DWORD
    CHECKED_TAIL 0, 4, 0, rec_cell_stack_read_dword
rec_stub_pop32_esp_direct:
    mov ecx, ESP_DWORD
    add ESP_DWORD, 4
    DIRECT_TAIL "mov eax, [ecx]", rec_cell_bus_read_dword, mem_ram_bias
rec_stub_templates_end:

    .section .rodata
    .balign 4
rec_cell_stack_read_word: .long rec_stack_read_word_thunk
rec_cell_stack_read_dword: .long rec_stack_read_dword_thunk
rec_cell_stack_write_word: .long rec_stack_write_word_thunk
rec_cell_stack_write_dword: .long rec_stack_write_dword_thunk
rec_cell_bus_read_word: .long rec_stack_bus_read_word_thunk
rec_cell_bus_read_dword: .long rec_stack_bus_read_dword_thunk
rec_cell_bus_write_word: .long rec_stack_bus_write_word_thunk
rec_cell_bus_write_dword: .long rec_stack_bus_write_dword_thunk

# [routine][variant] = start, end; variants 16-bit checked, 16-bit direct,
# 32-bit checked, 32-bit direct.
    .globl rec_stub_templates
rec_stub_templates:
    .long rec_stub_push16_sp_checked, rec_stub_push16_sp_direct
    .long rec_stub_push16_sp_direct, rec_stub_push16_esp_checked
    .long rec_stub_push16_esp_checked, rec_stub_push16_esp_direct
    .long rec_stub_push16_esp_direct, rec_stub_push32_sp_checked
    .long rec_stub_push32_sp_checked, rec_stub_push32_sp_direct
    .long rec_stub_push32_sp_direct, rec_stub_push32_esp_checked
    .long rec_stub_push32_esp_checked, rec_stub_push32_esp_direct
    .long rec_stub_push32_esp_direct, rec_stub_pop16_sp_checked
    .long rec_stub_pop16_sp_checked, rec_stub_pop16_sp_direct
    .long rec_stub_pop16_sp_direct, rec_stub_pop16_esp_checked
    .long rec_stub_pop16_esp_checked, rec_stub_pop16_esp_direct
    .long rec_stub_pop16_esp_direct, rec_stub_pop32_sp_checked
    .long rec_stub_pop32_sp_checked, rec_stub_pop32_sp_direct
    .long rec_stub_pop32_sp_direct, rec_stub_pop32_esp_checked
    .long rec_stub_pop32_esp_checked, rec_stub_pop32_esp_direct
    .long rec_stub_pop32_esp_direct, rec_stub_templates_end

    .section .note.GNU-stack, "", @progbits
