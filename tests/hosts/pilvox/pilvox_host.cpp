// The stand-in Pilvox host. Its objects are small classes over one
// PilvoxHost; what an add-on calls that nobody documents is logged as a
// "stub" line.
#include "tests/hosts/pilvox/pilvox_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/gui.h"
#include "platform/library.h"
#include "plugins/pdx/serial/serial_link.h"

namespace {

// Flat main memory. An address from 0x1000000 up has no byte behind it: unless a memory handler
// claims it, a read gives UNHANDLED_READ and a write is dropped.
constexpr uint32_t MEMORY_SIZE = 16 * 1024 * 1024;
constexpr uint32_t PIC_MASK_PORT = 0x02;
constexpr uint32_t MODEM_PORT = 0x33;
constexpr uint32_t MASTER_VECTOR_BASE = 0x08;
constexpr uint8_t UNHANDLED_READ = 0xFF;
constexpr uint32_t PALETTE_FIRST = 0xA8;
constexpr uint32_t PALETTE_LAST = 0xAE;
constexpr uint32_t FONT_SIZE = 512 * 1024;
// Memory handlers take a width of 0 for a byte and 2 for a word.
constexpr uint32_t WIDTH_BYTE = 0;
constexpr uint32_t WIDTH_WORD = 2;
constexpr uint32_t FRAME_WIDTH = 640;
constexpr uint32_t GRAPHIC_PLANES = 4;
constexpr const char STATE_MAGIC[4] = {'P', 'V', 'X', 'S'};
constexpr const char SETTINGS_MAGIC[4] = {'P', 'V', 'X', 'C'};

// The digit count is a minimum width, so a larger value is printed in full: hex(0x7, 2) gives "07"
// and hex(0x123, 2) gives "123".
std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// ---- the allocator spy: one for the process, as the functions carry no host ----

struct AllocatorSpy {
  // Guards both the live map and the counter, so the two agree when read together.
  std::mutex lock;
  std::map<void*, uint32_t> live;
  int total = 0;
};
// The spy is never destroyed, so a block freed while the process shuts down its static objects
// still finds a valid map and lock.
AllocatorSpy& spy() {
  static AllocatorSpy* the_spy = new AllocatorSpy();
  return *the_spy;
}

// A request for 0 bytes still takes one real byte, so it gets an address of its own to be tracked
// by; the map records the size asked for, 0.
void* spy_malloc(uint32_t size) {
  void* block = std::malloc(size ? size : 1);
  std::lock_guard<std::mutex> guard(spy().lock);
  spy().live[block] = size;
  ++spy().total;
  return block;
}

// The entry leaves the map before the memory is released. In the other order another thread could
// be given the same address in between, and its fresh entry would be erased here.
void spy_free(void* block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> guard(spy().lock);
    // A block this allocator never gave is left alone.
    if (!spy().live.erase(block)) return;
  }
  std::free(block);
}

HostAllocator the_allocator{&spy_free, &spy_malloc};

// Little-endian reading of the host's own files.
struct Reader {
  // A reference, so the vector must outlive the reader.
  const std::vector<uint8_t>& bytes;
  // Never passes the end of the bytes, which keeps the subtraction in u32() and take() from
  // wrapping.
  size_t at = 0;
  // Reads four bytes, lowest first: 10 02 00 00 (hex) gives 0x210. With fewer than four left it
  // fails and leaves both the position and the value as they were.
  bool u32(uint32_t* value) {
    if (bytes.size() - at < 4) return false;
    *value = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    at += 4;
    return true;
  }
  // The length comes from the file, so it is compared with what remains instead of being added to
  // the position, where a huge value could overflow.
  bool take(uint32_t length, std::vector<uint8_t>* out) {
    if (bytes.size() - at < length) return false;
    out->assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
    at += length;
    return true;
  }
  // Call it before any other read: it looks at the start of the bytes, wherever the position is.
  // The assignment at the end moves past the tag and, being 4, also counts as true.
  bool magic(const char (&tag)[4]) { return bytes.size() >= 4 && std::memcmp(bytes.data(), tag, 4) == 0 && (at = 4); }
};

// The counterpart of Reader::u32, lowest byte first: 0x1234 is stored as 34 12 00 00.
void put_u32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

AllocatorCounts pilvox_allocator_counts() {
  std::lock_guard<std::mutex> guard(spy().lock);
  return {static_cast<int>(spy().live.size()), spy().total};
}

// True only between a block's malloc and its free, and only for the exact address that was handed
// out; a pointer into the middle of a block is not found.
bool pilvox_allocator_owns(const void* block) {
  std::lock_guard<std::mutex> guard(spy().lock);
  return spy().live.count(const_cast<void*>(block)) != 0;
}

// Gives a copy of the function table, while HostServices::allocator() hands out the address of the
// shared one; both lead to the same spy.
HostAllocator pilvox_allocator() { return the_allocator; }

// Defines a void method slot_n that only logs, so PILVOX_STUB("HostStream", 2) writes the line
// "HostStream 2". The class using it must have a member called host that is set before the add-on
// can call in.
#define PILVOX_STUB(name, n) \
  void PDX_CALL slot_##n() override { host->log_line("stub", name " " #n); }

