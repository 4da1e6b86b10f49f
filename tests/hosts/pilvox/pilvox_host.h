// A stand-in for the Pilvox host: loads one .pdx add-on, builds its
// devices through their factories and drives them in the host's order, and
// gives them a working machine (a wrapping clock, timed events, 16 MB of
// guest memory, ports, BIOS hooks, an interrupt mask, a settings store),
// recording what they do. Two hosts may share a process.
//
// The methods are the emulation thread's (the calling thread); schedule and
// the SerialLine calls of a back end may come from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plugins/pdx/framework/addon_interfaces.h"

struct PilvoxHostOptions {
  uint32_t machine_flags = 0x0101;
  uint32_t interface_version = HOST_IF_VERSION;
  bool japanese = false;
  uint8_t dip_switches[4] = {0, 0, 0, 0};
  bool running = false;
  bool alt_template = false;
  // Host time at start: near the wrap of the 32-bit clock.
  uint32_t clock_start = 0xFFFFFFFFu - 20 * HOST_UNITS_PER_MS;
};

// The guest's registers for a BIOS call or an interrupt routine.
struct PilvoxRegs {
  uint32_t regs[BIOS_REG_COUNT] = {};
  uint16_t segments[BIOS_SEG_COUNT] = {};
  uint32_t bases[BIOS_SEG_COUNT] = {};
  uint32_t ds_base = 0;
};

// A named block of the settings store, with its stream type.
struct SettingsBlock {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};

// Blocks from the host's allocator still out, and all handed out so far.
struct AllocatorCounts {
  int live;
  int total;
};
AllocatorCounts pilvox_allocator_counts();
bool pilvox_allocator_owns(const void* block);
HostAllocator pilvox_allocator();

class PilvoxHost {
 public:
  explicit PilvoxHost(const PilvoxHostOptions& options = {});
  ~PilvoxHost();
  PilvoxHost(const PilvoxHost&) = delete;
  PilvoxHost& operator=(const PilvoxHost&) = delete;

  // The whole load: open, INIT772, the factories in class-list order,
  // set_index(0) and on_event(4) for every device, then 16 for every one.
  bool load(const std::string& path);
  // The steps of it.
  bool open(const std::string& path);  // dlopen (RTLD_LOCAL) and find INIT772
  bool init772(uint32_t magic, bool with_host);
  void create_devices();
  void power_on();
  void attach_all();
  // -38, -4, destroy(1) to every device, INIT772(magic, null), dlclose.
  void shutdown();
  bool loaded() const { return library_ != nullptr; }

