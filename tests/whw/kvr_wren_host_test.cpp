// The stand-in host with the probe plug-in: every service and callback kind
// in both directions, the machine's time, lines, retries and stubs.
#include "tests/hosts/kvr_wren/kvr_wren_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/module.h"
#include "support/temp_folder.h"
#include "tests/whw/host_log.h"

namespace kvr_wren_host_test {
namespace {

const std::string PROBE = std::string(RYT_WHW_DIR) + "probe.whw";

class KvrHost : public testing::Test {
 protected:
  // Both paths are overwritten whatever the caller passed; the other options go through as given.
  // The probe reads its ini while loading, so a test that needs settings writes host.ini before
  // the load.
  void start(KvrHostOptions options = {}) {
    options.base_directory = folder.with_slash();
    options.ini_path = folder.file("host.ini");
    kvr_host_start(options);
  }
  // Runs after a failed ASSERT too, and before the folder member is destroyed, so the host stops
  // while its files still exist. One test has already stopped the host by then, so a second stop
  // must do no harm.
  void TearDown() override { kvr_host_stop(); }
  TempFolder folder;
};

TEST_F(KvrHost, EveryServiceCarriesItsValuesBothWays) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  // What the probe wrote arrived where and as it meant.
  EXPECT_EQ(kvr_host_peek(0x1001), 0x11);
  // Low byte first: 0x57 at 0x1003 and 0x13 at 0x1004 make 0x1357. The 32-bit values below are
  // checked by their lowest and highest bytes alone, 0xDF at 0x1007 and 0x13 three bytes on.
  EXPECT_EQ(kvr_host_peek(0x1003) | kvr_host_peek(0x1004) << 8, 0x1357);
  EXPECT_EQ(kvr_host_peek(0x1007), 0xDF);
  EXPECT_EQ(kvr_host_peek(0x100A), 0x13);
  EXPECT_EQ(kvr_host_peek(0x1015), 0x21);  // 0101:0005
  // Segment 0x0101 shifted left by four is 0x1010, and offset 9 gives 0x1019.
  EXPECT_EQ(kvr_host_peek(0x1019) | kvr_host_peek(0x101A) << 8, 0x2345);
  EXPECT_EQ(kvr_host_peek(0x101D), 0xE1);
  EXPECT_EQ(kvr_host_peek(0x1020), 0x24);
  // And what the services returned reached the probe.
  EXPECT_TRUE(logged("message", "reads 11 1357 13579BDF 21 2345 2468ACE1"));
  // The probe stored this byte straight into the main_memory array and read it through read8, so
  // both must reach the same storage.
  EXPECT_TRUE(logged("message", "main memory 51"));
  // The probe's own page answered through its cells, with the full address.
  EXPECT_TRUE(logged("message", "page reads 49 1134 333E3304"));
  EXPECT_TRUE(logged("message", "page write8 D0041 43"));
  EXPECT_TRUE(logged("message", "page write16 D0043 4547"));
  EXPECT_TRUE(logged("message", "page write32 D0045 494B4D4F"));
  EXPECT_TRUE(logged("message", "stub at 2000"));
  // The probe charges 7 and then 9, so charges add up instead of replacing one another.
  EXPECT_EQ(kvr_host_cpu_time_charged(), 16u);
  EXPECT_STREQ(kvr_host_block()->status_texts->text[0], "probe");
  EXPECT_TRUE(logged("message", "entry probe base " + folder.with_slash() + " no_bios 0 module " + RYT_WHW_DIR));

  // 0x42 is none of the probe's commands, so its handler falls to the default branch and just
  // reports the value.
  kvr_host_out(0x123, 0x42);
  kvr_host_out16(0x125, 0x4321);
  EXPECT_EQ(kvr_host_in(0x127), 0x5C);
  kvr_host_key(true, 0x41, 0x001E0001);
  EXPECT_TRUE(logged("message", "out 42"));
  EXPECT_TRUE(logged("message", "out16 4321"));
  EXPECT_TRUE(logged("message", "key 1 41 1E0001"));
  EXPECT_EQ(kvr_host_in(0x129), 0xFF);  // nobody's port

