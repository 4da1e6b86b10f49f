// Services of the storage, CD-ROM and input devices that the menu and the
// main window call, declared here until those devices provide them.
#pragma once

#include <cstdint>

void kbd_type_reset_keys(int sequence);
void kbd_queue_key_pair(uint8_t code);
bool cdrom_media_present();
void cdrom_menu_recheck();
void cdrom_menu_eject();
void icm_open_image_dialog();
void icm_eject();
void fdc_open_image_dialog(int drive);
void fdc_eject(int drive);
// The new state.
bool fdc_toggle_write_protect(int drive);
bool fdc_is_write_protected(int drive);
void subq_open_file_dialog();
void pad_apply_autofire();
void mouse_request_capture_toggle();
void mouse_clip_to_client();
void tablet_poll();
void tablet_set_suspended(bool suspended);
