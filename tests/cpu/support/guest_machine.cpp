/*
 * Gives a test its guest memory and a CPU state to start from. Static vectors hold RAM, ROM and
 * device bytes, and map_ram, map_rom and map_device enter handlers over them into the bus tables.
 * SetUp must run first: it clears the stores, maps them and puts the recording hooks in place. A
 * test then pokes code, picks a CPU mode and calls run, while the hooks fill the static logs it
 * checks. The boot path swaps the recording hooks for the real delivery entries.
 */
#include "tests/cpu/support/guest_machine.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

#include "cpu/interp/interp.h"
#include "cpu/interp/stack.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"

std::vector<Delivery> GuestMachine::deliveries;
bool GuestMachine::stop_at_delivery;
std::vector<BusAccess> GuestMachine::bus_log;
GuestMachine::BusLogSwitch GuestMachine::log_bus;
std::function<void(uint32_t, uint32_t)> GuestMachine::device_write;
std::optional<uint32_t> GuestMachine::pending_irq;
std::vector<uint32_t> GuestMachine::reports;

namespace {

using G = GuestMachine;

// A few bytes of slack behind each store, so that a dword read at the last
// byte stays inside the vector.
constexpr uint32_t SLACK = 4;
constexpr uint32_t PTE_PRESENT = 1;
constexpr uint32_t PAGE = 0x1000;

std::vector<uint8_t> ram_store(guest::RAM_SIZE + SLACK);
std::vector<uint8_t> rom_store(guest::ROM_SIZE + SLACK);
std::vector<uint8_t> device_store(guest::DEVICE_SIZE + SLACK);
// Where map_page puts its next new page table. It moves up one page per table, and SetUp rewinds
// it.
uint32_t next_page_table;
std::vector<uint8_t> port_latches(0x10000);
std::vector<uint8_t> backup_ram(0x10000);

// Bytes past size stay zero, so the result is zero-extended: bytes 34 12 read with size 2 give
// 0x1234.
uint32_t load(const uint8_t* at, uint32_t size) {
  uint32_t value = 0;
  std::memcpy(&value, at, size);
  return value;
}

void log_access(bool write, uint32_t address, uint32_t size, uint32_t value) {
  if (G::log_bus) G::bus_log.push_back({write, address, size, value});
}

uint8_t* ram_host_ptr(uint32_t address) { return ram_store.data() + address; }
uint32_t ram_read(uint32_t address, uint32_t size) {
  uint32_t value = load(ram_store.data() + address, size);
  log_access(false, address, size, value);
  return value;
}
// The width is a template argument because a write handler receives only address and value, so
// each width needs its own function.
template <uint32_t Size>
void ram_write(uint32_t address, uint32_t value) {
  log_access(true, address, Size, value);
  std::memcpy(ram_store.data() + address, &value, Size);
}

// ROM_SIZE is a power of two, so the mask turns an address in either window into the same offset:
// 0xFFFF0 and 0xFFFFFFF0 both give 0xFFF0.
uint8_t* rom_host_ptr(uint32_t address) { return rom_store.data() + (address & (guest::ROM_SIZE - 1)); }
uint32_t rom_read(uint32_t address, uint32_t size) {
  return load(rom_store.data() + (address & (guest::ROM_SIZE - 1)), size);
}
// Guest writes to ROM are dropped. ROM accesses are not logged in either direction.
void rom_write(uint32_t, uint32_t) {}

uint32_t device_read(uint32_t address, uint32_t size) {
  uint32_t value = load(device_store.data() + (address - guest::DEVICE_BASE), size);
  log_access(false, address, size, value);
  return value;
}
template <uint32_t Size>
void device_write(uint32_t address, uint32_t value) {
  log_access(true, address, Size, value);
  std::memcpy(device_store.data() + (address - guest::DEVICE_BASE), &value, Size);
  // The callback runs after the bytes are stored, so a guest read it triggers sees the new value.
  // The G:: is needed, since the plain name means this template.
  if (G::device_write) G::device_write(address, value);
}

void map_ram(uint32_t start, uint32_t size, bool plain) {
  mem_fill_host_ptr_table(ram_host_ptr, size, start);
  mem_fill_read_table(ram_read, size, start);
  mem_fill_write_byte_table(ram_write<1>, size, start);
  mem_fill_write_word_table(ram_write<2>, size, start);
  mem_fill_write_dword_table(ram_write<4>, size, start);
  if (plain) mem_fill_ram_pages(ram_store.data() + start, size, start);
}

// RAM around the low ROM window.
void map_all_ram(bool plain) {
  // The two pieces are 0 to 0xEFFFF and 0x100000 to 0x3FFFFF. Leaving the gap lets the log switch
  // remap RAM at any time without covering the ROM mirror.
  map_ram(0, guest::ROM_LOW_BASE, plain);
  map_ram(guest::ROM_LOW_BASE + guest::ROM_SIZE, guest::RAM_SIZE - guest::ROM_LOW_BASE - guest::ROM_SIZE, plain);
}

void map_rom(uint32_t start) {
  mem_fill_host_ptr_table(rom_host_ptr, guest::ROM_SIZE, start);
  mem_fill_read_table(rom_read, guest::ROM_SIZE, start);
  mem_fill_write_byte_table(rom_write, guest::ROM_SIZE, start);
  mem_fill_write_word_table(rom_write, guest::ROM_SIZE, start);
  mem_fill_write_dword_table(rom_write, guest::ROM_SIZE, start);
}

// Registers only: the host pointer stays the unmapped one, span 0.
void map_device() {
  mem_fill_read_table(device_read, guest::DEVICE_SIZE, guest::DEVICE_BASE);
  mem_fill_write_byte_table(device_write<1>, guest::DEVICE_SIZE, guest::DEVICE_BASE);
  mem_fill_write_word_table(device_write<2>, guest::DEVICE_SIZE, guest::DEVICE_BASE);
  mem_fill_write_dword_table(device_write<4>, guest::DEVICE_SIZE, guest::DEVICE_BASE);
}

// EIP and CR2 are copied at the moment of delivery, because later instructions may change them.
// Zeroing the budget is what ends the slice.
void record_delivery(uint32_t vector, uint32_t error_code, bool has_error_code) {
  G::deliveries.push_back({vector, error_code, has_error_code, cpu.eip, cpu.cr[2]});
  if (G::stop_at_delivery) cpu_slice_budget = 0;
}

void controller_stand_in() {
  if (!G::pending_irq) return;
  uint32_t vector = *G::pending_irq;
  // Cleared before the entry call, so one request is delivered once and a request raised during
  // the entry is not wiped.
  G::pending_irq.reset();
  cpu_irq_entry(vector);
}

void report_write(uint32_t, uint32_t value, uint32_t) { G::reports.push_back(value); }
void irq_request_write(uint32_t, uint32_t value, uint32_t) { G::raise_irq(value & 0xFF); }

// Call this last in a mode set-up: real_mode and flat32 assign saved_mode as a whole, which would
// erase the refetch bit set here.
void refetch_at(uint32_t eip) {
  cpu.eip = eip;
  cpu.eip_start = eip;
  cpu.saved_mode |= CPU_MODE_REFETCH_BIT;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const BusAccess& a) {
  return out << (a.write ? "write " : "read ") << std::hex << a.address << " size " << a.size << " value "
             << a.value;
}

std::ostream& operator<<(std::ostream& out, const Delivery& d) {
  out << "vector " << d.vector;
  if (d.has_error_code) out << " code " << d.error_code;
  return out << std::hex << " eip " << d.eip << " cr2 " << d.cr2;
}

void GuestMachine::SetUp() {
  std::fill(ram_store.begin(), ram_store.end(), 0);
  std::fill(rom_store.begin(), rom_store.end(), 0xFF);
  std::fill(device_store.begin(), device_store.end(), 0);
  mem_unmap_all();
  map_all_ram(true);
  map_rom(guest::ROM_LOW_BASE);
  map_rom(guest::ROM_BASE);
  map_device();

  deliveries.clear();
  stop_at_delivery = true;
  bus_log.clear();
  // This assignment runs BusLogSwitch::operator=, which maps RAM as plain again, so a log left on
  // by an earlier test has no effect.
  log_bus = false;
  device_write = nullptr;
  pending_irq.reset();
  next_page_table = guest::PAGE_DIR + PAGE;

  cpu_real_mode_delivery = record_delivery;
  cpu_protected_mode_delivery = record_delivery;
  cpu_irq_service = controller_stand_in;
  // Disarms a check that raise_irq may have left armed in an earlier test.
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  cpu_interp_init(ram_store.data(), 0);
}

// The hooks are globals that outlive the fixture, so the real entries go back for tests that do
// not use this machine.
void GuestMachine::TearDown() {
  cpu_real_mode_delivery = cpu_deliver_real_mode;
  cpu_protected_mode_delivery = cpu_deliver_protected_mode;
  cpu_irq_service = pic_service;
  device_write = nullptr;
  mem_unmap_all();
}

GuestMachine::BusLogSwitch& GuestMachine::BusLogSwitch::operator=(bool value) {
  on = value;
  map_all_ram(!value);
  return *this;
}

uint8_t* GuestMachine::ram(uint32_t address) { return ram_store.data() + address; }
// Takes an offset, not a guest address: rom(0) is the byte the guest sees at both 0xF0000 and
// 0xFFFF0000.
uint8_t* GuestMachine::rom(uint32_t offset) { return rom_store.data() + offset; }

// The range must lie inside RAM. Bytes poked at 0xF0000 to 0xFFFFF land in the RAM store, but the
// guest reads ROM there.
void GuestMachine::poke(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), ram_store.begin() + address);
}