  // The 7 here and the 0x77 below are the probe's own return values, handed through by the host
  // unchanged.
  EXPECT_EQ(kvr_host_config("probe.whw"), 7);
  EXPECT_EQ(kvr_host_page("probe.whw", 0x31, 3), 0x77u);
  EXPECT_TRUE(logged("message", "page 31 3"));
  EXPECT_EQ(kvr_host_version("probe.whw"), "PROBE 1");
  EXPECT_TRUE(kvr_host_click("Probe"));
  EXPECT_TRUE(logged("message", "click"));
  EXPECT_TRUE(logged("status", "Probe probe text"));
}

// ah and carry_before are set up before the call; code, ax and carry are what must be found after
// it.
struct BiosCase {
  uint8_t ah;
  uint32_t code;
  uint16_t ax;
  bool carry_before;
  bool carry;
};

// AH 1 adds 0x0505 and 0x0707. The other rows expect AX as the test set it, AH in the high byte
// and zero below. Each row that forces the carry starts from the opposite value, and AH 6 runs
// with both, since one run could not tell a kept flag from a forced one.
constexpr BiosCase BIOS_CASES[] = {
    {1, 0x200, 0x0C0C, true, false},  // BX + CX, CF cleared
    {2, 0x201, 0x0200, false, true},
    {5, 0x001, 0x0500, false, true},
    {6, 0x100, 0x0600, true, true},   // flags untouched
    {6, 0x100, 0x0600, false, false},
};

TEST_F(KvrHost, BiosReturnCodesSetTheCarry) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  for (const BiosCase& c : BIOS_CASES) {
    SCOPED_TRACE(c.ah);
    // The same reference is read after the call, so the interrupt's results must land in this
    // block and not in a replacement.
    CpuRegisterBlock& r = kvr_host_regs();
    r.set_u16(CPU_AX, static_cast<uint16_t>(c.ah << 8));
    r.set_u16(CPU_BX, 0x0505);
    r.set_u16(CPU_CX, 0x0707);
    // ZF goes in with the carry so that a host rewriting the whole flags word, instead of the
    // carry alone, would lose it.
    r.set_u16(CPU_FLAGS, static_cast<uint16_t>(FLAG_ZF | (c.carry_before ? FLAG_CF : 0)));
    KvrBiosResult result = kvr_host_int(0x81);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(r.u16(CPU_AX), c.ax);
    EXPECT_EQ((r.u16(CPU_FLAGS) & FLAG_CF) != 0, c.carry);
  }
  EXPECT_EQ(kvr_host_regs().u16(CPU_FLAGS) & FLAG_ZF, FLAG_ZF);
}

TEST_F(KvrHost, LinesReachTheirVectorsAfterTheCallOnACopyOfTheRegisters) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  kvr_host_regs().set_u16(CPU_AX, 0x1234);
  // The lists below are compared whole, so the messages from loading must go first.
  kvr_host_clear_log();
  kvr_host_out(0x123, 0x01);
  kvr_host_out(0x123, 0x03);
  EXPECT_EQ(log_of("irq"), (std::vector<std::string>{"master 3 @0", "slave 5 @0"}));
  EXPECT_EQ(log_of("int"), (std::vector<std::string>{"0B", "15"}));
  EXPECT_EQ(log_of("message"), (std::vector<std::string>{"line 3 service", "slave 5 service"}));
  EXPECT_EQ(kvr_host_regs().u16(CPU_AX), 0x1234);  // the service wrote 0xDEAD on its copy
}

TEST_F(KvrHost, WriteInsidePortHandlerAndCellsSwappedActAtOnce) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  kvr_host_out(0x123, 0x05);
  EXPECT_EQ(kvr_host_peek(0x2001), 0x99);
  EXPECT_TRUE(logged("message", "write8 in handler reads 99"));
  // The swapped handler answers 0xA5 for any address, so the change from 0x49 below shows that the
  // host looks the handler up in the page record at the access, not once at mapping.
  EXPECT_EQ(kvr_host_peek(0xD0013), 0x49);
  kvr_host_out(0x123, 0x07);
  EXPECT_EQ(kvr_host_peek(0xD0013), 0xA5);
}

TEST_F(KvrHost, RetryWaitsForTicksUntilTheLineArrives) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  kvr_host_regs().set_u16(CPU_AX, 0x0300);
  // AH 3 asks to be called again until its flag is set, and the host lets ticks pass between the
  // calls. AX becomes 0x0303 only on the path that found the flag.
  KvrBiosResult result = kvr_host_int(0x81);
  EXPECT_FALSE(result.pending);
  EXPECT_EQ(kvr_host_regs().u16(CPU_AX), 0x0303);
  // The probe raises line 3 on its second tick; the third call finds it.
  EXPECT_EQ(kvr_host_now_us(), 2u * 8333u);
  EXPECT_EQ(log_of("irq"), (std::vector<std::string>{"master 3 @16666"}));
}

