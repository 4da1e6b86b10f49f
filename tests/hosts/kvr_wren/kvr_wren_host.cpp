// The stand-in Kvr-Wren host. Host data sits under one lock, which is never
// held while plug-in code runs: a plug-in's handler may call any service,
// from any thread, and the host's own calls into plug-ins may nest.
#include "tests/hosts/kvr_wren/kvr_wren_host.h"

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/gui.h"
#include "platform/host.h"
#include "platform/library.h"
#include "plugins/whw/include/whw_exports.h"

namespace {

constexpr uint32_t MAIN_MEMORY_SIZE = 0x110000;  // 1 MB + 64 KB
constexpr uint32_t PAGE_COUNT = MAIN_MEMORY_SIZE / MEMORY_PAGE_SIZE;
// Each periodic timer fires every 10 microseconds of emulated time, so a tick of 1000 would run
// its callback 100 times.
constexpr uint32_t PERIODIC_PERIOD_US = 10;
constexpr uint32_t STUB_SEGMENT = 0xFD80;
constexpr uint16_t STUB_AREA_START = 0x2000;  // free ROM space of segment FD80h
// Exclusive end. FD80h × 16 + 2800h is 100000h, so the 2 KB stub area stops exactly at 1 MB.
constexpr uint16_t STUB_AREA_END = 0x2800;
constexpr uint8_t OPCODE_INT = 0xCD;
constexpr uint8_t OPCODE_RET = 0xC3;
constexpr uint8_t MASTER_VECTOR_BASE = 0x08;
constexpr uint8_t SLAVE_VECTOR_BASE = 0x10;
// Plug-in ids start at 1, so this never equals a real owner.
constexpr int NO_PLUGIN = -1;

// Copied freely by value, since the library handle is a plain value and copying or dropping a
// record closes nothing. unload_plugin and the refusal path of kvr_host_load call library_close.
struct Plugin {
  std::string path;
  std::string name;  // file name
  LibraryHandle library = nullptr;
  int id = 0;
  // Published slots (byte offset in the HostBlock) it filled, and with what.
  std::vector<std::pair<size_t, uint32_t>> published;
};

// Slots through which plug-ins offer services to one another. note_published compares them around
// a call and drop_registrations empties them again, so a slot missing here would keep pointing
// into an unloaded plug-in.
constexpr size_t PUBLISHED_SLOTS[] = {
    offsetof(HostBlock, dip_switches),       offsetof(HostBlock, memory_switches),
    offsetof(HostBlock, fullscreen_query),   offsetof(HostBlock, fullscreen_table),
    offsetof(HostBlock, disk_service_table), offsetof(HostBlock, add_sound_stream),
    offsetof(HostBlock, screen),
};

// The slots have different pointer types, so the value is copied out as raw bytes. Four bytes are
// a whole slot only where pointers are 32 bits wide.
uint32_t slot_value(const HostBlock& block, size_t offset) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&block) + offset, sizeof value);
  return value;
}

// A registered function together with the plug-in that registered it. The owner tells call_plugin
// whom to run as, and drop_registrations what to remove.
template <typename Fn>
struct Owned {
  Fn fn = nullptr;
  int owner = NO_PLUGIN;
};

struct StatusItem {
  uint32_t id;
  std::string label;
  StatusActionFn action;
  StatusTextFn text;
  int owner;
};

// The size comes with the writer's registration. Saving and loading both pick entries by their
// writer, so a reader registered alone is never called.
struct StateEntry {
  uint32_t size = 0;
  StateWriterFn writer = nullptr;
  StateReaderFn reader = nullptr;
};

// One of each kind per plug-in: registering again replaces the earlier function.
struct Callbacks {
  HostCallbackFn reset = nullptr, bios_init = nullptr, exit = nullptr, tick = nullptr;
  HostKeyFn host_key = nullptr;
  StateEntry state;
};

// order counts registrations and settles ties, so two events due at the same microsecond fire in
// the order they were added.
struct TimedEvent {
  uint64_t due_us;
  uint64_t order;
  uint32_t id;
  TimedEventFn fn;
  int owner;
};

// The address in handle_slot identifies the timer, not the number stored there.
struct PeriodicTimer {
  uint32_t* handle_slot;
  PeriodicCallbackFn fn;
  uint64_t next_us;
  int owner;
};

struct RaisedLine {
  bool slave;
  uint32_t line;
};

// All state of the one host. Registers, memory and page cells are also reached without the lock,
// because plug-ins hold direct pointers to them through the HostBlock; the registration tables are
// read and changed under it.
struct Host {
  std::mutex lock;
  KvrHostOptions options;

  // Blocks the plug-ins see; their addresses stay put for the host's life.
  std::unique_ptr<HostBlock> block;
  MachineConfig config{};
  StatusTexts status_texts{};
  PicService pic{};
  SchedulerService scheduler{};
  CpuRegisterBlock regs{};
  ActionQueue actions{};
  // Its data pointer is published in the HostBlock, so it must not be resized after fill_block has
  // run.
  std::vector<uint8_t> memory;
  MemoryPageRecord pages[PAGE_COUNT]{};
  SwitchTable dip_switches{}, memory_switches{};
  // Row 0 holds the DIP switches, row 1 the memory switches.
  uint8_t switch_values[2][32]{};
  FullscreenQuery fullscreen_query{};
  FullscreenTable fullscreen_table{};
  uint32_t fullscreen_flag = 0;
  ScreenService screen{};

  std::vector<Plugin> plugins;
  int next_plugin_id = 1;
  std::map<int, Callbacks> callbacks;  // by plug-in id, in load order of ids
  Owned<PortOutFn> out_handlers[0x10000];
  Owned<PortOut16Fn> out16_handlers[0x10000];
  Owned<PortInFn> in_handlers[0x10000];
  std::map<uint32_t, Owned<BiosServiceFn>> bios;  // INT << 8 | AH
  int page_owner[PAGE_COUNT]{};
  std::vector<StatusItem> status_items;
  std::vector<TimedEvent> events;
  uint64_t event_order = 0;
  std::vector<PeriodicTimer> periodic;
  std::vector<RaisedLine> raised;
  std::vector<SoundStreamFn> sound_streams;

  uint64_t now_us = 0;
  uint64_t cpu_time = 0;
  // The emulated milliseconds already passed on to the virtual clock; follow_clock advances by the
  // difference only.
  uint32_t clock_ms_applied = 0;
  uint16_t next_stub = STUB_AREA_START;

  // A BIOS call waiting for its retry.
  bool pending = false;
  uint8_t pending_vector = 0;
  uint32_t pending_ticks = 0;
  uint32_t last_code = 0;

  std::vector<std::string> log;
  bool echo = false;
};

Host& host() {
  static Host* the_host = new Host();  // lives to the end of the process
  return *the_host;
}

// Which plug-in the calling thread is running (registrations belong to it).
thread_local int running_plugin = NO_PLUGIN;
thread_local std::string thread_name;
std::atomic<int> thread_count{0};
// Calls into plug-in code under way on this thread; raised lines are
// delivered when the outermost one returns.
thread_local int call_depth = 0;

