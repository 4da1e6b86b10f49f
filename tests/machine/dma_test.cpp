/*
 * Drives the DMA controller through its I/O ports as a guest would, then checks guest memory,
 * device buffers and callbacks. The fixture builds the guest memory, connects the ports and puts
 * recording stubs in place of the SCSI and recompiler entries; what they record sits in file-level
 * variables that SetUp clears. A transfer needs its channel programmed and unmasked and
 * dma_channel_start called with a host buffer, after which service calls move it block by block.
 * The later tests save the state as a chunk, change some of its bytes and load it again, to see
 * what is restored, masked, dropped or refused.
 */
#include "machine/dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "support/guest_memory.h"
#include "support/temp_state_file.h"

namespace dma_test {
namespace {

constexpr uint32_t INIT = 0xA0, SELECT = 0xA1, COUNT_LOW = 0xA2, COUNT_HIGH = 0xA3, ADDR0 = 0xA4, ADDR1 = 0xA5,
                   ADDR2 = 0xA6, ADDR3 = 0xA7, DEVICE_CONTROL = 0xA8, PORT_A9 = 0xA9, MODE = 0xAA, STATUS = 0xAB,
                   PORT_AC = 0xAC, PORT_AD = 0xAD, REQUEST = 0xAE, MASK = 0xAF;
// Single mode; bits 2 and 3: 01 writes memory, 10 reads it; bit 4 auto-init.
constexpr uint32_t MODE_TO_MEMORY = 0x44, MODE_FROM_MEMORY = 0x48, MODE_AUTO_INIT = 0x10;

// What the devices saw.
std::vector<uint32_t> done_totals;
int progress_calls;
// The answer of the pending stub; a test sets it before it writes the mask port.
bool scsi_pending;
int scsi_transfers;
struct Invalidation {
  uint32_t address, length;
  bool operator==(const Invalidation&) const = default;
};
// Kept in call order, so a test can compare the whole list or look at the last block alone.
std::vector<Invalidation> invalidations;

void on_progress() { ++progress_calls; }
void on_done(uint32_t total) { done_totals.push_back(total); }

class DmaTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    // The end of main RAM case in kToMemorySpanCases expects RAM to stop at 0x800000, so this size
    // and that case change together.
    build(false, 8);
    io_map_init(sys(SYS_PORT_LATCHES), sys(SYS_BACKUP_RAM));
    io_map_apply_lists(DMA_PORT_READS, DMA_PORT_WRITES);
    // The stubs capture nothing and work on file-level variables alone, so they do not depend on
    // the fixture object of one test.
    dma_scsi_pending_entry = [] { return scsi_pending; };
    dma_scsi_transfer_entry = [] { ++scsi_transfers; };
    dma_invalidate_entry = [](uint32_t address, uint32_t length) { invalidations.push_back({address, length}); };
    dma_init();
    // Registered after dma_init. The tests that call dma_init again and count callbacks register
    // them again too.
    dma_set_channel_callbacks(0, on_progress, on_done);
    // With 0 here one service moves 256 bytes, and most service counts below are worked out from
    // that.
    settings.FDspeedCompatible = 0;
    done_totals.clear();
    progress_calls = 0;
    scsi_pending = false;
    scsi_transfers = 0;
    invalidations.clear();
    device.resize(0x4000);
    // Byte i holds i * 7 + 3 modulo 256: 3, 10, 17 and so on, starting over at 3 at index 256.
    for (size_t i = 0; i < device.size(); ++i) device[i] = static_cast<uint8_t>(i * 7 + 3);
  }

  static void out(uint32_t port, uint32_t value, uint32_t size = 1) { io_out(port, size, value); }
  static uint32_t in(uint32_t port, uint32_t size = 1) {
    uint32_t value = io_in(port, size);
    // Keeps only the bits of the access: size 2 gives the mask 0xFFFF. Size 4 is handled apart
    // because shifting a 32-bit 1 by 32 is undefined.
    return size == 4 ? value : value & ((1u << (size * 8)) - 1);
  }

  // Channel 0 programmed as the guest does for a floppy transfer, unmasked.
  static void program_channel0(uint32_t address, uint32_t count, uint32_t mode) {
    // Selects channel 0 with the base-only bit (bit 2) clear, so the address and count written
    // next reach both the base and the current registers.
    out(SELECT, 0);
    out(ADDR0, address, 4);
    // The count register holds the number of bytes minus one: 0x1FF stands for 512 bytes.
    out(COUNT_LOW, count, 2);
    out(MODE, mode);
    // A set bit masks its channel. 0x0E clears bit 0 alone, so channel 0 may run while 1 to 3 stay
    // masked.
    out(MASK, 0x0E);
  }

  static void service(int times) {
    for (int i = 0; i < times; ++i) dma_service_channel0();
  }

  std::vector<uint8_t> device;
};

// Ports: writes in order, then reads in order with their expected values.
struct PortOp {
  uint32_t port;
  uint32_t size;
  // The value to write in a write, the value expected in a read.
  uint32_t value;
};
struct PortCase {
  const char* name;
  std::vector<PortOp> writes;
  std::vector<PortOp> reads;
};

