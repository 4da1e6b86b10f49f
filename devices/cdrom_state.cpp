// The CD drive's state chunk "MEDIACD": whether a disc was in, whether it
// played, the play position and end (binary minute, second, frame) and the
// TOC copy, which a load compares with the disc in the drive now.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "devices/cdrom_backend.h"
#include "machine/program_port.h"
#include "machine/state.h"
#include "machine/status_port.h"
#include "platform/msf.h"

namespace {

constexpr char MEDIA_CHUNK[] = "MEDIACD";

// A state whose disc is not in the drive is refused, naming the part that
// holds it.
int refuse_disc(const char* english, const char* japanese) {
  return state_medium_refused(MEDIA_CHUNK, STATE_ERR_WRONG_CD, app_ui_english ? english : japanese);
}

// The disc the state holds (when it held one) must be the one in the drive.
int check_disc(bool had_disc, const uint8_t* toc) {
  cdrom_backend().await_media_check();
  cdrom_backend().refresh_toc();
  if (!had_disc) return STATE_OK;
  if (!cd_drive.disc_present)
    return refuse_disc("Its part \"MEDIACD\" holds a disc, and the CD drive is empty.",
                       "「MEDIACD」の部分にはCDがありますが、CDドライブが空です。");
  if (std::memcmp(toc, cdrom_common.toc, TOC_COPY_SIZE) != 0)
    return refuse_disc("Its part \"MEDIACD\" holds a disc laid out otherwise than the one in the CD drive.",
                       "「MEDIACD」の部分のCDは、CDドライブのCDとトラックの配置が違います。");
  return STATE_OK;
}

}  // namespace

int cdrom_save_state() {
  // The drive as its worker leaves it once it has looked at the disc and
  // carried out the plays and pauses asked so far.
  CdBackend& backend = cdrom_backend();
  backend.await_media_check();
  backend.await_commands();
  StateWriter w;
  w.u8(cd_drive.disc_present);
  uint8_t pos[3] = {}, end[3] = {};
  bool playing = false;
  uint8_t bcd[3];
  if (cd_drive.disc_present && cd_drive.audio_state != CD_AUDIO_IDLE && cdrom_play_position(bcd)) {
    for (int i = 0; i < 3; ++i) pos[i] = static_cast<uint8_t>(from_bcd(bcd[i]));
    std::copy(cd_drive.play_end, cd_drive.play_end + 3, end);
    playing = cd_drive.audio_state == CD_AUDIO_PLAYING;
  }
  w.u8(playing);
  w.bytes(pos, 3);
  w.bytes(end, 3);
  backend.refresh_toc();
  w.bytes(cdrom_common.toc, TOC_COPY_SIZE);
  w.zeros(4);
  return w.write_chunk(MEDIA_CHUNK, 0);
}

int cdrom_load_state() {
  std::vector<uint8_t> record;
  if (int error = state_read_record(MEDIA_CHUNK, CDROM_STATE_SIZE, 0, &record)) return error;
  StateReader r(record);
  bool had_disc = r.u8();
  bool playing = r.u8();
  uint8_t pos[3], end[3], toc[TOC_COPY_SIZE];
  r.bytes(pos, 3);
  r.bytes(end, 3);
  r.bytes(toc, TOC_COPY_SIZE);
  // Another disc, or none, is refused in the checking pass, before the
  // running machine is reset.
  if (state_checks_media()) {
    if (int refused = check_disc(had_disc, toc)) return refused;
  }
  if (state_checking()) return STATE_OK;
  // The audio state is already the file's (chunk "CDC"); the drive may
  // still play what ran before the load: its own play ends, whatever the
  // audio state says.
  CdBackend& backend = cdrom_backend();
  ui_lamp_cd(false);
  int32_t restored = cd_drive.audio_state;
  backend.stop(false);
  if (restored == CD_AUDIO_PAUSED) {
    // The drive stands paused at the position, playing nothing: no play
    // starts that could sound, or end and tell the guest so, before a
    // pause reached the drive.
    cdrom_seek(pos[0], pos[1], pos[2]);
    cdrom_audio_restart();
    backend.pause_at(pos, end);
    for (int i = 0; i < 3; ++i) cdrom_common.pause_pos[i] = to_bcd(pos[i]);
  } else if (playing) {
    ui_lamp_cd(true);
    cdrom_seek(pos[0], pos[1], pos[2]);
    cdrom_play_msf(pos[0], pos[1], pos[2], end[0], end[1], end[2]);
  } else {
    // A play whose position could not be read was not saved as playing.
    cd_drive.audio_state = restored == CD_AUDIO_PLAYING ? CD_AUDIO_IDLE : restored;
  }
  return 0;
}
