/*
 * Answers SCSI command blocks for CD-ROM targets, taking data from CdDisc and passing audio
 * playback to the MCI calls. aspi_send_command picks a drive by target number, answers INQUIRY and
 * MODE SELECT without needing a disc, then switches on the opcode. SCSI errors go through sense(),
 * which overwrites the success status set at the start. One mutex is held for the whole command,
 * because the block length chosen by MODE SELECT stays in targets and decides what a later
 * READ(10) delivers.
 */
#include "platform/aspi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/cdrom.h"
#include "platform/msf.h"
#include "platform/winmm_cd.h"

namespace {

constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_MODE_SELECT = 0x15;
constexpr uint8_t OP_START_STOP = 0x1B;
constexpr uint8_t OP_READ10 = 0x28;
constexpr uint8_t OP_SEEK10 = 0x2B;
constexpr uint8_t OP_READ_SUBCHANNEL = 0x42;
constexpr uint8_t OP_READ_TOC = 0x43;
constexpr uint8_t OP_PLAY_MSF = 0x47;
constexpr uint8_t OP_PAUSE_RESUME = 0x4B;
constexpr uint8_t DEVICE_CDROM = 0x05;
constexpr uint8_t SENSE_NOT_READY = 0x02;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t ASC_NO_MEDIUM = 0x3A;
constexpr uint8_t ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr uint8_t ASC_ILLEGAL_MODE = 0x64;
constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
constexpr int SYNC_HEADER = 16;

struct Target {
  uint32_t block_length = CD_COOKED_SIZE;
  uint32_t mci = 0;
};

std::mutex lock;
std::array<Target, ASPI_TARGETS> targets;
std::atomic<uint32_t> requests{0};

// The first byte is widened before the shift, since a value of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void sense(AspiRequest* r, uint8_t key, uint8_t asc) {
  r->target_status = SCSI_CHECK_CONDITION;
  r->status = ASPI_SS_ERR;
  std::memset(r->sense, 0, ASPI_SENSE_LENGTH);
  r->sense[0] = 0x70;
  r->sense[2] = key;
  // The additional length counts the bytes after byte 7: 14 - 8 = 6.
  r->sense[7] = ASPI_SENSE_LENGTH - 8;
  r->sense[12] = asc;
}

// The bytes a block of this length carries of the raw sector, from where.
bool read_block(CdDisc& disc, int32_t lba, uint32_t length, uint8_t* out) {
  if (length == CD_COOKED_SIZE) return disc.read_cooked(lba, out);
  uint8_t raw[CD_RAW_SIZE];
  if (!disc.read_raw(lba, raw)) return false;
  // Shorter blocks are the tail of the raw sector: 2340 starts at byte 12, after the sync, and
  // 2336 at byte 16, after the header too.
  uint32_t from = length == CD_RAW_SIZE ? 0 : CD_RAW_SIZE - length;
  std::memcpy(out, raw + from, length);
  return true;
}

// Needs a disc with at least one track. The reply has room for 99 tracks and the lead-out.
void read_toc(const CdDisc& disc, uint8_t* out, uint32_t size) {
  std::vector<uint8_t> reply(4 + 8 * 100, 0);
  const auto& tracks = disc.tracks();
  int count = std::min<int>(static_cast<int>(tracks.size()), 99);
  // The length leaves out its own two bytes: two tracks and the lead-out give 2 + 8 * 3 = 26, so
  // up to 28 bytes are copied.
  uint32_t length = 2 + 8 * static_cast<uint32_t>(count + 1);
  reply[0] = static_cast<uint8_t>(length >> 8);
  reply[1] = static_cast<uint8_t>(length);
  reply[2] = static_cast<uint8_t>(tracks.front().number);
  reply[3] = static_cast<uint8_t>(tracks.front().number + count - 1);
  for (int i = 0; i <= count; ++i) {
    uint8_t* d = &reply[static_cast<size_t>(4 + 8 * i)];
    bool leadout = i == count;
    const CdTrack* t = leadout ? nullptr : &tracks[static_cast<size_t>(i)];
    // The high nibble is ADR 1; bit 2 of the low nibble marks a data track. The lead-out, having
    // no track, gets 0x10.
    d[1] = (t && !t->audio) ? 0x14 : 0x10;
    d[2] = t ? static_cast<uint8_t>(t->number) : 0xAA;
    lba_to_msf(t ? t->start : disc.leadout(), d + 5);
  }
  std::memcpy(out, reply.data(), std::min<size_t>(size, 2 + length));
}

void read_subchannel(const CdDisc& disc, uint32_t mci, uint8_t* out, uint32_t size) {
  uint8_t reply[16] = {};
  uint32_t mode = mci_cd_mode(mci);
  reply[1] = mode == MCI_MODE_PLAY ? SCSI_AUDIO_PLAYING : mode == MCI_MODE_PAUSE ? SCSI_AUDIO_PAUSED : SCSI_AUDIO_NONE;
  // Twelve bytes follow the four-byte header. Outside any track the track number is 0.
  reply[3] = 12;
  reply[4] = 1;
  int32_t lba = mci_cd_position(mci);
  const CdTrack* track = disc.track_at(lba);
  reply[5] = (track && !track->audio) ? 0x14 : 0x10;
  reply[6] = track ? static_cast<uint8_t>(track->number) : 0;
  reply[7] = 1;
  lba_to_msf(lba, reply + 9);
  lba_to_msf(lba - (track ? track->start : 0) - CD_PREGAP_SECTORS, reply + 13);
  std::memcpy(out, reply, std::min<size_t>(size, sizeof reply));
}

}  // namespace

