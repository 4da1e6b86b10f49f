// The disk BIOS: the INT 1Bh road on the host's ticks (at once, with the
// access time, on the worker thread), the other DA classes, the floppy
// interrupt's result block, delayed mounts, the BIOS initialisation and
// booting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/whw/disk/disk_bios.h"
#include "tests/whw/disk/image_builders.h"

namespace disk_bios_test {
namespace {

// Both name the same place: segment 1000h times 16 is 10000h. Change them together, since set()
// loads one into ES and the other into the ES base.
constexpr uint16_t BUFFER_SEGMENT = 0x1000;
constexpr uint32_t BUFFER = 0x10000;
// Length of one host tick in microseconds; road() divides elapsed host time by it.
constexpr uint32_t TICK_US = 8333;

int invocations = 0;
// Stands in for the BIOS entry so that invocations can be counted. A call that has to wait is
// invoked again on later ticks, so the count is the ticks plus one: 8 ticks give 9 invocations,
// and a call answered at once gives 1.
uint32_t WHW_CALL counted_int1b() {
  ++invocations;
  return disk_bios_int1b();
}

// The worker waits here until the test lets it go.
std::mutex gate_lock;
std::condition_variable gate_open;
// Guarded by gate_lock. It starts true, so a worker passes straight through unless a test closes
// the gate first.
bool gate_released = true;
void worker_gate() {
  std::unique_lock<std::mutex> lock(gate_lock);
  // The predicate lets the wait return at once if the gate is already open, and sends the thread
  // back to sleep after a spurious wake-up.
  gate_open.wait(lock, [] { return gate_released; });
}
void hold_worker(bool hold) {
  {
    // Changing the flag under the lock keeps a worker from testing the old value and then sleeping
    // through the notification. The inner scope drops the lock before notify_all, so the woken
    // thread need not wait for it.
    std::lock_guard<std::mutex> lock(gate_lock);
    gate_released = !hold;
  }
  gate_open.notify_all();
}

// The value read_switch() gives for memory switch 12h; other indexes read as 0.
uint8_t switch_12 = 0;
uint8_t WHW_CALL read_switch(uint32_t index) { return index == 0x12 ? switch_12 : 0; }

// What class_20_handler() returns: 0 ends the call with code 200h, 1 with 201h. The handler's own
// AH of 12h reaches the guest either way.
uint32_t handler_result = 0;
uint32_t WHW_CALL class_20_handler() {
  kvr_host_regs().set_u8(CPU_AH, 0x12);
  return handler_result;
}

// What road() measured of one INT 1Bh: its final code, how often the BIOS was entered, and the
// whole ticks it took.
struct Road {
  uint32_t code;
  int invocations;
  uint64_t ticks;
  // Empty if no interrupt was raised.
  std::string irq_thread;  // the thread that raised the floppy interrupt
};

// Runs commands on the host's live registers, through the installed INT 1Bh handler, with the
// worker thread behind a gate. A test sets the registers with set(), then calls road() to measure
// the call or kvr_host_int() for its result alone.
class DiskBios : public DiskTest {
 protected:
  void SetUp() override {
    DiskTest::SetUp();
    // Names the test's own thread, so that the log tells interrupts raised here from those raised
    // on the worker.
    kvr_host_name_thread("emu");
    // The handler is registered per AH value, so all 256 are filled to let a test use any command
    // byte.
    for (uint32_t ah = 0; ah < 256; ++ah) kvr_host_block()->set_bios_handler(0x1B, ah, counted_int1b);
    disk_bios_worker_gate = worker_gate;
  }
  void TearDown() override {
    // The order matters: a worker still held at the gate would make the join wait forever, and the
    // hook may be cleared only once no worker can call it.
    hold_worker(false);
    disk_bios_join_worker();
    disk_bios_worker_gate = nullptr;
    DiskTest::TearDown();
  }
  CpuRegisterBlock& regs() { return kvr_host_regs(); }
  // Loads the registers of a command. The defaults ask for N 2, cylinder 0, head 0 and R 1; note
  // that CH (N) comes before CL (the cylinder). For FORMAT, DL carries the fill byte instead of R.
  void set(uint8_t ah, uint8_t al, uint16_t bx, uint8_t ch = 2, uint8_t cl = 0, uint8_t dh = 0, uint8_t dl = 1) {
    regs().set_u8(CPU_AH, ah);
    regs().set_u8(CPU_AL, al);
    regs().set_u16(CPU_BX, bx);
    regs().set_u8(CPU_CH, ch);
    regs().set_u8(CPU_CL, cl);
    regs().set_u8(CPU_DH, dh);
    regs().set_u8(CPU_DL, dl);
    regs().set_u16(CPU_ES, BUFFER_SEGMENT);
    regs().set_u32(CPU_ES_BASE, BUFFER);
    regs().set_u16(CPU_BP, 0);
  }
  // One INT 1Bh as the host runs it; a held worker is let go once the host
  // has waited its tick limit, and the call is then finished tick by tick.
  Road road(bool held = false) {
    invocations = 0;
    kvr_host_clear_log();
    // The gate is set before the call, so that a worker started by it is sure to meet it closed.
    hold_worker(held);
    uint64_t start = kvr_host_now_us();
    KvrBiosResult result = kvr_host_int(0x1B);
    if (held) {
      EXPECT_TRUE(result.pending);
      hold_worker(false);
      // With the worker finished before the first further tick, the number of ticks does not
      // depend on how fast the thread ran.
      disk_bios_join_worker();
      while (kvr_host_bios_pending()) kvr_host_tick(1);
      // The result returned above was that of a call still pending; the real code is in the log by
      // now.
      result.code = last_code();
    }
    // The division drops a part of a tick, so a call that ends in the tick it began in counts 0.
    Road r{result.code, invocations, (kvr_host_now_us() - start) / TICK_US, ""};
    for (const std::string& line : kvr_host_log()) {
      if (line.rfind("irq\t", 0) != 0) continue;
      // A log line reads "irq", a tab, the thread's name, a tab and more. The name starts at
      // offset 4 and runs to the second tab; the loop stops at the first such line.
      r.irq_thread = line.substr(4, line.find('\t', 4) - 4);
      break;
    }
    return r;
  }
  // Takes the code of the last finished BIOS call from the log: the four characters behind "-> "
  // read as hexadecimal, so "-> 0201" gives 201h. Without any such line the answer is 0.
  static uint32_t last_code() {
    std::vector<std::string> bios = log_of("bios");
    if (bios.empty()) return 0;
    return static_cast<uint32_t>(std::stoul(bios.back().substr(bios.back().find("-> ") + 3, 4), nullptr, 16));
  }
  // Drive 0: a raw 1.23 MB image of 1,024-byte sectors, class 90h.
  void mount_raw(uint32_t i = 0) {
    // 154 tracks of eight sectors with N 3, which is 1,024 bytes each: 1,261,568 bytes.
    std::vector<uint8_t> image = img_raw(154, 8, 3, false);
    write_file(folder.file("fd.img"), image);
    ASSERT_TRUE(fdd_open_image(drive(i), folder.file("fd.img")));
  }
};

TEST_F(DiskBios, FloppyRoadOnTheHostsTicks) {
  struct Case {
    const char* what;
    uint8_t ah, al;
    uint16_t bx;
    uint32_t fd_wait;
    uint32_t image_mode;
    bool held;
    uint32_t code;
    int invocations;
    uint64_t ticks;
    bool on_worker;
  };
  // Columns: AH, AL, BX, FDWAIT, image mode, held, then the expected code, invocations, ticks and
  // thread. The cases at 8,192 and 8,704 bytes lie on either side of the length that moves to the
  // worker. The longer one ends in 201h because one side of the track holds only 8 x 1,024 = 8,192
  // bytes and AH 56h does not go on to head 1.
  const Case cases[] = {
      {"read of 1,024 bytes", 0x56, 0x90, 1024, 0, 1, false, 0x200, 2, 1, false},
      {"4,096 bytes with FDWAIT", 0x56, 0x90, 4096, 1, 1, false, 0x200, 9, 8, false},
      {"4,096 bytes without FDWAIT", 0x56, 0x90, 4096, 0, 1, false, 0x200, 2, 1, false},
      {"recalibrate with FDWAIT", 0x07, 0x90, 0, 1, 1, false, 0x200, 2, 1, false},
      {"sense", 0x04, 0x90, 0, 1, 1, false, 0x200, 2, 1, false},
      {"8,192 bytes at once", 0x56, 0x90, 8192, 0, 1, false, 0x200, 2, 1, false},
      {"8,704 bytes on the worker", 0x56, 0x90, 8704, 1, 1, true, 0x201, 258, 257, true},
      // No IDs: a layout the raw image cannot take, refused.
      {"format on the worker", 0x5D, 0x90, 32, 1, 1, true, 0x201, 258, 257, true},
      {"a real drive on the worker", 0x56, 0x90, 512, 0, 0, true, 0x200, 258, 257, true},
      {"unit 2", 0x56, 0x92, 512, 1, 1, false, 0x201, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is written and opened anew for each case, so no case depends on what the one before
    // did to the image.
    mount_raw();
    disk.fd_wait = c.fd_wait;
    disk.settings[0].image_mode = c.image_mode;
    set(c.ah, c.al, c.bx, 3);
    // Cleared so that data left by the previous case cannot pass for this one's read.
    fill_memory(BUFFER, 16, 0);
    Road r = road(c.held);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.invocations, c.invocations);
    EXPECT_EQ(r.ticks, c.ticks);
    // Unit 2 is refused on the first entry: AH 40h, no tick spent and no interrupt raised.
    if (c.al == 0x92) {
      EXPECT_EQ(regs().u8(CPU_AH), 0x40);
      EXPECT_EQ(r.irq_thread, "");
    } else {
      // Short commands raise the interrupt on the emulation thread, long ones on the worker; in
      // both cases some thread must have raised it.
      EXPECT_EQ(r.irq_thread == "emu", !c.on_worker) << r.irq_thread;
      EXPECT_NE(r.irq_thread, "");
    }
    if (c.code == 0x200 && c.ah == 0x56) {
      EXPECT_EQ(memory(BUFFER, 16), img_pattern(0, 0, 1, 16));
    }
    // A busy flag left set after the call would show that its end was not recorded.
    EXPECT_EQ(disk.bios_busy, 0u);
  }
}

TEST_F(DiskBios, RegistersComeBackFromTheCommandAndTheInterruptFlagsAreCleared) {
  mount_raw();
  kvr_host_poke(0x55E, 0x00);
  kvr_host_poke(0x55F, 0x10);
  set(0x56, 0x90, 1024, 3, 0, 0, 9);  // R 9 is not on the track
  // SI plays no part in the command, so this marker must come back unchanged beside the new AH.
  regs().set_u16(CPU_SI, 0x4321);
  EXPECT_EQ(road().code, 0x201u);
  EXPECT_EQ(regs().u8(CPU_AH), 0xC0);
  EXPECT_EQ(regs().u16(CPU_SI), 0x4321);
  // A 640 KB interrupt's mark clears both; so does the 1 MB mark that the
  // command's own interrupt left before the second invocation.
  EXPECT_EQ(kvr_host_peek(0x55E), 0x00);
  EXPECT_EQ(kvr_host_peek(0x55F), 0x00);
}

// These classes answer on the first entry, without the floppy road's wait. AL 80h and 01h both
// reach the hard disks, and unit 2 there ends with plain code 1, without the 200h bit.
TEST_F(DiskBios, OtherClasses) {
  struct Case {
    const char* what;
    uint8_t al;
    bool handler;
    uint32_t result;
    uint32_t code;
    uint8_t ah;
  };
  const Case cases[] = {
      {"class 20h without a handler", 0x20, false, 0, 0x201, 0x40},
      {"class 20h handled", 0x20, true, 0, 0x200, 0x12},
      {"class 20h failing", 0x20, true, 1, 0x201, 0x12},
      {"hard disk 0 without image", 0x80, false, 0, 0x201, 0x96},
      {"hard disk 1 without image", 0x01, false, 0, 0x201, 0x96},
      {"hard disk unit 2", 0x82, false, 0, 1, 0x90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Slot 2 serves class 20h. It is set for each case, to null where none is wanted, so a handler
    // from an earlier case does not linger.
    disk_service_table.handlers[2] = c.handler ? class_20_handler : nullptr;
    handler_result = c.result;
    set(0x06, c.al, 512);
    Road r = road();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.invocations, 1);
    EXPECT_EQ(regs().u8(CPU_AH), c.ah);
  }
}

// The interrupt stores eight bytes at 0:0564 plus 8 times the unit: ST0, ST1 or PCN, ST2, the
// drive's cylinder and head, R, N and NCN. ST0 21h has the seek-end bit 20h set, so the second
// byte is PCN 5; with 40h it is ST1, 9.
TEST_F(DiskBios, FloppyInterruptResultBlock) {
  struct Case {
    uint32_t unit;
    uint8_t st0;
    std::vector<uint8_t> block;
  };
  const Case cases[] = {
      {1, 0x21, {0x21, 0x05, 0x07, 0x03, 0x01, 0x04, 0x02, 0x06}},  // a seek ended: PCN
      {0, 0x40, {0x40, 0x09, 0x07, 0x03, 0x01, 0x04, 0x02, 0x06}},  // else ST1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Upd765& f = fdc();
    f.unit = c.unit;
    f.st0 = c.st0;
    f.pcn = 5, f.st1 = 9, f.st2 = 7, f.r = 4, f.n = 2, f.ncn = 6;
    drive(c.unit).cylinder = 3;
    drive(c.unit).head = 1;
    upd765_set_phase(f, PHASE_RESULT);
    EXPECT_EQ(kvr_host_int(c.unit ? 0x12 : 0x13).code, 0x100u);
    EXPECT_EQ(memory(0x564 + 8 * c.unit, 8), c.block);
    // The byte holds the bit of this unit alone: 02h after unit 1, then 01h after unit 0, with the
    // earlier bit gone.
    EXPECT_EQ(kvr_host_peek(0x55E), 1u << c.unit);
    EXPECT_EQ(f.phase, PHASE_COMMAND);
  }
}

TEST_F(DiskBios, ADriveMountsAfterItsDelay) {
  // Mounting and closing leaves the image file in the folder and drive 1 empty, ready for the
  // delayed mount.
  mount_raw(1);
  fdd_close(drive(1));
  disk.image_path[1] = folder.file("fd.img");
  disk.insert_delay[1] = 40;
  // One tick short of the delay of 40: the drive must still be empty.
  kvr_host_tick(39);
  EXPECT_FALSE(fdd_has_medium(drive(1)));
  kvr_host_clear_log();
  kvr_host_tick(1);
  EXPECT_TRUE(fdd_has_medium(drive(1)));
  EXPECT_EQ(fdc().unit, 1u);
  // The two top bits of ST0 report a change of the ready line, and the low bits name unit 1.
  EXPECT_EQ(fdc().st0, 0xC1);
  // The interrupt does not come in the tick that mounts the image but within the next three. Its
  // result block for unit 1, at 0:056C, then starts with the same ST0.
  EXPECT_TRUE(slave_irqs().empty());
  kvr_host_tick(3);
  EXPECT_EQ(slave_irqs(), std::vector<std::string>{"slave 3"});
  EXPECT_EQ(kvr_host_peek(0x564 + 8), 0xC1);
  // A file that does not load is forgotten.
  disk.image_path[0] = folder.file("missing.img");
  disk.insert_delay[0] = 1;
  kvr_host_tick(1);
  EXPECT_TRUE(disk.image_path[0].empty());
  EXPECT_FALSE(fdd_has_medium(drive(0)));
}

// The ROM's floppy parameter tables.
constexpr uint8_t TABLE_1M[32] = {0x00, 0x00, 0x00, 0x00, 0x1A, 0x07, 0x1A, 0x1B, 0x1A, 0x0E, 0x1A,
                                  0x36, 0x0F, 0x0E, 0x0F, 0x2A, 0x0F, 0x1B, 0x0F, 0x54, 0x08, 0x1B,
                                  0x08, 0x3A, 0x08, 0x35, 0x08, 0x74, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t TABLE_640K[32] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x07, 0x10, 0x1B, 0x10, 0x0E, 0x10,
                                    0x36, 0x09, 0x0E, 0x09, 0x2A, 0x09, 0x2A, 0x09, 0x50, 0x05, 0x1B,
                                    0x05, 0x3A, 0x05, 0x35, 0x05, 0x74, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> DRIVE_BLOCK = {0x01, 0x01, 0x01, 0x08, 0xFF, 0xFF, 0x02, 0x02, 0x00, 0x00, 0x01, 0x01, 0x01,
                                          0x08, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};

// Low byte first. The shift binds tighter than the OR, so bytes 80h and FDh give FD80h.
uint16_t peek16(uint32_t at) { return static_cast<uint16_t>(kvr_host_peek(at) | kvr_host_peek(at + 1) << 8); }

TEST_F(DiskBios, InitialisationWorkAreaAndParameterTables) {
  struct Case {
    const char* what;
    uint32_t table_1m, table_640k;  // offsets in FD80h, 0: not in the ROM
    uint16_t pointer_1m, pointer_640k, blocks;
  };
  // A pointer lies 8 bytes, or four words, before its table: 0108h gives 0100h. A table that is
  // lacking takes 8 + 32 = 28h bytes from 1AAEh on, so with both lacking they start at 1AAEh and
  // 1AD6h and the drive blocks at 1AFEh. In the last case 27C0h is just 40h bytes before the
  // segment's end at 2800h, and the table there is not accepted.
  const Case cases[] = {
      {"both in the ROM", 0x0108, 0x0308, 0x0100, 0x0300, 0x0308 + 31 + 0x28},
      {"only the 1 MB table", 0x0108, 0, 0x0100, 0x1AAE, 0x1AD6},
      {"neither", 0, 0, 0x1AD6, 0x1AAE, 0x1AFE},
      {"640 KB table too near the end", 0x0108, 0x27C0, 0x0100, 0x1AAE, 0x1AD6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the area from segment FD80h to the end of the first megabyte, so that tables found or
    // written in the previous case are gone.
    for (uint32_t at = 0xFD800; at < 0x100000; ++at) kvr_host_poke(at, 0x00);
    for (uint32_t i = 0; i < 32; ++i) {
      if (c.table_1m) kvr_host_poke(0xFD800 + c.table_1m + i, TABLE_1M[i]);
      if (c.table_640k) kvr_host_poke(0xFD800 + c.table_640k + i, TABLE_640K[i]);
    }
    // These bytes start with bits of their own, which the initialisation must keep while adding
    // its own: 10h becomes 16h at 0:0500, 01h becomes 81h at 0:0480 and 11h at 0:0484.
    kvr_host_poke(0x500, 0x10);
    kvr_host_poke(0x480, 0x01);
    kvr_host_poke(0x484, 0x01);
    // A busy flag left over from before must not survive the initialisation.
    disk.bios_busy = 1;
    disk_bios_init();
    EXPECT_EQ(disk.bios_busy, 0u);
    EXPECT_EQ(disk.bios_ready, 1u);
    EXPECT_EQ(memory(0x480, 1), std::vector<uint8_t>{0x81});
    EXPECT_EQ(kvr_host_peek(0x484), 0x11);
    EXPECT_EQ(kvr_host_peek(0x493), 0xFF);
    EXPECT_EQ(kvr_host_peek(0x500), 0x16);
    EXPECT_EQ(kvr_host_peek(0x55C), 3);
    EXPECT_EQ(kvr_host_peek(0x5AE), 3);
    EXPECT_EQ(peek16(0x5F8), c.pointer_1m);
    EXPECT_EQ(peek16(0x5CC), c.pointer_640k);
    for (uint32_t p : {0x5FA, 0x5CE, 0x5EA, 0x5EE}) EXPECT_EQ(peek16(p), 0xFD80);
    EXPECT_EQ(peek16(0x5E8), c.blocks);
    EXPECT_EQ(peek16(0x5EC), c.blocks + 26);
    EXPECT_EQ(memory(0xFD800 + c.blocks, 26), DRIVE_BLOCK);
    EXPECT_EQ(memory(0xFD800 + c.blocks + 26, 26), DRIVE_BLOCK);
    // A table the ROM lacks is written behind four words pointing at it.
    for (auto [pointer, table] : {std::pair{c.pointer_1m, TABLE_1M}, std::pair{c.pointer_640k, TABLE_640K}}) {
      // If the table sits right behind the pointer in the ROM, nothing was written for it. The
      // pair holds the arrays as bare pointers, so the length of 32 has to be given below.
      if (pointer + 8u == c.table_1m || pointer + 8u == c.table_640k) continue;
      // All four words hold the table's own offset: a pointer of 1AAEh leads to words of 1AB6h.
      for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(peek16(0xFD800 + pointer + 2 * w), pointer + 8);
      EXPECT_EQ(memory(0xFD800 + pointer + 8, 32), std::vector<uint8_t>(table, table + 32));
    }
  }
}

// The high half of memory switch 12h picks the device. Without switches, or with 00h, 20h or 40h,
// the floppy boots although hard disks are there; A0h and B0h pick hard disk 80h or 81h, and 80h
// boots nothing.
TEST_F(DiskBios, BootPrecedence) {
  std::vector<uint8_t> hd = img_hd(HdKind::Whd, {4, 2, 4, 256});
  write_file(folder.file("hd0.whd"), hd);
  write_file(folder.file("hd1.whd"), hd);
  std::vector<uint8_t> fd = img_raw(160, 18, 2, false);  // class 30h
  write_file(folder.file("fd.img"), fd);
  struct Case {
    bool switches;
    uint8_t selection;
    uint8_t boot_device;  // 0: nobody boots
  };
  const Case cases[] = {
      {false, 0, 0x30},   {true, 0x00, 0x30}, {true, 0x20, 0x30}, {true, 0x40, 0x30},
      {true, 0xA0, 0x80}, {true, 0xB0, 0x81}, {true, 0x80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.selection));
    disk.memory_switches.read = c.switches ? read_switch : nullptr;
    // The low half is set to 5 to show that it does not affect the choice.
    switch_12 = static_cast<uint8_t>(c.selection | 0x05);
    disk.image_path[0] = folder.file("fd.img");
    disk.image_path[1] = "";
    disk.image_path[2] = folder.file("hd0.whd");
    disk.image_path[3] = folder.file("hd1.whd");
    // Markers for the case where nobody boots: the device byte must stay 0 and CS must stay 1234h.
    kvr_host_poke(0x584, 0);
    regs().set_u16(CPU_CS, 0x1234);
    disk_bios_init();
    EXPECT_EQ(kvr_host_peek(0x584), c.boot_device);
    // This floppy image loads at segment 1FE0h, the hard disks at 1FC0h.
    uint16_t cs = c.boot_device == 0x30 ? 0x1FE0 : c.boot_device ? 0x1FC0 : 0x1234;
    EXPECT_EQ(regs().u16(CPU_CS), cs);
    // The initialisation fills both drives' result blocks: C0h for the drive with a medium, C8h,
    // with the not-ready bit 08h, for the empty one.
    EXPECT_EQ(kvr_host_peek(0x564), 0xC0);
    EXPECT_EQ(kvr_host_peek(0x564 + 8), 0xC8);
    EXPECT_TRUE(fdd_has_medium(drive(0)));
    // Paths 2 and 3 belong to the hard disks, so unit 1 comes from path 3. Both kinds of drive are
    // opened whichever one boots.
    EXPECT_NE(disk.hd_units[1]->file, HOST_FILE_NONE);
  }
  // Paths that do not open are forgotten.
  disk.image_path[0] = folder.file("none.img");
  disk.image_path[2] = folder.file("none.whd");
  disk_bios_init();
  EXPECT_EQ(disk.image_path[0], "");
  EXPECT_EQ(disk.image_path[2], "");
  EXPECT_EQ(kvr_host_peek(0x564), 0xC8);
}

TEST_F(DiskBios, FloppyBootByClass) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    uint16_t segment;
    uint32_t bytes;
    uint8_t device;
    uint32_t mode;
    uint8_t b500, b55c, b55d;
  };
  // Work area before: 500h 16h, 55Ch 03h, 55Dh 8Fh.
  const Case cases[] = {
      {"1.44 MB", img_raw(160, 18, 2, false), 0x1FE0, 1024, 0x30, MODE_1M, 0x02, 0x03, 0x0F},
      {"FM track 0", img_raw(154, 26, 1, true), 0x1FE0, 512, 0x90, MODE_1M, 0x02, 0x03, 0x0F},
      {"1.23 MB", img_raw(154, 8, 3, false), 0x1FC0, 1024, 0x90, MODE_1M, 0x02, 0x03, 0x0F},
      {"640 KB", img_raw(160, 8, 2, false), 0x1FC0, 1024, 0x70, MODE_640K, 0xFF, 0x00, 0x3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(folder.file("boot.img"), c.image);
    // Runs before the work area is set below, because it writes 0:0500 and 0:055C itself.
    disk_bios_init();
    ASSERT_TRUE(fdd_open_image(drive(0), folder.file("boot.img")));
    kvr_host_poke(0x500, 0x16);
    kvr_host_poke(0x55C, 0x03);
    kvr_host_poke(0x55D, 0x8F);
    // Covers 1FC00h to 203FFh, so both load addresses and the byte behind the longest load start
    // as EEh.
    fill_memory(0x1FC00, 0x800, 0xEE);
    regs().set_u16(CPU_AX, 0xABCD);
    ASSERT_TRUE(fdd_boot(drive(0)));
    EXPECT_EQ(regs().u16(CPU_CS), c.segment);
    EXPECT_EQ(regs().u32(CPU_CS_BASE), c.segment * 16u);
    EXPECT_EQ(regs().u16(CPU_IP), 0);
    EXPECT_EQ(regs().u16(CPU_AX), 0xABCD);
    std::vector<uint8_t> expected(c.image.begin(), c.image.begin() + c.bytes);
    // The byte after the loaded sectors must be untouched, which proves that no more than the
    // expected length was read: 512 bytes for the FM track, 1,024 for the others.
    expected.push_back(0xEE);
    EXPECT_EQ(memory(c.segment * 16u, c.bytes + 1), expected);
    EXPECT_EQ(kvr_host_peek(0x584), c.device);
    EXPECT_EQ(fdc().mode, c.mode);
    EXPECT_EQ(fdc().dma_mode, c.mode);
    EXPECT_EQ(kvr_host_peek(0x500), c.b500);
    EXPECT_EQ(kvr_host_peek(0x55C), c.b55c);
    EXPECT_EQ(kvr_host_peek(0x55D), c.b55d);
  }
  // An empty drive does not boot.
  fdd_close(drive(0));
  regs().set_u16(CPU_CS, 0x0100);
  EXPECT_FALSE(fdd_boot(drive(0)));
  EXPECT_EQ(regs().u16(CPU_CS), 0x0100);
}

TEST_F(DiskBios, FormatThroughTheBiosRewritesAWfdImage) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 8, 3);
  tracks[1] = img_track(1, 8, 3);
  std::vector<uint8_t> image = img_wfd_r0(tracks);
  write_file(folder.file("fd.wfd"), image);
  disk.image_path[0] = folder.file("fd.wfd");
  disk_bios_init();  // the format tables: 8 sectors of N = 2 in MFM
  ASSERT_TRUE(fdd_has_medium(drive(0)));
  for (uint8_t r = 1; r <= 8; ++r) {
    // The guest's IDs run from R 8 down to R 1, with N 2. The track must keep this order, so R 8
    // ends up in slot 0.
    const uint8_t id[4] = {0, 0, static_cast<uint8_t>(9 - r), 2};
    for (uint32_t i = 0; i < 4; ++i) kvr_host_poke(BUFFER + (r - 1) * 4 + i, id[i]);
  }
  set(0x5D, 0x90, 32, 2, 0, 0, 0xE5);
  EXPECT_EQ(road(true).code, 0x200u);  // the worker may take longer than the host waits
  EXPECT_EQ(regs().u8(CPU_AH), 0x00);
  ASSERT_EQ(fdd_sector_count(drive(0), 0), 8u);
  EXPECT_EQ(drive(0).sectors[0][0].r, 8);
  EXPECT_EQ(drive(0).sectors[0][0].n, 2);
  ImgTracks formatted = tracks;
  formatted[0].sectors.clear();
  for (uint8_t r = 8; r >= 1; --r) {
    ImgSector sector{0, 0, r, 2};
    sector.media_class = 0x90;
    formatted[0].sectors.push_back(sector);
  }
  std::vector<uint8_t> expected = img_wfd_r0(formatted);
  // The track data starts at byte 68,112, behind the header and ID tables. Track 0 shrinks from 8
  // x 1,024 to 8 x 512 bytes, so what followed it moves up and the file becomes 4,096 bytes
  // shorter.
  expected.resize(68112);
  expected.insert(expected.end(), 8 * 512, 0xE5);
  expected.insert(expected.end(), image.begin() + 68112 + 8 * 1024, image.end());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole images.
  EXPECT_TRUE(read_file(folder.file("fd.wfd")) == std::string(expected.begin(), expected.end()));
  // Track 1 still reads as before.
  set(0x56, 0x90, 1024, 3, 0, 1, 5);
  EXPECT_EQ(kvr_host_int(0x1B).code, 0x200u);
  EXPECT_EQ(memory(BUFFER, 1024), img_pattern(0, 1, 5, 1024));
}

