// The uPD765 floppy disk controller of the disk plug-in.
//
// Ports: data 92h/CAh, status 90h/C8h, control 94h/CCh (1 MB / 640 KB
// interface), mode BEh and 4BEh. Both port sets reach this one controller;
// the mode chooses the DMA channel and the interrupt line.
#include "plugins/whw/disk/upd765.h"

#include <algorithm>
#include <array>

#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/disk/fdd.h"
#include "plugins/whw/disk/fdd_real.h"

namespace {

constexpr uint16_t PORT_STATUS_1M = 0x90;
constexpr uint16_t PORT_DATA_1M = 0x92;
constexpr uint16_t PORT_CONTROL_1M = 0x94;
constexpr uint16_t PORT_STATUS_640K = 0xC8;
constexpr uint16_t PORT_DATA_640K = 0xCA;
constexpr uint16_t PORT_CONTROL_640K = 0xCC;
constexpr uint16_t PORT_MODE = 0xBE;
constexpr uint16_t PORT_MODE_144M = 0x4BE;

constexpr uint8_t CONTROL_PORT_VALUE = 0x74;
constexpr uint8_t MODE_READ_640K = 0x08;
constexpr uint8_t MODE_READ_1M = 0x0B;
constexpr uint8_t MODE_144M_READ_ON = 0xFF;
constexpr uint8_t MODE_144M_READ_OFF = 0xFE;
constexpr uint8_t MODE_BIT_1M = 0x01;        // BEh: 1 MB interface
constexpr uint8_t MODE_BIT_DMA_CH2 = 0x02;   // BEh: DMA channel 2
constexpr uint8_t MODE_144M_ENABLE = 0x11;   // 4BEh: both bits select 1.44 MB

constexpr uint8_t CONTROL_RESET = 0x80;
constexpr uint8_t CONTROL_FORCE_READY = 0x40;
constexpr uint8_t CONTROL_READY_IRQ = 0x06;  // both bits: the ready poll interrupts

constexpr uint8_t RESET_DATA_LATCH = 0x32;
constexpr uint8_t RESET_CONTROL = 0x38;
constexpr uint32_t READY_POLL_TICKS = 10;
constexpr uint32_t IRQ_DELAY_TICKS = 3;
constexpr uint32_t RESULT_BYTES = 7;
constexpr uint8_t DTL_SHORT_LIMIT = 0x80;
constexpr uint8_t FORMAT_N_MAX = 5;
constexpr uint8_t FORMAT_SC_DEFAULT = 26;
constexpr uint8_t FORMAT_END_C = 0xFF;

// Parameter bytes after the first, per command code.
constexpr uint32_t PARAMETER_COUNT[16] = {
    0,  // 0
    0,  // 1
    8,  // READ DIAGNOSTIC
    2,  // SPECIFY
    1,  // SENSE DRIVE STATUS
    8,  // WRITE DATA
    8,  // READ DATA
    1,  // RECALIBRATE
    0,  // SENSE INTERRUPT STATUS
    0,  // 9
    1,  // READ ID
    0,  // 11
    0,  // 12
    5,  // FORMAT TRACK
    0,  // 14
    2,  // SEEK
};

bool is_data_port(uint16_t port) { return port == PORT_DATA_1M || port == PORT_DATA_640K; }
bool is_status_port(uint16_t port) { return port == PORT_STATUS_1M || port == PORT_STATUS_640K; }
bool is_control_port(uint16_t port) { return port == PORT_CONTROL_1M || port == PORT_CONTROL_640K; }

// A count of 0 in the table marks a code without a command, except for SENSE INTERRUPT STATUS,
// which truly takes no parameters.
bool ignored_code(uint32_t cmd) { return cmd != CMD_SENSE_INTERRUPT_STATUS && PARAMETER_COUNT[cmd] == 0; }

uint8_t head_bit(const Upd765& fdc) { return fdc.hd_us & HDUS_HEAD; }
uint8_t unit_byte(const Upd765& fdc) { return static_cast<uint8_t>(fdc.unit); }

bool has_medium(Upd765& fdc) {
  FloppyDrive* d = upd765_drive(fdc);
  return d && fdd_has_medium(*d);
}

// Clears ST2 as well, so a caller that reports something there must set it afterwards.
void end_status(Upd765& fdc, uint8_t st0, uint8_t st1) {
  fdc.st0 = st0;
  fdc.st1 = st1;
  fdc.st2 = 0;
}

void sense_drive_status(Upd765& fdc) {
  fdc.seek_end = 0;
  // Without a drive, or with neither a medium nor forced ready, these echoed head and unit bits
  // are the whole answer.
  fdc.st3 = fdc.hd_us & (HDUS_HEAD | HDUS_UNIT);
  FloppyDrive* d = upd765_drive(fdc);
  if (d && (fdd_has_medium(*d) || fdc.force_ready)) {
    fdc.st3 |= ST3_TWO_SIDE_READY;
    if (d->write_protect) fdc.st3 |= ST3_WRITE_PROTECT;
    if (d->cylinder == 0) fdc.st3 |= ST3_TRACK0;
  }
}

void sense_interrupt_status(Upd765& fdc) {
  // Each finished seek can be collected once. With none pending, CMD_NONE makes data_read answer
  // with the single byte ST0_INVALID.
  if (fdc.seek_end) {
    fdc.seek_end = 0;
    fdc.pcn = fdc.ncn;
  } else {
    fdc.cmd = CMD_NONE;
  }
}

// The drive class of the interface's mode: a track formatted through the
// ports is one the BIOS then reads through that class.
uint8_t mode_class(const Upd765& fdc) {
  switch (fdc.mode) {
    case MODE_640K: return DA_CLASS_640K;
    case MODE_144M: return DA_CLASS_144M;
    default: return DA_CLASS_1M;
  }
}

// A track recorded in FM answers only FM commands, and the other way round.
bool density_fits(Upd765& fdc, FloppyDrive& d) {
  // The first slot stands for the whole track. The head must be set before this, since it decides
  // which track is current.
  const SectorEntry& first = fdd_slot_of(d, fdd_current_track(d), 0);
  bool track_fm = first.density == FDD_DENSITY_FM;
  bool command_fm = (fdc.command & COMMAND_MF) == 0;
  if (track_fm == command_fm) return true;
  end_status(fdc, fdc.st0 | unit_byte(fdc) | ST0_ABNORMAL, ST1_MISSING_AM);
  upd765_rewind(fdc, d);
  return false;
}

void no_data(Upd765& fdc, FloppyDrive& d) {
  end_status(fdc, fdc.st0 | unit_byte(fdc) | ST0_ABNORMAL, ST1_NO_DATA);
  upd765_rewind(fdc, d);
}

// The drive of a data command with its lamp lit; without a medium the
// command ends as not ready (null).
FloppyDrive* accessed_drive(Upd765& fdc) {
  FloppyDrive* drive = upd765_drive(fdc);
  if (!drive || !fdd_has_medium(*drive)) {
    end_status(fdc, head_bit(fdc) | unit_byte(fdc) | ST0_NO_DRIVE, 0);
    return nullptr;
  }
  disk_page_lamp_fdd(fdc.unit);
  return drive;
}

// READ DATA, READ DIAGNOSTIC and WRITE DATA.
void read_write(Upd765& fdc, bool write) {
  FloppyDrive* drive = accessed_drive(fdc);
  if (!drive) return;
  FloppyDrive& d = *drive;
  if (write && d.write_protect) {
    end_status(fdc, head_bit(fdc) | unit_byte(fdc) | ST0_ABNORMAL, ST1_NOT_WRITABLE);
    return;
  }
  // The later endings OR their bits into ST0, so it has to start from the head bit alone and not
  // from the previous command's status.
  fdc.st0 = head_bit(fdc);
  fdd_set_head(d, head_bit(fdc) ? 1 : 0);
  fdd_rewind(d);
  if (!density_fits(fdc, d)) return;

  SectorId id{};
  uint32_t slot = 0;
  bool wrapped = false;
  bool found = false;
  uint32_t count = fdd_sector_count(d, fdd_current_track(d));
  // Looks at each ID of the track at most once, and C, H, R and N must all match. wrapped keeps
  // the answer of the last step, which the transfer loop takes as the sign that the track has no
  // further sector.
  for (uint32_t i = 0; i < count && !found; ++i) {
    wrapped = fdd_following_id(d, &id, &slot);
    found = id.c == fdc.c && id.h == fdc.h && id.r == fdc.r && id.n == fdc.n;
  }
  if (!found) {
    no_data(fdc, d);
    return;
  }
  std::array<uint8_t, FDD_DATA_MAX> buffer;
  uint32_t channel = upd765_dma_channel(fdc);
  for (;;) {
    uint32_t length = fdd_data_length(id.n);
    // DTL counts only for N = 0: with DTL = 40h, 64 bytes are transferred per sector. From 80h on
    // the normal length stays.
    if (id.n == 0 && fdc.dtl < DTL_SHORT_LIMIT) length = fdc.dtl;
    SectorEntry* sector = fdd_find_sector(d, d.cylinder, d.head, id.r, id.n);
    bool terminal;
    if (write) {
      // Cleared for each sector, so that no bytes of the sector before are written if the DMA
      // supplies fewer than asked.
      buffer.fill(0);
      terminal = i8237_from_memory(*fdc.dma, channel, buffer.data(), length);
      // A sector whose image stores less than the bytes written ends with a
      // data error; one the image cannot take fails as a protected one.
      if (sector && length > fdd_stored_length(*sector)) {
        end_status(fdc, fdc.st0 | unit_byte(fdc) | ST0_ABNORMAL, ST1_DATA_ERROR);
        // Has to follow end_status, which sets ST2 to 0.
        fdc.st2 = ST2_DATA_ERROR_IN_FIELD;
        return;
      }
      if (!sector || !fdd_write_data(d, sector->position, buffer.data(), length)) {
        end_status(fdc, fdc.st0 | unit_byte(fdc) | ST0_ABNORMAL, ST1_NOT_WRITABLE);
        return;
      }
    } else {
      // Only the bytes the image stores of the sector; zeros behind them.
      buffer.fill(0);
      // Cleared first, so that a failure found after the read belongs to this sector and not to an
      // earlier transfer of the drive.
      fdd_real_clear_status(d);
      if (sector) fdd_read_data(d, sector->position, buffer.data(), std::min(length, fdd_stored_length(*sector)));
      // A real drive that cannot deliver the sector ends the command.
      if (uint8_t failed = fdd_real_status(d)) {
        end_status(fdc, fdc.st0 | unit_byte(fdc) | ST0_ABNORMAL | fdd_real_failure_st0(failed),
                   fdd_real_failure_st1(failed));
        return;
      }
      terminal = i8237_to_memory(*fdc.dma, channel, buffer.data(), length);
    }
    // Tested after the transfer, so at least one sector is moved. The command ends at the DMA's
    // terminal count or after sector EOT, whichever comes first; an EOT of 0 ends it after one
    // sector.
    if (terminal || id.r == fdc.eot || fdc.eot == 0) break;
    if (wrapped) {
      // A multi-track command that started on head 0 goes on with the first sector of head 1. Past
      // the end of head 1, or without the multi-track bit, no sector is left and the command ends
      // with no data.
      if ((fdc.command & COMMAND_MT) && d.head == 0) {
        fdd_set_head(d, 1);
        fdd_rewind(d);
      } else {
        no_data(fdc, d);
        return;
      }
    }
    wrapped = fdd_following_id(d, &id, &slot);
  }
  if (wrapped) {
    if (fdc.h != 0) ++fdc.c;
    if (fdc.command & COMMAND_MT) fdc.h ^= 1;
    upd765_rewind(fdc, d);
  }
  // The R and N reported are those of the ID after the last sector transferred. They are read from
  // the track, not counted up, so interleaved sector numbers come out as recorded.
  fdd_following_id(d, &id, &slot);
  fdc.r = id.r;
  fdc.n = id.n;
  end_status(fdc, head_bit(fdc) | unit_byte(fdc), 0);
}

void execute(Upd765& fdc) {
  // The work is done at once, inside the write of the last parameter. The guest still sees the
  // execution phase until the countdown set below runs out, when upd765_tick raises the interrupt
  // and opens the result phase.
  upd765_set_phase(fdc, PHASE_EXECUTION);
  switch (fdc.cmd) {
    case CMD_READ_DIAGNOSTIC:
    case CMD_READ_DATA:
      read_write(fdc, false);
      break;
    case CMD_WRITE_DATA:
      read_write(fdc, true);
      break;
    case CMD_RECALIBRATE:
      upd765_recalibrate(fdc);
      break;
    case CMD_READ_ID:
      upd765_read_id(fdc);
      break;
    case CMD_FORMAT_TRACK:
      upd765_format(fdc, mode_class(fdc));
      break;
    case CMD_SEEK:
      upd765_seek(fdc);
      break;
  }
  fdc.irq_countdown = IRQ_DELAY_TICKS;
}

void take_parameter(Upd765& fdc, uint8_t value) {
  // param_index counts from 1, as 0 means that a command byte is expected; i is the position from
  // 0.
  uint32_t i = fdc.param_index - 1;
  // The first parameter carries head and unit in every command but SPECIFY, whose bytes must not
  // change the selected unit.
  if (i == 0 && fdc.cmd != CMD_SPECIFY) {
    fdc.hd_us = value;
    fdc.unit = value & HDUS_UNIT;
  }
  switch (fdc.cmd) {
    case CMD_READ_DIAGNOSTIC:
    case CMD_WRITE_DATA:
    case CMD_READ_DATA: {
      uint8_t* fields[8] = {&fdc.hd_us, &fdc.c, &fdc.h, &fdc.r, &fdc.n, &fdc.eot, &fdc.gpl, &fdc.dtl};
      // The order of the array is the order in which the bytes arrive. Entry 0 was already stored
      // above.
      if (i > 0) *fields[i] = value;
      // READ DIAGNOSTIC reads the track from its first sector on.
      if (i == 3 && fdc.cmd == CMD_READ_DIAGNOSTIC) fdc.r = 1;
      break;
    }
    case CMD_FORMAT_TRACK: {
      uint8_t* fields[5] = {&fdc.hd_us, &fdc.n, &fdc.fmt_sc, &fdc.fmt_gpl, &fdc.fmt_d};
      if (i > 0) *fields[i] = value;
      break;
    }
    case CMD_SEEK:
      if (i == 1) fdc.ncn = value;
      break;
  }
  // The parameter just taken was the last one when the index equals the count: READ DATA executes
  // on its eighth byte.
  if (fdc.param_index < PARAMETER_COUNT[fdc.cmd]) {
    ++fdc.param_index;
    return;
  }
  switch (fdc.cmd) {
    case CMD_SPECIFY:
      // The SPECIFY bytes are taken and dropped; it has no result and raises no interrupt.
      upd765_set_phase(fdc, PHASE_COMMAND);
      break;
    case CMD_SENSE_DRIVE_STATUS:
      sense_drive_status(fdc);
      upd765_set_phase(fdc, PHASE_RESULT);
      break;
    default:
      execute(fdc);
      break;
  }
}

void data_write(Upd765& fdc, uint8_t value) {
  // The controller takes bytes only while it asks for them: not while a
  // command executes or offers its result.
  if ((fdc.msr & (MSR_RQM | MSR_DIO)) != MSR_RQM) return;
  // The result phase of CMD_NONE leaves the controller asking for bytes, so a new command may
  // arrive while its one answer byte is still unread. The command phase drops that answer.
  if (fdc.phase != PHASE_COMMAND) upd765_set_phase(fdc, PHASE_COMMAND);
  if (fdc.param_index > 0) {
    take_parameter(fdc, value);
    return;
  }
  fdc.msr |= MSR_BUSY;
  fdc.command = value;
  fdc.cmd = value & COMMAND_CODE;
  if (fdc.cmd == CMD_SENSE_INTERRUPT_STATUS) {
    sense_interrupt_status(fdc);
    upd765_set_phase(fdc, PHASE_RESULT);
  } else if (ignored_code(fdc.cmd)) {
    // The parameter index stays 0, so the next byte is taken as a new command.
    fdc.cmd = CMD_NONE;
  } else {
    fdc.param_index = 1;
  }
}

uint8_t data_read(Upd765& fdc) {
  // Outside the result phase a read repeats the latched byte and changes nothing.
  if (fdc.phase != PHASE_RESULT) return fdc.data_latch;
  uint32_t i = fdc.result_index++;
  switch (fdc.cmd) {
    case CMD_NONE:
      upd765_set_phase(fdc, PHASE_COMMAND);
      return ST0_INVALID;
    case CMD_READ_DIAGNOSTIC:
    case CMD_WRITE_DATA:
    case CMD_READ_DATA:
    case CMD_READ_ID:
    case CMD_FORMAT_TRACK: {
      const uint8_t bytes[RESULT_BYTES] = {fdc.st0, fdc.st1, fdc.st2, fdc.c, fdc.h, fdc.r, fdc.n};
      uint8_t value = bytes[i < RESULT_BYTES ? i : RESULT_BYTES - 1];
      if (i + 1 >= RESULT_BYTES) {
        fdc.data_latch = fdc.n;
        // Comes after the value was taken, as the command phase clears cmd. Reading the seventh
        // byte is what ends the result; until then data_write refuses new commands.
        upd765_set_phase(fdc, PHASE_COMMAND);
      }
      return value;
    }
    case CMD_SENSE_DRIVE_STATUS:
      fdc.data_latch = fdc.st3;
      upd765_set_phase(fdc, PHASE_COMMAND);
      return fdc.st3;
    case CMD_SENSE_INTERRUPT_STATUS:
      if (i == 0) {
        // ST0 is normally followed by the cylinder number. An invalid status stands alone, so the
        // result ends here.
        if ((fdc.st0 & ST0_TERMINATION) == ST0_INVALID) upd765_set_phase(fdc, PHASE_COMMAND);
        return fdc.st0;
      }
      upd765_set_phase(fdc, PHASE_COMMAND);
      return fdc.pcn;
  }
  return fdc.data_latch;
}

}  // namespace