// A stream of the store or of a state save; its reader follows at +4.
class HostStreamImpl final : public HostStream, public HostStreamReader {
 public:
  // The direction is fixed for the life of the stream. Presence is passed separately from the
  // bytes because a stored block may be empty and still count as present.
  HostStreamImpl(PilvoxHost* host, bool saving, std::vector<uint8_t> bytes, bool present)
      : host(host), saving_(saving), bytes_(std::move(bytes)), present_(present) {}
  PILVOX_STUB("HostStream", 0)
  bool PDX_CALL write(const void* data, uint32_t length) override {
    // A stream opened for loading refuses writes, so the bytes being read cannot change under the
    // reader.
    if (!saving_) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
    return true;
  }
  PILVOX_STUB("HostStream", 2)
  PILVOX_STUB("HostStream", 3)
  PILVOX_STUB("HostStream", 4)
  void PDX_CALL release() override { released = true; }
  bool PDX_CALL has_data() override { return present_; }
  PILVOX_STUB("HostStream", 7)
  PILVOX_STUB("HostStream", 8)
  bool PDX_CALL is_saving() override { return saving_; }
  // Kept until Store::release() files it with the bytes; for a state save the type goes nowhere.
  void PDX_CALL set_type(uint32_t type) override { type_ = type; }
  bool PDX_CALL read(void* data, uint32_t length) override {
    // All or nothing: a short read copies nothing and does not move. With 10 bytes and the
    // position at 8, a read of 4 fails and a read of 2 after it still succeeds.
    if (saving_ || bytes_.size() - at_ < length) return false;
    std::memcpy(data, bytes_.data() + at_, length);
    at_ += length;
    return true;
  }
  // The whole length, not what is left to read.
  uint32_t PDX_CALL size() override { return static_cast<uint32_t>(bytes_.size()); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t type() const { return type_; }
  bool whole() const { return at_ == bytes_.size(); }

  PilvoxHost* host;
  // Set by release(), which deletes nothing: the stream belongs to its Entry or to the serialize
  // call. Store::release() takes it as the sign that a written block is finished.
  bool released = false;

 private:
  bool saving_;
  std::vector<uint8_t> bytes_;
  bool present_;
  size_t at_ = 0;
  uint32_t type_ = 0;
};
// Holds only where a pointer takes four bytes and HostStream has no data of its own, which is what
// places the second base at +4. A 64-bit build stops here.
static_assert(sizeof(HostStream) == 4);

// The objects an add-on gets to see. They live exactly as long as the PilvoxHost and mostly just
// pass calls on to its private members through a plain back pointer; the add-on holds their
// addresses but never owns them.
struct PilvoxHost::Impl {
  // One opened setting, made by Store::open() and gone after Store::release(). Its stream is
  // created on demand.
  struct Entry final : SettingsEntry {
    Entry(PilvoxHost* host, std::string name, bool writing) : host(host), name(std::move(name)), writing(writing) {}
    PILVOX_STUB("SettingsEntry", 0)
    PILVOX_STUB("SettingsEntry", 1)
    PILVOX_STUB("SettingsEntry", 2)
    PILVOX_STUB("SettingsEntry", 3)
    PILVOX_STUB("SettingsEntry", 4)
    PILVOX_STUB("SettingsEntry", 5)
    PILVOX_STUB("SettingsEntry", 6)
    PILVOX_STUB("SettingsEntry", 7)
    PILVOX_STUB("SettingsEntry", 8)
    PILVOX_STUB("SettingsEntry", 9)
    PILVOX_STUB("SettingsEntry", 10)
    PILVOX_STUB("SettingsEntry", 11)
    HostStream* PDX_CALL value() override {
      // The stream is made on the first call and handed out again afterwards, so repeated calls go
      // on from the same read position.
      if (!stream) {
        auto& blocks = host->settings_;
        auto it = blocks.find(name);
        // An entry opened for writing never sees the old bytes. It starts empty, and what is
        // written replaces the whole stored block.
        bool present = !writing && it != blocks.end();
        // The stream works on a copy of the stored bytes, so a write to the same name meanwhile
        // does not disturb a reader.
        stream = std::make_unique<HostStreamImpl>(host, writing, present ? it->second.bytes : std::vector<uint8_t>(),
                                                  present);
      }
      return stream.get();
    }
    PilvoxHost* host;
    std::string name;
    bool writing;
    // Stays null until value() is called; release() then has nothing to store for this entry.
    std::unique_ptr<HostStreamImpl> stream;
  };

  // Exists twice, once for reading and once for writing. Nothing written reaches settings_ before
  // release(), so an add-on that stops halfway leaves the stored blocks alone.
  struct Store final : SettingsStore {
    PILVOX_STUB("SettingsStore", 0)
    void PDX_CALL release() override {
      for (auto& entry : entries) {
        // A block is stored only if its entry was opened for writing, its stream was asked for and
        // that stream was released. Entries are taken in the order of opening, so of two with the
        // same name the later one stays.
        if (!entry->writing || !entry->stream || !entry->stream->released) continue;
        host->settings_[entry->name] = SettingsBlock{entry->stream->type(), entry->stream->bytes()};
        host->log_line("settings", "write " + entry->name + " " + std::to_string(entry->stream->bytes().size()));
      }
      // Destroys the entries and their streams: pointers obtained from open() and value() must not
      // be used after this.
      entries.clear();
      host->log_line("settings", std::string("release ") + (writing ? "3" : "1"));
    }
    PILVOX_STUB("SettingsStore", 2)
    PILVOX_STUB("SettingsStore", 3)
    SettingsEntry* PDX_CALL open(const char* name, uint32_t flags) override {
      // A null name is treated as the empty name.
      std::string key = name ? name : "";
      bool for_writing = flags & SETTINGS_OPEN_WRITE;
      host->log_line("settings", std::string(for_writing ? "open-write " : "open-read ") + key);
      // Each entry is held through its own pointer, so addresses already handed out stay valid
      // when the vector grows.
      entries.push_back(std::make_unique<Entry>(host, key, for_writing));
      return entries.back().get();
    }
    PILVOX_STUB("SettingsStore", 5)
    PILVOX_STUB("SettingsStore", 6)
    PILVOX_STUB("SettingsStore", 7)
    PILVOX_STUB("SettingsStore", 8)
    PILVOX_STUB("SettingsStore", 9)
    bool PDX_CALL is_writing() override { return writing; }
    PilvoxHost* host;
    // Set to true for write_store alone, by the Impl constructor.
    bool writing = false;
    std::vector<std::unique_ptr<Entry>> entries;
  };

