// The recompiler's entries in the native benchmark configure of a 64-bit
// host, where the core cannot exist (it emits 32-bit code): the facade finds
// it absent and never selects it, so nothing here runs guest code.
#include "cpu/recompiler/recompiler.h"
#include "cpu/recompiler/system.h"

static_assert(!REC_CORE_AVAILABLE);

extern "C" {
void rec_run() {}
int rec_irq_entry(uint32_t) { return 0; }
void rec_raise_exception() {}
}

void rec_request_irq_check() {}
void rec_demote_hot_pages() {}
void rec_invalidate_range(uint32_t, uint32_t) {}
void rec_map_switched(uint32_t, uint32_t) {}
bool rec_startup(RecRamBase, RecCodeArea) { return false; }
void rec_reset(uint32_t) {}
void rec_set_ram_base(uint8_t*) {}
void rec_release_code_area() {}
int rec_save_state(uint8_t*) { return 0; }
int rec_load_state(const uint8_t*) { return 0; }
int rec_get_registers(uint8_t*) { return 0; }
void rec_publish_registers() {}
void rec_install_divide_fault_hook() {}
