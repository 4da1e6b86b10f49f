/*
 * Backs the test fixture with RAM, a logged region and logged ports on the real memory and I/O
 * buses, and drives the recompiler core on them. SetUp allocates the host blocks once, then for
 * each test clears main RAM, rebuilds the map, resets the static logs and hooks and starts the
 * core. A test then sets a CPU mode, places code or a hand-made block and calls run, and reads
 * what the hooks and handlers recorded in the static members. The bus handlers go through bus_ram
 * while the host-side accessors use ram_block; the two differ after move_ram.
 */
#include "tests/recompiler/support/mini_machine.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "cpu/recompiler/memory_helpers.h"
#include "cpu/recompiler/stack_stubs.h"
#include "cpu/recompiler/system.h"
#include "cpu/recompiler/translation_cache.h"
#include "cpu/recompiler/translator.h"
#include "cpu/recompiler/emitted_code.h"
#include "cpu/recompiler/entry.h"
#include "machine/board.h"
#include "machine/io_bus.h"
#include "machine/memory_bus.h"
#include "machine/memory_map.h"
#include "machine/system_block.h"
#include "machine/system_ports.h"
#include "machine/scheduler.h"
#include "platform/execmem.h"

std::vector<MiniDelivery> MiniMachine::deliveries;
bool MiniMachine::stop_at_delivery;
bool MiniMachine::enter_handlers;
std::vector<MiniAccess> MiniMachine::region_log;
std::vector<MiniAccess> MiniMachine::port_log;
std::map<uint32_t, std::deque<uint32_t>> MiniMachine::port_script;
std::optional<uint32_t> MiniMachine::pending_irq;
std::vector<int> MiniMachine::irq_results;
std::vector<uint32_t> MiniMachine::trace;
std::vector<uint8_t> MiniMachine::hand_block;
uint32_t MiniMachine::block_result;
uint32_t MiniMachine::block_ebp;
uint32_t MiniMachine::block_edi;
uint32_t MiniMachine::block_edi_in;
uint8_t* MiniMachine::code_area;
uint8_t* MiniMachine::other_ram;