// Null for a unit number past the drives, or for one without a drive attached, so callers have to
// test before use.
FloppyDrive* upd765_drive(Upd765& fdc) { return fdc.unit < UPD765_DRIVES ? fdc.drives[fdc.unit] : nullptr; }

void upd765_rewind(Upd765& fdc, FloppyDrive& d) {
  fdd_rewind(d);
  fdc.r = 1;
}

uint8_t upd765_port_read(Upd765& fdc, uint16_t port) {
  if (is_status_port(port)) return fdc.msr;
  if (is_data_port(port)) return data_read(fdc);
  if (is_control_port(port)) return CONTROL_PORT_VALUE;
  // The 1.44 MB mode reads as the 1 MB interface here; port 4BEh tells the two apart.
  if (port == PORT_MODE) return fdc.mode == MODE_640K ? MODE_READ_640K : MODE_READ_1M;
  if (port == PORT_MODE_144M) return fdc.mode == MODE_144M ? MODE_144M_READ_ON : MODE_144M_READ_OFF;
  return 0xFF;
}

void upd765_port_write(Upd765& fdc, uint16_t port, uint8_t value) {
  if (is_data_port(port)) {
    data_write(fdc, value);
  } else if (is_control_port(port)) {
    fdc.control = value;
    fdc.force_ready = (value & CONTROL_FORCE_READY) ? 1 : 0;
    // A byte with the reset bit does not stay in control: upd765_reset replaces it with
    // RESET_CONTROL.
    if (value & CONTROL_RESET) upd765_reset(fdc);
  } else if (port == PORT_MODE) {
    // Any write here leaves the 1.44 MB mode, while port 4BEh can only enter it. A guest wanting
    // that mode has to write BEh first and 4BEh after it.
    fdc.mode = (value & MODE_BIT_1M) ? MODE_1M : MODE_640K;
    // The values 0 and 2 are the ones upd765_dma_channel turns into channels 2 and 3.
    fdc.dma_mode = (value & MODE_BIT_DMA_CH2) ? 0 : 2;
  } else if (port == PORT_MODE_144M) {
    if ((value & MODE_144M_ENABLE) == MODE_144M_ENABLE) fdc.mode = MODE_144M;
  }
}