  struct Services final : HostServices {
    PILVOX_STUB("HostServices", 0)
    HostAllocator* PDX_CALL allocator() override { return &the_allocator; }
    PILVOX_STUB("HostServices", 2)
    uint32_t PDX_CALL slot_3() override {
      // Written out because PILVOX_STUB makes void methods; this slot has a result, and 0 is the
      // answer.
      host->log_line("stub", "HostServices 3");
      return 0;
    }
    void PDX_CALL set_active_page(MessageHandler* handler, bool active) override {
      // The handler is not stored or called, only its address is logged: one at 0x00401000
      // becoming active gives "active 00401000 1".
      host->log_line("page", "active " + hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handler)), 8) + " " +
                                 (active ? "1" : "0"));
    }
    PILVOX_STUB("HostServices", 5)
    PILVOX_STUB("HostServices", 6)
    PILVOX_STUB("HostServices", 7)
    uint32_t PDX_CALL slot_8() override {
      host->log_line("stub", "HostServices 8");
      return 0;
    }
    PILVOX_STUB("HostServices", 9)
    uint32_t PDX_CALL slot_10() override {
      host->log_line("stub", "HostServices 10");
      return 0;
    }
    PilvoxHost* host;
  };

  struct Host final : AddonHost {
    PILVOX_STUB("AddonHost", 0)
    uint32_t PDX_CALL machine_flags() override { return host->options_.machine_flags; }
    uint32_t PDX_CALL interface_version(uint32_t) override { return host->options_.interface_version; }
    void PDX_CALL register_module(ModuleObject* module) override {
      // Kept for create_devices(), which walks this module's class list and does nothing while the
      // pointer is null. A second registration replaces the first.
      host->module_ = module;
      host->log_line("load", "module registered");
    }
    HostServices* PDX_CALL services() override { return &host->impl_->services; }
    uint32_t PDX_CALL slot_5() override {
      host->log_line("stub", "AddonHost 5");
      return 0;
    }
    PilvoxHost* host;
  };

  struct Core final : MachineCore {
    PILVOX_STUB("MachineCore", 0)
    PILVOX_STUB("MachineCore", 1)
    SettingsStore* PDX_CALL open_settings(uint32_t mode) override {
      // Any mode other than SETTINGS_WRITE gets the read store. Both stores are permanent objects,
      // so opening again returns the same address, along with entries not yet released.
      Store& store = mode == SETTINGS_WRITE ? host->impl_->write_store : host->impl_->read_store;
      host->log_line("settings", "open " + std::to_string(mode));
      return &store;
    }
    bool PDX_CALL japanese() override { return host->options_.japanese; }
    PILVOX_STUB("MachineCore", 4)
    PILVOX_STUB("MachineCore", 5)
    PILVOX_STUB("MachineCore", 6)
    PILVOX_STUB("MachineCore", 7)
    PILVOX_STUB("MachineCore", 8)
    PILVOX_STUB("MachineCore", 9)
    PILVOX_STUB("MachineCore", 10)
    PILVOX_STUB("MachineCore", 11)
    PILVOX_STUB("MachineCore", 12)
    PILVOX_STUB("MachineCore", 13)
    PILVOX_STUB("MachineCore", 14)
    PILVOX_STUB("MachineCore", 15)
    PILVOX_STUB("MachineCore", 16)
    PILVOX_STUB("MachineCore", 17)
    void PDX_CALL register_instance(uint32_t id, void* object) override {
      // The object is always remembered under its id, the last one winning. It enters the table
      // only if the id fits and the test has not put its own object there with publish().
      host->instances_[id] = object;
      if (id < MACHINE_TABLE_SIZE && !host->published_.count(id)) host->table_->slot[id] = object;
      host->log_line("load", "instance " + hex(id, 2));
    }
    PilvoxHost* host;
  };

  struct Registry final : ComponentRegistry {
    PILVOX_STUB("ComponentRegistry", 0)
    PILVOX_STUB("ComponentRegistry", 1)
    PILVOX_STUB("ComponentRegistry", 2)
    PILVOX_STUB("ComponentRegistry", 3)
    PILVOX_STUB("ComponentRegistry", 4)
    PILVOX_STUB("ComponentRegistry", 5)
    PILVOX_STUB("ComponentRegistry", 6)
    PILVOX_STUB("ComponentRegistry", 7)
    PILVOX_STUB("ComponentRegistry", 8)
    void PDX_CALL register_component(uint32_t id, ComponentIface* component) override {
      // The order of registration is the order in which events, saves and restores reach the
      // devices. Ids are not checked for duplicates; lookups by id find the first.
      host->devices_.push_back({id, component});
      host->log_line("load", "component " + hex(id, 2));
    }
    PilvoxHost* host;
  };

  struct Bus final : SystemBus {
    PILVOX_STUB("SystemBus", 0)
    bool PDX_CALL idle() override { return host->idle(); }
    PILVOX_STUB("SystemBus", 2)
    PILVOX_STUB("SystemBus", 3)
    uint32_t PDX_CALL now() override { return host->now(); }
    void PDX_CALL schedule(uint32_t event, int32_t delay, int32_t mode) override { host->schedule(event, delay, mode); }
    void PDX_CALL wait(uint32_t count) override {
      // Moves the clock without running events. One that falls due meanwhile stays armed until the
      // next advance_to(), which runs it at the later time.
      std::lock_guard<std::mutex> guard(host->lock_);
      // The count is in microseconds: 1000 advances by HOST_UNITS_PER_MS. The product is taken in
      // 64 bits before dividing, and a fraction of a unit is dropped.
      host->time_ += static_cast<uint64_t>(count) * HOST_UNITS_PER_MS / 1000;
    }
    uint8_t PDX_CALL read8(uint32_t linear) override { return host->bus_read8(linear); }
    uint16_t PDX_CALL read16(uint32_t linear) override { return host->peek16(linear); }
    PILVOX_STUB("SystemBus", 9)
    void PDX_CALL write8(uint32_t linear, uint8_t value) override { host->bus_write8(linear, value); }
    void PDX_CALL write16(uint32_t linear, uint16_t value) override { host->poke16(linear, value); }
    PILVOX_STUB("SystemBus", 12)
    uint8_t PDX_CALL in8(uint32_t port) override {
      // The result of port_read() can be ignored because it fills in a value even when nothing
      // answers. Unlike PilvoxHost::in(), this neither logs nor delivers interrupts, as the add-on
      // is in the middle of its own call.
      uint8_t value = UNHANDLED_READ;
      host->port_read(port, &value);
      return value;
    }
    PILVOX_STUB("SystemBus", 14)
    PILVOX_STUB("SystemBus", 15)
    void PDX_CALL out8(uint32_t port, uint8_t value) override {
      // Only the even ports of the range are logged, so AAh gives a line and A9h does not. The log
      // comes before the write, so it appears even when a handler takes the port.
      if (port >= PALETTE_FIRST && port <= PALETTE_LAST && !(port & 1))
        host->log_line("palette", hex(port, 2) + " " + hex(value, 2));
      host->port_write(port, value);
    }
    PILVOX_STUB("SystemBus", 17)
    PILVOX_STUB("SystemBus", 18)
    PILVOX_STUB("SystemBus", 19)
    PILVOX_STUB("SystemBus", 20)
    DisplayAreaRecord* PDX_CALL display_area() override { return &host->impl_->area; }
    PILVOX_STUB("SystemBus", 22)
    PILVOX_STUB("SystemBus", 23)
    PILVOX_STUB("SystemBus", 24)
    void PDX_CALL set_port_read(uint32_t port, const PortHandler* handler) override {
      // The handler record is copied, so the add-on's may be temporary. A later call for the same
      // port replaces the earlier handler.
      host->port_reads_[port] = *handler;
    }
    void PDX_CALL set_port_write(uint32_t port, const PortHandler* handler) override {
      host->port_writes_[port] = *handler;
    }
    void PDX_CALL add_memory_read(uint32_t first, uint32_t last, const MemoryHandler* handler) override {
      // Both bounds are inclusive. Ranges are added, never replaced, and where two overlap the one
      // added first is asked first.
      host->memory_reads_.push_back({first, last, *handler});
    }
    void PDX_CALL add_memory_write(uint32_t first, uint32_t last, const MemoryHandler* handler) override {
      host->memory_writes_.push_back({first, last, *handler});
    }
    void PDX_CALL add_port_read_range(uint32_t first, uint32_t last, uint32_t step,
                                      const PortHandler* handler) override {
      // A step of 0 becomes 1, since dispatch() divides by it.
      host->read_ranges_.push_back({first, last, step ? step : 1, *handler});
    }
    void PDX_CALL add_port_write_range(uint32_t first, uint32_t last, uint32_t step,
                                       const PortHandler* handler) override {
      host->write_ranges_.push_back({first, last, step ? step : 1, *handler});
    }
    void PDX_CALL create_event(EventRecord* record, const EventHandler* handler) override {
      std::lock_guard<std::mutex> guard(host->lock_);
      uint32_t handle = host->next_event_++;
      // The add-on schedules by this handle. The host keeps the record's address and writes the
      // remaining delay into it, so the record must stay in place as long as the event exists; the
      // handler is copied.
      record->handle = handle;
      record->delay = EVENT_IDLE;
      host->events_[handle] = Event{handle, record, *handler};
    }
    void PDX_CALL hook_vector(uint32_t vector, const BiosHandler* handler) override {
      host->vectors_[vector] = *handler;
    }
    PILVOX_STUB("SystemBus", 33)
    PILVOX_STUB("SystemBus", 34)
    PILVOX_STUB("SystemBus", 35)
    PILVOX_STUB("SystemBus", 36)
    PILVOX_STUB("SystemBus", 37)
    PILVOX_STUB("SystemBus", 38)
    PILVOX_STUB("SystemBus", 39)
    PILVOX_STUB("SystemBus", 40)
    PILVOX_STUB("SystemBus", 41)
    PILVOX_STUB("SystemBus", 42)
    PILVOX_STUB("SystemBus", 43)
    PILVOX_STUB("SystemBus", 44)
    PILVOX_STUB("SystemBus", 45)
    PILVOX_STUB("SystemBus", 46)
    PILVOX_STUB("SystemBus", 47)
    void PDX_CALL set_memory_bits(uint32_t linear, uint8_t mask, uint32_t) override {
      // Read and write both go through the memory handlers. Bits are only ever set: a byte 41h
      // with mask 80h becomes C1h.
      host->bus_write8(linear, host->bus_read8(linear) | mask);
    }
    PilvoxHost* host;
  };

  struct Resets final : ResetNotifier {
    PILVOX_STUB("ResetNotifier", 0)
    PILVOX_STUB("ResetNotifier", 1)
    void PDX_CALL add_reset_handler(const EventHandler* handler) override {
      // Called by reset() in the order added, after the devices have had their reset event and
      // before the BIOS reset handlers.
      host->reset_handlers_.push_back(*handler);
    }
    PilvoxHost* host;
  };

  struct Pic final : InterruptController {
    PILVOX_STUB("InterruptController", 0)
    void PDX_CALL raise(uint32_t line) override { host->raise(line); }
    PILVOX_STUB("InterruptController", 2)
    PILVOX_STUB("InterruptController", 3)
    PILVOX_STUB("InterruptController", 4)
    void PDX_CALL lower(uint32_t line) override {
      // Only logged. A line that is already pending stays so and is still delivered.
      host->log_line("irq", "lower " + std::to_string(line) + " @" + std::to_string(host->elapsed_units()));
    }
    PilvoxHost* host;
  };

  struct Hooks final : BiosHooks {
    PILVOX_STUB("BiosHooks", 0)
    void PDX_CALL add_bios_hook(uint32_t code, const BiosHandler* handler) override {
      host->bios_hooks_[code] = *handler;
    }
    PILVOX_STUB("BiosHooks", 2)
    PILVOX_STUB("BiosHooks", 3)
    void PDX_CALL add_bios_reset_handler(const EventHandler* handler) override {
      host->bios_reset_handlers_.push_back(*handler);
    }
    PilvoxHost* host;
  };

  struct Switches final : DipSwitchBank {
    PILVOX_STUB("DipSwitchBank", 0)
    uint8_t PDX_CALL read(uint32_t group) override { return host->options_.dip_switches[group & 3]; }
    PilvoxHost* host;
  };

  // The display components record each call. 0x1D's slot 2 gives its flag
  // word and 0x1A's slot 3 the font; the rest answer 0.
  struct Display final : DisplayComponent {
    PILVOX_STUB("Display", 0)
    uint32_t PDX_CALL op_1(int32_t value) override {
      // The frame component's argument is logged as a signed decimal, the others' as eight hex
      // digits: -1 shows as "-1" there and as "FFFFFFFF" elsewhere.
      return note("1 " + (index == MT_DISPLAY_FRAME ? std::to_string(value) : hex(static_cast<uint32_t>(value), 8)));
    }
    uint32_t PDX_CALL op_2(int32_t value) override {
      note("2 " + std::to_string(value));
      // Hands out the address of this object's own flag word, the same word that palette_flags()
      // gives the test, so either side sees what the other writes.
      return index == MT_DISPLAY_PALETTE ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&flags)) : 0;
    }
    uint32_t PDX_CALL op_3() override {
      note("3");
      // The caller receives the address of the font bytes. Resizing the vector obtained from
      // font() could move them and leave that address dangling; change the contents only.
      return index == MT_DISPLAY_MODE_A ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(font->data())) : 0;
    }
    PILVOX_STUB("Display", 4)
    uint32_t PDX_CALL op_5() override { return note("5"); }
    PILVOX_STUB("Display", 6)
    uint32_t PDX_CALL op_7() override { return note("7"); }
    // Returns 0 so that an operation without a result of its own can log and answer in one
    // statement.
    uint32_t note(const std::string& text) {
      host->log_line("display", hex(index, 2) + " " + text);
      return 0;
    }
    PilvoxHost* host;
    // The table slot this component stands in, set by the PilvoxHost constructor. It is also what
    // makes the shared operations answer differently.
    uint32_t index = 0;
    uint32_t flags = 0;
    std::vector<uint8_t>* font = nullptr;
  };

  struct Status final : DisplayStatus {
    PILVOX_STUB("DisplayStatus", 0)
    DisplayStatusRecord* PDX_CALL record() override { return &status; }
    PilvoxHost* host;
    DisplayStatusRecord status{};
  };

  struct Site final : PageSite {
    PILVOX_STUB("PageSite", 0)
    void PDX_CALL add_page(void* page) override {
      host->pages_.push_back(page);
      host->log_line("page", "added");
    }
    PILVOX_STUB("PageSite", 2)
    bool PDX_CALL is_running() override { return host->options_.running; }
    bool PDX_CALL alt_template() override { return host->options_.alt_template; }
    PilvoxHost* host;
  };

  // Runs while the PilvoxHost is still being constructed, so the pointer is stored and not used.
  // An object added to Impl must join this list, or its methods will work through an unset
  // pointer.
  explicit Impl(PilvoxHost* h) {
    for (PilvoxHost** slot : {&read_store.host, &write_store.host, &services.host, &addon_host.host, &core.host,
                              &registry.host, &bus.host, &resets.host, &pic.host, &hooks.host, &switches.host,
                              &status.host, &site.host})
      *slot = h;
    write_store.writing = true;
    for (size_t i = 0; i < std::size(displays); ++i) {
      displays[i].host = h;
      displays[i].font = &font_data;
    }
  }

  Store read_store, write_store;
  Services services;
  Host addon_host;
  Core core;
  Registry registry;
  Bus bus;
  Resets resets;
  Pic pic;
  Hooks hooks;
  Switches switches;
  Display displays[5];
  Status status;
  std::vector<uint8_t> font_data = std::vector<uint8_t>(FONT_SIZE, 0);
  DisplayAreaRecord area{};
  Site site;
};