namespace {

using M = MiniMachine;

constexpr uint32_t RAM_SLACK = 0x1000;
uint8_t* ram_block;
// The four spare bytes take a dword access at the last byte, which reaches three bytes past the
// end.
uint8_t region_store[mini::REGION_SIZE + 4];
uint8_t window_store[mini::WINDOW_SIZE + 4];
uint8_t boot_rom_store[mini::BOOT_ROM_SIZE + 4];
// The ports of the FM TOWNS map that switch what its windows show.
constexpr uint32_t MEMORY_CONTROL = 0x404;
constexpr uint32_t WINDOW_CONTROL = 0x480;
// Where call_block's call displacement lies in hand_block, and its target.
size_t call_at;
// Null when the hand block contains no call, which makes emit_hand_block copy the bytes unpatched.
const void* call_target;

// Starts from zero, so a byte or word comes back zero-extended on the little-endian host.
uint32_t load(const uint8_t* at, uint32_t size) {
  uint32_t value = 0;
  std::memcpy(&value, at, size);
  return value;
}

// The RAM block the bus maps (move_ram changes it).
uint8_t* bus_ram;
uint8_t* ram_host_ptr(uint32_t address) { return bus_ram + address; }
uint32_t ram_read(uint32_t address, uint32_t size) { return load(bus_ram + address, size); }
template <uint32_t Size>
void ram_write(uint32_t address, uint32_t value) {
  std::memcpy(bus_ram + address, &value, Size);
}

uint32_t region_read(uint32_t address, uint32_t size) {
  uint32_t value = load(region_store + (address - mini::REGION_BASE), size);
  M::region_log.push_back({false, address, size, value});
  return value;
}
template <uint32_t Size>
void region_write(uint32_t address, uint32_t value) {
  // The logged value is cut to the access width, so a word write logs value & 0xFFFF. Size 4 is
  // handled apart because shifting a 32-bit one by 32 is undefined.
  M::region_log.push_back({true, address, Size, value & (Size == 4 ? 0xFFFFFFFF : (1u << (8 * Size)) - 1)});
  std::memcpy(region_store + (address - mini::REGION_BASE), &value, Size);
}

uint32_t window_read(uint32_t address, uint32_t size) { return load(window_store + (address - mini::WINDOW_BASE), size); }
template <uint32_t Size>
void window_write(uint32_t address, uint32_t value) {
  std::memcpy(window_store + (address - mini::WINDOW_BASE), &value, Size);
}

uint8_t* boot_rom_host_ptr(uint32_t address) { return boot_rom_store + (address - mini::BOOT_ROM_BASE); }
uint32_t boot_rom_read(uint32_t address, uint32_t size) { return load(boot_rom_host_ptr(address), size); }
void boot_rom_write(uint32_t, uint32_t) {}

// Each read uses up one scripted value of its port. The value is logged and returned as scripted,
// not cut to size, so an unscripted byte read also logs 0xFFFFFFFF.
uint32_t port_read(uint32_t port, uint32_t size) {
  uint32_t value = 0xFFFFFFFF;
  auto script = M::port_script.find(port);
  if (script != M::port_script.end() && !script->second.empty()) {
    value = script->second.front();
    script->second.pop_front();
  }
  M::port_log.push_back({false, port, size, value});
  return value;
}
void port_write(uint32_t port, uint32_t value, uint32_t size) { M::port_log.push_back({true, port, size, value}); }

// Starts from an empty map so that nothing a previous test laid, such as a window or boot ROM,
// remains. The region gets read and write handlers but no host pointer, which is why accesses to
// it show up in region_log.
void map_machine() {
  bus_ram = ram_block;
  mem_unmap_all();
  mem_fill_host_ptr_table(ram_host_ptr, mini::RAM_SIZE, 0);
  mem_fill_read_table(ram_read, mini::RAM_SIZE, 0);
  mem_fill_write_byte_table(ram_write<1>, mini::RAM_SIZE, 0);
  mem_fill_write_word_table(ram_write<2>, mini::RAM_SIZE, 0);
  mem_fill_write_dword_table(ram_write<4>, mini::RAM_SIZE, 0);
  mem_fill_ram_pages(ram_block, mini::RAM_SIZE, 0);
  mem_fill_read_table(region_read, mini::REGION_SIZE, mini::REGION_BASE);
  mem_fill_write_byte_table(region_write<1>, mini::REGION_SIZE, mini::REGION_BASE);
  mem_fill_write_word_table(region_write<2>, mini::REGION_SIZE, mini::REGION_BASE);
  mem_fill_write_dword_table(region_write<4>, mini::REGION_SIZE, mini::REGION_BASE);
  for (uint32_t port = 0; port < IO_PORT_COUNT; ++port) {
    io_set_read_handler(port, port_read);
    io_set_write_handler(port, port_write);
  }
}

void record_delivery(uint32_t vector, uint32_t error_code) {
  // Recorded before the delivery, because entering the handler moves EIP away from the faulting
  // instruction.
  M::deliveries.push_back({vector, error_code, rec_state.eip, rec_state.cr[2]});
  if (M::enter_handlers) rec_deliver_exception(vector, error_code);
  if (M::stop_at_delivery) cpu_slice_budget = 0;
}

void controller_stand_in() {
  if (!M::pending_irq) return;
  uint32_t vector = *M::pending_irq;
  // The request is cleared before the entry, so one pending_irq is offered to the core once,
  // whatever rec_irq_entry returns.
  M::pending_irq.reset();
  M::irq_results.push_back(rec_irq_entry(vector));
}

void record_arrival(uint32_t code_phys, uint32_t) { M::trace.push_back(code_phys); }

uint8_t* emit_hand_block(uint8_t* at) {
  std::memcpy(at, M::hand_block.data(), M::hand_block.size());
  if (call_target) {
    // A near call counts from the byte after its displacement, and the block's address is known
    // only now. With the block at 0x1000, call_at 21 and the target at 0x2000, the next
    // instruction is at 0x1019 and rel is 0xFE7.
    int32_t rel = static_cast<int32_t>(static_cast<const uint8_t*>(call_target) - (at + call_at + 4));
    std::memcpy(at + call_at, &rel, 4);
  }
  // The hand block stands for the instruction at the arrival.
  uint32_t line = (rec_state.code_phys & REC_PAGE_OFFSET_MASK) >> REC_LINE_SHIFT;
  rec_block_emitted(at, at + M::hand_block.size(), rec_state.code_phys, 1u << line);
  return at;
}

void put8(std::vector<uint8_t>& out, uint32_t value) { out.push_back(static_cast<uint8_t>(value)); }
void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) put8(out, value >> (8 * i));
}
// The emitted moves name fields by absolute 32-bit address, so the field's host address has to fit
// in 32 bits.
void put_address(std::vector<uint8_t>& out, const void* field) {
  put32(out, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(field)));
}

