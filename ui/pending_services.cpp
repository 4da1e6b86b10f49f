// Interim bodies until the storage, CD-ROM and input devices provide these:
// each is what an absent device answers (nothing mounted, nothing done).
#include "ui/pending_services.h"

void kbd_type_reset_keys(int) {}
void kbd_queue_key_pair(uint8_t) {}
bool cdrom_media_present() { return false; }
void cdrom_menu_recheck() {}
void cdrom_menu_eject() {}
void icm_open_image_dialog() {}
void icm_eject() {}
void fdc_open_image_dialog(int) {}
void fdc_eject(int) {}
bool fdc_toggle_write_protect(int) { return false; }
bool fdc_is_write_protected(int) { return false; }
void subq_open_file_dialog() {}
void pad_apply_autofire() {}
void mouse_request_capture_toggle() {}
void mouse_clip_to_client() {}
void tablet_poll() {}
void tablet_set_suspended(bool) {}