#undef PILVOX_STUB

namespace {
// The position here is the index into Impl::displays, so the two must keep the same length, and
// palette_flags() relies on the palette being at index 3.
constexpr uint32_t DISPLAY_SLOTS[] = {MT_DISPLAY_FRAME, MT_DISPLAY_MODE_A, MT_DISPLAY_MODE_B, MT_DISPLAY_PALETTE,
                                      MT_DISPLAY_LINES};
}  // namespace

PilvoxHost::PilvoxHost(const PilvoxHostOptions& options)
    : options_(options), impl_(std::make_unique<Impl>(this)), table_(std::make_unique<MachineTable>()),
      memory_(MEMORY_SIZE, 0) {
  // Slots not filled below stay null until register_instance() or publish() puts something there.
  std::memset(table_->slot, 0, sizeof table_->slot);
  // Factories receive the address of this pointer, so it has to be a member that lasts as long as
  // the table.
  table_pointer_ = table_.get();
  // Slots are untyped, so each object is first converted to the interface the add-on will use.
  // Storing a derived pointer directly would be wrong for a class whose interface is not at its
  // start.
  table_->slot[MT_MACHINE_CORE] = static_cast<MachineCore*>(&impl_->core);
  table_->slot[MT_COMPONENTS] = static_cast<ComponentRegistry*>(&impl_->registry);
  table_->slot[MT_SYSTEM_BUS] = static_cast<SystemBus*>(&impl_->bus);
  table_->slot[MT_RESET] = static_cast<ResetNotifier*>(&impl_->resets);
  table_->slot[MT_INTERRUPTS] = static_cast<InterruptController*>(&impl_->pic);
  table_->slot[MT_BIOS_HOOKS] = static_cast<BiosHooks*>(&impl_->hooks);
  table_->slot[MT_DIP_SWITCHES] = static_cast<DipSwitchBank*>(&impl_->switches);
  table_->slot[MT_DISPLAY_STATUS] = static_cast<DisplayStatus*>(&impl_->status);
  for (size_t i = 0; i < std::size(DISPLAY_SLOTS); ++i) {
    impl_->displays[i].index = DISPLAY_SLOTS[i];
    table_->slot[DISPLAY_SLOTS[i]] = static_cast<DisplayComponent*>(&impl_->displays[i]);
  }
}

