// A stand-in for the Kvr-Wren host: loads .whw plug-ins, hands them a
// HostBlock of working services and records what they do, so a plug-in can
// be driven and checked without the outside program.
//
// One host per process (services carry no context, as the real ones). The
// emulated machine: 1 MB + 64 KB of main memory in 16 KB pages whose six
// access cells a plug-in may fill, 65,536 ports, BIOS services by INT and
// AH, a clock in emulated microseconds that ticks every 8,333 µs, one-shot
// events, the 10 µs periodic timer and the two interrupt controllers, whose
// lines reach vector 08h + n (master) or 10h + n (slave) after the call
// that raised them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/whw/include/host_block.h"

struct KvrHostOptions {
  std::string base_directory;  // ends with '/'; MachineConfig's copy
  std::string ini_path;        // what SetPath receives
  bool no_bios = false;        // MachineConfig byte 2
  bool scheduler = true;       // false: an older host without one
  bool peers = false;          // the host fills the published peer slots itself
  bool sound_streams = false;  // the host fills add_sound_stream itself
  uint32_t tick_us = 8333;
  uint32_t retry_tick_limit = 256;  // ticks a retried BIOS call may wait
  WhwWindow main_window = 0;
  // Emulated time drives the virtual millisecond clock when it is in use.
  bool follow_virtual_clock = true;
};

// A fresh host: zeroed HostBlock and memory, no plug-in, time 0.
void kvr_host_start(const KvrHostOptions& options);
// Calls every plug-in's on_exit, then unloads them all (last loaded first).
void kvr_host_stop();

// dlopen, SetPath, DeviceEntry. A plug-in that refuses (DeviceEntry 0) or
// lacks DeviceEntry is unloaded with its registrations dropped: false.
bool kvr_host_load(const std::string& path);
// DeviceConect for every plug-in that exports it.
void kvr_host_connect();
// on_reset of every plug-in, then on_bios_init of every plug-in.
void kvr_host_reset();
// on_exit of one plug-in (by its file name), then it is unloaded and what it
// registered is dropped; false when no such plug-in is loaded.
bool kvr_host_unload(const std::string& name);
int kvr_host_plugin_count();

// Names the calling thread in the log ("gui", "emu"); others are "thread N".
void kvr_host_name_thread(const std::string& name);

// The machine, as the driver and the tests reach it.
void kvr_host_tick(uint32_t count);
void kvr_host_out(uint32_t port, uint8_t value);
void kvr_host_out16(uint32_t port, uint16_t value);
uint8_t kvr_host_in(uint32_t port);
void kvr_host_key(bool down, uint32_t virtual_key, uint32_t lparam);
uint8_t kvr_host_peek(uint32_t address);
void kvr_host_poke(uint32_t address, uint8_t value);

// A BIOS call with the host's registers: the service for (vector, AH) runs;
// ACTION_RETRY makes the host tick once and call again, up to the tick
// limit, after which the call stays pending and goes on with the following
// ticks. The result code (0 without a service) and whether it is pending.
struct KvrBiosResult {
  uint32_t code = 0;
  bool pending = false;
};
KvrBiosResult kvr_host_int(uint8_t vector);
bool kvr_host_bios_pending();
CpuRegisterBlock& kvr_host_regs();

// The state blobs of every plug-in that registered one, in load order.
bool kvr_host_save(const std::string& path);
bool kvr_host_load_state(const std::string& path);

// Status items (add_status_item): clicking one by its label or id.
bool kvr_host_click(const std::string& item);

// The plug-in's optional exports; on the GUI thread where one exists.
int kvr_host_config(const std::string& name);
WhwWindow kvr_host_page(const std::string& name, WhwWindow tab, int index);
std::string kvr_host_version(const std::string& name);

uint64_t kvr_host_now_us();
uint64_t kvr_host_cpu_time_charged();
HostBlock* kvr_host_block();

// Sound streams added through the host's own add_sound_stream.
std::vector<SoundStreamFn> kvr_host_sound_streams();

// The log: "kind<TAB>thread<TAB>text" lines. Kinds: port, irq, int, bios,
// stub, message, event, status, peek, load. Lines also go to stdout when
// echo is on (the driver).
std::vector<std::string> kvr_host_log();
void kvr_host_clear_log();
void kvr_host_echo_log(bool on);
void kvr_host_log_line(const std::string& kind, const std::string& text);