TEST_F(KvrHost, RetryBeyondTheLimitStaysPendingAndGoesOnWithTicks) {
  KvrHostOptions options;
  // One tick is too few, because the probe raises its line on the second. The call therefore
  // returns pending, and the single tick given below raises the line and completes it.
  options.retry_tick_limit = 1;
  start(options);
  ASSERT_TRUE(kvr_host_load(PROBE));
  kvr_host_regs().set_u16(CPU_AX, 0x0300);
  EXPECT_TRUE(kvr_host_int(0x81).pending);
  EXPECT_TRUE(logged("status", "pending INT 81"));
  kvr_host_tick(1);
  EXPECT_FALSE(kvr_host_bios_pending());
  EXPECT_EQ(kvr_host_regs().u16(CPU_AX), 0x0303);
}

TEST_F(KvrHost, StubRunsTheServiceOfItsVector) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  // 0xCD 0x82 is the machine code of INT 82h. The probe's stub sits at offset 0x2000 from 0xFD800,
  // the offset it reported at load.
  EXPECT_EQ(kvr_host_peek(0xFD800 + 0x2000), 0xCD);
  EXPECT_EQ(kvr_host_peek(0xFD800 + 0x2001), 0x82);
  kvr_host_regs().set_u16(CPU_AX, 0x0400);
  kvr_host_int(0x81);
  EXPECT_TRUE(logged("stub", "call 2000 int 82"));
  EXPECT_TRUE(logged("message", "stub service ran"));
}

TEST_F(KvrHost, StateBlobRoundTrip) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  kvr_host_tick(5);
  ASSERT_TRUE(kvr_host_save(folder.file("state.bin")));
  // A 4-byte size stands before the probe's 33 bytes.
  EXPECT_EQ(std::filesystem::file_size(folder.file("state.bin")), 4u + 33u);
  ASSERT_TRUE(kvr_host_load_state(folder.file("state.bin")));
  EXPECT_TRUE(logged("message", "state ticks 5"));
  // A blob of another size never reaches the plug-in.
  write_file(folder.file("short.bin"), std::string("\x20\0\0\0", 4) + std::string(32, '\1'));
  // The size field says 32, one less than the probe registered. Had the blob been passed on, the
  // probe would have added a message of its own after the last one.
  EXPECT_FALSE(kvr_host_load_state(folder.file("short.bin")));
  EXPECT_EQ(log_of("message").back(), "state ticks 5");
}

TEST_F(KvrHost, EventsAndPeriodicTimerInTimeOrder) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  // Must come before the events are added, so that the ms clock starts at 0 with them. The clock
  // is shared by the whole process, so the real one is put back at the end; the checks between are
  // EXPECTs, which do not leave the test early.
  host_use_virtual_clock(0);
  kvr_host_clear_log();
  kvr_host_out(0x123, 0x09);  // events at +20001 and +10001 µs
  kvr_host_out(0x123, 0x0B);  // every 10 µs
  // Three ticks of 8333 µs make 24,999 µs, enough for both events. Id 19 was added last but is due
  // first. The event log writes ids in decimal, the probe in hex: 19 is its 13.
  kvr_host_tick(3);
  kvr_host_out(0x123, 0x0D);
  EXPECT_EQ(log_of("event"), (std::vector<std::string>{"add 17 +20001us", "add 19 +10001us", "periodic start",
                                                        "fire 19 @10001", "fire 17 @20001", "periodic stop"}));
  EXPECT_TRUE(logged("message", "timed 13 clock 10"));  // the ms clock follows emulated time
  EXPECT_TRUE(logged("message", "timed 11 clock 20"));
  EXPECT_TRUE(logged("message", "periodic 2499"));  // 24,999 µs at 10 µs steps
  host_use_real_clock();
}

// The probe refuses only after registering everything, so each check below looks for one kind of
// registration that must have been undone.
TEST_F(KvrHost, RefusalLeavesNoRegistration) {
  write_file(folder.file("host.ini"), "[probe]\r\nRefuse=1\r\n");
  start();
  EXPECT_FALSE(kvr_host_load(PROBE));
  EXPECT_EQ(kvr_host_plugin_count(), 0);
  EXPECT_EQ(module_count(), 0);
  EXPECT_EQ(kvr_host_in(0x127), 0xFF);
  EXPECT_EQ(kvr_host_peek(0xD0013), 0x00);  // plain memory again
  EXPECT_EQ(kvr_host_int(0x81).code, 0u);
  // The probe had put the address of its own table here; left in place it would point into an
  // unloaded module.
  EXPECT_EQ(kvr_host_block()->disk_service_table, nullptr);
  EXPECT_FALSE(kvr_host_click("Probe"));
  kvr_host_tick(2);
  kvr_host_reset();
  EXPECT_TRUE(log_of("irq").empty());
  EXPECT_FALSE(logged("message", "reset"));
  EXPECT_TRUE(logged("message", "module dropped probe"));
}

