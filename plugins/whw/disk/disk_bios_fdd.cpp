// The floppy BIOS commands, run directly on a drive's tables with the
// private register copy: seek, read, write, read ID, sense, format.
#include <algorithm>
#include <array>

#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/disk_bios.h"
#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/disk/fdd.h"
#include "plugins/whw/disk/fdd_real.h"
#include "plugins/whw/disk/upd765.h"

namespace {

// Commands (low nibble of AH).
constexpr uint32_t BIOS_SEEK = 0;
constexpr uint32_t BIOS_VERIFY = 1;
constexpr uint32_t BIOS_READ_DIAGNOSTIC = 2;
constexpr uint32_t BIOS_INITIALIZE = 3;
constexpr uint32_t BIOS_SENSE = 4;
constexpr uint32_t BIOS_WRITE_DATA = 5;
constexpr uint32_t BIOS_READ_DATA = 6;
constexpr uint32_t BIOS_RECALIBRATE = 7;
constexpr uint32_t BIOS_WRITE_DELETED = 9;
constexpr uint32_t BIOS_READ_ID = 10;
constexpr uint32_t BIOS_READ_DELETED = 12;
constexpr uint32_t BIOS_FORMAT = 13;

// AH in.
constexpr uint8_t AH_COMMAND = 0x0F;
constexpr uint8_t AH_SEEK = 0x10;
constexpr uint8_t AH_MF = 0x40;
constexpr uint8_t AH_MULTI_TRACK = 0x80;
// AH out.
constexpr uint8_t AH_OK = 0x00;
constexpr uint8_t AH_EQUIPMENT_CHECK = 0x40;
constexpr uint8_t AH_NOT_READY = 0x60;
constexpr uint8_t AH_WRITE_PROTECTED = 0x70;
constexpr uint8_t AH_DATA_ERROR = 0xB0;  // in the data field
constexpr uint8_t AH_NO_DATA = 0xC0;
constexpr uint8_t AH_MISSING_AM = 0xE0;
constexpr uint8_t AH_ERROR_LIMIT = 0x20;  // statuses below it are successes
constexpr uint8_t SENSE_READY = 0x01;
constexpr uint8_t SENSE_WRITE_PROTECTED = 0x10;

// What SENSE answers by the AH it was called with: for a 640 KB class and
// for the other classes.
struct SenseRow {
  uint8_t ah;
  uint8_t class_640k;
  uint8_t other_classes;
};
constexpr SenseRow SENSE_ROWS[] = {
    {0x04, 0x05, 0x00},
    {0x84, 0x0F, 0x08},
};
constexpr SenseRow SENSE_OTHER = {0x00, 0x0F, 0x0C};

// DA/UA.
constexpr uint8_t DA_DRIVE = 0x01;
constexpr uint8_t DA_HEAD_INVERT = 0x04;

// READ DIAGNOSTIC marks a sector that differs from what was asked.
constexpr uint8_t DIAG_ST1 = 0x24;
constexpr uint8_t DIAG_ST2 = 0x20;

constexpr uint32_t SEEK_SEARCH_TRACKS = 163;
constexpr uint32_t FORMAT_POINTER_640K = 0x5CC;
constexpr uint32_t FORMAT_POINTER_1M = 0x5F8;
// The table's byte for N: a sector count per recording mode.
constexpr uint32_t FORMAT_COUNT_MFM = 2;
constexpr uint32_t FORMAT_COUNT_FM = 6;
constexpr uint32_t FORMAT_SECTORS_144M = 18;
constexpr uint8_t FORMAT_GPL = 26;

bool plain_status(uint8_t ah) { return ah == 0x00 || ah == 0x01 || ah == 0x10; }

struct Call {
  FloppyDrive& d;
  CpuRegisterBlock& regs;
  Upd765& fdc;
  uint8_t da, ah;

