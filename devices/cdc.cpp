/*
 * Emulates a CD-ROM controller that the guest drives through I/O ports. Parameters and a command
 * byte are written first; execute() then runs the command, at once or from a scheduler event, and
 * points cdc.reply at the status bytes the guest reads one at a time. Reading those bytes also
 * drives a data read: emptying a reply fetches the next sector or ends the read. Sectors land in a
 * buffer, which a transfer request copies to guest memory, with the end reported by a later event.
 * The reply fields and flags are shared with the thread that reports the end of audio play, so
 * they are changed under a recursive lock.
 */
#include "devices/cdc.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "devices/cdrom.h"
#include "devices/subq.h"
#include "machine/board.h"
#include "machine/dma.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/state.h"
#include "machine/status_port.h"
#include "platform/msf.h"

// Ports 0x4C0-0x4C8 (0x4CC and 0x4CD are the subcode reader's); slot 7 runs
// commands and paces sectors, slot 6 ends a DMA transfer; chunk "CDC".
const PortMapReadEntry CDC_PORT_READS[] = {
    {0x4C0, cdc_read_master_status},
    {0x4C2, cdc_read_status},
    {0x4C4, io_read_zero},
    {0x4C6, cdc_read_transfer_control},
    {0x4C8, io_read_0x80},
    {PORT_MAP_END, nullptr},
};
const PortMapWriteEntry CDC_PORT_WRITES[] = {
    {0x4C0, cdc_write_master_control},
    {0x4C2, cdc_write_command},
    {0x4C4, cdc_write_parameter},
    {0x4C6, cdc_write_transfer_control},
    {PORT_MAP_END, nullptr},
};

CdcState cdc;
CdDriveState cd_drive;
uint8_t cdc_sector_buffer[CDC_SECTOR_BUFFER_SIZE];

