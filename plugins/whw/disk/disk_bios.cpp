// The disk BIOS: INT 1Bh, the floppy interrupt vectors, the tick, the BIOS
// initialisation and the guest-memory block copies.
//
// A floppy call always takes at least two invocations: the first runs the
// command on a private copy of the registers (at once, or on the worker
// thread for long ones) and asks the host to call again; a later one, once
// the worker is done and the emulated access time has passed, hands the
// copy back.
#include "plugins/whw/disk/disk_bios.h"

#include <atomic>
#include <cstring>

#include "platform/module_thread.h"
#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/disk/disk_page.h"
#include "plugins/whw/include/action_queue.h"

// Answers the guest's disk BIOS interrupts by sorting a call on the class bits of AL into hard
// disk, floppy or registered handler. Hard disk commands finish within the call, while a floppy
// command works on disk.regs_copy and is polled through host retries until its worker has ended
// and disk_tick has run down its wait. The busy, running and result flags in disk tie the
// interrupt entry, the tick and the worker together. disk_bios_init has to come first: it drops
// any old call, fills the work area and parameter tables, hands the drives their register blocks,
// then opens the images and boots.
void (*disk_bios_worker_gate)() = nullptr;

namespace {

constexpr uint8_t AH_EQUIPMENT_CHECK = 0x40;
constexpr uint8_t AH_HD_NOT_READY = 0x90;
constexpr uint8_t AH_COMMAND = 0x0F;
constexpr uint32_t BLOCK_CHARGE_BASE = 10000;

// DA classes.
constexpr uint8_t DA_CLASS_HD_LOGICAL = 0x00;
constexpr uint8_t DA_CLASS_HD = 0x80;
constexpr uint8_t DA_UNIT = 0x03;

// Floppy commands and how long they keep the BIOS call.
constexpr uint32_t BIOS_RECALIBRATE = 7;
constexpr uint32_t BIOS_READ_ID = 10;
constexpr uint32_t BIOS_FORMAT = 13;
// These commands, VERIFY included, take a byte count in BX, which floppy() uses to choose between
// running at once and the worker.
constexpr uint32_t DATA_COMMANDS[] = {1, 2, 5, 6, 9, 12};
// On an image, 2000h bytes still run inside the call; 2001h go to the worker.
constexpr uint32_t AT_ONCE_BYTES_MAX = 0x2000;
constexpr uint32_t WAIT_BYTES_SHIFT = 9;  // a tick per 512 bytes
constexpr uint32_t SEEK_WAIT_TICKS = 1;

// BIOS work area.
constexpr uint32_t WORK_EQUIPMENT = 0x480;
constexpr uint32_t WORK_FLAGS_484 = 0x484;
constexpr uint32_t WORK_FDD_493 = 0x493;
constexpr uint32_t WORK_FDD_MODE = 0x500;
constexpr uint32_t WORK_FDD_55C = 0x55C;
constexpr uint32_t WORK_DRIVES_55D = 0x55D;
constexpr uint32_t WORK_INTERRUPTED_1M = 0x55E;
constexpr uint32_t WORK_INTERRUPTED_640K = 0x55F;
constexpr uint32_t WORK_RESULTS = 0x564;  // 8 bytes per unit
constexpr uint32_t WORK_RESULT_SIZE = 8;
constexpr uint32_t WORK_BOOT_DEVICE = 0x584;
constexpr uint32_t WORK_FDD_5AE = 0x5AE;
constexpr uint32_t WORK_TABLE_640K = 0x5CC;
constexpr uint32_t WORK_BLOCK_1 = 0x5E8;
constexpr uint32_t WORK_BLOCK_2 = 0x5EC;
constexpr uint32_t WORK_TABLE_1M = 0x5F8;
constexpr uint8_t RESULT_NOT_READY = 0xC8;
constexpr uint8_t RESULT_READY = 0xC0;

// The floppy parameter tables of the guest's BIOS ROM (FD800h-FFFFFh).
constexpr uint16_t ROM_SEGMENT = 0xFD80;
constexpr uint32_t ROM_START = 0xFD800;
constexpr uint32_t ROM_END = 0x100000;
constexpr uint32_t TABLE_SIZE = 32;
constexpr uint32_t TABLE_PREFIX = 8;  // four words before a table point at it
constexpr uint8_t TABLE_1M[TABLE_SIZE] = {0x00, 0x00, 0x00, 0x00, 0x1A, 0x07, 0x1A, 0x1B, 0x1A, 0x0E, 0x1A,
                                          0x36, 0x0F, 0x0E, 0x0F, 0x2A, 0x0F, 0x1B, 0x0F, 0x54, 0x08, 0x1B,
                                          0x08, 0x3A, 0x08, 0x35, 0x08, 0x74, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t TABLE_640K[TABLE_SIZE] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x07, 0x10, 0x1B, 0x10, 0x0E, 0x10,
                                            0x36, 0x09, 0x0E, 0x09, 0x2A, 0x09, 0x2A, 0x09, 0x50, 0x05, 0x1B,
                                            0x05, 0x3A, 0x05, 0x35, 0x05, 0x74, 0x00, 0x00, 0x00, 0x00};
// Both own-table offsets name the four-word prefix, not the table. Prefix and table take 8 + 32 =
// 28h bytes, so 1AAEh + 28h = 1AD6h and 1AD6h + 28h = 1AFEh: the 640 KB table, the 1 MB table and
// the drive blocks lie back to back. Change one offset and the others must follow.
constexpr uint16_t OWN_TABLE_1M = 0x1AD6;
constexpr uint16_t OWN_TABLE_640K = 0x1AAE;
constexpr uint16_t OWN_BLOCKS_BEHIND_BOTH = 0x1AFE;
constexpr uint32_t BLOCKS_DISTANCE = 0x28;
constexpr uint32_t DRIVE_BLOCK_SIZE = 26;
constexpr uint8_t DRIVE_BLOCK[DRIVE_BLOCK_SIZE] = {0x01, 0x01, 0x01, 0x08, 0xFF, 0xFF, 0x02, 0x02, 0x00,
                                                   0x00, 0x01, 0x01, 0x01, 0x08, 0xFF, 0xFF, 0x02, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};

// Boot selection: the upper nibble of memory switch 12h.
constexpr uint32_t MEMORY_SWITCH_BOOT = 0x12;
constexpr uint8_t BOOT_ANY = 0x00;
constexpr uint8_t BOOT_HDD[HDD_UNITS] = {0xA0, 0xB0};
constexpr uint8_t BOOT_FDD_1M = 0x20;
constexpr uint8_t BOOT_FDD_640K = 0x40;

// The floppy IPL.
constexpr uint16_t IPL_SEGMENT_HIGH = 0x1FE0;
// 1FC0h:0 plus 400h bytes and 1FE0h:0 plus 200h bytes both end at linear 20000h.
constexpr uint16_t IPL_SEGMENT_LOW = 0x1FC0;
constexpr uint8_t IPL_READ_MFM = 0x56;
constexpr uint8_t IPL_READ_FM = 0x16;
constexpr uint16_t IPL_BYTES = 0x400;
constexpr uint16_t IPL_BYTES_FM = 0x200;
constexpr uint8_t IPL_RECALIBRATE = 0x07;
constexpr uint8_t BOOT_640K_DEVICE = 0x70;

// The floppy interrupt's result bytes.
constexpr uint8_t INSERT_ST0 = 0xC0;

// Flags the worker and the emulation thread share, one writer each.
std::atomic_ref<uint32_t> bios_busy() { return std::atomic_ref<uint32_t>(disk.bios_busy); }
// The fields in disk are plain integers, so code that may run beside the worker must use these
// accessors; an ordinary read during an atomic write would be a data race.
std::atomic_ref<uint32_t> worker_running() { return std::atomic_ref<uint32_t>(disk.worker_running); }
std::atomic_ref<uint32_t> worker_result() { return std::atomic_ref<uint32_t>(disk.worker_result); }

// The unit the call under way started with.
uint32_t busy_unit = 0;

// A thread of the plug-in's module (the platform waits for it at the
// detach); joined before it is replaced and when the plug-in goes away.
constexpr uint32_t JOIN_SLICE_MS = 1000;
struct Worker {
  ModuleThread thread = nullptr;
  void join() {
    if (!thread) return;
    // There is no time limit: the caller stays here, a slice at a time, until the command ends.
    while (!module_thread_wait(thread, JOIN_SLICE_MS)) {
    }
    module_thread_close(thread);
    // A null handle makes a second join return at once.
    thread = nullptr;
  }
  ~Worker() { join(); }
} worker;

uint8_t work_read(uint32_t address) { return disk.read8_seg(0, address); }
void work_write(uint32_t address, uint8_t value) { disk.write8_seg(0, address, value); }
void work_write16(uint32_t address, uint16_t value) { disk.write16_seg(0, address, value); }
// Offset word first, segment word two bytes on, the order in which an x86 far pointer is loaded.
void far_pointer(uint32_t address, uint16_t segment, uint16_t offset) {
  work_write16(address, offset);
  work_write16(address + 2, segment);
}

// The guest's registers stay as they were, so the repeated INT 1Bh arrives with the same request
// in them.
uint32_t call_again() {
  action_queue_append(disk.action_queue, ACTION_RETRY, 0);
  disk.bios_wait();
  return BIOS_DONE;
}

bool is_data_command(uint32_t command) {
  for (uint32_t c : DATA_COMMANDS)
    if (c == command) return true;
  return false;
}

uint32_t hard_disk(CpuRegisterBlock& regs) {
  uint32_t unit = regs.u8(CPU_AL) & DA_UNIT;
  if (unit >= HDD_UNITS) {
    regs.set_u8(CPU_AH, AH_HD_NOT_READY);
    return BIOS_DONE_CF_SET_TOO;
  }
  // Settings and image paths list the floppy drives first, so hard disk 0 has index
  // DISK_FDD_SETTINGS.
  disk_access_lamp(DISK_FDD_SETTINGS + unit, true);
  // The unit's register block is the guest's own, set in disk_bios_init, so results land there
  // without a copy back.
  return hdd_bios_io(*disk.hd_units[unit]) ? BIOS_DONE_CF_CLEAR : BIOS_DONE_CF_SET;
}

uint32_t floppy(CpuRegisterBlock& regs) {
  if ((work_read(WORK_INTERRUPTED_1M) & 0x0F) || (work_read(WORK_INTERRUPTED_640K) & 0xF0)) {
    work_write(WORK_INTERRUPTED_1M, 0);
    work_write(WORK_INTERRUPTED_640K, 0);
  }
  // While a call is under way the incoming registers are not looked at: any floppy call counts as
  // its retry.
  if (bios_busy().load()) {
    // A running worker is waited for in any case; the emulated access time counts only with
    // fd_wait on.
    if (worker_running().load() || (disk.fd_wait && disk.access_wait[busy_unit] != 0)) return call_again();
    disk_bios_join_worker();
    disk.access_wait[busy_unit] = 0;
    // The whole block goes back, so whatever changed in the guest's registers since the first
    // invocation is overwritten.
    regs = disk.regs_copy;
    bios_busy().store(0);
    return worker_result().load() ? BIOS_DONE_CF_CLEAR : BIOS_DONE_CF_SET;
  }
  if (worker_running().load()) return BIOS_DONE_CF_SET;
  uint32_t unit = regs.u8(CPU_AL) & DA_UNIT;
  if (unit >= DISK_FDD_SETTINGS) {
    regs.set_u8(CPU_AH, AH_EQUIPMENT_CHECK);
    return BIOS_DONE_CF_SET;
  }
  uint32_t command = regs.u8(CPU_AH) & AH_COMMAND;
  uint32_t bytes = regs.u16(CPU_BX);
  bool data = is_data_command(command);
  bool long_command =
      command == BIOS_FORMAT || (data && (!disk.settings[unit].image_mode || bytes > AT_ONCE_BYTES_MAX));
  uint32_t wait = 0;
  // 1024 bytes give 2 ticks and 300 bytes give none. A long command gets no extra wait, as its
  // worker's run time already delays the answer.
  if (!long_command && data) wait = bytes >> WAIT_BYTES_SHIFT;
  if (command == BIOS_RECALIBRATE || command == BIOS_READ_ID) wait = SEEK_WAIT_TICKS;
  disk.access_wait[unit] = wait;
  busy_unit = unit;
  bios_busy().store(1);
  // Must precede fdd_execute, which reads its parameters from this copy and leaves its results
  // there.
  disk.regs_copy = regs;
  FloppyDrive& d = *disk.drives[unit];
  if (!long_command) {
    worker_running().store(0);
    worker_result().store(fdd_execute(d) ? 1 : 0);
  } else {
    // Set before the thread starts: a quick worker could otherwise clear the flag first, and the
    // late 1 would keep the call retrying for ever.
    worker_running().store(1);
    worker.thread = module_thread_start(whw_module(), [&d] {
      if (disk_bios_worker_gate) disk_bios_worker_gate();
      DiskDriveLock lock;
      worker_result().store(fdd_execute(d) ? 1 : 0);
      // Cleared last, because floppy() takes the result as soon as it sees zero here.
      worker_running().store(0);
    });
    // Without a thread the command runs here, so the call still ends.
    if (!worker.thread) {
      // disk_bios_int1b already holds this lock on the same thread, so DiskDriveLock has to allow
      // nesting.
      DiskDriveLock lock;
      worker_result().store(fdd_execute(d) ? 1 : 0);
      worker_running().store(0);
    }
  }
  return call_again();
}

// Finds a table in the ROM with room for the four words before it; its
// linear address, or 0.
uint32_t find_table(const uint8_t* memory, const uint8_t* table) {
  // Tries every byte address from FD808h to FFFE0h, the last with 32 bytes left, so a hit is never
  // 0 and its prefix never starts below the ROM.
  for (uint32_t at = ROM_START + TABLE_PREFIX; at + TABLE_SIZE <= ROM_END; ++at)
    if (std::memcmp(memory + at, table, TABLE_SIZE) == 0) return at;
  return 0;
}

// A table of our own at FD80:offset behind four words pointing at it.
void place_table(uint8_t* memory, uint16_t offset, const uint8_t* table) {
  uint8_t* at = memory + ROM_START + offset;
  // The words are indexed by drive number when FORMAT looks up its table. For offset 1AAEh each
  // holds 1AB6h, stored low byte first.
  for (uint32_t i = 0; i < TABLE_PREFIX / 2; ++i) {
    uint16_t table_offset = static_cast<uint16_t>(offset + TABLE_PREFIX);
    at[2 * i] = static_cast<uint8_t>(table_offset);
    at[2 * i + 1] = static_cast<uint8_t>(table_offset >> 8);
  }
  std::memcpy(at + TABLE_PREFIX, table, TABLE_SIZE);
}

// Both parameter tables' far pointers, and the two drive blocks behind the
// 640 KB table; tables missing from the ROM are written into it.
void parameter_tables() {
  uint8_t* memory = disk.host->main_memory;
  // Without direct access to guest memory neither the tables nor their far pointers are set.
  if (!memory) return;
  uint32_t found_1m = find_table(memory, TABLE_1M);
  uint32_t found_640k = find_table(memory, TABLE_640K);
  // The blocks must fit below the end of the ROM.
  uint32_t blocks = found_640k + TABLE_SIZE - 1 + BLOCKS_DISTANCE;
  // Dropping a table whose two blocks (52 bytes) would run past the ROM forces our own copy below,
  // where they end at 1B32h at most, well under the ROM's 2800h bytes.
  if (found_640k && blocks + 2 * DRIVE_BLOCK_SIZE > ROM_END) found_640k = 0;
  if (found_1m) {
    // The pointer names the prefix, since readers fetch the table's offset from there. A table
    // found at FF2DEh gives FF2DEh - 8 - FD800h = 1AD6h.
    far_pointer(WORK_TABLE_1M, ROM_SEGMENT, static_cast<uint16_t>(found_1m - TABLE_PREFIX - ROM_START));
  } else {
    place_table(memory, OWN_TABLE_1M, TABLE_1M);
    far_pointer(WORK_TABLE_1M, ROM_SEGMENT, OWN_TABLE_1M);
  }
  if (found_640k) {
    far_pointer(WORK_TABLE_640K, ROM_SEGMENT, static_cast<uint16_t>(found_640k - TABLE_PREFIX - ROM_START));
  } else {
    place_table(memory, OWN_TABLE_640K, TABLE_640K);
    far_pointer(WORK_TABLE_640K, ROM_SEGMENT, OWN_TABLE_640K);
    // Behind our own 640 KB table, or behind the 1 MB one when that is ours too.
    blocks = ROM_START + (found_1m ? OWN_TABLE_640K + BLOCKS_DISTANCE : OWN_BLOCKS_BEHIND_BOTH);
  }
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t at = blocks + i * DRIVE_BLOCK_SIZE;
    std::memcpy(memory + at, DRIVE_BLOCK, DRIVE_BLOCK_SIZE);
    far_pointer(i == 0 ? WORK_BLOCK_1 : WORK_BLOCK_2, ROM_SEGMENT, static_cast<uint16_t>(at - ROM_START));
  }
}

}  // namespace