// A write to SELECT takes the channel from bits 0 and 1 and base-only from bit 2. A read gives the
// channel as one bit of the low nibble and base-only as bit 4: 0x04 reads back as 0x11, 0x02 as
// 0x04, 0x05 as 0x12. A write to a higher address port shifts the value up and drops what passes
// bit 31: with 0x78123456 in place, the dword 0x11223344 at ADDR1 keeps the low byte 0x56 and
// gives 0x22334456. Base-only writes leave the current register alone, which is why some rows
// clear the bit before they read.
const PortCase kPortCases[] = {
    {"fixed answers", {}, {{INIT, 1, 2}, {PORT_A9, 1, 0}, {PORT_AC, 1, 0xFF}, {PORT_AD, 1, 0xFF}}},
    {"state after reset", {}, {{SELECT, 1, 0x01}, {MODE, 1, 0x54}, {MASK, 1, 0x0F}, {STATUS, 1, 0}, {ADDR0, 4, 0}}},
    {"base-only count write",
     {{SELECT, 1, 0x04}, {COUNT_LOW, 2, 0x1234}},
     {{SELECT, 1, 0x11}, {COUNT_LOW, 2, 0x1234}, {COUNT_HIGH, 1, 0x12}}},
    {"base-only leaves the current count", {{SELECT, 1, 0x04}, {COUNT_LOW, 2, 0x1234}, {SELECT, 1, 0}},
     {{COUNT_LOW, 2, 0}}},
    {"count bytes", {{SELECT, 1, 1}, {COUNT_LOW, 2, 0xFFFF}, {COUNT_LOW, 1, 0x34}, {COUNT_HIGH, 1, 0x12}},
     {{SELECT, 1, 0x02}, {COUNT_LOW, 2, 0x1234}, {COUNT_HIGH, 1, 0x12}}},
    {"count word write keeps 16 bits", {{COUNT_LOW, 4, 0xABCD1234}}, {{COUNT_LOW, 4, 0x1234}}},
    {"address dword then top byte", {{ADDR0, 4, 0x00123456}, {ADDR3, 1, 0x78}}, {{ADDR0, 4, 0x78123456}}},
    {"address bytes", {{ADDR0, 4, 0x00123456}, {ADDR3, 1, 0x78}},
     {{ADDR0, 1, 0x56}, {ADDR1, 1, 0x34}, {ADDR2, 1, 0x12}, {ADDR3, 1, 0x78}}},
    {"address port 1 widths", {{ADDR0, 4, 0x78123456}, {ADDR1, 1, 0xAB}}, {{ADDR0, 4, 0x7812AB56}}},
    {"address port 1 word", {{ADDR0, 4, 0x78123456}, {ADDR1, 2, 0xCDEF}}, {{ADDR0, 4, 0x78CDEF56}}},
    {"address port 1 dword", {{ADDR0, 4, 0x78123456}, {ADDR1, 4, 0x11223344}}, {{ADDR0, 4, 0x22334456}}},
    {"address port 2 byte", {{ADDR0, 4, 0x78123456}, {ADDR2, 1, 0x99}}, {{ADDR0, 4, 0x78993456}}},
    {"address port 2 dword", {{ADDR0, 4, 0x78123456}, {ADDR2, 4, 0xAABBCCDD}}, {{ADDR0, 4, 0xCCDD3456}}},
    {"address port 3 word", {{ADDR0, 4, 0x78123456}, {ADDR3, 2, 0x1234}}, {{ADDR0, 4, 0x34123456}}},
    {"base-only address write", {{SELECT, 1, 0x06}, {ADDR0, 4, 0x1000}, {SELECT, 1, 0x02}},
     {{SELECT, 1, 0x04}, {ADDR0, 4, 0}}},
    {"mode per channel", {{SELECT, 1, 2}, {MODE, 1, 0x44}, {SELECT, 1, 3}, {MODE, 1, 0x48}, {SELECT, 1, 2}},
     {{MODE, 1, 0x44}, {SELECT, 1, 0x04}}},
    {"registers read back", {{DEVICE_CONTROL, 1, 0x04}, {REQUEST, 1, 0x0A}, {MASK, 1, 0x0E}},
     {{DEVICE_CONTROL, 1, 0x04}, {REQUEST, 1, 0x0A}, {MASK, 1, 0x0E}}},
    {"ignored writes", {{PORT_A9, 1, 5}, {STATUS, 1, 0xFF}, {PORT_AC, 1, 1}, {PORT_AD, 1, 1}},
     {{PORT_A9, 1, 0}, {STATUS, 1, 0}, {PORT_AC, 1, 0xFF}}},
    {"reset through port 0xA0",
     {{SELECT, 1, 0x01}, {ADDR0, 4, 0x1234}, {MODE, 1, 0x48}, {MASK, 1, 0}, {DEVICE_CONTROL, 1, 4},
      {SELECT, 1, 0x05}, {INIT, 1, 1}},
     // select_value and device_control survive; channel and base-only do not.
     {{SELECT, 1, 0x12}, {ADDR0, 4, 0}, {MODE, 1, 0x54}, {MASK, 1, 0x0F}, {DEVICE_CONTROL, 1, 4}}},
    {"port 0xA0 without bit 0", {{MASK, 1, 0}, {INIT, 1, 2}}, {{MASK, 1, 0}}},
};

