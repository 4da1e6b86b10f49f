// The system I/O ports: reset and power control, machine identification and
// the serial ROM, RAM size and CPU speed, the memory-window latches, the
// FM-R compatible registers, the pad-port dispatch and the glue that splits
// wide video and palette accesses.
#pragma once

#include <array>
#include <cstdint>

#include "machine/io_bus.h"

// The port latch area: one byte per port, in the system block. The memory
// handlers read their window controls from it directly.
extern uint8_t* io_latches;

// The devices that answer on the pad ports: the pads of port 1 and 2 and the
// mouse (replaceable for tests).
using PadAnswer = uint8_t (*)();
extern PadAnswer sys_pad_answer[2];
extern PadAnswer sys_mouse_answer;
constexpr uint32_t IO_LATCH_SIZE = 0x10000;

// Model codes by TownsMachineID, as port 0x31 answers them.
constexpr uint32_t SYS_MODEL_COUNT = 21;
extern const std::array<uint8_t, SYS_MODEL_COUNT> SYS_MODEL_CODES;

// Clears the latches of ports 0x0000-0x0FFF and 0xF000-0xFFFF, as a
// machine reset and a write of 0 to port 0x22 do.
void io_clear_reset_latches();

// Hands the latch area and the backup RAM to the bus; returns 0.
int io_init(uint8_t* latches, uint8_t* backup_ram);

// Chunk "IOPORT": the latch area byte for byte; then the bus's chunk of the
// 1 MHz counter.
int io_save_state();
int io_load_state();

// The model code of TownsMachineID.
uint8_t sys_read_model_code();
// The CPU code for a byte access, else (model code << 8) + CPU code.
uint32_t sys_read_machine_id(int size);

// The system ports' rows of the static port lists.
extern const PortMapReadEntry SYS_PORT_READS[];
extern const PortMapWriteEntry SYS_PORT_WRITES[];

// Port handlers.
uint32_t io_read_port_0020(uint32_t port, uint32_t size);
void sys_write_reset_control(uint32_t port, uint32_t value, uint32_t size);
uint32_t sys_read_port_0021(uint32_t port, uint32_t size);
void sys_write_power_control(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_0024(uint32_t port, uint32_t size);
uint32_t io_read_port_0025(uint32_t port, uint32_t size);
uint32_t io_read_port_0028(uint32_t port, uint32_t size);
void io_write_port_0028(uint32_t port, uint32_t value, uint32_t size);
uint32_t sys_read_machine_id(uint32_t port, uint32_t size);
uint32_t sys_read_model_code(uint32_t port, uint32_t size);
uint32_t sys_read_serial_rom(uint32_t port, uint32_t size);
void sys_write_serial_rom(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_0034(uint32_t port, uint32_t size);
uint32_t io_read_port_0068(uint32_t port, uint32_t size);
uint32_t io_read_port_00c0(uint32_t port, uint32_t size);
void io_write_port_00c0(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_0400(uint32_t port, uint32_t size);
uint32_t io_read_port_0404(uint32_t port, uint32_t size);
void io_write_port_0404(uint32_t port, uint32_t value, uint32_t size);
void io_write_port_0440(uint32_t port, uint32_t value, uint32_t size);
void io_write_port_0442(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_0443(uint32_t port, uint32_t size);
void io_write_port_0448(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_0480(uint32_t port, uint32_t size);
void io_write_port_0480(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_0484(uint32_t port, uint32_t size);
void io_write_port_0484(uint32_t port, uint32_t value, uint32_t size);
uint32_t sys_read_pad_port1(uint32_t port, uint32_t size);
uint32_t sys_read_pad_port2(uint32_t port, uint32_t size);
void sys_write_pad_port(uint32_t port, uint32_t value, uint32_t size);
void io_write_port_04f7(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_05c8(uint32_t port, uint32_t size);
uint32_t sys_read_ram_size(uint32_t port, uint32_t size);
uint32_t sys_read_fast_mode(uint32_t port, uint32_t size);
void sys_write_fast_mode(uint32_t port, uint32_t value, uint32_t size);
uint32_t sys_read_max_clock(uint32_t port, uint32_t size);
uint32_t io_read_port_05ee(uint32_t port, uint32_t size);
void io_write_port_0a00(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_0a02(uint32_t port, uint32_t size);
void io_write_port_0a02(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_fd90(uint32_t port, uint32_t size);
uint32_t io_read_port_fd92(uint32_t port, uint32_t size);
uint32_t io_read_port_fd94(uint32_t port, uint32_t size);
void io_write_port_fd90(uint32_t port, uint32_t value, uint32_t size);
void io_write_port_fd92(uint32_t port, uint32_t value, uint32_t size);
void io_write_port_fd94(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_digital_palette(uint32_t port, uint32_t size);
void io_write_digital_palette(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_fda4(uint32_t port, uint32_t size);
uint32_t io_read_port_ff80(uint32_t port, uint32_t size);
void io_write_port_ff80(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_ff81(uint32_t port, uint32_t size);
void io_write_port_ff81(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_ff82(uint32_t port, uint32_t size);
void io_write_port_ff82(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_ff83(uint32_t port, uint32_t size);
void io_write_port_ff83(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_ff84(uint32_t port, uint32_t size);
uint32_t io_read_port_ff98(uint32_t port, uint32_t size);
void io_write_port_ff98(uint32_t port, uint32_t value, uint32_t size);
void io_write_port_ff99(uint32_t port, uint32_t value, uint32_t size);
uint32_t io_read_port_ffa0(uint32_t port, uint32_t size);