PilvoxHost::~PilvoxHost() {
  // shutdown() clears library_, so a host that was already shut down is not taken apart twice.
  if (library_) shutdown();
}

// ---- load and unload ----

bool PilvoxHost::open(const std::string& path) {
  library_ = library_open(path, nullptr);
  if (!library_) {
    log_line("load", "cannot open " + path);
    return false;
  }
  init772_ = reinterpret_cast<bool (*)(uint32_t, AddonHost*)>(library_symbol(static_cast<LibraryHandle>(library_), "INIT772"));
  if (!init772_) {
    log_line("load", "no INIT772");
    // Closing and clearing the handle here means the destructor has nothing to shut down after a
    // failed open.
    library_close(static_cast<LibraryHandle>(library_));
    library_ = nullptr;
    return false;
  }
  return true;
}

// The same export serves both ends: called with the host it starts the add-on, and with null, from
// shutdown(), it ends it. False also when no entry point is loaded.
bool PilvoxHost::init772(uint32_t magic, bool with_host) {
  if (!init772_) return false;
  bool result = init772_(magic, with_host ? static_cast<AddonHost*>(&impl_->addon_host) : nullptr);
  log_line("load", "INIT772 " + hex(magic, 8) + (with_host ? " host" : " null") + " -> " + (result ? "1" : "0"));
  return result;
}

void PilvoxHost::create_devices() {
  if (!module_) return;
  // The classes form a linked list ended by a null next. A failing factory is logged and the walk
  // goes on with the next class.
  for (ClassRecord* record = *module_->info()->classes; record; record = record->next) {
    log_line("load", "factory " + hex(record->id, 2));
    if (!record->factory(&table_pointer_)) log_line("load", "factory failed " + hex(record->id, 2));
  }
}

// Components must not be registered from inside these calls: the loop runs over devices_, and
// adding to it could move the elements. Interrupts wait until the last device has been powered on.
void PilvoxHost::power_on() {
  for (const Device& device : devices_) {
    device.component->set_index(0);
    device.component->on_event(EVENT_POWER_ON);
  }
  deliver_interrupts();
}

void PilvoxHost::attach_all() {
  for (const Device& device : devices_) device.component->on_event(EVENT_ATTACH);
  deliver_interrupts();
}

// The order matters: the module must be registered before its factories can run, and each device
// gets its power-on event before any gets attach, so at attach a device finds the others already
// powered.
bool PilvoxHost::load(const std::string& path) {
  if (!open(path)) return false;
  if (!init772(INIT772_MAGIC, true)) {
    library_close(static_cast<LibraryHandle>(library_));
    library_ = nullptr;
    return false;
  }
  create_devices();
  power_on();
  attach_all();
  return true;
}

// Each step goes through all devices before the next begins, so none is destroyed while another
// has yet to hear of the closing. Handlers are dropped before the library is closed, because their
// functions lie inside it.
void PilvoxHost::shutdown() {
  for (const Device& device : devices_) device.component->on_event(EVENT_CLOSE);
  for (const Device& device : devices_) device.component->on_event(EVENT_POWER_ON_ALT);
  for (const Device& device : devices_) device.component->destroy(DESTROY_FREE);
  devices_.clear();
  // Clears only the slots the add-on filled itself; what the test published stays for a following
  // load.
  for (auto& [id, object] : instances_)
    if (id < MACHINE_TABLE_SIZE && !published_.count(id)) table_->slot[id] = nullptr;
  instances_.clear();
  port_reads_.clear();
  port_writes_.clear();
  read_ranges_.clear();
  write_ranges_.clear();
  memory_reads_.clear();
  memory_writes_.clear();
  bios_hooks_.clear();
  vectors_.clear();
  reset_handlers_.clear();
  bios_reset_handlers_.clear();
  {
    // schedule() may come from any thread, so the event map is emptied under the lock; a late call
    // then finds no event and does nothing.
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }
  // The null-host call needs the library's code, so it comes after the devices are destroyed and
  // before the library is closed.
  if (init772_) init772(INIT772_MAGIC, false);
  module_ = nullptr;
  init772_ = nullptr;
  if (library_) library_close(static_cast<LibraryHandle>(library_));
  library_ = nullptr;
}

// Three rounds: the devices' own event, the reset handlers, then the BIOS reset handlers.
// Interrupts raised on the way are delivered after the last round.
void PilvoxHost::reset() {
  for (const Device& device : devices_) device.component->on_event(EVENT_DEVICE_RESET);
  for (const EventHandler& handler : reset_handlers_) handler.fn(handler.object);
  for (const EventHandler& handler : bios_reset_handlers_) handler.fn(handler.object);
  log_line("reset", "done");
  deliver_interrupts();
}

void PilvoxHost::event(int32_t code) {
  for (const Device& device : devices_) {
    // The answer is only logged; a device that handles the event does not keep it from the rest.
    bool handled = device.component->on_event(code);
    log_line("event", hex(device.id, 2) + " " + std::to_string(code) + " -> " + (handled ? "1" : "0"));
  }
  deliver_interrupts();
}

// ---- state ----

std::vector<uint8_t> PilvoxHost::serialize_to(uint32_t id) {
  for (const Device& device : devices_) {
    if (device.id != id) continue;
    // The stream lives on the stack, so the component may use it only during the call. Its result
    // is not looked at; an unknown id gives an empty vector, as does a device that writes nothing.
    HostStreamImpl stream(this, true, {}, true);
    device.component->serialize(&stream);
    return stream.bytes();
  }
  return {};
}

bool PilvoxHost::serialize_from(uint32_t id, const std::vector<uint8_t>& bytes) {
  for (const Device& device : devices_) {
    if (device.id != id) continue;
    HostStreamImpl stream(this, false, bytes, true);
    bool result = device.component->serialize(&stream);
    log_line("state", "load " + hex(id, 2) + " -> " + (result ? "1" : "0"));
    return result;
  }
  return false;
}

