// A plug-in that registers every kind of callback and calls every host
// service with distinct odd values, reporting through show_message what
// came back. Commands written to its OUT port make it act from inside a
// handler. Loaded under another file name it uses the ports 0x2xx instead
// of 0x1xx and the ini section named after that file.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/host.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/include/whw_exports.h"

namespace {

// Exercises a plug-in host from the inside and reports what it sees as messages. SetPath stores
// the ini path, which DeviceEntry needs, so it has to be called first. DeviceEntry keeps the host
// block, registers the callbacks, runs through the services once and then accepts or refuses. From
// then on the host drives the callbacks, which share the file's variables and reach the host
// through the kept pointer.
constexpr uint32_t PROBE_PAGE = 0x34;  // D0000h
constexpr uint32_t PROBE_INT = 0x81;
constexpr uint32_t PROBE_STUB_INT = 0x82;
// Byte 0 carries the tick count and the other 32 a fixed pattern.
constexpr uint32_t PROBE_STATE_SIZE = 33;

// Belongs to the host and is set first thing in DeviceEntry; no report can be made before that.
HostBlock* host;
std::string ini_path;
std::string stem;
uint32_t port_base;
uint16_t stub_offset;
uint32_t ticks;
uint32_t periodic_calls;
bool line_arrived;
// The record the host returned for the mapped page; storing another function in it changes how the
// page answers.
MemoryPageRecord* page;
// Filled in when the periodic timer starts and passed again to stop it.
uint32_t periodic_handle;
// Just its address matters here, as something non-null to publish.
uint32_t published_table[4];

void say(const std::string& text) { host->show_message(text.c_str()); }

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Depends on the low address byte alone: 0xD0013 gives 0x13 ^ 0x5A = 0x49.
uint8_t WHW_CALL page_read8(uint32_t address) { return static_cast<uint8_t>((address & 0xFF) ^ 0x5A); }
uint8_t WHW_CALL page_read8_swapped(uint32_t) { return 0xA5; }
// 0xD0025 ^ 0x1111 is 0xD1134, cut to 0x1134 by the 16-bit result.
uint16_t WHW_CALL page_read16(uint32_t address) { return static_cast<uint16_t>(address ^ 0x1111); }
// Keeps the upper address bits visible: 0xD0037 gives 0x333E3304, where an offset within the page
// would not.
uint32_t WHW_CALL page_read32(uint32_t address) { return address ^ 0x33333333u; }
void WHW_CALL page_write8(uint32_t address, uint8_t value) { say("page write8 " + hex(address) + " " + hex(value)); }
void WHW_CALL page_write16(uint32_t address, uint16_t value) {
  say("page write16 " + hex(address) + " " + hex(value));
}
void WHW_CALL page_write32(uint32_t address, uint32_t value) {
  say("page write32 " + hex(address) + " " + hex(value));
}

void WHW_CALL on_timed(uint32_t id) { say("timed " + hex(id) + " clock " + std::to_string(host_time_ms())); }
void WHW_CALL on_periodic() { ++periodic_calls; }

// Everything here runs while the host is still inside the port write. The commands are odd numbers
// below 0x12; other values are reported.
void WHW_CALL probe_out(uint8_t value) {
  switch (value) {
    case 0x01: host->pic->raise_master_irq(3); break;
    case 0x03: host->pic->raise_slave_irq(5); break;
    case 0x05:
      host->write8(0x2001, 0x99);
      say("write8 in handler reads " + hex(host->read8(0x2001)));
      break;
    case 0x07: page->read8 = page_read8_swapped; break;
    case 0x09:
      // The later event is added first, so firing in order of time differs from firing in order of
      // adding.
      host->scheduler->add_timed_event(0x11, 20001, on_timed);
      host->scheduler->add_timed_event(0x13, 10001, on_timed);
      break;
    case 0x0B: host->periodic_timer(&periodic_handle, PERIODIC_START_1, 1, on_periodic); break;
    case 0x0D:
      host->periodic_timer(&periodic_handle, PERIODIC_STOP, 1, on_periodic);
      say("periodic " + std::to_string(periodic_calls));
      break;
    case 0x0F: {
      // Joined before the handler returns, so the thread cannot outlive the module whose code it
      // runs.
      std::thread other([] {
        host->write8(0x2003, 0x77);
        say("from thread reads " + hex(host->read8(0x2003)));
      });
      other.join();
      break;
    }
    case 0x11: say("clock " + std::to_string(host_time_ms())); break;
    default: say("out " + hex(value)); break;
  }
}

void WHW_CALL probe_out16(uint16_t value) { say("out16 " + hex(value)); }
// The port base makes the answer tell copies apart: 0x5C for base 0x100, 0x5D for 0x200.
uint8_t WHW_CALL probe_in() { return static_cast<uint8_t>(0x5B + port_base / 0x100); }

// INT 81h: AH 1 adds BX and CX into AX (CF clear), AH 2 and 5 fail (CF set),
// AH 3 waits until line 3 arrived, AH 4 runs the INT 82h stub.
uint32_t WHW_CALL probe_bios() {
  CpuRegisterBlock& r = *host->cpu_regs;
  switch (r.u8(CPU_AH)) {
    // The sum is cut to 16 bits, and a carry out of it is lost: the return code asks for CF clear
    // in any case.
    case 1: r.set_u16(CPU_AX, static_cast<uint16_t>(r.u16(CPU_BX) + r.u16(CPU_CX))); return BIOS_DONE_CF_CLEAR;
    case 2: return BIOS_DONE_CF_SET;
    case 3:
      if (!line_arrived) {
        action_queue_append(host->action_queue, ACTION_RETRY, 0);
        host->bios_wait();
        return BIOS_DONE;
      }
      r.set_u16(CPU_AX, 0x0303);
      return BIOS_DONE;
    case 4:
      // Emptied first so that the stub call is the only action left in the queue.
      host->action_queue->count = 0;
      action_queue_append(host->action_queue, ACTION_CALL_STUB, stub_offset);
      return BIOS_DONE;
    case 5: return BIOS_DONE_CF_SET_TOO;
    default: return BIOS_DONE;
  }
}

uint32_t WHW_CALL probe_stub_service() {
  say("stub service ran");
  return BIOS_DONE;
}

uint32_t WHW_CALL probe_line3() {
  line_arrived = true;
  host->cpu_regs->set_u16(CPU_AX, 0xDEAD);  // on the host's copy only
  say("line 3 service");
  return BIOS_DONE;
}

uint32_t WHW_CALL probe_slave5() {
  say("slave 5 service");
  return BIOS_DONE;
}

void WHW_CALL on_reset() { say("reset"); }
void WHW_CALL on_bios_init() { say("bios init"); }
void WHW_CALL on_exit() { say("exit " + stem); }
void WHW_CALL on_tick() {
  // Equality, not a threshold, so later ticks do not raise the line again.
  if (++ticks == 2) host->pic->raise_master_irq(3);
}
void WHW_CALL on_key(uint32_t down, uint32_t vk, uint32_t lparam) {
  say("key " + hex(down) + " " + hex(vk) + " " + hex(lparam));
}
void WHW_CALL write_state(uint8_t* buffer) {
  // The pattern ends at 32 * 3 + 1 = 97 and so fits a byte. Byte 0 is then replaced by the low
  // eight bits of the tick count.
  for (uint32_t i = 0; i < PROBE_STATE_SIZE; ++i) buffer[i] = static_cast<uint8_t>(i * 3 + 1);
  buffer[0] = static_cast<uint8_t>(ticks);
}
uint32_t WHW_CALL read_state(const uint8_t* buffer) {
  // The pattern is checked before ticks is touched, so a damaged blob changes nothing. Byte 0 is
  // skipped because it may hold any count.
  for (uint32_t i = 1; i < PROBE_STATE_SIZE; ++i)
    if (buffer[i] != static_cast<uint8_t>(i * 3 + 1)) {
      say("state bad");
      return 0;
    }
  ticks = buffer[0];
  say("state ticks " + std::to_string(ticks));
  return 1;
}
void WHW_CALL item_click() { say("click"); }
int WHW_CALL item_text(char* out) {
  std::strcpy(out, "probe text");
  // The length counts the terminating zero: 10 characters give 11.
  return static_cast<int>(std::strlen(out)) + 1;
}

// Each service with values no other argument has, read back through
// another service.
void call_every_service() {
  // The addresses are odd, so the 16- and 32-bit accesses are unaligned, and they lie far enough
  // apart that no write covers another.
  host->write8(0x1001, 0x11);
  host->write16(0x1003, 0x1357);
  host->write32(0x1007, 0x13579BDF);
  host->write8_seg(0x0101, 0x0005, 0x21);
  host->write16_seg(0x0101, 0x0009, 0x2345);
  host->write32_seg(0x0101, 0x000D, 0x2468ACE1);
  say("reads " + hex(host->read8(0x1001)) + " " + hex(host->read16(0x1003)) + " " + hex(host->read32(0x1007)) +
      " " + hex(host->read8_seg(0x0101, 0x0005)) + " " + hex(host->read16_seg(0x0101, 0x0009)) + " " +
      hex(host->read32_seg(0x0101, 0x000D)));
  say("page reads " + hex(host->read8(0xD0013)) + " " + hex(host->read16(0xD0025)) + " " +
      hex(host->read32(0xD0037)));
  // These land on the probe's own page and come back as calls to its write handlers, which report
  // the address and value.
  host->write8(0xD0041, 0x43);
  host->write16(0xD0043, 0x4547);
  host->write32(0xD0045, 0x494B4D4F);
  // 0x1011 lies between the bytes written above, so the value can only come from this store.
  host->main_memory[0x1011] = 0x51;
  say("main memory " + hex(host->read8(0x1011)));
  // INT 82h followed by a near return. The offset the host gives back is kept for the AH 4
  // service.
  static const uint8_t stub[] = {0xCD, PROBE_STUB_INT, 0xC3};
  stub_offset = host->place_rom_stub(stub, sizeof stub);
  say("stub at " + hex(stub_offset));
  // The host may offer no scheduler, and the probe still loads then.
  if (host->scheduler) {
    host->scheduler->charge_cpu_time(7);
    host->scheduler->charge_cpu_time(9);
  }
  std::strcpy(host->status_texts->text[0], "probe");
}

}  // namespace