// A thread without a name gets a number when it first logs, so the numbers follow first appearance
// in the log and not creation.
std::string this_thread_name() {
  if (thread_name.empty()) thread_name = "thread " + std::to_string(++thread_count);
  return thread_name;
}

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The caller must hold the lock. log_line takes it itself, and calling that one with the lock held
// would deadlock because std::mutex is not recursive. A line is kind, thread and text, with tabs
// between.
void log_line_locked(Host& h, const std::string& kind, const std::string& text) {
  std::string line = kind + "\t" + this_thread_name() + "\t" + text;
  h.log.push_back(line);
  if (h.echo) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

void log_line(const std::string& kind, const std::string& text) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  log_line_locked(h, kind, text);
}

void deliver_raised_lines();

// Runs plug-in code as the given plug-in, with the host's lock free.
template <typename Call>
auto call_plugin(int owner, Call&& call) {
  // The destructor does the clean-up, so one template serves calls with and without a result.
  // Putting the saved id back lets a nested call into another plug-in return to the right owner.
  struct Scope {
    int saved;
    explicit Scope(int owner) : saved(running_plugin) {
      running_plugin = owner;
      ++call_depth;
    }
    ~Scope() {
      running_plugin = saved;
      // Lines are delivered only once the depth is back at zero, so a service is never entered in
      // the middle of the handler that raised its line.
      if (--call_depth == 0) deliver_raised_lines();
    }
  } scope(owner);
  return call();
}

// ---- memory ----

bool in_memory(uint32_t address, uint32_t size) {
  // The size is compared with the room left, as address + size could wrap around. At 10FFFFh one
  // byte is left, so size 1 passes and size 2 does not.
  return address < MAIN_MEMORY_SIZE && size <= MAIN_MEMORY_SIZE - address;
}

// Has no range check: callers ask in_memory first.
MemoryPageRecord& page_of(uint32_t address) { return host().pages[address / MEMORY_PAGE_SIZE]; }

// Cells are read at each access: a plug-in that swaps them changes the
// page's behaviour from the next access on.
template <typename Fn>
Fn cell(Fn* slot) {
  // Pairs with the release stores in svc_map_memory_page. Callers load a cell once into a local,
  // so the pointer they test is the one they call even if it is swapped in between.
  return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

// An address outside memory reads as FFh. The page's handler runs under the identity of whoever
// made the access, so anything it registers belongs to that plug-in and not to the page's owner.
uint8_t WHW_CALL svc_read8(uint32_t address) {
  if (!in_memory(address, 1)) return 0xFF;
  if (MemRead8Fn fn = cell(&page_of(address).read8)) return call_plugin(running_plugin, [&] { return fn(address); });
  return host().memory[address];
}

void WHW_CALL svc_write8(uint32_t address, uint8_t value) {
  if (!in_memory(address, 1)) return;
  if (MemWrite8Fn fn = cell(&page_of(address).write8)) {
    call_plugin(running_plugin, [&] { fn(address, value); });
    return;
  }
  host().memory[address] = value;
}

// The next page may have other handlers, so an access that crosses the border must be split
// instead of going whole to the first page's wide handler.
bool same_page(uint32_t address, uint32_t size) {
  return address / MEMORY_PAGE_SIZE == (address + size - 1) / MEMORY_PAGE_SIZE;
}

// Tries the 16-bit cell, then plain memory if the page has no byte handler either, then two byte
// reads. The last way also covers page borders and the end of memory: at 10FFFFh the low byte is
// read normally and the high byte is FFh.
uint16_t WHW_CALL svc_read16(uint32_t address) {
  if (in_memory(address, 2) && same_page(address, 2)) {
    if (MemRead16Fn fn = cell(&page_of(address).read16))
      return call_plugin(running_plugin, [&] { return fn(address); });
    if (!cell(&page_of(address).read8)) {
      const uint8_t* m = host().memory.data() + address;
      return static_cast<uint16_t>(m[0] | m[1] << 8);
    }
  }
  return static_cast<uint16_t>(svc_read8(address) | svc_read8(address + 1) << 8);
}

// Without a 32-bit cell the value is built from two 16-bit reads, low half first, and each half
// chooses its own way again.
uint32_t WHW_CALL svc_read32(uint32_t address) {
  if (in_memory(address, 4) && same_page(address, 4)) {
    if (MemRead32Fn fn = cell(&page_of(address).read32))
      return call_plugin(running_plugin, [&] { return fn(address); });
  }
  return svc_read16(address) | static_cast<uint32_t>(svc_read16(address + 2)) << 16;
}

// Falls back to two byte writes, low byte first. A byte that lands outside memory is dropped by
// svc_write8 while the other is still stored.
void WHW_CALL svc_write16(uint32_t address, uint16_t value) {
  if (in_memory(address, 2) && same_page(address, 2)) {
    if (MemWrite16Fn fn = cell(&page_of(address).write16)) {
      call_plugin(running_plugin, [&] { fn(address, value); });
      return;
    }
  }
  svc_write8(address, static_cast<uint8_t>(value));
  svc_write8(address + 1, static_cast<uint8_t>(value >> 8));
}

void WHW_CALL svc_write32(uint32_t address, uint32_t value) {
  if (in_memory(address, 4) && same_page(address, 4)) {
    if (MemWrite32Fn fn = cell(&page_of(address).write32)) {
      call_plugin(running_plugin, [&] { fn(address, value); });
      return;
    }
  }
  svc_write16(address, static_cast<uint16_t>(value));
  svc_write16(address + 2, static_cast<uint16_t>(value >> 16));
}

// Real-mode segment forms: segment × 16 + offset, not wrapped at 1 MB.
uint32_t linear(uint32_t segment, uint32_t offset) { return (segment & 0xFFFF) * 16 + offset; }

// The highest form, FFFFh:FFFFh, is 10FFEFh and still lies inside main memory, so the area above 1
// MB is reachable this way.
uint8_t WHW_CALL svc_read8_seg(uint32_t segment, uint32_t offset) { return svc_read8(linear(segment, offset)); }
uint16_t WHW_CALL svc_read16_seg(uint32_t segment, uint32_t offset) { return svc_read16(linear(segment, offset)); }
uint32_t WHW_CALL svc_read32_seg(uint32_t segment, uint32_t offset) { return svc_read32(linear(segment, offset)); }
void WHW_CALL svc_write8_seg(uint32_t segment, uint32_t offset, uint8_t value) {
  svc_write8(linear(segment, offset), value);
}
void WHW_CALL svc_write16_seg(uint32_t segment, uint32_t offset, uint16_t value) {
  svc_write16(linear(segment, offset), value);
}
void WHW_CALL svc_write32_seg(uint32_t segment, uint32_t offset, uint32_t value) {
  svc_write32(linear(segment, offset), value);
}

MemoryPageRecord* WHW_CALL svc_map_memory_page(uint32_t kind, uint32_t address_high, uint32_t scratch, uint32_t page,
                                               uint32_t zero1, uint32_t zero2, MemRead8Fn read8, MemRead16Fn read16,
                                               MemRead32Fn read32, MemWrite8Fn write8, MemWrite16Fn write16,
                                               MemWrite32Fn write32) {
  (void)kind, (void)address_high, (void)scratch, (void)zero1, (void)zero2;
  Host& h = host();
  if (page >= PAGE_COUNT) return nullptr;
  MemoryPageRecord& record = h.pages[page];
  // Six null handlers mean a question: the record comes back unchanged. This call therefore cannot
  // clear a page; a plug-in changes single cells through the record it was given.
  bool query = !read8 && !read16 && !read32 && !write8 && !write16 && !write32;
  if (!query) {
    std::lock_guard<std::mutex> guard(h.lock);
    // Each cell is stored atomically because memory accesses read them without the lock. The six
    // are not swapped as a unit, so an access on another thread may meet some old and some new
    // handlers.
    __atomic_store_n(&record.read8, read8, __ATOMIC_RELEASE);
    __atomic_store_n(&record.read16, read16, __ATOMIC_RELEASE);
    __atomic_store_n(&record.read32, read32, __ATOMIC_RELEASE);
    __atomic_store_n(&record.write8, write8, __ATOMIC_RELEASE);
    __atomic_store_n(&record.write16, write16, __ATOMIC_RELEASE);
    __atomic_store_n(&record.write32, write32, __ATOMIC_RELEASE);
    // The page has one owner for all six cells, the plug-in that mapped it last.
    h.page_owner[page] = running_plugin;
  }
  return &record;
}

// ---- ports and BIOS registrations ----

void WHW_CALL svc_set_out_handler(uint32_t port, PortOutFn handler) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  // Ports are masked to 16 bits and the last registration wins. A null handler leaves the port as
  // if nobody had registered it, since callers test the function first.
  h.out_handlers[port & 0xFFFF] = {handler, running_plugin};
}