// lea ebp, [ebp + length]; mov eax, 4; mov edx, [code_phys]; add edx,
// length; ret: the instruction's 4 cycles, the following instruction in the
// same page.
void put_block_end(std::vector<uint8_t>& out, uint32_t length) {
  out.insert(out.end(), {0x8D, 0x6D, static_cast<uint8_t>(length), 0xB8, 4, 0, 0, 0, 0x8B, 0x15});
  put_address(out, &rec_state.code_phys);
  out.insert(out.end(), {0x83, 0xC2, static_cast<uint8_t>(length), 0xC3});
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const MiniAccess& a) {
  // std::hex stays in force, so the size and value print in hex as well.
  return out << (a.write ? "write " : "read ") << std::hex << a.address << " size " << a.size << " value " << a.value;
}

std::ostream& operator<<(std::ostream& out, const MiniDelivery& d) {
  out << "vector " << d.vector;
  if (d.error_code != REC_NO_ERROR_CODE) out << " code " << d.error_code;
  return out << std::hex << " eip " << d.eip << " cr2 " << d.cr2;
}

void MiniMachine::SetUp() {
  // The blocks are static and outlive the test; later tests reuse them, and only their contents
  // are reset.
  if (!ram_block) {
    // A page of slack behind each block: the bus's RAM handlers write a
    // dword at the last byte whole.
    ram_block = static_cast<uint8_t*>(host_block_alloc(mini::RAM_SIZE + RAM_SLACK, false));
    other_ram = static_cast<uint8_t*>(host_block_alloc(mini::RAM_SIZE + RAM_SLACK, false));
    code_area = static_cast<uint8_t*>(host_block_alloc(REC_CODE_AREA_BYTES, true));
    ASSERT_TRUE(ram_block && other_ram && code_area);
  }
  std::memset(ram_block, 0, mini::RAM_SIZE);
  std::memset(region_store, 0, sizeof region_store);
  std::memset(window_store, 0, sizeof window_store);
  map_machine();
  deliveries.clear();
  stop_at_delivery = true;
  enter_handlers = true;
  region_log.clear();
  port_log.clear();
  port_script.clear();
  pending_irq.reset();
  irq_results.clear();
  trace.clear();
  hand_block.clear();
  call_target = nullptr;
  block_result = block_ebp = block_edi = 0;
  // A recognisable value for EDI, so that a test can compare block_edi with it and see whether the
  // helper kept the register.
  block_edi_in = 0xA93;
  rec_set_test_knobs({});
  rec_translate_entry = rec_translate_block;
  rec_exception_delivery = record_delivery;
  rec_irq_service = controller_stand_in;
  rec_install_divide_fault_hook();
  emu_ram_mb = mini::RAM_MB;
  ASSERT_TRUE(rec_startup(RecRamBase{ram_block}, RecCodeArea{code_area}));
  // The real-mode vector table's limit: 256 vectors of 4 bytes, less one.
  rec_state.idtr_limit = 0x3FF;
}

// Takes back what would outlast the test in global state: the latches set by map_towns, the knobs
// and a replaced translator entry.
void MiniMachine::TearDown() {
  io_latches = nullptr;
  rec_set_test_knobs({});
  rec_translate_entry = rec_translate_block;
}

uint8_t* MiniMachine::ram(uint32_t address) { return ram_block + address; }

// Replaces the read and write handlers alone. The host pointer and RAM page entries still lead to
// the RAM beneath, unlike map_boot_rom, which replaces the host pointer too.
void MiniMachine::map_window() {
  mem_fill_read_table(window_read, mini::WINDOW_SIZE, mini::WINDOW_BASE);
  mem_fill_write_byte_table(window_write<1>, mini::WINDOW_SIZE, mini::WINDOW_BASE);
  mem_fill_write_word_table(window_write<2>, mini::WINDOW_SIZE, mini::WINDOW_BASE);
  mem_fill_write_dword_table(window_write<4>, mini::WINDOW_SIZE, mini::WINDOW_BASE);
}

