// The recompiler: guest code translated into host code. What the machine
// core calls of it; everything runs on the emulation thread unless said
// otherwise.
#pragma once

#include <cstdint>

// The core runs: code is interpreted on its first arrival and translated
// on its second. It emits 32-bit x86 code, so only a 32-bit x86 build has
// it (the native benchmark configure of a 64-bit host does not).
#if defined(__i386__)
constexpr bool REC_CORE_AVAILABLE = true;
#else
constexpr bool REC_CORE_AVAILABLE = false;
#endif

// The two host blocks of rec_startup, as types of their own so that the
// arguments cannot be swapped.
struct RecRamBase {
  uint8_t* address;  // guest physical 0 of main RAM
};
struct RecCodeArea {
  uint8_t* address;  // the code area, 4 KB aligned, REC_CODE_AREA_BYTES long
};

extern "C" {
// One slice under the scheduler's run contract; every host register kept.
void rec_run();
// The external interrupt entry: completes a halted CPU's step past its HLT
// and enters interrupt vector. 1 when it was delivered; 0 when the delivery
// itself faulted (the fault is delivered instead and the interrupt stays
// requested).
int rec_irq_entry(uint32_t vector);
// Where a host divide fault resumes the emulation thread: delivers the
// guest divide error (vector 0, no error code) at the faulting instruction.
void rec_raise_exception();
}

// The interrupt controller's request of an interrupt check after the
// instruction in progress (its new mask releases a line): the block or
// batch running ends behind that instruction, where the run loop takes the
// check, as the interpreter takes it. With IF clear it asks nothing.
void rec_request_irq_check();

// Once per real second: pages whose slot was emptied 50 times or more since
// the last check become interpret-only.
void rec_demote_hot_pages();
// Drops the translations made from the 64-byte lines the range touches (at
// least the line of address; the range ends at 4 GB), and empties the TLB
// where the range holds walked page tables.
void rec_invalidate_range(uint32_t address, uint32_t length);
// The memory map now shows other bytes at the range (a window or bank
// switched): its translations are dropped as a write's are, and the
// companion finds its code pointer again before its following fetch, as
// the interpreter, which looks again after every port or handler access,
// does.
void rec_map_switched(uint32_t address, uint32_t length);

// Start-up on a fresh code area, then a CPU reset. False when the system
// refuses the executable page of the stack stubs (the core cannot run).
bool rec_startup(RecRamBase ram, RecCodeArea code);
// CPU reset of a CPU type (bit 0: the 486's opcodes, CPU_TYPE_486);
// empties the translation cache and rebuilds the stack stubs.
void rec_reset(uint32_t cpu_type);
// A new main-RAM base (the memory bus maps the RAM there); the stack stubs
// are rebuilt, and the translations made for the old base are dropped.
void rec_set_ram_base(uint8_t* ram_base);
// The code area is about to be freed: the core forgets it until the next
// rec_startup.
void rec_release_code_area();

// The 312-byte CpuStateRecord, in the interpreter's layout.
int rec_save_state(uint8_t* record);
int rec_load_state(const uint8_t* record);
// The register read-out for the CPU monitor, taken from a copy published at
// the recompiler's slice ends (and after a reset or a load); any thread may
// call it. Returns 0.
int rec_get_registers(uint8_t* record);
// Publishes the read-out of the live state (the emulation thread).
void rec_publish_registers();
