#include "devices/cdrom.h"

// Interim until the CD back-end is modelled: it does nothing and registers no ports.

void cdrom_init() {}
void cdrom_settle_delay() {}
void cdrom_stop() {}
void cdrom_reset() {}
void cdrom_shutdown() {}
void cdrom_poll_media() {}

// Interim until the CD audio back-ends exist: no audio ever plays.
bool cdrom_audio_playing() { return false; }