void disk_bios_join_worker() { worker.join(); }

void disk_bios_forget_call() {
  // Joined before the flags are cleared, or a worker still running would store its result and
  // change the drive after the reset.
  disk_bios_join_worker();
  bios_busy().store(0);
  worker_running().store(0);
  for (uint32_t& wait : disk.access_wait) wait = 0;
}

// Floppy reads on the worker come through here too, so the host's segment services and the time
// charge can be called off the emulation thread.
void disk_mem_write_block(uint32_t segment, uint32_t offset, const uint8_t* buffer, uint32_t count) {
  // 1024 bytes are charged as 256 + 10000; the fixed part dominates small copies.
  if (disk.charge_cpu_time) disk.charge_cpu_time(count / 4 + BLOCK_CHARGE_BASE);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t v;
    std::memcpy(&v, buffer + i, 4);
    disk.write32_seg(segment, offset + i, v);
  }
  // After the dwords at most three bytes remain, and the low two bits of count name them: 7 bytes
  // go as a dword at 0, a word at 4 and a byte at 6.
  if (count & 2) {
    uint16_t v;
    std::memcpy(&v, buffer + i, 2);
    disk.write16_seg(segment, offset + i, v);
    i += 2;
  }
  if (count & 1) disk.write8_seg(segment, offset + i, buffer[i]);
}