TEST_F(DmaTest, PortTable) {
  for (const PortCase& c : kPortCases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh controller, so rows can be added or reordered without touching
    // their neighbours' values.
    dma_init();
    for (const PortOp& op : c.writes) out(op.port, op.value, op.size);
    for (const PortOp& op : c.reads) EXPECT_EQ(in(op.port, op.size), op.value) << std::hex << "port " << op.port;
  }
}

// Auto-init is one flag for the whole controller although the mode is kept per channel. The latest
// mode write decides it: channel 2 turns it on here and channel 1 turns it off.
TEST_F(DmaTest, ModeWriteSetsAutoInitFromAnyChannel) {
  out(SELECT, 2);
  out(MODE, MODE_TO_MEMORY | MODE_AUTO_INIT);
  EXPECT_EQ(dma_state.auto_init, 1);
  out(SELECT, 1);
  out(MODE, MODE_TO_MEMORY);
  EXPECT_EQ(dma_state.auto_init, 0);
}

// A device-to-memory transfer of 512 bytes, block by block.
struct SpeedCase {
  uint8_t compatible;
  uint32_t block;
  int services;
};
// The services are 512 divided by the block, rounded up. Blocks of 256 take 2; blocks of 62 take
// 9, as eight of them move 496 bytes and the last one moves the remaining 16.
const SpeedCase kSpeedCases[] = {{0, 256, 2}, {1, 62, 9}};

TEST_F(DmaTest, DeviceToMemoryMovesOneBlockPerMillisecond) {
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE(c.compatible);
    dma_init();
    dma_set_channel_callbacks(0, on_progress, on_done);
    settings.FDspeedCompatible = c.compatible;
    done_totals.clear();
    progress_calls = 0;
    invalidations.clear();
    // Clears 0x400 bytes, more than the 512 moved, so the bytes just past a block and past the
    // whole transfer can be checked for zero.
    std::memset(ram(0x1000), 0, 0x400);
    program_channel0(0x1000, 0x1FF, MODE_TO_MEMORY);
    dma_channel_start(0, 512, device.data());
    // The recompiler hears of each block as it is copied, not before.
    EXPECT_TRUE(invalidations.empty());
    EXPECT_EQ(in(STATUS), 0x10u);  // request bit, no terminal count

    service(1);
    EXPECT_EQ(invalidations, (std::vector<Invalidation>{{0x1000, c.block}}));
    EXPECT_EQ(std::memcmp(ram(0x1000), device.data(), c.block), 0);
    // The first byte of the next block is still clear, so one service did not run ahead.
    EXPECT_EQ(*ram(0x1000 + c.block), 0);
    out(SELECT, 0);
    EXPECT_EQ(in(ADDR0, 4), 0x1000 + c.block);
    // The count falls with the bytes moved: 0x1FF becomes 0xFF after a block of 256 and 0x1C1
    // after one of 62.
    EXPECT_EQ(in(COUNT_LOW, 2), 0x1FF - c.block);

    // Stops one service short of the end: none more for blocks of 256, seven more for blocks of
    // 62. The done callback must still be silent here.
    service(c.services - 2);
    EXPECT_TRUE(done_totals.empty());
    EXPECT_EQ(in(STATUS), 0x10u);
    service(1);
    EXPECT_EQ(invalidations.size(), static_cast<size_t>(c.services));
    // The last block covers only what is left: 256 bytes at 0x1100, or 16 bytes at 0x11F0 with
    // blocks of 62.
    EXPECT_EQ(invalidations.back(), (Invalidation{0x1000 + c.block * (c.services - 1), 512 - c.block * (c.services - 1)}));
    EXPECT_EQ(done_totals, std::vector<uint32_t>{512});
    EXPECT_EQ(progress_calls, c.services);
    EXPECT_EQ(std::memcmp(ram(0x1000), device.data(), 512), 0);
    EXPECT_EQ(*ram(0x1200), 0);
    EXPECT_EQ(in(ADDR0, 4), 0x1200u);
    // 512 bytes taken from 0x1FF leave minus one, which 16 bits show as 0xFFFF.
    EXPECT_EQ(in(COUNT_LOW, 2), 0xFFFFu);
    // Terminal count once, the request bit until a reset.
    EXPECT_EQ(in(STATUS), 0x11u);
    // The read before this one cleared the terminal count bit, so the order of the two reads
    // matters, and an extra status read above them would break the first.
    EXPECT_EQ(in(STATUS), 0x10u);
    // Services after the end move nothing and call neither callback again.
    service(3);
    EXPECT_EQ(done_totals.size(), 1u);
    EXPECT_EQ(progress_calls, c.services);
  }
}

