// The host CD drive back-ends: a common layer (cdrom.cpp: sector cache,
// boot-sector substitution, TOC and position replies, media poll, menu
// actions) over the SCSI back-end (kind 1, cdrom_scsi.cpp) or the raw-volume
// back-end with its CD-audio worker (kind 2, cdrom_volume.cpp); the CD audio
// for the sound stream (cdrom_audio.cpp) and chunk "MEDIACD"
// (cdrom_state.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t CD_BACKEND_NONE = 0;
constexpr int32_t CD_BACKEND_SCSI = 1;
constexpr int32_t CD_BACKEND_VOLUME = 2;

void cdrom_init();
void cdrom_settle_delay();
void cdrom_reset();
void cdrom_shutdown();
void cdrom_poll_media();
// True while the drive plays CD audio.
bool cdrom_audio_playing();

// For the controller. Positions are minute, second, frame.
int cdrom_read_sector(const uint8_t* bcd_msf);
void cdrom_play_msf(int start_m, int start_s, int start_f, int end_m, int end_s, int end_f);
// Ends play without keeping the position.
void cdrom_pause();
// Keeps the position as the pause position and pauses.
void cdrom_stop();
void cdrom_resume();
bool cdrom_is_playing();
// The TOC reply into buffer (at least 820 bytes); its length.
uint32_t cdrom_read_toc(uint8_t* buffer);
// The 20-byte position reply.
void cdrom_subq(uint8_t* buffer);
void cdrom_seek(int m, int s, int f);
// The absolute play position in BCD; false when unknown.
bool cdrom_play_position(uint8_t* bcd_msf);
// Before a play that follows a data read: let the drive settle and seek.
void cdrom_wait_and_seek();
// A data read finished now.
void cdrom_mark_read_finished();
// Opens the raw volume again when it is closed.
void cdrom_reopen_volume();

// For the front-end.
void cdrom_menu_recheck();
void cdrom_menu_eject();
bool cdrom_media_present();
void cdrom_on_device_arrival(uint32_t unit_mask);
void cdrom_on_device_removal(uint32_t unit_mask);
// Writes the disc's boot sector to cdipl.bin in the program folder; false
// (with an error box) while audio plays, when the sector is no boot sector or
// the file cannot be written.
bool cdrom_create_ipl_file();
// The settings page's list of SCSI CD drives: at most 8 entries.
void cdrom_aspi_scan_devices();
std::string cdrom_aspi_device_name(int index);
// Adapter, target and LUN of an entry; 255, 0, 0 and false for an empty one.
bool cdrom_aspi_device_address(int index, uint8_t* adapter, uint8_t* target, uint8_t* lun);

// CD audio for the sound stream: adds the playing samples, resampled to
// rate and scaled by the CD volume, to count interleaved 16-bit samples of
// output with saturation; advances the play position by the samples played,
// carrying the fraction of a pair into the next call. False when nothing
// plays.
bool cdrom_audio_mix(int16_t* out, int count, int32_t rate);
// Silent operation: the play position follows emulated time.
void cdrom_audio_advance(int count, int32_t rate);
// A new play starts on its first pair, whatever the last one left over.
void cdrom_audio_restart();

// The raw-volume back-end's CD-audio worker: it runs on a thread of its own
// unless a test steps it one turn at a time. Without its thread, an eager
// worker carries out each audio command as it is queued (a test's worst
// schedule: the worker never waits for the next command).
extern bool cdrom_worker_threaded;
extern bool cdrom_worker_eager;
void cdrom_worker_turn();
void cdrom_worker_enqueue(int code, const uint8_t* start, const uint8_t* end);
size_t cdrom_worker_queue_size();

// Chunk "MEDIACD".
constexpr uint32_t CDROM_STATE_SIZE = 816;
int cdrom_save_state();
int cdrom_load_state();
