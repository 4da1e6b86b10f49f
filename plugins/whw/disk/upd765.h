// The PC-98's uPD765 floppy disk controller of the disk plug-in, at the
// 1 MB interface (90h, 92h, 94h), the 640 KB interface (C8h, CAh, CCh) and
// the mode ports BEh and 4BEh. Commands run at once on the media of floppy
// drives 0 and 1; only the interrupt waits a few host ticks.
#pragma once

#include <cstdint>

#include "plugins/whw/disk/dma8237.h"
#include "plugins/whw/include/host_block.h"

struct FloppyDrive;

constexpr uint32_t UPD765_DRIVES = 2;

// Slave interrupt lines of the two interfaces.
constexpr uint32_t UPD765_IRQ_LINE_1M = 3;
constexpr uint32_t UPD765_IRQ_LINE_640K = 2;

// Phases.
constexpr uint32_t PHASE_COMMAND = 1;
constexpr uint32_t PHASE_EXECUTION = 2;
constexpr uint32_t PHASE_RESULT = 3;

// Modes of the interface.
constexpr uint32_t MODE_1M = 0;
constexpr uint32_t MODE_144M = 1;
constexpr uint32_t MODE_640K = 2;

// Commands (low four bits of the first byte).
constexpr uint32_t CMD_NONE = 0;
constexpr uint32_t CMD_READ_DIAGNOSTIC = 2;
constexpr uint32_t CMD_SPECIFY = 3;
constexpr uint32_t CMD_SENSE_DRIVE_STATUS = 4;
constexpr uint32_t CMD_WRITE_DATA = 5;
constexpr uint32_t CMD_READ_DATA = 6;
constexpr uint32_t CMD_RECALIBRATE = 7;
constexpr uint32_t CMD_SENSE_INTERRUPT_STATUS = 8;
constexpr uint32_t CMD_READ_ID = 10;
constexpr uint32_t CMD_FORMAT_TRACK = 13;
constexpr uint32_t CMD_SEEK = 15;
constexpr uint8_t COMMAND_MT = 0x80;
constexpr uint8_t COMMAND_MF = 0x40;
constexpr uint8_t COMMAND_CODE = 0x0F;

// Main status register.
constexpr uint8_t MSR_RQM = 0x80;
constexpr uint8_t MSR_DIO = 0x40;
constexpr uint8_t MSR_EXM = 0x20;
constexpr uint8_t MSR_BUSY = 0x10;
constexpr uint8_t MSR_RESULT = MSR_RQM | MSR_DIO | MSR_BUSY;

// HD/US byte.
constexpr uint8_t HDUS_UNIT = 0x03;
constexpr uint8_t HDUS_HEAD = 0x04;

// Status bits.
constexpr uint8_t ST0_ABNORMAL = 0x40;
constexpr uint8_t ST0_INVALID = 0x80;
constexpr uint8_t ST0_TERMINATION = 0xC0;
constexpr uint8_t ST0_SEEK_END = 0x20;
constexpr uint8_t ST0_NOT_READY = 0x08;
constexpr uint8_t ST0_NO_DRIVE = ST0_ABNORMAL | ST0_SEEK_END | ST0_NOT_READY;  // 0x68
constexpr uint8_t ST1_MISSING_AM = 0x01;
constexpr uint8_t ST1_NOT_WRITABLE = 0x02;
constexpr uint8_t ST1_NO_DATA = 0x04;
constexpr uint8_t ST1_DATA_ERROR = 0x20;
constexpr uint8_t ST2_DATA_ERROR_IN_FIELD = 0x20;
constexpr uint8_t ST3_TWO_SIDE_READY = 0x28;
constexpr uint8_t ST3_WRITE_PROTECT = 0x40;
constexpr uint8_t ST3_TRACK0 = 0x10;

struct Upd765 {
  uint32_t unit;
  uint8_t msr;
  uint8_t command;
  uint32_t cmd;
  uint8_t hd_us;
  uint8_t c, h, r, n;
  uint8_t pcn, ncn;
  uint8_t eot, gpl, fmt_gpl, dtl, fmt_sc, fmt_d;
  uint8_t st0, st1, st2, st3;
  uint32_t phase;
  uint32_t mode;
  uint32_t dma_mode;  // 0: channel 2, else channel 3
  uint32_t ready_poll;
  uint32_t irq_countdown;
  uint8_t data_latch;
  uint8_t control;
  uint32_t force_ready;
  uint32_t seek_end;
  uint32_t param_index;
  uint32_t result_index;
  // Drives 0 and 1, the DMA controller and the host's interrupt service.
  FloppyDrive* drives[UPD765_DRIVES];
  Dma8237* dma;
  RaiseIrqFn raise_slave_irq;
};

uint8_t upd765_port_read(Upd765& fdc, uint16_t port);
void upd765_port_write(Upd765& fdc, uint16_t port, uint8_t value);
uint32_t upd765_dma_channel(const Upd765& fdc);
void upd765_tick(Upd765& fdc);
void upd765_reset(Upd765& fdc);
void upd765_set_phase(Upd765& fdc, uint32_t phase);
// The interrupt follows a few ticks later, as after a command.
void upd765_arm_interrupt(Upd765& fdc);
// Executions the floppy BIOS runs on the controller too.
void upd765_seek(Upd765& fdc);
void upd765_recalibrate(Upd765& fdc);
void upd765_read_id(Upd765& fdc);
void upd765_format(Upd765& fdc, uint8_t media_class);
// The drive a command's unit reaches; null for units 2 and 3.
FloppyDrive* upd765_drive(Upd765& fdc);
// Rewinds the drive under the command and restarts R at 1.
void upd765_rewind(Upd765& fdc, FloppyDrive& d);

// A medium came or went in a drive: the controller reports the drive's
// ready change with st0 through its interrupt a few ticks later.
void upd765_ready_change(Upd765& fdc, uint32_t unit, uint8_t st0);