void WHW_CALL svc_set_out_handler16(uint32_t port, PortOut16Fn handler) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.out16_handlers[port & 0xFFFF] = {handler, running_plugin};
}

void WHW_CALL svc_set_in_handler(uint32_t port, PortInFn handler) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.in_handlers[port & 0xFFFF] = {handler, running_plugin};
}

void WHW_CALL svc_set_bios_handler(uint32_t int_number, uint32_t ah, BiosServiceFn service) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  // The interrupt and AH share one key: INT 1Bh with AH=06h is stored under 1B06h.
  h.bios[(int_number & 0xFF) << 8 | (ah & 0xFF)] = {service, running_plugin};
}

void WHW_CALL svc_add_status_item(uint32_t id, const char* label, StatusActionFn action, StatusTextFn text) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.status_items.push_back({id, label ? label : "", action, text, running_plugin});
}

// ---- callbacks ----

Callbacks& callbacks_of_running(Host& h) { return h.callbacks[running_plugin]; }

// Defines registration functions that differ only in the field they set. They find their entry
// through running_plugin, so they must be called from inside call_plugin on the same thread to be
// credited to the right plug-in.
#define KVR_ON(name, field)                                \
  void WHW_CALL name(HostCallbackFn callback) {            \
    Host& h = host();                                      \
    std::lock_guard<std::mutex> guard(h.lock);             \
    callbacks_of_running(h).field = callback;              \
  }
KVR_ON(svc_on_reset, reset)
KVR_ON(svc_on_bios_init, bios_init)
KVR_ON(svc_on_exit, exit)
KVR_ON(svc_on_tick, tick)
#undef KVR_ON

void WHW_CALL svc_on_host_key(HostKeyFn callback) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  callbacks_of_running(h).host_key = callback;
}

// The size is fixed here: kvr_host_save allocates a zeroed blob of that many bytes for the writer,
// and kvr_host_load_state demands the same number back.
void WHW_CALL svc_on_state_save(uint32_t size, StateWriterFn writer) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  callbacks_of_running(h).state.size = size;
  callbacks_of_running(h).state.writer = writer;
}

void WHW_CALL svc_on_state_load(StateReaderFn reader) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  callbacks_of_running(h).state.reader = reader;
}

// ---- time ----

uint32_t WHW_CALL svc_periodic_timer(uint32_t* handle_slot, uint32_t command, uint32_t one,
                                     PeriodicCallbackFn callback) {
  (void)one;
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  // Timers are matched by the address of the caller's handle variable, so the same address must be
  // passed to start and to stop.
  auto same = [&](const PeriodicTimer& t) { return t.handle_slot == handle_slot; };
  if (command == PERIODIC_STOP) {
    std::erase_if(h.periodic, same);
    log_line_locked(h, "event", "periodic stop");
    return 1;
  }
  if (command != PERIODIC_START_1 && command != PERIODIC_START_0 && command != PERIODIC_START_3) return 0;
  // Starting a timer that already runs changes nothing, neither its callback nor its phase, yet
  // still reports success.
  if (std::none_of(h.periodic.begin(), h.periodic.end(), same)) {
    h.periodic.push_back({handle_slot, callback, h.now_us + PERIODIC_PERIOD_US, running_plugin});
    // The number is at least 1, so the caller's variable reads as non-zero once started. The host
    // never looks at it again.
    if (handle_slot) *handle_slot = static_cast<uint32_t>(h.periodic.size());
    log_line_locked(h, "event", "periodic start");
  }
  return 1;
}

// The delay counts from the emulated now, which advance_to sets to the due time of the event being
// fired. An event due at 1000 that adds itself again with 500 is due at 1500, with no drift, and
// still fires in the same advance if the target is 2000.
void WHW_CALL svc_add_timed_event(uint32_t id, uint32_t delay_us, TimedEventFn event) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.events.push_back({h.now_us + delay_us, h.event_order++, id, event, running_plugin});
  log_line_locked(h, "event", "add " + std::to_string(id) + " +" + std::to_string(delay_us) + "us");
}

void WHW_CALL svc_charge_cpu_time(uint32_t amount) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.cpu_time += amount;
}

// The virtual millisecond clock follows emulated time.
void follow_clock(Host& h) {
  if (!h.options.follow_virtual_clock || !host_clock_is_virtual()) return;
  // The total is rounded, not each step, so fractions are not lost: four steps of 300 microseconds
  // give 0, 0, 0 and then 1 millisecond.
  uint32_t ms = static_cast<uint32_t>(h.now_us / 1000);
  host_advance_clock(ms - h.clock_ms_applied);
  h.clock_ms_applied = ms;
}

