// The host CD drive back-ends.
#pragma once

void cdrom_init();
void cdrom_settle_delay();
void cdrom_stop();
void cdrom_reset();
void cdrom_shutdown();
void cdrom_poll_media();
// True while the host drive plays CD audio.
bool cdrom_audio_playing();

// State-file chunks: none yet (interim).
inline int cdrom_save_state() { return 0; }
inline int cdrom_load_state() { return 0; }
