// The load protocol, the module information, the class list, the device
// object's shape and its settings, through the probe add-on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/pdx/pdx_fixture.h"
#include "tests/pdx/probe/probe_addon.h"

namespace addon_module_test {
namespace {

// One attempt to start an add-on. The loads field is checked twice, against the result of init772
// and against whether the host then has a module.
struct LoadCase {
  const char* addon;
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  bool loads;
};

// The flags are judged per byte, and both bytes must suit the add-on: 0x0100 and 0x0001 each have
// one empty byte and are refused. The add-on probe takes 1 or 2 in the low byte, while probe_ff01
// refuses 2 there but accepts 0x80 in the high byte.
const LoadCase LOAD_CASES[] = {
    {"probe", INIT772_MAGIC, HOST_IF_VERSION, 0x0101, true},
    {"probe", 0xA5BB190B, HOST_IF_VERSION, 0x0101, false},
    {"probe", INIT772_MAGIC, 0xA5BB190B, 0x0101, false},
    {"probe", INIT772_MAGIC, HOST_IF_VERSION, 0x0100, false},
    {"probe", INIT772_MAGIC, HOST_IF_VERSION, 0x0001, false},
    {"probe", INIT772_MAGIC, HOST_IF_VERSION, 0x0102, true},
    {"probe_ff01", INIT772_MAGIC, HOST_IF_VERSION, 0x0101, true},
    {"probe_ff01", INIT772_MAGIC, HOST_IF_VERSION, 0x8001, true},
    {"probe_ff01", INIT772_MAGIC, HOST_IF_VERSION, 0x0102, false},
    {"probe_ff01", INIT772_MAGIC, HOST_IF_VERSION, 0x0001, false},
};

TEST(AddonLoad, MagicInterfaceVersionAndMachineFlags) {
  for (const LoadCase& c : LOAD_CASES) {
    // The numbers are printed in decimal, so flags 0x0101 appear as 257 in a failure message.
    SCOPED_TRACE(std::string(c.addon) + " flags " + std::to_string(c.flags) + " magic " + std::to_string(c.magic));
    PilvoxHostOptions options;
    options.machine_flags = c.flags;
    options.interface_version = c.version;
    PilvoxHost host(options);
    // Opening and init772 are separate steps here, where other tests use load, so that the magic
    // can be chosen for each case.
    ASSERT_TRUE(host.open(pdx_path(c.addon)));
    EXPECT_EQ(host.init772(c.magic, true), c.loads);
    EXPECT_EQ(host.module() != nullptr, c.loads);
    host.shutdown();
  }
}

TEST(AddonLoad, UnloadBeforeAndAfterALoad) {
  PilvoxHost host;
  ASSERT_TRUE(host.open(pdx_path("probe")));
  // The second argument chooses between load (true) and unload (false). An unload succeeds only
  // while the module is loaded and with the right magic; the refused one with 0x12345678 leaves
  // the module loaded, as the next unload still succeeds.
  EXPECT_FALSE(host.init772(INIT772_MAGIC, false));
  ASSERT_TRUE(host.init772(INIT772_MAGIC, true));
  EXPECT_FALSE(host.init772(0x12345678, false));
  EXPECT_TRUE(host.init772(INIT772_MAGIC, false));
  EXPECT_FALSE(host.init772(INIT772_MAGIC, false));
  host.shutdown();
}

TEST(AddonLoad, UndocumentedSlotsAreCalledInOrder) {
  PilvoxHost host;
  ASSERT_TRUE(host.load(pdx_path("probe")));
  // The whole log is compared, so an additional call fails the test just as a missing or misplaced
  // one does.
  std::vector<std::string> expected = {"AddonHost 5", "HostServices 3", "HostServices 10", "HostServices 8"};
  EXPECT_EQ(host.log_of("stub"), expected);
}

TEST(AddonLoad, ClassListRunsInReverseOfPushAndDevicesStartInOrder) {
  PilvoxHost host;
  ASSERT_TRUE(host.load(pdx_path("probe")));
  // The module information points to the variable holding the head, hence the extra dereference.
  // Each record is pushed in front of the earlier ones, so the class pushed last is the head.
  ClassRecord* head = *host.module()->info()->classes;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->id, PROBE_B_ID);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->id, PROBE_ID);
  EXPECT_EQ(head->next->next, nullptr);
  EXPECT_EQ(head->count, 1u);
  EXPECT_EQ(host.device_ids(), (std::vector<uint32_t>{PROBE_B_ID, PROBE_ID}));
  auto* a = static_cast<ProbeIface*>(host.instance(PROBE_ID));
  auto* b = static_cast<ProbeIface*>(host.instance(PROBE_B_ID));
  ASSERT_TRUE(a && b);
  // Every device gets 4 before any gets 16; the list's head first.
  EXPECT_LT(b->power_on_seq(), a->power_on_seq());
  // This comparison separates the two phases: the last power-on, that of the second device, comes
  // before the first attach, that of the head.
  EXPECT_LT(a->power_on_seq(), b->attach_seq());
  EXPECT_LT(b->attach_seq(), a->attach_seq());
  // The published interface is the object itself, its component follows.
  EXPECT_EQ(host.table()->slot[PROBE_ID], a);
  // The object begins with three interface pointers of 4 bytes each: its own at 0, the component's
  // at 4 and the device's at 8. The casts go through uint8_t* and reinterpret_cast because a
  // static_cast would adjust the pointer itself and hide a wrong layout.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(host.component(PROBE_ID)), reinterpret_cast<uint8_t*>(a) + 4);
  EXPECT_EQ(host.component(PROBE_ID)->device(),
            reinterpret_cast<DeviceIface*>(reinterpret_cast<uint8_t*>(a) + 8));
  const ClassDescriptor* descriptor = host.component(PROBE_ID)->descriptor();
  EXPECT_EQ(descriptor->id, PROBE_ID);
  EXPECT_STREQ(descriptor->name, "Probe#0");
  EXPECT_EQ(descriptor->module, host.module()->info());
  // DeviceIface's first slots are the component's.
  EXPECT_EQ(host.component(PROBE_ID)->device()->component_5(), host.component(PROBE_ID));
}