// Runs the events and periodic callbacks due up to target, in time order
// (events registered first go first at the same time).
void advance_to(uint64_t target) {
  Host& h = host();
  for (;;) {
    // The lock is taken anew in every round and the earliest entries are searched again, because
    // the callback just run may have added or stopped some.
    std::unique_lock<std::mutex> guard(h.lock);
    auto event = std::min_element(h.events.begin(), h.events.end(), [](const TimedEvent& a, const TimedEvent& b) {
      return a.due_us != b.due_us ? a.due_us < b.due_us : a.order < b.order;
    });
    auto timer = std::min_element(h.periodic.begin(), h.periodic.end(),
                                  [](const PeriodicTimer& a, const PeriodicTimer& b) { return a.next_us < b.next_us; });
    bool have_event = event != h.events.end() && event->due_us <= target;
    bool have_timer = timer != h.periodic.end() && timer->next_us <= target;
    if (!have_event && !have_timer) break;
    // At equal times the event goes before the periodic timer.
    if (have_event && (!have_timer || event->due_us <= timer->next_us)) {
      // Copied and erased before the call: the callback may add events, which can move the
      // vector's storage, and the event must not be found a second time.
      TimedEvent due = *event;
      h.events.erase(event);
      h.now_us = due.due_us;
      follow_clock(h);
      log_line_locked(h, "event", "fire " + std::to_string(due.id) + " @" + std::to_string(due.due_us));
      guard.unlock();
      call_plugin(due.owner, [&] { due.fn(due.id); });
    } else {
      h.now_us = timer->next_us;
      // The next time is set before the lock is released, because the timer may be gone after its
      // callback. It counts from the due time, which keeps the 10 microsecond grid even when the
      // target is far ahead.
      timer->next_us += PERIODIC_PERIOD_US;
      follow_clock(h);
      PeriodicCallbackFn fn = timer->fn;
      int owner = timer->owner;
      guard.unlock();
      call_plugin(owner, [&] { fn(); });
    }
  }
  std::lock_guard<std::mutex> guard(h.lock);
  // Time moves on to the target even if nothing was due, and never backwards.
  h.now_us = std::max(h.now_us, target);
  follow_clock(h);
}

// ---- interrupts, BIOS, stubs ----

void WHW_CALL svc_raise_master_irq(uint32_t line) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.raised.push_back({false, line & 7});
  log_line_locked(h, "irq", "master " + std::to_string(line & 7) + " @" + std::to_string(h.now_us));
}

void WHW_CALL svc_raise_slave_irq(uint32_t line) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.raised.push_back({true, line & 7});
  log_line_locked(h, "irq", "slave " + std::to_string(line & 7) + " @" + std::to_string(h.now_us));
}

void WHW_CALL svc_bios_wait() {}

uint16_t WHW_CALL svc_place_rom_stub(const uint8_t* code, uint32_t length) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  // Stubs are placed one after another, and their room is given back only by kvr_host_start, not
  // by unloading a plug-in.
  if (!code || length > static_cast<uint32_t>(STUB_AREA_END - h.next_stub)) {
    log_line_locked(h, "stub", "no room");
    // 0 can stand for failure because valid offsets begin at 2000h.
    return 0;
  }
  uint16_t offset = h.next_stub;
  std::memcpy(h.memory.data() + linear(STUB_SEGMENT, offset), code, length);
  h.next_stub = static_cast<uint16_t>(h.next_stub + length);
  log_line_locked(h, "stub", "placed " + hex(offset, 4) + " length " + std::to_string(length));
  return offset;
}

void WHW_CALL svc_show_message(const char* text) { log_line("message", text ? text : ""); }

// Returns a copy, so the service can be called after the lock is released.
Owned<BiosServiceFn> bios_service(uint8_t vector, uint8_t ah) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.bios.find(static_cast<uint32_t>(vector) << 8 | ah);
  return it == h.bios.end() ? Owned<BiosServiceFn>{} : it->second;
}

std::string register_text(const CpuRegisterBlock& r) {
  return "AX=" + hex(r.u16(CPU_AX), 4) + " BX=" + hex(r.u16(CPU_BX), 4) + " CX=" + hex(r.u16(CPU_CX), 4) +
         " DX=" + hex(r.u16(CPU_DX), 4) + " FLAGS=" + hex(r.u16(CPU_FLAGS), 4);
}

// ran is false when no service is registered for the vector and AH; the other fields then mean
// nothing. retry is set when the service queued ACTION_RETRY.
struct ServiceOutcome {
  bool ran = false;
  bool retry = false;
  uint32_t code = 0;
};

void run_stub(uint16_t offset);

// One invocation of a service on the host's registers, then the actions it
// queued: stubs run, a retry is reported to the caller.
ServiceOutcome run_service(uint8_t vector) {
  Host& h = host();
  ServiceOutcome outcome;
  // AH is read before the call, since the service may put its result there.
  uint8_t ah = h.regs.u8(CPU_AH);
  Owned<BiosServiceFn> service = bios_service(vector, ah);
  if (!service.fn) return outcome;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    // Drops what an earlier service left, so that only this one's actions are carried out.
    h.actions.count = 0;
  }
  outcome.ran = true;
  outcome.code = call_plugin(service.owner, [&] { return service.fn(); });
  std::vector<ActionEntry> queued;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    // The entries are copied before any is acted on, because a stub runs another service and that
    // clears the shared queue. Plug-ins write count themselves, so it is capped at the size of the
    // table.
    queued.assign(h.actions.entries, h.actions.entries + std::min(h.actions.count, ACTION_QUEUE_ENTRIES));
    h.actions.count = 0;
  }
  for (const ActionEntry& action : queued) {
    if (action.code == ACTION_RETRY) {
      outcome.retry = true;
    } else if (action.code == ACTION_CALL_STUB) {
      run_stub(action.operand);
    } else {
      log_line("status", "unknown action " + std::to_string(action.code));
    }
  }
  // The flags are read after the stubs have run. The outer service's code then decides the carry
  // flag, over whatever a stub's service did to it; a code not listed here leaves the flags alone.
  uint16_t flags = h.regs.u16(CPU_FLAGS);
  if (outcome.code == BIOS_DONE_CF_CLEAR) h.regs.set_u16(CPU_FLAGS, flags & ~FLAG_CF);
  if (outcome.code == BIOS_DONE_CF_SET || outcome.code == BIOS_DONE_CF_SET_TOO)
    h.regs.set_u16(CPU_FLAGS, flags | FLAG_CF);
  return outcome;
}

// A stub "CD nn C3" stands for the INT nn it holds.
void run_stub(uint16_t offset) {
  Host& h = host();
  uint32_t at = linear(STUB_SEGMENT, offset);
  // Needs no range check: even offset FFFFh gives 10D7FFh, well inside main memory.
  uint8_t code[3] = {h.memory[at], h.memory[at + 1], h.memory[at + 2]};
  if (code[0] != OPCODE_INT || code[2] != OPCODE_RET) {
    log_line("stub", "call " + hex(offset, 4) + " not a stub");
    return;
  }
  log_line("stub", "call " + hex(offset, 4) + " int " + hex(code[1], 2));
  // The nested service is chosen by the AH of this moment, and its register changes stay visible
  // to the interrupted caller.
  ServiceOutcome outcome = run_service(code[1]);
  if (!outcome.ran) log_line("stub", "int " + hex(code[1], 2) + " has no service");
}