// "PVXS", the device count, then per device its class id, length and bytes.
std::vector<uint8_t> PilvoxHost::save() {
  // One device with 10 bytes of state makes 4 + 4 + 4 + 4 + 10 = 26 bytes, logged as "save 26".
  std::vector<uint8_t> out(std::begin(STATE_MAGIC), std::end(STATE_MAGIC));
  put_u32(&out, static_cast<uint32_t>(devices_.size()));
  for (const Device& device : devices_) {
    std::vector<uint8_t> bytes = serialize_to(device.id);
    put_u32(&out, device.id);
    put_u32(&out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  log_line("state", "save " + std::to_string(out.size()));
  return out;
}

bool PilvoxHost::restore(const std::vector<uint8_t>& state) {
  Reader reader{state};
  uint32_t count;
  if (!reader.magic(STATE_MAGIC) || !reader.u32(&count)) {
    log_line("state", "refused");
    return false;
  }
  // The whole state is parsed before any device is touched, so a truncated one is refused without
  // changing the machine. If an id occurs twice, the later block counts.
  std::map<uint32_t, std::vector<uint8_t>> blocks;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id, length;
    std::vector<uint8_t> bytes;
    if (!reader.u32(&id) || !reader.u32(&length) || !reader.take(length, &bytes)) {
      log_line("state", "refused");
      return false;
    }
    blocks[id] = std::move(bytes);
  }
  bool all = true;
  // The call stands left of the && so that the remaining devices are still loaded after one has
  // failed. A device without a block gets an empty stream, and blocks with an unknown id are
  // ignored.
  for (const Device& device : devices_) all = serialize_from(device.id, blocks[device.id]) && all;
  deliver_interrupts();
  return all;
}

// ---- settings file: "PVXC", then per block its name, type and bytes ----

bool PilvoxHost::save_settings(const std::string& path) const {
  // One block named "A" holding 2 bytes makes 4 + 4 + (4 + 1) + 4 + (4 + 2) = 23 bytes.
  std::vector<uint8_t> out(std::begin(SETTINGS_MAGIC), std::end(SETTINGS_MAGIC));
  put_u32(&out, static_cast<uint32_t>(settings_.size()));
  for (const auto& [name, block] : settings_) {
    put_u32(&out, static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    put_u32(&out, block.type);
    put_u32(&out, static_cast<uint32_t>(block.bytes.size()));
    out.insert(out.end(), block.bytes.begin(), block.bytes.end());
  }
  // Written under another name and renamed at the end, so a failed write leaves the previous
  // settings file as it was. The inner scope closes the stream before the rename.
  std::string temporary = path + ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool PilvoxHost::load_settings(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Reader reader{bytes};
  uint32_t count;
  if (!reader.magic(SETTINGS_MAGIC) || !reader.u32(&count)) return false;
  // Blocks are gathered here and moved into settings_ at the very end, so a damaged file returns
  // false and leaves the current settings in force.
  std::map<std::string, SettingsBlock> blocks;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_length, type, length;
    std::vector<uint8_t> name;
    SettingsBlock block;
    if (!reader.u32(&name_length) || !reader.take(name_length, &name) || !reader.u32(&type) ||
        !reader.u32(&length) || !reader.take(length, &block.bytes))
      return false;
    block.type = type;
    blocks[std::string(name.begin(), name.end())] = std::move(block);
  }
  settings_ = std::move(blocks);
  return true;
}

// ---- machine ----

// A single-port handler first, then the ranges that hold the port; a
// handler answering 0 passes the access on.
bool PilvoxHost::dispatch(const std::map<uint32_t, PortHandler>& singles, const std::vector<Range>& ranges,
                          uint32_t port, uint8_t* value) {
  auto single = singles.find(port);
  if (single != singles.end() && single->second.fn(single->second.object, port, 1, value)) return true;
  // With first 30h, last 36h and step 2, port 34h matches (4 % 2 = 0) and 33h does not (3 % 2 =
  // 1). The lower bound is tested first, which keeps the unsigned subtraction from wrapping.
  for (const Range& range : ranges)
    if (port >= range.first && port <= range.last && (port - range.first) % range.step == 0 &&
        range.handler.fn(range.handler.object, port, 1, value))
      return true;
  return false;
}

bool PilvoxHost::port_read(uint32_t port, uint8_t* value) {
  // Handlers are asked before the built-in ports, so an add-on can take over the mask port or the
  // modem port.
  if (dispatch(port_reads_, read_ranges_, port, value)) return true;
  if (port == PIC_MASK_PORT) {
    *value = pic_mask_;
    return true;
  }
  if (port == MODEM_PORT) {
    // Looked up on each read, since the slot may be filled or cleared while the host runs.
    auto* com = table_->get<ComPortIface>(MT_COM_PORT);
    *value = com ? com->modem_bits() : UNHANDLED_READ;
    return true;
  }
  *value = UNHANDLED_READ;
  return false;
}

bool PilvoxHost::port_write(uint32_t port, uint8_t value) {
  if (dispatch(port_writes_, write_ranges_, port, &value)) return true;
  if (port == PIC_MASK_PORT) {
    // Only stores the mask. A pending line that this unmasks runs at the next
    // deliver_interrupts(), which for out() is just after its log line.
    pic_mask_ = value;
    return true;
  }
  return false;
}

// The test's side of a port write. If the handler raises a line, the log shows the "irq" line
// first, then "port", then the "int" of the routine, because delivery waits for the write to
// finish.
void PilvoxHost::out(uint32_t port, uint8_t value) {
  port_write(port, value);
  log_line("port", "out " + hex(port, 4) + " " + hex(value, 2));
  deliver_interrupts();
}

uint8_t PilvoxHost::in(uint32_t port) {
  uint8_t value = UNHANDLED_READ;
  port_read(port, &value);
  log_line("port", "in " + hex(port, 4) + " " + hex(value, 2));
  deliver_interrupts();
  return value;
}

uint8_t PilvoxHost::bus_read8(uint32_t address) {
  for (const MemoryRange& range : memory_reads_) {
    // Left unset on purpose of the contract: a handler that answers nonzero must have stored the
    // byte, and the value is not used otherwise.
    uint8_t value;
    if (address >= range.first && address <= range.last &&
        range.handler.fn(range.handler.object, address, WIDTH_BYTE, &value))
      return value;
  }
  return address < MEMORY_SIZE ? memory_[address] : UNHANDLED_READ;
}

void PilvoxHost::bus_write8(uint32_t address, uint8_t value) {
  for (const MemoryRange& range : memory_writes_)
    if (address >= range.first && address <= range.last &&
        range.handler.fn(range.handler.object, address, WIDTH_BYTE, &value))
      return;
  if (address < MEMORY_SIZE) memory_[address] = value;
}

// Goes through the add-on's read handlers like any bus read, so it has whatever side effects they
// have.
uint8_t PilvoxHost::peek(uint32_t address) { return bus_read8(address); }
void PilvoxHost::poke(uint32_t address, uint8_t value) { bus_write8(address, value); }
// A word at an even address goes to a handler as one access; otherwise, or
// when no handler serves it whole, as two bytes.
uint16_t PilvoxHost::peek16(uint32_t address) {
  if (!(address & 1))
    for (const MemoryRange& range : memory_reads_) {
      // A handler must answer at least 2 to have served the word. With a smaller answer the next
      // range is tried, and in the end the same handler may be called again, byte by byte.
      uint8_t bytes[2];
      if (address >= range.first && address + 1 <= range.last &&
          range.handler.fn(range.handler.object, address, WIDTH_WORD, bytes) >= WIDTH_WORD)
        return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    }
  // The two halves are looked up separately and may come from different handlers or plain memory.
  // Bytes 34h and 12h give 1234h.
  return static_cast<uint16_t>(bus_read8(address) | bus_read8(address + 1) << 8);
}
void PilvoxHost::poke16(uint32_t address, uint16_t value) {
  // Low byte first, the layout a word handler receives and the order in which the single bytes are
  // written.
  uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  if (!(address & 1))
    for (const MemoryRange& range : memory_writes_)
      if (address >= range.first && address + 1 <= range.last &&
          range.handler.fn(range.handler.object, address, WIDTH_WORD, bytes) >= WIDTH_WORD)
        return;
  bus_write8(address, bytes[0]);
  bus_write8(address + 1, bytes[1]);
}

DisplayStatusRecord& PilvoxHost::display_status() { return impl_->status.status; }
// Index 3 is the palette component in DISPLAY_SLOTS.
uint32_t& PilvoxHost::palette_flags() { return impl_->displays[3].flags; }
std::vector<uint8_t>& PilvoxHost::font() { return impl_->font_data; }
DisplayAreaRecord& PilvoxHost::display_record() { return impl_->area; }

// Each line from its table entry in the display page's four planes.
std::vector<uint8_t> PilvoxHost::frame(uint32_t* lines) {
  DisplayAreaRecord& area = impl_->area;
  *lines = 0;
  // Until the add-on has filled in these pointers there is no picture: the result is empty with 0
  // lines. This comes before the lock, so lock and unlock stay paired.
  if (!area.memory || !area.line_table || !area.line_count || !area.display_page) return {};
  if (area.lock) area.lock(&area);
  uint32_t count = *area.line_count;
  std::vector<uint8_t> picture(static_cast<size_t>(count) * FRAME_WIDTH, 0);
  // Only the lowest bit of the display page counts, choosing the first or second page of each
  // plane.
  uint32_t page = (*area.display_page & 1) * area.page_size;
  for (uint32_t y = 0; y < count; ++y) {
    uint32_t start = area.line_table[y];
    // This table entry marks a line without memory; it keeps colour 0 from the initial fill.
    if (start == 0xFFFFFFFFu) continue;
    for (uint32_t x = 0; x < FRAME_WIDTH; ++x) {
      // The offset wraps inside the page, so page_size must not be 0. With a page of 8000h bytes,
      // a start of 7FF0h and x = 128, the sum 8000h becomes offset 0.
      uint32_t offset = page + ((start + x / 8) % area.page_size);
      // Each plane adds one bit of the colour, and the leftmost pixel is the top bit of its byte.
      // For x = 10 the mask is 20h in the second byte; set in planes 0 and 2 it gives colour 5.
      uint8_t colour = 0;
      for (uint32_t plane = 0; plane < GRAPHIC_PLANES; ++plane)
        if (area.memory[plane * area.plane_stride + offset] & (0x80 >> (x & 7))) colour |= 1 << plane;
      picture[static_cast<size_t>(y) * FRAME_WIDTH + x] = colour;
    }
  }
  if (area.unlock) area.unlock(&area);
  *lines = count;
  return picture;
}

std::string PilvoxHost::regs_text(const PilvoxRegs& r) const {
  return "AX=" + hex(r.regs[BIOS_EAX] & 0xFFFF, 4) + " BX=" + hex(r.regs[BIOS_EBX] & 0xFFFF, 4) +
         " CX=" + hex(r.regs[BIOS_ECX] & 0xFFFF, 4) + " DX=" + hex(r.regs[BIOS_EDX] & 0xFFFF, 4);
}

// Returns whether a hook exists for the code; the hook's own answer is only logged.
bool PilvoxHost::bios(uint32_t code, PilvoxRegs* regs) {
  auto hook = bios_hooks_.find(code);
  if (hook == bios_hooks_.end()) {
    log_line("bios", hex(code, 4) + " none");
    return false;
  }
  BiosRegs block{};
  // The block points at the caller's registers, so what the hook changes is seen in regs
  // afterwards, including by the log line below.
  block.regs = regs->regs;
  block.segments = regs->segments;
  block.bases = regs->bases;
  block.ds_base = &regs->ds_base;
  uint32_t result = hook->second.fn(hook->second.object, &block);
  log_line("bios", hex(code, 4) + " -> " + std::to_string(result) + " " + regs_text(*regs));
  deliver_interrupts();
  return true;
}

uint32_t PilvoxHost::call_vector(uint32_t vector, PilvoxRegs* regs) {
  auto hooked = vectors_.find(vector);
  // An unhooked vector and a routine answering 0 look alike here, which is why interrupt() checks
  // for the hook itself.
  if (hooked == vectors_.end()) return 0;
  BiosRegs block{};
  block.regs = regs->regs;
  block.segments = regs->segments;
  block.bases = regs->bases;
  block.ds_base = &regs->ds_base;
  log_line("int", hex(vector, 2));
  return hooked->second.fn(hooked->second.object, &block);
}

bool PilvoxHost::interrupt(uint32_t vector) {
  // These registers are thrown away; use the overload with a register set to see what the routine
  // left.
  PilvoxRegs regs;
  return interrupt(vector, &regs);
}

bool PilvoxHost::interrupt(uint32_t vector, PilvoxRegs* regs) {
  if (!vectors_.count(vector)) return false;
  uint32_t answer = call_vector(vector, regs);
  log_line("int", hex(vector, 2) + " -> " + std::to_string(answer) + " " + regs_text(*regs));
  deliver_interrupts();
  return true;
}

// ---- interrupts: a raised line that port 02h leaves unmasked runs the
// routine hooked on vector 8 + line once the current call returns ----

void PilvoxHost::raise(uint32_t line) {
  // Reduced to the eight lines of one controller, so 12 is taken as 4.
  line &= 7;
  log_line("irq", "raise " + std::to_string(line) + " @" + std::to_string(elapsed_units()));
  // Only a bit is set, so a line raised twice before delivery runs its routine once.
  pending_lines_ |= static_cast<uint8_t>(1u << line);
}

void PilvoxHost::deliver_interrupts() {
  // A routine can call back into host functions that end by delivering; the flag makes such a
  // nested call return at once instead of starting a routine inside a routine.
  if (delivering_) return;
  delivering_ = true;
  for (int line = 0; line < 8; ++line) {
    uint8_t bit = static_cast<uint8_t>(1u << line);
    // A masked line keeps its pending bit and is delivered once the mask allows it.
    if (!(pending_lines_ & bit) || (pic_mask_ & bit)) continue;
    // Cleared before the routine runs, so the same line raised again inside it is not lost.
    pending_lines_ &= static_cast<uint8_t>(~bit);
    PilvoxRegs regs;
    call_vector(MASTER_VECTOR_BASE + static_cast<uint32_t>(line), &regs);
  }
  delivering_ = false;
}

// ---- time and events ----

uint32_t PilvoxHost::now() const {
  std::lock_guard<std::mutex> guard(lock_);
  // A 32-bit clock that wraps: a start of FFFFFFF0h and 20h units elapsed read as 10h. Internal
  // times use the 64-bit count instead.
  return options_.clock_start + static_cast<uint32_t>(time_);
}

uint64_t PilvoxHost::elapsed_units() const {
  std::lock_guard<std::mutex> guard(lock_);
  return time_;
}

// Any thread. Delays are in host units; "at once" is due now.
void PilvoxHost::schedule(uint32_t handle, int32_t delay, int32_t mode) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = events_.find(handle);
  if (it == events_.end()) return;
  Event& event = it->second;
  if (mode == SCHEDULE_CANCEL || mode == SCHEDULE_CANCEL_TOO) {
    event.armed = false;
    event.record->delay = EVENT_IDLE;
    return;
  }
  // A negative delay counts as 0, and modes other than SCHEDULE_AFTER ignore the delay altogether.
  int32_t after = mode == SCHEDULE_AFTER ? std::max(delay, 0) : 0;
  event.armed = true;
  event.due = time_ + static_cast<uint64_t>(after);
  // Decides between events due at the same time: the one scheduled first runs first. Scheduling an
  // event again takes a new number and puts it behind the others.
  event.order = event_order_++;
  event.scheduled = after;
  event.record->delay = after;
}

// Under the lock: each armed event's record shows the delay left.
void PilvoxHost::update_event_words() {
  for (auto& [handle, event] : events_)
    if (event.armed) event.record->delay = static_cast<int32_t>(event.due > time_ ? event.due - time_ : 0);
}

void PilvoxHost::advance_to(uint64_t target) {
  for (;;) {
    // One event is handled per round and the search starts afresh, because the handler may have
    // scheduled or cancelled others. With events due at 5 and 8 and a target of 10, they run at 5
    // and 8 and the clock ends at 10.
    std::unique_lock<std::mutex> guard(lock_);
    Event* next = nullptr;
    for (auto& [handle, event] : events_)
      if (event.armed && event.due <= target &&
          (!next || event.due < next->due || (event.due == next->due && event.order < next->order)))
        next = &event;
    if (!next) {
      // A handler may itself have moved the clock past the target, and time must not run
      // backwards.
      time_ = std::max(time_, target);
      update_event_words();
      return;
    }
    // An event that became overdue through wait() runs at the present time, not at its earlier due
    // time.
    time_ = std::max(time_, next->due);
    // Disarmed before its handler runs, so the handler can schedule the same event again. One that
    // re-arms itself with delay 0 each time would keep this loop from ending.
    next->armed = false;
    next->record->delay = EVENT_IDLE;
    update_event_words();
    EventHandler handler = next->handler;
    // The handler may call schedule(), now() or anything that logs, all of which take this lock;
    // it is not recursive, so holding it here would deadlock. Hence the copy of the handler made
    // above.
    guard.unlock();
    handler.fn(handler.object);
    deliver_interrupts();
  }
}

void PilvoxHost::run_units(uint64_t units) { advance_to(elapsed_units() + units); }

void PilvoxHost::run_ms(uint32_t ms) { run_units(static_cast<uint64_t>(ms) * HOST_UNITS_PER_MS); }

// A BIOS wait: runs to the next due event (1 ms when none is armed).
bool PilvoxHost::idle() {
  // With this set, the wait ends at once and no time passes.
  if (idle_answer_) return true;
  uint64_t target;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // One millisecond is the most a single call advances, even if the next event is further off:
    // one due in 3 ms needs three calls. An overdue event gives a target in the past, so it runs
    // without the clock moving.
    target = time_ + HOST_UNITS_PER_MS;
    for (auto& [handle, event] : events_)
      if (event.armed) target = std::min(target, event.due);
  }
  advance_to(target);
  // advance_to() delivers only after an event; this covers lines that were pending when none ran.
  deliver_interrupts();
  return false;
}