uint32_t upd765_dma_channel(const Upd765& fdc) { return fdc.dma_mode == 0 ? 2 : 3; }

// The 1.44 MB mode is a mode of the 1 MB interface and keeps its line.
void upd765_tick(Upd765& fdc) {
  if (fdc.ready_poll > 0) --fdc.ready_poll;
  if (fdc.ready_poll == 0) {
    fdc.ready_poll = READY_POLL_TICKS;
    // With both bits set the poll arms an interrupt every 10 ticks, even when no command has run.
    if ((fdc.control & CONTROL_READY_IRQ) == CONTROL_READY_IRQ) fdc.irq_countdown = IRQ_DELAY_TICKS;
  }
  // The interrupt fires at 1, not 0, as 0 means that none is armed. A countdown of 3 set between
  // ticks fires on the third tick; one set by the poll above loses its first count in the same
  // tick and fires two ticks later.
  if (fdc.irq_countdown == 1) {
    fdc.raise_slave_irq(fdc.mode == MODE_640K ? UPD765_IRQ_LINE_640K : UPD765_IRQ_LINE_1M);
    upd765_set_phase(fdc, PHASE_RESULT);
  }
  if (fdc.irq_countdown > 0) --fdc.irq_countdown;
}

void upd765_reset(Upd765& fdc) {
  // The attached drives, the DMA controller and the interrupt callback are wiring, not state. They
  // are saved because the assignment below replaces the whole structure. The drives themselves are
  // not changed, so their heads stay on their cylinders.
  FloppyDrive* drives[UPD765_DRIVES] = {fdc.drives[0], fdc.drives[1]};
  Dma8237* dma = fdc.dma;
  RaiseIrqFn raise = fdc.raise_slave_irq;
  fdc = Upd765{};
  fdc.drives[0] = drives[0];
  fdc.drives[1] = drives[1];
  fdc.dma = dma;
  fdc.raise_slave_irq = raise;
  fdc.msr = MSR_RQM;
  fdc.data_latch = RESET_DATA_LATCH;
  fdc.control = RESET_CONTROL;
  fdc.ready_poll = READY_POLL_TICKS;
  fdc.r = 1;
  fdc.n = 3;
  upd765_set_phase(fdc, PHASE_COMMAND);
}