// Each real add-on's class list as its host walks it: the reverse of the
// order in which the add-on pushes its records.
TEST(AddonLoad, EachAddonsClassListAsTheHostWalksIt) {
  struct Case {
    const char* addon;
    std::vector<std::string> factories;
  };
  // The order is part of the expectation: plvcom2 and plvcom2a have the same two factories and
  // differ only in which comes first.
  const Case cases[] = {
      {"plvxx21", {"factory 1C", "factory 19", "factory 18", "factory 17"}},
      {"plvcom2", {"factory 54", "factory 2C"}},
      {"plvprn", {"factory 28", "factory 51"}},
      {"plvmidi2", {"factory 54", "factory 2C", "factory 49", "factory 4A"}},
      {"plvcom2a", {"factory 2C", "factory 54"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addon);
    PilvoxHost host;
    ASSERT_TRUE(host.load(pdx_path(c.addon)));
    std::vector<std::string> factories;
    // The load log holds other lines too; rfind with position 0 matches only at the start of a
    // line, so it works as a test for the prefix.
    for (const std::string& line : host.log_of("load"))
      if (line.rfind("factory", 0) == 0) factories.push_back(line);
    EXPECT_EQ(factories, c.factories);
  }
}

TEST(AddonLoad, ModuleInfoFieldByField) {
  PilvoxHost host;
  std::string path = pdx_path("probe");
  ASSERT_TRUE(host.load(path));
  const ModuleInfo* info = host.module()->info();
  EXPECT_NE(info->instance, nullptr);
  ASSERT_NE(info->maker, nullptr);
  EXPECT_GT(std::strlen(info->maker), 0u);
  // The high word is 2 and the low word 0x4E = 78. The version resource checked further down has
  // to carry the same number.
  EXPECT_EQ(info->version, 0x0002004Eu);
  EXPECT_EQ(*info->classes, *host.module()->info()->classes);
  EXPECT_EQ(std::filesystem::path(info->path), std::filesystem::canonical(path));
  EXPECT_EQ(info->find_data.attributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(info->find_data.size_low, std::filesystem::file_size(path));
  EXPECT_EQ(info->find_data.size_high, 0u);
  EXPECT_STREQ(info->find_data.file_name, "probe.pdx");
  // FILETIME of the last write: 100 ns steps since 1601.
  auto written = std::filesystem::last_write_time(path);
  // The epoch of file_clock is not fixed by the standard, so the time is converted to the system
  // clock, which counts from 1970.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::file_clock::to_sys(written).time_since_epoch())
                     .count();
  uint64_t steps = static_cast<uint64_t>(info->find_data.last_write_time.high) << 32 |
                   info->find_data.last_write_time.low;
  // Dividing by 10000000 turns 100 ns steps into whole seconds and drops the fraction; 11644473600
  // is the number of seconds from 1601 to 1970.
  EXPECT_EQ(steps / 10000000 - 11644473600ull, static_cast<uint64_t>(seconds));
  EXPECT_EQ(info->version_info.signature, 0xFEEF04BDu);
  EXPECT_EQ(info->version_info.file_version_ms, 0x0002004Eu);
  EXPECT_EQ(info->version_info.file_version_ls, 0u);
}

// A Windows-built host calls with the object in ECX and the arguments on
// the stack, which the callee pops.
uint32_t call_slot_with_ecx(void* object, int slot, uint32_t argument) {
  // The first word of the object points to its table of functions, and slot counts entries in that
  // table.
  void* fn = (*reinterpret_cast<void***>(object))[slot];
  uint32_t result;
  // No stack correction follows the call, because the callee removes the argument; a function that
  // left it there would shift the stack by 4 bytes. The operands are kept in registers since the
  // push moves ESP, which would upset an address relative to it.
  asm volatile("push %[argument]\n\tcall *%[fn]"
               : "=a"(result)
               : "c"(object), [argument] "r"(argument), [fn] "r"(fn)
               : "edx", "memory", "cc");
  return result;
}

uint32_t call_callback_with_ecx(const PortHandler& handler, uint32_t port, uint32_t width, uint8_t* data) {
  uint32_t result;
  // Arguments are pushed from last to first, so port ends up on top as the first one. The callee
  // removes all three, 12 bytes.
  asm volatile("push %[data]\n\tpush %[width]\n\tpush %[port]\n\tcall *%[fn]"
               : "=a"(result)
               : "c"(handler.object), [data] "r"(data), [width] "r"(width), [port] "r"(port),
                 [fn] "r"(reinterpret_cast<void*>(handler.fn))
               : "edx", "memory", "cc");
  return result;
}

TEST(AddonLoad, ACallerWithTheObjectInEcxReachesSlotsAndCallbacks) {
  PilvoxHost host;
  ASSERT_TRUE(host.load(pdx_path("probe")));
  auto* probe = static_cast<ProbeIface*>(host.instance(PROBE_ID));
  // Only the low byte of EAX is compared, as a one-byte result leaves the upper bits open. The
  // slot returns 0 for -75 and 1 for 4, and last_event shows that the argument itself arrived
  // intact, sign included.
  EXPECT_EQ(call_slot_with_ecx(host.component(PROBE_ID), 12, static_cast<uint32_t>(-75)) & 0xFF, 0u);
  EXPECT_EQ(probe->last_event(), -75);
  EXPECT_EQ(call_slot_with_ecx(host.component(PROBE_ID), 12, 4) & 0xFF, 1u);
  EXPECT_EQ(probe->last_event(), 4);
  // The size is asserted first because the handler is then taken by index.
  ASSERT_EQ(host.read_ranges().size(), 1u);
  uint8_t data = 0;
  EXPECT_EQ(call_callback_with_ecx(host.read_ranges()[0], 0x172, 2, &data), 1u);
  EXPECT_EQ(data, 0x5A);
  // Port and width are checked separately from the result, since swapped arguments could still
  // return 1 and 0x5A.
  EXPECT_EQ(probe->last_port(), 0x172u);
  EXPECT_EQ(probe->last_width(), 2u);
}

TEST(AddonSettings, ReadWhenBuiltWrittenWhenDestroyedMissingAsZeros) {
  PilvoxHost host;
  ASSERT_TRUE(host.load(pdx_path("probe")));
  auto* probe = static_cast<ProbeIface*>(host.instance(PROBE_ID));
  EXPECT_EQ(probe->setting(), 0u);
  EXPECT_TRUE(host.logged("settings", "open 1"));
  EXPECT_TRUE(host.logged("settings", "open-read probe"));
  probe->set_setting(321);
  // The device writes its setting when it is destroyed, so the stored block can be examined only
  // after the shutdown.
  host.shutdown();
  EXPECT_TRUE(host.logged("settings", "open 3"));
  // Without this assertion the lookup below would create an empty block if none had been written.
  ASSERT_EQ(host.settings().count(PROBE_BLOCK), 1u);
  const SettingsBlock& block = host.settings()[PROBE_BLOCK];
  EXPECT_EQ(block.type, STREAM_TYPE_BLOCKS);
  // The value is stored as four bytes, lowest first: 321 = 0x141 gives 0x41, 0x01, 0, 0.
  EXPECT_EQ(block.bytes, (std::vector<uint8_t>{0x41, 0x01, 0, 0}));
  // Read back by the next host; a stored value beyond the limit is clipped.
  PilvoxHost next;
  // The block has to be in place before load, because the setting is read while the device is
  // being built.
  next.settings()[PROBE_BLOCK] = block;
  ASSERT_TRUE(next.load(pdx_path("probe")));
  EXPECT_EQ(static_cast<ProbeIface*>(next.instance(PROBE_ID))->setting(), 321u);
  next.shutdown();
  PilvoxHost garbage;
  garbage.settings()[PROBE_BLOCK] = SettingsBlock{STREAM_TYPE_BLOCKS, {0xFF, 0xFF, 0xFF, 0xFF}};
  ASSERT_TRUE(garbage.load(pdx_path("probe")));
  EXPECT_EQ(static_cast<ProbeIface*>(garbage.instance(PROBE_ID))->setting(), PROBE_SETTING_MAX);
  PilvoxHost short_block;
  // Two of the four bytes are not taken as a partial value: the setting becomes 0, not 7.
  short_block.settings()[PROBE_BLOCK] = SettingsBlock{STREAM_TYPE_BLOCKS, {0x07, 0x00}};
  ASSERT_TRUE(short_block.load(pdx_path("probe")));
  EXPECT_EQ(static_cast<ProbeIface*>(short_block.instance(PROBE_ID))->setting(), 0u);
}

// A saved event word re-arms the event: idle stays idle, a word up to the
// scheduled delay is taken, a longer one becomes the scheduled delay, a
// short stream changes nothing.
TEST(AddonState, EventWordsAreTakenOrBounded) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool whole;
    int32_t delay;  // after the load
  };
  // Builds the probe's saved state: the setting and then the event word, 4 bytes each with the
  // lowest byte first, 8 in all.
  auto stream = [](uint32_t setting, int32_t word) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : {setting, static_cast<uint32_t>(word)})
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return bytes;
  };
  // Of the negative words only -1 means idle; -5 becomes a delay of 0, so that event still fires.
  // The last stream has 5 bytes and so holds a complete setting of 7, yet that is not taken
  // either.
  const Case cases[] = {
      {stream(7, -1), true, EVENT_IDLE},
      {stream(7, 100), true, 100},
      {stream(7, PROBE_EVENT_DELAY), true, PROBE_EVENT_DELAY},
      {stream(7, PROBE_EVENT_DELAY + 1), true, PROBE_EVENT_DELAY},
      {stream(7, 0x7FFFFFFF), true, PROBE_EVENT_DELAY},
      {stream(7, -5), true, 0},
      {{7, 0, 0, 0, 1}, false, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    PilvoxHost host;
    ASSERT_TRUE(host.load(pdx_path("probe")));
    auto* probe = static_cast<ProbeIface*>(host.instance(PROBE_ID));
    probe->set_setting(3);
    probe->arm();
    // Leaves 1234 units on the armed event, a value that no complete stream asks for, so an
    // untouched delay can be recognised.
    host.run_units(PROBE_EVENT_DELAY - 1234);
    ASSERT_EQ(probe->event_record()->delay, 1234);
    EXPECT_EQ(host.serialize_from(PROBE_ID, c.bytes), c.whole);
    EXPECT_EQ(probe->event_record()->delay, c.delay);
    EXPECT_EQ(probe->setting(), c.whole ? 7u : 3u);
    // No delay after a load exceeds PROBE_EVENT_DELAY, so this run is long enough for an armed
    // event to fire; it must do so once, and an idle one not at all.
    host.run_units(PROBE_EVENT_DELAY);
    EXPECT_EQ(probe->fired(), c.delay == EVENT_IDLE ? 0u : 1u);
  }
}

TEST(AddonState, SavedEventWordFollowsTheClock) {
  PilvoxHost host;
  ASSERT_TRUE(host.load(pdx_path("probe")));
  auto* probe = static_cast<ProbeIface*>(host.instance(PROBE_ID));
  EXPECT_EQ(probe->event_record()->delay, EVENT_IDLE);
  probe->arm();
  host.run_units(1000);
  std::vector<uint8_t> saved = host.serialize_to(PROBE_ID);
  ASSERT_EQ(saved.size(), 8u);
  // The event word follows the 4-byte setting and holds the time still left, not the time of the
  // event, so after 1000 units it is smaller by 1000. Only its two low bytes are compared.
  EXPECT_EQ(saved[4] | saved[5] << 8, PROBE_EVENT_DELAY - 1000);
  // This runs beyond the remaining time, and an event that has fired goes back to idle by itself.
  host.run_units(PROBE_EVENT_DELAY);
  EXPECT_EQ(probe->event_record()->delay, EVENT_IDLE);
}

}  // namespace
}  // namespace addon_module_test