  explicit Call(FloppyDrive& drive)
      : d(drive), regs(*drive.regs), fdc(*drive.fdc), da(regs.u8(CPU_AL)), ah(regs.u8(CPU_AH)) {}
  uint32_t command() const { return ah & AH_COMMAND; }
  uint8_t drive() const { return static_cast<uint8_t>(d.index); }
  uint8_t cl() const { return regs.u8(CPU_CL); }
  uint8_t ch() const { return regs.u8(CPU_CH); }
  uint8_t dl() const { return regs.u8(CPU_DL); }
  uint8_t dh() const { return regs.u8(CPU_DH); }
  uint16_t bx() const { return regs.u16(CPU_BX); }
  uint32_t es() const { return regs.u16(CPU_ES); }
  uint32_t bp() const { return regs.u16(CPU_BP); }
  void set_ah(uint8_t v) { regs.set_u8(CPU_AH, v); }
  void status(uint8_t st0, uint8_t st1, uint8_t st2) {
    fdc.st0 = st0;
    fdc.st1 = st1;
    fdc.st2 = st2;
  }
  bool fail(uint8_t st0, uint8_t st1, uint8_t result) {
    status(st0, st1, 0);
    set_ah(result);
    return false;
  }
  // The index came round before the bytes were done.
  bool index_passed() { return fail(drive() | ST0_ABNORMAL, ST1_NO_DATA, AH_NO_DATA); }
  bool no_data() {
    fdd_rewind(d);
    return index_passed();
  }
};

// The sectors of a multi-sector command, one after the other from the one
// found; a multi-track command turns to head 1 at the index.
struct SectorWalk {
  uint32_t slot = 0;
  bool wrapped = false;
  int32_t left = 0;
  uint32_t done = 0;