  // -78 to each device, then the reset handlers and the BIOS reset handlers.
  void reset();
  // on_event(code) to every device, logged with each answer.
  void event(int32_t code);
  // The state of every device, by class id; load gives each its block.
  std::vector<uint8_t> save();
  bool restore(const std::vector<uint8_t>& state);
  // One device's serialize over these bytes (a crafted stream).
  bool serialize_from(uint32_t id, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> serialize_to(uint32_t id);

  // The machine.
  void out(uint32_t port, uint8_t value);
  uint8_t in(uint32_t port);
  void run_ms(uint32_t ms);
  void run_units(uint64_t units);
  uint8_t peek(uint32_t address);
  void poke(uint32_t address, uint8_t value);
  uint16_t peek16(uint32_t address);
  void poke16(uint32_t address, uint16_t value);
  // A BIOS hook by its code; false when none is hooked. The registers are
  // updated in place.
  bool bios(uint32_t code, PilvoxRegs* regs);
  // The routine hooked on an interrupt vector; false when none.
  bool interrupt(uint32_t vector);
  // The same with the guest's registers, updated in place; logged with
  // the routine's answer.
  bool interrupt(uint32_t vector, PilvoxRegs* regs);
  uint32_t now() const;
  uint64_t elapsed_units() const;
  void set_idle_answer(bool answer) { idle_answer_ = answer; }
  uint8_t pic_mask() const { return pic_mask_; }

  // Configuration.
  void set_machine_flags(uint32_t flags) { options_.machine_flags = flags; }
  void set_running(bool running) { options_.running = running; }
  void set_dip_switch(uint32_t group, uint8_t value) { options_.dip_switches[group & 3] = value; }
  // Puts an interface of the host's own into the machine table; it stays
  // there when a device of the add-on registers under the same id (null
  // takes it back).
  void publish(uint32_t index, void* iface);
  MachineTable* table() { return table_.get(); }

  // The display components' data: the status record (0x21), the flag
  // word of 0x1D, the font of 0x1A (512 KB) and the record display_area
  // gives. frame() reads the display as the host's screen shows it.
  DisplayStatusRecord& display_status();
  uint32_t& palette_flags();
  std::vector<uint8_t>& font();
  DisplayAreaRecord& display_record();
  // The picture: width 640, lines rows of one colour index (0-15) per
  // dot; empty when no controller published its memory.
  std::vector<uint8_t> frame(uint32_t* lines);

  // What the add-on gave.
  ModuleObject* module() const { return module_; }
  // The host object INIT772 gets, for a framework called without a library.
  AddonHost* addon_host();
  std::vector<uint32_t> device_ids() const;
  ComponentIface* component(uint32_t id) const;
  void* instance(uint32_t id) const;
  std::vector<PortHandler> read_ranges() const;
  std::vector<PortHandler> write_ranges() const;
  std::vector<void*> pages() const;
  void forget_pages() { pages_.clear(); }
  PageSite* page_site();

  // The settings store.
  std::map<std::string, SettingsBlock>& settings() { return settings_; }
  bool save_settings(const std::string& path) const;
  bool load_settings(const std::string& path);

  // The log: "kind<TAB>text" lines. Echoed to RYT_HEADLESS_LOG when on.
  std::vector<std::string> log() const;
  std::vector<std::string> log_of(const std::string& kind) const;
  bool logged(const std::string& kind, const std::string& text) const;
  void clear_log();
  void echo_log(bool on) { echo_ = on; }
  void log_line(const std::string& kind, const std::string& text);

  struct Impl;

 private:
  struct Event {
    uint32_t handle;
    EventRecord* record;
    EventHandler handler;
    bool armed = false;
    uint64_t due = 0;
    uint64_t order = 0;
    int32_t scheduled = 0;
  };
  struct Range {
    uint32_t first, last, step;
    PortHandler handler;
  };
  struct MemoryRange {
    uint32_t first, last;
    MemoryHandler handler;
  };
  struct Device {
    uint32_t id;
    ComponentIface* component;
  };
  friend struct Impl;

  static bool dispatch(const std::map<uint32_t, PortHandler>& singles, const std::vector<Range>& ranges,
                       uint32_t port, uint8_t* value);
  bool port_read(uint32_t port, uint8_t* value);
  bool port_write(uint32_t port, uint8_t value);
  uint8_t bus_read8(uint32_t address);
  void bus_write8(uint32_t address, uint8_t value);
  void schedule(uint32_t handle, int32_t delay, int32_t mode);
  void advance_to(uint64_t target);
  void update_event_words();
  bool idle();
  void raise(uint32_t line);
  void deliver_interrupts();
  uint32_t call_vector(uint32_t vector, PilvoxRegs* regs);
  std::string regs_text(const PilvoxRegs& regs) const;

  PilvoxHostOptions options_;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<MachineTable> table_;
  MachineTable* table_pointer_;
  void* library_ = nullptr;
  bool (*init772_)(uint32_t, AddonHost*) = nullptr;
  ModuleObject* module_ = nullptr;
  std::vector<Device> devices_;
  std::map<uint32_t, void*> instances_;
  std::set<uint32_t> published_;

  std::vector<uint8_t> memory_;
  std::vector<MemoryRange> memory_reads_, memory_writes_;
  std::map<uint32_t, PortHandler> port_reads_, port_writes_;
  std::vector<Range> read_ranges_, write_ranges_;
  std::map<uint32_t, BiosHandler> bios_hooks_;
  std::map<uint32_t, BiosHandler> vectors_;
  std::vector<EventHandler> reset_handlers_, bios_reset_handlers_;
  std::vector<void*> pages_;
  std::map<std::string, SettingsBlock> settings_;

  mutable std::mutex lock_;  // events, time and the log
  std::map<uint32_t, Event> events_;
  uint32_t next_event_ = 1;
  uint64_t event_order_ = 0;
  uint64_t time_ = 0;
  bool idle_answer_ = false;
  uint8_t pic_mask_ = 0xFF;
  uint8_t pending_lines_ = 0;
  bool delivering_ = false;
  std::vector<std::string> log_;
  bool echo_ = false;
};