uint8_t* MiniMachine::window(uint32_t offset) { return window_store + offset; }

void MiniMachine::map_boot_rom(const std::vector<uint8_t>& image) {
  // The image has to fill the ROM exactly; on another size the function returns with the map
  // unchanged.
  ASSERT_EQ(image.size(), mini::BOOT_ROM_SIZE);
  std::memcpy(boot_rom_store, image.data(), image.size());
  mem_fill_host_ptr_table(boot_rom_host_ptr, mini::BOOT_ROM_SIZE, mini::BOOT_ROM_BASE);
  mem_fill_read_table(boot_rom_read, mini::BOOT_ROM_SIZE, mini::BOOT_ROM_BASE);
  mem_fill_write_byte_table(boot_rom_write, mini::BOOT_ROM_SIZE, mini::BOOT_ROM_BASE);
  mem_fill_write_word_table(boot_rom_write, mini::BOOT_ROM_SIZE, mini::BOOT_ROM_BASE);
  mem_fill_write_dword_table(boot_rom_write, mini::BOOT_ROM_SIZE, mini::BOOT_ROM_BASE);
}

void MiniMachine::map_towns() {
  std::fill(system_block(), system_block() + SYSTEM_BLOCK_SIZE, 0);
  std::fill(vram_block(), vram_block() + VRAM_BLOCK_SIZE, 0);
  // The latches live inside the system block, so zeroing the block above also clears them.
  io_latches = system_block() + SYS_PORT_LATCHES;
  mem_map_init(system_block(), ram(0), vram_block(), 0, mini::RAM_MB, 0);
  // These two handlers take the place of port_write, so writes to the two ports no longer appear
  // in port_log.
  io_set_write_handler(MEMORY_CONTROL, io_write_port_0404);
  io_set_write_handler(WINDOW_CONTROL, io_write_port_0480);
}

uint8_t* MiniMachine::system_block() {
  static std::vector<uint8_t> block(SYSTEM_BLOCK_SIZE);
  return block.data();
}

uint8_t* MiniMachine::vram_block() {
  static std::vector<uint8_t> block(VRAM_BLOCK_SIZE);
  return block.data();
}

// Needs map_towns first, since io_latches is null otherwise. It writes the latches directly,
// without going through the port handlers.
void MiniMachine::reset_windows() {
  io_latches[MEMORY_CONTROL] = 0;
  io_latches[WINDOW_CONTROL] = 0;
}

// Three views of RAM have to move together: the bus handlers' pointer, the bus's page table and
// the core's base. Contents are not copied, and the block needs the same slack as ram_block
// because ram_write stores a dword at the last byte whole.
void MiniMachine::move_ram(uint8_t* base) {
  bus_ram = base;
  mem_fill_ram_pages(base, mini::RAM_SIZE, 0);
  rec_set_ram_base(base);
}
void MiniMachine::poke(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;  // an empty vector's data() may be null, which memcpy must not get
  std::memcpy(ram_block + address, bytes.data(), bytes.size());
}
uint32_t MiniMachine::peek32(uint32_t address) { return load(ram_block + address, 4); }
void MiniMachine::poke32(uint32_t address, uint32_t value) { std::memcpy(ram_block + address, &value, 4); }

// Splits base and limit over the two dwords as the i386 lays them out. Base 0, limit 0xFFFFF,
// access 0x9A and flags 0xC give 0x0000FFFF and 0x00CF9A00.
void MiniMachine::descriptor(uint32_t at, uint32_t base, uint32_t limit, uint32_t access, uint32_t flags) {
  poke32(at, (base << 16) | (limit & 0xFFFF));
  poke32(at + 4, (base & 0xFF000000) | (flags << 20) | (limit & 0xF0000) | (access << 8) | ((base >> 16) & 0xFF));
}

// Selector 0x08, offset 0x2000, access 0x8C and count 2 give 0x00082000 and 0x00008C02.
void MiniMachine::gate(uint32_t at, uint32_t selector, uint32_t offset, uint32_t access, uint32_t count) {
  poke32(at, (selector << 16) | (offset & 0xFFFF));
  poke32(at + 4, (offset & 0xFFFF0000) | (access << 8) | count);
}