// ---- what the add-on gave ----

void PilvoxHost::publish(uint32_t index, void* iface) {
  // Null withdraws the object and lets a later register_instance() use the slot again; anything
  // else keeps the slot reserved for the test.
  if (index >= MACHINE_TABLE_SIZE) return;
  table_->slot[index] = iface;
  if (iface)
    published_.insert(index);
  else
    published_.erase(index);
}

std::vector<uint32_t> PilvoxHost::device_ids() const {
  std::vector<uint32_t> ids;
  for (const Device& device : devices_) ids.push_back(device.id);
  return ids;
}

ComponentIface* PilvoxHost::component(uint32_t id) const {
  for (const Device& device : devices_)
    if (device.id == id) return device.component;
  return nullptr;
}

void* PilvoxHost::instance(uint32_t id) const {
  auto it = instances_.find(id);
  return it == instances_.end() ? nullptr : it->second;
}

// Gives copies of the handlers in the order added, without their port bounds, so a test can call
// them directly.
std::vector<PortHandler> PilvoxHost::read_ranges() const {
  std::vector<PortHandler> handlers;
  for (const Range& range : read_ranges_) handlers.push_back(range.handler);
  return handlers;
}

std::vector<PortHandler> PilvoxHost::write_ranges() const {
  std::vector<PortHandler> handlers;
  for (const Range& range : write_ranges_) handlers.push_back(range.handler);
  return handlers;
}