// A raised line reaches its vector's service on a copy of the registers:
// the interrupted call's registers and the actions it queued come back
// unchanged.
void deliver_raised_lines() {
  Host& h = host();
  for (;;) {
    RaisedLine line;
    {
      std::lock_guard<std::mutex> guard(h.lock);
      if (h.raised.empty()) return;
      // Oldest first. The loop goes on until the queue is empty, so lines raised by a service
      // during delivery are handled here too.
      line = h.raised.front();
      h.raised.erase(h.raised.begin());
    }
    uint8_t vector = static_cast<uint8_t>((line.slave ? SLAVE_VECTOR_BASE : MASTER_VECTOR_BASE) + line.line);
    // The interrupted call's queued actions are its own: the line's
    // service starts from an empty queue and leaves the call's as it was.
    CpuRegisterBlock saved = h.regs;
    ActionQueue saved_actions;
    {
      std::lock_guard<std::mutex> guard(h.lock);
      saved_actions = h.actions;
    }
    // Without this the service's own call_plugin would bring the depth back to zero and start a
    // second delivery inside this one, nesting deeper with each raised line.
    ++call_depth;  // lines raised by the service wait for this loop
    ServiceOutcome outcome = run_service(vector);
    --call_depth;
    h.regs = saved;
    {
      std::lock_guard<std::mutex> guard(h.lock);
      h.actions = saved_actions;
    }
    // Only whether a service ran matters here: a retry it asked for is not followed up, unlike in
    // kvr_host_int.
    log_line("int", hex(vector, 2) + (outcome.ran ? "" : " no service"));
  }
}

void log_bios_result(uint8_t vector, const ServiceOutcome& outcome) {
  Host& h = host();
  log_line("bios", "INT " + hex(vector, 2) + " -> " + hex(outcome.code, 4) + " " + register_text(h.regs));
}

// Calls a pending service again; true when it is done.
bool retry_pending() {
  Host& h = host();
  // The service is looked up again by the current AH, so one that asks for a retry must leave AH
  // as the caller set it.
  ServiceOutcome outcome = run_service(h.pending_vector);
  if (outcome.retry) {
    ++h.pending_ticks;
    return false;
  }
  h.pending = false;
  // Kept for kvr_host_int, which is waiting in its loop and sees only that pending has ended.
  h.last_code = outcome.code;
  log_bios_result(h.pending_vector, outcome);
  return true;
}

// The order within a tick is fixed: timed events first, then the tick callbacks, then one try of
// the pending BIOS call, which can therefore see what both have done.
void tick_once() {
  Host& h = host();
  uint64_t target;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    target = h.now_us + h.options.tick_us;
  }
  advance_to(target);
  std::vector<std::pair<int, HostCallbackFn>> ticks;
  {
    // The callbacks are collected under the lock and called without it, as they may register or
    // remove things themselves.
    std::lock_guard<std::mutex> guard(h.lock);
    for (auto& [id, c] : h.callbacks)
      if (c.tick) ticks.push_back({id, c.tick});
  }
  for (auto& [id, fn] : ticks) call_plugin(id, [&] { fn(); });
  if (h.pending) retry_pending();
}

// ---- peers the host itself publishes ----

uint8_t WHW_CALL peer_dip_read(uint32_t index) { return host().switch_values[0][index & 31]; }
// The index wraps at 32, so 32 addresses switch 0 again and the array is never overrun.
void WHW_CALL peer_dip_write(uint32_t index, uint8_t value) { host().switch_values[0][index & 31] = value; }
uint8_t WHW_CALL peer_memory_switch_read(uint32_t index) { return host().switch_values[1][index & 31]; }
void WHW_CALL peer_memory_switch_write(uint32_t index, uint8_t value) { host().switch_values[1][index & 31] = value; }
uint32_t WHW_CALL peer_is_full() { return host().fullscreen_flag; }
void WHW_CALL peer_redraw() { log_line("status", "redraw"); }
uint32_t WHW_CALL peer_input_state() { return 0; }
// This flag is the one peer_is_full returns and the fullscreen table points at, so the peers agree
// at once.
void WHW_CALL peer_set_full_screen(uint32_t on) { host().fullscreen_flag = on ? 1 : 0; }

uint32_t WHW_CALL host_add_sound_stream(SoundStreamFn stream) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.sound_streams.push_back(stream);
  return 1;
}

// Publishes pointers to members of Host, so options and memory must be set up before. The caller
// holds the lock.
void fill_block(Host& h) {
  HostBlock& b = *h.block;
  h.config.no_bios = h.options.no_bios ? 1 : 0;
  h.config.main_window = h.options.main_window;
  std::snprintf(h.config.base_directory, sizeof h.config.base_directory, "%s", h.options.base_directory.c_str());
  b.machine_config = &h.config;
  b.status_texts = &h.status_texts;
  b.add_status_item = svc_add_status_item;
  b.set_out_handler = svc_set_out_handler;
  b.set_out_handler16 = svc_set_out_handler16;
  b.set_in_handler = svc_set_in_handler;
  b.map_memory_page = svc_map_memory_page;
  b.set_bios_handler = svc_set_bios_handler;
  b.on_reset = svc_on_reset;
  b.on_bios_init = svc_on_bios_init;
  b.on_state_save = svc_on_state_save;
  b.on_state_load = svc_on_state_load;
  b.on_exit = svc_on_exit;
  b.on_tick = svc_on_tick;
  b.periodic_timer = svc_periodic_timer;
  b.on_host_key = svc_on_host_key;
  b.bios_wait = svc_bios_wait;
  b.read8_seg = svc_read8_seg;
  b.read16_seg = svc_read16_seg;
  b.read32_seg = svc_read32_seg;
  b.write8_seg = svc_write8_seg;
  b.write16_seg = svc_write16_seg;
  b.write32_seg = svc_write32_seg;
  b.read8 = svc_read8;
  b.read16 = svc_read16;
  b.read32 = svc_read32;
  b.write8 = svc_write8;
  b.write16 = svc_write16;
  b.write32 = svc_write32;
  h.pic.raise_master_irq = svc_raise_master_irq;
  h.pic.raise_slave_irq = svc_raise_slave_irq;
  b.pic = &h.pic;
  b.cpu_regs = &h.regs;
  b.action_queue = &h.actions;
  b.main_memory = h.memory.data();
  b.place_rom_stub = svc_place_rom_stub;
  b.show_message = svc_show_message;
  h.scheduler.add_timed_event = svc_add_timed_event;
  h.scheduler.charge_cpu_time = svc_charge_cpu_time;
  // A null scheduler shows plug-ins a host without that service.
  b.scheduler = h.options.scheduler ? &h.scheduler : nullptr;
  // Without this option these slots stay null, free for plug-ins to fill. The host's own values
  // are written before any plug-in is called, so note_published does not take them for a
  // plug-in's.
  if (h.options.peers) {
    h.dip_switches = {peer_dip_read, peer_dip_write};
    h.memory_switches = {peer_memory_switch_read, peer_memory_switch_write};
    h.fullscreen_query = {peer_is_full, peer_redraw};
    h.fullscreen_table = {};
    h.fullscreen_table.full = &h.fullscreen_flag;
    h.fullscreen_table.redraw = peer_redraw;
    h.screen = {peer_input_state, peer_set_full_screen};
    b.dip_switches = &h.dip_switches;
    b.memory_switches = &h.memory_switches;
    b.fullscreen_query = &h.fullscreen_query;
    b.fullscreen_table = &h.fullscreen_table;
    b.screen = &h.screen;
  }
  if (h.options.sound_streams) b.add_sound_stream = host_add_sound_stream;
}

