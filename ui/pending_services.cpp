// Interim bodies until the CD-ROM drive provides these: each is what an
// absent drive answers (no disc, nothing done).
#include "ui/pending_services.h"

bool cdrom_media_present() { return false; }
void cdrom_menu_recheck() {}
void cdrom_menu_eject() {}
void subq_open_file_dialog() {}
