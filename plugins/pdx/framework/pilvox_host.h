// The Pilvox host as its add-ons see it: interfaces of numbered slots,
// handler records, the register block of BIOS calls and the event record.
// The add-ons and the stand-in host share this header.
//
// A Windows-built host calls every slot and member callback with the object
// in ECX (thiscall): the interfaces are abstract classes whose virtual
// functions sit in slot order, and slots nobody documents are kept as named
// place-holders so the numbered ones land where the host looks for them.
// No interface has a virtual destructor (it would take two slots).
#pragma once

#include <cstddef>
#include <cstdint>

#define PDX_CALL __attribute__((thiscall))

// Host time: units per millisecond of the host's clock.
constexpr uint32_t HOST_UNITS_PER_MS = 1048576;

struct BiosRegs;
struct DisplayAreaRecord;
struct MessageHandler;
struct ModuleObject;
struct ComponentIface;

// Callbacks: the object comes first (in ECX), as a member function of it.
using PortHandlerFn = uint32_t(PDX_CALL*)(void* object, uint32_t port, uint32_t width, uint8_t* data);
using MemoryHandlerFn = uint32_t(PDX_CALL*)(void* object, uint32_t address, uint32_t width, uint8_t* data);
using EventHandlerFn = uint32_t(PDX_CALL*)(void* object);
using BiosHandlerFn = uint32_t(PDX_CALL*)(void* object, BiosRegs* regs);

template <typename Fn>
struct HandlerRecord {
  Fn fn;
  void* object;
};
using PortHandler = HandlerRecord<PortHandlerFn>;
using MemoryHandler = HandlerRecord<MemoryHandlerFn>;
using EventHandler = HandlerRecord<EventHandlerFn>;
using BiosHandler = HandlerRecord<BiosHandlerFn>;
static_assert(offsetof(PortHandler, object) == 4 && sizeof(PortHandler) == 8);
static_assert(offsetof(BiosHandler, object) == 4 && sizeof(BiosHandler) == 8);

// Register indexes of BiosRegs::regs and of its segment tables.
enum BiosRegister : int { BIOS_EAX, BIOS_ECX, BIOS_EDX, BIOS_EBX, BIOS_ESP, BIOS_EBP, BIOS_ESI, BIOS_EDI, BIOS_REG_COUNT };
enum BiosSegment : int { BIOS_ES, BIOS_CS, BIOS_SS, BIOS_DS, BIOS_FS, BIOS_GS, BIOS_SEG_COUNT };

// What a BIOS hook gets: pointers to the host's registers.
struct BiosRegs {
  uint32_t reserved0[2];
  uint32_t* regs;  // EAX ECX EDX EBX ESP EBP ESI EDI
  uint32_t reserved1[2];
  uint16_t* segments;  // values, ES first
  uint32_t* bases;     // linear bases, ES first
  uint32_t reserved2[5];
  uint32_t* ds_base;