// Forgets everything the plug-in registered: nothing may call into it once
// it is unmapped.
void drop_registrations(Host& h, int id) {
  // The caller holds the lock, and this must come before library_close: a handler left in a table
  // would point into unmapped code.
  for (auto& handler : h.out_handlers)
    if (handler.owner == id) handler = {};
  for (auto& handler : h.out16_handlers)
    if (handler.owner == id) handler = {};
  for (auto& handler : h.in_handlers)
    if (handler.owner == id) handler = {};
  std::erase_if(h.bios, [&](const auto& entry) { return entry.second.owner == id; });
  for (uint32_t page = 0; page < PAGE_COUNT; ++page)
    if (h.page_owner[page] == id) {
      // Empty cells turn the page back into plain memory.
      h.pages[page] = {};
      h.page_owner[page] = NO_PLUGIN;
    }
  std::erase_if(h.status_items, [&](const StatusItem& item) { return item.owner == id; });
  std::erase_if(h.events, [&](const TimedEvent& e) { return e.owner == id; });
  std::erase_if(h.periodic, [&](const PeriodicTimer& t) { return t.owner == id; });
  h.callbacks.erase(id);
  // A published slot it filled and nobody changed since goes back to empty.
  for (const Plugin& plugin : h.plugins) {
    if (plugin.id != id) continue;
    // Comparing the value protects a later publisher: if another plug-in has put its own table in
    // the slot, that one stays.
    for (auto [offset, value] : plugin.published)
      if (slot_value(*h.block, offset) == value)
        std::memset(reinterpret_cast<uint8_t*>(h.block.get()) + offset, 0, sizeof(uint32_t));
  }
}

// Notes which published slots a call into the plug-in filled.
template <typename Call>
auto note_published(int id, Call&& call) {
  Host& h = host();
  // The slots are plain fields that plug-ins write directly, so the only way to learn who filled
  // one is to compare before and after the call. Writing the value that was already there goes
  // unnoticed.
  uint32_t before[std::size(PUBLISHED_SLOTS)];
  for (size_t i = 0; i < std::size(PUBLISHED_SLOTS); ++i) before[i] = slot_value(*h.block, PUBLISHED_SLOTS[i]);
  // The lock is free here because the call runs plug-in code; it is taken only to record the
  // differences.
  auto result = call();
  std::lock_guard<std::mutex> guard(h.lock);
  for (Plugin& plugin : h.plugins) {
    if (plugin.id != id) continue;
    for (size_t i = 0; i < std::size(PUBLISHED_SLOTS); ++i) {
      uint32_t now = slot_value(*h.block, PUBLISHED_SLOTS[i]);
      if (now != before[i]) plugin.published.push_back({PUBLISHED_SLOTS[i], now});
    }
  }
  return result;
}

// Does not run the exit callback; callers do that beforehand. The record is copied first because
// it is erased from the list while its handle and name are still needed.
void unload_plugin(size_t index) {
  Host& h = host();
  Plugin plugin;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    plugin = h.plugins[index];
    drop_registrations(h, plugin.id);
    h.plugins.erase(h.plugins.begin() + static_cast<long>(index));
  }
  // Closed after the lock is released, since unmapping a library can run its destructors and those
  // may call host services.
  library_close(plugin.library);
  log_line("load", "unloaded " + plugin.name);
}

template <typename Fn>
Fn export_of(const Plugin& plugin, const char* name) {
  return reinterpret_cast<Fn>(library_symbol(plugin.library, name));
}

// By its file name or path; or by the name without ".whw" in any case
// ("DISK" is disk.whw).
const Plugin* find_plugin(Host& h, const std::string& name) {
  // The caller must hold the lock, and for as long as it uses the result, which points into the
  // plug-in list and dies when that changes.
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // Exact names are tried over the whole list first, so a plug-in matching exactly wins over an
  // earlier one that matches only without regard to case.
  for (const Plugin& p : h.plugins)
    if (p.name == name || p.path == name) return &p;
  for (const Plugin& p : h.plugins)
    if (lower(p.name) == lower(name) + ".whw") return &p;
  return nullptr;
}

// Works from a copy of the list, in order of plug-in id and hence of loading. A callback
// registered while this runs is not called until the next time.
void run_callbacks(HostCallbackFn Callbacks::*field) {
  Host& h = host();
  std::vector<std::pair<int, HostCallbackFn>> calls;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    for (auto& [id, c] : h.callbacks)
      if (c.*field) calls.push_back({id, c.*field});
  }
  for (auto& [id, fn] : calls) call_plugin(id, [&] { fn(); });
}

}  // namespace

// Brings the host back to an empty state. Loaded plug-ins are not unloaded here, which is the work
// of kvr_host_stop; ids go on counting, and the echo setting is kept.
void kvr_host_start(const KvrHostOptions& options) {
  Host& h = host();
  std::lock_guard<std::mutex> guard(h.lock);
  h.options = options;
  h.block = std::make_unique<HostBlock>();
  std::memset(h.block.get(), 0, sizeof(HostBlock));
  h.config = {};
  h.status_texts = {};
  h.regs = {};
  h.actions = {};
  h.memory.assign(MAIN_MEMORY_SIZE, 0);
  for (auto& page : h.pages) page = {};
  std::fill(std::begin(h.page_owner), std::end(h.page_owner), NO_PLUGIN);
  std::fill(std::begin(h.out_handlers), std::end(h.out_handlers), Owned<PortOutFn>{});
  std::fill(std::begin(h.out16_handlers), std::end(h.out16_handlers), Owned<PortOut16Fn>{});
  std::fill(std::begin(h.in_handlers), std::end(h.in_handlers), Owned<PortInFn>{});
  h.bios.clear();
  h.callbacks.clear();
  h.status_items.clear();
  h.events.clear();
  h.periodic.clear();
  h.raised.clear();
  h.sound_streams.clear();
  h.now_us = 0;
  h.cpu_time = 0;
  h.clock_ms_applied = 0;
  h.next_stub = STUB_AREA_START;
  h.pending = false;
  h.log.clear();
  // The virtual clock restarts at 0 to agree with clock_ms_applied, from which follow_clock works
  // out its differences.
  if (host_clock_is_virtual() && options.follow_virtual_clock) host_use_virtual_clock(0);
  // Comes last because it publishes the address of the memory allocated above and reads the new
  // options.
  fill_block(h);
}

void kvr_host_stop() {
  // All exit callbacks run while every plug-in is still mapped, so one may still use a table that
  // another published.
  run_callbacks(&Callbacks::exit);
  for (;;) {
    size_t count;
    {
      std::lock_guard<std::mutex> guard(host().lock);
      count = host().plugins.size();
    }
    if (count == 0) return;
    // The last loaded goes first, so a plug-in outlives those loaded after it, which may depend on
    // it.
    unload_plugin(count - 1);
  }
}