uint32_t aspi_support_info() { return 0x0100 | 1; }

uint32_t aspi_request_count() { return requests.load(); }

uint8_t aspi_send_command(AspiRequest* r) {
  // Counted before any check, so refused requests count too; being atomic, it is read without the
  // lock.
  ++requests;
  std::lock_guard<std::mutex> guard(lock);
  r->status = ASPI_SS_COMP;
  r->target_status = SCSI_GOOD;
  std::memset(r->sense, 0, ASPI_SENSE_LENGTH);
  std::vector<int> letters = cd_drive_list();
  // Targets index the list of mapped letters: with only D and E mapped, target 0 is D, 1 is E and
  // 2 has no device.
  if (r->adapter != 0 || r->lun != 0 || r->target >= ASPI_TARGETS || r->target >= letters.size()) {
    r->status = ASPI_SS_NO_DEVICE;
    return r->status;
  }
  int letter = letters[r->target];
  Target& target = targets[r->target];
  target.mci = mci_cd_open(letter);
  const uint8_t* cdb = r->cdb;
  uint8_t op = cdb[0];
  if (op == OP_INQUIRY) {
    uint8_t reply[32] = {DEVICE_CDROM, 0x80, 0x02, 0x02, 31};
    std::memcpy(reply + 8, "RYT     CD-ROM IMAGE    ", 24);
    if (r->buffer) std::memcpy(r->buffer, reply, std::min<size_t>(r->buffer_length, sizeof reply));
    return r->status;
  }
  if (op == OP_MODE_SELECT) {
    if (r->buffer && r->buffer_length >= 12) {
      // The block length is the last three bytes of the descriptor after the four-byte mode
      // header: 00 09 30 is 2352. An unlisted length leaves the earlier one in force.
      uint32_t length = static_cast<uint32_t>(r->buffer[9]) << 16 | r->buffer[10] << 8 | r->buffer[11];
      if (length == CD_COOKED_SIZE || length == 2336 || length == 2340 || length == CD_RAW_SIZE)
        target.block_length = length;
    }
    return r->status;
  }
  // The shared pointer keeps the disc alive until the command ends, even if the drive is ejected
  // meanwhile.
  std::shared_ptr<CdDisc> disc = cd_drive_disc(letter);
  if (!disc) {
    sense(r, SENSE_NOT_READY, ASC_NO_MEDIUM);
    return r->status;
  }
  switch (op) {
    case OP_READ10: {
      // An address with the top bit set turns negative, and track_at refuses it like one past the
      // lead-out.
      int32_t lba = static_cast<int32_t>(be32(cdb + 2));
      const CdTrack* track = disc->track_at(lba);
      if (!track) {
        sense(r, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE);
      } else if (track->audio && target.block_length != CD_RAW_SIZE) {
        sense(r, SENSE_ILLEGAL_REQUEST, ASC_ILLEGAL_MODE);
      } else if (!r->buffer || r->buffer_length < target.block_length) {
        sense(r, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
      } else {
        // Read into a separate block first, so a failed read leaves the caller's buffer untouched.
        std::vector<uint8_t> block(target.block_length);
        if (read_block(*disc, lba, target.block_length, block.data()))
          std::memcpy(r->buffer, block.data(), block.size());
        else
          sense(r, 0x03, 0x11);  // unrecovered read error
      }
      break;
    }
    case OP_READ_TOC:
      if (r->buffer) read_toc(*disc, r->buffer, r->buffer_length);
      break;
    case OP_PLAY_MSF: {
      int32_t from = msf_to_lba(cdb[3], cdb[4], cdb[5]);
      int32_t to = msf_to_lba(cdb[6], cdb[7], cdb[8]);
      if (from < 0 || from >= disc->leadout()) {
        sense(r, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE);
        break;
      }
      mci_cd_play(target.mci, from, to);
      break;
    }
    case OP_PAUSE_RESUME:
      if (cdb[8] & 1) {
        mci_cd_resume(target.mci);
      } else {
        mci_cd_pause(target.mci);
      }
      break;
    case OP_SEEK10:
      // A seek only checks the address; playback is left as it is.
      if (!disc->track_at(static_cast<int32_t>(be32(cdb + 2)))) sense(r, SENSE_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE);
      break;
    case OP_START_STOP:
      mci_cd_stop(target.mci);
      // Of the low two bits, only eject without start (10b) opens the drive; the other values just
      // stop playback.
      if ((cdb[4] & 0x03) == 0x02) cd_drive_eject(letter);
      break;
    case OP_READ_SUBCHANNEL:
      if (r->buffer) read_subchannel(*disc, target.mci, r->buffer, r->buffer_length);
      break;
    default:
      sense(r, SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
      break;
  }
  return r->status;
}