  uint8_t ah() const { return static_cast<uint8_t>(regs[BIOS_EAX] >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(regs[BIOS_EAX]); }
  void set_ah(uint8_t v) { regs[BIOS_EAX] = (regs[BIOS_EAX] & ~0xFF00u) | static_cast<uint32_t>(v) << 8; }
  void set_al(uint8_t v) { regs[BIOS_EAX] = (regs[BIOS_EAX] & ~0xFFu) | v; }
  uint16_t word(int r) const { return static_cast<uint16_t>(regs[r]); }
  void set_word(int r, uint16_t v) { regs[r] = (regs[r] & 0xFFFF0000u) | v; }
};
static_assert(offsetof(BiosRegs, regs) == 0x08);
static_assert(offsetof(BiosRegs, segments) == 0x14);
static_assert(offsetof(BiosRegs, bases) == 0x18);
static_assert(offsetof(BiosRegs, ds_base) == 0x30);

// A timed event: the host's handle and, kept current by the host, the delay
// left (-1 while idle).
constexpr int32_t EVENT_IDLE = -1;
struct EventRecord {
  uint32_t handle;
  int32_t delay;
};
static_assert(offsetof(EventRecord, delay) == 4 && sizeof(EventRecord) == 8);

// schedule modes
constexpr int32_t SCHEDULE_AFTER = 2;
constexpr int32_t SCHEDULE_NOW = 0;
constexpr int32_t SCHEDULE_NOW_TOO = 6;
constexpr int32_t SCHEDULE_CANCEL = -1;
constexpr int32_t SCHEDULE_CANCEL_TOO = 1;

// Interface tags of the load protocol.
constexpr uint32_t INIT772_MAGIC = 0xA5BB190A;
constexpr uint32_t HOST_IF_VERSION = 0xA5BB190C;

// The host's heap: blocks of StringBuffer come from it and go back to it.
struct HostAllocator {
  void (*free)(void* block);
  void* (*malloc)(uint32_t size);
};
static_assert(offsetof(HostAllocator, malloc) == 4);

struct HostServices {
  virtual void PDX_CALL slot_0() = 0;
  virtual HostAllocator* PDX_CALL allocator() = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual uint32_t PDX_CALL slot_3() = 0;
  virtual void PDX_CALL set_active_page(MessageHandler* handler, bool active) = 0;
  virtual void PDX_CALL slot_5() = 0;
  virtual void PDX_CALL slot_6() = 0;
  virtual void PDX_CALL slot_7() = 0;
  virtual uint32_t PDX_CALL slot_8() = 0;
  virtual void PDX_CALL slot_9() = 0;
  virtual uint32_t PDX_CALL slot_10() = 0;
};

struct AddonHost {
  virtual void PDX_CALL slot_0() = 0;
  virtual uint32_t PDX_CALL machine_flags() = 0;
  virtual uint32_t PDX_CALL interface_version(uint32_t zero) = 0;
  virtual void PDX_CALL register_module(ModuleObject* module) = 0;
  virtual HostServices* PDX_CALL services() = 0;
  virtual uint32_t PDX_CALL slot_5() = 0;
};

// A stream of the settings store or of a state save. Its reader is a second
// interface at +4 of the same object.
struct HostStreamReader {
  virtual void PDX_CALL slot_0() = 0;
  virtual bool PDX_CALL read(void* data, uint32_t length) = 0;
  virtual uint32_t PDX_CALL size() = 0;
};

constexpr uint32_t STREAM_TYPE_BLOCKS = 256;
constexpr uint32_t STREAM_TYPE_TEXT = 768;

struct HostStream {
  virtual void PDX_CALL slot_0() = 0;
  virtual bool PDX_CALL write(const void* data, uint32_t length) = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual void PDX_CALL slot_3() = 0;
  virtual void PDX_CALL slot_4() = 0;
  virtual void PDX_CALL release() = 0;
  virtual bool PDX_CALL has_data() = 0;
  virtual void PDX_CALL slot_7() = 0;
  virtual void PDX_CALL slot_8() = 0;
  virtual bool PDX_CALL is_saving() = 0;
  virtual void PDX_CALL set_type(uint32_t type) = 0;

