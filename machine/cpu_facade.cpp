#include "machine/cpu_facade.h"

#include "cpu/interp/cpu.h"
#include "cpu/recompiler/recompiler.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "platform/execmem.h"

uint8_t* cpu_facade_code_cache;
uint8_t* cpu_facade_cache_base;
uint8_t* cpu_facade_ram_base;
bool pic_core_is_recompiler;

namespace {

constexpr uintptr_t CACHE_ALIGN = 0x1000;

// The missing recompiler is noted once per machine built, not at each reset.
bool told_no_recompiler;

void release_cache() {
  if (cpu_facade_code_cache) rec_release_code_area();
  host_block_free(cpu_facade_code_cache, CPU_FACADE_CACHE_SIZE);
  cpu_facade_code_cache = nullptr;
  cpu_facade_cache_base = nullptr;
}

void reset_interpreter() {
  cpu_interp_reset(static_cast<uint32_t>(settings.I386Type));
  cpu_publish_registers();
}

void select_interpreter() {
  release_cache();
  reset_interpreter();
  pic_core_is_recompiler = false;
}

}  // namespace

int cpu_facade_attach_memory(uint8_t* ram_base) {
  cpu_facade_ram_base = ram_base;
  cpu_facade_code_cache = nullptr;
  rec_release_code_area();
  told_no_recompiler = false;
  cpu_interp_init(ram_base, static_cast<uint32_t>(settings.I386Type));
  cpu_facade_select();
  return 0;
}

// The core changes only here, at a machine reset, and starts from its own
// reset state. A cache that cannot be allocated leaves the interpreter
// running; CoreType stays, so the next selection tries again.
void cpu_facade_select() {
  if (settings.CoreType == 0) {
    select_interpreter();
    return;
  }
  if (!REC_CORE_AVAILABLE) {
    if (!told_no_recompiler) app_debug_log("Notice: The recompiler is not available; the interpreter runs.\n");
    told_no_recompiler = true;
    select_interpreter();
    return;
  }
  if (!cpu_facade_code_cache) {
    cpu_facade_code_cache = static_cast<uint8_t*>(host_block_alloc(CPU_FACADE_CACHE_SIZE, true));
    if (!cpu_facade_code_cache) {
      select_interpreter();
      return;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(cpu_facade_code_cache);
    cpu_facade_cache_base = reinterpret_cast<uint8_t*>((start + CACHE_ALIGN - 1) & ~(CACHE_ALIGN - 1));
    if (!rec_startup(RecRamBase{cpu_facade_ram_base}, RecCodeArea{cpu_facade_cache_base})) {
      select_interpreter();
      return;
    }
  }
  rec_reset(static_cast<uint32_t>(settings.I386Type));
  pic_core_is_recompiler = true;
}

void cpu_facade_release() { release_cache(); }

void cpu_facade_reset() {
  if (cpu_facade_code_cache) {
    rec_reset(static_cast<uint32_t>(settings.I386Type));
  } else {
    reset_interpreter();
  }
}

// Both cores learn the new base, whichever is active.
void cpu_facade_set_memory(uint8_t* ram_base) {
  cpu_facade_ram_base = ram_base;
  cpu_set_ram_base(ram_base);
  rec_set_ram_base(ram_base);
}

CpuRunEntry cpu_facade_run_entry() { return cpu_facade_code_cache ? rec_run : cpu_interp_run; }

bool cpu_facade_get_registers(int, uint8_t* record) {
  if (cpu_facade_code_cache) {
    rec_get_registers(record);
    return true;
  }
  cpu_registers_snapshot(record);
  return false;
}

CpuFaultResumeEntry cpu_facade_fault_resume_entry() {
  return cpu_facade_code_cache ? rec_raise_exception : cpu_raise_divide_error;
}

namespace {
constexpr uint8_t CPU_CHUNK_VERSION = 0;
}

int cpu_facade_save_state() {
  uint8_t record[CPU_STATE_RECORD_SIZE] = {};
  if (cpu_facade_code_cache) {
    rec_save_state(record);
  } else {
    cpu_save_state(record);
  }
  return state_write_chunk("CPU", record, CPU_STATE_RECORD_SIZE, CPU_CHUNK_VERSION);
}

// The record is applied only after it was read whole; a short chunk loads
// with its missing tail as zeros.
int cpu_facade_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record("CPU", CPU_STATE_RECORD_SIZE, CPU_CHUNK_VERSION, &record);
  if (result != STATE_OK || state_checking()) return result;
  if (cpu_facade_code_cache) {
    rec_load_state(record.data());
  } else {
    cpu_load_state(record.data());
  }
  return STATE_OK;
}