// Memory to device: the programmed count plus one, at most the buffer.
struct ToDeviceCase {
  uint32_t count;
  uint32_t length;
  uint32_t moved;
};
// Moved is the smaller of count + 1 and the length: 0x1FF gives 512 of a 1024-byte buffer, 0x3FF
// asks for 1024 but is cut to 512, and a count of 0 still moves one byte.
const ToDeviceCase kToDeviceCases[] = {{0x1FF, 1024, 512}, {0x3FF, 512, 512}, {0, 512, 1}};

TEST_F(DmaTest, MemoryToDeviceMovesTheCountWithinTheBuffer) {
  for (uint32_t i = 0; i < 0x1000; ++i) *ram(0x2000 + i) = static_cast<uint8_t>(i ^ 0x5A);
  for (const ToDeviceCase& c : kToDeviceCases) {
    SCOPED_TRACE(c.count);
    done_totals.clear();
    invalidations.clear();
    // The 16 extra bytes keep buffer[c.moved] inside the vector even when the transfer fills its
    // whole length, and 0xEE there shows that nothing was written past the end.
    std::vector<uint8_t> buffer(c.length + 16, 0xEE);
    program_channel0(0x2000, c.count, MODE_FROM_MEMORY);
    dma_channel_start(0, c.length, buffer.data());
    // More services than any case needs; the spare ones find no transfer left.
    service(8);
    EXPECT_EQ(done_totals, std::vector<uint32_t>{c.moved});
    EXPECT_EQ(std::memcmp(buffer.data(), ram(0x2000), c.moved), 0);
    EXPECT_EQ(buffer[c.moved], 0xEE);
    // Guest memory was only read, so there is no code for the recompiler to discard.
    EXPECT_TRUE(invalidations.empty());
  }
}

enum class Store { RAM, SYS };

// A guest range that runs past the end of its region's host store: the
// rest goes through the bus, never past that store.
struct SpanCase {
  const char* name;
  uint32_t guest;
  Store first_store;
  uint32_t first;
  // False where no memory follows the region, so the second half is dropped and only the untouched
  // bytes are checked.
  bool rest_lands;
  uint32_t rest;      // where the second half lands, through the bus
  uint32_t untouched; // the host bytes right after the first half
};
// Both ranges start 256 bytes before their region ends, so a 512-byte transfer splits in the
// middle. 0x7FFF00 reaches 0x800000, the end of RAM; 0xC2200F00 reaches 0xC2201000, where wave RAM
// shows again from its first byte.
const SpanCase kToMemorySpanCases[] = {
    {"end of main RAM", 0x7FFF00, Store::RAM, 0x7FFF00, false, 0, 0x800000},
    {"wave RAM mirror", 0xC2200F00, Store::SYS, SYS_WAVE_RAM + 0xF00, true, SYS_WAVE_RAM, SYS_WAVE_RAM + 0x1000},
};

TEST_F(DmaTest, DeviceToMemoryContinuesThroughTheBusPastTheRegion) {
  for (const SpanCase& c : kToMemorySpanCases) {
    SCOPED_TRACE(c.name);
    done_totals.clear();
    auto host = [&](uint32_t offset) { return c.first_store == Store::RAM ? ram(offset) : sys(offset); };
    // The marker 0xCC has to survive: these host bytes follow the first half directly, and a copy
    // that ran on in the host store would overwrite them.
    std::memset(host(c.untouched), 0xCC, 256);
    if (c.rest_lands) std::memset(host(c.rest), 0xCC, 256);
    program_channel0(c.guest, 0x1FF, MODE_TO_MEMORY);
    dma_channel_start(0, 512, device.data());
    // Blocks of 256 bytes put the split exactly between the two services. A split inside a single
    // copy is what the next test covers.
    service(2);
    EXPECT_EQ(done_totals, std::vector<uint32_t>{512});
    EXPECT_EQ(std::memcmp(host(c.first), device.data(), 256), 0);
    std::vector<uint8_t> untouched(256, 0xCC);
    EXPECT_EQ(std::memcmp(host(c.untouched), untouched.data(), 256), 0);
    if (c.rest_lands) {
      EXPECT_EQ(std::memcmp(host(c.rest), device.data() + 256, 256), 0);
    }
  }
}