void disk_mem_read_block(uint8_t* buffer, uint32_t segment, uint32_t offset, uint32_t count) {
  if (disk.charge_cpu_time) disk.charge_cpu_time(count / 4 + BLOCK_CHARGE_BASE);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t v = disk.read32_seg(segment, offset + i);
    std::memcpy(buffer + i, &v, 4);
  }
  if (count & 2) {
    uint16_t v = disk.read16_seg(segment, offset + i);
    std::memcpy(buffer + i, &v, 2);
    i += 2;
  }
  if (count & 1) buffer[i] = disk.read8_seg(segment, offset + i);
}

uint32_t WHW_CALL disk_bios_int1b() {
  DiskDriveLock lock;
  CpuRegisterBlock& regs = *disk.cpu_regs;
  uint8_t cls = regs.u8(CPU_AL) & DA_CLASS_MASK;
  if (cls == DA_CLASS_HD_LOGICAL || cls == DA_CLASS_HD) return hard_disk(regs);
  if (fdd_is_floppy_class(cls)) return floppy(regs);
  // The class's upper nibble is the slot: C0h would use handler 12. An empty slot is answered with
  // an equipment check.
  DaHandlerFn handler = disk_service_table.handlers[cls >> 4];
  if (!handler) {
    regs.set_u8(CPU_AH, AH_EQUIPMENT_CHECK);
    return BIOS_DONE_CF_SET;
  }
  // Handlers report success as 0, the reverse of the true that hdd_bios_io and fdd_execute return.
  return handler() == 0 ? BIOS_DONE_CF_CLEAR : BIOS_DONE_CF_SET;
}