  // Counts a sector done; true while bytes are left.
  bool account(uint32_t length) {
    left -= static_cast<int32_t>(length);
    done += length;
    return left > 0;
  }
  // Moves on to the following sector; false when the index ends the command.
  bool advance(Call& call) {
    if (wrapped) {
      if (!(call.ah & AH_MULTI_TRACK) || call.d.head != 0) return false;
      fdd_set_head(call.d, 1);
      fdd_rewind(call.d);
    }
    SectorId id;
    wrapped = fdd_following_id(call.d, &id, &slot);
    return true;
  }
};

// A real drive whose device did not open (0x60) or whose transfer did not
// complete (0xE0) fails the command.
bool real_failure(Call& call, uint8_t status) {
  return call.fail(static_cast<uint8_t>(call.drive() | ST0_ABNORMAL | fdd_real_failure_st0(status)),
                   fdd_real_failure_st1(status), status);
}

// A slot that may change (its copy index); past the tables a scratch empty one.
SectorEntry& entry_at(FloppyDrive& d, uint32_t track, uint32_t slot) {
  static SectorEntry scratch;
  if (track < FDD_TRACKS && slot < FDD_SLOTS) return d.sectors[track][slot];
  fdd_empty_slot(scratch, 0);
  return scratch;
}

void prepare_seek(Call& call) {
  if (!(call.ah & AH_SEEK) || !fdd_has_medium(call.d)) return;
  uint8_t cl = call.cl();
  call.fdc.ncn = cl;
  uint32_t cylinder = cl;
  // A disk whose IDs name other cylinders than where they lie: the first
  // track recording the cylinder asked for is taken.
  if (fdd_slot_of(call.d, fdd_track(cl, 0), 0).c != cl) {
    for (uint32_t track = 0; track < SEEK_SEARCH_TRACKS; ++track)
      if (call.d.sectors[track][0].c == cl) {
        cylinder = track / 2;
        break;
      }
  }
  call.d.cylinder = static_cast<uint8_t>(cylinder);
  fdd_set_head(call.d, 0);
  call.fdc.pcn = call.fdc.ncn;
  call.fdc.st0 = call.drive();
  call.fdc.st1 = call.fdc.pcn;
}

// Medium present, and the track under the head the call names of the
// class asked for: the two sides of a cylinder may be of two classes, and
// the head the drive was left on tells nothing of the other side.
bool media_fits(Call& call, uint8_t head) {
  if (!fdd_require_media(call.d)) return false;
  if (fdd_class_matches(call.d, head, call.da)) return true;
  return call.fail(call.drive() | ST0_ABNORMAL, ST1_MISSING_AM, AH_MISSING_AM);
}

// The start of read and write: the ID's cylinder, and the head.
bool begin_transfer(Call& call, uint8_t* id_cylinder) {
  uint8_t head = call.dh() & 1;
  if (call.da & DA_HEAD_INVERT) head ^= 1;
  if (!media_fits(call, head)) return false;
  *id_cylinder = (call.ah & AH_SEEK) ? call.cl() : fdd_slot_of(call.d, fdd_track(call.d.cylinder, 0), 0).c;
  fdd_set_head(call.d, head);
  fdd_rewind(call.d);
  return true;
}

// The sector with H, R and N (N not compared by READ DIAGNOSTIC); the
// current slot then moves on past it.
bool find(Call& call, uint8_t h, uint8_t r, uint8_t n, uint32_t* slot, bool* wrapped) {
  FloppyDrive& d = call.d;
  fdd_rewind(d);
  uint32_t track = fdd_current_track(d);
  uint32_t count = fdd_sector_count(d, track);
  for (uint32_t s = 0; s < count; ++s) {
    const SectorEntry& e = d.sectors[track][s];
    if ((e.h & 1) != (h & 1) || e.r != r) continue;
    if (call.command() != BIOS_READ_DIAGNOSTIC && e.n != n) continue;
    d.slot = static_cast<uint8_t>(s);
    SectorId id;
    *wrapped = fdd_following_id(d, &id, slot);
    return true;
  }
  return false;
}

// A recorded result of a whole command answers it in place of the sectors.
bool special_result(Call& call, uint8_t id_cylinder, uint8_t r, bool* ok) {
  FloppyDrive& d = call.d;
  uint32_t track = fdd_current_track(d);
  if (track >= FDD_TRACKS) return false;
  bool diagnostic = call.command() == BIOS_READ_DIAGNOSTIC;
  for (SpecialEntry& s : d.specials[track]) {
    if (s.command == FDD_EMPTY || s.command != call.command()) continue;
    if (s.c != id_cylinder || s.h != call.dh() || s.n != call.ch() || (!diagnostic && s.r != r)) continue;
    if (call.command() != BIOS_VERIFY) {
      std::array<uint8_t, FDD_DATA_MAX> buffer;
      uint32_t length = std::min<uint32_t>(s.length, FDD_DATA_MAX);
      fdd_read_data(d, fdd_next_copy(s.position, s.length, s.copy_index, s.copies), buffer.data(), length);
      disk_mem_write_block(call.es(), call.bp(), buffer.data(), std::min<uint32_t>(length, call.bx()));
    }
    call.status(static_cast<uint8_t>(s.st0 | d.head << 2 | call.drive()), s.st1, s.st2);
    call.set_ah(s.status);
    *ok = diagnostic || s.status < AH_ERROR_LIMIT;
    return true;
  }
  return false;
}

bool bios_read(Call& call) {
  FloppyDrive& d = call.d;
  uint8_t id_cylinder;
  if (!begin_transfer(call, &id_cylinder)) return false;
  bool diagnostic = call.command() == BIOS_READ_DIAGNOSTIC;
  bool verify = call.command() == BIOS_VERIFY;
  uint8_t r = call.dl();
  if (diagnostic) {
    fdd_rewind(d);
    r = fdd_slot_of(d, fdd_current_track(d), 0).r;
  }
  bool ok = false;
  if (special_result(call, id_cylinder, r, &ok)) return ok;
  SectorWalk walk;
  walk.left = call.bx();
  if (!find(call, call.dh(), r, call.ch(), &walk.slot, &walk.wrapped)) return call.no_data();
  std::array<uint8_t, FDD_DATA_MAX> buffer;
  for (;;) {
    SectorEntry& e = entry_at(d, fdd_current_track(d), walk.slot);
    uint32_t length = fdd_data_length(e.n);
    fdd_read_sector(d, e, buffer.data(), length);
    if (uint8_t failed = fdd_real_status(d)) return real_failure(call, failed);
    if (!verify)
      disk_mem_write_block(call.es(), call.bp() + walk.done, buffer.data(),
                           std::min<uint32_t>(length, static_cast<uint32_t>(walk.left)));
    call.status(static_cast<uint8_t>(e.st0 | d.head << 2 | call.drive()), e.st1, e.st2);
    call.set_ah(e.status);
    if (diagnostic && (e.n != call.ch() || !plain_status(e.status))) {
      call.fdc.st1 |= DIAG_ST1;
      call.fdc.st2 |= DIAG_ST2;
    }
    if (!diagnostic && !plain_status(e.status)) return false;
    if (!walk.account(length)) return diagnostic || e.status < AH_ERROR_LIMIT;
    if (!walk.advance(call)) return diagnostic || call.index_passed();
  }
}

bool bios_write(Call& call) {
  FloppyDrive& d = call.d;
  uint8_t id_cylinder;
  if (!begin_transfer(call, &id_cylinder)) return false;
  if (d.write_protect) return call.fail(call.drive(), ST1_NOT_WRITABLE, AH_WRITE_PROTECTED);
  SectorWalk walk;
  walk.left = call.bx();
  if (!find(call, call.dh(), call.dl(), call.ch(), &walk.slot, &walk.wrapped)) return call.no_data();
  std::array<uint8_t, FDD_DATA_MAX> buffer;
  for (;;) {
    SectorEntry& e = entry_at(d, fdd_current_track(d), walk.slot);
    uint32_t length = fdd_data_length(e.n);
    // A sector whose image stores less than its length cannot take it: the
    // bytes behind would land on the next sector's header.
    if (length > fdd_stored_length(e)) {
      call.status(call.drive() | ST0_ABNORMAL, ST1_DATA_ERROR, ST2_DATA_ERROR_IN_FIELD);
      call.set_ah(AH_DATA_ERROR);
      return false;
    }
    disk_mem_read_block(buffer.data(), call.es(), call.bp() + walk.done, length);
    // An image file that refuses the data fails as a protected medium.
    if (!fdd_write_data(d, e.position, buffer.data(), length)) {
      if (uint8_t failed = fdd_real_status(d)) return real_failure(call, failed);
      return call.fail(call.drive(), ST1_NOT_WRITABLE, AH_WRITE_PROTECTED);
    }
    call.status(call.drive(), 0, 0);
    call.set_ah(AH_OK);
    if (!walk.account(length)) return true;
    if (!walk.advance(call)) return call.index_passed();
  }
}

bool bios_read_id(Call& call) {
  FloppyDrive& d = call.d;
  if (!media_fits(call, call.dh() & 1)) return false;
  fdd_set_head(d, call.dh() & 1);
  bool track_fm = fdd_slot_of(d, fdd_current_track(d), 0).density == FDD_DENSITY_FM;
  bool command_fm = (call.ah & AH_MF) == 0;
  if (track_fm != command_fm) {
    fdd_rewind(d);
    return call.fail(call.drive() | ST0_ABNORMAL, ST1_MISSING_AM, AH_MISSING_AM);
  }
  call.fdc.command = call.ah;
  call.fdc.hd_us = static_cast<uint8_t>(call.drive() | d.head << 2);
  upd765_read_id(call.fdc);
  call.regs.set_u8(CPU_CL, call.fdc.c);
  call.regs.set_u8(CPU_DH, call.fdc.h);
  call.regs.set_u8(CPU_DL, call.fdc.r);
  call.regs.set_u8(CPU_CH, call.fdc.n);
  if (call.fdc.st0 < ST0_ABNORMAL) {
    call.set_ah(AH_OK);
    return true;
  }
  call.set_ah(AH_MISSING_AM);
  fdd_rewind(d);
  return false;
}

bool bios_sense(Call& call) {
  FloppyDrive& d = call.d;
  const SenseRow* row = &SENSE_OTHER;
  for (const SenseRow& r : SENSE_ROWS)
    if (r.ah == call.ah) row = &r;
  uint8_t ah = fdd_is_640k_class(call.da) ? row->class_640k : row->other_classes;
  if (row == &SENSE_OTHER && fdd_has_medium(d)) ah |= SENSE_READY;
  if (!fdd_has_medium(d)) {
    call.set_ah(ah | AH_NOT_READY);
    return false;
  }
  if (!fdd_mode_matches(d, call.da)) {
    call.set_ah(AH_EQUIPMENT_CHECK);
    return false;
  }
  ah |= SENSE_READY;
  if (d.write_protect) ah |= SENSE_WRITE_PROTECTED;
  call.set_ah(ah);
  return true;
}

// The sectors per track come from the guest's own format tables.
uint32_t format_sectors(Call& call) {
  uint8_t media = call.da & DA_CLASS_MASK;
  if (media == DA_CLASS_144M) return FORMAT_SECTORS_144M;
  uint32_t pointer = fdd_is_640k_class(call.da) ? FORMAT_POINTER_640K : FORMAT_POINTER_1M;
  uint32_t offset = disk.read16_seg(0, pointer);
  uint32_t segment = disk.read16_seg(0, pointer + 2);
  uint32_t table = disk.read16_seg(segment, offset + 2 * call.drive());
  uint32_t at = call.ch() * 8u + ((call.ah & AH_MF) ? FORMAT_COUNT_MFM : FORMAT_COUNT_FM);
  return disk.read8_seg(segment, table + at);
}

bool bios_format(Call& call) {
  Upd765& fdc = call.fdc;
  fdc.command = call.ah;
  fdc.hd_us = static_cast<uint8_t>(call.drive() | (call.dh() ? HDUS_HEAD : 0));
  fdc.n = call.ch();
  uint32_t sectors = std::min<uint32_t>(format_sectors(call), call.bx() / 4u);
  fdc.fmt_sc = static_cast<uint8_t>(sectors);
  fdc.fmt_gpl = FORMAT_GPL;
  fdc.fmt_d = call.dl();
  uint32_t channel = upd765_dma_channel(fdc);
  i8237_program(*fdc.dma, channel, call.regs.u32(CPU_ES_BASE) + call.bp(), static_cast<uint16_t>(4 * sectors + 1));
  upd765_format(fdc, call.da & DA_CLASS_MASK);
  if (fdc.st0 > 7) {
    if (fdc.st0 & ST0_NOT_READY) call.set_ah(AH_NOT_READY);
    if (fdc.st1 & ST1_NOT_WRITABLE) call.set_ah(AH_WRITE_PROTECTED);
    return false;
  }
  i8237_mask(*fdc.dma, channel, true);
  call.set_ah(AH_OK);
  return true;
}

}  // namespace

