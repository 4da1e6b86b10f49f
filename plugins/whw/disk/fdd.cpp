// Floppy drives and their media as in-memory track tables: rotation, media
// classes and the sector data in the image file.
#include "plugins/whw/disk/fdd.h"

#include <algorithm>
#include <cstring>

#include "platform/d88.h"
#include "plugins/whw/disk/fdd_real.h"
#include "plugins/whw/disk/upd765.h"

namespace {

constexpr uint8_t EMPTY_STATUS = 0xE0;
constexpr uint8_t EMPTY_ST0 = 0x40;
constexpr uint8_t EMPTY_ST1 = 0x01;
constexpr uint8_t MISSING_ST0 = 0x48;
constexpr uint8_t AH_NOT_READY = 0x60;

SectorEntry make_empty(uint8_t head) {
  SectorEntry e;
  fdd_empty_slot(e, head);
  return e;
}

// What a track past the tables shows under the head.
const SectorEntry NO_SECTOR = make_empty(0);

uint8_t da_class(uint8_t da) { return da & DA_CLASS_MASK; }

constexpr uint8_t FLOPPY_CLASSES[] = {DA_CLASS_640K, DA_CLASS_144M, DA_CLASS_640K_ALT, DA_CLASS_1M, DA_CLASS_1M_ALT};

}  // namespace

bool fdd_has_medium(const FloppyDrive& d) { return d.medium != HOST_FILE_NONE; }

void fdd_init_media(FloppyDrive& d, CpuRegisterBlock* regs, Upd765* fdc) {
  if (fdd_has_medium(d) && !fdd_is_real(d)) host_file_close(d.medium);
  d.medium = HOST_FILE_NONE;
  for (auto& track : d.sectors)
    for (SectorEntry& e : track) e.c = FDD_EMPTY;
  for (auto& track : d.specials)
    for (SpecialEntry& e : track) {
      e.command = FDD_EMPTY;
      e.c = FDD_EMPTY;
    }
  d.regs = regs;
  d.fdc = fdc;
}

void fdd_close(FloppyDrive& d) {
  if (fdd_has_medium(d) && !fdd_is_real(d)) host_file_close(d.medium);
  d.medium = HOST_FILE_NONE;
  for (uint32_t track = 0; track < FDD_TRACKS; ++track)
    for (SectorEntry& e : d.sectors[track]) fdd_empty_slot(e, static_cast<uint8_t>(track & 1));
}

uint32_t fdd_track(uint8_t cylinder, uint8_t head) { return cylinder * 2u + (head & 1); }

uint32_t fdd_current_track(const FloppyDrive& d) { return fdd_track(d.cylinder, d.head); }

const SectorEntry& fdd_slot_of(const FloppyDrive& d, uint32_t track, uint32_t slot) {
  if (track >= FDD_TRACKS || slot >= FDD_SLOTS) return NO_SECTOR;
  return d.sectors[track][slot];
}

SectorEntry* fdd_track_slots(FloppyDrive& d, uint32_t track) {
  return track < FDD_TRACKS ? d.sectors[track] : nullptr;
}

void fdd_empty_slot(SectorEntry& e, uint8_t head) {
  std::memset(&e, 0, sizeof e);
  e.c = e.h = e.r = e.n = FDD_EMPTY;
  e.density = e.deleted = FDD_EMPTY;
  e.status = EMPTY_STATUS;
  e.st0 = static_cast<uint8_t>(EMPTY_ST0 | (head & 1) << 2);
  e.st1 = EMPTY_ST1;
}

void fdd_rewind(FloppyDrive& d) { d.slot = 0; }

void fdd_set_head(FloppyDrive& d, uint8_t head) { d.head = head & 1; }

uint32_t fdd_sector_count(const FloppyDrive& d, uint32_t track) {
  if (track >= FDD_TRACKS) return 0;
  uint32_t count = 0;
  while (count < FDD_SLOTS && d.sectors[track][count].c != FDD_EMPTY) ++count;
  return count;
}

// The sector after R is the one whose R comes next counting modulo 256; of
// two sectors with one R the lower slot comes first.
bool fdd_following_id(FloppyDrive& d, SectorId* id, uint32_t* slot) {
  uint32_t track = fdd_current_track(d);
  const SectorEntry& here = fdd_slot_of(d, track, d.slot);
  *id = SectorId{here.c, here.h, here.r, here.n};
  *slot = d.slot;
  uint32_t count = fdd_sector_count(d, track);
  if (count == 0) return true;
  uint32_t best = 0;
  uint32_t best_distance = 256;
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t distance = static_cast<uint8_t>(d.sectors[track][s].r - here.r - 1);
    if (distance < best_distance) {
      best_distance = distance;
      best = s;
    }
  }
  d.slot = static_cast<uint8_t>(best);
  return d.sectors[track][best].r <= here.r;
}

bool fdd_read_id_slot(FloppyDrive& d, SectorId* id) {
  uint32_t track = fdd_current_track(d);
  const SectorEntry& here = fdd_slot_of(d, track, d.slot);
  *id = SectorId{here.c, here.h, here.r, here.n};
  uint32_t next = d.slot + 1u;
  if (next >= FDD_SLOTS || fdd_slot_of(d, track, next).c == FDD_EMPTY) {
    d.slot = 0;
    return true;
  }
  d.slot = static_cast<uint8_t>(next);
  return false;
}