uint32_t WHW_CALL disk_fdc_irq_bios() {
  DiskDriveLock lock;
  Upd765& fdc = *disk.fdc;
  uint32_t unit = fdc.unit & DA_UNIT;
  const FloppyDrive& d = *disk.drives[unit];
  // After a seek the second byte carries the cylinder reached instead of ST1.
  const uint8_t result[WORK_RESULT_SIZE] = {
      fdc.st0, (fdc.st0 & ST0_SEEK_END) ? fdc.pcn : fdc.st1, fdc.st2, d.cylinder, d.head, fdc.r, fdc.n, fdc.ncn};
  // Unit 1's row starts at 564h + 8 = 56Ch.
  for (uint32_t i = 0; i < WORK_RESULT_SIZE; ++i) work_write(WORK_RESULTS + WORK_RESULT_SIZE * unit + i, result[i]);
  work_write(WORK_INTERRUPTED_1M, static_cast<uint8_t>(1u << unit));
  upd765_set_phase(fdc, PHASE_COMMAND);
  return BIOS_DONE;
}

void WHW_CALL disk_tick() {
  DiskDriveLock lock;
  for (uint32_t i = 0; i < DISK_FDD_SETTINGS; ++i) {
    // A drive the worker is using takes its new medium once it is done.
    bool in_use = worker_running().load() && busy_unit == i;
    // Zero means no insertion is pending, and a delay of 1 opens the image on this tick. While the
    // worker uses the drive the test stops before the decrement, so the delay stands still.
    if (disk.insert_delay[i] && !in_use && --disk.insert_delay[i] == 0) {
      if (fdd_open_image(*disk.drives[i], disk.image_path[i])) {
        if (!disk.settings[i].image_mode) disk.settings[i].real_media = 1;
        Upd765& fdc = *disk.fdc;
        fdc.unit = i;
        fdc.st0 = static_cast<uint8_t>(INSERT_ST0 | i);
        fdc.st1 = fdc.st2 = 0;
        upd765_set_phase(fdc, PHASE_COMMAND);
        upd765_arm_interrupt(fdc);
      } else {
        // A path that cannot be opened is dropped, leaving the drive listed as empty.
        disk.image_path[i].clear();
      }
      disk_page_refresh();
    }
    // Stops at zero, as a further decrement would wrap the unsigned count and hold a floppy call
    // almost for ever.
    if (disk.access_wait[i]) --disk.access_wait[i];
  }
  upd765_tick(*disk.fdc);
}