// Sets the base of CS alone; the other segments keep what they had. The arrival comes last, once
// the mode it is translated under is in place.
void MiniMachine::real_mode(uint32_t cs, uint32_t ip) {
  RecompilerState& s = rec_state;
  s.mode &= ~(REC_MODE_PE | REC_MODE_PG | REC_MODE_SIZE_BITS | REC_MODE_STACK32);
  s.cr[0] = 0;
  s.selectors[REC_SEG_CS] = cs;
  s.seg_base[REC_SEG_CS] = cs << 4;
  s.eip_mask = 0xFFFF;
  s.default_size = 0;
  s.code_size_state = REC_CODE_REAL;
  rec_select_stack16();
  rec_select_stack_direct(true);
  arrive_at(ip);
}

void MiniMachine::flat32(uint32_t eip) {
  RecompilerState& s = rec_state;
  s.mode |= REC_MODE_PE | REC_MODE_SIZE_BITS | REC_MODE_STACK32;
  s.cr[0] |= 1;
  for (uint32_t seg = REC_SEG_ES; seg <= REC_SEG_GS; ++seg) {
    // These selectors are just written into the state; no descriptor is read, so no GDT is needed
    // in RAM for this set-up.
    s.selectors[seg] = seg == REC_SEG_CS ? 0x08 : 0x10;
    s.seg_base[seg] = 0;
    s.seg_limit[seg] = 0xFFFFFFFF;
  }
  s.eip_mask = 0xFFFFFFFF;
  s.default_size = REC_MODE_SIZE_BITS;
  s.code_size_state = REC_CODE_PROT32;
  rec_select_stack32();
  arrive_at(eip);
}

// code_phys is derived from EIP under the current mapping, so it has to be worked out again when
// the mapping changes, as paging_on does.
void MiniMachine::arrive_at(uint32_t eip) {
  rec_state.eip = eip;
  rec_state.code_phys = rec_linear_to_phys(eip);
}

// The tables are built before PG is set, and the arrival is redone last, under the new mapping.
// Two tables cover the 8 MB, so guest code and data should keep clear of 0x300000 to 0x302FFF.
void MiniMachine::paging_on() {
  std::memset(ram_block + mini::PAGE_DIR, 0, 0x1000);
  for (uint32_t linear = 0; linear < 0x800000; linear += 0x1000) map_page(linear, linear);
  rec_state.cr[3] = mini::PAGE_DIR;
  rec_state.cr[0] |= 0x80000000;
  rec_state.mode |= REC_MODE_PG;
  rec_locate_page_directory();
  rec_select_stack_direct(false);
  rec_stack_tlb_flush();
  arrive_at(rec_state.eip);
}

// Linear 0x401000 has directory index 1, so its entry is at 0x300004 and its table at 0x302000;
// table index 1 puts the page entry at 0x302004. Entries carry the present bit alone, with the
// write and user bits clear. The tables are written through ram_block, not bus_ram.
void MiniMachine::map_page(uint32_t linear, uint32_t phys, bool present) {
  uint32_t pde_at = mini::PAGE_DIR + (linear >> 22) * 4;
  uint32_t pde = peek32(pde_at);
  if (!(pde & 1)) {
    pde = (mini::PAGE_TABLES + (linear >> 22) * 0x1000) | 1;
    std::memset(ram_block + (pde & ~0xFFFu), 0, 0x1000);
    poke32(pde_at, pde);
  }
  poke32((pde & ~0xFFFu) + ((linear >> 12) & 0x3FF) * 4, (phys & ~0xFFFu) | (present ? 1 : 0));
  // The stack TLB may still hold the old translation of this page.
  rec_stack_tlb_flush();
}

// Does by hand what a translation leaves behind: a page bound to a slot, a small block there (a
// guard for the current mode and a ret), its record with the lines it covers, and the offset entry
// that leads to it. The bytes count must be at least 1, as the last line is taken from offset +
// bytes - 1.
void MiniMachine::plant_block(uint32_t phys, uint32_t bytes) {
  uint32_t page = phys >> REC_PAGE_SHIFT;
  uint32_t offset = phys & REC_PAGE_OFFSET_MASK;
  if (rec_cache.page_desc[page] & REC_PAGE_INVALID) rec_lookup_slow(page, offset);
  uint32_t slot = rec_cache.page_desc[page] & REC_PAGE_SLOT_MASK;
  ASSERT_NE(slot, 0u) << "the page is bound to a slot";
  uint16_t place = rec_block_place(rec_cache.slot_fill[slot]);
  uint8_t* block = rec_slot_address(slot) + place;
  X86Encoder out(block);
  rec_emit_guard(out, rec_mode_key(rec_state.mode));
  out.ret();
  rec_cache.slot_fill[slot] = place;
  rec_cache.current_fill = &rec_cache.slot_fill[slot];
  rec_block_emitted(block, out.position(), phys, rec_lines_of(offset, offset + bytes - 1));
  rec_cache.slot_offsets[slot][offset] = place;
}