// The ROM's own format tables as the BIOS finds them: a standard 1.23 MB
// format (MFM, N = 3) keeps its 8 sectors.
TEST_F(DiskBios, StandardMfmFormatOfA123MbDiskKeepsItsEightSectors) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 8, 3);
  write_file(folder.file("fd.wfd"), img_wfd_r0(tracks));
  disk.image_path[0] = folder.file("fd.wfd");
  disk_bios_init();
  ASSERT_TRUE(fdd_has_medium(drive(0)));
  for (uint8_t r = 1; r <= 8; ++r) {
    const uint8_t id[4] = {0, 0, r, 3};
    for (uint32_t i = 0; i < 4; ++i) kvr_host_poke(BUFFER + (r - 1) * 4 + i, id[i]);
  }
  set(0x5D, 0x90, 0x400, 3, 0, 0, 0xE5);
  EXPECT_EQ(road(true).code, 0x200u);
  EXPECT_EQ(regs().u8(CPU_AH), 0x00);
  // BX allowed 400h bytes, enough for 256 IDs; the count of 8 comes from the format table, not
  // from the length.
  ASSERT_EQ(fdd_sector_count(drive(0), 0), 8u);
  for (uint32_t slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(drive(0).sectors[0][slot].r, slot + 1);
    EXPECT_EQ(drive(0).sectors[0][slot].n, 3);
  }
}