// A copy whose guest range leaves its region midway, at the lengths the
// devices copy in (a floppy step, a SCSI block, a CD sector): the store
// behind the region is neither written nor read, and the rest goes through
// the bus, where the 4 KB of wave RAM show again.
TEST_F(DmaTest, ACopyLeavingItsRegionMidwayStaysInItsStore) {
  constexpr uint32_t WAVE_END = 0xC2201000;
  constexpr uint32_t WAVE_BYTES = 0x1000;
  struct Case {
    const char* name;
    uint32_t length;
  };
  const Case cases[] = {{"floppy step", 256}, {"SCSI block", 512}, {"CD sector", 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting half a length before the end puts the boundary in the middle of the copy: a CD
    // sector starts at 0xC2200C00 and crosses after 1024 bytes.
    const uint32_t half = c.length / 2;
    uint8_t* wave = sys(SYS_WAVE_RAM);
    uint8_t* behind = sys(SYS_WAVE_RAM + WAVE_BYTES);
    std::vector<uint8_t> guarded(half, 0xCC);

    std::memset(wave, 0, WAVE_BYTES);
    std::memset(behind, 0xCC, half);
    // Calls the copy directly, without a channel, so the full length goes through in one piece
    // instead of in service blocks.
    dma_copy_to_guest(WAVE_END - half, device.data(), c.length);
    EXPECT_EQ(std::memcmp(wave + WAVE_BYTES - half, device.data(), half), 0);
    // The second half arrives at the start of wave RAM, because the guest addresses past WAVE_END
    // show the same 4 KB.
    EXPECT_EQ(std::memcmp(wave, device.data() + half, half), 0);
    EXPECT_EQ(std::memcmp(behind, guarded.data(), half), 0);

    // Refills wave RAM with a pattern of its own, so the read direction does not depend on what
    // the write above left there.
    for (uint32_t i = 0; i < WAVE_BYTES; ++i) wave[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> read(c.length, 0);
    dma_copy_from_guest(read.data(), WAVE_END - half, c.length);
    EXPECT_EQ(std::memcmp(read.data(), wave + WAVE_BYTES - half, half), 0);
    EXPECT_EQ(std::memcmp(read.data() + half, wave, half), 0);
  }
}

TEST_F(DmaTest, MemoryToDeviceReadsThroughTheBusPastTheRegion) {
  // The DOS ROM ends where the dictionary ROM begins in the guest, but the
  // font ROM lies between them in the system block.
  for (uint32_t i = 0; i < 256; ++i) {
    *sys(SYS_DOS_ROM + 0x7FF00 + i) = static_cast<uint8_t>(i);
    *sys(SYS_FONT_ROM + i) = 0x11;
    *sys(SYS_DIC_ROM + i) = static_cast<uint8_t>(0xFF - i);
  }
  struct Case {
    uint32_t guest;
    std::vector<uint8_t> expected;
  };
  std::vector<uint8_t> rom_boundary(512);
  std::memcpy(rom_boundary.data(), sys(SYS_DOS_ROM + 0x7FF00), 256);
  std::memcpy(rom_boundary.data() + 256, sys(SYS_DIC_ROM), 256);
  // Guest addresses with nothing behind them read as 0xFF through the bus.
  std::vector<uint8_t> unmapped(512, 0xFF);
  // 0xC207FF00 lies 256 bytes before the end of the DOS ROM, so the first block comes from that
  // ROM and the second from the dictionary ROM.
  const Case cases[] = {{0xC207FF00, rom_boundary}, {0x90000000, unmapped}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guest);
    std::vector<uint8_t> buffer(512, 0);
    program_channel0(c.guest, 0x1FF, MODE_FROM_MEMORY);
    dma_channel_start(0, 512, buffer.data());
    service(2);
    EXPECT_EQ(buffer, c.expected);
  }
}

TEST_F(DmaTest, MaskAndStopBitPauseTheTransfer) {
  // The count 0x3FF stands for 1024 bytes, four blocks, so a pause after the first one leaves
  // three to go.
  program_channel0(0x1000, 0x3FF, MODE_TO_MEMORY);
  dma_channel_start(0, 1024, device.data());
  service(1);
  out(MASK, 0x0F);
  service(3);
  EXPECT_EQ(dma_state.moved[0], 256u);
  out(MASK, 0x0E);
  // Bit 2 of the device control stops the controller. It is set straight after the unmasking with
  // no service in between, so the count of moved bytes cannot change before the check.
  out(DEVICE_CONTROL, 0x04);
  service(3);
  EXPECT_EQ(dma_state.moved[0], 256u);
  out(DEVICE_CONTROL, 0);
  // Three services finish the remaining 768 bytes, so the pauses lost and repeated nothing.
  service(3);
  EXPECT_EQ(done_totals, std::vector<uint32_t>{1024});
  EXPECT_EQ(std::memcmp(ram(0x1000), device.data(), 1024), 0);
}

TEST_F(DmaTest, AutoInitReloadsTheCurrentRegistersAtStart) {
  program_channel0(0x1000, 0xFF, MODE_TO_MEMORY | MODE_AUTO_INIT);
  dma_channel_start(0, 256, device.data());
  service(1);
  // The end of the transfer does not reload the registers: the address still stands at 0x1100 here
  // and returns to the base 0x1000 only with the next start.
  EXPECT_EQ(in(ADDR0, 4), 0x1100u);
  dma_channel_start(0, 256, device.data() + 256);
  EXPECT_EQ(in(ADDR0, 4), 0x1000u);
  EXPECT_EQ(in(COUNT_LOW, 2), 0xFFu);
  service(1);
  EXPECT_EQ(std::memcmp(ram(0x1000), device.data() + 256, 256), 0);
}

// A device that starts its next transfer from the terminal-count callback
// gets it.
std::vector<uint8_t>* chained_buffer;
void start_next(uint32_t total) {
  done_totals.push_back(total);
  // Only the first completion starts another transfer; without the test on the size each end would
  // start one more.
  if (done_totals.size() == 1) dma_channel_start(0, 256, chained_buffer->data() + 256);
}

TEST_F(DmaTest, TransferStartedFromTheDoneCallbackRuns) {
  chained_buffer = &device;
  dma_set_channel_callbacks(0, nullptr, start_next);
  // The count covers both transfers of 256 bytes. Auto-init is off, so the second goes on at
  // 0x1100 where the first stopped.
  program_channel0(0x1000, 0x1FF, MODE_TO_MEMORY);
  dma_channel_start(0, 256, device.data());
  // The first service ends the first transfer, whose callback starts the next; the second service
  // moves that one. Clearing the channel after the callback would lose it.
  service(2);
  EXPECT_EQ(done_totals, (std::vector<uint32_t>{256, 256}));
  EXPECT_EQ(std::memcmp(ram(0x1000), device.data(), 512), 0);
}

TEST_F(DmaTest, UnmaskingChannelOneRunsAWaitingScsiPhase) {
  struct Case {
    bool pending;
    uint32_t mask;
    int transfers;
  };
  // Only bit 1 matters, and a clear bit unmasks: 0xFD has it clear and runs the phase, 0x02 and
  // 0x0F have it set and do not. The last row unmasks with nothing waiting.
  const Case cases[] = {{true, 0xFD, 1}, {true, 0x02, 0}, {true, 0x0F, 0}, {false, 0x00, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    scsi_pending = c.pending;
    scsi_transfers = 0;
    out(MASK, c.mask);
    EXPECT_EQ(scsi_transfers, c.transfers);
    EXPECT_EQ(in(MASK), c.mask);
  }
}

// Fields of the chunk "DMA".
constexpr uint32_t OFF_BASE_ONLY = 0x04, OFF_CUR_ADDR3 = 0x14, OFF_BASE_COUNT0 = 0x2C, OFF_MODE3 = 0x58,
                   OFF_CHANNEL = 0x68, OFF_MARK = 0x6D, OFF_DIRECTION0 = 0x90, OFF_DIRECTION1 = 0x94,
                   OFF_TO_MOVE0 = 0xA0, OFF_MOVED0 = 0xB0;

// Registers on every channel, and a transfer half done on channel 0.
void program_machine(uint8_t* buffer) {
  for (uint32_t ch = 0; ch < DMA_CHANNEL_COUNT; ++ch) {
    io_out(SELECT, 1, ch);
    io_out(ADDR0, 4, 0x1000 * (ch + 1));
    io_out(COUNT_LOW, 2, 0x1FF + ch);
    io_out(MODE, 1, ch == 0 ? MODE_TO_MEMORY : 0x48 + ch);
    // With base-only set, this second address changes the base alone. Channel 0 then has 0x1000 as
    // current and 0x100 as base, so a load that mixed the two up would show.
    io_out(SELECT, 1, 0x04 | ch);
    io_out(ADDR0, 4, 0x100 * (ch + 1));
  }
  io_out(SELECT, 1, 0x06);
  io_out(DEVICE_CONTROL, 1, 0x01);
  io_out(REQUEST, 1, 0x05);
  io_out(MASK, 1, 0x0E);
  io_out(MODE, 1, 0x58);  // auto-init
  io_out(SELECT, 1, 0);
  io_out(MODE, 1, MODE_TO_MEMORY | MODE_AUTO_INIT);
  // Auto-init copies the base to the current address at the start, so the transfer begins at 0x100
  // and not at 0x1000. The one service after it moves 256 of 512 bytes and leaves the address at
  // 0x200.
  dma_channel_start(0, 512, buffer);
  dma_service_channel0();
  // Leaves channel 1 selected with base-only on, so the saved selection differs from that of a
  // reset.
  io_out(SELECT, 1, 0x05);
}

// Every channel comes back, the CD's channel 3 too; a chunk as older files
// hold it (no mark in the bytes after auto_init, whatever channel 3's slots
// hold) leaves channel 3 as the reset gave it.
TEST_F(DmaTest, ChunkRoundTripResumesTheTransfer) {
  program_machine(device.data());
  DmaState saved = dma_state;
  TempStateFile file;
  ASSERT_EQ(file.save(dma_save_state), STATE_OK);
  std::vector<uint8_t> raw = file.read_record("DMA", DMA_STATE_SIZE);
  ASSERT_EQ(raw.size(), DMA_STATE_SIZE);
  // No host pointer in the file.
  EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 0x70, raw.begin() + 0x90), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(le32(raw, OFF_CUR_ADDR3), saved.cur_addr[3]);
  EXPECT_EQ(le32(raw, OFF_MODE3), saved.mode[3]);

  // The marked pass has to come first: the other pass clears the mark in raw itself and overwrites
  // the chunk in the file.
  for (bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked" : "as older files hold it");
    if (!marked) {
      std::fill(raw.begin() + OFF_MARK, raw.begin() + OFF_MARK + 3, 0);
      ASSERT_EQ(file.write_chunk("DMA", raw), STATE_OK);
    }
    dma_reset();  // as before every load
    io_out(SELECT, 1, 3);
    // A value that is neither the reset's nor the saved one. It must be replaced by a marked chunk
    // and survive an unmarked one.
    io_out(ADDR0, 4, 0x5555);
    ASSERT_EQ(file.load(dma_load_state), STATE_OK);
    DmaState want = saved;
    if (!marked) {
      // Base-only is off after the reset, so the 0x5555 written above went into both registers.
      want.cur_addr[3] = want.base_addr[3] = 0x5555;
      want.cur_count[3] = want.base_count[3] = 0;
      want.mode[3] = DMA_MODE_RESET;
    }
    for (uint32_t ch = 0; ch < DMA_CHANNEL_COUNT; ++ch) {
      SCOPED_TRACE(ch);
      EXPECT_EQ(dma_state.cur_addr[ch], want.cur_addr[ch]);
      EXPECT_EQ(dma_state.base_addr[ch], want.base_addr[ch]);
      EXPECT_EQ(dma_state.cur_count[ch], want.cur_count[ch]);
      EXPECT_EQ(dma_state.base_count[ch], want.base_count[ch]);
      EXPECT_EQ(dma_state.mode[ch], want.mode[ch]);
      EXPECT_EQ(dma_state.direction[ch], want.direction[ch]);
      EXPECT_EQ(dma_state.to_move[ch], want.to_move[ch]);
      EXPECT_EQ(dma_state.moved[ch], want.moved[ch]);
    }
    EXPECT_EQ(dma_state.select_value, 0x05u);
    EXPECT_EQ(dma_state.channel, 1u);
    EXPECT_EQ(dma_state.base_only, 1u);
    EXPECT_EQ(dma_state.device_control, 0x01u);
    EXPECT_EQ(dma_state.request, 0x05u);
    EXPECT_EQ(dma_state.mask, 0x0Eu);
    EXPECT_EQ(dma_state.status, saved.status);
    EXPECT_EQ(dma_state.auto_init, 1);

    // The second half lands where the first one stopped.
    uint32_t next = dma_state.cur_addr[0];
    EXPECT_EQ(next, 0x200u);  // auto-init started the transfer at the base address
    std::memset(ram(0), 0, 0x2000);
    done_totals.clear();
    dma_service_channel0();
    // The total is the whole transfer of 512 bytes, not just the 256 moved since the load.
    EXPECT_EQ(done_totals, std::vector<uint32_t>{512});
    EXPECT_EQ(std::memcmp(ram(next), device.data() + 256, 256), 0);
    // The byte before the resumed block stays clear, so the first half was not copied again.
    EXPECT_EQ(*ram(next - 1), 0);
  }
}

// A saved record with one little-endian u32 replaced.
std::vector<uint8_t> with_field(std::vector<uint8_t> raw, uint32_t offset, uint32_t value) {
  put_le32(raw, offset, value);
  return raw;
}


TEST_F(DmaTest, CraftedChunkIsMaskedToItsRanges) {
  program_machine(device.data());
  TempStateFile file;
  ASSERT_EQ(file.save(dma_save_state), STATE_OK);
  std::vector<uint8_t> raw = file.read_record("DMA", DMA_STATE_SIZE);
  // Only the low two bits name a channel, so 0x12345672 loads as channel 2.
  raw = with_field(raw, OFF_CHANNEL, 0x12345672);
  raw = with_field(raw, OFF_BASE_ONLY, 0x80);
  raw = with_field(raw, OFF_DIRECTION1, 0xFFFFFFFF);
  raw = with_field(raw, OFF_DIRECTION0, 2);
  // Counts are 16 bits wide: 0xABCD1234 loads as 0x1234.
  raw = with_field(raw, OFF_BASE_COUNT0, 0xABCD1234);
  ASSERT_EQ(file.write_chunk("DMA", raw), STATE_OK);
  ASSERT_EQ(file.load(dma_load_state), STATE_OK);
  EXPECT_EQ(dma_state.channel, 2u);
  EXPECT_EQ(dma_state.base_only, 0u);
  EXPECT_EQ(dma_state.direction[0], DMA_MEMORY_TO_DEVICE);
  EXPECT_EQ(dma_state.direction[1], DMA_MEMORY_TO_DEVICE);
  EXPECT_EQ(dma_state.base_count[0], 0x1234u);
}

TEST_F(DmaTest, CraftedChunkWithMoreMovedThanToMoveIsRefused) {
  program_machine(device.data());
  TempStateFile file;
  ASSERT_EQ(file.save(dma_save_state), STATE_OK);
  std::vector<uint8_t> raw = file.read_record("DMA", DMA_STATE_SIZE);
  // One byte more than the 512 to move, the smallest value that breaks the rule.
  ASSERT_EQ(file.write_chunk("DMA", with_field(raw, OFF_MOVED0, 513)), STATE_OK);
  // Puts every mask bit on, unlike the 0x0E in the chunk, so the checks below can tell a refused
  // load from one that was partly applied.
  dma_reset();
  EXPECT_EQ(file.load(dma_load_state), STATE_ERR_INTERNAL);
  EXPECT_EQ(dma_state.mask, DMA_MASK_ALL);  // nothing applied
  EXPECT_EQ(dma_state.to_move[0], 0u);
}

// Whatever the moment of the run, the state the controller saved loads
// again, through the checking pass and the load alike: a transfer under
// way, one that ended (its count stays, its length is back at 0), and one
// under way loaded into a run whose latest transfer through the same
// buffer was shorter. A transfer under way then ends as it would have.
TEST_F(DmaTest, EveryMomentOfATransferLoadsAgain) {
  struct Case {
    const char* name;
    int services_before_save;
    uint32_t shorter_transfer_after_save;  // bytes; 0: none
  };
  // One service leaves 256 of 512 bytes moved; two finish the transfer, so its length is saved as
  // 0.
  const Case cases[] = {
      {"under way", 1, 0},
      {"ended", 2, 0},
      {"under way, a shorter transfer since", 1, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dma_init();
    dma_set_channel_callbacks(0, on_progress, on_done);
    // Names the whole device buffer for the channel, so the size a resumed transfer is held
    // against is not just that of the latest start, which is 128 bytes in the last case.
    dma_set_channel_buffer(0, device.data(), static_cast<uint32_t>(device.size()));
    done_totals.clear();
    program_channel0(0x1000, 511, MODE_TO_MEMORY);
    dma_channel_start(0, 512, device.data());
    service(c.services_before_save);
    const DmaState saved = dma_state;
    TempStateFile file;
    ASSERT_EQ(file.save(dma_save_state), STATE_OK);
    if (c.shorter_transfer_after_save) {
      program_channel0(0x3000, c.shorter_transfer_after_save - 1, MODE_TO_MEMORY);
      dma_channel_start(0, c.shorter_transfer_after_save, device.data());
      service(1);
    }
    dma_reset();  // as before every load
    state_set_checking(true);
    // An EXPECT lets the test go on after a failure, so checking is switched off again; an ASSERT
    // would return with it still on for the tests that follow.
    EXPECT_EQ(file.load(dma_load_state), STATE_OK);
    state_set_checking(false);
    ASSERT_EQ(file.load(dma_load_state), STATE_OK);
    EXPECT_EQ(dma_state.moved[0], saved.moved[0]);
    EXPECT_EQ(dma_state.to_move[0], saved.to_move[0]);
    EXPECT_EQ(dma_state.cur_addr[0], saved.cur_addr[0]);
    EXPECT_EQ(dma_state.cur_count[0], saved.cur_count[0]);
    // A transfer that had ended has nothing to resume, so the remaining checks are only for those
    // under way.
    if (!saved.to_move[0]) continue;
    done_totals.clear();
    std::memset(ram(0x1000), 0, 0x200);
    service(4);
    EXPECT_EQ(done_totals, std::vector<uint32_t>{512});
    // The first half went to 0x1000 before the save, so the resumed half belongs at 0x1100.
    EXPECT_EQ(std::memcmp(ram(0x1100), device.data() + 256, 256), 0);
  }
}

TEST_F(DmaTest, TransferThatCannotResumeIsDroppedOnLoad) {
  program_machine(device.data());
  TempStateFile file;
  ASSERT_EQ(file.save(dma_save_state), STATE_OK);
  std::vector<uint8_t> raw = file.read_record("DMA", DMA_STATE_SIZE);
  // Longer than the buffer the device started.
  ASSERT_EQ(file.write_chunk("DMA", with_field(raw, OFF_TO_MOVE0, 0x10000000)), STATE_OK);
  ASSERT_EQ(file.load(dma_load_state), STATE_OK);
  EXPECT_EQ(dma_state.to_move[0], 0u);
  service(4);
  // program_machine stops halfway, so no completion was recorded before the load and the list must
  // still be empty.
  EXPECT_TRUE(done_totals.empty());

  // A run in which the device has started nothing.
  ASSERT_EQ(file.write_chunk("DMA", raw), STATE_OK);
  // dma_init makes the controller forget the buffer the device had started. The round trip test
  // uses dma_reset instead, after which a loaded transfer still resumes.
  dma_init();
  ASSERT_EQ(file.load(dma_load_state), STATE_OK);
  EXPECT_EQ(dma_state.to_move[0], 0u);
  // Only the length is cleared when a transfer is dropped; the count of moved bytes keeps its
  // saved value.
  EXPECT_EQ(dma_state.moved[0], 256u);
}

}  // namespace
}  // namespace dma_test