// Runs RECALIBRATE and a read through fdd_execute with disk.regs_copy as its registers. The
// guest's registers are replaced at the very end, so a failed boot returns false with CS:IP
// unmoved.
bool fdd_boot(FloppyDrive& d) {
  CpuRegisterBlock& regs = *disk.cpu_regs;
  CpuRegisterBlock saved = regs;
  CpuRegisterBlock& copy = disk.regs_copy;
  copy = regs;
  const SectorEntry& slot0 = fdd_slot_of(d, 0, 0);
  uint8_t media = slot0.media_class;
  uint8_t drive = static_cast<uint8_t>(d.index);
  copy.set_u8(CPU_AH, IPL_RECALIBRATE);
  copy.set_u8(CPU_AL, static_cast<uint8_t>(media | drive));
  if (!fdd_execute(d)) return false;
  uint16_t segment = IPL_SEGMENT_LOW;
  uint8_t ah = IPL_READ_MFM;
  uint16_t bytes = IPL_BYTES;
  // This class keeps the 400h byte count at the high segment, so its IPL ends at 20200h.
  if (media == DA_CLASS_144M) {
    segment = IPL_SEGMENT_HIGH;
  } else if (slot0.density == FDD_DENSITY_FM) {
    segment = IPL_SEGMENT_HIGH;
    ah = IPL_READ_FM;
    bytes = IPL_BYTES_FM;
  }
  copy.set_u8(CPU_AH, ah);
  copy.set_u8(CPU_AL, static_cast<uint8_t>(media | drive));
  copy.set_u16(CPU_BX, bytes);
  copy.set_u8(CPU_CL, 0);
  // The first slot's own size code is used because the read looks for a sector whose N matches.
  copy.set_u8(CPU_CH, slot0.n);
  copy.set_u8(CPU_DL, 1);
  copy.set_u8(CPU_DH, 0);
  copy.set_u16(CPU_ES, segment);
  // No segment load takes place here, so the cached base must be set along with ES: 1FC0h gives
  // 1FC00h.
  copy.set_u32(CPU_ES_BASE, uint32_t{segment} << 4);
  copy.set_u16(CPU_BP, 0);
  disk_page_lamp_fdd(d.index);
  if (!fdd_execute(d)) return false;
  // Discards what the two commands left in the registers; the IPL starts with the guest's former
  // values except CS and IP.
  copy = saved;
  copy.set_u16(CPU_CS, segment);
  copy.set_u32(CPU_CS_BASE, uint32_t{segment} << 4);
  copy.set_u16(CPU_IP, 0);
  Upd765& fdc = *d.fdc;
  if (fdd_is_640k_class(media)) {
    fdc.mode = MODE_640K;
    fdc.dma_mode = MODE_640K;
    work_write(WORK_BOOT_DEVICE, static_cast<uint8_t>(BOOT_640K_DEVICE | drive));
    // Sets every bit but bit 1, which keeps its value; the other branch clears every bit but that
    // one.
    work_write(WORK_FDD_MODE, static_cast<uint8_t>(work_read(WORK_FDD_MODE) | 0xFD));
    work_write(WORK_FDD_55C, static_cast<uint8_t>(work_read(WORK_FDD_55C) & 0xF0));
    work_write(WORK_DRIVES_55D, static_cast<uint8_t>((work_read(WORK_DRIVES_55D) & 0x0F) | 0x30));
  } else {
    fdc.mode = MODE_1M;
    fdc.dma_mode = MODE_1M;
    work_write(WORK_BOOT_DEVICE, static_cast<uint8_t>(media | drive));
    work_write(WORK_FDD_MODE, static_cast<uint8_t>(work_read(WORK_FDD_MODE) & 0x02));
    work_write(WORK_FDD_55C, static_cast<uint8_t>((work_read(WORK_FDD_55C) & 0xF3) | 3));
    work_write(WORK_DRIVES_55D, static_cast<uint8_t>(work_read(WORK_DRIVES_55D) & 0x0F));
  }
  regs = copy;
  return true;
}