void upd765_arm_interrupt(Upd765& fdc) { fdc.irq_countdown = IRQ_DELAY_TICKS; }

void upd765_set_phase(Upd765& fdc, uint32_t phase) {
  fdc.phase = phase;
  switch (phase) {
    case PHASE_COMMAND:
      // Ends whatever was in progress. Callers that still need cmd or a result byte have to fetch
      // it before this.
      fdc.param_index = 0;
      fdc.msr = MSR_RQM;
      fdc.cmd = CMD_NONE;
      break;
    case PHASE_EXECUTION:
      // Without the request bit data_write drops every byte, so a command in execution cannot be
      // disturbed by port writes.
      fdc.msr = static_cast<uint8_t>((fdc.msr & ~(MSR_RQM | MSR_EXM)) | MSR_EXM);
      break;
    case PHASE_RESULT:
      fdc.result_index = 0;
      fdc.msr = MSR_RESULT;
      // Asks for a byte instead of offering one, so the guest can send a command straight away
      // after an interrupt that belongs to none.
      if (fdc.cmd == CMD_NONE) fdc.msr = MSR_RQM;
      if (fdc.cmd == CMD_SEEK || fdc.cmd == CMD_RECALIBRATE) {
        // A seek reports through SENSE INTERRUPT STATUS; the drive's busy
        // bit shows until then.
        fdc.msr = static_cast<uint8_t>(MSR_RQM | 1u << fdc.unit);
        fdc.phase = PHASE_COMMAND;
        fdc.param_index = 0;
      }
      break;
  }
}