bool kvr_host_load(const std::string& path) {
  Host& h = host();
  Plugin plugin;
  plugin.path = path;
  size_t slash = path.rfind('/');
  plugin.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The host names its plug-ins with their folder.
  plugin.library = library_open(path.find('/') == std::string::npos ? "./" + path : path, nullptr);
  if (!plugin.library) {
    log_line("load", "cannot load " + path);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(h.lock);
    // The record and its callbacks entry exist before any plug-in code runs, so whatever it
    // registers from its first call on has an owner to be dropped by.
    plugin.id = h.next_plugin_id++;
    h.plugins.push_back(plugin);
    h.callbacks[plugin.id];
  }
  // SetPath is optional and comes before DeviceEntry, so the plug-in knows its settings path when
  // it starts.
  if (auto set_path = export_of<SetPathFn>(plugin, "SetPath"))
    call_plugin(plugin.id, [&] { return set_path(h.options.ini_path.c_str()); });
  auto entry = export_of<DeviceEntryFn>(plugin, "DeviceEntry");
  // A library without DeviceEntry counts as refused, the same as one that returns 0.
  int accepted =
      entry ? note_published(plugin.id, [&] { return call_plugin(plugin.id, [&] { return entry(h.block.get()); }); })
            : 0;
  if (!accepted) {
    log_line("load", "refused " + plugin.name);
    std::lock_guard<std::mutex> guard(h.lock);
    // Even a refused plug-in may already have registered handlers, so these are dropped before the
    // library is closed below. It is searched by id because the list was unlocked in between.
    for (size_t i = 0; i < h.plugins.size(); ++i)
      if (h.plugins[i].id == plugin.id) {
        drop_registrations(h, plugin.id);
        h.plugins.erase(h.plugins.begin() + static_cast<long>(i));
        break;
      }
  }
  if (!accepted) {
    library_close(plugin.library);
    return false;
  }
  log_line("load", "loaded " + plugin.name);
  return true;
}

// A second round after loading, in which a plug-in can find the slots filled by ones loaded later
// than itself. The result of DeviceConect is not used.
void kvr_host_connect() {
  Host& h = host();
  std::vector<Plugin> plugins;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    plugins = h.plugins;
  }
  for (const Plugin& p : plugins)
    if (auto connect = export_of<DeviceConectFn>(p, "DeviceConect"))
      note_published(p.id, [&] { return call_plugin(p.id, [&] { return connect(h.block.get()); }); });
}

void kvr_host_reset() {
  {
    Host& h = host();
    std::lock_guard<std::mutex> guard(h.lock);
    // A BIOS call still waiting for its retry is abandoned, so the next tick does not resume it
    // after the reset.
    h.pending = false;
  }
  // Every reset callback runs before the first bios_init callback, so the latter find all plug-ins
  // already reset.
  run_callbacks(&Callbacks::reset);
  run_callbacks(&Callbacks::bios_init);
}

bool kvr_host_unload(const std::string& name) {
  Host& h = host();
  int id = NO_PLUGIN;
  HostCallbackFn exit = nullptr;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    const Plugin* plugin = find_plugin(h, name);
    if (!plugin) return false;
    id = plugin->id;
    // Copied out because the callback has to run without the lock. The other plug-ins' exit
    // callbacks are not touched.
    exit = h.callbacks[id].exit;
  }
  if (exit) call_plugin(id, [&] { exit(); });
  // The position is looked up afresh, as the exit callback ran with the lock free and the list may
  // have shifted.
  size_t index = 0;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    while (index < h.plugins.size() && h.plugins[index].id != id) ++index;
  }
  unload_plugin(index);
  return true;
}

int kvr_host_plugin_count() {
  std::lock_guard<std::mutex> guard(host().lock);
  return static_cast<int>(host().plugins.size());
}

void kvr_host_name_thread(const std::string& name) { thread_name = name; }

void kvr_host_tick(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) tick_once();
}

void kvr_host_out(uint32_t port, uint8_t value) {
  Host& h = host();
  Owned<PortOutFn> handler;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    handler = h.out_handlers[port & 0xFFFF];
    // Logged before the handler runs, so what the handler logs comes after the access that caused
    // it.
    log_line_locked(h, "port", "out " + hex(port & 0xFFFF, 4) + " " + hex(value, 2));
  }
  if (handler.fn) call_plugin(handler.owner, [&] { handler.fn(value); });
}

// 16-bit ports have a table of their own. Without a handler there the write is dropped; it is not
// split into two byte writes.
void kvr_host_out16(uint32_t port, uint16_t value) {
  Host& h = host();
  Owned<PortOut16Fn> handler;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    handler = h.out16_handlers[port & 0xFFFF];
    log_line_locked(h, "port", "out16 " + hex(port & 0xFFFF, 4) + " " + hex(value, 4));
  }
  if (handler.fn) call_plugin(handler.owner, [&] { handler.fn(value); });
}

uint8_t kvr_host_in(uint32_t port) {
  Host& h = host();
  Owned<PortInFn> handler;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    handler = h.in_handlers[port & 0xFFFF];
  }
  // A port nobody answers reads as an absent device.
  uint8_t value = handler.fn ? call_plugin(handler.owner, [&] { return handler.fn(); }) : 0xFF;
  // Logged only now because the value is part of the line; entries made by the handler come before
  // it.
  log_line("port", "in " + hex(port & 0xFFFF, 4) + " " + hex(value, 2));
  return value;
}

void kvr_host_key(bool down, uint32_t virtual_key, uint32_t lparam) {
  Host& h = host();
  std::vector<std::pair<int, HostKeyFn>> calls;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    for (auto& [id, c] : h.callbacks)
      if (c.host_key) calls.push_back({id, c.host_key});
  }
  for (auto& [id, fn] : calls) call_plugin(id, [&] { fn(down ? 1 : 0, virtual_key, lparam); });
}

// Takes the same way as a plug-in's access, so a page handler runs and its side effects happen,
// unlike reading the memory array directly.
uint8_t kvr_host_peek(uint32_t address) { return svc_read8(address); }
void kvr_host_poke(uint32_t address, uint8_t value) { svc_write8(address, value); }

KvrBiosResult kvr_host_int(uint8_t vector) {
  Host& h = host();
  KvrBiosResult result;
  ServiceOutcome outcome = run_service(vector);
  if (!outcome.ran) {
    log_line("bios", "INT " + hex(vector, 2) + " AH=" + hex(h.regs.u8(CPU_AH), 2) + " has no service");
    return result;
  }
  // A service that finishes at the first try takes no emulated time; only the retries below pass
  // ticks.
  if (!outcome.retry) {
    log_bios_result(vector, outcome);
    result.code = outcome.code;
    return result;
  }
  // From here tick_once makes the further tries, one per tick, and clears pending when the service
  // finishes.
  h.pending = true;
  h.pending_vector = vector;
  h.pending_ticks = 0;
  while (h.pending && h.pending_ticks < h.options.retry_tick_limit) tick_once();
  if (h.pending) {
    log_line("status", "pending INT " + hex(vector, 2));
    // At the limit the call is not cancelled: later calls of kvr_host_tick go on trying it, and
    // kvr_host_bios_pending tells when it is over.
    result.pending = true;
    return result;
  }
  result.code = h.last_code;
  return result;
}

bool kvr_host_bios_pending() { return host().pending; }
CpuRegisterBlock& kvr_host_regs() { return host().regs; }