namespace {

// The status records; a reply of 8 bytes is two records read in order.
constexpr uint8_t REPLY_IDLE[] = {0x00, 0x00, 0x00, 0x00};
// Four-byte records are complete answers. In the eight-byte ones cdc_read_status treats the point
// where four bytes are left as the start of the second record.
constexpr uint8_t REPLY_PLAYING[] = {0x00, 0x03, 0x00, 0x00};
constexpr uint8_t REPLY_AFTER_STOP[] = {0x00, 0x04, 0x00, 0x00};
constexpr uint8_t REPLY_PAUSED[] = {0x00, 0x01, 0x00, 0x00};
constexpr uint8_t REPLY_NO_DISC[] = {0x00, 0x09, 0x00, 0x00};
constexpr uint8_t REPLY_DISC_CHANGED[] = {0x21, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t REPLY_SEEK[] = {0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
constexpr uint8_t REPLY_READ[] = {0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00};
constexpr uint8_t REPLY_SECTOR_READY[] = {0x22, 0x00, 0x00, 0x00};
constexpr uint8_t REPLY_READ_FINISHED[] = {0x06, 0x00, 0x00, 0x00};
constexpr uint8_t REPLY_PLAY[] = {0x00, 0x03, 0x00, 0x00};
constexpr uint8_t REPLY_PLAY_FINISHED[] = {0x07, 0x01, 0x00, 0x00};
constexpr uint8_t REPLY_COMMAND_3[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
constexpr uint8_t REPLY_0X81[] = {0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00};
constexpr uint8_t REPLY_0X84[] = {0x00, 0x00, 0x00, 0x00, 0x11, 0x05, 0x00, 0x00};
constexpr uint8_t REPLY_0X85[] = {0x00, 0x01, 0x00, 0x00, 0x12, 0x01, 0x00, 0x00};
constexpr uint8_t REPLY_0X85_PAUSED[] = {0x00, 0x03, 0x00, 0x00};
constexpr uint8_t REPLY_0X87[] = {0x00, 0x03, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00};

// A status read with nothing pending.
constexpr uint32_t NOTHING_PENDING = 0xFF;

// Command codes.
constexpr int32_t CODE_SEEK = 0;
constexpr int32_t CODE_READ = 2;
constexpr int32_t CODE_3 = 3;
constexpr int32_t CODE_PLAY = 4;
constexpr int32_t CODE_TOC = 5;
constexpr int32_t CODE_SUBQ = 6;
constexpr int32_t CODE_EXTENDED = 0x1F;
// Second-set codes.
constexpr int32_t CODE2_STATUS = 0;
constexpr int32_t CODE2_1 = 1;
constexpr int32_t CODE2_STOP = 4;
constexpr int32_t CODE2_PAUSE = 5;
constexpr int32_t CODE2_PAUSE_FLAG = 6;
constexpr int32_t CODE2_RESUME = 7;

// Compared with last_command, which holds the kept bits of the whole command byte and not just its
// code.
constexpr int32_t LAST_STOP = 0x84;
// Stands in for a command byte of 0 when execute() runs it.
constexpr int32_t ZERO_COMMAND = 0x60;
constexpr uint8_t KARAOKE_PARAMETER = 6;
constexpr uint8_t NO_REPEAT_PARAMETER = 9;

// Slot arguments.
constexpr int32_t EVENT_EXECUTE = -1;
// Arguments other than these two make cdc_command_event only post the status and interrupt bits.
constexpr int32_t EVENT_READ_SECTOR = 2;

constexpr double SHORT_DELAY = 0.0001;
// Counts of master status reads with a play reply unread: reads 1001 to 2000 see the ready bit
// cleared, 2001 to 3000 see it set again, and the next one drops the reply.
constexpr int32_t POLL_CLEAR = 1000;
constexpr int32_t POLL_SET_AGAIN = 2000;
constexpr int32_t POLL_DROP = 3000;

// Guards the status queue against the audio worker's play-finished record.
std::recursive_mutex status_lock;

double sector_time() {
  // The compatible speed is a fixed 1/60, given up in fast mode. Otherwise the time is the inverse
  // of AccessSpeed, and the floor of 1 prevents a division by zero.
  if (settings.SpeedCompatible && !emu_fast_mode) return 1.0 / 60;
  return 1.0 / std::max<int32_t>(settings.AccessSpeed, 1);
}


// Points at the record without copying it, so the record must outlive the reading; the constants
// above do. A second call replaces the first reply entirely, and the status command relies on
// this.
template <size_t N>
void reply(const uint8_t (&record)[N]) {
  cdc.reply = record;
  cdc.read_offset = 0;
  cdc.status_left = static_cast<int32_t>(N);
}

void reply_buffer(int32_t length) {
  cdc.reply = cdc.reply_buffer;
  cdc.read_offset = 0;
  // The clamp keeps cdc_read_status from running past the end of the reply buffer.
  cdc.status_left = std::clamp<int32_t>(length, 0, CDC_REPLY_SIZE);
}

// One frame on in BCD: frames wrap at 75, seconds at 60, the minute does not.
void advance_bcd(uint8_t* msf) {
  // Adds one in BCD: 0x09 becomes 0x0A and is then corrected to 0x10.
  auto step = [](uint8_t& digit) {
    ++digit;
    if ((digit & 0x0F) == 0x0A) digit = static_cast<uint8_t>((digit & 0xF0) + 0x10);
  };
  step(msf[2]);
  // Example: 00:59:74 steps to frame 75, which wraps to 0 and carries; second 59 becomes 60 and
  // wraps too, giving 01:00:00.
  if (msf[2] == 0x75) {
    msf[2] = 0;
    step(msf[1]);
    if (msf[1] == 0x60) {
      msf[1] = 0;
      step(msf[0]);
    }
  }
}

void cd_lamp(bool on) { ui_lamp_cd(on); }

// Builds the reply even if the guest did not ask for one; execute() then discards it.
void execute_second_set(int32_t code) {
  switch (code) {
    case CODE2_STATUS:
      // Each later reply() overrides the one before, so the order here is the priority: a changed
      // disc beats a missing one, which beats the audio states.
      reply(REPLY_IDLE);
      // After a subcode query the answer depends on audio_state alone; otherwise the drive and the
      // previous command count as well.
      if (cdc.last_command != CODE_SUBQ) {
        if (cdrom_is_playing()) reply(REPLY_PLAYING);
        if (cdc.last_command == LAST_STOP)
          reply(REPLY_AFTER_STOP);
        else if (cdc.last_command == CODE_PLAY)
          reply(REPLY_PLAYING);
        if (cd_drive.audio_state == CD_AUDIO_PAUSED) reply(REPLY_PAUSED);
      } else {
        if (cd_drive.audio_state == CD_AUDIO_PLAYING)
          reply(REPLY_PLAYING);
        else if (cd_drive.audio_state == CD_AUDIO_PAUSED)
          reply(REPLY_PAUSED);
      }
      if (!cd_drive.disc_present) {
        if (!settings.AlwaysCheck) cdrom_poll_media();
        // Tested again because the poll just above may have found a disc.
        if (!cd_drive.disc_present) reply(REPLY_NO_DISC);
      }
      if (cd_drive.disc_changed) {
        // Cleared here, so one change is reported by one status command.
        cd_drive.disc_changed = 0;
        reply(REPLY_DISC_CHANGED);
        cdrom_reopen_volume();
      }
      if (cdc.params[0] == KARAOKE_PARAMETER) subq_enable_menu(cdc.params[1] & 1);
      break;
    case CODE2_1:
      reply(REPLY_0X81);
      break;
    case CODE2_STOP:
      cdrom_pause();
      reply(REPLY_0X84);
      // Stopping leaves the audio idle and clears repeat, while the two pause codes mark it paused
      // and leave the repeat field alone.
      cd_drive.audio_state = CD_AUDIO_IDLE;
      cd_drive.repeat = 0;
      cd_lamp(false);
      break;
    case CODE2_PAUSE:
      // A second pause does not touch the drive and gets a reply of its own.
      if (cd_drive.audio_state == CD_AUDIO_PAUSED) {
        reply(REPLY_0X85_PAUSED);
      } else {
        cdrom_stop();
        reply(REPLY_0X85);
        cd_drive.audio_state = CD_AUDIO_PAUSED;
      }
      cd_lamp(false);
      break;
    case CODE2_PAUSE_FLAG:
      cdrom_stop();
      // Unlike the plain pause, this code sets a drive flag and stops the drive even if it is
      // already paused.
      cdc.drive_flags |= CDC_DRIVE_SET_BY_0X86;
      reply(REPLY_0X85);
      cd_drive.audio_state = CD_AUDIO_PAUSED;
      cd_lamp(false);
      break;
    case CODE2_RESUME:
      cdrom_resume();
      reply(REPLY_0X87);
      cd_drive.audio_state = CD_AUDIO_PLAYING;
      cd_lamp(true);
      break;
    default:
      break;
  }
}

void play(int32_t raw_command) {
  // The parameters are BCD, but play_start and play_end hold binary values. The read positions of
  // a data read stay in BCD.
  uint8_t start[3] = {from_bcd(cdc.params[0]), from_bcd(cdc.params[1]), from_bcd(cdc.params[2])};
  uint8_t end[3] = {from_bcd(cdc.params[3]), from_bcd(cdc.params[4]), from_bcd(cdc.params[5])};
  // The subcode side gets the position as requested, before the adjustment below.
  subq_set_position(start[0], start[1], start[2]);
  // A start within the first two seconds is moved to 00:02:00, where logical sector 0 lies:
  // 00:01:40 becomes 00:02:00.
  if (start[0] == 0 && start[1] < 2) {
    start[1] = 2;
    start[2] = 0;
  }
  // The same play command repeated while its audio is running lets it go on instead of restarting
  // it. Only the start is compared, not the end. The comparison must use the adjusted start, since
  // that is what play_start holds.
  if (raw_command == (CDC_CMD_INTERRUPT | CODE_PLAY) && cdc.last_command == CODE_PLAY && cdrom_is_playing() &&
      std::equal(start, start + 3, cd_drive.play_start)) {
    cdc.status_left = 0;
    return;
  }
  // 9 has to be singled out because its low bit is set and would otherwise turn repeat on.
  cd_drive.repeat = cdc.params[6] == NO_REPEAT_PARAMETER ? 0 : (cdc.params[6] & 1);
  if (cdc.drive_flags & CDC_DRIVE_DATA_READ) {
    std::copy(start, start + 3, cd_drive.play_start);
    cdrom_wait_and_seek();
  }
  cdc.drive_flags &= ~CDC_DRIVE_DATA_READ;
  std::copy(start, start + 3, cd_drive.play_start);
  std::copy(end, end + 3, cd_drive.play_end);
  cdrom_play_msf(start[0], start[1], start[2], end[0], end[1], end[2]);
  reply(REPLY_PLAY);
  if ((raw_command & CDC_CMD_INTERRUPT) && !cdc.command_irq_masked)
    sched_arm(SCHED_SLOT_CDC_COMMAND, sector_time(), cdc.command);
  cd_drive.audio_state = CD_AUDIO_PLAYING;
  cd_lamp(true);
}

void execute_first_set(int32_t code, int32_t raw_command) {
  switch (code) {
    case CODE_SEEK:
      // A seek to 00:00:00 during play also ends the audio; a seek elsewhere leaves it running.
      if (cdrom_is_playing() && cdc.params[0] == 0 && cdc.params[1] == 0 && cdc.params[2] == 0) {
        cdrom_stop();
        cd_drive.audio_state = CD_AUDIO_IDLE;
        cd_drive.repeat = 0;
        cd_lamp(false);
      }
      reply(REPLY_SEEK);
      // The ready bit for this reply comes from the event, because execute() leaves it clear for
      // seeks and reads.
      sched_arm(SCHED_SLOT_CDC_COMMAND, sector_time(), cdc.command);
      cdc.drive_flags &= ~CDC_DRIVE_DATA_READ;
      break;
    case CODE_READ:
      // Only sets up the read. The first sector is fetched by the event armed below, and the
      // following ones are requested by cdc_read_status as the guest empties each reply.
      std::copy(cdc.params, cdc.params + 3, cdc.read_pos);
      std::copy(cdc.params + 3, cdc.params + 6, cdc.read_end);
      if (cdrom_is_playing()) cdrom_stop();
      cd_drive.audio_state = CD_AUDIO_IDLE;
      cd_drive.repeat = 0;
      cd_drive.data_read_active = 1;
      // The access lamp stays lit until the read's last sector is taken.
      ui_lamp_access(STATUS_PART_CD, true);
      cdrom_reopen_volume();
      reply(REPLY_READ);
      sched_arm(SCHED_SLOT_CDC_COMMAND, sector_time(), EVENT_READ_SECTOR);
      cdc.drive_flags |= CDC_DRIVE_DATA_READ;
      cd_lamp(false);
      break;
    case CODE_PLAY:
      play(raw_command);
      break;
    case CODE_TOC:
      // The buffer is filled before reply_buffer() runs, since the call's result is the length.
      reply_buffer(static_cast<int32_t>(cdrom_read_toc(cdc.reply_buffer)));
      break;
    case CODE_EXTENDED:
      // With a first parameter of 3 the extended code falls through to the subcode query; other
      // values get the reply of command 3.
      if (cdc.params[0] != 3) {
        reply(REPLY_COMMAND_3);
        break;
      }
      [[fallthrough]];
    case CODE_SUBQ:
      cdrom_subq(cdc.reply_buffer);
      reply_buffer(20);
      break;
    case CODE_3:
      reply(REPLY_COMMAND_3);
      break;
    default:
      break;
  }
}

void execute() {
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  int32_t raw = cdc.command == 0 ? ZERO_COMMAND : cdc.command;
  // Reset before anything else, so parameters for the next command start at slot 0. The values
  // themselves stay in cdc.params for the handlers below.
  cdc.param_count = 0;
  cdc.command = raw & CDC_CMD_KEPT;
  int32_t code = raw & CDC_CMD_CODE;
  cdc.master_flags &= ~(CDC_MASTER_COMMAND_IRQ | CDC_MASTER_STATUS_READY);
  if (raw & CDC_CMD_SECOND_SET) {
    execute_second_set(code);
    if (raw & CDC_CMD_STATUS) {
      cdc.status_wanted = 1;
      cdc.master_flags |= CDC_MASTER_STATUS_READY;
    } else {
      // Without the status bit the reply just built is thrown away.
      cdc.status_left = 0;
      cdc.status_wanted = 0;
    }
    // In this set an interrupt needs only its own bit; the first set also requires the status bit,
    // as the condition near the end shows.
    if ((raw & CDC_CMD_INTERRUPT) && !cdc.command_irq_masked) {
      sched_arm(SCHED_SLOT_CDC_COMMAND, SHORT_DELAY, cdc.command);
      cdc.interrupt_pending = 1;
    } else {
      cdc.interrupt_pending = 0;
    }
    // Updated last in both paths, because the handlers compare last_command with the command
    // before this one.
    cdc.last_command = cdc.command;
    return;
  }
  execute_first_set(code, raw);
  if (raw & CDC_CMD_STATUS) {
    cdc.status_wanted = 1;
    // For seeks and reads the ready bit waits for the scheduler event, which gives them their
    // delay.
    if (code != CODE_SEEK && code != CODE_READ) cdc.master_flags |= CDC_MASTER_STATUS_READY;
  } else if (raw == 0x02 || raw == 0x05 || raw == 0x45) {
    cdc.status_wanted = 1;
    // The TOC commands without the status bit skip the first record: a 12-byte reply would be read
    // from byte 4 with 8 left.
    if (raw != 0x02 && cdc.status_left >= 4) {
      cdc.read_offset += 4;
      cdc.status_left -= 4;
      cdc.master_flags |= CDC_MASTER_STATUS_READY;
    }
  } else {
    cdc.status_left = 0;
    cdc.status_wanted = 0;
  }
  cdc.interrupt_pending = (raw & CDC_CMD_INTERRUPT) && (raw & CDC_CMD_STATUS) && !cdc.command_irq_masked;
  cdc.poll_counter = 0;
  cdc.last_command = cdc.command;
}

// The transfer of the current sector into guest memory over channel 3; the
// bytes moved.
uint32_t dma_read_sector() {
  // Returns 0 without arming the end event if the controller is stopped or channel 3 is masked, so
  // the guest can start the transfer again later.
  DmaState& d = dma_state;
  if ((d.device_control & DMA_DEVICE_STOP) || (d.mask & (1u << CDC_DMA_CHANNEL))) return 0;
  d.status |= DMA_STATUS_REQUEST0 << CDC_DMA_CHANNEL;
  // The count register holds the length minus one: 0x7FF means 2048 bytes, which is also the most
  // one sector supplies. A count of 0 is taken as nothing to move, not as one byte.
  uint32_t length = std::min<uint32_t>((d.cur_count[CDC_DMA_CHANNEL] & 0xFFFF) + 1, 2048);
  if (d.cur_count[CDC_DMA_CHANNEL] == 0) length = 0;
  if (length) {
    uint32_t address = d.base_addr[CDC_DMA_CHANNEL];
    dma_copy_to_guest(address, cdc_sector_buffer + cdc_header_skip(), length);
    d.cur_addr[CDC_DMA_CHANNEL] += length;
  }
  // The bytes have already moved; only the report of the end is delayed. It is armed for a length
  // of 0 too.
  sched_arm(SCHED_SLOT_CDC_TRANSFER, SHORT_DELAY, 0);
  return length;
}

}  // namespace

int cdc_init() {
  sched_register(SCHED_SLOT_CDC_COMMAND, cdc_command_event);
  sched_register(SCHED_SLOT_CDC_TRANSFER, cdc_transfer_event);
  cdc_reset();
  return 0;
}

// Leaves both interrupts masked until the guest enables them. Fields not named here, such as
// last_command, audio_state and the sector positions, keep their values.
void cdc_reset() {
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  cdc.master_flags = 0;
  cdc.drive_flags = 0;
  cdc.transfer_control = 0;
  cdc.poll_counter = 0;
  cdc.command = 0;
  cdc.param_count = 0;
  cdc.status_left = 0;
  cdc.status_wanted = 0;
  cdc.interrupt_pending = 0;
  cdc.reply = nullptr;
  cdc.read_offset = 0;
  cdc.command_irq_masked = 1;
  cdc.dma_end_irq_masked = 1;
  cdc.ready_bit = CDC_MASTER_READY;
  std::fill(cd_drive.play_start, cd_drive.play_start + 3, 0);
  std::fill(cd_drive.play_end, cd_drive.play_end + 3, 0);
  cd_drive.repeat = 0;
  cd_drive.data_read_active = 0;
}

uint32_t cdc_read_master_status(uint32_t, uint32_t) {
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  // A play reply left unread is taken back after a long poll.
  if (cdc.command == CODE_PLAY && cdc.status_left == 4) {
    // Counts only while the play reply is wholly unread. execute() sets the counter back to 0 for
    // each first-set command.
    ++cdc.poll_counter;
    if (cdc.poll_counter > POLL_DROP) {
      cdc.master_flags &= ~CDC_MASTER_STATUS_READY;
      cdc.status_left = 0;
    } else if (cdc.poll_counter > POLL_SET_AGAIN) {
      cdc.master_flags |= CDC_MASTER_STATUS_READY;
    } else if (cdc.poll_counter > POLL_CLEAR) {
      cdc.master_flags &= ~CDC_MASTER_STATUS_READY;
    }
  }
  return static_cast<uint32_t>(cdc.ready_bit | cdc.master_flags);
}

void cdc_write_master_control(uint32_t, uint32_t value, uint32_t) {
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  if (value & CDC_CONTROL_CLEAR_COMMAND_IRQ) cdc.master_flags &= ~CDC_MASTER_COMMAND_IRQ;
  if (value & CDC_CONTROL_CLEAR_DMA_END) cdc.master_flags &= ~CDC_MASTER_DMA_END;
  // cdc_reset takes the lock again while it is held here, which is why the mutex has to be
  // recursive.
  if (value & CDC_CONTROL_RESET) cdc_reset();
  // Must follow the reset, which masks both interrupts. Both masks are rewritten by each write, so
  // a guest that only clears a flag has to repeat the enable bits to keep its interrupts.
  cdc.command_irq_masked = !(value & CDC_CONTROL_COMMAND_IRQ_ON);
  cdc.dma_end_irq_masked = !(value & CDC_CONTROL_DMA_END_IRQ_ON);
}

uint32_t cdc_read_status(uint32_t, uint32_t) {
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  // An empty read also withdraws the ready bit, so a guest polling the master status stops
  // expecting data.
  if (cdc.status_left <= 0 || !cdc.reply) {
    cdc.master_flags &= ~CDC_MASTER_STATUS_READY;
    cdc.status_left = 0;
    cdc.reply = nullptr;
    return NOTHING_PENDING;
  }
  uint8_t byte = cdc.reply[cdc.read_offset++];
  --cdc.status_left;
  int32_t code = cdc.command & CDC_CMD_CODE;
  bool first_set = !(cdc.command & CDC_CMD_SECOND_SET);
  // The first record of an eight-byte reply has just been read, and the event armed here announces
  // the second. A four-byte reply goes from 4 to 3 on its first read and does not match.
  if (cdc.status_left == 4 && cdc.interrupt_pending && first_set) {
    if (code == CODE_READ)
      sched_arm(SCHED_SLOT_CDC_COMMAND, sector_time(), 0);
    else if (code == CODE_SEEK || code == CODE_PLAY)
      sched_arm(SCHED_SLOT_CDC_COMMAND, SHORT_DELAY, 0);
  }
  if (cdc.status_left == 0) {
    cdc.master_flags &= ~CDC_MASTER_STATUS_READY;
    if (first_set && code == CODE_READ) {
      // The end sector is included. For a read from 00:02:00 to 00:02:02 the first two emptied
      // replies advance the position, and the third finds it equal to the end, so three sectors
      // are delivered.
      if (std::equal(cdc.read_pos, cdc.read_pos + 3, cdc.read_end)) {
        reply(REPLY_READ_FINISHED);
        // With the command cleared, emptying the finished record does not enter this branch again.
        cdc.command = 0;
        sched_arm(SCHED_SLOT_CDC_COMMAND, sector_time(), 0);
        cdrom_mark_read_finished();
        cd_drive.data_read_active = 0;
        ui_lamp_access(STATUS_PART_CD, false);
      } else {
        advance_bcd(cdc.read_pos);
        if (cdc.status_wanted) reply(REPLY_SECTOR_READY);
        sched_arm(SCHED_SLOT_CDC_COMMAND, sector_time(), EVENT_READ_SECTOR);
      }
      // The interrupt flag goes out until the armed event sets it for the next sector.
      cdc.master_flags &= ~CDC_MASTER_COMMAND_IRQ;
    }
  }
  return byte;
}

void cdc_write_command(uint32_t, uint32_t value, uint32_t) {
  cdc.last_written_command = static_cast<int32_t>(value & 0xFF);
  cdc.command = static_cast<int32_t>(value & 0xFF);
  // With every parameter slot filled the command runs at once. Otherwise the short delay lets
  // parameters written after the command byte still arrive.
  if (cdc.param_count >= static_cast<int32_t>(CDC_PARAMETER_COUNT))
    execute();
  else
    sched_arm(SCHED_SLOT_CDC_COMMAND, SHORT_DELAY, EVENT_EXECUTE);
}

void cdc_write_parameter(uint32_t, uint32_t value, uint32_t) {
  // Surplus parameters are dropped until execute() sets the count back to 0.
  if (cdc.param_count < static_cast<int32_t>(CDC_PARAMETER_COUNT))
    cdc.params[cdc.param_count++] = static_cast<uint8_t>(value);
}

uint32_t cdc_read_transfer_control(uint32_t, uint32_t) { return static_cast<uint32_t>(cdc.transfer_control); }

void cdc_write_transfer_control(uint32_t, uint32_t value, uint32_t) {
  cdc.transfer_control = static_cast<int32_t>(value & 0xFF);
  if (!(value & CDC_TRANSFER_START)) return;
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  // If nothing was moved, the start bit stays set in the value the guest reads back.
  if (dma_read_sector()) {
    cdc.master_flags |= CDC_MASTER_DMA_RUNNING;
    cdc.master_flags &= ~CDC_MASTER_COMMAND_IRQ;
    cdc.transfer_control &= ~CDC_TRANSFER_START;
  }
}

void cdc_command_event(int32_t argument) {
  if (argument == EVENT_EXECUTE) {
    execute();
    return;
  }
  if (argument == EVENT_READ_SECTOR) {
    // Read before the lock is taken, so the lock is not held during the read. The position is
    // noted in buffer_pos because read_pos may move on before a save.
    cdrom_read_sector(cdc.read_pos);
    std::copy(cdc.read_pos, cdc.read_pos + 3, cdc.buffer_pos);
    cdc.buffer_held = 1;
  }
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  // The ready bit must be up before the interrupt is raised, so that a handler finds its status
  // waiting.
  if (cdc.status_wanted) cdc.master_flags |= CDC_MASTER_STATUS_READY;
  if (cdc.interrupt_pending) {
    cdc.master_flags |= CDC_MASTER_COMMAND_IRQ;
    pic_raise_irq(CDC_IRQ_LINE);
  }
}

void cdc_transfer_event(int32_t) {
  DmaState& d = dma_state;
  // Ends the channel's request and sets its low status bit, which reports the transfer as
  // complete.
  d.status &= ~((DMA_STATUS_REQUEST0 << CDC_DMA_CHANNEL) | (1u << CDC_DMA_CHANNEL));
  d.status |= 1u << CDC_DMA_CHANNEL;
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  cdc.master_flags &= ~CDC_MASTER_DMA_RUNNING;
  cdc.master_flags |= CDC_MASTER_DMA_END;
  if (!cdc.dma_end_irq_masked) pic_raise_irq(CDC_IRQ_LINE);
}

void cdc_post_play_end_status() {
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  // An unread reply is not overwritten; the play-finished record is then dropped. No interrupt is
  // raised here, so the guest learns of the end by polling.
  if (cdc.status_left > 0) return;
  reply(REPLY_PLAY_FINISHED);
  cdc.master_flags |= CDC_MASTER_STATUS_READY;
}

// Chunk "CDC": the drive state, the controller's fields and the pending
// status bytes (the reply buffer when none are pending). The four bytes at
// offset 76, zero in older files, name the sector the drive's buffer holds
// (minute, second, frame in BCD, then 1 once a read put one there).
int cdc_save_state() {
  // The order and widths of the writes are the file format. A change here needs the same change in
  // cdc_load_state and in CDC_STATE_SIZE.
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  StateWriter w;
  w.u8(cd_drive.usable);
  w.u8(cd_drive.disc_present);
  w.u8(cd_drive.data_read_active);
  w.u8(cd_drive.disc_changed);
  w.u8(cd_drive.repeat);
  w.zeros(3);
  w.i32(cd_drive.audio_state);
  w.bytes(cd_drive.play_start, 3);
  w.bytes(cd_drive.play_end, 3);
  w.zeros(2);
  w.zeros(4);
  w.u8(cdc.dma_end_irq_masked);
  w.zeros(3);
  w.i32(cdc.command);
  w.i32(cdc.poll_counter);
  w.bytes(cdc.params, CDC_PARAMETER_COUNT);
  w.i32(cdc.drive_flags);
  w.i32(cdc.master_flags);
  w.i32(cdc.last_written_command);
  w.zeros(4);
  w.i32(cdc.transfer_control);
  w.zeros(4);
  w.i32(cdc.last_command);
  w.u8(cdc.command_irq_masked);
  w.zeros(3);
  w.bytes(cdc.buffer_pos, 3);
  w.u8(cdc.buffer_held);
  w.bytes(cdc.read_pos, 3);
  w.bytes(cdc.read_end, 3);
  w.zeros(2);
  w.i32(cdc.param_count);
  // The reply pointer can't be saved, so the remaining bytes are stored instead, and loading
  // rebuilds the reply from them.
  int32_t left = cdc.reply ? std::min<int32_t>(cdc.status_left, CDC_SAVED_REPLY_SIZE) : 0;
  w.i32(left);
  w.u8(cdc.status_wanted);
  w.u8(cdc.interrupt_pending);
  // The bytes still to be read, from where the guest stands; the bytes of
  // a long reply beyond what the chunk holds are lost.
  uint8_t pending[CDC_SAVED_REPLY_SIZE];
  if (left > 0)
    std::memcpy(pending, cdc.reply + cdc.read_offset, static_cast<size_t>(left));
  else
    std::memcpy(pending, cdc.reply_buffer, CDC_SAVED_REPLY_SIZE);
  // Clears the tail, so no uninitialised stack bytes reach the file.
  if (left > 0) std::memset(pending + left, 0, CDC_SAVED_REPLY_SIZE - static_cast<size_t>(left));
  w.bytes(pending, CDC_SAVED_REPLY_SIZE);
  w.zeros(2);
  return w.write_chunk("CDC", 0);
}

int cdc_load_state() {
  std::vector<uint8_t> record;
  // The record is read whole before any live field changes, so a failure leaves the machine as it
  // was. A checking pass stops right after this.
  if (int error = state_read_record("CDC", CDC_STATE_SIZE, 0, &record)) return error;
  if (state_checking()) return STATE_OK;
  std::lock_guard<std::recursive_mutex> guard(status_lock);
  StateReader r(record);
  r.skip(2);  // the live drive's usable and disc-present bytes stay
  cd_drive.data_read_active = r.u8() ? 1 : 0;
  cd_drive.disc_changed = r.u8() ? 1 : 0;
  cd_drive.repeat = r.u8() ? 1 : 0;
  r.skip(3);
  cd_drive.audio_state = std::clamp<int32_t>(r.i32(), CD_AUDIO_IDLE, CD_AUDIO_PAUSED);
  r.bytes(cd_drive.play_start, 3);
  r.bytes(cd_drive.play_end, 3);
  r.skip(2 + 4);
  cdc.dma_end_irq_masked = r.u8() ? 1 : 0;
  r.skip(3);
  cdc.command = r.i32() & 0xFF;
  cdc.poll_counter = r.i32();
  r.bytes(cdc.params, CDC_PARAMETER_COUNT);
  cdc.drive_flags = r.i32();
  cdc.master_flags = r.i32();
  cdc.last_written_command = r.i32();
  r.skip(4);
  cdc.transfer_control = r.i32() & 0xFF;
  r.skip(4);
  cdc.last_command = r.i32();
  cdc.command_irq_masked = r.u8() ? 1 : 0;
  r.skip(3);
  r.bytes(cdc.buffer_pos, 3);
  cdc.buffer_held = r.u8() ? 1 : 0;
  r.bytes(cdc.read_pos, 3);
  r.bytes(cdc.read_end, 3);
  r.skip(2);
  // Clamped because it indexes cdc.params on the next parameter write.
  cdc.param_count = std::clamp<int32_t>(r.i32(), 0, CDC_PARAMETER_COUNT);
  cdc.status_left = std::clamp<int32_t>(r.i32(), 0, CDC_SAVED_REPLY_SIZE);
  cdc.status_wanted = r.u8() ? 1 : 0;
  cdc.interrupt_pending = r.u8() ? 1 : 0;
  std::memset(cdc.reply_buffer, 0, CDC_REPLY_SIZE);
  r.bytes(cdc.reply_buffer, CDC_SAVED_REPLY_SIZE);
  // Saving moved the pending bytes to the front, so reading resumes at offset 0 even if the guest
  // had been partway through a reply.
  cdc.reply = cdc.reply_buffer;
  cdc.read_offset = 0;
  // The sector read last is in the buffer again, whether or not the guest
  // has moved it yet (a state of an older build says none was read).
  if (cdc.buffer_held) cdrom_read_sector(cdc.buffer_pos);
  return 0;
}

// The offset into the sector buffer at which a transfer starts. The clamp limits a setting that is
// out of range, since up to 2048 bytes are copied from that point.
uint32_t cdc_header_skip() {
  return static_cast<uint32_t>(std::clamp<int32_t>(settings.HeaderSkip, 0, CDC_HEADER_SKIP_MAX));
}