void WHW_CALL disk_bios_init() {
  // Comes first so that no worker is using a drive while its media and registers are set up again.
  disk_bios_forget_call();
  work_write(WORK_FDD_MODE, static_cast<uint8_t>(work_read(WORK_FDD_MODE) | 0x06));
  work_write(WORK_FDD_55C, 3);
  work_write(WORK_FDD_493, 0xFF);
  work_write(WORK_EQUIPMENT, static_cast<uint8_t>(work_read(WORK_EQUIPMENT) | 0x80));
  work_write(WORK_FLAGS_484, static_cast<uint8_t>(work_read(WORK_FLAGS_484) | 0x10));
  work_write(WORK_FDD_5AE, 3);
  parameter_tables();
  // Floppy drives get the private copy, hard disks the live registers: only floppy commands may
  // outlast the call that started them.
  for (FloppyDrive* d : disk.drives) fdd_init_media(*d, &disk.regs_copy, disk.fdc);
  for (HardDiskUnit* unit : disk.hd_units) unit->regs = disk.cpu_regs;
  uint8_t selection = disk.memory_switches.read ? disk.memory_switches.read(MEMORY_SWITCH_BOOT) & 0xF0 : BOOT_ANY;
  // Counts down so that unit 0 is handled last. The floppy loop follows and does the same, so a
  // floppy that boots replaces an earlier CS:IP, and drive 0 wins over drive 1.
  for (uint32_t i = HDD_UNITS; i-- > 0;) {
    std::string& path = disk.image_path[DISK_FDD_SETTINGS + i];
    if (path.empty()) continue;
    HardDiskUnit& unit = *disk.hd_units[i];
    if (!hdd_open_image(unit, path)) {
      path.clear();
      continue;
    }
    if (selection == BOOT_ANY || selection == BOOT_HDD[i]) hdd_boot(unit);
  }
  for (uint32_t i = DISK_FDD_SETTINGS; i-- > 0;) {
    // A drive stays not ready unless its image opens below; a failed boot does not matter for
    // this.
    work_write(WORK_RESULTS + WORK_RESULT_SIZE * i, RESULT_NOT_READY);
    std::string& path = disk.image_path[i];
    if (path.empty()) continue;
    FloppyDrive& d = *disk.drives[i];
    if (!fdd_open_image(d, path)) {
      path.clear();
      continue;
    }
    // Either floppy selection admits any medium; fdd_boot sets the mode from the disk's own class.
    if (selection == BOOT_ANY || selection == BOOT_FDD_1M || selection == BOOT_FDD_640K) fdd_boot(d);
    work_write(WORK_RESULTS + WORK_RESULT_SIZE * i, RESULT_READY);
  }
  disk.bios_ready = 1;
  disk_page_refresh();
}