bool fdd_execute(FloppyDrive& d) {
  Call call(d);
  if ((call.da & DA_DRIVE) != d.index) return false;
  call.fdc.unit = d.index;
  d.bios_command = call.command();
  fdd_real_clear_status(d);
  bool ok = false;
  bool prepared = true;
  switch (call.command()) {
    case BIOS_SEEK:
      prepared = false;
      if (fdd_require_media(d)) {
        call.fdc.ncn = call.cl();
        upd765_seek(call.fdc);
        fdd_set_head(d, 0);
        call.set_ah(AH_OK);
        ok = true;
      }
      break;
    case BIOS_VERIFY:
    case BIOS_READ_DIAGNOSTIC:
    case BIOS_READ_DATA:
    case BIOS_READ_DELETED:
      prepare_seek(call);
      ok = bios_read(call);
      break;
    case BIOS_INITIALIZE:
      prepared = false;
      d.cylinder = d.head = d.slot = 0;
      call.status(call.drive() | ST0_SEEK_END, 0, 0);
      call.fdc.ncn = 0;
      call.set_ah(AH_OK);
      ok = true;
      break;
    case BIOS_SENSE:
      prepared = false;
      ok = bios_sense(call);
      break;
    case BIOS_WRITE_DATA:
    case BIOS_WRITE_DELETED:
      prepare_seek(call);
      ok = bios_write(call);
      break;
    case BIOS_RECALIBRATE:
      prepared = false;
      if (fdd_require_media(d)) {
        upd765_recalibrate(call.fdc);
        call.set_ah(AH_OK);
        ok = true;
      }
      break;
    case BIOS_READ_ID:
      prepare_seek(call);
      ok = bios_read_id(call);
      break;
    case BIOS_FORMAT:
      prepare_seek(call);
      ok = bios_format(call);
      break;
    default:  // 8, 11, 14, 15
      prepared = false;
      call.set_ah(AH_OK);
      ok = true;
      break;
  }
  if (prepared) disk_page_lamp_fdd(d.index);
  call.fdc.raise_slave_irq(fdd_is_640k_class(call.da) ? UPD765_IRQ_LINE_640K : UPD765_IRQ_LINE_1M);
  return ok;
}
