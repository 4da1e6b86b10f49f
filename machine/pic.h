// The interrupt controller pair: two cascaded 8259-type controllers, the
// master with lines 0 to 7 and the slave with lines 8 to 15 on the master's
// line 7. Fully nested priority (line 0 highest), non-specific end of
// interrupt, the mask and the IRR/ISR read-back.
#pragma once

#include "machine/io_bus.h"

#include <cstdint>

constexpr uint32_t PIC_LINE_COUNT = 16;
constexpr uint32_t PIC_CASCADE_LINE = 7;

// The interrupt-check request for the interpreter (the first field of the
// "PIC" chunk). At every slice entry the interpreter sets its "no interrupt
// check pending" mode bit, ANDs this word into its mode word and stores
// PIC_CHECK_IDLE back; PIC_CHECK_PENDING clears exactly that bit.
constexpr uint32_t PIC_CHECK_IDLE = 0xFFFFFFFF;
constexpr uint32_t PIC_CHECK_PENDING = 0xFFFFFDFF;
extern uint32_t pic_cpu_mode_mask;

// The core entries through which pic_service delivers a vector: the
// interpreter's cpu_irq_entry and the recompiler's rec_irq_entry, chosen by
// pic_core_is_recompiler. Replaceable so a test can watch the deliveries.
using PicIrqEntry = int (*)(uint32_t vector);
extern PicIrqEntry pic_interp_irq_entry;
extern PicIrqEntry pic_rec_irq_entry;

void pic_raise_irq(uint32_t line);
void pic_lower_irq(uint32_t line);
// Delivers at most one interrupt to the active core.
void pic_service();
// Whether a line (0-15) is in service at its controller.
bool pic_line_in_service(uint32_t line);

int pic_reset();
void pic_reset_state();

int pic_save_state();
int pic_load_state();

// Chunk "PIC": 21 little-endian u32 fields.
constexpr uint32_t PIC_STATE_SIZE = 84;

// The controllers' rows of the static port lists.
extern const PortMapReadEntry PIC_PORT_READS[];
extern const PortMapWriteEntry PIC_PORT_WRITES[];

// Port handlers: 0x00 and 0x02 (master), 0x10 and 0x12 (slave).
uint32_t pic_read_master_status(uint32_t port, uint32_t size);
uint32_t pic_read_master_mask(uint32_t port, uint32_t size);
uint32_t pic_read_slave_status(uint32_t port, uint32_t size);
uint32_t pic_read_slave_mask(uint32_t port, uint32_t size);
void pic_write_master_command(uint32_t port, uint32_t value, uint32_t size);
void pic_write_master_data(uint32_t port, uint32_t value, uint32_t size);
void pic_write_slave_command(uint32_t port, uint32_t value, uint32_t size);
void pic_write_slave_data(uint32_t port, uint32_t value, uint32_t size);