WHW_EXPORT int SetPath(const char* path) {
  // Copied, so the caller's text need not outlive the call; a null path becomes an empty one.
  ini_path = path ? path : "";
  return static_cast<int>(ini_path.size()) + 1;
}

WHW_EXPORT int DeviceEntry(HostBlock* block) {
  host = block;
  std::string path = module_path(whw_module());
  size_t slash = path.rfind('/');
  // With no slash in the path rfind gives npos, npos + 1 wraps to 0, and the whole path is taken
  // as the file name.
  std::string file = path.substr(slash + 1);
  stem = file.substr(0, file.find('.'));
  // The full file name decides: "probe_b.whw" gets 0x200 and the stem "probe_b", which is also its
  // ini section.
  port_base = file == "probe.whw" ? 0x100 : 0x200;
  // Reports through the host block while the module is going away, so the block must still exist
  // then.
  module_on_detach(whw_module(), [] { host->show_message(("module dropped " + stem).c_str()); });

  host->set_out_handler(port_base + 0x23, probe_out);
  host->set_out_handler16(port_base + 0x25, probe_out16);
  host->set_in_handler(port_base + 0x27, probe_in);
  // AH 6 has no case of its own in the service; it is registered to reach the default, which
  // leaves the flags as they were.
  for (uint32_t ah = 1; ah <= 6; ++ah) host->set_bios_handler(PROBE_INT, ah, probe_bios);
  // An interrupt line arrives with whatever AH the running program holds, so its service must be
  // there for all 256 values.
  for (uint32_t ah = 0; ah < 256; ++ah) {
    host->set_bios_handler(PROBE_STUB_INT, ah, probe_stub_service);
    host->set_bios_handler(0x0B, ah, probe_line3);
    host->set_bios_handler(0x15, ah, probe_slave5);
  }
  host->on_reset(on_reset);
  host->on_bios_init(on_bios_init);
  host->on_state_save(PROBE_STATE_SIZE, write_state);
  host->on_state_load(read_state);
  host->on_exit(on_exit);
  host->on_tick(on_tick);
  host->on_host_key(on_key);
  page = host->map_memory_page(1, 0x000D, 0, PROBE_PAGE, 0, 0, page_read8, page_read16, page_read32, page_write8,
                               page_write16, page_write32);
  host->add_status_item(9, "Probe", item_click, item_text);
  // Taken only when free, so a second copy leaves the first one's table in place.
  if (!host->disk_service_table) host->disk_service_table = published_table;

  const MachineConfig& config = *host->machine_config;
  say("entry " + stem + " base " + config.base_directory + " no_bios " + hex(config.no_bios) + " module " +
      module_folder(whw_module()));
  call_every_service();
  // A refusing probe registered all of the above first.
  if (profile_get_int(stem, "Refuse", 0, ini_path)) return 0;
  return 1;
}

WHW_EXPORT int DeviceConect(HostBlock* block) {
  // Peers and scheduler may each be null, and the message says which were there.
  std::string peers = block->dip_switches ? "dip " + hex(block->dip_switches->read(3)) : "no peers";
  say("connect " + peers + (block->scheduler ? " scheduler" : " no scheduler"));
  return 1;
}

WHW_EXPORT int DeviceConfig(WhwWindow parent) {
  say("config " + hex(parent));
  return 7;
}

WHW_EXPORT int DeviceVer(char* out) {
  std::strcpy(out, "PROBE 1");
  return static_cast<int>(std::strlen(out)) + 1;
}

WHW_EXPORT WhwWindow FastGUI(WhwWindow tab, int index) {
  say("page " + hex(tab) + " " + hex(static_cast<uint32_t>(index)));
  return 0x77;
}