std::vector<void*> PilvoxHost::pages() const { return pages_; }
PageSite* PilvoxHost::page_site() { return &impl_->site; }
AddonHost* PilvoxHost::addon_host() { return &impl_->addon_host; }

// ---- log ----

void PilvoxHost::log_line(const std::string& kind, const std::string& text) {
  // Takes the lock, so it must not be called by code already holding it. Echoing inside the lock
  // keeps the echoed lines in the same order as the stored ones.
  std::lock_guard<std::mutex> guard(lock_);
  log_.push_back(kind + "\t" + text);
  if (echo_) gui_log_effect(kind, text);
}

std::vector<std::string> PilvoxHost::log() const {
  std::lock_guard<std::mutex> guard(lock_);
  return log_;
}

std::vector<std::string> PilvoxHost::log_of(const std::string& kind) const {
  std::vector<std::string> texts;
  // Works on the copy log() returns, so the lock is not held during the search and lines added
  // meanwhile are not included.
  for (const std::string& line : log()) {
    // The first tab ends the kind, so the text itself may contain tabs.
    size_t tab = line.find('\t');
    if (line.substr(0, tab) == kind) texts.push_back(line.substr(tab + 1));
  }
  return texts;
}

bool PilvoxHost::logged(const std::string& kind, const std::string& text) const {
  auto texts = log_of(kind);
  // The whole text must be equal; a part of it does not match.
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void PilvoxHost::clear_log() {
  std::lock_guard<std::mutex> guard(lock_);
  log_.clear();
}