bool MiniMachine::block_kept(uint32_t phys) {
  uint32_t slot = rec_cache.page_desc[phys >> REC_PAGE_SHIFT] & REC_PAGE_SLOT_MASK;
  const std::vector<RecBlockRecord>& blocks = rec_cache.blocks[slot];
  // Slot 0 means the page is bound to none, so it answers false without a search.
  return slot && std::any_of(blocks.begin(), blocks.end(), [phys](const RecBlockRecord& block) {
           return block.start == (phys & REC_PAGE_OFFSET_MASK);
         });
}

void MiniMachine::run(uint32_t budget) {
  cpu_slice_budget = budget;
  rec_run();
}

void MiniMachine::set_knobs(const RecTestKnobs& knobs) { rec_set_test_knobs(knobs); }

// Changes only the caller's knobs; tracing begins once they are passed to set_knobs.
void MiniMachine::trace_arrivals(RecTestKnobs& knobs) { knobs.trace = record_arrival; }

void MiniMachine::hand_translator() { rec_translate_entry = emit_hand_block; }

// Loads the guest registers into the host's, divides and stores the results. A zero divisor faults
// at the div, before either store, so the guest's EAX and EDX are still unchanged then.
std::vector<uint8_t> MiniMachine::divide_block(uint32_t length) {
  std::vector<uint8_t> out;
  const uint32_t* regs = rec_state.regs;
  put8(out, 0xA1);
  put_address(out, &regs[REC_REG_EAX]);
  out.insert(out.end(), {0x8B, 0x15});
  put_address(out, &regs[REC_REG_EDX]);
  out.insert(out.end(), {0x8B, 0x0D});
  put_address(out, &regs[REC_REG_ECX]);
  out.insert(out.end(), {0xF7, 0xF1});  // div ecx
  put8(out, 0xA3);
  put_address(out, &regs[REC_REG_EAX]);
  out.insert(out.end(), {0x89, 0x15});
  put_address(out, &regs[REC_REG_EDX]);
  put_block_end(out, length);
  // Otherwise emit_hand_block would patch a call displacement left from an earlier call_block into
  // these bytes.
  call_target = nullptr;
  return out;
}

// Four 5-byte moves and the call opcode come first, so call_at is 21. The position and target are
// kept outside the returned bytes, so the block has to be emitted before another one is built.
std::vector<uint8_t> MiniMachine::call_block(const void* entry, uint32_t eax, uint32_t edx, uint32_t ecx,
                                             uint32_t length) {
  std::vector<uint8_t> out;
  put8(out, 0xBF);
  put32(out, block_edi_in);
  put8(out, 0xB9);
  put32(out, ecx);
  put8(out, 0xBA);
  put32(out, edx);
  put8(out, 0xB8);
  put32(out, eax);
  put8(out, 0xE8);
  call_at = out.size();
  call_target = entry;
  put32(out, 0);
  // The results are stored before the block end, which overwrites EAX and advances EBP.
  put8(out, 0xA3);
  put_address(out, &block_result);
  out.insert(out.end(), {0x89, 0x2D});
  put_address(out, &block_ebp);
  out.insert(out.end(), {0x89, 0x3D});
  put_address(out, &block_edi);
  put_block_end(out, length);
  return out;
}

void MiniMachine::call_helper(const void* entry, uint32_t eax, uint32_t edx, uint32_t ecx, uint32_t length) {
  hand_block = call_block(entry, eax, edx, ecx, length);
  hand_translator();
  // The arrival's page is emptied, so the block is translated afresh.
  rec_mark_page_written(rec_state.code_phys);
  // Starting from the knobs in force keeps those the test has set, such as a trace. The changed
  // knobs and the hand translator stay in place after the call.
  RecTestKnobs knobs = rec_test_knobs;
  knobs.translate_first = true;
  set_knobs(knobs);
  run_block();
}