SectorEntry* fdd_find_sector(FloppyDrive& d, uint8_t cylinder, uint8_t head, uint8_t r, uint8_t n) {
  uint32_t track = fdd_track(cylinder, head);
  uint32_t count = fdd_sector_count(d, track);
  for (uint32_t s = 0; s < count; ++s)
    if (d.sectors[track][s].r == r && d.sectors[track][s].n == n) return &d.sectors[track][s];
  return nullptr;
}

int64_t fdd_find_data_offset(const FloppyDrive& d, uint8_t cylinder, uint8_t head, uint8_t r, uint8_t n) {
  const SectorEntry* e = fdd_find_sector(const_cast<FloppyDrive&>(d), cylinder, head, r, n);
  return e ? int64_t{e->position} : -1;
}

uint32_t fdd_stored_length(const SectorEntry& e) {
  uint32_t length = fdd_data_length(e.n);
  return e.sized ? std::min<uint32_t>(e.stored_size, length) : length;
}

void fdd_read_sector(FloppyDrive& d, SectorEntry& e, uint8_t* buffer, uint32_t length) {
  uint32_t stored = std::min(fdd_stored_length(e), length);
  uint64_t at = fdd_next_copy(e.position, fdd_stored_length(e), e.copy_index, e.copies);
  fdd_read_data(d, at, buffer, stored);
  std::memset(buffer + stored, 0, length - stored);
}

uint32_t fdd_data_length(uint8_t n) { return d88_sector_length(n); }

bool fdd_is_640k_class(uint8_t da) { return da_class(da) == DA_CLASS_640K || da_class(da) == DA_CLASS_640K_ALT; }

uint8_t fdd_media_class(uint8_t n, uint32_t sectors, bool mfm) {
  switch (n) {
    case 0:
      return sectors < 26 ? DA_CLASS_640K : DA_CLASS_1M;
    case 1:
      return sectors < (mfm ? 26u : 15u) ? DA_CLASS_640K : DA_CLASS_1M;
    case 2:
      if (mfm && sectors >= 18) return DA_CLASS_144M;
      return sectors < 15 ? DA_CLASS_640K : DA_CLASS_1M;
    case 3:
      return sectors < 8 ? DA_CLASS_640K : DA_CLASS_1M;
    default:
      return DA_CLASS_1M;
  }
}

bool fdd_is_floppy_class(uint8_t cls) {
  return std::find(std::begin(FLOPPY_CLASSES), std::end(FLOPPY_CLASSES), cls) != std::end(FLOPPY_CLASSES);
}

bool fdd_class_matches(const FloppyDrive& d, uint8_t head, uint8_t da) {
  return fdd_has_medium(d) && fdd_class_accepts(fdd_slot_of(d, fdd_track(d.cylinder, head), 0).media_class, da);
}

bool fdd_class_accepts(uint8_t media_class, uint8_t da) {
  uint8_t wanted = da_class(da);
  if (fdd_is_640k_class(media_class)) return fdd_is_640k_class(wanted);
  if (media_class == DA_CLASS_144M) return wanted == DA_CLASS_144M;
  if (media_class == DA_CLASS_1M || media_class == DA_CLASS_1M_ALT)
    return wanted == DA_CLASS_1M || wanted == DA_CLASS_1M_ALT;
  return true;
}

bool fdd_mode_matches(const FloppyDrive& d, uint8_t da) {
  if (!fdd_has_medium(d)) return false;
  uint8_t wanted = da_class(da);
  bool fits_640k = wanted == DA_CLASS_640K_ALT || wanted == DA_CLASS_2HD_ONLY;
  return d.fdc->mode == MODE_640K ? fits_640k : !fits_640k;
}

bool fdd_require_media(FloppyDrive& d) {
  if (fdd_has_medium(d)) return true;
  d.fdc->unit = d.index;
  d.fdc->st0 = static_cast<uint8_t>(d.index | MISSING_ST0);
  d.fdc->st1 = 0;
  d.fdc->st2 = 0;
  d.regs->set_u8(CPU_AH, AH_NOT_READY);
  return false;
}

void fdd_read_data(FloppyDrive& d, uint64_t position, uint8_t* buffer, uint32_t length) {
  std::memset(buffer, 0, length);
  if (fdd_is_real(d)) {
    fdd_real_transfer(d, position, buffer, length, false);
    return;
  }
  if (!fdd_has_medium(d) || !host_file_seek(d.medium, static_cast<int64_t>(position))) return;
  host_file_read(d.medium, buffer, length);
}

bool fdd_write_data(FloppyDrive& d, uint64_t position, const uint8_t* buffer, uint32_t length) {
  if (fdd_is_real(d)) return fdd_real_transfer(d, position, const_cast<uint8_t*>(buffer), length, true) == 0;
  return fdd_has_medium(d) && host_file_write_at(d.medium, position, buffer, length);
}

// An image stores copies + 1 copies of a sector; reads go through them all.
uint64_t fdd_next_copy(uint32_t position, uint32_t length, uint8_t& copy_index, uint8_t copies) {
  if (copies == 0) return position;
  uint64_t at = position + static_cast<uint64_t>(length) * copy_index;
  copy_index = copy_index >= copies ? 0 : static_cast<uint8_t>(copy_index + 1);
  return at;
}