void upd765_seek(Upd765& fdc) {
  FloppyDrive* d = upd765_drive(fdc);
  if (d && fdd_has_medium(*d)) {
    d->cylinder = fdc.ncn;
    fdd_set_head(*d, 0);
    // The new cylinder is taken over without a range check here. SENSE INTERRUPT STATUS later
    // copies ncn to pcn again, so both have to agree.
    fdc.pcn = fdc.ncn;
    fdc.st0 = unit_byte(fdc) | ST0_SEEK_END;
  } else {
    fdc.st0 = unit_byte(fdc) | ST0_NO_DRIVE;
  }
  // Set for a failed seek as well, so that SENSE INTERRUPT STATUS delivers its ST0 and does not
  // answer as invalid.
  fdc.seek_end = 1;
}

void upd765_recalibrate(Upd765& fdc) {
  // Forced ready is enough here, unlike for a seek, so the drive may have no medium or be missing
  // altogether; hence the test of the pointer below.
  if (has_medium(fdc) || fdc.force_ready) {
    if (FloppyDrive* d = upd765_drive(fdc)) d->cylinder = 0;
    fdc.ncn = 0;
    fdc.st0 = unit_byte(fdc) | ST0_SEEK_END;
  } else {
    fdc.st0 = unit_byte(fdc) | ST0_NO_DRIVE;
  }
  fdc.seek_end = 1;
}