bool kvr_host_save(const std::string& path) {
  Host& h = host();
  std::vector<std::pair<int, StateEntry>> states;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    for (auto& [id, c] : h.callbacks)
      if (c.state.writer) states.push_back({id, c.state});
  }
  std::string data;
  for (auto& [id, state] : states) {
    // Zero-filled, so bytes the writer leaves out have a fixed value in the file.
    std::vector<uint8_t> blob(state.size, 0);
    call_plugin(id, [&] { state.writer(blob.data()); });
    // Each blob follows its size in four bytes, lowest first. No plug-in name is stored, so a file
    // fits only the same plug-ins with state, loaded in the same order.
    uint8_t size[4] = {static_cast<uint8_t>(state.size), static_cast<uint8_t>(state.size >> 8),
                       static_cast<uint8_t>(state.size >> 16), static_cast<uint8_t>(state.size >> 24)};
    data.append(reinterpret_cast<const char*>(size), 4);
    data.append(blob.begin(), blob.end());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  bool ok = static_cast<bool>(out);
  log_line("status", std::string(ok ? "saved " : "cannot save ") + path);
  return ok;
}

bool kvr_host_load_state(const std::string& path) {
  Host& h = host();
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened ends here; an empty one gets through and fails below as too short
  // if any plug-in has state.
  if (!in.good() && !in.eof()) {
    log_line("status", "cannot load " + path);
    return false;
  }
  std::vector<std::pair<int, StateEntry>> states;
  {
    // Must pick the same entries in the same order as kvr_host_save, since position alone tells
    // whose blob is next.
    std::lock_guard<std::mutex> guard(h.lock);
    for (auto& [id, c] : h.callbacks)
      if (c.state.writer) states.push_back({id, c.state});
  }
  size_t at = 0;
  bool all = true;
  for (auto& [id, state] : states) {
    // at never passes the end of data, so the subtraction cannot wrap.
    if (data.size() - at < 4) {
      log_line("status", "state too short");
      return false;
    }
    uint32_t size = static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8 |
                    static_cast<uint8_t>(data[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
    at += 4;
    // A blob of another size is not this plug-in's: it is never handed over.
    if (size != state.size || data.size() - at < size) {
      // Stops at once, as the start of the next blob can no longer be trusted. Plug-ins handled
      // before this point keep the state they have taken.
      log_line("status", "state size differs");
      return false;
    }
    std::vector<uint8_t> blob(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
    at += size;
    // A missing reader counts as a refusal. Unlike a wrong size, a refusal does not stop the loop:
    // the position is still known, so the remaining plug-ins get their state.
    uint32_t taken = state.reader ? call_plugin(id, [&] { return state.reader(blob.data()); }) : 0;
    if (!taken) {
      log_line("status", "state refused");
      all = false;
    }
  }
  if (all) log_line("status", "loaded " + path);
  return all;
}

bool kvr_host_click(const std::string& item) {
  Host& h = host();
  std::vector<StatusItem> items;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    items = h.status_items;
  }
  for (const StatusItem& s : items) {
    // An item answers to its label or to its id in decimal, and the first match in order of
    // registration is used.
    if (s.label != item && std::to_string(s.id) != item) continue;
    // call_plugin sits inside the function handed over because the running plug-in is kept per
    // thread: it has to be set on the thread that runs the action.
    if (s.action) gui_call_blocking([&] { call_plugin(s.owner, [&] { s.action(); }); });
    char text[256] = {};
    // Asked for after the action, so the log shows the item's text as the click left it.
    if (s.text) call_plugin(s.owner, [&] { return s.text(text); });
    log_line("status", s.label + " " + text);
    return true;
  }
  log_line("status", "no item " + item);
  return false;
}

namespace {

// A loaded plug-in's optional export, with the plug-in; null when either is
// missing.
template <typename Fn>
Fn plugin_export(const std::string& name, const char* export_name, Plugin* plugin) {
  // Hands back a copy of the record, since the pointer from find_plugin is good only under the
  // lock and the caller still needs the id and name.
  Host& h = host();
  {
    std::lock_guard<std::mutex> guard(h.lock);
    const Plugin* p = find_plugin(h, name);
    if (!p) return nullptr;
    *plugin = *p;
  }
  return export_of<Fn>(*plugin, export_name);
}

}  // namespace

// Returns 0 both when the export is missing and when the dialog itself returns 0; only the second
// case leaves a line in the log.
int kvr_host_config(const std::string& name) {
  Plugin plugin;
  auto config = plugin_export<DeviceConfigFn>(name, "DeviceConfig", &plugin);
  if (!config) return 0;
  int result = 0;
  WhwWindow owner = host().options.main_window;
  gui_call_blocking([&] { result = call_plugin(plugin.id, [&] { return config(owner); }); });
  log_line("status", "config " + plugin.name + " " + std::to_string(result));
  return result;
}

WhwWindow kvr_host_page(const std::string& name, WhwWindow tab, int index) {
  Plugin plugin;
  auto page = plugin_export<FastGuiFn>(name, "FastGUI", &plugin);
  if (!page) return 0;
  WhwWindow window = 0;
  gui_call_blocking([&] { window = call_plugin(plugin.id, [&] { return page(tab, index); }); });
  log_line("status", "page " + plugin.name + " " + std::to_string(window));
  return window;
}

std::string kvr_host_version(const std::string& name) {
  Plugin plugin;
  auto version = plugin_export<DeviceVerFn>(name, "DeviceVer", &plugin);
  if (!version) return {};
  // Room beyond the 64 bytes a text may take, to see one that overruns.
  char text[DEVICE_VER_SIZE * 4] = {};
  int result = call_plugin(plugin.id, [&] { return version(text); });
  // Bounded by the buffer, so a text without a closing zero still gives a valid string.
  std::string out(text, strnlen(text, sizeof text - 1));
  log_line("status", "ver " + plugin.name + " " + std::to_string(result) + " " + out);
  return out;
}

uint64_t kvr_host_now_us() {
  std::lock_guard<std::mutex> guard(host().lock);
  return host().now_us;
}

uint64_t kvr_host_cpu_time_charged() {
  std::lock_guard<std::mutex> guard(host().lock);
  return host().cpu_time;
}

// Null until kvr_host_start has run, and each start makes a new block, so a pointer from before
// does not stay valid.
HostBlock* kvr_host_block() { return host().block.get(); }

std::vector<SoundStreamFn> kvr_host_sound_streams() {
  std::lock_guard<std::mutex> guard(host().lock);
  return host().sound_streams;
}

std::vector<std::string> kvr_host_log() {
  std::lock_guard<std::mutex> guard(host().lock);
  return host().log;
}

void kvr_host_clear_log() {
  std::lock_guard<std::mutex> guard(host().lock);
  host().log.clear();
}

// Affects lines logged from now on; earlier ones are not printed again. They go to standard output
// in addition to the stored log.
void kvr_host_echo_log(bool on) {
  std::lock_guard<std::mutex> guard(host().lock);
  host().echo = on;
}

void kvr_host_log_line(const std::string& kind, const std::string& text) { log_line(kind, text); }