TEST_F(KvrHost, ServiceCalledFromAnotherThread) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  kvr_host_name_thread("emu");
  // The probe's handler starts a thread that calls the services and waits for it to end. A service
  // that waited for the calling thread to leave the handler would never return.
  kvr_host_out(0x123, 0x0F);
  EXPECT_EQ(kvr_host_peek(0x2003), 0x77);
  bool from_other = false;
  // A log line holds kind, thread name and text between tabs. The report counts only if it does
  // not carry the name given to this thread.
  for (const std::string& line : kvr_host_log())
    if (line.rfind("message\t", 0) == 0 && line.find("from thread reads 77") != std::string::npos)
      from_other = line.find("\temu\t") == std::string::npos;
  EXPECT_TRUE(from_other);
}

TEST_F(KvrHost, PeersPresentOrAbsentAndNoScheduler) {
  KvrHostOptions options;
  options.peers = true;
  options.scheduler = false;
  start(options);
  ASSERT_TRUE(kvr_host_load(PROBE));
  // Set before connecting, since the probe reads switch 3 during the connect call.
  kvr_host_block()->dip_switches->write(3, 0x5D);
  kvr_host_connect();
  EXPECT_TRUE(logged("message", "connect dip 5D no scheduler"));
  EXPECT_EQ(kvr_host_cpu_time_charged(), 0u);
  kvr_host_stop();
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  kvr_host_connect();
  EXPECT_TRUE(logged("message", "connect no peers scheduler"));
}

}  // namespace

namespace {

// Loaded under this name the probe takes ports 0x2xx, so two copies can answer side by side.
const std::string PROBE_B = std::string(RYT_WHW_DIR) + "probe_b.whw";

TEST_F(KvrHost, TwoCopiesShareOneClockAndEachDropsItsOwn) {
  start();
  ASSERT_TRUE(kvr_host_load(PROBE));
  ASSERT_TRUE(kvr_host_load(PROBE_B));
  EXPECT_EQ(module_count(), 2);
  host_use_virtual_clock(4321);
  kvr_host_out(0x123, 0x11);
  kvr_host_out(0x223, 0x11);
  host_use_real_clock();
  // The second stub lands at 2003 because the first one takes three bytes. Both copies report
  // 4321, so they read the same clock although each has its own variables.
  EXPECT_EQ(log_of("message"), (std::vector<std::string>{
      "entry probe base " + folder.with_slash() + " no_bios 0 module " + RYT_WHW_DIR,
      "reads 11 1357 13579BDF 21 2345 2468ACE1", "page reads 49 1134 333E3304", "page write8 D0041 43",
      "page write16 D0043 4547", "page write32 D0045 494B4D4F", "main memory 51", "stub at 2000",
      "entry probe_b base " + folder.with_slash() + " no_bios 0 module " + RYT_WHW_DIR,
      "reads 11 1357 13579BDF 21 2345 2468ACE1", "page reads 49 1134 333E3304", "page write8 D0041 43",
      "page write16 D0043 4547", "page write32 D0045 494B4D4F", "main memory 51", "stub at 2003",
      "clock 4321", "clock 4321"}));
  EXPECT_EQ(kvr_host_in(0x227), 0x5D);
  ASSERT_TRUE(kvr_host_unload("probe_b.whw"));
  EXPECT_EQ(module_count(), 1);
  EXPECT_TRUE(logged("message", "exit probe_b"));
  EXPECT_TRUE(logged("message", "module dropped probe_b"));
  // Only the unloaded copy's port falls back to 0xFF; the first copy still answers 0x5C, its own
  // value.
  EXPECT_EQ(kvr_host_in(0x227), 0xFF);
  EXPECT_EQ(kvr_host_in(0x127), 0x5C);
  kvr_host_stop();
  EXPECT_EQ(module_count(), 0);
  EXPECT_TRUE(logged("message", "exit probe"));
}

}  // namespace

TEST(ActionQueue, AppendsStopAtTheLastEntry) {
  ActionQueue queue{};
  for (uint32_t i = 0; i < ACTION_QUEUE_ENTRIES; ++i) EXPECT_TRUE(action_queue_append(&queue, ACTION_RETRY, 0));
  // The refused entry has a different code from the rest, so an append that overwrote the last
  // slot would show in the final check.
  EXPECT_FALSE(action_queue_append(&queue, ACTION_CALL_STUB, 0x1234));
  EXPECT_EQ(queue.count, ACTION_QUEUE_ENTRIES);
  EXPECT_EQ(queue.entries[ACTION_QUEUE_ENTRIES - 1].code, ACTION_RETRY);
}

}  // namespace kvr_wren_host_test