// A D88 sector that stores less than 128 << N: a read gives its bytes and
// zeros behind them, never the following sector's header; a write of its
// whole length ends with a data error and leaves the file as it was, the
// same size and mountable. Sectors stored whole take their writes.
TEST_F(DiskBios, D88SectorsKeepTheirStoredSize) {
  ImgTracks tracks;
  tracks[0] = img_track(0, 8, 3);
  // Index 1 is R 2: its N still says 1,024 bytes, but the file stores 256.
  tracks[0].sectors[1].stored = 256;
  std::vector<uint8_t> image = img_d88(tracks);
  std::string path = folder.file("fd.d88");
  write_file(path, image);
  ASSERT_TRUE(fdd_open_image(drive(0), path));
  // Filled beyond the sector's length, so that the byte at 1,024 shows whether the read went too
  // far.
  fill_memory(BUFFER, 2048, 0x5A);
  set(0x56, 0x90, 1024, 3, 0, 0, 2);
  EXPECT_EQ(kvr_host_int(0x1B).code, 0x200u);
  std::vector<uint8_t> want = img_pattern(0, 0, 2, 256);
  want.resize(1024, 0);
  EXPECT_EQ(memory(BUFFER, 1024), want);
  EXPECT_EQ(kvr_host_peek(BUFFER + 1024), 0x5A);

  fill_memory(BUFFER, 1024, 0xC3);
  set(0x55, 0x90, 1024, 3, 0, 0, 2);
  EXPECT_EQ(kvr_host_int(0x1B).code, 0x201u);
  // The write fails as a data error: ST0 reports abnormal termination in its top bits, and bit 20h
  // in ST1 and ST2 places the error in the data field.
  EXPECT_EQ(regs().u8(CPU_AH), 0xB0);
  EXPECT_EQ(fdc().st0 & 0xC0, 0x40);
  EXPECT_EQ(fdc().st1, 0x20);
  EXPECT_EQ(fdc().st2, 0x20);
  EXPECT_TRUE(read_file(path) == std::string(image.begin(), image.end()));

  set(0x55, 0x90, 1024, 3, 0, 0, 3);
  EXPECT_EQ(kvr_host_int(0x1B).code, 0x200u);
  EXPECT_EQ(read_file(path).size(), image.size());
  // Closing and opening again makes the next read use the tables built from the file as written,
  // which also shows that it still mounts.
  fdd_close(drive(0));
  ASSERT_TRUE(fdd_open_image(drive(0), path));
  fill_memory(BUFFER, 1024, 0);
  set(0x56, 0x90, 1024, 3, 0, 0, 3);
  EXPECT_EQ(kvr_host_int(0x1B).code, 0x200u);
  EXPECT_EQ(memory(BUFFER, 1024), std::vector<uint8_t>(1024, 0xC3));
}

