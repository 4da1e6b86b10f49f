#include "devices/cdrom.h"

// Interim until the CD back-end is modelled: an absent drive.

void cdrom_init() {}
void cdrom_settle_delay() {}
void cdrom_stop() {}
void cdrom_reset() {}
void cdrom_shutdown() {}
void cdrom_poll_media() {}
bool cdrom_audio_playing() { return false; }
int cdrom_read_sector(const uint8_t*) { return 1; }
void cdrom_play_msf(int, int, int, int, int, int) {}
void cdrom_pause() {}
void cdrom_resume() {}
bool cdrom_is_playing() { return false; }
uint32_t cdrom_read_toc(uint8_t*) { return 0; }
void cdrom_subq(uint8_t*) {}
bool cdrom_play_position(uint8_t*) { return false; }
void cdrom_wait_and_seek() {}
void cdrom_mark_read_finished() {}
void cdrom_reopen_volume() {}
