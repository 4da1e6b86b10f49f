// Inside the CD drive: what the drive layer (cdrom.cpp) asks of a host
// drive's back-end, the SCSI drive reached through ASPI (cdrom_scsi.cpp) or
// the raw volume with its MCI device and CD-audio worker (cdrom_volume.cpp),
// chosen once at init from the settings; and the record the layer, the
// back-ends and the state chunk (cdrom_state.cpp) share. Only the drive's
// own files and its tests include it.
#pragma once

#include <cstdint>

#include "devices/cdc.h"
#include "platform/cdrom.h"

constexpr uint32_t TOC_COPY_SIZE = 804;
constexpr uint8_t NO_PAUSE_POSITION = 0xFF;

struct CdromCommon {
  uint8_t pause_pos[3] = {NO_PAUSE_POSITION, 0, 0};  // BCD
  // The disc's TOC in the layout of the READ TOC reply: a 4-byte head, then
  // 8 bytes per track and the lead-out, the start as binary minute, second,
  // frame at offsets 5 to 7.
  uint8_t toc[TOC_COPY_SIZE] = {};
  uint32_t last_read_ms = 0;  // when the last data read finished
  // The sector after the last of a run of failed reads; none: INT32_MIN.
  int32_t failed_next = INT32_MIN;
};
extern CdromCommon cdrom_common;

// A back-end; the drive without one answers as absent, which these bodies
// give.
class CdBackend {
 public:
  virtual ~CdBackend() = default;
  // Opens the drive; true when it can be used.
  virtual bool init() { return false; }
  virtual void shutdown() {}
  // The machine's reset.
  virtual void reset() {}
  // A short wait while the drive does not know its medium yet.
  virtual void settle_delay() {}

  // One 2048-byte sector into the controller's buffer; false on failure.
  virtual bool read(int32_t) { return false; }
  // The same while the drive may stand closed: it is opened for the read
  // and left as it was.
  virtual bool read_opening(int32_t lba) { return read(lba); }
  // The TOC copy read anew where the drive holds it.
  virtual void refresh_toc() {}
  // Waits, within a bound, until the drive has looked at its medium as last
  // asked: the TOC copy read next is then the disc's, even just after the
  // drive was opened.
  virtual void await_media_check() {}
  // Waits, within a bound, until the drive has carried out the plays,
  // pauses and stops asked so far: the play position read next is where
  // they left it.
  virtual void await_commands() {}

  // Whether a disc is in; with track_play the audio state follows the
  // drive's own.
  virtual bool probe(bool) { return false; }
  // Whether the media poll asks the drive at all.
  virtual bool polls_media() { return true; }
  // At the start of a media poll: what the host's notices changed.
  virtual void poll_changes() {}
  // The disc came (true) or went.
  virtual void media_changed(bool) {}
  // At the end of a media poll: a play the drive ended by itself.
  virtual void poll_play_end(bool) {}

  // Starts a play from start to end (binary minute, second, frame) and
  // marks the drive as playing.
  virtual void play(const uint8_t*, const uint8_t*) { cd_drive.audio_state = CD_AUDIO_PLAYING; }
  // Ends the drive's play, keeping its position for a resume or not.
  virtual void stop(bool) {}
  // Stands paused at start with the play's end (binary minute, second,
  // frame), as after a play paused where it began, without playing any of
  // it; with nothing between them nothing plays either.
  virtual void pause_at(const uint8_t*, const uint8_t*) {}
  virtual void resume() {}
  virtual bool is_playing() { return false; }
  // The track, the position within it and the absolute position (binary
  // minute, second, frame) of a play; false when nothing plays.
  virtual bool track_position(int*, uint8_t*, uint8_t*) { return false; }
  // The absolute play position (binary); false when unknown.
  virtual bool play_position(uint8_t*) { return false; }
  virtual void seek(int32_t) {}
  // Before a play that follows a data read: let the drive settle and seek.
  virtual void wait_and_seek() {}

  // Opens the drive again when it is closed.
  virtual void reopen() {}
  // The menu's re-check and eject.
  virtual void recheck() {}
  virtual void eject() {}
  // The host's notice of a disc put in (true) or taken out of the drives
  // of unit_mask.
  virtual void device_change(uint32_t, bool) {}
};

CdBackend& cdrom_scsi_backend();
CdBackend& cdrom_volume_backend();
// The back-end chosen at init.
CdBackend& cdrom_backend();