uint32_t GuestMachine::peek32(uint32_t address) { return load(ram_store.data() + address, 4); }
void GuestMachine::poke32(uint32_t address, uint32_t value) { std::memcpy(ram(address), &value, 4); }

// Base and limit are split over both dwords. Base 0, limit 0xFFFFF, access 0x9A and flags 0xC give
// 0x0000FFFF and 0x00CF9A00. Only the low 20 bits of the limit are kept.
void GuestMachine::descriptor(uint32_t at, uint32_t base, uint32_t limit, uint32_t access, uint32_t flags) {
  poke32(at, (base << 16) | (limit & 0xFFFF));
  poke32(at + 4, (base & 0xFF000000) | (flags << 20) | (limit & 0xF0000) | (access << 8) | ((base >> 16) & 0xFF));
}

std::vector<uint8_t> GuestMachine::guest_program(const std::string& name) {
  std::ifstream file(std::string(RYT_GUEST_BIN_DIR) + "/" + name + ".bin", std::ios::binary);
  // An EXPECT, since a fatal assertion cannot be used in a function that returns a value. A
  // missing file yields no bytes, and the size check in boot then fails.
  EXPECT_TRUE(file) << "guest program " << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void GuestMachine::boot(const std::string& name) {
  std::vector<uint8_t> image = guest_program(name);
  ASSERT_EQ(image.size(), guest::ROM_SIZE);
  std::memcpy(rom(0), image.data(), image.size());
  io_map_init(port_latches.data(), backup_ram.data());
  io_set_write_handler(guest::REPORT_PORT, report_write);
  io_set_write_handler(guest::IRQ_PORT, irq_request_write);
  cpu_real_mode_delivery = cpu_deliver_real_mode;
  cpu_protected_mode_delivery = cpu_deliver_protected_mode;
  stop_at_delivery = false;
  reports.clear();
  cpu_interp_reset(0);
}

// Only CS gets a new selector and base, the base being the selector times 16: 0xF000 gives
// 0xF0000. The other segments keep what they held.
void GuestMachine::real_mode(uint32_t cs, uint32_t ip) {
  cpu.seg_selector[CPU_SEG_CS] = cs;
  cpu.seg_base[CPU_SEG_CS] = cs << 4;
  cpu.cr[0] = 0;
  cpu.code_state = CPU_CODE_REAL;
  cpu.default_size = 0;
  cpu.eip_mask = 0xFFFF;
  cpu.saved_mode = CPU_MODE_NO_IRQ_CHECK;
  cpu_select_stack16();
  refetch_at(ip);
}

// Bases and limits are written directly, so no descriptor table is read. CR0 and saved_mode are
// replaced whole, which turns paging off, so call paging_on after this. CPL is left as it was.
void GuestMachine::flat32(uint32_t eip) {
  for (uint32_t s = CPU_SEG_ES; s <= CPU_SEG_GS; ++s) {
    cpu.seg_selector[s] = s == CPU_SEG_CS ? 0x08 : 0x10;
    cpu.seg_base[s] = 0;
    cpu.seg_limit[s] = 0xFFFFFFFF;
  }
  cpu.cr[0] = CPU_CR0_PE;
  cpu.code_state = CPU_CODE_PROT32;
  cpu.default_size = CPU_MODE_SIZE_BITS;
  cpu.eip_mask = 0xFFFFFFFF;
  cpu.gpr[CPU_REG_ESP] = guest::STACK_TOP;
  cpu.saved_mode = CPU_MODE_PROTECTED | CPU_MODE_SIZE_BITS | CPU_MODE_STACK32 | CPU_MODE_NO_IRQ_CHECK;
  cpu_select_stack32();
  refetch_at(eip);
}

void GuestMachine::jump(uint32_t eip) { refetch_at(eip); }

void GuestMachine::set_mode_bits(uint32_t bits, bool on) {
  if (on) cpu.saved_mode |= bits;
  else cpu.saved_mode &= ~bits;
  cpu.saved_mode |= CPU_MODE_REFETCH_BIT;
}

void GuestMachine::paging_on() {
  cpu.cr[3] = guest::PAGE_DIR;
  // These 1024 pages fill exactly one page table, and a repeated call restores the one-to-one
  // mapping of pages changed since.
  for (uint32_t linear = 0; linear < guest::RAM_SIZE; linear += PAGE) map_page(linear, linear);
  cpu.cr[0] |= CPU_CR0_PG | CPU_CR0_PE;
  set_mode_bits(CPU_MODE_PAGING, true);
}

void GuestMachine::map_page(uint32_t linear, uint32_t phys, bool present) {
  uint32_t pde_at = guest::PAGE_DIR + (linear >> 22) * 4;
  uint32_t pde = peek32(pde_at);
  // A zero directory entry means no table exists yet. The new one needs no clearing, as SetUp
  // zeroed RAM.
  if (pde == 0) {
    pde = next_page_table | PTE_PRESENT;
    next_page_table += PAGE;
    poke32(pde_at, pde);
  }
  // With the first table at 0x301000, linear 0x10000 has index 0x10, so its entry is at 0x301040.
  // Mapping it to 0x20000 stores 0x20001, or 0x20000 when not present.
  uint32_t pte_at = (pde & ~(PAGE - 1)) + ((linear >> 12) & 0x3FF) * 4;
  poke32(pte_at, (phys & ~(PAGE - 1)) | (present ? PTE_PRESENT : 0));
}

void GuestMachine::run(uint32_t budget) {
  // Set on every run, so a slice that a delivery cut to zero does not affect the following one.
  cpu_slice_budget = budget;
  cpu_interp_run();
}

void GuestMachine::raise_irq(uint32_t vector) {
  // There is one slot, so a second request before delivery replaces the first.
  pending_irq = vector;
  pic_cpu_mode_mask = PIC_CHECK_PENDING;
}
