// The host CD drive back-ends.
#pragma once

#include <cstdint>

void cdrom_init();
void cdrom_settle_delay();
void cdrom_stop();
void cdrom_reset();
void cdrom_shutdown();
void cdrom_poll_media();
// True while the host drive plays CD audio.
bool cdrom_audio_playing();

// For the controller. Positions are minute, second, frame.
int cdrom_read_sector(const uint8_t* bcd_msf);
void cdrom_play_msf(int start_m, int start_s, int start_f, int end_m, int end_s, int end_f);
void cdrom_pause();
void cdrom_resume();
bool cdrom_is_playing();
uint32_t cdrom_read_toc(uint8_t* buffer);
void cdrom_subq(uint8_t* buffer);
bool cdrom_play_position(uint8_t* bcd_msf);
void cdrom_wait_and_seek();
void cdrom_mark_read_finished();
void cdrom_reopen_volume();

// State-file chunks: none yet (interim).
inline int cdrom_save_state() { return 0; }
inline int cdrom_load_state() { return 0; }