  HostStreamReader* reader() {
    return reinterpret_cast<HostStreamReader*>(reinterpret_cast<uint8_t*>(this) + sizeof(void*));
  }
};

struct SettingsEntry {
  virtual void PDX_CALL slot_0() = 0;
  virtual void PDX_CALL slot_1() = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual void PDX_CALL slot_3() = 0;
  virtual void PDX_CALL slot_4() = 0;
  virtual void PDX_CALL slot_5() = 0;
  virtual void PDX_CALL slot_6() = 0;
  virtual void PDX_CALL slot_7() = 0;
  virtual void PDX_CALL slot_8() = 0;
  virtual void PDX_CALL slot_9() = 0;
  virtual void PDX_CALL slot_10() = 0;
  virtual void PDX_CALL slot_11() = 0;
  virtual HostStream* PDX_CALL value() = 0;
};

constexpr uint32_t SETTINGS_OPEN_READ = 0;
constexpr uint32_t SETTINGS_OPEN_WRITE = 0x1000;

struct SettingsStore {
  virtual void PDX_CALL slot_0() = 0;
  virtual void PDX_CALL release() = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual void PDX_CALL slot_3() = 0;
  virtual SettingsEntry* PDX_CALL open(const char* name, uint32_t flags) = 0;
  virtual void PDX_CALL slot_5() = 0;
  virtual void PDX_CALL slot_6() = 0;
  virtual void PDX_CALL slot_7() = 0;
  virtual void PDX_CALL slot_8() = 0;
  virtual void PDX_CALL slot_9() = 0;
  virtual bool PDX_CALL is_writing() = 0;
};

// open_settings modes
constexpr uint32_t SETTINGS_READ = 1;
constexpr uint32_t SETTINGS_WRITE = 3;

// MachineTable[0]
struct MachineCore {
  virtual void PDX_CALL slot_0() = 0;
  virtual void PDX_CALL slot_1() = 0;
  virtual SettingsStore* PDX_CALL open_settings(uint32_t mode) = 0;
  virtual bool PDX_CALL japanese() = 0;
  virtual void PDX_CALL slot_4() = 0;
  virtual void PDX_CALL slot_5() = 0;
  virtual void PDX_CALL slot_6() = 0;
  virtual void PDX_CALL slot_7() = 0;
  virtual void PDX_CALL slot_8() = 0;
  virtual void PDX_CALL slot_9() = 0;
  virtual void PDX_CALL slot_10() = 0;
  virtual void PDX_CALL slot_11() = 0;
  virtual void PDX_CALL slot_12() = 0;
  virtual void PDX_CALL slot_13() = 0;
  virtual void PDX_CALL slot_14() = 0;
  virtual void PDX_CALL slot_15() = 0;
  virtual void PDX_CALL slot_16() = 0;
  virtual void PDX_CALL slot_17() = 0;
  virtual void PDX_CALL register_instance(uint32_t id, void* object) = 0;
};

// MachineTable[1]
struct ComponentRegistry {
  virtual void PDX_CALL slot_0() = 0;
  virtual void PDX_CALL slot_1() = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual void PDX_CALL slot_3() = 0;
  virtual void PDX_CALL slot_4() = 0;
  virtual void PDX_CALL slot_5() = 0;
  virtual void PDX_CALL slot_6() = 0;
  virtual void PDX_CALL slot_7() = 0;
  virtual void PDX_CALL slot_8() = 0;
  virtual void PDX_CALL register_component(uint32_t id, ComponentIface* component) = 0;
};

// MachineTable[2]: time, events, guest memory and ports.
struct SystemBus {
  virtual void PDX_CALL slot_0() = 0;
  virtual bool PDX_CALL idle() = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual void PDX_CALL slot_3() = 0;
  virtual uint32_t PDX_CALL now() = 0;
  virtual void PDX_CALL schedule(uint32_t event, int32_t delay, int32_t mode) = 0;
  virtual void PDX_CALL wait(uint32_t count) = 0;
  virtual uint8_t PDX_CALL read8(uint32_t linear) = 0;
  virtual uint16_t PDX_CALL read16(uint32_t linear) = 0;
  virtual void PDX_CALL slot_9() = 0;
  virtual void PDX_CALL write8(uint32_t linear, uint8_t value) = 0;
  virtual void PDX_CALL write16(uint32_t linear, uint16_t value) = 0;
  virtual void PDX_CALL slot_12() = 0;
  virtual uint8_t PDX_CALL in8(uint32_t port) = 0;
  virtual void PDX_CALL slot_14() = 0;
  virtual void PDX_CALL slot_15() = 0;
  virtual void PDX_CALL out8(uint32_t port, uint8_t value) = 0;
  virtual void PDX_CALL slot_17() = 0;
  virtual void PDX_CALL slot_18() = 0;
  virtual void PDX_CALL slot_19() = 0;
  virtual void PDX_CALL slot_20() = 0;
  virtual DisplayAreaRecord* PDX_CALL display_area() = 0;
  virtual void PDX_CALL slot_22() = 0;
  virtual void PDX_CALL slot_23() = 0;
  virtual void PDX_CALL slot_24() = 0;
  virtual void PDX_CALL set_port_read(uint32_t port, const PortHandler* handler) = 0;
  virtual void PDX_CALL set_port_write(uint32_t port, const PortHandler* handler) = 0;
  virtual void PDX_CALL add_memory_read(uint32_t first, uint32_t last, const MemoryHandler* handler) = 0;
  virtual void PDX_CALL add_memory_write(uint32_t first, uint32_t last, const MemoryHandler* handler) = 0;
  virtual void PDX_CALL add_port_read_range(uint32_t first, uint32_t last, uint32_t step,
                                            const PortHandler* handler) = 0;
  virtual void PDX_CALL add_port_write_range(uint32_t first, uint32_t last, uint32_t step,
                                             const PortHandler* handler) = 0;
  virtual void PDX_CALL create_event(EventRecord* event, const EventHandler* handler) = 0;
  virtual void PDX_CALL hook_vector(uint32_t vector, const BiosHandler* handler) = 0;
  virtual void PDX_CALL slot_33() = 0;
  virtual void PDX_CALL slot_34() = 0;
  virtual void PDX_CALL slot_35() = 0;
  virtual void PDX_CALL slot_36() = 0;
  virtual void PDX_CALL slot_37() = 0;
  virtual void PDX_CALL slot_38() = 0;
  virtual void PDX_CALL slot_39() = 0;
  virtual void PDX_CALL slot_40() = 0;
  virtual void PDX_CALL slot_41() = 0;
  virtual void PDX_CALL slot_42() = 0;
  virtual void PDX_CALL slot_43() = 0;
  virtual void PDX_CALL slot_44() = 0;
  virtual void PDX_CALL slot_45() = 0;
  virtual void PDX_CALL slot_46() = 0;
  virtual void PDX_CALL slot_47() = 0;
  virtual void PDX_CALL set_memory_bits(uint32_t linear, uint8_t mask, uint32_t one) = 0;
};

// MachineTable[7]
struct ResetNotifier {
  virtual void PDX_CALL slot_0() = 0;
  virtual void PDX_CALL slot_1() = 0;
  virtual void PDX_CALL add_reset_handler(const EventHandler* handler) = 0;
};

// MachineTable[8]
struct InterruptController {
  virtual void PDX_CALL slot_0() = 0;
  virtual void PDX_CALL raise(uint32_t line) = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual void PDX_CALL slot_3() = 0;
  virtual void PDX_CALL slot_4() = 0;
  virtual void PDX_CALL lower(uint32_t line) = 0;
};

// MachineTable[22h]: BIOS hooks keyed by the two bytes code_high × 100h + code_low.
struct BiosHooks {
  virtual void PDX_CALL slot_0() = 0;
  virtual void PDX_CALL add_bios_hook(uint32_t code, const BiosHandler* handler) = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual void PDX_CALL slot_3() = 0;
  virtual void PDX_CALL add_bios_reset_handler(const EventHandler* handler) = 0;
};

// MachineTable[24h]
struct DipSwitchBank {
  virtual void PDX_CALL slot_0() = 0;
  virtual uint8_t PDX_CALL read(uint32_t group) = 0;
};

// The display components (MachineTable[15h], [1Ah], [1Bh], [1Dh], [1Eh]):
// numbered operations of one word argument or none.
struct DisplayComponent {
  virtual void PDX_CALL slot_0() = 0;
  virtual uint32_t PDX_CALL op_1(int32_t value) = 0;
  virtual uint32_t PDX_CALL op_2(int32_t value) = 0;
  virtual uint32_t PDX_CALL op_3() = 0;
  virtual void PDX_CALL slot_4() = 0;
  virtual uint32_t PDX_CALL op_5() = 0;
  virtual void PDX_CALL slot_6() = 0;
  virtual uint32_t PDX_CALL op_7() = 0;
};

// What SystemBus.display_area gives: the record in which the graphic
// controller publishes what the host's display reads. The owner fills it
// on attach and empties it when it goes. The display reads the planes and
// the line table between lock and unlock.
struct DisplayAreaRecord {
  const uint32_t* line_table;  // one byte offset in the planes per line, -1 blank
  const uint32_t* line_count;  // lines shown: 400 or 480
  const uint32_t* display_page;
  const uint8_t* memory;  // planes 0-7 at a stride of plane_stride
  uint32_t plane_stride;
  uint32_t page_size;  // bytes of one page of a plane
  void (*lock)(DisplayAreaRecord* record);
  void (*unlock)(DisplayAreaRecord* record);
  void* owner;
};

// MachineTable[21h]: the display status record.
struct DisplayStatusRecord {
  uint8_t counts[2];
  uint8_t reserved[2];
  uint32_t flags;  // bit 1: rate valid
  uint16_t rate;
  uint16_t reserved2;
};
static_assert(offsetof(DisplayStatusRecord, flags) == 4 && offsetof(DisplayStatusRecord, rate) == 8);
struct DisplayStatus {
  virtual void PDX_CALL slot_0() = 0;
  virtual DisplayStatusRecord* PDX_CALL record() = 0;
};

// Where a device's configuration pages go.
struct PageSite {
  virtual void PDX_CALL slot_0() = 0;
  virtual void PDX_CALL add_page(void* page) = 0;
  virtual void PDX_CALL slot_2() = 0;
  virtual bool PDX_CALL is_running() = 0;
  virtual bool PDX_CALL alt_template() = 0;
};

// Interfaces by class id. Factories get the address of the table pointer:
// the host may swap the table, and devices read it again on reset.
constexpr uint32_t MACHINE_TABLE_SIZE = 0x100;
enum MachineTableIndex : uint32_t {
  MT_MACHINE_CORE = 0x00,
  MT_COMPONENTS = 0x01,
  MT_SYSTEM_BUS = 0x02,
  MT_RESET = 0x07,
  MT_INTERRUPTS = 0x08,
  MT_DISPLAY_FRAME = 0x15,
  MT_DISPLAY_MODE_A = 0x1A,
  MT_DISPLAY_MODE_B = 0x1B,
  MT_DISPLAY_PALETTE = 0x1D,
  MT_DISPLAY_LINES = 0x1E,
  MT_DISPLAY_STATUS = 0x21,
  MT_BIOS_HOOKS = 0x22,
  MT_DIP_SWITCHES = 0x24,
};
struct MachineTable {
  void* slot[MACHINE_TABLE_SIZE];

  template <typename T>
  T* get(uint32_t index) const {
    return index < MACHINE_TABLE_SIZE ? static_cast<T*>(slot[index]) : nullptr;
  }
};
