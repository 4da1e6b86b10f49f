// The interrupt controller pair.
//
// Port handlers: 0x00 status/command and 0x02 mask/data of the master, 0x10
// and 0x12 of the slave (listed in the bus's static port lists).
// State chunk: "PIC", version 0.
#include "machine/pic.h"

#include <bit>
#include <vector>

#include "cpu/interp/interp.h"
#include "cpu/recompiler/recompiler.h"
#include "machine/cpu_facade.h"
#include "machine/state.h"

uint32_t pic_cpu_mode_mask = PIC_CHECK_IDLE;
PicIrqEntry pic_interp_irq_entry = cpu_irq_entry;
PicIrqEntry pic_rec_irq_entry = rec_irq_entry;

const PortMapReadEntry PIC_PORT_READS[] = {
    {0x00, pic_read_master_status},
    {0x02, pic_read_master_mask},
    {0x10, pic_read_slave_status},
    {0x12, pic_read_slave_mask},
    {PORT_MAP_END, nullptr},
};

const PortMapWriteEntry PIC_PORT_WRITES[] = {
    {0x00, pic_write_master_command},
    {0x02, pic_write_master_data},
    {0x10, pic_write_slave_command},
    {0x12, pic_write_slave_data},
    {PORT_MAP_END, nullptr},
};