void upd765_read_id(Upd765& fdc) {
  FloppyDrive* drive = accessed_drive(fdc);
  if (!drive) return;
  FloppyDrive& d = *drive;
  fdc.st0 = head_bit(fdc);
  if (!density_fits(fdc, d)) return;
  // A track without sectors has no ID to read, so this must be settled before a slot is fetched.
  if (fdd_sector_count(d, fdd_current_track(d)) == 0) {
    end_status(fdc, fdc.st0 | unit_byte(fdc) | ST0_ABNORMAL, ST1_MISSING_AM);
    upd765_rewind(fdc, d);
    return;
  }
  SectorId id{};
  fdd_read_id_slot(d, &id);
  // The ID found replaces the command's own address, and data_read then returns it as the last
  // four result bytes.
  fdc.c = id.c;
  fdc.h = id.h;
  fdc.r = id.r;
  fdc.n = id.n;
  end_status(fdc, unit_byte(fdc), 0);
}

// A track the image cannot take, or whose bytes the host refuses, answers
// as a write-protected disk would, the image left as it was: a FORMAT never
// reports success for a track it did not write.
void upd765_format(Upd765& fdc, uint8_t media_class) {
  FloppyDrive* drive = upd765_drive(fdc);
  fdc.st0 = head_bit(fdc);
  if (!drive || !fdd_has_medium(*drive)) {
    end_status(fdc, fdc.st0 | unit_byte(fdc) | ST0_NO_DRIVE, 0);
    return;
  }
  FloppyDrive& d = *drive;
  disk_page_lamp_fdd(fdc.unit);
  auto not_writable = [&] { end_status(fdc, fdc.st0 | unit_byte(fdc) | ST0_ABNORMAL, ST1_NOT_WRITABLE); };
  // A medium without an image kind, such as the real drive set up by fdd_real_open, cannot be
  // formatted and is turned away here, before the DMA is started.
  if (d.write_protect || d.image_kind == FDD_IMAGE_NONE) {
    not_writable();
    return;
  }
  uint32_t sc = fdc.fmt_sc ? fdc.fmt_sc : FORMAT_SC_DEFAULT;
  // Each sector takes four bytes, C, H, R and N. A sector count fits in one byte, so at most 255 ×
  // 4 = 1,020 of the 1,024 bytes are used.
  std::array<uint8_t, 4 * 256> raw{};
  i8237_from_memory(*fdc.dma, upd765_dma_channel(fdc), raw.data(), 4 * sc);
  std::array<SectorId, 256> ids{};
  uint32_t count = 0;
  // A size code above 5 collects no IDs, so fdd_format_track is called with a count of 0.
  if (fdc.n <= FORMAT_N_MAX) {
    for (; count < sc; ++count) {
      SectorId id{raw[count * 4], raw[count * 4 + 1], raw[count * 4 + 2], raw[count * 4 + 3]};
      // The list ends at the first ID with R = 0 or C = FFh. As the buffer starts out zeroed, IDs
      // the DMA did not supply have R = 0 and end it too.
      if (id.r == 0 || id.c == FORMAT_END_C) break;
      ids[count] = id;
    }
  }
  fdc.c = d.cylinder;
  // The head has to be chosen before the track is formatted, as the drive's cylinder and head are
  // what select it; the C and H of the IDs do not.
  fdd_set_head(d, head_bit(fdc) ? 1 : 0);
  fdc.h = d.head;
  bool mfm = (fdc.command & COMMAND_MF) != 0;
  switch (fdd_format_track(d, ids.data(), count, fdc.n, fdc.fmt_d, mfm, media_class)) {
    case FddFormat::DONE: end_status(fdc, fdc.st0 | unit_byte(fdc), 0); return;
    case FddFormat::NOT_HELD:
    case FddFormat::FAILED: not_writable(); return;
  }
}

void upd765_ready_change(Upd765& fdc, uint32_t unit, uint8_t st0) {
  fdc.unit = unit;
  fdc.st0 = st0;
  fdc.st1 = 0;
  fdc.st2 = 0;
  // Abandons a command that is still taking parameters or offering its result. The countdown is
  // set afterwards and raises the interrupt on the third tick.
  upd765_set_phase(fdc, PHASE_COMMAND);
  fdc.irq_countdown = IRQ_DELAY_TICKS;
}