// A state saved and loaded while a BIOS call waits for its worker: the
// loaded guest's next INT 1Bh is a call of its own, answered with its
// registers, never with the old call's saved copy.
TEST_F(DiskBios, AStateLoadInTheMiddleOfACallClearsIt) {
  mount_raw();
  disk.image_path[0] = folder.file("fd.img");
  hold_worker(true);
  set(0x56, 0x90, 0x2400, 3, 0, 0, 1);  // long: on the worker
  // The held gate makes sure the call is still unfinished when the state is saved.
  ASSERT_TRUE(kvr_host_int(0x1B).pending);
  std::string state = folder.file("state.bin");
  ASSERT_TRUE(kvr_host_save(state));
  hold_worker(false);
  ASSERT_TRUE(kvr_host_load_state(state));
  // The guest, back inside its call, calls again: a SENSE with a marker in CL.
  set(0x04, 0x90, 0, 0, 0x77, 0, 0);
  // Emptied so that last_code() cannot pick up a line from before the load.
  kvr_host_clear_log();
  while (kvr_host_bios_pending()) kvr_host_tick(1);
  EXPECT_EQ(last_code(), 0x200u);
  // The old call's copy would have brought back CL 0 and BX 2400h; 77h and 0 show that the SENSE
  // was answered with its own registers.
  EXPECT_EQ(regs().u8(CPU_AH), 0x01);
  EXPECT_EQ(regs().u8(CPU_CL), 0x77);
  EXPECT_EQ(regs().u16(CPU_BX), 0);
}

}  // namespace
}  // namespace disk_bios_test