namespace {

constexpr char PIC_CHUNK[] = "PIC";
constexpr uint8_t PIC_CHUNK_VERSION = 0;

// Command port.
constexpr uint32_t PIC_CMD_ICW1 = 0x10;            // starts the initialisation sequence
constexpr uint32_t PIC_CMD_OCW3 = 0x08;            // clear: OCW2
constexpr uint32_t PIC_OCW2_EOI = 0x20;            // every EOI form acts as non-specific
constexpr uint32_t PIC_OCW3_SET_SPECIAL_MASK = 0x40;
constexpr uint32_t PIC_OCW3_SPECIAL_MASK = 0x20;
constexpr uint32_t PIC_OCW3_SET_READ_SELECT = 0x02;
constexpr uint32_t PIC_OCW3_READ_ISR = 0x01;
// ICW4 bits that are recorded but not acted on.
constexpr uint32_t PIC_ICW4_BIT4 = 0x10;
constexpr uint32_t PIC_ICW4_BIT1 = 0x02;

// Data port sequence: the operating state takes OCW1, then ICW2 to ICW4.
enum PicInitStep : uint32_t {
  PIC_STEP_OCW1 = 0,
  PIC_STEP_ICW2 = 1,
  PIC_STEP_ICW3 = 2,
  PIC_STEP_ICW4 = 3,
};
constexpr uint32_t PIC_STEP_MASK = 3;

constexpr uint32_t PIC_BYTE = 0xFF;
constexpr uint32_t PIC_IMR_UPPER = 0xFFFFFF00;  // IMR bits 8 to 31 read as ones

struct PicController {
  uint32_t vector_base;   // ICW2
  uint32_t read_select;   // 0: status reads IRR, 1: ISR
  uint32_t imr;
  uint32_t enabled;       // NOT IMR, bits 0 to 7: the lines that may be delivered
  uint32_t irr;
  uint32_t isr;
  uint32_t init_step;
  uint32_t icw4_bit4;
  uint32_t icw4_bit1;
  uint32_t special_mask;  // set by OCW3, not acted on
};

// Lines 0 to 7 are the master's, 8 to 15 the slave's: line / 8 picks the
// controller.
enum { PIC_MASTER = 0, PIC_SLAVE = 1 };
PicController pic[2];

void pic_clear(PicController& c) {
  c = PicController{};
  c.imr = 0xFFFFFFFF;
}

// Hands the line's vector to the active core and, when the core took it,
// moves the line from requested to in service. The vector base is a byte; the sum wraps like the
// hardware's 8-bit bus.
bool pic_accept(PicController& c, uint32_t line) {
  uint32_t vector = (c.vector_base + line) & PIC_BYTE;
  // A core whose delivery faulted has not taken the interrupt: it stays
  // requested, not in service.
  if (!(pic_core_is_recompiler ? pic_rec_irq_entry : pic_interp_irq_entry)(vector)) return false;
  c.irr &= ~(1u << line);
  c.isr |= 1u << line;
  return true;
}

uint32_t lowest_bit(uint32_t bits) { return static_cast<uint32_t>(std::countr_zero(bits)); }

// Blocked when a line of equal or higher priority is in service.
bool pic_outranked(const PicController& c, uint32_t line) { return c.isr != 0 && line >= lowest_bit(c.isr); }

void pic_service_slave() {
  PicController& m = pic[PIC_MASTER];
  PicController& s = pic[PIC_SLAVE];
  // Every master line outranks the cascade. Master ISR bit 7 alone does not
  // hold the slave back: the slave's own ISR does.
  if (m.isr & ((1u << PIC_CASCADE_LINE) - 1)) return;
  uint32_t requests = s.irr & s.enabled;
  if (requests == 0) return;
  uint32_t line = lowest_bit(requests);
  if (pic_outranked(s, line)) return;
  if (pic_accept(s, line)) m.isr |= 1u << PIC_CASCADE_LINE;
}

uint32_t pic_read_status(const PicController& c) { return c.read_select ? c.isr : c.irr; }

void pic_write_command(PicController& c, uint32_t value) {
  value &= PIC_BYTE;
  if (value & PIC_CMD_ICW1) {
    // Mask, requests and read select stay; ICW2 to ICW4 always follow.
    c.init_step = PIC_STEP_ICW2;
  } else if (!(value & PIC_CMD_OCW3)) {
    if ((value & PIC_OCW2_EOI) && c.isr != 0) c.isr &= c.isr - 1;
  } else {
    if (value & PIC_OCW3_SET_SPECIAL_MASK) c.special_mask = (value & PIC_OCW3_SPECIAL_MASK) ? 1 : 0;
    if (value & PIC_OCW3_SET_READ_SELECT) c.read_select = value & PIC_OCW3_READ_ISR;
  }
}

void pic_write_data(PicController& c, uint32_t value) {
  value &= PIC_BYTE;
  switch (c.init_step & PIC_STEP_MASK) {
    case PIC_STEP_OCW1:
      c.imr = PIC_IMR_UPPER | value;
      c.enabled = ~value & PIC_BYTE;
      // A line the new mask releases is taken after the current instruction.
      if (pic_core_is_recompiler) rec_request_irq_check();
      else cpu_interp_request_irq_check();
      break;
    case PIC_STEP_ICW2:
      c.vector_base = value;
      c.init_step = PIC_STEP_ICW3;
      break;
    case PIC_STEP_ICW3:
      c.init_step = PIC_STEP_ICW4;
      break;
    case PIC_STEP_ICW4:
      c.icw4_bit4 = (value & PIC_ICW4_BIT4) ? 1 : 0;
      c.icw4_bit1 = (value & PIC_ICW4_BIT1) ? 1 : 0;
      c.init_step = PIC_STEP_OCW1;
      break;
  }
}

}  // namespace

void pic_raise_irq(uint32_t line) {
  if (line >= PIC_LINE_COUNT) return;
  pic_cpu_mode_mask = PIC_CHECK_PENDING;
  pic[line / 8].irr |= 1u << (line % 8);
}

void pic_lower_irq(uint32_t line) {
  if (line >= PIC_LINE_COUNT) return;
  pic[line / 8].irr &= ~(1u << (line % 8));
}

void pic_service() {
  PicController& m = pic[PIC_MASTER];
  uint32_t requests = m.irr & m.enabled;
  if (requests != 0) {
    uint32_t line = lowest_bit(requests);
    if (line != PIC_CASCADE_LINE) {
      if (pic_outranked(m, line)) return;
      pic_accept(m, line);
      return;
    }
  }
  // The master's mask bit 7 is not consulted for slave requests.
  pic_service_slave();
}

bool pic_line_in_service(uint32_t line) {
  if (line >= PIC_LINE_COUNT) return false;
  return (pic[line / 8].isr >> (line % 8)) & 1;
}

int pic_reset() {
  pic_reset_state();
  return 0;
}

void pic_reset_state() {
  pic_cpu_mode_mask = PIC_CHECK_IDLE;
  pic_clear(pic[PIC_MASTER]);
  pic_clear(pic[PIC_SLAVE]);
}

int pic_save_state() {
  const PicController& m = pic[PIC_MASTER];
  const PicController& s = pic[PIC_SLAVE];
  StateWriter w;
  w.u32(pic_cpu_mode_mask);
  w.u32(m.vector_base);
  w.u32(s.vector_base);
  w.u32(m.read_select);
  w.u32(s.read_select);
  w.u32(m.imr);
  w.u32(s.imr);
  w.u32(m.enabled);
  w.u32(s.enabled);
  w.u32(m.irr);
  w.u32(m.isr);
  w.u32(s.irr);
  w.u32(s.isr);
  w.u32(m.init_step);
  w.u32(s.init_step);
  w.u32(m.icw4_bit4);
  w.u32(s.icw4_bit4);
  w.u32(m.icw4_bit1);
  w.u32(s.icw4_bit1);
  w.u32(m.special_mask);
  w.u32(s.special_mask);
  return w.write_chunk(PIC_CHUNK, PIC_CHUNK_VERSION);
}

// Every field is cut to its width; a check word that is neither idle nor
// pending would corrupt the interpreter's mode word, so the chunk is refused
// and nothing changes.
int pic_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(PIC_CHUNK, PIC_STATE_SIZE, PIC_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  StateReader r(record);
  uint32_t check = r.u32();
  PicController m{};
  PicController s{};
  m.vector_base = r.u32() & PIC_BYTE;
  s.vector_base = r.u32() & PIC_BYTE;
  m.read_select = r.u32() & 1;
  s.read_select = r.u32() & 1;
  m.imr = r.u32() | PIC_IMR_UPPER;
  s.imr = r.u32() | PIC_IMR_UPPER;
  // The enabled lines follow the loaded mask, whatever the chunk says:
  // a chunk cannot make a masked line deliverable.
  r.skip(2 * sizeof(uint32_t));
  m.enabled = ~m.imr & PIC_BYTE;
  s.enabled = ~s.imr & PIC_BYTE;
  m.irr = r.u32() & PIC_BYTE;
  m.isr = r.u32() & PIC_BYTE;
  s.irr = r.u32() & PIC_BYTE;
  s.isr = r.u32() & PIC_BYTE;
  m.init_step = r.u32() & PIC_STEP_MASK;
  s.init_step = r.u32() & PIC_STEP_MASK;
  m.icw4_bit4 = r.u32() & 1;
  s.icw4_bit4 = r.u32() & 1;
  m.icw4_bit1 = r.u32() & 1;
  s.icw4_bit1 = r.u32() & 1;
  m.special_mask = r.u32() & 1;
  s.special_mask = r.u32() & 1;
  if (check != PIC_CHECK_IDLE && check != PIC_CHECK_PENDING) return state_chunk_failed(PIC_CHUNK, STATE_ERR_INTERNAL);
  if (state_checking()) return STATE_OK;
  pic_cpu_mode_mask = check;
  pic[PIC_MASTER] = m;
  pic[PIC_SLAVE] = s;
  return STATE_OK;
}

uint32_t pic_read_master_status(uint32_t, uint32_t) { return pic_read_status(pic[PIC_MASTER]); }
uint32_t pic_read_master_mask(uint32_t, uint32_t) { return pic[PIC_MASTER].imr; }
uint32_t pic_read_slave_status(uint32_t, uint32_t) { return pic_read_status(pic[PIC_SLAVE]); }
uint32_t pic_read_slave_mask(uint32_t, uint32_t) { return pic[PIC_SLAVE].imr; }

void pic_write_master_command(uint32_t, uint32_t value, uint32_t) { pic_write_command(pic[PIC_MASTER], value); }
void pic_write_master_data(uint32_t, uint32_t value, uint32_t) { pic_write_data(pic[PIC_MASTER], value); }
void pic_write_slave_command(uint32_t, uint32_t value, uint32_t) { pic_write_command(pic[PIC_SLAVE], value); }
void pic_write_slave_data(uint32_t, uint32_t value, uint32_t) { pic_write_data(pic[PIC_SLAVE], value); }
